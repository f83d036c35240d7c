// Moves a command's positional arguments written before its flags behind them.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace cmdline {

// Given a command's arguments, the command word first, returns the list its
// flags are parsed from: the arguments from the first flag up to a "--", then
// those between the command word and the first flag, then the "--" and all
// after it. A lone "-" is no flag. Without a flag before any "--": every
// argument after the command word, unchanged.
std::vector<std::string_view> reorderCommandArguments(std::span<const std::string_view> arguments);

}  // namespace cmdline
