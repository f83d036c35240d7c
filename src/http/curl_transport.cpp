#include "http/curl_transport.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <tuple>

#include "http/body_framing.h"
#include "http/library_memory.h"
#include "http/socket_traffic.h"
#include "os/file_io.h"
#include "text/string_tools.h"

namespace {

constexpr long kDownloadBufferSize = 256 * 1024;
constexpr long kUploadBufferSize = 512 * 1024;
constexpr long kKeepAliveSeconds = 30;
constexpr std::string_view kHeadTooLarge = "malformed http response: head too large";
// libcurl's bound on one header line.
constexpr std::uint64_t kHeaderLineBound = 100 * 1024;

struct FreeHeaders {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, FreeHeaders>;

// On failure libcurl returns null and leaves the list as it was: a request
// must not go out with a header silently missing.
bool appendHeader(HeaderList& list, const char* line) {
  curl_slist* grown = curl_slist_append(list.get(), line);
  if (grown == nullptr) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

// A field is framed by optional blanks and tabs, and its line by the line end.
std::string_view fieldText(std::string_view text) {
  return trimmedBack(trimmedFront(text, " \t"), " \t\r\n");
}

// "HTTP/1.1 204 No Content" -> 204; 0 when the line is no status line.
long statusOf(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  long status = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    status = status * 10 + (line[i] - '0');
  }
  return status;
}

// Whether "host:port" names its host by an IPv4 or IPv6 address (in brackets).
bool isAddressLiteral(std::string_view peer) {
  std::string host(peer.substr(0, peer.rfind(':')));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    host = host.substr(0, host.find('%'));  // a zone does not change the form
    in6_addr address6{};
    return inet_pton(AF_INET6, host.c_str(), &address6) == 1;
  }
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

// libcurl and OpenSSL are C: nothing may unwind through their frames. Every
// callback they are given runs inside this: whatever it throws is kept in
// `failure` with its cause, and `stop` is what tells the library to end the
// transfer.
template <typename Stop, typename Callback>
Stop guarded(std::optional<Error>& failure, Stop stop, Callback callback) noexcept {
  try {
    return callback();
  } catch (const std::bad_alloc&) {
    failure = Error{"out of memory"};  // short enough to need no allocation
  } catch (...) {
    try {
      failure = Error{"unexpected internal failure"};
    } catch (...) {
      failure = Error{"out of memory"};
    }
  }
  return stop;
}

// A request for an https URL through an http or https proxy asks it for a
// tunnel first (a SOCKS proxy is connected to in the connecting phase).
bool usesTunnel(const HttpRequest& request) {
  return request.url.starts_with("https:") && request.proxy.starts_with("http");
}

}  // namespace

struct CurlTransport::Transfer {
  Transfer(CurlTransport& transport, const HttpRequest& httpRequest, ResponseSink& responseSink)
      : owner(transport),
        easy(owner.easy_),
        sockets(owner.sockets_),
        request(httpRequest),
        receiver(responseSink),
        watch(owner.limits_, TimeLimitWatch::Clock::now()) {}

  CurlTransport& owner;
  CURL* easy;
  const std::vector<curl_socket_t>& sockets;
  const HttpRequest& request;
  ResponseSink& receiver;
  TimeLimitWatch watch;

  ResponseHead head;
  bool inHead = false;
  bool headDelivered = false;
  BodyFraming framing = BodyFraming::kNoBody;  // of the head delivered
  std::uint64_t headerBytes = 0;
  std::uint64_t uploadOffset = 0;
  bool tlsStarted = false;
  bool connectionReady = false;  // connected (and through TLS), or an open one reused
  int socketError = 0;           // why a socket could not be created, if one could not

  // From the receiver or the body, or what a callback threw: returned unchanged.
  std::optional<Error> callerError;
  std::optional<std::string> limitCause;

