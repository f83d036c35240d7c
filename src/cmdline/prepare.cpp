/*
 * Completes an application record once, guarded by its prepared flag, by giving commands help
 * names and adding the built-in help and version entries.
 */
#include "cmdline/prepare.h"

#include <algorithm>

#include "cmdline/builtin_flags.h"
#include "cmdline/help_command.h"

namespace cmdline {
namespace {

void appendFlag(AppSpec& app, const FlagSpec& flag) {
  // Flags count as the same only when their whole name lists match.
  const bool present = std::any_of(app.flags.begin(), app.flags.end(), [&](const FlagSpec& known) {
    return flagNameList(known) == flagNameList(flag);
  });
  if (!present) app.flags.push_back(flag);
}

void nameForHelp(const AppSpec& app, CommandSpec& command) {
  if (command.helpName.empty()) command.helpName = app.helpName + " " + command.name;
}

}  // namespace

void prepare(AppSpec& app) {
  if (app.prepared) return;
  app.prepared = true;
  for (CommandSpec& command : app.commands) nameForHelp(app, command);
  // A user command named help suppresses both the built-in command and the help flag; the version
  // flag is added either way.
  if (findCommand(app, "help") == nullptr) {
    app.commands.push_back(helpCommand());
    nameForHelp(app, app.commands.back());
    appendFlag(app, helpFlag());
  }
  appendFlag(app, versionFlag());
}

}  // namespace cmdline
