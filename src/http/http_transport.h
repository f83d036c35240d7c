// One HTTP request on the wire, and nothing more: the network layer under the
// exchange. It follows no redirect, adds no header of its own and decodes no
// content; the exchange above it decides all of that, so tests can replace it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "http/transfer_interface.h"
#include "result.h"

struct HttpRequest {
  std::string_view method;               // "GET", "PUT" or "DELETE"
  std::string_view url;                  // scheme://host[:port] and the escaped request target
  std::string_view proxy;                // scheme://[user@]host:port of a proxy, or empty
  std::string_view peer;                 // "host:port" of the server, for messages
  std::string_view proxyPeer;            // "host:port" of the proxy, for messages
  std::span<const std::string> headers;  // "Name: value", exactly these, in this order
  RequestBody* body = nullptr;           // PUT only
  TransferObserver* observer = nullptr;  // told the progress on every tick
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Settles what the request needs before any byte of it goes out (for TLS, the
  // trusted certificates); an error is the whole line to print.
  virtual Status prepare(const HttpRequest&) { return success(); }
  // Sends the request and streams the response, its head and then its body, into
  // receiver. An error from the receiver or the body stops the request and comes
  // back unchanged; any other error is the network's cause in lower-case words
  // ("connection refused").
  virtual Status perform(const HttpRequest& request, ResponseSink& receiver) = 0;
};
