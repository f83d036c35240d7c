// Parses a list of arguments against a flag set.
#pragma once

#include <span>
#include <string_view>

#include "cmdline/flag_set.h"
#include "result.h"

namespace cmdline {

using Arguments = std::span<const std::string_view>;

// Sets the flags the arguments name, in order, until the first argument that
// is no flag or a "--" (dropped); returns the arguments left, or why the parse
// failed. Flags set before a failure keep their values.
Result<Arguments> parseFlags(FlagSet& flags, Arguments arguments);

}  // namespace cmdline
