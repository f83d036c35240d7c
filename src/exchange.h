// The signed request exchange shared by the four operations: one request to
// conf.EndPoint + resource, redirects followed by the method's rules, and the
// final answer's body streamed to the caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

// The body of an upload: bytes in memory, or a regular file sent from offset 0.
struct UploadBody {
  std::string_view contentType{};
  std::string_view contentDigest{};  // base64 MD5 of the whole body
  std::uint64_t length = 0;
  std::string_view bytes{};  // the body, when fd < 0
  int fd = -1;               // a regular file of `length` bytes, read with pread
  std::string_view path{};   // the file's name, for read errors
};

// Receives the decoded body of the final answer (after redirects) as it arrives.
// An error returned by write aborts the exchange with that error unchanged.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  virtual Status write(std::string_view chunk) = 0;
};

// Collects the body in memory.
class StringSink final : public ResponseSink {
 public:
  Status write(std::string_view chunk) override {
    body.append(chunk);
    return success();
  }
  std::string body;
};

// Told how far a transfer has come, for a progress meter. Totals are 0 when unknown
// (the download's total is the final answer's Content-Length).
class TransferObserver {
 public:
  virtual ~TransferObserver() = default;
  virtual void progress(std::uint64_t uploaded, std::uint64_t uploadTotal, std::uint64_t downloaded,
                        std::uint64_t downloadTotal) = 0;
};

struct SignedRequest {
  std::string_view method;  // "GET", "PUT" or "DELETE"
  std::string_view resource;
  std::string_view date;
  std::string_view signature;
  const UploadBody* upload = nullptr;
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
// alone for DELETE) when no answer came; the cause alone when the body could not
// be read to its end; or the sink's or the upload's own error, unchanged.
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
