// One HTTP request on the wire, and nothing more: the network layer under the
// exchange. It follows no redirect, adds no header of its own and decodes no
// content; the exchange above it decides all of that, so tests can replace it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

// The body of a PUT, read in pieces at any offset (a request may be re-sent).
class RequestBody {
 public:
  virtual ~RequestBody() = default;
  virtual std::uint64_t length() const = 0;
  // Copies up to buffer.size() bytes from offset into buffer; returns how many.
  virtual Result<std::size_t> read(std::uint64_t offset, std::span<char> buffer) = 0;
};

struct HttpRequest {
  std::string_view method;               // "GET", "PUT" or "DELETE"
  std::string_view url;                  // scheme://host[:port] and the escaped request target
  std::string_view proxy;                // scheme://[user@]host:port of a proxy, or empty
  std::string_view peer;                 // "host:port" of the server, for messages
  std::string_view proxyPeer;            // "host:port" of the proxy, for messages
  std::span<const std::string> headers;  // "Name: value", exactly these, in this order
  RequestBody* body = nullptr;           // PUT only
};

struct ResponseHead {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> fields;  // in the order received

  // The first value of a field, its name compared without regard to case.
  std::string_view field(std::string_view name) const;
};

// Receives the final answer (informational 1xx answers are not passed on).
class ResponseReceiver {
 public:
  virtual ~ResponseReceiver() = default;
  virtual Status head(const ResponseHead& head) = 0;
  virtual Status body(std::string_view chunk) = 0;
  virtual void progress(std::uint64_t uploaded, std::uint64_t uploadTotal, std::uint64_t downloaded,
                        std::uint64_t downloadTotal) = 0;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Sends the request and streams the answer into receiver. An error from the
  // receiver or the body stops the request and comes back unchanged; any other
  // error is the network's cause in lower-case words ("connection refused").
  virtual Status perform(const HttpRequest& request, ResponseReceiver& receiver) = 0;
};
