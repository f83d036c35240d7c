// The network layer on libcurl: one request per perform, over HTTP/1.1 (the
// only protocol offered by ALPN for https), through a proxy when given one, with TLS
// verified against the trust store and the time limits watched on every tick.
// Connections are kept between the requests of one redirect chain.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <vector>

#include "http/http_transport.h"
#include "http/time_limits.h"
#include "http/trust_bundle.h"
#include "http/trust_store.h"

class CurlTransport final : public HttpTransport {
 public:
  // Initialises libcurl (and through it OpenSSL's TLS) once per process: "out of
  // memory", or "the network layer cannot start". A transport made before it has
  // succeeded fails every request.
  static Status initialiseLibrary();

  // trust is asked for the trusted certificates once, when a request first
  // needs TLS (to the server or to an https proxy).
  using TrustLookup = const Result<TrustStore>& (*)();
  CurlTransport(TrustLookup trust, const TimeLimits& limits);
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Status prepare(const HttpRequest& request) override;
  Status perform(const HttpRequest& request, ResponseSink& receiver) override;

 private:
  struct Transfer;
  // Fails with "out of memory" when libcurl could not copy an option the request needs.
  Status configure(Transfer& transfer, curl_slist* headers, curl_slist* connectHeaders);
  static int onSocketOpened(void* self, curl_socket_t socket, curlsocktype purpose);
  static int onSocketClosing(void* self, curl_socket_t socket);

  CURL* easy_;
  std::vector<curl_socket_t> sockets_;  // the connections libcurl has open
  std::uint64_t closedTraffic_ = 0;     // what the kernel counted on those it has closed
  TrustLookup lookTrust_;
  const TrustStore* trust_ = nullptr;  // once a request needed it
  // Outlives the handshakes' stores, which libcurl keeps with easy_.
  std::optional<TrustBundle> bundle_;
  TimeLimits limits_;
  // Of the current perform, from its TLS connection to the server.
  bool plainHttpOnTlsPort_ = false;    // a record header from the server read "HTTP/"
  const void* bodySession_ = nullptr;  // the TLS session (SSL) that carried the head
  bool closeNotified_ = false;         // that session ended TLS in order
  // What a callback without a transfer of its own threw (OpenSSL's, and those
  // on the sockets, which outlive a transfer).
  std::optional<Error> callbackFailure_;
};
