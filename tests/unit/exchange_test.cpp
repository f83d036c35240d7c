/*
 * Drives exchange() against a scripted FakeTransport and checks what it records: the exact header
 * lines and URL of each request, which redirects are followed and how, gzip decoding, and the
 * wording of each failure line. The fixture keeps endpoint, accessKey and proxies as plain fields
 * and builds fresh ExchangeSettings from them on every send, so a test can change them between
 * calls. transport.responses are handed out in order, and transport.requests keeps every request
 * made until the transport is replaced. Failure lines are compared whole, so any change in their
 * wording or framing shows here.
 */
#include "exchange.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>

#include "http/fake_transport.h"
#include "http/proxy_env.h"
#include "http/test_bodies.h"
#include "signature.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;
using Lines = std::vector<std::string>;

// Fixed Date value passed to every exchange, so that signatures and the Date line come out the
// same on each run.
constexpr std::string_view kDate = "Tue, 05 Mar 2024 09:07:03 +0900";

// The Authorization line the exchange must send, signed with the test's key.
std::string authorization(std::string_view method, std::string_view signedDigest,
                          std::string_view contentType, std::string_view resource) {
  // Builds the expected line with the same generateSignature, in the order method, digest, content
  // type, date, resource, so the tests check which inputs get signed rather than the signature
  // bytes; AKID matches the fixture's accessKey.
  return "Authorization: AWS AKID:" +
         generateSignature(method, signedDigest, contentType, kDate, resource).value();
}

// Packs text as one gzip member: 16 + MAX_WBITS asks zlib for the gzip wrapper, and the buffer
// gets deflateBound plus headroom so that a single deflate call with Z_FINISH writes everything
// before the string is cut to total_out.
std::string gzipped(std::string_view text) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, text.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A scripted answer: status, header fields in order, and a body given as pieces the fake hands
// over one after another, which lets a test split a body at chosen points.
ScriptedResponse response(long status, Fields fields = {}, std::vector<std::string> body = {}) {
  ScriptedResponse scripted;
  scripted.status = status;
  scripted.fields = std::move(fields);
  scripted.bodyPieces = std::move(body);
  return scripted;
}

// The body "moved" is what reaches the sink when a redirect is not followed, which
// RedirectsFollowTheRulesOfEachMethod checks.
ScriptedResponse redirect(long status, std::string location) {
  return response(status, {{"Location", std::move(location)}}, {"moved"});
}

class Exchange : public ::testing::Test {
 protected:
  // The value is true only for a 2xx final response; a non-2xx answer still comes back ok(), as
  // OnlyA2xxFinalResponseIsSuccess shows.
  Result<bool> send(std::string_view method, std::string_view resource, RequestBody* body = nullptr,
                    TransferObserver* observer = nullptr) {
    return exchange(method, resource, body, sink, observer,
                    ExchangeSettings{endpoint, accessKey, proxies, kDate}, transport);
  }

  // Returns the message, or records a failed expectation and returns a placeholder, so the
  // caller's EXPECT_EQ reports a mismatch instead of reading error() from a success.
  std::string failure(std::string_view method, std::string_view resource) {
    auto result = send(method, resource);
    EXPECT_FALSE(result.ok());
    return result.ok() ? "(no failure)" : result.error().message;
  }

  FakeTransport transport;
  ProxyEnvironment proxies;
  std::string endpoint = "http://h:9000/";
  std::string accessKey = "AKID";
  StringSink sink;
};

}  // namespace

