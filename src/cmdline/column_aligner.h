// Lines up tab-separated text in columns, the way every help list is laid out.
#pragma once

#include <string>
#include <string_view>

namespace cmdline {

// A tab ends a cell, a line feed ends a line. Consecutive lines that hold a
// cell in the same column form a block; in a block each such cell is padded
// with blanks to the widest of them plus 2 (widths counted in characters).
// The text after a line's last tab is not a cell and is written unchanged, so a
// line without a tab ends every block.
std::string alignColumns(std::string_view text);

}  // namespace cmdline
