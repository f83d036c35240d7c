// The probes that gather the facts an outfile's way is decided from, run once
// before anything is sent, and what they leave open for the way's writer. Some
// have the effects a plain write would have: an existing regular file or FIFO
// is opened for writing with O_CREAT, so that the kernel's protections of files
// in shared folders (which judge only an open that may create) apply, and a
// file removed between the look at the path and that open comes back empty, as
// a plain write would create it.
#pragma once

#include <optional>
#include <string_view>

#include "os/file_io.h"
#include "result.h"
#include "transfer/outfile/final_folder.h"
#include "transfer/outfile/way.h"
#include "transfer/replaced_metadata.h"

struct Probe {
  OutfileFacts facts;
  int callerFd = -1;   // the caller's own descriptor the path names
  UniqueFd file;       // the file as the check opened it, where it could
  FinalFolder folder;  // the folder the file would be replaced or created in
  // What a new file must take over from an existing regular file.
  std::optional<ReplacedMetadata> metadata;
};

// Fails only where a probe cannot run at all (an opened file that cannot be
// examined), with the system's description; every refusal a plain write would
// meet is a fact.
Result<Probe> probeOutfile(std::string_view path);
