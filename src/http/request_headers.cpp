/*
 * Builds the header lines of a request chain as "Name: value" strings. signedRequestHeaders serves
 * the first, signed request and checks each signed value before it goes out; followUpHeaders
 * serves unsigned redirect steps. Both put Host and User-Agent first and Accept-Encoding last,
 * through the shared line and hostField helpers.
 */
#include "http/request_headers.h"

namespace {

// ZELT_VERSION has to be a string-literal macro, because it is joined to the prefix by literal
// concatenation at compile time.
constexpr std::string_view kUserAgent = "zelt-cli/" ZELT_VERSION;

std::string line(std::string_view name, std::string_view value) {
  std::string text;
  // Room for the name, the two bytes of ": " and the value, so the appends do not reallocate.
  text.reserve(name.size() + value.size() + 2);
  text.append(name).append(": ").append(value);
  return text;
}

// The host as written in the URL, with the port it names; an empty port is dropped.
std::string hostField(const Url& url) {
  std::string host = url.host;
  // A trailing ":" names an empty port; for example "h:" becomes "h", while "h:8080" is kept
  // whole.
  if (host.ends_with(':')) host.pop_back();
  return host;
}

// Control bytes other than a tab would end the field or the head early.
bool isValidFieldValue(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // Tab is the only control byte let through; DEL is refused as well, and bytes from 0x80 up
    // pass.
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<std::string>> signedRequestHeaders(
    const Url& url, std::string_view method, std::string_view accessKey, std::string_view date,
    std::string_view signature, const RequestBody* body, std::string_view contentType) {
  std::string authorization = "AWS ";
  authorization.append(accessKey).append(":").append(signature);

  std::vector<std::string> headers;
  headers.reserve(8);
  headers.push_back(line("Host", hostField(url)));
  headers.push_back(line("User-Agent", kUserAgent));
  if (method == "PUT") {
    headers.push_back(line("Content-Length", std::to_string(body ? body->length() : 0)));
  }
  // Wire order after Content-Length; when body is null, the Content-Md5 and Content-Type entries
  // are placeholders that the loop skips.
  const std::pair<std::string_view, std::string_view> signedFields[] = {
      {"Authorization", authorization},
      {"Content-Md5", body ? body->contentDigest() : std::string_view()},
      {"Content-Type", contentType},
      {"Date", date}};
  for (const auto& [name, value] : signedFields) {
    if (body == nullptr && (name == "Content-Md5" || name == "Content-Type")) continue;
    // The first bad value fails the whole call, so no partial header list is ever returned.
    if (!isValidFieldValue(value)) {
      return Error{"invalid header field value for " + std::string(name)};
    }
    headers.push_back(line(name, value));
  }
  headers.push_back(line("Accept-Encoding", "gzip"));
  return headers;
}

std::vector<std::string> followUpHeaders(const Url& url, std::string_view referer) {
  std::vector<std::string> headers;
  headers.reserve(4);
  headers.push_back(line("Host", hostField(url)));
  headers.push_back(line("User-Agent", kUserAgent));
  // refererFor gives an empty string across an https-to-http step, so the field is absent then.
  if (!referer.empty()) headers.push_back(line("Referer", referer));
  headers.push_back(line("Accept-Encoding", "gzip"));
  return headers;
}
