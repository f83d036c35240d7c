// Name characters of XML 1.0 above ASCII, by the character classes of that standard's
// appendix B. The ASCII name characters are classified by the tokenizer's byte table.
#pragma once

#include <string_view>

// Whether a run of name bytes (ASCII letters, digits, "_", ":", ".", "-" and bytes of 0x80
// and above) is valid UTF-8 and a valid XML 1.0 name.
bool isXmlName(std::string_view bytes);
