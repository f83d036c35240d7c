#include "delete_object.h"

#include <cstdio>
#include <string>

#include "exchange.h"
#include "signature.h"

namespace {

// One line on standard output; false when it could not be written whole.
bool printLine(std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                       std::fputc('\n', stdout) != EOF;
  return std::fflush(stdout) == 0 && written;
}

}  // namespace

bool deleteObject(std::string_view bucket, std::string_view key) {
  const std::string date = formatRequestDate();
  std::string resource;
  resource.reserve(bucket.size() + key.size() + 1);
  resource.append(bucket).append("/").append(key);
  const std::string signature = generateSignature("DELETE", "", "", date, resource);

  StringSink sink;
  const SignedRequest request{"DELETE", resource, date, signature, nullptr, nullptr};
  auto answer = sendSignedRequest(request, sink);
  if (!answer) {
    printLine(answer.error().message);
    return false;
  }
  // The answer is printed whatever its status, but only a 2xx answer is a deletion.
  const bool printed = printLine(sink.body);
  return printed && answer->status >= 200 && answer->status <= 299;
}