  static std::size_t onHeader(char* data, std::size_t, std::size_t length, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    return guarded(transfer.callerError, std::size_t{0}, [&]() -> std::size_t {
      return transfer.header(std::string_view(data, length)) ? length : 0;
    });
  }
  static std::size_t onBody(char* data, std::size_t, std::size_t length, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    return guarded(transfer.callerError, std::size_t{0}, [&]() -> std::size_t {
      Status status = transfer.receiver.write(std::string_view(data, length));
      if (status) return length;
      transfer.callerError = status.error();
      return 0;
    });
  }
  static std::size_t onUpload(char* buffer, std::size_t, std::size_t length, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    // A PUT without a body sends zero bytes.
    if (transfer.request.body == nullptr) return 0;
    return guarded(transfer.callerError, std::size_t{CURL_READFUNC_ABORT}, [&]() -> std::size_t {
      auto got = transfer.request.body->read(transfer.uploadOffset, std::span(buffer, length));
      if (!got) {
        transfer.callerError = got.error();
        return CURL_READFUNC_ABORT;
      }
      transfer.uploadOffset += *got;
      return *got;
    });
  }
  static int onSeek(void* self, curl_off_t offset, int origin) {
    auto& transfer = *static_cast<Transfer*>(self);
    return guarded(transfer.callerError, int{CURL_SEEKFUNC_FAIL}, [&] {
      if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
      transfer.uploadOffset = static_cast<std::uint64_t>(offset);
      return CURL_SEEKFUNC_OK;
    });
  }
  static int onProgress(void* self, curl_off_t downloadTotal, curl_off_t downloaded,
                        curl_off_t uploadTotal, curl_off_t uploaded) {
    auto& transfer = *static_cast<Transfer*>(self);
    // A callback that cannot stop the transfer itself (OpenSSL's) stops it here,
    // and so does a library that was refused memory: not every one recovers.
    if (transfer.owner.callbackFailure_ || librariesRefusedMemory()) return 1;
    return guarded(transfer.callerError, 1, [&] {
      return transfer.progress(downloadTotal, downloaded, uploadTotal, uploaded) ? 0 : 1;
    });
  }
  // Creates the sockets libcurl connects with, as it would, only to keep why socket()
  // failed: libcurl keeps no errno of it, and too many open files would read as a
  // connection that failed.
  static curl_socket_t onOpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
    auto& transfer = *static_cast<Transfer*>(self);
    return guarded(transfer.callerError, curl_socket_t{CURL_SOCKET_BAD}, [&] {
      const curl_socket_t socket =
          ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
      if (socket == CURL_SOCKET_BAD) transfer.socketError = errno;
      return socket;
    });
  }
  static int onConnectionReady(void* self, char*, char*, int, int) {
    auto& transfer = *static_cast<Transfer*>(self);
    return guarded(transfer.callerError, int{CURL_PREREQFUNC_ABORT}, [&] {
      transfer.connectionReady = true;
      return CURL_PREREQFUNC_OK;
    });
  }
  // Runs for the handshake with the server and with an https proxy, each with
  // a context of its own.
  static CURLcode onTlsContext(CURL*, void* context, void* self) {
    auto* sslContext = static_cast<SSL_CTX*>(context);
    auto& transfer = *static_cast<Transfer*>(self);
    return guarded(transfer.callerError, CURLE_ABORTED_BY_CALLBACK, [&] {
      transfer.tlsStarted = true;
      if (!transfer.owner.bundle_ ||
          !transfer.owner.bundle_->attachTo(SSL_CTX_get_cert_store(sslContext))) {
        return CURLE_SSL_CACERT_BADFILE;
      }
      // libcurl has OpenSSL free its buffers whenever they run empty; the next read
      // then allocates them afresh, and when that is refused, libcurl takes the
      // failure for a read that would block and polls the readable socket forever.
      // One buffer per connection is kept instead, which also spares an allocation
      // per read.
      SSL_CTX_clear_mode(sslContext, SSL_MODE_RELEASE_BUFFERS);
      SSL_CTX_set_msg_callback(sslContext, onTlsMessage);
      SSL_CTX_set_msg_callback_arg(sslContext, &transfer.owner);
      return CURLE_OK;
    });
  }
  // Notes a record header that reads "HTTP/" (a plain HTTP server responded on
  // the TLS port), and a close_notify from the session that carried the head.
  // The connection may outlive this transfer in a redirect chain, so the
  // callback speaks to the transport, which outlives them all.
  static void onTlsMessage(int sent, int, int contentType, const void* bytes, std::size_t length,
                           SSL* session, void* owner) {
    if (sent) return;
    auto& transport = *static_cast<CurlTransport*>(owner);
    guarded(transport.callbackFailure_, 0, [&] {
      const auto* data = static_cast<const unsigned char*>(bytes);
      if (contentType == SSL3_RT_HEADER && length >= 5) {
        transport.plainHttpOnTlsPort_ =
            transport.plainHttpOnTlsPort_ || std::memcmp(bytes, "HTTP/", 5) == 0;
      } else if (contentType == SSL3_RT_ALERT && length == 2 && data[1] == SSL_AD_CLOSE_NOTIFY) {
        transport.closeNotified_ = transport.closeNotified_ || isSameSession(session, transport);
      }
      return 0;
    });
  }

