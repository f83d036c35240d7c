#include "put_object.h"

#include <string>

#include "exchange.h"
#include "print_line.h"
#include "signature.h"
#include "transfer/body_spool.h"
#include "transfer/progress_meter.h"
#include "transfer/upload_source.h"

namespace {

constexpr std::string_view kContentType = "application/octet-stream";

}  // namespace

bool putObject(std::string_view bucket, std::string_view key, std::string_view body) {
  ProgressMeter hashMeter("md5", ProgressMeter::Direction::kUpload);
  Result<UploadSource> source = UploadSource::open(body, &hashMeter);
  hashMeter.finish();
  if (!source) {
    printLine(source.error().message);
    return false;
  }

  const std::string date = formatRequestDate();
  std::string resource;
  resource.append(bucket).append("/").append(key);
  // The request always carries Content-MD5, even the digest of zero bytes, but
  // the service signs an empty digest line for an empty body.
  const std::string_view signedDigest =
      source->length() > 0 ? source->contentDigest() : std::string_view();
  const std::string signature =
      generateSignatureFromDigest("PUT", signedDigest, kContentType, date, resource);

  ProgressMeter meter("put", ProgressMeter::Direction::kUpload);
  SignedRequest request{.method = "PUT",
                        .resource = resource,
                        .date = date,
                        .signature = signature,
                        .body = &*source,
                        .contentType = kContentType,
                        .observer = &meter};
  // The answer waits until it is whole, so a failure mid-body prints only its line.
  BodySpool answer;
  Result<ExchangeAnswer> exchanged = sendSignedRequest(request, answer);
  meter.finish();

  // A file that changed size while it was sent explains a failed exchange better
  // than the exchange can, and makes even a stored object suspect.
  if (Status unchanged = source->checkUnchanged(); !unchanged) {
    printLine(unchanged.error().message);
    return false;
  }
  if (!exchanged) {
    printLine(exchanged.error().message);
    return false;
  }
  const bool printed = printBodyLine(answer);
  // A 302 sends the upload elsewhere without storing it (often to a login page),
  // while a 303 says the PUT was handled and its result is to be seen there.
  if (exchanged->firstStatus == 302) return false;
  return printed && exchanged->status >= 200 && exchanged->status < 300;
}
