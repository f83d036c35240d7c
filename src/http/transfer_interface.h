// What a transfer is made of, seen from both sides: the body a request sends,
// the head and body a response brings, and how far the transfer has come. The
// network layer, the exchange above it and the files below the operations all
// speak these terms, so none of them needs to know the others.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

// The body of an upload, read in pieces at any offset: a request may be sent
// again on a fresh connection.
class RequestBody {
 public:
  virtual ~RequestBody() = default;
  virtual std::uint64_t length() const = 0;
  // Base64 MD5 of the whole body, also for zero bytes.
  virtual std::string_view contentDigest() const = 0;

  // Copies up to buffer.size() bytes from offset into buffer; returns how many.
  Result<std::size_t> read(std::uint64_t offset, std::span<char> buffer) {
    Result<std::size_t> got = readAt(offset, buffer);
    if (!got) readError_ = got.error();
    return got;
  }
  // The failure of a read, kept: a request whose body broke fails with it alone,
  // whatever the network layer made of the abort.
  const std::optional<Error>& readError() const { return readError_; }

 private:
  virtual Result<std::size_t> readAt(std::uint64_t offset, std::span<char> buffer) = 0;

  std::optional<Error> readError_;
};

struct ResponseHead {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> fields;  // in the order received

  // The first value of a field, its name compared without regard to case.
  std::string_view field(std::string_view name) const;
  // Whether the head holds a field of that name, even an empty one.
  bool has(std::string_view name) const;
  // The items of a list field over all its lines, in order ("a, b" and "c" give
  // a, b, c), without the blanks around them; empty items are dropped, as lists
  // allow them.
  std::vector<std::string_view> listItems(std::string_view name) const;
};

// A status with its standard reason phrase, "403 Forbidden", or the number alone
// for a status that has none. The program's own words: the server's reason
// phrase is its to choose.
std::string statusText(long status);

// Receives a response: its head once (informational 1xx responses are not passed
// on), then its body piece by piece as it arrives. An error returned stops the
// transfer and comes back from it unchanged.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  // Most sinks want the body alone.
  virtual Status head(const ResponseHead&) { return success(); }
  virtual Status write(std::string_view chunk) = 0;
};

// Told how far a transfer has come, for a progress meter. Totals are 0 when
// unknown (the download's total is the response's Content-Length).
class TransferObserver {
 public:
  virtual ~TransferObserver() = default;
  virtual void progress(std::uint64_t uploaded, std::uint64_t uploadTotal, std::uint64_t downloaded,
                        std::uint64_t downloadTotal) = 0;
};
