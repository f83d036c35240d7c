// Character classes the reader needs beyond ASCII: which characters print as
// themselves in messages, which begin a boolean, and which white space a
// line-ending backslash swallows.
#pragma once

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrintableChar(char32_t code);

// Letters of every script (the general categories Lu, Ll, Lt, Lm, Lo).
bool isLetterChar(char32_t code);

// The characters Unicode counts as white space, line breaks included.
constexpr bool isWhiteSpaceChar(char32_t code) {
  return (code >= 0x09 && code <= 0x0d) || code == 0x20 || code == 0x85 || code == 0xa0 ||
         code == 0x1680 || (code >= 0x2000 && code <= 0x200a) || code == 0x2028 || code == 0x2029 ||
         code == 0x202f || code == 0x205f || code == 0x3000;
}
