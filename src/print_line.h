#pragma once

#include <string_view>

// Writes the text and a line feed on standard output and flushes it; false when
// it could not be written whole.
bool printLine(std::string_view text);

class BodySpool;

// Writes a whole response body that waited in the spool, and a line feed, on
// standard output; false when it could not be written whole.
bool printBodyLine(BodySpool& body);
