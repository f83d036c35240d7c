/*
 * Builds the help pages as tab-separated layouts, lines them up with alignColumns and writes them
 * to the application's output. It also provides the help command, the help and version flags, and
 * the writers for version and usage lines. addBuiltIns must run first, so that each command has a
 * help name and the built-in command and flags appear in the tables the pages list. A failed help
 * write never changes the caller's outcome and is reported only when an environment variable asks
 * for it.
 */
#include "cmdline/help.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "cmdline/column_aligner.h"
#include "os/file_io.h"
#include "result.h"
#include "text/quote.h"
#include "text/string_tools.h"

namespace cmdline {
namespace {

constexpr std::string_view kDefaultArgsUsage = "[arguments...]";

Status writeOut(std::FILE* stream, std::string_view text) {
  if (writeFlushed(stream, {text})) return success();
  // errno is copied at once, so the calls that build the message cannot overwrite it.
  const int errorNumber = errno;
  return Error{"write error: " + errnoText(errorNumber) + " (errno " + std::to_string(errorNumber) +
               ")"};
}

struct UsageParts {
  std::string placeholder;
  std::string usage;
};

// "Load `FILE` first" gives the placeholder "FILE" and the usage "Load FILE
// first"; without a pair of back quotes there is no placeholder.
UsageParts splitPlaceholder(std::string_view usage) {
  const std::size_t open = usage.find('`');
  const std::size_t close = open == std::string_view::npos ? open : usage.find('`', open + 1);
  if (close == std::string_view::npos) return {"", std::string(usage)};
  const std::string_view word = usage.substr(open + 1, close - open - 1);
  std::string rest(usage.substr(0, open));
  rest += word;
  rest += usage.substr(close + 1);
  return {std::string(word), std::move(rest)};
}

// The help layouts come out with tabs between columns; the column aligner
// lines them up on their way out.

// The commands in the order of the table, followed by an empty line.
void appendCommandList(std::string& text, const AppSpec& app) {
  for (const CommandSpec& command : app.commands) {
    // Commands are indented five blanks; each command's name and aliases share a cell before the
    // tab.
    text += "     ";
    const std::vector<std::string_view> names = command.names();
    for (std::size_t i = 0; i < names.size(); ++i) text.append(i == 0 ? "" : ", ").append(names[i]);
    text.append("\t").append(command.usage).append("\n");
  }
  // The empty line has no tab, so it ends the command block and the flag lines are aligned on
  // their own.
  text += "\n";
}

void appendFlagLines(std::string& text, const std::vector<FlagSpec>& flags) {
  for (const FlagSpec& flag : flags) text.append("   ").append(flagLine(flag)).append("\n");
  // The trailing line holds no tab, which ends the flag block in the aligner.
  text += "   \n";
}

std::string appHelpLayout(const AppSpec& app) {
  // NAME shows the application's name but USAGE shows its help name. With flags and commands,
  // USAGE reads "<help name> [global options] command [command options] [arguments...]".
  std::string text = "NAME:\n   " + app.name + " - " + app.usage + "\n\nUSAGE:\n   ";
  text += app.helpName + " ";
  if (!app.flags.empty()) text += "[global options]";
  if (!app.commands.empty()) text += " command [command options]";
  text.append(" ").append(kDefaultArgsUsage);
  text += "\n   \n";
  if (!app.version.empty()) text += "VERSION:\n   " + app.version + "\n   \n";
  if (!app.commands.empty()) {
    text += "COMMANDS:\n";
    appendCommandList(text, app);
  }
  if (!app.flags.empty()) {
    text += "GLOBAL OPTIONS:\n";
    appendFlagLines(text, app.flags);
  }
  return text;
}

std::string commandHelpLayout(const CommandSpec& command) {
  std::string text = "NAME:\n   " + command.helpName + " - " + command.usage + "\n\nUSAGE:\n   ";
  text += command.helpName;
  if (!command.flags.empty()) text += " [command options]";
  text.append(" ")
      .append(command.argsUsage.empty() ? kDefaultArgsUsage : std::string_view(command.argsUsage))
      .append("\n");
  // DESCRIPTION and OPTIONS appear only when they have content; each starts after an empty line.
  if (!command.description.empty()) text += "\nDESCRIPTION:\n   " + command.description + "\n";
  if (!command.flags.empty()) {
    text += "\nOPTIONS:\n";
    appendFlagLines(text, command.flags);
  }
  return text;
}

// The application seen as a command with subcommands.
std::string subcommandHelpLayout(const AppSpec& app) {
  std::string text = "NAME:\n   " + app.helpName + " - " + app.usage + "\n\nUSAGE:\n   ";
  text += app.helpName + " command";
  if (!app.flags.empty()) text += " [command options]";
  // Unlike the application page, COMMANDS is written even when the table is empty, and the flags
  // are headed OPTIONS.
  text.append(" ").append(kDefaultArgsUsage).append("\n\nCOMMANDS:\n");
  appendCommandList(text, app);
  if (!app.flags.empty()) {
    text += "OPTIONS:\n";
    appendFlagLines(text, app.flags);
  }
  return text;
}

void writeHelpText(const AppSpec& app, const std::string& layout) {
  // The whole layout is aligned before a single write, so the tabs never reach the output.
  const Status written = writeOut(app.output, alignColumns(layout));
  if (written) return;
  const char* debug = std::getenv("CLI_TEMPLATE_ERROR_DEBUG");
  // An unset or empty variable leaves the failure silent.
  if (debug == nullptr || *debug == '\0') return;
  writeUnchecked(app.errorOutput, "CLI TEMPLATE ERROR: " + written.error().message + "\n");
}

void showSubcommandHelp(const AppSpec& app) {
  writeHelpText(app, subcommandHelpLayout(app));
}

const FlagSpec& versionFlag() {
  // A switch listed as "--version, -v"; built once and shared.
  static const FlagSpec kFlag = BoolFlagSpec{"version, v", "print the version"};
  return kFlag;
}

// "help" with the alias "h", "[command]" as its arguments, the help action.
CommandSpec helpCommand() {
  CommandSpec command;
  command.name = "help";
  command.aliases = {"h"};
  command.usage = "Shows a list of commands or help for one command";
  command.argsUsage = "[command]";
  command.action = helpAction;
  return command;
}

void appendFlag(AppSpec& app, const FlagSpec& flag) {
  // Flags count as the same only when their name lists match exactly, so "version,v" would not
  // match "version, v" and both would be listed.
  const bool present = std::any_of(app.flags.begin(), app.flags.end(), [&](const FlagSpec& known) {
    return flagNameList(known) == flagNameList(flag);
  });
  if (!present) app.flags.push_back(flag);
}

void nameForHelp(const AppSpec& app, CommandSpec& command) {
  // A help name set beforehand is kept; otherwise it becomes "<app help name> <command name>".
  if (command.helpName.empty()) command.helpName = app.helpName + " " + command.name;
}

}  // namespace

const FlagSpec& helpFlag() {
  static const FlagSpec kFlag = BoolFlagSpec{"help, h", "show help"};
  return kFlag;
}

void addBuiltIns(AppSpec& app) {
  // The flag makes repeat calls change nothing, so names and flags are not added twice.
  if (app.builtInsAdded) return;
  app.builtInsAdded = true;
  // Commands already in the table are named before the help command is appended; that one is named
  // on its own just after.
  for (CommandSpec& command : app.commands) nameForHelp(app, command);
  // A command of the application's own called "help" suppresses both the built-in command and the
  // help flag.
  if (findCommand(app, "help") == nullptr) {
    app.commands.push_back(helpCommand());
    nameForHelp(app, app.commands.back());
    appendFlag(app, helpFlag());
  }
  // The version flag is appended in either case, unless a flag with the same name list is already
  // present.
  appendFlag(app, versionFlag());
}

ActionResult helpAction(const ActionContext& context) {
  const AppSpec& app = context.app();
  if (context.args().empty()) {
    showAppHelp(app);
    return std::nullopt;
  }
  // Only the first argument picks the topic; any others are ignored.
  const std::string_view topic = context.args().front();
  if (topic.empty()) {
    showSubcommandHelp(app);
    return std::nullopt;
  }
  if (const CommandSpec* command = findCommand(app, topic)) {
    showCommandHelp(app, *command);
    return std::nullopt;
  }
  // A topic that matches no command gives status 3 with the message, which exitStatusOf writes to
  // the error output.
  return ExitError{kNoHelpTopicStatus, "No help topic for '" + std::string(topic) + "'"};
}

std::string flagLine(const FlagSpec& flag) {
  UsageParts parts = splitPlaceholder(flagUsage(flag));
  if (const auto* valueFlag = std::get_if<StringFlagSpec>(&flag)) {
    // A value flag always shows a placeholder, "value" when the usage names none.
    if (parts.placeholder.empty()) parts.placeholder = "value";
    if (!valueFlag->defaultValue.empty()) {
      parts.usage += " (default: " + quoteText(valueFlag->defaultValue) + ")";
    }
  } else {
    parts.placeholder.clear();  // a switch takes no value
  }
  std::string line;
  for (std::string_view name : splitFlagNames(flagNameList(flag))) {
    if (!line.empty()) line += ", ";
    // One-letter names get one dash and longer names two.
    line += name.size() == 1 ? "-" : "--";
    line += name;
    if (!parts.placeholder.empty()) line += " " + parts.placeholder;
  }
  line += '\t';
  line += trimmed(parts.usage);
  return line;
}

void showAppHelp(const AppSpec& app) {
  writeHelpText(app, appHelpLayout(app));
}

void showCommandHelp(const AppSpec& app, const CommandSpec& command) {
  writeHelpText(app, commandHelpLayout(command));
}

void printVersion(const AppSpec& app) {
  // Written unchecked, as "<name> version <version>" on its own line.
  writeUnchecked(app.output, app.name + " version " + app.version + "\n");
}

void writeUnchecked(std::FILE* stream, std::string_view text) {
  // The count fwrite returns is not looked at, and nothing is flushed here.
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace cmdline
