// The signed request exchange shared by the four operations: one request to
// conf.EndPoint + resource, redirects followed by the method's rules, and the
// final answer's body streamed to the caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/transfer_interface.h"
#include "result.h"

struct SignedRequest {
  std::string_view method;  // "GET", "PUT" or "DELETE"
  std::string_view resource;
  std::string_view date;
  std::string_view signature;
  RequestBody* body = nullptr;     // PUT only
  std::string_view contentType{};  // of the body
  TransferObserver* observer = nullptr;
};

struct ExchangeAnswer {
  long status = 0;       // of the final answer
  long firstStatus = 0;  // of the answer to the signed request, before any redirect
};

// Sends the request to conf.EndPoint + resource, signed by conf.AccessKey and the
// given signature, and streams the final answer's decoded body into sink.
// On failure the error is the whole line to print: "parse <url>: <reason>" when
// the URL does not parse; "Get <url>: <cause>" or "Put <url>: <cause>" (the cause
// alone for DELETE) when no answer came; the cause alone when the answer's body
// could not be read to its end; or the sink's or the request body's own error,
// unchanged.
Result<ExchangeAnswer> sendSignedRequest(const SignedRequest& request, ResponseSink& sink);

class HttpTransport;
struct ProxyEnvironment;

struct ExchangeSettings {
  std::string_view endpoint;
  std::string_view accessKey;
  const ProxyEnvironment& proxies;
};

// The same exchange with explicit settings over the given network layer.
Result<ExchangeAnswer> sendSignedRequest(const SignedRequest& request, ResponseSink& sink,
                                         const ExchangeSettings& settings,
                                         HttpTransport& transport);
