#include "put_object.h"

#include <string>

#include "exchange.h"
#include "print_line.h"
#include "transfer/body_spool.h"
#include "transfer/progress_meter.h"
#include "transfer/unnamed_file.h"
#include "transfer/upload_source.h"

bool putObject(std::string_view bucket, std::string_view key, std::string_view body) {
  if (Status prepared = prepareExchange(); !prepared) {
    printLine(prepared.error().message);
    return false;
  }
  // A body from a pipe and the answer may both wait in TMPDIR.
  if (Status usable = checkTemporaryDirectory(); !usable) {
    printLine(usable.error().message);
    return false;
  }
  const InterruptNotes notes{
      "interrupted: nothing was sent, nothing was stored\n",
      "interrupted: the upload did not finish, nothing was stored\n",
      "interrupted: the whole object was sent, the store may have kept it\n"};
  ProgressMeter meter;
  meter.noteInterrupts(notes, meter.travel());
  meter.start(ProgressMeter::Pass::kInput);
  Result<UploadSource> source = UploadSource::open(body, &meter);
  meter.finish();
  if (!source) {
    printLine(source.error().message);
    return false;
  }

  meter.start(ProgressMeter::Pass::kUpload);
  // The response waits until it is whole, so a failure mid-body prints only its line.
  BodySpool response;
  Result<bool> stored = exchange("PUT", objectResource(bucket, key), &*source, response, &meter);
  meter.finish();

  // A file that changed size while it was sent explains a failed exchange better
  // than the exchange can, and makes even a stored object suspect.
  if (Status unchanged = source->checkUnchanged(); !unchanged) {
    printLine(unchanged.error().message);
    return false;
  }
  if (!stored) {
    printLine(stored.error().message);
    return false;
  }
  const bool done = printBodyLine(response) && *stored;
  if (done) meter.summarize();
  return done;
}