TEST_F(Exchange, SignedRequestsCarryTheirHeadersInWireOrder) {
  endpoint = "http://Store.example:9000/base/";
  transport.responses = {response(204), response(200), response(200, {}, {"stored"})};

  auto deleted = send("DELETE", "b/a b");
  ASSERT_TRUE(deleted.ok());
  EXPECT_TRUE(*deleted);
  auto fetched = send("GET", "b");
  ASSERT_TRUE(fetched.ok());
  MemoryBody upload("XUFAKrxLKna5cZ2REBfFkg==", "hello");
  auto stored = send("PUT", "b/k", &upload);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(sink.body, "stored");

  // Requests pile up in the fake across the three sends, in call order.
  ASSERT_EQ(transport.requests.size(), 3u);
  const RecordedRequest& del = transport.requests[0];
  EXPECT_EQ(del.method, "DELETE");
  // The endpoint's path base/ stays in front of the resource and the host keeps its case; only the
  // space is escaped.
  EXPECT_EQ(del.url, "http://Store.example:9000/base/b/a%20b");
  // The fixture sets no proxy, so none is used.
  EXPECT_EQ(del.proxy, "");
  // The resource is signed as given, before it is escaped for the wire.
  EXPECT_EQ(del.headers, (Lines{"Host: Store.example:9000", "User-Agent: zelt-cli/0.0.0",
                                authorization("DELETE", "", "", "b/a b"),
                                "Date: Tue, 05 Mar 2024 09:07:03 +0900", "Accept-Encoding: gzip"}));
  // A DELETE carries neither a body nor a Content-Length line.
  EXPECT_FALSE(del.body.has_value());
  EXPECT_EQ(transport.requests[1].url, "http://Store.example:9000/base/b");
  // Without a Content-Length line, Authorization is the third header.
  EXPECT_EQ(transport.requests[1].headers[2], authorization("GET", "", "", "b"));

  const RecordedRequest& put = transport.requests[2];
  EXPECT_EQ(
      put.headers,
      (Lines{"Host: Store.example:9000", "User-Agent: zelt-cli/0.0.0", "Content-Length: 5",
             authorization("PUT", "XUFAKrxLKna5cZ2REBfFkg==", "application/octet-stream", "b/k"),
             "Content-Md5: XUFAKrxLKna5cZ2REBfFkg==", "Content-Type: application/octet-stream",
             "Date: Tue, 05 Mar 2024 09:07:03 +0900", "Accept-Encoding: gzip"}));
  EXPECT_EQ(put.body, "hello");
}

TEST_F(Exchange, EmptyUploadStillSaysItsLength) {
  MemoryBody upload("1B2M2Y8AsgTpgAmY7PhCfg==", "");
  transport.responses = {response(200)};
  ASSERT_TRUE(send("PUT", "b/", &upload).ok());
  EXPECT_EQ(transport.requests[0].url, "http://h:9000/b/");
  // Content-Length goes out even for zero bytes.
  EXPECT_EQ(transport.requests[0].headers[2], "Content-Length: 0");
  // The digest of zero bytes goes along, but the service signs an empty digest line.
  EXPECT_EQ(transport.requests[0].headers[3],
            authorization("PUT", "", "application/octet-stream", "b/"));
  EXPECT_EQ(transport.requests[0].headers[4], "Content-Md5: 1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(transport.requests[0].body, "");
}

// The body's own read error becomes the whole failure message, with no method or URL in front of
// it.
TEST_F(Exchange, ABodyThatCannotBeReadFailsWithItsOwnLine) {
  class BrokenBody final : public RequestBody {
   public:
    std::uint64_t length() const override { return 10; }
    std::string_view contentDigest() const override { return "digest"; }

   private:
    Result<std::size_t> readAt(std::uint64_t, std::span<char>) override {
      return Error{"read f: the file became shorter while it was being sent"};
    }
  } broken;
  transport.responses = {response(200)};
  auto result = send("PUT", "b/k", &broken);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "read f: the file became shorter while it was being sent");
}

// A bad escape in the resource gives the same parse message for every method, with no method
// prefix, and nothing reaches the transport.
TEST_F(Exchange, UnparsableUrlFailsBeforeSendingForEveryMethod) {
  for (const char* method : {"GET", "PUT", "DELETE"}) {
    EXPECT_EQ(failure(method, "b/%zz"), R"(parse http://h:9000/b/%zz: invalid URL escape "%zz")");
  }
  EXPECT_TRUE(transport.requests.empty());
}

