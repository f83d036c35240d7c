#include "exchange.h"

#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "http/curl_transport.h"
#include "http/gzip_decoder.h"
#include "http/http_transport.h"
#include "http/proxy_env.h"
#include "http/url.h"
#include "signature.h"
#include "text/quote.h"
#include "text/string_tools.h"
#include "text/terminal_safe.h"

namespace {

constexpr std::string_view kUserAgent = "zelt-cli/" ZELT_VERSION;
constexpr std::string_view kUploadContentType = "application/octet-stream";

// At most this many requests in one chain, the first included.
constexpr int kMaxRequestsPerChain = 10;
// A followed redirect's body is read no further than this; the rest is dropped
// with its connection.
constexpr std::uint64_t kRedirectBodyLimit = 64 * 1024;

std::string line(std::string_view name, std::string_view value) {
  std::string text;
  text.reserve(name.size() + value.size() + 2);
  text.append(name).append(": ").append(value);
  return text;
}

// The host as written in the URL, with the port it names; an empty port is dropped.
std::string hostField(const Url& url) {
  std::string host = url.host;
  if (host.ends_with(':')) host.pop_back();
  return host;
}

// Control bytes other than a tab would end the field or the head early.
bool isValidFieldValue(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

// The first request of a chain, with its signature and the settings' key and
// date: Host, User-Agent, Content-Length (PUT only, also when 0), then
// Authorization, Content-Md5, Content-Type (with a body only) and Date, then
// Accept-Encoding: gzip. Fails on a value that would break the request apart:
// "invalid header field value for Authorization".
Result<std::vector<std::string>> signedRequestHeaders(const Url& url, std::string_view method,
                                                      std::string_view signature,
                                                      const RequestBody* body,
                                                      const ExchangeSettings& settings) {
  const std::string_view contentType = body ? kUploadContentType : std::string_view();
  std::string authorization = "AWS ";
  authorization.append(settings.accessKey).append(":").append(signature);

  std::vector<std::string> headers;
  headers.reserve(8);
  headers.push_back(line("Host", hostField(url)));
  headers.push_back(line("User-Agent", kUserAgent));
  if (method == "PUT") {
    headers.push_back(line("Content-Length", std::to_string(body ? body->length() : 0)));
  }
  const std::pair<std::string_view, std::string_view> signedFields[] = {
      {"Authorization", authorization},
      {"Content-Md5", body ? body->contentDigest() : std::string_view()},
      {"Content-Type", contentType},
      {"Date", settings.date}};
  for (const auto& [name, value] : signedFields) {
    if (body == nullptr && (name == "Content-Md5" || name == "Content-Type")) continue;
    if (!isValidFieldValue(value)) {
      return Error{"invalid header field value for " + std::string(name)};
    }
    headers.push_back(line(name, value));
  }
  headers.push_back(line("Accept-Encoding", "gzip"));
  return headers;
}

// A redirect follow-up: unsigned, no upload headers, Referer when not empty.
std::vector<std::string> followUpHeaders(const Url& url, std::string_view referer) {
  std::vector<std::string> headers;
  headers.reserve(4);
  headers.push_back(line("Host", hostField(url)));
  headers.push_back(line("User-Agent", kUserAgent));
  if (!referer.empty()) headers.push_back(line("Referer", referer));
  headers.push_back(line("Accept-Encoding", "gzip"));
  return headers;
}

// The method of the follow-up when a response with this status to a request with
// this method is followed: GET follows 301, 302, 303 and 307; PUT follows only
// 302 and 303, as a GET without body; DELETE follows nothing.
std::optional<std::string_view> followUpMethod(std::string_view method, long status) {
  if (method == "GET" && (status == 301 || status == 302 || status == 303 || status == 307)) {
    return "GET";
  }
  if (method == "PUT" && (status == 302 || status == 303)) return "GET";
  return std::nullopt;
}

// The Referer of a follow-up: the previous URL without user information or
// fragment; empty when the step goes from https to http.
std::string refererFor(const Url& previous, const Url& next) {
  if (previous.scheme == "https" && next.scheme == "http") return {};
  return previous.toString(Url::Form::kReferer);
}

// Passes a body on and counts what it passed.
class CountingSink final : public ResponseSink {
 public:
  explicit CountingSink(ResponseSink& sink) : sink_(sink) {}
  Status head(const ResponseHead& head) override { return sink_.head(head); }
  Status write(std::string_view chunk) override {
    count_ += chunk.size();
    return sink_.write(chunk);
  }
  std::uint64_t count() const { return count_; }

 private:
  ResponseSink& sink_;
  std::uint64_t count_ = 0;
};

// Takes one response of the chain: a redirect to follow (its body skipped) or the
// final response, whose body is decoded when gzip-encoded and passed to the sink.
class ChainSink final : public ResponseSink {
 public:
  ChainSink(std::string_view method, ResponseSink& sink) : method_(method), sink_(sink) {}

  Status head(const ResponseHead& head) override {
    status_ = head.status;
    followUp_ = followUpMethod(method_, head.status);
    if (followUp_) {
      location_ = head.field("Location");
      return success();
    }
    isFinal_ = true;
    if (isGzipCoded(head)) decoder_.emplace(sink_);
    return sink_.head(head);
  }

  Status write(std::string_view chunk) override {
    if (followUp_) {
      skipped_ += chunk.size();
      if (skipped_ > kRedirectBodyLimit) return Error{"redirect body skipped"};
      return success();
    }
    if (decoder_) return decoder_->decode(chunk);
    return sink_.write(chunk);
  }

  Status finish() { return decoder_ ? decoder_->finish() : success(); }

  long status() const { return status_; }
  bool isFinal() const { return isFinal_; }
  bool bodyIsEmpty() const { return sink_.count() == 0; }
  const std::optional<std::string_view>& followUp() const { return followUp_; }
  const std::string& location() const { return location_; }

 private:
  std::string_view method_;
  CountingSink sink_;  // of the decoded body
  long status_ = 0;
  bool isFinal_ = false;
  std::optional<std::string_view> followUp_;
  std::string location_;
  std::uint64_t skipped_ = 0;
  std::optional<GzipDecoder> decoder_;
};

// A failure before any response: "Get <url>: <cause>", "Put <url>: <cause>", and
// for DELETE the cause alone. The URL comes with its password masked.
Error failureLine(std::string_view method, std::string_view url, std::string_view cause) {
  if (method == "DELETE") return Error{std::string(cause)};
  std::string text;
  text.reserve(url.size() + cause.size() + 8);
  text.push_back(method.front());
  text.append(lowerCase(method.substr(1)));
  text.append(" ").append(terminalSafe(url)).append(": ").append(cause);
  return Error{std::move(text)};
}

// "host:port" for messages, with the scheme's port when the URL names none. The
// host may come from a server's Location, so what it holds is escaped.
std::string peerOf(const Url& url) {
  return terminalSafe(url.hostAndPort());
}

// The URL the network layer connects to and asks for: never with user
// information, the request target exactly as it goes on the wire.
std::string wireUrl(const Url& url) {
  std::string text = url.scheme + "://";
  const std::string_view name = url.hostName();
  if (name.find(':') != std::string_view::npos) {
    std::string literal(name);
    if (const std::size_t zone = literal.find('%'); zone != std::string::npos) {
      literal.insert(zone + 1, "25");
    }
    text.append("[").append(literal).append("]");
  } else {
    text.append(name);
  }
  if (!url.port().empty()) text.append(":").append(url.port());
  text.append(url.requestTarget());
  return text;
}

}  // namespace

std::string objectResource(std::string_view bucket, std::string_view key) {
  std::string resource;
  resource.reserve(bucket.size() + key.size() + 1);
  resource.append(bucket).append("/").append(key);
  return resource;
}

// The URL a failure line shows. An endpoint whose password holds a '/'
// ("http://u:12/pw@host/") still parses, as host "u" and port "12", so only its
// own text, masked by the password rule, keeps that password out of the line.
std::string shownUrlOf(const Url& url, std::string_view endpoint, std::string_view resource) {
  const std::string masked = maskPassword(endpoint);
  if (url.hasPassword || masked == endpoint) return url.toString(Url::Form::kMaskedPassword);
  return masked + std::string(resource);
}

Result<bool> exchange(std::string_view method, std::string_view resource, RequestBody* body,
                      ResponseSink& sink, TransferObserver* observer,
                      const ExchangeSettings& settings, HttpTransport& transport) {
  std::string urlText;
  urlText.reserve(settings.endpoint.size() + resource.size());
  urlText.append(settings.endpoint).append(resource);
  auto parsed = parseUrl(urlText, settings.endpoint.size());
  if (!parsed) return parsed.error();
  Url url = std::move(*parsed);

  // The request always carries Content-MD5, even the digest of zero bytes, but
  // the service signs an empty digest line for an empty body.
  const Result<std::string> signature = generateSignature(
      method, body && body->length() > 0 ? body->contentDigest() : std::string_view(),
      body ? kUploadContentType : std::string_view(), settings.date, resource);
  if (!signature) return signature.error();
  auto signedHeaders = signedRequestHeaders(url, method, *signature, body, settings);
  if (!signedHeaders) {
    return failureLine(method, shownUrlOf(url, settings.endpoint, resource),
                       signedHeaders.error().message);
  }
  std::vector<std::string> headers = std::move(*signedHeaders);
  std::string_view current = method;
  RequestBody* currentBody = body;
  bool uploadDiverted = false;  // a 302 took the upload elsewhere, where nothing stored it

  for (int sent = 1;; ++sent) {
    // A redirect's target comes from the server and is shown as parsed.
    const std::string shownUrl = sent == 1 ? shownUrlOf(url, settings.endpoint, resource)
                                           : url.toString(Url::Form::kMaskedPassword);
    if (url.scheme != "http" && url.scheme != "https") {
      return failureLine(current, shownUrl, "unsupported protocol scheme " + quoteText(url.scheme));
    }
    if (url.host.empty()) return failureLine(current, shownUrl, "http: no Host in request URL");
    auto proxy = proxyFor(url, settings.proxies);
    if (!proxy) return failureLine(current, shownUrl, proxy.error().message);

    const std::string target = wireUrl(url);
    const std::string peer = peerOf(url);
    const std::string proxyText = *proxy ? proxyAddress(**proxy) : std::string();
    const std::string proxyPeer = *proxy ? peerOf(**proxy) : std::string();
    const HttpRequest httpRequest{current,   target,  proxyText,   peer,
                                  proxyPeer, headers, currentBody, observer};
    if (Status ready = transport.prepare(httpRequest); !ready) return ready.error();
    ChainSink receiver(current, sink);
    Status outcome = transport.perform(httpRequest, receiver);

    if (currentBody != nullptr && currentBody->readError()) return *currentBody->readError();
    if (receiver.isFinal()) {
      // Once the final response has begun, a failure is the body's read error,
      // shown alone, or the sink's own error.
      if (!outcome) return outcome.error();
      if (Status end = receiver.finish(); !end) return end.error();
      const bool isSuccessStatus = receiver.status() >= 200 && receiver.status() < 300;
      // A failure whose body says nothing is named by its status: the 302 that
      // took an upload elsewhere, when what came from there was a success.
      if ((!isSuccessStatus || uploadDiverted) && receiver.bodyIsEmpty()) {
        return Error{statusText(isSuccessStatus ? 302 : receiver.status()) + " (empty response)"};
      }
      return isSuccessStatus && !uploadDiverted;
    }
    if (!receiver.followUp()) {
      return failureLine(current, shownUrl,
                         outcome ? "malformed http response" : outcome.error().message);
    }

    // A redirect to follow; whether its own body arrived whole does not matter.
    const std::string_view nextMethod = *receiver.followUp();
    const std::string& location = receiver.location();
    if (location.empty()) {
      return failureLine(nextMethod, "",
                         std::to_string(receiver.status()) + " response missing Location header");
    }
    auto next = resolveReference(url, location);
    if (!next) {
      return failureLine(nextMethod, maskPassword(location),
                         "failed to parse Location header " + quoteText(maskPassword(location)) +
                             ": " + next.error().message);
    }
    if (sent == kMaxRequestsPerChain) {
      return failureLine(nextMethod, maskPassword(location),
                         "stopped after " + std::to_string(kMaxRequestsPerChain) + " redirects");
    }
    if (current == "PUT" && receiver.status() == 302) uploadDiverted = true;
    headers = followUpHeaders(*next, refererFor(url, *next));
    url = std::move(*next);
    current = nextMethod;
    currentBody = nullptr;
  }
}

Status prepareExchange() {
  if (Status loaded = loadDigestAlgorithms(); !loaded) return loaded;
  return CurlTransport::initialiseLibrary();
}

Result<bool> exchange(std::string_view method, std::string_view resource, RequestBody* body,
                      ResponseSink& sink, TransferObserver* observer) {
  if (Status prepared = prepareExchange(); !prepared) return prepared.error();
  const std::string date = formatRequestDate();
  CurlTransport transport(&processTrustStore, processTimeLimits());
  const ExchangeSettings settings{conf.EndPoint, conf.AccessKey, processProxyEnvironment(), date};
  return exchange(method, resource, body, sink, observer, settings, transport);
}
