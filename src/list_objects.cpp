#include "list_objects.h"

#include <cstdio>
#include <string>

#include "exchange.h"
#include "print_line.h"
#include "xmljson/xml_to_json.h"

namespace {

// The listing must be whole to be converted, so it is held in memory, but only up
// to this many decoded bytes: a real first page (1000 keys of up to 1024 bytes
// each) is under 2 MiB, and a larger response is no listing this program can use.
constexpr std::size_t kListingLimit = 16 << 20;

class ListingSink final : public ResponseSink {
 public:
  Status write(std::string_view chunk) override {
    if (chunk.size() > kListingLimit - body.size()) {
      return Error{"read listing: answer larger than 16 MiB"};
    }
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
  xmlToJson(sink.body, [&written](std::string_view piece) {
    written = written && std::fwrite(piece.data(), 1, piece.size(), stdout) == piece.size();
  });
  const bool printed = printLine("") && written;
  return printed && *listed;
}