// GET and PUT failures are framed as the capitalized method and the URL, then the cause; DELETE
// failures carry the cause alone.
TEST_F(Exchange, FailureLinesNameMethodAndUrlExceptForDelete) {
  endpoint = "";
  EXPECT_EQ(failure("DELETE", "b/k"), R"(unsupported protocol scheme "")");
  EXPECT_EQ(failure("GET", "b/k"), R"(Get b/k: unsupported protocol scheme "")");
  // Without "//", the text before the first colon is taken as the scheme.
  endpoint = "localhost:9000/";
  EXPECT_EQ(failure("PUT", "b/k"),
            R"(Put localhost:9000/b/k: unsupported protocol scheme "localhost")");
  // An empty host is refused before anything is sent.
  endpoint = "http:///";
  EXPECT_EQ(failure("GET", "b/k"), "Get http:///b/k: http: no Host in request URL");
  EXPECT_TRUE(transport.requests.empty());

  // User information in the endpoint is shown as u:*** in messages.
  endpoint = "https://u:secret@h/";
  ScriptedResponse refused;
  refused.failureBeforeHead = "connect to h:443: connection refused";
  // Both requests fail before any response head arrives.
  transport.responses = {refused, refused};
  EXPECT_EQ(failure("GET", "b/a b"),
            "Get https://u:***@h/b/a%20b: connect to h:443: connection refused");
  EXPECT_EQ(failure("DELETE", "b/k"), "connect to h:443: connection refused");
  // The network layer never sees the user information.
  EXPECT_EQ(transport.requests[0].url, "https://h/b/a%20b");

  // A CR LF in the key would end the Authorization line early, so the value is refused instead of
  // sent.
  accessKey = "AKID\r\nX-Injected: 1";
  EXPECT_EQ(failure("GET", "b/k"),
            "Get https://u:***@h/b/k: invalid header field value for Authorization");
}

// GET follows 301, 302, 303 and 307 but not 300 or 308; PUT follows only 302 and 303, as a GET;
// DELETE follows none of the listed statuses.
TEST_F(Exchange, RedirectsFollowTheRulesOfEachMethod) {
  const struct {
    const char* method;
    long status;
    const char* followUp;  // nullptr: not followed
  } cases[] = {
      {"GET", 301, "GET"},      {"GET", 302, "GET"},      {"GET", 303, "GET"},
      {"GET", 307, "GET"},      {"GET", 308, nullptr},    {"GET", 300, nullptr},
      {"PUT", 302, "GET"},      {"PUT", 303, "GET"},      {"PUT", 301, nullptr},
      {"PUT", 307, nullptr},    {"DELETE", 301, nullptr}, {"DELETE", 302, nullptr},
      {"DELETE", 303, nullptr}, {"DELETE", 307, nullptr},
  };
  MemoryBody upload("digest", "hello");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status));
    // A fresh fake for each case, so request indexes start at zero again.
    transport = FakeTransport{};
    sink.body.clear();
    transport.responses = {redirect(c.status, "/elsewhere"), response(200, {}, {"final"})};
    // Only a PUT carries the upload.
    auto result = send(c.method, "b/k", std::string_view(c.method) == "PUT" ? &upload : nullptr);
    ASSERT_TRUE(result.ok());
    if (c.followUp == nullptr) {
      EXPECT_EQ(transport.requests.size(), 1u);
      EXPECT_FALSE(*result);  // the redirect itself is the final response
      EXPECT_EQ(sink.body, "moved");
      continue;
    }
    ASSERT_EQ(transport.requests.size(), 2u);
    // A PUT redirected by 302 is not stored, whatever the follow-up brings.
    EXPECT_EQ(*result, std::string_view(c.method) != "PUT" || c.status != 302);
    EXPECT_EQ(sink.body, "final");
    const RecordedRequest& followUp = transport.requests[1];
    EXPECT_EQ(followUp.method, c.followUp);
    EXPECT_EQ(followUp.url, "http://h:9000/elsewhere");
    // The follow-up goes without body, Authorization, Date or content lines, and names the
    // previous URL as Referer.
    EXPECT_FALSE(followUp.body.has_value());
    EXPECT_EQ(followUp.headers, (Lines{"Host: h:9000", "User-Agent: zelt-cli/0.0.0",
                                       "Referer: http://h:9000/b/k", "Accept-Encoding: gzip"}));
  }
}

