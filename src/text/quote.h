// The quoted forms in which messages show characters and texts: printable
// characters as they are, everything else as an escape, so that a message stays
// one readable line whatever bytes the document holds.
#pragma once

#include <string>
#include <string_view>

#include "text/utf8.h"

// A character between single quotes, e.g. 'a', '\n', '\ufeff', '\x00'; a byte
// that starts no valid UTF-8 sequence as '\xff'.
std::string quoteChar(const Utf8Char& c);

// A text between double quotes, e.g. "tru\te"; bytes that are not valid UTF-8
// as \x and two hex digits.
std::string quoteText(std::string_view text);
