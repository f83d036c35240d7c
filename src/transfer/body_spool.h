// Holds the body of a download until it is known to be whole and wanted: in
// memory up to a small bound, beyond it in a temporary file that has no name
// (so no failure can leave it behind), preferably in the outfile's directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "exchange.h"
#include "result.h"
#include "transfer/unique_fd.h"

class BodySpool final : public ResponseSink {
 public:
  explicit BodySpool(std::string_view outfile) : outfile_(outfile) {}

  Status write(std::string_view chunk) override;
  std::uint64_t size() const { return fileSize_ + buffer_.size(); }
  // Whether the body went beyond memory into a temporary file.
  bool spilled() const { return file_.valid(); }

  // Stores the body in the outfile: a new file is created with mode 0777 less the
  // umask; an existing one keeps its inode, mode and owner, and space for the new
  // length is reserved before its old bytes are overwritten. A new file that
  // cannot be written whole is removed again.
  Status saveToOutfile();
  // Writes the whole body to an open descriptor, e.g. standard output.
  Status copyTo(int fd, std::string_view name);

 private:
  Status createFile();
  Status flush();
  bool linkNewOutfile();
  Status writeOutfile(int out);
  Status copyBody(int to, std::string_view name);
  Error spoolError(std::string_view step, int errorNumber) const;

  std::string outfile_;
  std::string buffer_;
  UniqueFd file_;
  std::string fileDir_;  // where the temporary file lies
  bool fileBesideOutfile_ = false;
  std::uint64_t fileSize_ = 0;
};