  bool header(std::string_view line) {
    headerBytes += line.size();
    if (headDelivered) return true;  // trailers after the body
    if (line.starts_with("HTTP/")) {
      head = ResponseHead{};
      head.status = statusOf(line);
      inHead = true;
      return true;
    }
    if (!inHead) return true;
    if (fieldText(line).empty()) {
      inHead = false;
      if (head.status < 200) return true;  // an informational response; the real one follows
      Result<BodyFraming> framed = bodyFraming(head);
      if (!framed) return refuse(framed.error());
      framing = *framed;
      owner.bodySession_ = tlsSession();
      headDelivered = true;
      Status status = receiver.head(head);
      return status ? true : refuse(status.error());
    }
    if ((line.front() == ' ' || line.front() == '\t') && !head.fields.empty()) {
      head.fields.back().second.append(" ").append(fieldText(line));
      return true;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    head.fields.emplace_back(std::string(fieldText(line.substr(0, colon))),
                             std::string(fieldText(line.substr(colon + 1))));
    return true;
  }

  // The TLS session that carries the response: libcurl names the topmost, the
  // server's own also inside an https proxy's tunnel. Null over plain http.
  const void* tlsSession() const {
    curl_tlssessioninfo* info = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || info == nullptr ||
        info->backend != CURLSSLBACKEND_OPENSSL) {
      return nullptr;
    }
    return info->internals;
  }

  // A proxy's session, or an earlier connection's of the chain ending while
  // libcurl drops it, never vouches for this body. A session freed before the
  // head came may leave its address to the new one, but it sends nothing after.
  static bool isSameSession(const SSL* session, const CurlTransport& transport) {
    return session != nullptr && session == transport.bodySession_;
  }

  bool refuse(Error error) {
    callerError = std::move(error);
    return false;
  }

  bool progress(curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                curl_off_t uploaded) {
    if (request.observer != nullptr) {
      request.observer->progress(
          static_cast<std::uint64_t>(uploaded), static_cast<std::uint64_t>(uploadTotal),
          static_cast<std::uint64_t>(downloaded), static_cast<std::uint64_t>(downloadTotal));
    }
    limitCause =
        watch.check(TimeLimitWatch::Clock::now(), phase(), bytesMoved(downloaded, uploaded));
    return !limitCause.has_value();
  }

  TimeLimitWatch::Phase phase() const {
    using Phase = TimeLimitWatch::Phase;
    if (connectionReady) return Phase::kTransferring;
    if (usesTunnel(request)) {
      long proxyStatus = 0;
      curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
      // The TLS with an https proxy starts once it is reached, and counts as part
      // of the tunnel; the handshake with the server starts only inside it.
      if (proxyStatus == 0) {
        const bool reached = std::any_of(sockets.begin(), sockets.end(), socketEstablished);
        return reached || tlsStarted ? Phase::kProxyTunnel : Phase::kConnecting;
      }
    }
    return tlsStarted ? Phase::kTlsHandshake : Phase::kConnecting;
  }

  std::uint64_t bytesMoved(curl_off_t downloaded, curl_off_t uploaded) const {
    // libcurl's counts move only with whole header lines and body pieces; the
    // kernel's move with every byte.
    std::uint64_t moved = static_cast<std::uint64_t>(downloaded + uploaded) + headerBytes;
    for (const curl_socket_t socket : sockets) moved += socketTraffic(socket);
    return moved;
  }

