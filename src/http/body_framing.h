// How the body of a response ends, as this program reads it. A request asks for
// no transfer coding, so chunked alone is taken: under any other list libcurl
// reads the body to the connection's end, where a cut passes for the end, or
// takes chunked wherever the list names it and leaves the rest still coded.
// Deciding the framing here, from the head alone, keeps libcurl's reading and
// the program's the same.
#pragma once

#include "http/transfer_interface.h"
#include "result.h"

enum class BodyFraming {
  kNoBody,         // 204 and 304 carry none, whatever their head says
  kLength,         // Content-Length
  kChunked,        // Transfer-Encoding: chunked
  kConnectionEnd,  // neither: the body ends where the connection does
};

// The framing of a final response (status 200 or more), or why its head is
// refused, as the whole cause:
// "malformed http response: conflicting Content-Length" (fields or list items
// that differ), "malformed http response: Transfer-Encoding with Content-Length",
// "malformed http response: unsupported Transfer-Encoding \"gzip, chunked\"" (any
// list of codings but chunked once; names compare without regard to case).
Result<BodyFraming> bodyFraming(const ResponseHead& head);
