// The rule that a flag with several names is named at most one way per command line.
#pragma once

#include "cmdline/flag_set.h"
#include "result.h"

namespace cmdline {

// Fails with "Cannot use two forms of the same flag: <later> <earlier>" when a
// flag was named by two of its names; otherwise gives every name of a flag that
// was named the value it was given.
Status checkTwoForms(FlagSet& flags);

}  // namespace cmdline
