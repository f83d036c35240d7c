#include "get_object.h"

#include <utility>

#include "exchange.h"
#include "print_line.h"
#include "text/terminal_safe.h"
#include "transfer/body_spool.h"
#include "transfer/held_signals.h"
#include "transfer/outfile.h"
#include "transfer/progress_meter.h"
#include "transfer/unnamed_file.h"

bool getObject(std::string_view bucket, std::string_view key, std::string_view outfile) {
  // A file that could not be written, or a TMPDIR that cannot hold the body
  // while it comes, fails the command before the download.
  Result<Outfile> target = Outfile::check(outfile);
  if (!target) {
    printLine(target.error().message);
    return false;
  }
  SpoolPlace place = target->spoolPlace();
  if (!place.folder.valid()) {
    if (Status usable = checkTemporaryDirectory(); !usable) {
      printLine(usable.error().message);
      return false;
    }
  }
  BodySpool body(outfile, std::move(place));
  const std::string shown = terminalSafe(outfile);
  const InterruptNotes notes{"interrupted: nothing was written to " + shown + "\n",
                             "interrupted: " + shown + " holds part of the object\n",
                             "interrupted: " + shown + " holds the whole object\n"};
  ProgressMeter meter;
  meter.noteInterrupts(notes, &outfileChange);
  meter.start(ProgressMeter::Pass::kDownload);
  Result<bool> found = exchange("GET", objectResource(bucket, key), nullptr, body, &meter);
  meter.finish();
  if (!found) {
    printLine(found.error().message);
    return false;
  }

  // An error response (a mistyped key, a missing permission) must not replace the
  // user's file: its body is shown instead, as the other commands show responses.
  if (!*found) {
    (void)printBodyLine(body);
    return false;
  }
  if (Status saved = target->store(body); !saved) {
    printLine(saved.error().message);
    return false;
  }
  meter.summarize();
  return true;
}
