// The header lines of the exchange's requests, in the order they go on the wire.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/transfer_interface.h"
#include "http/url.h"
#include "result.h"

// The first request of a chain: Host, User-Agent, Content-Length (PUT only,
// also when 0), then Authorization, Content-Md5, Content-Type (with a body only) and
// Date, then Accept-Encoding: gzip. Fails on a value that would break the
// request apart: "invalid header field value for Authorization".
Result<std::vector<std::string>> signedRequestHeaders(
    const Url& url, std::string_view method, std::string_view accessKey, std::string_view date,
    std::string_view signature, const RequestBody* body, std::string_view contentType);

// A redirect follow-up: unsigned, no upload headers, Referer when not empty.
std::vector<std::string> followUpHeaders(const Url& url, std::string_view referer);
