// Holds the body of a download until it is known to be whole and wanted: in
// memory up to a small bound, beyond it in a temporary file that has no name
// (so no failure can leave it behind): in the outfile's folder where the
// finished file is to become the outfile without a copy, else in TMPDIR.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "http/transfer_interface.h"
#include "os/file_io.h"
#include "result.h"

// Where a body that goes beyond memory waits: in the folder it is to become the
// outfile in, made with `mode` (before the umask), or, with no folder, in
// TMPDIR, else /tmp, private to this process.
struct SpoolPlace {
  UniqueFd folder;
  mode_t mode = 0600;
};

class BodySpool final : public ResponseSink {
 public:
  // A body that is only to be printed: it waits in TMPDIR, else /tmp.
  BodySpool() = default;
  // A body for `outfile` that spills into `place`; failures in the outfile's
  // folder are the outfile's own.
  BodySpool(std::string_view outfile, SpoolPlace place)
      : outfile_(outfile), place_(std::move(place)) {}

  Status write(std::string_view chunk) override;
  std::uint64_t size() const { return fileSize_ + buffer_.size(); }
  // Whether the body went beyond memory into a temporary file.
  bool spilled() const { return file_.valid(); }

  // The temporary file, holding the whole body, when it is an unnamed file in
  // the outfile's folder that can be given a name there; -1 when the body lies
  // elsewhere. The spool keeps owning the descriptor.
  Result<int> unnamedFileBeside();
  // Writes the whole body to an open descriptor, e.g. standard output.
  Status copyTo(int fd, std::string_view name);

 private:
  Status createFile();
  Status flush();
  Status copyBody(int to, std::string_view name);
  Error spoolError(std::string_view step, int errorNumber) const;

  std::string outfile_;
  SpoolPlace place_;
  std::string buffer_;
  UniqueFd file_;
  std::string fileFolder_;  // where the temporary file lies
  bool fileBesideOutfile_ = false;
  bool fileUnnamed_ = false;  // made with O_TMPFILE, so that it can be linked
  std::uint64_t fileSize_ = 0;
};
