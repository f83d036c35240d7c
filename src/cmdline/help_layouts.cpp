/*
 * Builds the help and version texts from an application or command record by appending fixed
 * section headings and only the sections whose fields are not empty. The application, command and
 * subcommand layouts share two helpers: one writes the commands grouped by category, the other
 * writes one indented line per flag. Columns are separated by tabs here and padded later by the
 * caller's column aligner, so no layout pads anything itself.
 */
#include "cmdline/help_layouts.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "cmdline/flag_line.h"

namespace cmdline {
namespace {

// An empty argsUsage falls back to the generic placeholder, so every usage line ends with some
// argument text.
std::string_view argsUsageOrDefault(const std::string& argsUsage) {
  return argsUsage.empty() ? std::string_view("[arguments...]") : std::string_view(argsUsage);
}

// The commands grouped by category, groups sorted by name, each group
// followed by an empty line.
void appendCommandList(std::string& text, const AppSpec& app) {
  // Sorting and deduplicating the category names lists each category once in order; the empty
  // category sorts first and gets no heading, so uncategorised commands come before the named
  // groups.
  std::vector<std::string_view> categories;
  for (const CommandSpec& command : app.commands) categories.push_back(command.category);
  std::sort(categories.begin(), categories.end());
  categories.erase(std::unique(categories.begin(), categories.end()), categories.end());
  for (std::string_view category : categories) {
    if (!category.empty()) text.append("   ").append(category).append(":\n");
    // Each group rescans all commands, which keeps their declared order within a category.
    for (const CommandSpec& command : app.commands) {
      if (command.category != category) continue;
      text += "     ";
      const std::vector<std::string_view> names = command.names();
      for (std::size_t i = 0; i < names.size(); ++i)
        text.append(i == 0 ? "" : ", ").append(names[i]);
      // The tab is the column break the aligner later pads, so names and usage line up.
      text.append("\t").append(command.usage).append("\n");
    }
    text += "\n";
  }
}

void appendFlagLines(std::string& text, const std::vector<FlagSpec>& flags) {
  for (const FlagSpec& flag : flags) text.append("   ").append(flagLine(flag)).append("\n");
  // The line of three spaces closes the flag section.
  text += "   \n";
}

}  // namespace

std::string appHelpLayout(const AppSpec& app) {
  std::string text = "NAME:\n   " + app.name + " - " + app.usage + "\n\nUSAGE:\n   ";
  // A set usageText replaces the whole generated usage line, the arguments placeholder included.
  if (!app.usageText.empty()) {
    text += app.usageText;
  } else {
    text += app.helpName + " ";
    if (!app.flags.empty()) text += "[global options]";
    if (!app.commands.empty()) text += " command [command options]";
    text.append(" ").append(argsUsageOrDefault(app.argsUsage));
  }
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
  text.append(" ").append(argsUsageOrDefault(command.argsUsage)).append("\n");
  if (!command.category.empty()) text += "\nCATEGORY:\n   " + command.category + "\n";
  if (!command.description.empty()) text += "\nDESCRIPTION:\n   " + command.description + "\n";
  if (!command.flags.empty()) {
    text += "\nOPTIONS:\n";
    appendFlagLines(text, command.flags);
  }
  return text;
}

std::string subcommandHelpLayout(const AppSpec& app) {
  std::string text = "NAME:\n   " + app.helpName + " - " + app.usage + "\n\nUSAGE:\n   ";
  text += app.helpName + " command";
  // The application's own flags are shown as command options, as if the application were a
  // command.
  if (!app.flags.empty()) text += " [command options]";
  text.append(" ").append(argsUsageOrDefault(app.argsUsage)).append("\n\nCOMMANDS:\n");
  appendCommandList(text, app);
  if (!app.flags.empty()) {
    text += "OPTIONS:\n";
    appendFlagLines(text, app.flags);
  }
  return text;
}

std::string versionLine(const AppSpec& app) {
  return app.name + " version " + app.version + "\n";
}

}  // namespace cmdline
