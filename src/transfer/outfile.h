// The local file a download ends in. It ends as a plain open(O_TRUNC) and write
// by this process would leave it (bytes, mode, owner, attributes, and the opens
// the kernel refuses), except that it is never torn: it is the old file or the
// whole new object. The path is checked before anything is sent, so that a
// download nobody could store fails at once: the probes gather the facts about
// it (transfer/outfile/probe.h), one pure function decides the way from them
// (transfer/outfile/way.h), and the way's writer stores the body once it is
// whole (transfer/outfile/writers.h).
#pragma once

#include <string>
#include <string_view>

#include "result.h"
#include "transfer/body_spool.h"
#include "transfer/outfile/probe.h"
#include "transfer/outfile/way.h"

class Outfile {
 public:
  // Fails with "open <path>: <reason>" when a plain write could not store the
  // body either: an empty path, a directory, a missing directory, a descriptor
  // not open for writing, an open the kernel refuses (permissions, protected
  // links in shared folders, a running program), or a new file in a folder that
  // cannot be written.
  static Result<Outfile> check(std::string_view path);

  // Where the body is to wait: in the folder it becomes the outfile in, without
  // a copy, with the mode its way gives a new file there; else in TMPDIR.
  SpoolPlace spoolPlace() const;

  // Makes the outfile hold the body, the way the check chose.
  Status store(BodySpool& body);

 private:
  Outfile(std::string_view path, Way way, Probe probe)
      : path_(path), way_(way), probe_(std::move(probe)) {}

  Status storeOverNewcomer(BodySpool& body) const;

  std::string path_;  // as the user named it, for the lines
  Way way_;
  Probe probe_;  // what the probes left open for the writer
};
