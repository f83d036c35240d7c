/*
 * Walks the arguments from left to right, classifies each one and writes its value into the
 * matching slot of the flag set. It stops at the first positional argument or just after a "--".
 * What is left comes back as a subspan of the input, so it views the caller's storage. Each
 * failure names the argument that caused it.
 */
#include "cmdline/flag_parser.h"

#include <array>
#include <optional>
#include <string>

#include "cmdline/flag_syntax.h"

namespace cmdline {
namespace {

std::optional<bool> parseSwitchValue(std::string_view text) {
  // The only spellings a switch's explicit value may take; anything else, empty text included, is
  // invalid.
  static constexpr std::array<std::string_view, 6> kTrue{"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse{"0", "f", "F", "FALSE", "false", "False"};
  for (std::size_t i = 0; i < kTrue.size(); ++i) {
    if (text == kTrue[i]) return true;
    if (text == kFalse[i]) return false;
  }
  return std::nullopt;
}

Error failure(std::string_view what, std::string_view argument) {
  return Error{std::string(what) + ": " + std::string(argument)};
}

}  // namespace

Result<Arguments> parseFlags(FlagSet& flags, Arguments arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const ClassifiedArgument argument = classifyArgument(arguments[i]);
    switch (argument.kind) {
      case ArgumentKind::kPositional:
        // The positional argument is kept as the first of those returned.
        return arguments.subspan(i);
      case ArgumentKind::kTerminator:
        return arguments.subspan(i + 1);
      case ArgumentKind::kMalformed:
        return failure("bad flag syntax", arguments[i]);
      case ArgumentKind::kFlag:
        break;
    }
    FlagSlot* slot = flags.find(argument.name);
    if (slot == nullptr) return failure("flag provided but not defined", arguments[i]);
    if (slot->isSwitch) {
      // A bare switch means true; "--help=false" turns it off and "--help=yes" fails.
      const std::optional<bool> on = argument.value ? parseSwitchValue(*argument.value) : true;
      if (!on) return failure("invalid boolean value", arguments[i]);
      slot->on = *on;
    } else if (argument.value) {
      // "--name=" sets an empty value rather than taking the next argument.
      slot->text = *argument.value;
    } else if (i + 1 < arguments.size()) {
      // The next argument is the value whatever it holds, "-x" included.
      slot->text = arguments[++i];
    } else {
      return failure("flag needs an argument", arguments[i]);
    }
    // Records which name was used, so two names of one flag can be told apart later.
    slot->given = true;
  }
  // Every argument was a flag, so an empty span comes back.
  return arguments.subspan(arguments.size());
}

}  // namespace cmdline
