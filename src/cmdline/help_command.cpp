/*
 * Builds the built-in help command, "help" with the alias "h", and runs it. From its first
 * argument the action picks the application help, the subcommand layout or one command's help; a
 * topic that matches no command returns an exit error with kNoHelpTopicStatus.
 */
#include "cmdline/help_command.h"

#include <string>

#include "cmdline/action_context.h"
#include "cmdline/help_output.h"

namespace cmdline {

CommandSpec helpCommand() {
  CommandSpec command;
  command.name = "help";
  command.aliases = {"h"};
  command.usage = "Shows a list of commands or help for one command";
  command.argsUsage = "[command]";
  command.action = helpAction;
  return command;
}

ActionResult helpAction(const ActionContext& context) {
  const AppSpec& app = context.app();
  if (context.args().empty()) {
    showAppHelp(app);
    return std::nullopt;
  }
  // Only the first argument is looked at; an empty one asks for the subcommand layout.
  const std::string_view topic = context.args().front();
  if (topic.empty()) {
    showSubcommandHelp(app);
    return std::nullopt;
  }
  if (const CommandSpec* command = findCommand(app, topic)) {
    showCommandHelp(app, *command);
    return std::nullopt;
  }
  return ExitError{kNoHelpTopicStatus, "No help topic for '" + std::string(topic) + "'"};
}

}  // namespace cmdline
