// Running a command line against an application description.
#pragma once

#include <span>
#include <string_view>

#include "cmdline/app.h"

namespace cmdline {

// The exit status of "Incorrect Usage." and of two forms of one flag.
inline constexpr int kUsageErrorStatus = 2;

struct RunOutcome {
  int exitStatus;
};

// Adds the built-in help command and flags on the application's first run,
// then, from the arguments (argument 0 first, skipped): prints the application
// help, the version line or a usage error, or runs exactly one action (a
// command's, or the help action when no command is named) and turns what it
// returned into the exit status. Everything printed goes to the application's
// streams; nothing ends the process.
RunOutcome run(AppSpec& app, std::span<const std::string_view> arguments);

}  // namespace cmdline
