/*
 * Sets, per URL part, which bytes must be escaped (mustEscape) and which may stand in an already
 * escaped text (mayStandAsWritten). It also decodes %XX escapes with stricter rules for hosts and
 * zones. escapeUrlPart and isValidEscapedForm are built on those two predicates, and decoding
 * failures are reported through invalidEscape.
 */
#include "http/url_escape.h"

#include "text/quote.h"

namespace {

Error invalidEscape(std::string_view text, std::size_t at) {
  // substr clamps at the end, so a truncated "%4" is quoted as just "%4".
  return Error{"invalid URL escape " + quoteText(text.substr(at, 3))};
}

}  // namespace

// Bytes of 0x80 and above are in none of the sets and must always be escaped, as must a blank in
// every part.
bool mustEscape(unsigned char c, UrlPart part) {
  // Characters that stand for themselves in a host, beyond letters and digits.
  constexpr std::string_view kHostMarks = "!$&'()*+,;=:[]<>\"";
  constexpr std::string_view kUnreserved = "-_.~";
  constexpr std::string_view kReserved = "$&+,/:;=?@";
  const auto isIn = [c](std::string_view set) {
    return set.find(static_cast<char>(c)) != set.npos;
  };

  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  if ((part == UrlPart::kHost || part == UrlPart::kZone) && isIn(kHostMarks)) return false;
  if (isIn(kUnreserved)) return false;
  // A reserved byte is escaped per part: '/' stands in a path but not in user information or a
  // query. Host and zone break out here, so reserved bytes missing from kHostMarks, such as '/',
  // '?' and '@', must be escaped there.
  if (isIn(kReserved)) {
    switch (part) {
      case UrlPart::kPath:
        return c == '?';
      case UrlPart::kUserPassword:
        return c == '@' || c == '/' || c == '?' || c == ':';
      case UrlPart::kQuery:
        return true;
      case UrlPart::kFragment:
        return false;
      case UrlPart::kHost:
      case UrlPart::kZone:
        break;
    }
  }
  // '!', '(', ')' and '*' are neither unreserved nor reserved, yet may stand in a fragment.
  if (part == UrlPart::kFragment && isIn("!()*")) return false;
  return true;
}

std::string escapeUrlPart(std::string_view text, UrlPart part) {
  return escapeBytes(text, [part](unsigned char c) { return mustEscape(c, part); });
}

bool mayStandAsWritten(unsigned char c, UrlPart part) {
  // Sub-delimiters, ':' and '@' may stand unescaped in a path; brackets are left
  // alone by every common client; '%' starts an escape.
  constexpr std::string_view kAllowedAsWritten = "!$&'()*+,;=:@[]%";
  // '%' is allowed so existing escapes survive, and '[' may stand in a written path even though
  // escapeUrlPart would escape it.
  return kAllowedAsWritten.find(static_cast<char>(c)) != std::string_view::npos ||
         !mustEscape(c, part);
}

bool isValidEscapedForm(std::string_view text, UrlPart part) {
  for (const char byte : text) {
    if (!mayStandAsWritten(static_cast<unsigned char>(byte), part)) return false;
  }
  return true;
}

Result<std::string> unescapeUrlPart(std::string_view text, UrlPart part) {
  const bool inHost = part == UrlPart::kHost || part == UrlPart::kZone;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      // A '%' needs two hex digits after it: "%41" is accepted, but "%4" at the end fails because
      // i + 2 reaches the size.
      if (i + 2 >= text.size() || hexDigitValue(text[i + 1]) < 0 ||
          hexDigitValue(text[i + 2]) < 0) {
        return invalidEscape(text, i);
      }
      const auto value =
          static_cast<unsigned char>(hexDigitValue(text[i + 1]) << 4 | hexDigitValue(text[i + 2]));
      // A host may escape only bytes beyond ASCII, and "%25" that introduces the
      // zone of a scoped IPv6 address; a zone only what it could hold unescaped.
      const bool isPercent = text.substr(i, 3) == "%25";
      // A first hex digit below 8 means a byte below 0x80: "%41" is rejected in a host, while
      // "%C3" and "%25" pass.
      if (part == UrlPart::kHost && hexDigitValue(text[i + 1]) < 8 && !isPercent) {
        return invalidEscape(text, i);
      }
      // A zone may escape '%', a blank, or a byte a host may carry unescaped, so "%2F" for '/' is
      // rejected.
      if (part == UrlPart::kZone && !isPercent && value != ' ' &&
          mustEscape(value, UrlPart::kHost)) {
        return invalidEscape(text, i);
      }
      out.push_back(static_cast<char>(value));
      i += 3;
      continue;
    }
    // Unescaped ASCII in a host or zone must be a byte that needs no escaping there, so a blank
    // fails; raw bytes of 0x80 and above pass.
    if (inHost && c < 0x80 && mustEscape(c, part)) {
      return Error{"invalid character " + quoteText(text.substr(i, 1)) + " in host name"};
    }
    out.push_back(static_cast<char>(c));
    ++i;
  }
  return out;
}
