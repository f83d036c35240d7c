// Reading flags off a command line: what one argument is, the order a
// command's arguments are parsed in, the values of one level's flags, the
// parse itself, and the rule that a flag is named one way per command line.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cmdline/app.h"
#include "result.h"

namespace cmdline {

enum class ArgumentKind {
  kPositional,  // not a flag: flag parsing stops here ("-" and "" included)
  kTerminator,  // "--": flag parsing stops after it and it is dropped
  kFlag,        // "-name", "--name", "-name=value", "--name=value"
  kMalformed,   // dashes with no usable name after them: "---x", "--=x"
};

struct ClassifiedArgument {
  ArgumentKind kind;
  std::string_view name;                  // a flag's name, without dashes
  std::optional<std::string_view> value;  // the text after "=", when there is one
};

// One or two leading dashes mean the same; the name ends at the first "=" after
// its first character. Views into the argument.
ClassifiedArgument classifyArgument(std::string_view argument);

// Given a command's arguments, the command word first, returns the list its
// flags are parsed from, so that positional arguments written before the flags
// move behind them: the arguments from the first flag up to a "--", then those
// between the command word and the first flag, then the "--" and all after it.
// A lone "-" is no flag. Without a flag before any "--": every argument after
// the command word, unchanged.
std::vector<std::string_view> reorderCommandArguments(std::span<const std::string_view> arguments);

// One slot per flag name. A flag with several names has several slots until
// checkTwoForms makes them agree.
struct FlagSlot {
  std::string_view name;
  std::size_t flag;  // which defined flag the name belongs to, in order of definition
  bool isSwitch;
  std::string_view text;  // a value flag's current value
  bool on = false;        // a switch's current value
  bool given = false;     // the command line named the flag by this name
};

// The values of one level's flags during a run. Holds views into the flag
// specs and the arguments, which outlive it.
class FlagSet {
 public:
  void define(const FlagSpec& flag);

  FlagSlot* find(std::string_view name);
  // The value of a value flag, its default when not given, empty when not defined.
  std::string_view stringValue(std::string_view name) const;
  // The value of a switch, false when not given or not defined.
  bool boolValue(std::string_view name) const;

  std::span<FlagSlot> slots() { return slots_; }
  std::size_t flagCount() const { return flagCount_; }

 private:
  const FlagSlot* findSlot(std::string_view name) const;

  std::vector<FlagSlot> slots_;
  std::size_t flagCount_ = 0;
};

using Arguments = std::span<const std::string_view>;

// Sets the flags the arguments name, in order, until the first argument that
// is no flag or a "--" (dropped); returns the arguments left, or why the parse
// failed. Flags set before a failure keep their values.
Result<Arguments> parseFlags(FlagSet& flags, Arguments arguments);

// Fails with "Cannot use two forms of the same flag: <later> <earlier>" when a
// flag was named by two of its names; otherwise gives every name of a flag that
// was named the value it was given.
Status checkTwoForms(FlagSet& flags);

}  // namespace cmdline