  // The cause of a failure, in plain words.
  std::string describe(CURLcode code, const char* detail) const {
    long osError = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
    if (osError == 0) osError = socketError;
    const std::string system = osError != 0 ? errnoText(static_cast<int>(osError)) : "";
    const bool viaProxy = !request.proxy.empty();
    long proxyStatus = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
    if (viaProxy && proxyStatus >= 300) {
      return "proxy refused the tunnel to " + std::string(request.peer) + " with status " +
             std::to_string(proxyStatus);
    }
    switch (code) {
      case CURLE_COULDNT_RESOLVE_HOST:
        // libcurl reports a refused allocation while resolving under this code, even
        // for an address, which needs no lookup that could fail.
        if (isAddressLiteral(request.peer)) return "out of memory";
        return "lookup " + std::string(request.peer.substr(0, request.peer.rfind(':'))) +
               ": no such host";
      case CURLE_COULDNT_RESOLVE_PROXY:
        if (isAddressLiteral(request.proxyPeer)) return "out of memory";
        return "proxy lookup " +
               std::string(request.proxyPeer.substr(0, request.proxyPeer.rfind(':'))) +
               ": no such host";
      case CURLE_COULDNT_CONNECT:
        return (viaProxy ? "connect to proxy " + std::string(request.proxyPeer)
                         : "connect to " + std::string(request.peer)) +
               ": " + (system.empty() ? "connection failed" : system);
      case CURLE_OPERATION_TIMEDOUT:
        return "connection to " + std::string(request.peer) + " timed out";
      case CURLE_SSL_CONNECT_ERROR:
        if (owner.plainHttpOnTlsPort_) return "http: server gave HTTP response to HTTPS client";
        if (!system.empty()) return "tls handshake: " + system;
        return "tls handshake: " + tlsReason(detail);
      case CURLE_PEER_FAILED_VERIFICATION: {
        if (std::strstr(detail, "subject name") != nullptr ||
            std::strstr(detail, "host name") != nullptr) {
          // An https proxy's handshake comes before any with the server: for an
          // http URL there is no other, and for https it precedes the tunnel.
          const bool atProxy = request.proxy.starts_with("https:") &&
                               (!request.url.starts_with("https:") || proxyStatus == 0);
          const std::string_view peer = atProxy ? request.proxyPeer : request.peer;
          return "tls: certificate is not valid for " +
                 std::string(peer.substr(0, peer.rfind(':')));
        }
        long verification = X509_V_OK;
        curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verification);
        return "tls: certificate not trusted: " +
               std::string(X509_verify_cert_error_string(verification));
      }
      case CURLE_SSL_CACERT_BADFILE:
        return "tls: the trusted certificates cannot be loaded";
      case CURLE_GOT_NOTHING:
        return "server closed the connection without answering";
      case CURLE_PARTIAL_FILE:
        return "connection closed before the end of the body";
      case CURLE_SEND_ERROR:
        return "send: " + (system.empty() ? std::string("connection lost") : system);
      case CURLE_RECV_ERROR:
        if (!system.empty()) return "receive: " + system;
        // libcurl bounds the whole head too (300 KiB).
        if (std::strstr(detail, "response headers") != nullptr) return std::string(kHeadTooLarge);
        if (std::strstr(detail, "chunk") != nullptr) return "malformed chunked encoding";
        return "receive: connection lost";
      case CURLE_OUT_OF_MEMORY: {
        // What libcurl also reports for a header line beyond its bound (100 KiB); a
        // connection that has not carried that much cannot have brought one.
        std::uint64_t traffic = owner.closedTraffic_;
        for (const curl_socket_t socket : sockets) traffic += socketTraffic(socket);
        if (!headDelivered && traffic >= kHeaderLineBound) return std::string(kHeadTooLarge);
        return "out of memory";
      }
      case CURLE_WEIRD_SERVER_REPLY:
      case CURLE_UNSUPPORTED_PROTOCOL:
        return "malformed http response";
      case CURLE_URL_MALFORMAT:
        return "invalid host name " + std::string(request.peer.substr(0, request.peer.rfind(':')));
      default:
        return lowerInitial(curl_easy_strerror(code));
    }
  }

  // OpenSSL's reason, "error:0A000086:SSL routines::certificate verify failed"
  // -> "certificate verify failed".
  static std::string tlsReason(const char* detail) {
    std::string_view text = detail;
    if (const std::size_t last = text.rfind("::"); last != std::string_view::npos) {
      text.remove_prefix(last + 2);
    }
    if (text.empty()) return "handshake failed";
    return lowerInitial(text);
  }
};

