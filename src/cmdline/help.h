// The help and version texts, the built-in help command and flags that show
// them, and the writers that put the layer's texts on its output streams.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "cmdline/app.h"

namespace cmdline {

inline constexpr std::string_view kHelpFlagName = "help";
inline constexpr std::string_view kVersionFlagName = "version";

// The exit status of a help topic that names nothing.
inline constexpr int kNoHelpTopicStatus = 3;

// "--help, -h": before the command word for the application, among a
// command's arguments for that command.
const FlagSpec& helpFlag();

// Once per application: names each command "<help name> <name>" for its help
// page, appends the help command and the help flag unless a command is
// named "help", and appends the version flag ("--version, -v", before the command
// word only). Later calls change nothing.
void addBuiltIns(AppSpec& app);

// The built-in help command's action, which is also what an application runs
// when no command is named. No argument: the application help. An empty first
// argument: the application in the subcommand layout. A command's name or
// alias: that command's help. Anything else fails with "No help topic for
// '<argument>'" and status 3.
ActionResult helpAction(const ActionContext& context);

// The line that lists one flag on a help page: the names part ("--bucket
// value", "--help, -h"), a tab, and the usage text with the default value
// ("(default: \"x\")") when one is set.
std::string flagLine(const FlagSpec& flag);

// A help text that cannot be written is dropped from the point of failure;
// when CLI_TEMPLATE_ERROR_DEBUG is set and not empty, one line
// "CLI TEMPLATE ERROR: ..." on the error output says why. The caller's outcome
// is the same either way.
void showAppHelp(const AppSpec& app);
void showCommandHelp(const AppSpec& app, const CommandSpec& command);
void printVersion(const AppSpec& app);

// Writes a text whose failure has no report of its own: a usage-error line or
// the version line. A broken output shows again when the help text that
// follows a usage error is written.
void writeUnchecked(std::FILE* stream, std::string_view text);

}  // namespace cmdline
