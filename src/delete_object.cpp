#include "delete_object.h"

#include "exchange.h"
#include "print_line.h"
#include "transfer/body_spool.h"

bool deleteObject(std::string_view bucket, std::string_view key) {
  // The response waits until it is whole, so a failure mid-body prints only its line.
  BodySpool sink;
  Result<bool> deleted = exchange("DELETE", objectResource(bucket, key), nullptr, sink, nullptr);
  if (!deleted) {
    printLine(deleted.error().message);
    return false;
  }
  // The response is printed whatever its status, but only a 2xx response is a deletion.
  return printBodyLine(sink) && *deleted;
}