// Each Location resolves against the URL of the request it answered, not against the endpoint.
TEST_F(Exchange, FollowUpsResolveAgainstTheRedirectedUrl) {
  endpoint = "https://user:pw@a.example/";
  transport.responses = {redirect(302, "x/../y?q=1"), redirect(301, "//b.example:8080/z"),
                         redirect(307, "http://c.example/w#frag"), response(200)};
  ASSERT_TRUE(send("GET", "b/k/l").ok());
  ASSERT_EQ(transport.requests.size(), 4u);
  // x/../y replaces the last segment l and the dot segments fold away, giving b/k/y; the user
  // information is dropped from the follow-up URL.
  EXPECT_EQ(transport.requests[1].url, "https://a.example/b/k/y?q=1");
  EXPECT_EQ(transport.requests[1].headers[2], "Referer: https://a.example/b/k/l");
  // A scheme-relative Location keeps https and takes the new host and port, which also become the
  // Host line.
  EXPECT_EQ(transport.requests[2].url, "https://b.example:8080/z");
  EXPECT_EQ(transport.requests[2].headers[0], "Host: b.example:8080");
  EXPECT_EQ(transport.requests[2].headers[2], "Referer: https://a.example/b/k/y?q=1");
  // From https to http no Referer goes along.
  EXPECT_EQ(transport.requests[3].url, "http://c.example/w");
  // The fragment is dropped from the follow-up URL.
  EXPECT_EQ(transport.requests[3].headers,
            (Lines{"Host: c.example", "User-Agent: zelt-cli/0.0.0", "Accept-Encoding: gzip"}));
}

// Nine redirects and then the answer make ten requests, which is still allowed.
TEST_F(Exchange, AChainStopsAtTenRequests) {
  for (int i = 1; i <= 9; ++i)
    transport.responses.push_back(redirect(302, "/r" + std::to_string(i)));
  transport.responses.push_back(response(200, {}, {"after nine hops"}));
  ASSERT_TRUE(send("GET", "b/k").ok());
  EXPECT_EQ(transport.requests.size(), 10u);
  EXPECT_EQ(sink.body, "after nine hops");

  transport = FakeTransport{};
  // With eleven redirects scripted, the redirect to /r10 that answers the tenth request is
  // refused, and the message names that Location as given, not resolved.
  for (int i = 1; i <= 11; ++i)
    transport.responses.push_back(redirect(302, "/r" + std::to_string(i)));
  EXPECT_EQ(failure("GET", "b/k"), "Get /r10: stopped after 10 redirects");
  EXPECT_EQ(transport.requests.size(), 10u);
}

TEST_F(Exchange, RedirectFailuresAreFramedWithTheFollowUp) {
  MemoryBody upload("digest", "hello");
  // A 303 without Location fails; the PUT is framed as Get because its follow-up would be a GET,
  // and the URL is empty since there is none.
  transport.responses = {response(303, {}, {"no location"})};
  auto missing = send("PUT", "b/k", &upload);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "Get : 303 response missing Location header");

  // An ftp Location is refused before any further request.
  transport.responses = {redirect(302, "ftp://files.example/b/k")};
  EXPECT_EQ(failure("GET", "b/k"),
            R"(Get ftp://files.example/b/k: unsupported protocol scheme "ftp")");

  // A Location that does not parse is quoted, and the parse error follows it.
  transport.responses = {redirect(301, "/b/%zz")};
  EXPECT_EQ(
      failure("GET", "b/k"),
      R"(Get /b/%zz: failed to parse Location header "/b/%zz": parse /b/%zz: invalid URL escape "%zz")");

  ScriptedResponse refused;
  refused.failureBeforeHead = "connection refused";
  // The follow-up's failure is framed with the follow-up's method and URL, not with the PUT's.
  transport.responses = {redirect(302, "http://other/"), refused};
  auto put = send("PUT", "b/k", &upload);
  ASSERT_FALSE(put.ok());
  EXPECT_EQ(put.error().message, "Get http://other/: connection refused");
}

