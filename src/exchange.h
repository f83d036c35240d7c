// The signed request exchange shared by the four operations: one request to
// conf.EndPoint + resource, signed with the credentials and the date of the
// moment it is made, redirects followed by the method's rules, and the final
// response's body streamed to the caller. Each operation adds only what is its
// own: the body it sends and what it does with the response.
#pragma once

#include <string>
#include <string_view>

#include "http/transfer_interface.h"
#include "result.h"

// The resource of an object, as signed and sent: "bucket/key", byte for byte.
std::string objectResource(std::string_view bucket, std::string_view key);

// Readies what every request needs, once per process and before the first digest
// of the run: OpenSSL with the digest and MAC algorithms, and libcurl. Fails with
// the line to print, most often "out of memory".
Status prepareExchange();

// Sends `method` for resource, with body (PUT only, sent as
// application/octet-stream with its digest), and streams the final response's
// decoded body into sink; observer, if any, is told the progress. Returns
// whether the service did what was asked: a 2xx final response, and never for a
// PUT redirected by 302, which sends the upload elsewhere without storing it (often
// to a login page), while a 303 says the PUT was handled and its result is to
// be seen there.
// On failure the error is the whole line to print: "parse <url>: <reason>" when
// the URL does not parse; the signature's own error when it could not be computed;
// "Get <url>: <cause>" or "Put <url>: <cause>" (the cause
// alone for DELETE) when no response came; the cause alone when the response's body
// could not be read to its end; "<status> <reason> (empty response)" for a
// failure whose body is empty ("403 Forbidden (empty response)"); or the sink's
// or the request body's own error, unchanged.
Result<bool> exchange(std::string_view method, std::string_view resource, RequestBody* body,
                      ResponseSink& sink, TransferObserver* observer);

class HttpTransport;
struct ProxyEnvironment;

struct ExchangeSettings {
  std::string_view endpoint;
  std::string_view accessKey;
  const ProxyEnvironment& proxies;
  std::string_view date;  // of the request, as formatRequestDate gives it
};

// The same exchange with explicit settings over the given network layer.
Result<bool> exchange(std::string_view method, std::string_view resource, RequestBody* body,
                      ResponseSink& sink, TransferObserver* observer,
                      const ExchangeSettings& settings, HttpTransport& transport);
