// Printing the help and version texts on the application's output.
#pragma once

#include "cmdline/app_spec.h"

namespace cmdline {

// A help text that cannot be written is dropped from the point of failure;
// when CLI_TEMPLATE_ERROR_DEBUG is set and not empty, one line
// "CLI TEMPLATE ERROR: ..." on the error output says why. The caller's outcome
// is the same either way.
void showAppHelp(const AppSpec& app);
void showCommandHelp(const AppSpec& app, const CommandSpec& command);
void showSubcommandHelp(const AppSpec& app);
void printVersion(const AppSpec& app);

}  // namespace cmdline
