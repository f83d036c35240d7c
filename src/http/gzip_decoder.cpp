/*
 * Decodes a gzip response body as it streams in and passes the decoded bytes to the sink in chunks
 * of up to 256 KiB. The decoder's zlib state is set up once in the constructor and reused for
 * every member of the body, being reset each time a member ends and more input follows. Each call
 * to decode drains its whole piece before returning, and finish only reports a body that stopped
 * inside a member.
 */
#include "http/gzip_decoder.h"

#include <string_view>
#include <vector>

#include "text/string_tools.h"

namespace {
constexpr std::size_t kBufferSize = 256 * 1024;
// Adding 16 to the window bits makes zlib accept only a gzip wrapper, so a raw or zlib-wrapped
// deflate stream fails with a header error.
constexpr int kGzipOnly = 16 + MAX_WBITS;
}  // namespace

bool isGzipCoded(const ResponseHead& head) {
  const std::vector<std::string_view> codings = head.listItems("Content-Encoding");
  return codings.size() == 1 &&
         (sameIgnoringCase(codings.front(), "gzip") || sameIgnoringCase(codings.front(), "x-gzip"));
}

GzipDecoder::GzipDecoder(ResponseSink& out)
    : out_(out),
      buffer_(std::make_unique<unsigned char[]>(kBufferSize)),
      initResult_(inflateInit2(&stream_, kGzipOnly)) {}

GzipDecoder::~GzipDecoder() {
  if (initResult_ == Z_OK) inflateEnd(&stream_);
}

Status GzipDecoder::decode(std::string_view piece) {
  // zlib could not set up its state (out of memory): nothing can be decoded.
  if (initResult_ != Z_OK) return Error{std::string("gzip: ") + zError(initResult_)};
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
  stream_.avail_in = static_cast<uInt>(piece.size());
  while (stream_.avail_in > 0) {
    if (!inMember_) {
      // Another member follows the one that ended: the format allows a series.
      inflateReset(&stream_);
      inMember_ = true;
    }
    stream_.next_out = buffer_.get();
    stream_.avail_out = kBufferSize;
    const int result = inflate(&stream_, Z_NO_FLUSH);
    const std::size_t produced = kBufferSize - stream_.avail_out;
    // Z_BUF_ERROR with some output means the output buffer filled up, so the loop goes on; with no
    // output at all it means no progress, and that counts as an error.
    if (result != Z_OK && result != Z_STREAM_END && !(result == Z_BUF_ERROR && produced > 0)) {
      return Error{std::string("gzip: ") +
                   (stream_.msg != nullptr ? stream_.msg : "corrupt compressed data")};
    }
    if (produced > 0) {
      Status written =
          out_.write(std::string_view(reinterpret_cast<const char*>(buffer_.get()), produced));
      if (!written) return written;
    }
    if (result == Z_STREAM_END) inMember_ = false;
  }
  return success();
}

Status GzipDecoder::finish() {
  // inMember_ starts false and is cleared at each member's end, so an empty body or one ending on
  // a member boundary succeeds.
  if (inMember_) return Error{"gzip: compressed data ends too early"};
  return success();
}
