/*
 * Checks how bodyFraming decides the framing of a response body from its status and fields, and
 * which Content-Encoding values isGzipCoded takes as one gzip coding. outcome turns each framing,
 * or the error message, into a string, so that a whole table of heads can be compared in one loop.
 */
#include "http/body_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "http/gzip_decoder.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Prefix every framing error is expected to carry.
constexpr std::string_view kMalformed = "malformed http response: ";

std::string outcome(long status, const Fields& fields) {
  const Result<BodyFraming> framing = bodyFraming(ResponseHead{status, fields});
  if (!framing) return framing.error().message;
  switch (*framing) {
    case BodyFraming::kNoBody:
      return "no body";
    case BodyFraming::kLength:
      return "length";
    case BodyFraming::kChunked:
      return "chunked";
    case BodyFraming::kConnectionEnd:
      return "connection end";
  }
  // Reached only if the value is none of the four cases in the switch.
  return "?";
}

}  // namespace

// Chunked is accepted in any case, with spaces around it and an empty element after it; any other
// coding, a repeated chunked or an empty value is refused and quoted with control bytes escaped.
// Identity with a length is reported as unsupported, and chunked with a length as
// Transfer-Encoding with Content-Length. For 204 and 304 the Transfer-Encoding checks are skipped,
// but conflicting Content-Length values are still refused.
TEST(BodyFraming, TakesChunkedAloneAndRefusesEveryOtherCoding) {
  const std::string unsupported = std::string(kMalformed) + "unsupported Transfer-Encoding ";
  const std::string withLength = std::string(kMalformed) + "Transfer-Encoding with Content-Length";
  const struct {
    long status;
    Fields fields;
    std::string expected;
  } cases[] = {
      {200, {}, "connection end"},
      {200, {{"Content-Length", "10"}}, "length"},
      {200, {{"content-length", "10"}, {"Content-Length", "10, 10"}}, "length"},
      {200, {{"Transfer-Encoding", "chunked"}}, "chunked"},
      {200, {{"transfer-encoding", "Chunked"}}, "chunked"},
      {200, {{"Transfer-Encoding", " CHUNKED ,"}}, "chunked"},
      {200, {{"Transfer-Encoding", "identity"}}, unsupported + "\"identity\""},
      {200, {{"Transfer-Encoding", "gzip"}}, unsupported + "\"gzip\""},
      {200, {{"Transfer-Encoding", "gzip, chunked"}}, unsupported + "\"gzip, chunked\""},
      // The lines of a field are one list.
      {200,
       {{"Transfer-Encoding", "gzip"}, {"Transfer-Encoding", "chunked"}},
       unsupported + "\"gzip, chunked\""},
      {200, {{"Transfer-Encoding", "chunked, chunked"}}, unsupported + "\"chunked, chunked\""},
      {200, {{"Transfer-Encoding", "chunked, identity"}}, unsupported + "\"chunked, identity\""},
      {200, {{"Transfer-Encoding", ""}}, unsupported + "\"\""},
      {200, {{"Transfer-Encoding", "gzip\x1b[2J"}}, unsupported + "\"gzip\\x1b[2J\""},
      {200,
       {{"Content-Length", "10"}, {"Transfer-Encoding", "identity"}},
       unsupported + "\"identity\""},
      {200, {{"Content-Length", "10"}, {"Transfer-Encoding", "chunked"}}, withLength},
      {302, {{"Transfer-Encoding", "chunked"}, {"Content-Length", "0"}}, withLength},
      // No body follows these, so how it would be framed does not matter.
      {204, {{"Transfer-Encoding", "gzip"}, {"Content-Length", "10"}}, "no body"},
      {304, {{"Transfer-Encoding", "identity"}}, "no body"},
      {200,
       {{"Content-Length", "5"}, {"Content-Length", "6"}},
       std::string(kMalformed) + "conflicting Content-Length"},
      {204, {{"Content-Length", "5, 6"}}, std::string(kMalformed) + "conflicting Content-Length"},
  };
  for (const auto& [status, fields, expected] : cases) {
    std::string shown = std::to_string(status);
    // Puts the status and every field into the failure output, since several cases share the same
    // expected text.
    for (const auto& [name, value] : fields) shown += " | " + name + ": " + value;
    EXPECT_EQ(outcome(status, fields), expected) << shown;
  }
}

// Only a single gzip or x-gzip token counts, in any case and with spaces around it; lists,
// repeated lines and parameters do not.
TEST(GzipCoding, IsOneGzipCodingByEitherNameInAnyCase) {
  const struct {
    Fields fields;
    bool decoded;
  } cases[] = {
      {{{"Content-Encoding", "gzip"}}, true},
      {{{"content-encoding", "GZIP"}}, true},
      {{{"Content-Encoding", "x-gzip"}}, true},
      {{{"Content-Encoding", " X-Gzip "}}, true},
      {{}, false},
      {{{"Content-Encoding", "deflate"}}, false},
      {{{"Content-Encoding", "br"}}, false},
      {{{"Content-Encoding", "identity"}}, false},
      {{{"Content-Encoding", "gzip, gzip"}}, false},
      {{{"Content-Encoding", "gzip"}, {"Content-Encoding", "gzip"}}, false},
      {{{"Content-Encoding", "gzip, identity"}}, false},
      {{{"Content-Encoding", "gzip;q=1"}}, false},
  };
  for (const auto& [fields, decoded] : cases) {
    EXPECT_EQ(isGzipCoded(ResponseHead{200, fields}), decoded)
        << (fields.empty() ? "(none)" : fields.front().second);
  }
}
