/*
 * Command-table helpers: deriving the help name from argument 0, splitting comma-separated flag
 * name lists, matching a word against a command's name and aliases, and passing ActionContext's
 * flag queries on to its FlagSet. findCommand scans the commands in table order and returns the
 * first match, so an earlier command hides a later one that shares a name or alias.
 */
#include "cmdline/app.h"

#include <algorithm>

#include "cmdline/flags.h"
#include "text/string_tools.h"

namespace cmdline {
namespace {

// The last element of a path: "./bin/zelt-cli" gives "zelt-cli", "a/b/" gives
// "b", "/" gives "/" and the empty path ".".
std::string_view baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return path;
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<std::string_view> splitFlagNames(std::string_view nameList) {
  std::vector<std::string_view> names;
  while (true) {
    const std::size_t comma = nameList.find(',');
    // Empty pieces are kept, not dropped: an empty list gives one empty name, and "a,,b" gives
    // "a", "" and "b".
    names.push_back(trimmed(nameList.substr(0, comma), " "));
    if (comma == std::string_view::npos) return names;
    nameList.remove_prefix(comma + 1);
  }
}

bool CommandSpec::isNamedBy(std::string_view word) const {
  return name == word || std::find(aliases.begin(), aliases.end(), word) != aliases.end();
}

std::vector<std::string_view> CommandSpec::names() const {
  std::vector<std::string_view> all{name};
  all.insert(all.end(), aliases.begin(), aliases.end());
  return all;
}

AppSpec newAppSpec(std::string_view argument0) {
  AppSpec app;
  // helpName is a std::string, so it holds its own copy of the base name and does not depend on
  // argument 0 staying alive.
  app.helpName = baseName(argument0);
  return app;
}

const CommandSpec* findCommand(const AppSpec& app, std::string_view word) {
  for (const CommandSpec& command : app.commands) {
    if (command.isNamedBy(word)) return &command;
  }
  return nullptr;
}

std::string_view ActionContext::stringValue(std::string_view name) const {
  return flags_.stringValue(name);
}

bool ActionContext::boolValue(std::string_view name) const {
  return flags_.boolValue(name);
}

}  // namespace cmdline
