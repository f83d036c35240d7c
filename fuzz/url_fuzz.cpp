// Feeds arbitrary text to the exchange's URL parsing: the endpoint and resource
// as one URL, and a redirect's Location resolved against it (the input split at
// its first line feed). Whatever the bytes, parsing gives a URL or one
// "parse <text>: <reason>" error, and nothing that reaches the wire (request
// target, Host, Referer) can carry a byte that would split or end a line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/url.h"
#include "text/terminal_safe.h"

namespace {

void require(bool holds, int line = __builtin_LINE()) {
  if (holds) return;
  std::fprintf(stderr, "url_fuzz.cpp:%d: the property does not hold\n", line);
  std::abort();
}

bool holdsByte(std::string_view text, bool (*forbidden)(unsigned char)) {
  for (const char c : text) {
    if (forbidden(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

bool controlByte(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}
// A request target is one token: no blank, no control byte, nothing beyond ASCII.
bool notInTarget(unsigned char c) {
  return c <= 0x20 || c >= 0x7F;
}

// The text is echoed with its password masked and its control bytes escaped, so
// the line can reach a terminal as it stands.
void checkParseError(const Error& error, std::string_view text) {
  const std::string prefix = "parse " + terminalSafe(maskPassword(text)) + ": ";
  require(error.message.starts_with(prefix) && error.message.size() > prefix.size());
  require(!holdsByte(error.message, controlByte));
}

void checkUrl(const Url& url) {
  const std::string target = url.requestTarget();
  require(!target.empty() && !holdsByte(target, notInTarget));
  // A URL the exchange sends has a host; its target is a path from the root.
  if (!url.host.empty() && url.opaque.empty()) require(target.front() == '/');

  require(!holdsByte(url.hostName(), controlByte));
  for (const char c : url.port()) require(c >= '0' && c <= '9');

  // The Referer form carries no control byte, and never user information or a
  // fragment.
  const std::string referer = url.toString(Url::Form::kReferer);
  require(!holdsByte(referer, controlByte));

  // Only what the exchange would send is read again: an http or https URL with a
  // host. (Without a host a path may begin with "//" and read back as one; the
  // zone of a scoped IPv6 address may hold bytes its written form cannot give back.)
  const bool sendable = (url.scheme == "http" || url.scheme == "https") && !url.host.empty();
  if (!sendable || url.host.find('%') != std::string::npos) return;
  auto shown = parseUrl(referer);
  require(shown.ok() && !shown->hasUser && shown->fragment.empty());

  // What the URL writes back reads as the same URL.
  const std::string written = url.toString();
  auto again = parseUrl(written);
  require(again.ok());
  require(again->toString() == written);
  require(again->requestTarget() == target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view text = input.substr(0, newline);

  const Result<Url> url = parseUrl(text);
  if (!url) {
    checkParseError(url.error(), text);
    return 0;
  }
  checkUrl(*url);

  if (newline == std::string_view::npos) return 0;
  const std::string_view location = input.substr(newline + 1);
  const Result<Url> next = resolveReference(*url, location);
  if (!next) {
    checkParseError(next.error(), location);
    return 0;
  }
  checkUrl(*next);
  return 0;
}
