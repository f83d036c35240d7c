#include "list_objects.h"

#include <string>

#include "exchange.h"
#include "signature.h"
#include "stdout_line.h"
#include "xmljson/xml_to_json.h"

bool listObjects(std::string_view bucket) {
  const std::string date = formatRequestDate();
  // The listing's resource is the bucket alone: no slash, no query.
  const std::string signature = generateSignature("GET", "", "", date, bucket);

  StringSink sink;
  const SignedRequest request{"GET", bucket, date, signature, nullptr, nullptr};
  auto answer = sendSignedRequest(request, sink);
  if (!answer) {
    printLine(answer.error().message);
    return false;
  }
  // An error document is converted like a listing; the JSON text ends with its own
  // line feed, so the output ends with an empty line.
  const bool printed = printLine(xmlToJson(sink.body));
  return printed && answer->status >= 200 && answer->status <= 299;
}
