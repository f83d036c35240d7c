#include "delete_object.h"

#include <string>

#include "exchange.h"
#include "print_line.h"
#include "signature.h"
#include "transfer/body_spool.h"

bool deleteObject(std::string_view bucket, std::string_view key) {
  const std::string date = formatRequestDate();
  std::string resource;
  resource.reserve(bucket.size() + key.size() + 1);
  resource.append(bucket).append("/").append(key);
  const std::string signature = generateSignature("DELETE", "", "", date, resource);

  // The answer waits until it is whole, so a failure mid-body prints only its line.
  BodySpool sink;
  const SignedRequest request{
      .method = "DELETE", .resource = resource, .date = date, .signature = signature};
  auto answer = sendSignedRequest(request, sink);
  if (!answer) {
    printLine(answer.error().message);
    return false;
  }
  // The answer is printed whatever its status, but only a 2xx answer is a deletion.
  const bool printed = printBodyLine(sink);
  return printed && answer->status >= 200 && answer->status <= 299;
}
