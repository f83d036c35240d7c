// The records the command-line layer parses against and renders its help
// texts from: the application, its commands, their flags, and what an action
// gets to see when it runs.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cmdline {

// A flag that takes a text value: "--bucket b", "--bucket=b".
struct StringFlagSpec {
  // One name, or several separated by commas ("config, c"); blanks around each are ignored.
  std::string name;
  std::string defaultValue;
  // A word in back quotes names the value on the help page: "Load `FILE`" lists
  // "--config FILE  Load FILE".
  std::string usage;
};

// A switch, false unless given: "--help", "-h", "--help=false".
struct BoolFlagSpec {
  std::string name;
  std::string usage;
};

using FlagSpec = std::variant<StringFlagSpec, BoolFlagSpec>;

// The names of a name list in order, blanks trimmed: "help, h" gives "help" and "h".
std::vector<std::string_view> splitFlagNames(std::string_view nameList);

inline const std::string& flagNameList(const FlagSpec& flag) {
  return std::visit([](const auto& flagSpec) -> const std::string& { return flagSpec.name; }, flag);
}

inline const std::string& flagUsage(const FlagSpec& flag) {
  return std::visit([](const auto& flagSpec) -> const std::string& { return flagSpec.usage; },
                    flag);
}

inline bool takesValue(const FlagSpec& flag) {
  return std::holds_alternative<StringFlagSpec>(flag);
}

class ActionContext;

// An action's failure: the status the process ends with, and a line for
// standard error (none when the message is empty).
struct ExitError {
  int exitCode = 1;
  std::string message;
};

// What an action hands back: nothing on success.
using ActionResult = std::optional<ExitError>;
using Action = std::function<ActionResult(const ActionContext&)>;

struct CommandSpec {
  std::string name;  // the word that selects the command, compared exactly
  std::vector<std::string> aliases;
  std::string usage;  // one-line summary beside the name in the command list
  std::string description;
  std::string argsUsage;  // what the positional arguments are, for the USAGE line
  std::vector<FlagSpec> flags;
  Action action;  // every command has one
  // The words naming the command on its help page; "<help name> <name>" unless set.
  std::string helpName;

  bool isNamedBy(std::string_view word) const;
  // The name followed by the aliases.
  std::vector<std::string_view> names() const;
};

struct AppSpec {
  std::string name;      // shown on the application help's NAME line and in the version line
  std::string helpName;  // the name the program was started by; opens every USAGE line
  std::string usage;     // one-line description
  std::string version = "0.0.0";
  std::vector<CommandSpec> commands;  // in the order of lookup and of the help listing
  std::vector<FlagSpec> flags;        // flags before the command word
  std::FILE* output = stdout;         // help, version and usage errors
  std::FILE* errorOutput = stderr;
  bool builtInsAdded = false;  // the built-in help command and flags are in place
};

// A new application whose help name is the last element of the path in argument 0.
AppSpec newAppSpec(std::string_view argument0);

// The first command of the table that is named by the word, or none.
const CommandSpec* findCommand(const AppSpec& app, std::string_view word);

class FlagSet;

// What an action gets to see: its command's parsed flags and the arguments
// left. Valid only while the action runs.
class ActionContext {
 public:
  ActionContext(const AppSpec& app, const FlagSet& flags, std::span<const std::string_view> args)
      : app_(app), flags_(flags), args_(args) {}

  // The flag's value; its default when not given; empty when no flag has that name.
  std::string_view stringValue(std::string_view name) const;
  // The switch's value; false when not given or no switch has that name.
  bool boolValue(std::string_view name) const;
  // The positional arguments the flag parser left, in order.
  std::span<const std::string_view> args() const { return args_; }
  const AppSpec& app() const { return app_; }

 private:
  const AppSpec& app_;
  const FlagSet& flags_;
  std::span<const std::string_view> args_;
};

}  // namespace cmdline
