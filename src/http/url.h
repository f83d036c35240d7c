// URLs as the exchange reads them: the endpoint followed by the resource, a
// proxy address, a redirect's Location. The parser keeps the path as written,
// so it goes on the wire unchanged where its escaping is valid.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

struct Url {
  std::string scheme;  // lower case; empty for a relative reference
  std::string opaque;  // what follows "scheme:" when it does not start with "/"
  bool hasUser = false;
  bool hasPassword = false;
  std::string user;         // decoded
  std::string password;     // decoded
  std::string host;         // decoded, with ":port" when the URL names one
  bool omitHost = false;    // "scheme:/path": no authority at all
  std::string path;         // decoded
  std::string rawPath;      // the path as written, when that differs from escaping `path`
  bool forceQuery = false;  // a "?" with nothing after it
  std::string rawQuery;
  std::string fragment;     // decoded; never sent
  std::string rawFragment;  // as written, when that differs from escaping `fragment`

  // The path as it goes on the wire: as written where that is validly escaped,
  // otherwise re-escaped (a blank becomes %20, bytes beyond ASCII are escaped).
  std::string escapedPath() const;
  std::string escapedFragment() const;

  // The request target of the request line: escaped path ("/" if empty), then
  // "?" and the query with blanks and bytes beyond ASCII escaped.
  std::string requestTarget() const;

  // The URL written back: user information in full, or with the password shown
  // as "***" (for messages), or left out together with the fragment (for Referer).
  enum class Form { kFull, kMaskedPassword, kReferer };
  std::string toString(Form form = Form::kFull) const;

  // The host name without port and without the brackets of an IPv6 literal.
  std::string_view hostName() const;
  // The port the URL names, or empty.
  std::string_view port() const;
  // The port the URL names, else its scheme's: 443 for https, 1080 for socks5
  // and socks5h, 80 for the rest.
  std::string_view portOrDefault() const;
  // "host:port" with the port of portOrDefault, an IPv6 literal in brackets.
  std::string hostAndPort() const;
};

// The text of an endpoint, a proxy or a Location, whether it parses or not, with
// its password shown as "***": whatever stands between the first ':' after "//"
// and the last '@', also a '/', '?' or '#'.
std::string maskPassword(std::string_view text);

// Parses URL text; the error reads "parse <text>: <reason>", the text with its
// password masked and its control characters escaped. Only the first
// ownTextLength bytes are the endpoint's own text, masked by the rule; what
// follows (a bucket and key) is shown as it is.
Result<Url> parseUrl(std::string_view text, std::size_t ownTextLength = std::string_view::npos);

// Resolves a reference (a redirect's Location) against base, removing dot
// segments; the error is that of parsing the reference.
Result<Url> resolveReference(const Url& base, std::string_view reference);
