/*
 * Runs exchange, and in the last test CurlTransport::perform alone, over real sockets against a
 * LoopbackServer that answers with scripted steps and records the bytes of each request. wireHead
 * rebuilds the exact head expected for a request, so a comparison also covers header order and the
 * absence of extra lines. The fixture's TimeLimits are set per test to keep timeouts short, and
 * systemTrust gives each transport the same TrustStore, built once. The tests cover the bytes
 * sent, connection reuse, decoding, the causes named for network failures and timeouts, and
 * exceptions thrown from callbacks.
 */
#include "http/curl_transport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "exchange.h"
#include "http/proxy_env.h"
#include "loopback_server.h"
#include "signature.h"
#include "test_bodies.h"

using namespace std::chrono_literals;
using Step = LoopbackServer::Step;

namespace {

// Fixed so that the signatures in the expected heads match what the exchange computes.
constexpr const char* kDate = "Tue, 05 Mar 2024 09:07:03 +0900";

// The head a request goes out with to the loopback server: its request line,
// Host and User-Agent, the given fields in their order, then Accept-Encoding.
std::string wireHead(const std::string& requestLine, int port,
                     const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string head = requestLine + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nUser-Agent: zelt-cli/0.0.0\r\n";
  for (const auto& [name, value] : fields) head += name + ": " + value + "\r\n";
  return head + "Accept-Encoding: gzip\r\n\r\n";
}

const Result<TrustStore>& systemTrust() {
  // Built on first use and shared by every transport the tests create; the transport receives the
  // function's address.
  static const Result<TrustStore> kTrust = TrustStore{"/etc/ssl/certs/ca-certificates.crt", ""};
  return kTrust;
}

// Runs the exchange with the real network layer against a loopback server.
class OnTheWire : public ::testing::Test {
 protected:
  Result<bool> send(const std::string& endpoint, std::string_view method, std::string_view resource,
                    RequestBody* body = nullptr) {
    // A new transport for each send, using the fixture's limits as they stand at that moment.
    CurlTransport transport(&systemTrust, limits);
    return exchange(method, resource, body, sink, nullptr,
                    ExchangeSettings{endpoint, "AKID", proxies, kDate}, transport);
  }

  std::string failure(const std::string& endpoint, std::string_view method,
                      std::string_view resource) {
    auto result = send(endpoint, method, resource);
    EXPECT_FALSE(result.ok());
    return result.ok() ? "(no failure)" : result.error().message;
  }

  TimeLimits limits;
  ProxyEnvironment proxies;
  StringSink sink;
};

}  // namespace

TEST_F(OnTheWire, DeleteSendsExactlyItsHeadAndNoBody) {
  LoopbackServer server({LoopbackServer::bytes("HTTP/1.1 204 No Content\r\n\r\n")});
  // The dot segments go out as given, not resolved, and only the spaces are escaped.
  auto response = send(server.origin() + "/", "DELETE", "b/a b/../c");
  ASSERT_TRUE(response.ok()) << response.error().message;
  EXPECT_TRUE(*response);
  EXPECT_EQ(sink.body, "");
  ASSERT_EQ(server.requests().size(), 1u);
  // Comparing the head whole shows that a DELETE carries no Content-Length or other extra line.
  EXPECT_EQ(
      server.requests()[0],
      wireHead("DELETE /b/a%20b/../c", server.port(),
               {{"Authorization",
                 "AWS AKID:" + generateSignature("DELETE", "", "", kDate, "b/a b/../c").value()},
                {"Date", kDate}}));
}

