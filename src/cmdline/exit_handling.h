// Turning what an action returned into the process exit status.
#pragma once

#include "cmdline/app_spec.h"

namespace cmdline {

// Success gives status 0. A failure gives its exit code, after its message,
// when there is one, and a line end on the error output.
int exitStatusOf(const AppSpec& app, const ActionResult& result);

}  // namespace cmdline
