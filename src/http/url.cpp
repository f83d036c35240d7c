/*
 * Turns URL text into a Url, decoding each part through unescapeUrlPart under that part's rules.
 * It keeps the written path and fragment wherever re-escaping the decoded value would not
 * reproduce them. parseUrl splits at the first '#', and parseWithoutFragment then handles scheme,
 * query, authority and path in that order. parseAuthority and parseHost fill user, password and
 * host, and host keeps any ":port", which hostName, port and portOrDefault read back later.
 * Writing goes the other way through escapedPath, requestTarget and toString. resolveReference
 * parses a reference and merges it with a base through removeDotSegments.
 */
#include "http/url.h"

#include <optional>
#include <utility>

#include "http/url_escape.h"
#include "text/quote.h"
#include "text/string_tools.h"
#include "text/terminal_safe.h"

namespace {

Result<std::string> unescaped(std::string_view text, UrlPart part) {
  return unescapeUrlPart(text, part);
}

// Splits "scheme:rest". No scheme when the text starts with something other
// than a letter or holds a character that no scheme may contain before ':'.
Result<std::pair<std::string_view, std::string_view>> splitScheme(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error{"missing protocol scheme"};
      return std::pair{text.substr(0, i), text.substr(i + 1)};
    }
    break;
  }
  return std::pair{std::string_view(), text};
}

// ":digits" naming a TCP port (0 to 65535), ":" alone, or nothing.
bool isValidOptionalPort(std::string_view port) {
  // The bound is checked after each digit, so value cannot overflow and leading zeros are
  // accepted: ":080" passes, while ":70000" fails once the fifth digit makes 70000. A lone ":"
  // passes because the loop never runs.
  if (port.empty()) return true;
  if (port.front() != ':') return false;
  long value = 0;
  for (const char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > 65535) return false;
  }
  return true;
}

Result<std::string> parseHost(std::string_view host) {
  // rfind finds the last ']', so whatever follows it must be a valid port. In "[fe80::1%25en0]:80"
  // the address "[fe80::1" and the rest "]:80" are decoded as host, and "%25en0" is decoded as a
  // zone, whose leading "%25" is allowed and becomes '%', giving "[fe80::1%en0]:80". A bracketed
  // host without a zone falls through to be decoded whole.
  if (host.starts_with('[')) {
    // An IPv6 literal, perhaps with a zone introduced by "%25": "[fe80::1%25en0]:80".
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Error{"missing ']' in host"};
    const std::string_view colonPort = host.substr(close + 1);
    if (!isValidOptionalPort(colonPort)) {
      return Error{"invalid port " + quoteText(colonPort) + " after host"};
    }
    const std::size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      auto address = unescaped(host.substr(0, zone), UrlPart::kHost);
      if (!address) return address.error();
      auto zoneText = unescaped(host.substr(zone, close - zone), UrlPart::kZone);
      if (!zoneText) return zoneText.error();
      auto rest = unescaped(host.substr(close), UrlPart::kHost);
      if (!rest) return rest.error();
      return *address + *zoneText + *rest;
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // For an unbracketed host the text after the last ':' must be a port, so "h:abc" is rejected
    // here before any decoding.
    const std::string_view colonPort = host.substr(colon);
    if (!isValidOptionalPort(colonPort)) {
      return Error{"invalid port " + quoteText(colonPort) + " after host"};
    }
  }
  return unescaped(host, UrlPart::kHost);
}

bool isValidUserinfo(std::string_view userinfo) {
  constexpr std::string_view kMarks = "-._:~!$&'()*+,;=%@";
  for (const char c : userinfo) {
    const bool alphanumeric =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alphanumeric && kMarks.find(c) == std::string_view::npos) return false;
  }
  return true;
}

Status parseAuthority(std::string_view authority, Url& url) {
  // The last '@' ends the user information, so "a@b@h" has userinfo "a@b" and host "h"; the host
  // is parsed first, so its error is reported ahead of any userinfo error.
  const std::size_t at = authority.rfind('@');
  auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return host.error();
  url.host = std::move(*host);
  if (at == std::string_view::npos) return success();

  const std::string_view userinfo = authority.substr(0, at);
  if (!isValidUserinfo(userinfo)) return Error{"invalid userinfo"};
  // The first ':' splits user from password, so a password may itself hold ':'. hasUser is set
  // even when the user is empty, as in "//@h".
  const std::size_t colon = userinfo.find(':');
  auto user = unescaped(userinfo.substr(0, colon), UrlPart::kUserPassword);
  if (!user) return user.error();
  url.hasUser = true;
  url.user = std::move(*user);
  if (colon != std::string_view::npos) {
    auto password = unescaped(userinfo.substr(colon + 1), UrlPart::kUserPassword);
    if (!password) return password.error();
    url.hasPassword = true;
    url.password = std::move(*password);
  }
  return success();
}