TEST_F(Exchange, WhatAServerNamesReachesTheLineEscaped) {
  // Control bytes from a Location are percent-escaped in URLs and written as C-style escapes in
  // the quoted header, so no raw control byte reaches the message.
  transport.responses = {redirect(302, "/\x1b]0;pwned\x07\x1b[2J")};
  EXPECT_EQ(
      failure("GET", "b/k"),
      R"(Get /%1B]0;pwned%07%1B[2J: failed to parse Location header )"
      R"("/\x1b]0;pwned\a\x1b[2J": parse /%1B]0;pwned%07%1B[2J: invalid control character in URL)");

  ScriptedResponse refused;
  refused.failureBeforeHead = "connection refused";
  transport = FakeTransport{};
  // Bytes from 0x80 upward in host and path are percent-escaped, both in the URL and in the peer,
  // which takes port 80 from the http scheme.
  transport.responses = {redirect(302, "http://h\xc2\x9b.example/\xff"), refused};
  EXPECT_EQ(failure("GET", "b/k"), "Get http://h%C2%9B.example/%FF: connection refused");
  ASSERT_EQ(transport.requests.size(), 2u);
  EXPECT_EQ(transport.requests[1].peer, "h%C2%9B.example:80");
}

TEST_F(Exchange, ARedirectBodyThatBreaksOffDoesNotMatter) {
  ScriptedResponse broken = redirect(302, "/next");
  // The error while reading the redirect's body is dropped, because the follow-up's answer becomes
  // the result.
  broken.failureAfterBody = "connection closed before the end of the body";
  transport.responses = {broken, response(200, {}, {"ok"})};
  ASSERT_TRUE(send("GET", "b/k").ok());
  EXPECT_EQ(sink.body, "ok");
}

TEST_F(Exchange, GzipBodiesArriveDecoded) {
  std::string text;
  // Deterministic text, large enough that its packed form spans several pieces.
  for (int i = 0; i < 50000; ++i) text.append(std::to_string(i * 7919 % 10007)).append(" ");
  const std::string packed = gzipped(text);
  const std::size_t third = packed.size() / 3;
  // The first cut falls inside the gzip header, so the decoder has to carry its state across
  // writes.
  const std::vector<std::string> pieces = {packed.substr(0, 10), packed.substr(10, third),
                                           packed.substr(10 + third)};
  transport.responses = {response(200, {{"content-encoding", "gzip"}}, pieces)};
  ASSERT_TRUE(send("GET", "b/k").ok());
  EXPECT_EQ(sink.body, text);

  // A series of members is one body.
  sink.body.clear();
  transport.responses = {
      response(200, {{"Content-Encoding", "gzip"}}, {gzipped("one "), gzipped("two")})};
  ASSERT_TRUE(send("GET", "b/k").ok());
  EXPECT_EQ(sink.body, "one two");

  // One gzip coding, by either name and in any case, is decoded; any other
  // coding is passed on as sent.
  for (const char* other : {"GZIP", "x-gzip"}) {
    sink.body.clear();
    transport.responses = {response(200, {{"Content-Encoding", other}}, {packed})};
    ASSERT_TRUE(send("GET", "b/k").ok());
    EXPECT_EQ(sink.body, text) << other;
  }
  for (const char* other : {"gzip, gzip", "deflate"}) {
    sink.body.clear();
    transport.responses = {response(200, {{"Content-Encoding", other}}, {packed})};
    ASSERT_TRUE(send("GET", "b/k").ok());
    EXPECT_EQ(sink.body, packed) << other;
  }

  // An empty body is empty, not an error.
  sink.body.clear();
  transport.responses = {response(204, {{"Content-Encoding", "gzip"}})};
  ASSERT_TRUE(send("DELETE", "b/k").ok());
  EXPECT_EQ(sink.body, "");
}

TEST_F(Exchange, BrokenBodiesFailWithTheReadErrorAlone) {
  const std::string packed = gzipped("some text that is compressed");
  transport.responses = {response(200, {{"Content-Encoding", "gzip"}}, {packed.substr(0, 20)})};
  // A truncated member is an error, not a short body.
  EXPECT_EQ(failure("GET", "b/k"), "gzip: compressed data ends too early");

  transport.responses = {response(200, {{"Content-Encoding", "gzip"}}, {"not gzip at all"})};
  EXPECT_EQ(failure("GET", "b/k"), "gzip: incorrect header check");

  ScriptedResponse cut = response(200, {}, {"part"});
  cut.failureAfterBody = "connection closed before the end of the body";
  transport.responses = {cut};
  // The read error stands alone, without method or URL, for a PUT as well.
  EXPECT_EQ(failure("PUT", "b/k"), "connection closed before the end of the body");
}

