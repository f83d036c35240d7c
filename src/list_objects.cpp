#include "list_objects.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>

#include "exchange.h"
#include "http/gzip_decoder.h"
#include "print_line.h"
#include "xmljson/xml_to_json.h"

namespace {

// The listing must be whole to be converted, so it is held in memory, but only up
// to this many decoded bytes: a real first page (1000 keys of up to 1024 bytes
// each) is under 2 MiB, and a larger response is no listing this program can use.
constexpr std::size_t kListingLimit = 16 << 20;

constexpr std::string_view kTooLarge = "read listing: answer larger than 16 MiB";

class ListingSink final : public ResponseSink {
 public:
  // A body that comes as sent says its length: the buffer takes that room at once, so it is
  // neither grown nor copied, and a length over the bound fails before any of it arrives. A
  // gzip body's length says nothing of what it decodes to.
  Status head(const ResponseHead& head) override {
    if (isGzipCoded(head)) return success();
    const std::string_view announced = head.field("Content-Length");
    std::uint64_t length = 0;
    const auto [end, fault] =
        std::from_chars(announced.data(), announced.data() + announced.size(), length);
    if (announced.empty() || end != announced.data() + announced.size()) {
      return success();  // no length, or one the network layer judges
    }
    if (fault == std::errc::result_out_of_range || length > kListingLimit) {
      return Error{std::string(kTooLarge)};
    }
    body.reserve(static_cast<std::size_t>(length));
    return success();
  }

  Status write(std::string_view chunk) override {
    if (chunk.size() > kListingLimit - body.size()) return Error{std::string(kTooLarge)};
    body.append(chunk);
    return success();
  }
  std::string body;
};

}  // namespace

bool listObjects(std::string_view bucket) {
  ListingSink sink;
  // The listing's resource is the bucket alone: no slash, no query.
  Result<bool> listed = exchange("GET", bucket, nullptr, sink, nullptr);
  if (!listed) {
    printLine(listed.error().message);
    return false;
  }
  // An error document is converted like a listing; the JSON text ends with its own
  // line feed, so the output ends with an empty line.
  // The text goes out as it is rendered, so it is never held beside the listing.
  bool written = true;
  const Status converted = xmlToJson(sink.body, [&written](std::string_view piece) {
    written = written && std::fwrite(piece.data(), 1, piece.size(), stdout) == piece.size();
  });
  if (!converted) {
    printLine("read listing: " + converted.error().message);
    return false;
  }
  const bool printed = printLine("") && written;
  return printed && *listed;
}
