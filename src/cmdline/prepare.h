// Completing an application description before its first run.
#pragma once

#include "cmdline/app_spec.h"

namespace cmdline {

// Once per application: names each command "<help name> <name>" for its help
// page, appends the help command and the help flag unless a command answers
// to "help", and appends the version flag. Later calls change nothing.
void prepare(AppSpec& app);

}  // namespace cmdline
