// The built-in "help" command, whose action is also what an application runs
// when no command is named.
#pragma once

#include "cmdline/app_spec.h"

namespace cmdline {

// The exit status of a help topic that names nothing.
inline constexpr int kNoHelpTopicStatus = 3;

// "help" with the alias "h", "[command]" as its arguments, the help action.
CommandSpec helpCommand();

// No argument: the application help. An empty first argument: the application
// in the subcommand layout. A command's name or alias: that command's help.
// Anything else fails with "No help topic for '<argument>'" and status 3.
ActionResult helpAction(const ActionContext& context);

}  // namespace cmdline
