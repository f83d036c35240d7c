// Streaming decoder of a gzip-encoded response body (one or more members, as
// the format allows), feeding the decoded bytes to a sink as they come.
#pragma once

#include <zlib.h>

#include <memory>
#include <string_view>

#include "http/transfer_interface.h"
#include "result.h"

// Whether a response's body is decoded as gzip: its Content-Encoding, over all
// its lines, names one coding, "gzip" or its old name "x-gzip", in any letter
// case. Any other coding ("deflate", "gzip, gzip") is left as the store sent it.
bool isGzipCoded(const ResponseHead& head);

class GzipDecoder {
 public:
  explicit GzipDecoder(ResponseSink& out);
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Decodes the next piece of the body. The error is the sink's own, or the
  // cause of a corrupt stream ("gzip: incorrect header check").
  Status decode(std::string_view piece);

  // At the end of the body: an error when the stream stopped inside a member.
  // An empty body is an empty text, not an error.
  Status finish();

 private:
  ResponseSink& out_;
  z_stream stream_{};
  bool inMember_ = false;
  std::unique_ptr<unsigned char[]> buffer_;
  int initResult_;
};
