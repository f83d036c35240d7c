// Text that a peer controls (a Location, a host name) goes into lines that reach
// a terminal; a control character there could retitle the window, clear the
// screen or hide the rest of the line.
#pragma once

#include <string>
#include <string_view>

// The text with every byte below 0x20, 0x7F, every C1 control character
// (U+0080 to U+009F) and every byte of an invalid UTF-8 sequence written as %XX,
// as it would go on the wire; everything else, '%' included, stays as it is.
std::string terminalSafe(std::string_view text);
