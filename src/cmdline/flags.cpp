/*
 * Reads flags off a command line: it classifies each argument, moves a command's flags ahead of
 * its positional arguments, holds each level's flag values, parses flags into them and enforces
 * one name per flag. A caller defines flags into a FlagSet, parses arguments with parseFlags, then
 * runs checkTwoForms so that every name of a flag reads the same value. Slots hold views of names,
 * defaults and arguments, so the specs and the argument list must outlive the set.
 */
#include "cmdline/flags.h"

#include <algorithm>
#include <array>
#include <string>

namespace cmdline {
namespace {

std::optional<bool> parseSwitchValue(std::string_view text) {
  // The only accepted spellings for a switch's explicit value; empty text is invalid.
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

ClassifiedArgument classifyArgument(std::string_view argument) {
  if (argument.size() < 2 || argument[0] != '-') return {ArgumentKind::kPositional, {}, {}};
  if (argument == "--") return {ArgumentKind::kTerminator, {}, {}};
  std::string_view name = argument.substr(argument[1] == '-' ? 2 : 1);
  if (name.empty() || name[0] == '-' || name[0] == '=') return {ArgumentKind::kMalformed, {}, {}};
  const std::size_t equals = name.find('=', 1);
  if (equals == std::string_view::npos) return {ArgumentKind::kFlag, name, {}};
  return {ArgumentKind::kFlag, name.substr(0, equals), name.substr(equals + 1)};
}

// The command word itself is skipped by starting the scan at afterWord.
std::vector<std::string_view> reorderCommandArguments(std::span<const std::string_view> arguments) {
  // The command word itself is never taken for a flag.
  const std::size_t afterWord = std::min<std::size_t>(1, arguments.size());
  // Both indexes stay at the end when nothing is found. With no arguments at all, afterWord is 0
  // and an empty list comes back.
  std::size_t firstFlag = arguments.size();
  std::size_t terminator = arguments.size();
  for (std::size_t i = afterWord; i < arguments.size(); ++i) {
    // The scan stops at the first "--", so a flag written after it stays in place.
    if (arguments[i] == "--") {
      terminator = i;
      break;
    }
    // Only the first non-positional argument is recorded. Malformed arguments count as well, so
    // parseFlags still meets and reports them.
    if (firstFlag == arguments.size() &&
        classifyArgument(arguments[i]).kind != ArgumentKind::kPositional) {
      firstFlag = i;
    }
  }
  // Turns an index into an iterator; the cast gives the signed offset.
  const auto at = [&](std::size_t index) { return arguments.begin() + static_cast<long>(index); };
  // No flag before any "--" means every argument after the command word, "--" included, in its
  // order.
  if (firstFlag == arguments.size()) return {at(afterWord), arguments.end()};
  // For "cp a -x b -- c", afterWord is 1, firstFlag 2 and terminator 4, giving "-x b", then "a",
  // then "-- c". If -x is a switch, parsing then stops at "b".
  std::vector<std::string_view> reordered(at(firstFlag), at(terminator));
  reordered.insert(reordered.end(), at(afterWord), at(firstFlag));
  reordered.insert(reordered.end(), at(terminator), arguments.end());
  return reordered;
}

void FlagSet::define(const FlagSpec& flag) {
  const bool isSwitch = !takesValue(flag);
  const std::string_view defaultText =
      isSwitch ? std::string_view() : std::get<StringFlagSpec>(flag).defaultValue;
  for (std::string_view name : splitFlagNames(flagNameList(flag))) {
    // Every name of the flag gets its own slot with the same flag index and default.
    slots_.push_back({name, flagCount_, isSwitch, defaultText});
  }
  ++flagCount_;
}

// When two flags share a name, the earlier definition always wins.
const FlagSlot* FlagSet::findSlot(std::string_view name) const {
  for (const FlagSlot& slot : slots_) {
    if (slot.name == name) return &slot;
  }
  return nullptr;
}

FlagSlot* FlagSet::find(std::string_view name) {
  // Casting away const is sound here because the slot belongs to slots_, which this non-const
  // member may change.
  return const_cast<FlagSlot*>(findSlot(name));
}

std::string_view FlagSet::stringValue(std::string_view name) const {
  const FlagSlot* slot = findSlot(name);
  return slot != nullptr && !slot->isSwitch ? slot->text : std::string_view();
}

bool FlagSet::boolValue(std::string_view name) const {
  const FlagSlot* slot = findSlot(name);
  return slot != nullptr && slot->isSwitch && slot->on;
}

Result<Arguments> parseFlags(FlagSet& flags, Arguments arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const ClassifiedArgument argument = classifyArgument(arguments[i]);
    switch (argument.kind) {
      case ArgumentKind::kPositional:
        // The positional argument is kept at the front of the rest.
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
      // A bare switch is true; an explicit value must be one of the spellings above.
      const std::optional<bool> on = argument.value ? parseSwitchValue(*argument.value) : true;
      if (!on) return failure("invalid boolean value", arguments[i]);
      slot->on = *on;
    } else if (argument.value) {
      slot->text = *argument.value;
    } else if (i + 1 < arguments.size()) {
      // The next argument is the value whatever it holds, "-x" included.
      slot->text = arguments[++i];
    } else {
      return failure("flag needs an argument", arguments[i]);
    }
    // checkTwoForms relies on this mark to see which names were used.
    slot->given = true;
  }
  return arguments.subspan(arguments.size());
}

// For each flag index, every slot is scanned. The second slot of one flag that was given fails,
// naming the later name first: "--config a -c b" reports "c config". The cost grows with flags
// times slots.
Status checkTwoForms(FlagSet& flags) {
  for (std::size_t flag = 0; flag < flags.flagCount(); ++flag) {
    const FlagSlot* used = nullptr;
    for (const FlagSlot& slot : flags.slots()) {
      if (slot.flag != flag || !slot.given) continue;
      if (used != nullptr) {
        return Error{"Cannot use two forms of the same flag: " + std::string(slot.name) + " " +
                     std::string(used->name)};
      }
      used = &slot;
    }
    // A flag that was never named keeps its default in every slot.
    if (used == nullptr) continue;
    for (FlagSlot& slot : flags.slots()) {
      if (slot.flag == flag) {
        // After "-c a", the "config" slot also reads "a", so stringValue and boolValue give the
        // same answer for any name.
        slot.text = used->text;
        slot.on = used->on;
      }
    }
  }
  return success();
}

}  // namespace cmdline
