// The help and version texts, built from the records. Help layouts come out
// with tabs between columns; they still go through the column aligner.
#pragma once

#include <string>

#include "cmdline/app_spec.h"

namespace cmdline {

std::string appHelpLayout(const AppSpec& app);
std::string commandHelpLayout(const CommandSpec& command);
// The application seen as a command with subcommands.
std::string subcommandHelpLayout(const AppSpec& app);
std::string versionLine(const AppSpec& app);

}  // namespace cmdline
