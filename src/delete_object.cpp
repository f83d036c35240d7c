#include "delete_object.h"

#include "exchange.h"
#include "print_line.h"
#include "transfer/body_spool.h"
#include "transfer/unnamed_file.h"

bool deleteObject(std::string_view bucket, std::string_view key) {
  // The response waits until it is whole, in TMPDIR beyond memory, so a
  // failure mid-body prints only its line.
  if (Status usable = checkTemporaryDirectory(); !usable) {
    printLine(usable.error().message);
    return false;
  }
  BodySpool sink;
  Result<bool> deleted = exchange("DELETE", objectResource(bucket, key), nullptr, sink, nullptr);
  if (!deleted) {
    printLine(deleted.error().message);
    return false;
  }
  // The response is printed whatever its status, but only a 2xx response is a deletion.
  return printBodyLine(sink) && *deleted;
}
