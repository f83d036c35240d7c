/*
 * Turns an action's result into the exit status: success gives 0, a failure writes its message,
 * when it has one, to the error output and gives its own exit code.
 */
#include "cmdline/exit_handling.h"

#include "cmdline/output.h"

namespace cmdline {

int exitStatusOf(const AppSpec& app, const ActionResult& result) {
  if (!result) return 0;
  if (!result->message.empty()) writeUnchecked(app.errorOutput, result->message + "\n");
  return result->exitCode;
}

}  // namespace cmdline