Status CurlTransport::initialiseLibrary() {
  static const CURLcode kInitialised = startCurlWatched(CURL_GLOBAL_DEFAULT);
  if (kInitialised == CURLE_OK) return success();
  return Error{kInitialised == CURLE_OUT_OF_MEMORY ? "out of memory"
                                                   : "the network layer cannot start"};
}

CurlTransport::CurlTransport(TrustLookup trust, const TimeLimits& limits)
    : easy_(nullptr), lookTrust_(trust), limits_(limits) {
  if (initialiseLibrary()) easy_ = curl_easy_init();
}

CurlTransport::~CurlTransport() {
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
}

int CurlTransport::onSocketOpened(void* self, curl_socket_t socket, curlsocktype) {
  auto& transport = *static_cast<CurlTransport*>(self);
  return guarded(transport.callbackFailure_, int{CURL_SOCKOPT_ERROR}, [&] {
    transport.sockets_.push_back(socket);
    return CURL_SOCKOPT_OK;
  });
}

// Also runs when the handle is cleaned up, with no transfer under way.
int CurlTransport::onSocketClosing(void* self, curl_socket_t socket) {
  auto& transport = *static_cast<CurlTransport*>(self);
  guarded(transport.callbackFailure_, 0, [&] {
    transport.closedTraffic_ += socketTraffic(socket);
    std::erase(transport.sockets_, socket);
    return 0;
  });
  return close(socket);
}

Status CurlTransport::configure(Transfer& transfer, curl_slist* headers,
                                curl_slist* connectHeaders) {
  CURL* easy = easy_;
  const HttpRequest& request = transfer.request;
  const std::string url(request.url);
  const std::string proxy(request.proxy);
  // libcurl copies these texts, and a copy refused would send another request (a
  // DELETE without its method goes out as a GET), so each is checked.
  if (curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) != CURLE_OK ||
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK) {
    return Error{"out of memory"};
  }
  // Dot segments of a key ("a/../b") are part of the key, not a path to tidy.
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // The proxy was chosen above; empty texts keep libcurl from reading the
  // environment again with rules of its own.
  if (curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str()) != CURLE_OK ||
      curl_easy_setopt(easy, CURLOPT_NOPROXY, "") != CURLE_OK) {
    return Error{"out of memory"};
  }
  curl_easy_setopt(easy, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
  // Only a tunnel's CONNECT: a request in absolute form would carry them twice.
  if (usesTunnel(request)) curl_easy_setopt(easy, CURLOPT_PROXYHEADER, connectHeaders);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // HTTP/1.1 only, also over TLS: libcurl takes an HTTP/2 stream reset with
  // NO_ERROR before its end for a whole body, and one request per run gains
  // nothing from HTTP/2's streams.
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kDownloadBufferSize);
  curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);

  if (request.method == "PUT") {
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE,
                     static_cast<curl_off_t>(request.body ? request.body->length() : 0));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Transfer::onUpload);
    curl_easy_setopt(easy, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &Transfer::onSeek);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, &transfer);
  } else if (request.method != "GET") {
    if (curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, std::string(request.method).c_str()) !=
        CURLE_OK) {
      return Error{"out of memory"};
    }
  }

  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);

  // TLS is always verified, for the server and for an https proxy alike. A
  // bundle file reaches each handshake through onTlsContext, never through a CA
  // option: libcurl would decode it whole, and without an explicit NULL it
  // loads a bundle and a directory of its own. With neither a bundle nor a
  // directory nothing is trusted, and every certificate fails.
  for (const auto& [verifyPeer, verifyHost, bundle, blob, directory] :
       {std::tuple{CURLOPT_SSL_VERIFYPEER, CURLOPT_SSL_VERIFYHOST, CURLOPT_CAINFO,
                   CURLOPT_CAINFO_BLOB, CURLOPT_CAPATH},
        std::tuple{CURLOPT_PROXY_SSL_VERIFYPEER, CURLOPT_PROXY_SSL_VERIFYHOST, CURLOPT_PROXY_CAINFO,
                   CURLOPT_PROXY_CAINFO_BLOB, CURLOPT_PROXY_CAPATH}}) {
    curl_easy_setopt(easy, verifyPeer, 1L);
    curl_easy_setopt(easy, verifyHost, 2L);
    curl_easy_setopt(easy, directory, nullptr);
    curl_easy_setopt(easy, bundle, nullptr);
    if (trust_ != nullptr && trust_->bundleFile.empty() && !trust_->directoryPem.empty()) {
      curl_blob pem{const_cast<char*>(trust_->directoryPem.data()), trust_->directoryPem.size(),
                    CURL_BLOB_COPY};
      if (curl_easy_setopt(easy, blob, &pem) != CURLE_OK) return Error{"out of memory"};
    }
  }
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Transfer::onOpenSocket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Transfer::onConnectionReady);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &CurlTransport::onSocketOpened);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, this);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlTransport::onSocketClosing);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Transfer::onTlsContext);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &transfer);

  // The limits are watched on each progress tick; this only backs them up.
  curl_easy_setopt(
      easy, CURLOPT_CONNECTTIMEOUT_MS,
      static_cast<long>((limits_.connect + limits_.proxyTunnel + limits_.tlsHandshake).count()));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  return success();
}

