#include "get_object.h"

#include <cstdio>
#include <string>

#include "exchange.h"
#include "print_line.h"
#include "signature.h"
#include "transfer/body_spool.h"
#include "transfer/file_path.h"
#include "transfer/outfile.h"
#include "transfer/progress_meter.h"

bool getObject(std::string_view bucket, std::string_view key, std::string_view outfile) {
  // A file that could not be written fails the command before the download.
  Result<Outfile> target = Outfile::check(outfile);
  if (!target) {
    printLine(target.error().message);
    return false;
  }
  const std::string date = formatRequestDate();
  std::string resource;
  resource.append(bucket).append("/").append(key);
  const std::string signature = generateSignature("GET", "", "", date, resource);

  BodySpool body(outfile, directoryOf(target->target()));
  ProgressMeter meter("get", ProgressMeter::Direction::kDownload);
  SignedRequest request{.method = "GET",
                        .resource = resource,
                        .date = date,
                        .signature = signature,
                        .observer = &meter};
  Result<ExchangeAnswer> exchanged = sendSignedRequest(request, body);
  meter.finish();
  if (!exchanged) {
    printLine(exchanged.error().message);
    return false;
  }

  // An error answer (a mistyped key, a missing permission) must not replace the
  // user's file: its body is shown instead, as the other commands show answers.
  if (exchanged->status < 200 || exchanged->status > 299) {
    std::fflush(stdout);
    if (Status shown = body.copyTo(1, "standard output"); shown) printLine("");
    return false;
  }
  if (Status saved = target->store(body); !saved) {
    printLine(saved.error().message);
    return false;
  }
  return true;
}