TEST_F(Exchange, SinkErrorsComeBackUnchanged) {
  class FailingSink final : public ResponseSink {
   public:
    Status write(std::string_view) override { return Error{"write out: no space left on device"}; }
  } failing;
  transport.responses = {response(200, {}, {"body"})};
  // Calls exchange directly because the fixture's send always passes its own sink.
  auto result = exchange("GET", "b/k", nullptr, failing, nullptr,
                         ExchangeSettings{endpoint, accessKey, proxies, kDate}, transport);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "write out: no space left on device");
}

TEST_F(Exchange, ObserverSeesTheProgress) {
  struct Recorder final : TransferObserver {
    void progress(std::uint64_t, std::uint64_t, std::uint64_t downloaded, std::uint64_t) override {
      seen.push_back(downloaded);
    }
    std::vector<std::uint64_t> seen;
  } recorder;
  transport.responses = {response(200, {}, {"abc", "de"})};
  ASSERT_TRUE(send("GET", "b/k", nullptr, &recorder).ok());
  // The third progress argument is the running total downloaded, reported after each piece: 3
  // after "abc", then 5 after "de".
  EXPECT_EQ(recorder.seen, (std::vector<std::uint64_t>{3, 5}));
}

TEST_F(Exchange, ProxiesComeFromTheEnvironmentSettings) {
  // A proxy given without a scheme is taken as http.
  proxies.httpProxy = "proxy.example:3128";
  transport.responses = {response(200), response(200)};
  ASSERT_TRUE(send("GET", "b/k").ok());
  EXPECT_EQ(transport.requests[0].proxy, "http://proxy.example:3128");
  EXPECT_EQ(transport.requests[0].proxyPeer, "proxy.example:3128");
  // This loopback endpoint is not sent through the proxy.
  endpoint = "http://127.0.0.1:9000/";
  ASSERT_TRUE(send("GET", "b/k").ok());
  EXPECT_EQ(transport.requests[1].proxy, "");

  // Messages name the port the proxy is reached at, its scheme's when it names none.
  endpoint = "http://h/";
  proxies.httpProxy = "socks5h://[::1]";
  transport.responses = {response(200)};
  ASSERT_TRUE(send("GET", "b/k").ok());
  EXPECT_EQ(transport.requests[2].proxy, "socks5h://[::1]:1080");
  EXPECT_EQ(transport.requests[2].proxyPeer, "[::1]:1080");

  endpoint = "http://h/";
  proxies.httpProxy = "http://%zz";
  EXPECT_EQ(
      failure("GET", "b/k"),
      R"(Get http://h/b/k: invalid proxy address "http://%zz": parse http://%zz: invalid URL escape "%zz")");
  // A DELETE again shows the cause alone.
  EXPECT_EQ(failure("DELETE", "b/k"),
            R"(invalid proxy address "http://%zz": parse http://%zz: invalid URL escape "%zz")");
}

TEST_F(Exchange, OnlyA2xxFinalResponseIsSuccess) {
  const struct {
    long status;
    bool success;
  } cases[] = {{200, true},  {204, true},  {299, true},  {199, false}, {300, false},
               {304, false}, {404, false}, {500, false}, {503, false}};
  for (const auto& c : cases) {
    for (const char* method : {"GET", "PUT", "DELETE"}) {
      SCOPED_TRACE(std::string(method) + " " + std::to_string(c.status));
      transport.responses = {response(c.status, {}, {"response"})};
      auto result = send(method, "b/k");
      // Every status is a completed exchange; only the value tells 2xx from the rest.
      ASSERT_TRUE(result.ok()) << result.error().message;
      EXPECT_EQ(*result, c.success);
    }
  }
}
