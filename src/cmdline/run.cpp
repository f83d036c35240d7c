#include "cmdline/run.h"

#include <vector>

#include "cmdline/flags.h"
#include "cmdline/help.h"

namespace cmdline {
namespace {

constexpr std::string_view kIncorrectUsage = "Incorrect Usage.\n\n";

// Success gives status 0. A failure gives its exit code, after its message,
// when there is one, and a line end on the error output.
int exitStatusOf(const AppSpec& app, const ActionResult& result) {
  if (!result) return 0;
  if (!result->message.empty()) writeUnchecked(app.errorOutput, result->message + "\n");
  return result->exitCode;
}

// The command's flags and the help flag; the help flag stays out of the
// command's record, so its help page does not list it.
RunOutcome runCommand(const AppSpec& app, const CommandSpec& command, Arguments arguments) {
  FlagSet flags;
  for (const FlagSpec& flag : command.flags) flags.define(flag);
  flags.define(helpFlag());
  const std::vector<std::string_view> reordered = reorderCommandArguments(arguments);
  const Result<Arguments> positional = parseFlags(flags, reordered);
  if (!positional) {
    writeUnchecked(app.output, kIncorrectUsage);
    showCommandHelp(app, command);
    return {kUsageErrorStatus};
  }
  if (const Status twoForms = checkTwoForms(flags); !twoForms) {
    writeUnchecked(app.output, twoForms.error().message + "\n\n");
    showCommandHelp(app, command);
    return {kUsageErrorStatus};
  }
  if (flags.boolValue(kHelpFlagName)) {
    showCommandHelp(app, command);
    return {0};
  }
  return {exitStatusOf(app, command.action(ActionContext(app, flags, *positional)))};
}

}  // namespace

RunOutcome run(AppSpec& app, std::span<const std::string_view> arguments) {
  addBuiltIns(app);
  FlagSet flags;
  for (const FlagSpec& flag : app.flags) flags.define(flag);
  // Application flags count only before the command word: no reordering here.
  const Result<Arguments> positional =
      parseFlags(flags, arguments.subspan(arguments.empty() ? 0 : 1));
  // Flags set before a failed parse keep their values, so this check comes first.
  if (const Status twoForms = checkTwoForms(flags); !twoForms) {
    writeUnchecked(app.output, twoForms.error().message + "\n");
    showAppHelp(app);
    return {kUsageErrorStatus};
  }
  if (!positional) {
    writeUnchecked(app.output, kIncorrectUsage);
    showAppHelp(app);
    return {kUsageErrorStatus};
  }
  if (flags.boolValue(kHelpFlagName)) {
    showAppHelp(app);
    return {0};
  }
  if (flags.boolValue(kVersionFlagName)) {
    printVersion(app);
    return {0};
  }
  if (!positional->empty()) {
    if (const CommandSpec* command = findCommand(app, positional->front())) {
      return runCommand(app, *command, *positional);
    }
  }
  return {exitStatusOf(app, helpAction(ActionContext(app, flags, *positional)))};
}

}  // namespace cmdline
