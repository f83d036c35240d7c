// The line that lists one flag on a help page.
#pragma once

#include <string>

#include "cmdline/flag_spec.h"

namespace cmdline {

// The names part ("--bucket value", "--help, -h"), a tab, and the usage text
// with the default value ("(default: \"x\")") when one is set.
std::string flagLine(const FlagSpec& flag);

}  // namespace cmdline
