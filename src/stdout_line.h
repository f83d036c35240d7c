#pragma once

#include <string_view>

// Writes the text and a line feed on standard output and flushes it; false when
// it could not be written whole.
bool printLine(std::string_view text);
