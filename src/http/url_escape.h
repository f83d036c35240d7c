// Percent-escaping of the parts of a URL: which bytes each part may carry as
// they stand, and the decoding of %XX escapes with its error texts.
#pragma once

#include <string>
#include <string_view>

#include "result.h"
#include "text/string_tools.h"

enum class UrlPart { kPath, kHost, kZone, kUserPassword, kQuery, kFragment };

// True when byte c must be written as %XX in the given part.
bool mustEscape(unsigned char c, UrlPart part);

// The text with every byte that must be escaped in part written as %XX.
std::string escapeUrlPart(std::string_view text, UrlPart part);

// True when byte c may stand as written in a valid escaped form of part.
bool mayStandAsWritten(unsigned char c, UrlPart part);

// True when text, as written, is a valid escaped form for part (it may keep
// reserved characters and escapes that escapeUrlPart would write otherwise).
bool isValidEscapedForm(std::string_view text, UrlPart part);

// Decodes %XX escapes; the error is the reason alone: "invalid URL escape \"%zz\""
// or, in a host, "invalid character \" \" in host name".
Result<std::string> unescapeUrlPart(std::string_view text, UrlPart part);
