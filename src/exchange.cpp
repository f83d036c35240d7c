#include "exchange.h"

#include <cctype>
#include <optional>

#include "config.h"
#include "http/curl_transport.h"
#include "http/gzip_decoder.h"
#include "http/proxy_env.h"
#include "http/redirects.h"
#include "http/request_headers.h"
#include "http/url.h"
#include "text/quote.h"
#include "text/terminal_safe.h"

namespace {

// A followed redirect's body is read no further than this; the rest is dropped
// with its connection.
constexpr std::uint64_t kRedirectBodyLimit = 64 * 1024;

// Takes one answer of the chain: a redirect to follow (its body skipped) or the
// final answer, whose body is decoded when gzip-encoded and passed to the sink.
class AnswerReceiver final : public ResponseSink {
 public:
  AnswerReceiver(std::string_view method, ResponseSink& sink) : method_(method), sink_(sink) {}

  Status head(const ResponseHead& head) override {
    status_ = head.status;
    followUp_ = followUpMethod(method_, head.status);
    if (followUp_) {
      location_ = head.field("Location");
      return success();
    }
    isFinal_ = true;
    // Only exactly "gzip" is decoded; any other coding reaches the sink as sent.
    if (head.field("Content-Encoding") == "gzip") decoder_.emplace(sink_);
    return success();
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
  const std::optional<std::string_view>& followUp() const { return followUp_; }
  const std::string& location() const { return location_; }

 private:
  std::string_view method_;
  ResponseSink& sink_;
  long status_ = 0;
  bool isFinal_ = false;
  std::optional<std::string_view> followUp_;
  std::string location_;
  std::uint64_t skipped_ = 0;
  std::optional<GzipDecoder> decoder_;
};

// A failure before any answer: "Get <url>: <cause>", "Put <url>: <cause>", and
// for DELETE the cause alone. The URL may be a Location as the server sent it.
Error failureLine(std::string_view method, std::string_view url, std::string_view cause) {
  if (method == "DELETE") return Error{std::string(cause)};
  std::string text;
  text.reserve(url.size() + cause.size() + 8);
  text.push_back(method.front());
  for (const char c : method.substr(1)) {
    text.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  text.append(" ").append(terminalSafe(maskPassword(url))).append(": ").append(cause);
  return Error{std::move(text)};
}

std::string_view defaultPort(std::string_view scheme) {
  return scheme == "https" ? "443" : "80";
}

// "host:port" for messages, with the scheme's port when the URL names none. The
// host may come from a server's Location, so what it holds is escaped.
std::string peerOf(const Url& url) {
  const std::string_view name = url.hostName();
  const bool bracketed = name.find(':') != std::string_view::npos;
  std::string peer;
  if (bracketed) peer.push_back('[');
  peer.append(name);
  if (bracketed) peer.push_back(']');
  peer.append(":").append(url.port().empty() ? defaultPort(url.scheme) : url.port());
  return terminalSafe(peer);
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

Result<ExchangeAnswer> sendSignedRequest(const SignedRequest& request, ResponseSink& sink,
                                         const ExchangeSettings& settings,
                                         HttpTransport& transport) {
  std::string urlText;
  urlText.reserve(settings.endpoint.size() + request.resource.size());
  urlText.append(settings.endpoint).append(request.resource);
  auto parsed = parseUrl(urlText);
  if (!parsed) return parsed.error();
  Url url = std::move(*parsed);

  std::string_view method = request.method;
  auto signedHeaders = signedRequestHeaders(url, method, settings.accessKey, request.date,
                                            request.signature, request.body, request.contentType);
  if (!signedHeaders) {
    return failureLine(method, url.toString(Url::Form::maskedPassword),
                       signedHeaders.error().message);
  }
  std::vector<std::string> headers = std::move(*signedHeaders);
  RequestBody* body = request.body;
  long firstStatus = 0;

  for (int sent = 1;; ++sent) {
    const std::string shownUrl = url.toString(Url::Form::maskedPassword);
    if (url.scheme != "http" && url.scheme != "https") {
      return failureLine(method, shownUrl, "unsupported protocol scheme " + quoteText(url.scheme));
    }
    if (url.host.empty()) return failureLine(method, shownUrl, "http: no Host in request URL");
    auto proxy = proxyFor(url, settings.proxies);
    if (!proxy) return failureLine(method, shownUrl, proxy.error().message);

    const std::string target = wireUrl(url);
    const std::string peer = peerOf(url);
    const std::string proxyText = *proxy ? proxyAddress(**proxy) : std::string();
    const std::string proxyPeer = *proxy ? peerOf(**proxy) : std::string();
    const HttpRequest httpRequest{method,    target,  proxyText, peer,
                                  proxyPeer, headers, body,      request.observer};
    AnswerReceiver receiver(method, sink);
    Status outcome = transport.perform(httpRequest, receiver);

    if (body != nullptr && body->readError()) return *body->readError();
    if (sent == 1) firstStatus = receiver.status();
    if (receiver.isFinal()) {
      // Once the final answer has begun, a failure is the body's read error,
      // shown alone, or the sink's own error.
      if (!outcome) return outcome.error();
      if (Status end = receiver.finish(); !end) return end.error();
      return ExchangeAnswer{receiver.status(), firstStatus};
    }
    if (!receiver.followUp()) {
      return failureLine(method, shownUrl,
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
      return failureLine(nextMethod, location,
                         "failed to parse Location header " + quoteText(maskPassword(location)) +
                             ": " + next.error().message);
    }
    if (sent == kMaxRequestsPerChain) {
      return failureLine(nextMethod, location,
                         "stopped after " + std::to_string(kMaxRequestsPerChain) + " redirects");
    }
    headers = followUpHeaders(*next, refererFor(url, *next));
    url = std::move(*next);
    method = nextMethod;
    body = nullptr;
  }
}

Result<ExchangeAnswer> sendSignedRequest(const SignedRequest& request, ResponseSink& sink) {
  CurlTransport transport(processTrustStore(), processTimeLimits());
  const ExchangeSettings settings{conf.EndPoint, conf.AccessKey, processProxyEnvironment()};
  return sendSignedRequest(request, sink, settings, transport);
}
