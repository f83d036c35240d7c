// The local file a download ends in. It is checked before anything is sent, so
// that a download nobody could store fails at once, and it changes only when the
// whole body is at hand, from the old file to the new one in one step wherever
// the file system allows, so that no failure, signal or second run tears it.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "result.h"
#include "transfer/body_spool.h"
#include "transfer/replaced_metadata.h"

class Outfile {
 public:
  // Fails with "open <path>: <reason>" when the outfile could not be written: an
  // empty path, a directory, a missing directory, an existing file that cannot be
  // opened for writing, or a new file in a directory that cannot be written.
  static Result<Outfile> check(std::string_view path);

  // The file that changes: the outfile, or the file its symbolic link names (the
  // link stays a link). A spool made for it keeps its body beside it.
  const std::string& target() const { return target_; }

  // Makes the outfile hold the body. A regular file in a writable directory is
  // replaced by a new file that ends as a write into the old one would leave it
  // (see ReplacedMetadata). Where that would lose something (an owner, attribute
  // or flag the process cannot set, another hard link, a directory it cannot write, a
  // device or pipe, a descriptor's link such as /dev/stdout) the file is
  // overwritten in place instead, under an exclusive lock, once the space is
  // known to be there. Terminating signals wait until the change is complete.
  Status store(BodySpool& body) const;

 private:
  Outfile(std::string_view path, std::string target) : path_(path), target_(std::move(target)) {}

  // Whether the file could be replaced; false, with nothing changed, where it has
  // to be overwritten in place after all.
  Result<bool> replace(BodySpool& body, const ReplacedMetadata* old) const;
  Status overwrite(BodySpool& body) const;
  Error failure(std::string_view step, int errorNumber) const;
  // The same line around a reason a lower step gave.
  Error failure(std::string_view step, const Error& reason) const;

  std::string path_;    // as the user named it, for the lines
  std::string target_;  // after symbolic links
  bool inPlaceOnly_ = false;
  // What a new file must take over from the existing outfile, when this process
  // can give it all; empty where the outfile must be written in place.
  std::optional<ReplacedMetadata> carried_;
};
