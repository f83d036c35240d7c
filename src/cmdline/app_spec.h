// The description of an application and its commands that the command-line
// layer parses against and renders its help texts from.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmdline/flag_spec.h"

namespace cmdline {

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
  std::string category;   // group heading in the command list; empty for no group
  std::vector<FlagSpec> flags;
  Action action;  // every command has one
  // The words naming the command on its help page; "<help name> <name>" unless set.
  std::string helpName;

  bool answersTo(std::string_view word) const;
  // The name followed by the aliases.
  std::vector<std::string_view> names() const;
};

struct AppSpec {
  std::string name;       // shown on the application help's NAME line and in the version line
  std::string helpName;   // the name the program was started by; opens every USAGE line
  std::string usage;      // one-line description
  std::string usageText;  // replaces the generated USAGE line of the application help
  std::string argsUsage;
  std::string version = "0.0.0";
  std::vector<CommandSpec> commands;  // in the order of lookup and of the help listing
  std::vector<FlagSpec> flags;        // flags before the command word
  Action action;                      // runs when no command is named; the help action when empty
  std::FILE* output = stdout;         // help, version and usage errors
  std::FILE* errorOutput = stderr;
  bool prepared = false;  // the built-in help command and flags are in place
};

// A new application whose help name is the last element of the path in argument 0.
AppSpec newAppSpec(std::string_view argument0);

// The first command of the table that answers to the word, or none.
const CommandSpec* findCommand(const AppSpec& app, std::string_view word);

}  // namespace cmdline