// Example: "/a%2Fb" decodes to "/a/b", whose escaping is "/a/b", so rawPath keeps "/a%2Fb" and the
// slash stays one segment on the wire. rawPath is cleared first because resolveReference calls
// this on a Url that may already hold one.
Status setPath(Url& url, std::string_view written) {
  auto path = unescaped(written, UrlPart::kPath);
  if (!path) return path.error();
  url.path = std::move(*path);
  url.rawPath.clear();
  if (escapeUrlPart(url.path, UrlPart::kPath) != written) url.rawPath = written;
  return success();
}

Status setFragment(Url& url, std::string_view written) {
  auto fragment = unescaped(written, UrlPart::kFragment);
  if (!fragment) return fragment.error();
  url.fragment = std::move(*fragment);
  url.rawFragment.clear();
  if (escapeUrlPart(url.fragment, UrlPart::kFragment) != written) url.rawFragment = written;
  return success();
}

bool holdsControlByte(std::string_view text) {
  for (const char c : text) {
    // Only C0 controls and DEL are rejected; bytes of 0x80 and above, such as UTF-8 sequences,
    // pass on to the part decoders.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Everything before "#": scheme, authority, path and query.
Status parseWithoutFragment(std::string_view text, Url& url) {
  if (holdsControlByte(text)) return Error{"invalid control character in URL"};
  // The asterisk request target stands alone as the path, and escapedPath returns it unescaped.
  if (text == "*") {
    url.path.assign(1, '*');
    return success();
  }
  auto split = splitScheme(text);
  if (!split) return split.error();
  auto [scheme, rest] = *split;
  // Lower-cased so that "HTTPS:" matches the "https" comparisons in portOrDefault.
  url.scheme = lowerCase(scheme);

  // A lone trailing '?' sets forceQuery with an empty query. Otherwise the query starts after the
  // first '?', so "/a?b?" has rawQuery "b?".
  if (rest.ends_with('?') && rest.find('?') == rest.size() - 1) {
    url.forceQuery = true;
    rest.remove_suffix(1);
  } else if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    url.rawQuery.assign(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  if (!rest.starts_with('/')) {
    if (!url.scheme.empty()) {
      // A rootless path after a scheme is opaque: "mailto:x", "localhost:9000/b".
      url.opaque.assign(rest);
      return success();
    }
    // A relative reference whose first segment holds ':' would read as a scheme.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Error{"first path segment in URL cannot contain colon"};
    }
  }

  if ((!url.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const std::size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (Status status = parseAuthority(authority, url); !status) return status;
  } else if (!url.scheme.empty() && rest.starts_with('/')) {
    // "scheme:/path" has no authority, and toString uses this flag to avoid writing "//".
    url.omitHost = true;
  }
  return setPath(url, rest);
}

// Removes "." and ".." segments from a merged, escaped path.
std::string removeDotSegments(std::string_view base, std::string_view reference) {
  std::string full;
  if (reference.empty()) {
    full = base;
  } else if (reference.front() != '/') {
    const std::size_t slash = base.rfind('/');
    full.assign(base.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
    full.append(reference);
  } else {
    full = reference;
  }
  if (full.empty()) return {};

  std::string out = "/";
  // first marks that the next segment needs no separating '/'; ".." back at the root sets it
  // again, so "/.." ends as "/".
  bool first = true;
  std::string_view remaining = full;
  std::string_view segment;
  bool more = true;
  while (more) {
    const std::size_t slash = remaining.find('/');
    more = slash != std::string_view::npos;
    segment = remaining.substr(0, slash);
    remaining = more ? remaining.substr(slash + 1) : std::string_view();
    if (segment == ".") {
      first = false;
      continue;
    }
    if (segment == "..") {
      const std::string_view written = std::string_view(out).substr(1);
      const std::size_t last = written.rfind('/');
      std::string kept = "/";
      if (last == std::string_view::npos) {
        first = true;
      } else {
        kept.append(written.substr(0, last));
      }
      out = std::move(kept);
      continue;
    }
    if (!first) out.push_back('/');
    out.append(segment);
    first = false;
  }
  // A trailing "." or ".." leaves a directory, so "/a/b/.." becomes "/a/", not "/a".
  if (segment == "." || segment == "..") out.push_back('/');
  if (out.size() > 1 && out[1] == '/') out.erase(0, 1);
  return out;
}

}  // namespace

std::string Url::escapedPath() const {
  if (rawPath.empty()) return path == "*" ? path : escapeUrlPart(path, UrlPart::kPath);
  // As written, with only what may not stand in a path escaped: escapes that are
  // already there are kept, so "a%2Fb" stays one segment.
  return escapeBytes(rawPath,
                     [](unsigned char c) { return !mayStandAsWritten(c, UrlPart::kPath); });
}

std::string Url::escapedFragment() const {
  // The written form is reused only while it still decodes to the current fragment, so a fragment
  // changed after parsing is escaped afresh.
  if (!rawFragment.empty() && isValidEscapedForm(rawFragment, UrlPart::kFragment)) {
    auto decoded = unescapeUrlPart(rawFragment, UrlPart::kFragment);
    if (decoded && *decoded == fragment) return rawFragment;
  }
  return escapeUrlPart(fragment, UrlPart::kFragment);
}

// An empty path becomes "/", and forceQuery alone yields "/?".
std::string Url::requestTarget() const {
  std::string target = escapedPath();
  if (target.empty()) target.push_back('/');
  if (forceQuery || !rawQuery.empty()) {
    // The query goes as written, except what no request line may carry.
    target.push_back('?');
    target.append(escapeBytes(rawQuery, [](unsigned char c) { return c <= ' ' || c >= 0x7F; }));
  }
  return target;
}

std::string Url::toString(Form form) const {
  std::string out;
  if (!scheme.empty()) out.append(scheme).append(":");
  if (!opaque.empty()) {
    out.append(opaque);
  } else {
    const bool showUser = hasUser && form != Form::kReferer;
    // An authority is written when there is a scheme, host or user, except for "scheme:/path" with
    // neither host nor user. "//" itself appears only when host, path or user is present, so a
    // bare "http" scheme prints as "http:".
    if ((!scheme.empty() || !host.empty() || hasUser) && !(omitHost && host.empty() && !hasUser)) {
      if (!host.empty() || !path.empty() || hasUser) out.append("//");
      if (showUser) {
        out.append(escapeUrlPart(user, UrlPart::kUserPassword));
        if (hasPassword) {
          out.append(":");
          out.append(form == Form::kMaskedPassword
                         ? "***"
                         : escapeUrlPart(password, UrlPart::kUserPassword));
        }
        out.append("@");
      }
      out.append(escapeUrlPart(host, UrlPart::kHost));
    }
    const std::string escaped = escapedPath();
    if (!escaped.empty() && escaped.front() != '/' && !host.empty()) out.append("/");
    // A relative path whose first segment holds ':' must not read as a scheme.
    if (out.empty() && escaped.substr(0, escaped.find('/')).find(':') != std::string::npos) {
      out.append("./");
    }
    out.append(escaped);
  }
  // Unlike requestTarget, the query is appended exactly as stored, unescaped.
  if (forceQuery || !rawQuery.empty()) out.append("?").append(rawQuery);
  if (!fragment.empty() && form != Form::kReferer) out.append("#").append(escapedFragment());
  return out;
}

// The port is stripped only when the text after the last ':' is a valid port: "[::1]:8080" loses
// ":8080" and then its brackets, giving "::1". In "[::1]" the tail ":1]" is no port, so only the
// brackets go.
std::string_view Url::hostName() const {
  std::string_view name = host;
  const std::size_t colon = name.rfind(':');
  if (colon != std::string_view::npos && isValidOptionalPort(name.substr(colon))) {
    name = name.substr(0, colon);
  }
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  return name;
}

// "h:8080" gives "8080", while "h:" and "[::1]" both give empty.
std::string_view Url::port() const {
  const std::string_view text = host;
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || !isValidOptionalPort(text.substr(colon))) return {};
  return text.substr(colon + 1);
}

std::string_view Url::portOrDefault() const {
  // An empty port, as in "h:", also falls back to the scheme's default.
  if (const std::string_view named = port(); !named.empty()) return named;
  if (scheme == "https") return "443";
  if (scheme == "socks5" || scheme == "socks5h") return "1080";
  return "80";
}

std::string Url::hostAndPort() const {
  const std::string_view name = hostName();
  // Any ':' left in the name marks an IPv6 literal and gets brackets back: host "[::1]" with https
  // gives "[::1]:443", and "h" with http gives "h:80".
  const bool bracketed = name.find(':') != std::string_view::npos;
  std::string text;
  if (bracketed) text.push_back('[');
  text.append(name);
  if (bracketed) text.push_back(']');
  text.append(":").append(portOrDefault());
  return text;
}

namespace {

// Where the password of a URL text stands by the masking rule: from after the
// first ':' after "//" to the last '@', or nowhere.
std::optional<std::pair<std::size_t, std::size_t>> passwordSpan(std::string_view text) {
  const std::size_t slashes = text.find("//");
  if (slashes == std::string_view::npos) return std::nullopt;
  const std::size_t colon = text.find(':', slashes + 2);
  const std::size_t at = text.rfind('@');
  if (colon == std::string_view::npos || at == std::string_view::npos || at < colon) {
    return std::nullopt;
  }
  return std::pair{colon + 1, at};
}

// A parse failure's reason may quote a piece of the URL ("invalid port
// \":SECRET\" after host" when the password holds a '/'): a quoted piece that the
// masked text does not show came from the password, and is masked too.
std::string maskedReason(std::string_view reason, std::string_view shown) {
  const std::size_t open = reason.find('"');
  const std::size_t close = reason.rfind('"');
  if (open == std::string_view::npos || close <= open) return std::string(reason);
  const std::string_view quoted = reason.substr(open + 1, close - open - 1);
  if (shown.find(quoted) != std::string_view::npos) return std::string(reason);
  std::string text(reason.substr(0, open + 1));
  text.append(quoted.starts_with(':') ? ":***" : "***").append(reason.substr(close));
  return text;
}

}  // namespace

std::string maskPassword(std::string_view text) {
  std::string out(text);
  if (const auto span = passwordSpan(text)) {
    out.replace(span->first, span->second - span->first, "***");
  }
  return out;
}

Result<Url> parseUrl(std::string_view text, std::size_t ownTextLength) {
  Url url;
  // Only the first '#' splits, so the fragment may itself contain '#'.
  const std::size_t hash = text.find('#');
  Status status = parseWithoutFragment(text.substr(0, hash), url);
  if (status && hash != std::string_view::npos) status = setFragment(url, text.substr(hash + 1));
  if (!status) {
    const std::string_view own = text.substr(0, ownTextLength);
    std::string shown = maskPassword(own);
    // Text beyond ownTextLength is appended unmasked, and the reason is masked only when the
    // endpoint's own text has a password span.
    shown.append(text.substr(own.size()));
    std::string reason = status.error().message;
    if (passwordSpan(own)) reason = maskedReason(reason, shown);
    return Error{"parse " + terminalSafe(shown) + ": " + reason};
  }
  return url;
}

Result<Url> resolveReference(const Url& base, std::string_view reference) {
  auto parsed = parseUrl(reference);
  if (!parsed) return parsed;
  Url url = std::move(*parsed);
  // A reference with a scheme, host or user stands on its own and only has its own dot segments
  // removed; one without a scheme, such as "//h/p", takes the base's scheme.
  const bool absolute = !url.scheme.empty() || !url.host.empty() || url.hasUser;
  if (url.scheme.empty()) url.scheme = base.scheme;
  if (absolute) {
    (void)setPath(url, removeDotSegments(url.escapedPath(), ""));
    return url;
  }
  if (!url.opaque.empty()) {
    url.hasUser = url.hasPassword = false;
    url.host.clear();
    url.path.clear();
    return url;
  }
  if (url.path.empty() && !url.forceQuery && url.rawQuery.empty()) {
    url.rawQuery = base.rawQuery;
    if (url.fragment.empty()) {
      url.fragment = base.fragment;
      url.rawFragment = base.rawFragment;
    }
  }
  url.host = base.host;
  url.hasUser = base.hasUser;
  url.hasPassword = base.hasPassword;
  url.user = base.user;
  url.password = base.password;
  (void)setPath(url, removeDotSegments(base.escapedPath(), url.escapedPath()));
  return url;
}