Status CurlTransport::prepare(const HttpRequest& request) {
  if (trust_ != nullptr) return success();
  if (!request.url.starts_with("https:") && !request.proxy.starts_with("https:")) return success();
  const Result<TrustStore>& found = lookTrust_();
  if (!found) return found.error();
  trust_ = &*found;
  bundle_.emplace(trust_->bundleFile);
  return success();
}

Status CurlTransport::perform(const HttpRequest& request, ResponseSink& receiver) {
  // With the library initialised, only a refused allocation leaves no handle.
  if (easy_ == nullptr) return Error{"out of memory"};
  if (Status ready = prepare(request); !ready) return ready;
  curl_easy_reset(easy_);

  // Exactly the given headers: libcurl's own Accept, Expect: 100-continue and
  // Proxy-Connection are switched off by naming them without a value.
  HeaderList headers;
  for (const std::string& line : request.headers) {
    if (!appendHeader(headers, line.c_str())) return Error{"out of memory"};
  }
  for (const char* suppressed : {"Accept:", "Expect:", "Proxy-Connection:"}) {
    if (!appendHeader(headers, suppressed)) return Error{"out of memory"};
  }
  // A proxy's CONNECT carries Host, the request's User-Agent and, from the
  // proxy's user information, Proxy-Authorization: nothing of the request's own.
  HeaderList connectHeaders;
  if (usesTunnel(request)) {
    if (!appendHeader(connectHeaders, "Proxy-Connection:")) return Error{"out of memory"};
    for (const std::string& line : request.headers) {
      if (strncasecmp(line.c_str(), "User-Agent:", 11) == 0 &&
          !appendHeader(connectHeaders, line.c_str())) {
        return Error{"out of memory"};
      }
    }
  }

  Transfer transfer(*this, request, receiver);
  char detail[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, detail);
  if (Status configured = configure(transfer, headers.get(), connectHeaders.get()); !configured) {
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, nullptr);
    return configured;
  }
  plainHttpOnTlsPort_ = false;
  bodySession_ = nullptr;
  closeNotified_ = false;
  callbackFailure_.reset();
  const CURLcode code = curl_easy_perform(easy_);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, nullptr);

  if (code == CURLE_OK) {
    if (callbackFailure_) return *callbackFailure_;
    // Only the server's close_notify tells such a body whole from a cut one. Over
    // plain http nothing can.
    if (request.url.starts_with("https:") && transfer.headDelivered &&
        transfer.framing == BodyFraming::kConnectionEnd && !closeNotified_) {
      return Error{"tls: connection closed without close_notify before the end of the body"};
    }
    return success();
  }
  if (transfer.callerError) return *transfer.callerError;
  if (callbackFailure_) return *callbackFailure_;
  // libcurl and OpenSSL name what a refused allocation then failed to do.
  if (librariesRefusedMemory()) return Error{"out of memory"};
  if (transfer.limitCause) return Error{*transfer.limitCause};
  return Error{transfer.describe(code, detail)};
}