TEST_F(OnTheWire, PutSendsItsLengthAndBodyWithoutAskingToContinue) {
  // Large enough that a client would otherwise send Expect: 100-continue.
  std::string content(3 * 1024 * 1024 + 7, '\0');
  // Varied byte values, so that a byte lost or moved on the way changes the comparison.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
  MemoryBody upload("bXlkaWdlc3Q=", content);

  LoopbackServer server({LoopbackServer::bytes("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")});
  auto response = send(server.origin() + "/", "PUT", "b/k", &upload);
  ASSERT_TRUE(response.ok()) << response.error().message;
  ASSERT_EQ(server.requests().size(), 1u);
  // The content follows the head directly, with no Expect line in between.
  EXPECT_EQ(server.requests()[0],
            wireHead("PUT /b/k", server.port(),
                     {{"Content-Length", std::to_string(content.size())},
                      {"Authorization",
                       "AWS AKID:" + generateSignature("PUT", "bXlkaWdlc3Q=",
                                                       "application/octet-stream", kDate, "b/k")
                                         .value()},
                      {"Content-Md5", "bXlkaWdlc3Q="},
                      {"Content-Type", "application/octet-stream"},
                      {"Date", kDate}}) +
                content);
}

TEST_F(OnTheWire, PutWithoutABodySendsZeroBytes) {
  LoopbackServer server({LoopbackServer::bytes("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
  auto response = send(server.origin() + "/", "PUT", "b/k");
  ASSERT_TRUE(response.ok()) << response.error().message;
  EXPECT_EQ(sink.body, "ok");
  ASSERT_EQ(server.requests().size(), 1u);
  // A PUT with no body still states a length of zero.
  EXPECT_NE(server.requests()[0].find("\r\nContent-Length: 0\r\n"), std::string::npos);
}

TEST_F(OnTheWire, FollowUpGoesUnsignedOverTheSameConnection) {
  // A reused connection is ready at once: waiting for its response is no connect.
  limits.connect = 300ms;
  LoopbackServer server({
      LoopbackServer::bytes(
          "HTTP/1.1 100 Continue\r\n\r\n"
          "HTTP/1.1 302 Found\r\nLocation: /b/k2\r\nContent-Length: 5\r\n\r\nmoved",
          /*keepOpen=*/true),
      Step([](int connection, const std::string&) {
        // Longer than the connect limit: if waiting for an answer on the reused connection counted
        // as connecting, the send would fail.
        std::this_thread::sleep_for(800ms);
        // A chunked body with a trailer, which must reach the sink as just "final".
        LoopbackServer::sendAll(connection,
                                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                "4\r\nfina\r\n1\r\nl\r\n0\r\nX-Trailer: t\r\n\r\n");
        return false;
      }),
  });
  auto response = send(server.origin() + "/", "GET", "b/k");
  ASSERT_TRUE(response.ok()) << response.error().message;
  EXPECT_TRUE(*response);
  EXPECT_EQ(sink.body, "final");
  ASSERT_EQ(server.requests().size(), 2u);
  // One connection for both requests shows that the follow-up reused it.
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(server.requests()[1],
            wireHead("GET /b/k2", server.port(),
                     {{"Referer", "http://127.0.0.1:" + std::to_string(server.port()) + "/b/k"}}));
}

TEST_F(OnTheWire, GzipIsDecodedOnceAndOnlyByUs) {
  std::string packed(256, '\0');
  z_stream stream{};
  // A level 9 gzip member written into 256 bytes, which is enough room for this short text.
  deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  const std::string text = "<ListBucketResult>decoded</ListBucketResult>";
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = static_cast<uInt>(packed.size());
  deflate(&stream, Z_FINISH);
  packed.resize(stream.total_out);
  deflateEnd(&stream);

  LoopbackServer server(
      {LoopbackServer::bytes("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                             std::to_string(packed.size()) + "\r\n\r\n" + packed)});
  ASSERT_TRUE(send(server.origin() + "/", "GET", "b").ok());
  // Decoding twice would fail on text that is already plain, and not decoding would leave packed
  // bytes, so a match shows exactly one decode.
  EXPECT_EQ(sink.body, text);
}

TEST_F(OnTheWire, NetworkFailuresHaveTheirCauses) {
  // A port whose connections are refused.
  const RefusingPort closed;
  const int refusedPort = closed.port();
  const std::string refused = "http://127.0.0.1:" + std::to_string(refusedPort) + "/";
  EXPECT_EQ(failure(refused, "GET", "b/k"),
            "Get " + refused + "b/k: connect to 127.0.0.1:" + std::to_string(refusedPort) +
                ": connection refused");
  EXPECT_EQ(failure(refused, "DELETE", "b/k"),
            "connect to 127.0.0.1:" + std::to_string(refusedPort) + ": connection refused");

  // Closes the connection without writing anything.
  LoopbackServer silent({LoopbackServer::bytes("")});
  EXPECT_EQ(failure(silent.origin() + "/", "GET", "b/k"),
            "Get " + silent.origin() + "/b/k: server closed the connection without answering");

  // Once the response has begun, the read error stands alone.
  LoopbackServer cut({LoopbackServer::bytes("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart")});
  EXPECT_EQ(failure(cut.origin() + "/", "GET", "b/k"),
            "connection closed before the end of the body");
  // What arrived before the cut still reaches the sink.
  EXPECT_EQ(sink.body, "part");
}

TEST_F(OnTheWire, PlainHttpOnTheTlsPortIsNamed) {
  // waitForRequest false answers at once, without reading the request first.
  LoopbackServer server({Step(LoopbackServer::bytes("HTTP/1.1 400 Bad Request\r\n\r\n"),
                              /*waitForRequest=*/false)});
  const std::string endpoint = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  EXPECT_EQ(failure(endpoint, "GET", "b/k"),
            "Get " + endpoint + "b/k: http: server gave HTTP response to HTTPS client");
}

TEST_F(OnTheWire, SilenceEndsTheExchangeAfterTheLimits) {
  // Short limits keep the test quick; each stall lasts ten times as long.
  limits.tlsHandshake = 300ms;
  limits.idle = 300ms;
  const auto stall = [](int, const std::string&) {
    // Long enough that a busy machine still notices the limit before the server gives up.
    std::this_thread::sleep_for(3s);
    return false;
  };

  // Accepts and stays silent, so the handshake never finishes.
  LoopbackServer mute({Step(stall, /*waitForRequest=*/false)});
  const std::string tls = "https://127.0.0.1:" + std::to_string(mute.port()) + "/";
  EXPECT_EQ(failure(tls, "GET", "b/k"),
            "Get " + tls + "b/k: tls handshake not finished within 300 ms");

  // Reads the request and answers nothing, which trips the idle limit.
  LoopbackServer stalled({Step(stall)});
  EXPECT_EQ(failure(stalled.origin() + "/", "GET", "b/k"),
            "Get " + stalled.origin() + "/b/k: nothing received or sent for 300 ms");

  LoopbackServer stopsMidBody({Step([&](int connection, const std::string&) {
    LoopbackServer::sendAll(connection, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    return stall(connection, "");
  })});
  // Once the body has begun, the timeout cause stands alone.
  EXPECT_EQ(failure(stopsMidBody.origin() + "/", "DELETE", "b/k"),
            "nothing received or sent for 300 ms");
}

TEST_F(OnTheWire, AProxyThatNeverOpensTheTunnelIsNamed) {
  limits.proxyTunnel = 300ms;
  limits.tlsHandshake = 5s;  // would name the handshake if the tunnel were taken for one
  const auto stall = [](int, const std::string&) {
    std::this_thread::sleep_for(3s);
    return false;
  };
  // An http proxy reads the CONNECT and says nothing; an https proxy accepts the
  // connection and never starts its handshake.
  for (const auto& [scheme, waits] : {std::pair{"http", true}, std::pair{"https", false}}) {
    LoopbackServer proxy({Step(stall, waits)});
    // The proxy address points at this round's loopback server.
    proxies.httpsProxy = std::string(scheme) + "://127.0.0.1:" + std::to_string(proxy.port());
    EXPECT_EQ(failure("https://zelt-store.test/", "GET", "b/k"),
              "Get https://zelt-store.test/b/k: proxy tunnel not opened within 300 ms")
        << scheme;
  }
}

TEST_F(OnTheWire, SlowButSteadyResponsesNeverTimeOut) {
  // Each pause is a 25th of the limit, so that a sanitizer build on a busy
  // machine keeps far inside it; the whole answer still takes twice the limit.
  limits.idle = 1s;
  // The head too comes a byte at a time, which libcurl passes on only line by line.
  LoopbackServer trickle({Step([](int connection, const std::string&) {
    // Twelve body bytes match Content-Length 12; at 40 ms a byte the 51 bytes take about two
    // seconds, twice the idle limit, yet no single pause comes near it.
    for (char c : std::string("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\none at atime")) {
      std::this_thread::sleep_for(40ms);
      LoopbackServer::sendAll(connection, std::string(1, c));
    }
    return false;
  })});
  ASSERT_TRUE(send(trickle.origin() + "/", "GET", "b/k").ok());
  EXPECT_EQ(sink.body, "one at atime");
}

namespace {

// A sink, observer and body that throw at one chosen step: an allocation
// refused, or any other exception.
class ThrowingAt final : public ResponseSink, public TransferObserver, public RequestBody {
 public:
  // step_ views the caller's text, which must outlive the object; the tests pass string literals.
  ThrowingAt(std::string_view step, bool allocation) : step_(step), allocation_(allocation) {}

  Status head(const ResponseHead&) override { return reached("head"); }
  Status write(std::string_view) override { return reached("body"); }
  void progress(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) override {
    (void)reached("progress");
  }
  std::uint64_t length() const override { return 4; }
  std::string_view contentDigest() const override { return "digest"; }

 private:
  Result<std::size_t> readAt(std::uint64_t offset, std::span<char> buffer) override {
    // Throws before any byte is copied when upload is the chosen step.
    if (Status status = reached("upload"); !status) return status.error();
    // Gives the four bytes at offset 0 and nothing after, matching length(); a buffer smaller than
    // four bytes gets nothing.
    if (offset >= 4 || buffer.size() < 4) return std::size_t{0};
    std::memcpy(buffer.data(), "body", 4);
    return std::size_t{4};
  }
  // Every callback goes through here: success for the other steps, and for the chosen one a
  // bad_alloc or a runtime_error, as allocation_ says.
  Status reached(std::string_view step) {
    if (step != step_) return success();
    if (allocation_) throw std::bad_alloc();
    throw std::runtime_error("thrown on purpose");
  }

  std::string_view step_;
  bool allocation_;
};

}  // namespace

// Nothing a callback throws unwinds through the network library: the transfer
// stops, and the failure says why.
TEST_F(OnTheWire, WhatACallbackThrowsEndsTheTransferWithItsCause) {
  // Each callback step with each kind of exception, against a fresh server and transport.
  for (const std::string_view step : {"head", "body", "progress", "upload"}) {
    for (const bool allocation : {true, false}) {
      LoopbackServer server(
          {LoopbackServer::bytes("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody")});
      ThrowingAt thrower(step, allocation);
      CurlTransport transport(&systemTrust, limits);
      const std::string url = server.origin() + "/b/k";
      const std::string peer = "127.0.0.1:" + std::to_string(server.port());
      // The request goes straight to perform, without exchange; upload uses PUT so that the body
      // is read.
      const HttpRequest request{.method = step == "upload" ? "PUT" : "GET",
                                .url = url,
                                .proxy = "",
                                .peer = peer,
                                .proxyPeer = "",
                                .headers = {},
                                .body = step == "upload" ? &thrower : nullptr,
                                .observer = &thrower};
      const Status status = transport.perform(request, thrower);
      ASSERT_FALSE(status.ok()) << step;
      // A bad_alloc is named as out of memory, any other exception as an unexpected internal
      // failure.
      EXPECT_EQ(status.error().message,
                allocation ? "out of memory" : "unexpected internal failure")
          << step;
    }
  }
}
