/*
 * Classifies one argument by its leading dashes and splits "name=value" at the first "=" after the
 * name's first character.
 */
#include "cmdline/flag_syntax.h"

namespace cmdline {

ClassifiedArgument classifyArgument(std::string_view argument) {
  if (argument.size() < 2 || argument[0] != '-') return {ArgumentKind::kPositional, {}, {}};
  if (argument == "--") return {ArgumentKind::kTerminator, {}, {}};
  std::string_view name = argument.substr(argument[1] == '-' ? 2 : 1);
  // Three dashes, or no name after the dashes as in "--=x", count as malformed.
  if (name.empty() || name[0] == '-' || name[0] == '=') return {ArgumentKind::kMalformed, {}, {}};
  // Only the first "=" splits: "--a==b" gives the name "a" and the value "=b".
  const std::size_t equals = name.find('=', 1);
  if (equals == std::string_view::npos) return {ArgumentKind::kFlag, name, {}};
  return {ArgumentKind::kFlag, name.substr(0, equals), name.substr(equals + 1)};
}

}  // namespace cmdline
