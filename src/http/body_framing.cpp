#include "http/body_framing.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "text/quote.h"
#include "text/string_tools.h"

namespace {

constexpr std::string_view kMalformed = "malformed http response: ";

Error refused(std::string_view cause) {
  return Error{std::string(kMalformed) + std::string(cause)};
}

// The codings as one text for the line, "gzip, chunked".
std::string joined(const std::vector<std::string_view>& items) {
  std::string text;
  for (const std::string_view item : items) {
    if (!text.empty()) text.append(", ");
    text.append(item);
  }
  return text;
}

}  // namespace

Result<BodyFraming> bodyFraming(const ResponseHead& head) {
  // Lengths that disagree leave the end of the body in doubt, and a client must
  // not guess which one the server meant.
  const std::vector<std::string_view> lengths = head.listItems("Content-Length");
  if (std::adjacent_find(lengths.begin(), lengths.end(), std::not_equal_to<>()) != lengths.end()) {
    return refused("conflicting Content-Length");
  }
  if (head.status == 204 || head.status == 304) return BodyFraming::kNoBody;
  if (head.has("Transfer-Encoding")) {
    const std::vector<std::string_view> codings = head.listItems("Transfer-Encoding");
    if (codings.size() != 1 || !sameIgnoringCase(codings.front(), "chunked")) {
      return refused("unsupported Transfer-Encoding " + quoteText(joined(codings)));
    }
    if (head.has("Content-Length")) return refused("Transfer-Encoding with Content-Length");
    return BodyFraming::kChunked;
  }
  return lengths.empty() ? BodyFraming::kConnectionEnd : BodyFraming::kLength;
}
