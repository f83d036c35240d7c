// How an outfile is stored, decided in one place from facts gathered about it
// before anything is sent. The decision has no effects of its own: the probes
// that gather the facts (the kernel's open of the path, the walk to the final
// folder) run first, and the way's writer acts on the decision afterwards.
#pragma once

#include <sys/types.h>

#include <string_view>

enum class Way {
  kRefused,        // a plain write could not store the body either
  kOwnDescriptor,  // one of this process's own descriptors, written as it stands
  kSpecialFile,    // a pipe, FIFO, socket, terminal or device, opened when the body is whole
  kInPlace,        // a regular file overwritten in its own inode
  kReplace,        // a regular file replaced by a new one renamed over it
  kCreate,         // a new file, linked straight to its name
};

// What the probes found; a fact a probe did not reach keeps its default.
struct OutfileFacts {
  bool emptyPath = false;
  // A name of one of this process's own descriptors, and whether it is open
  // for writing.
  bool ownDescriptor = false;
  bool descriptorWritable = false;
  // stat() of the path: 0, or the error (ENOENT: nothing there, or a link to nothing).
  int lookupError = 0;
  mode_t type = 0;  // the file type (S_IFMT) the path names
  // The kernel's judgement of the path as a plain write would meet it: the
  // check's open of a regular file or a FIFO, the O_PATH open of a new file's
  // path, the permission of a device. 0, or the error.
  int openError = 0;
  mode_t openedType = 0;  // the file type of what that open reached
  nlink_t links = 0;
  bool mountRoot = false;  // a file mounted over (a bind mount)
  // The walk to the folder the path's links end in: 0, or the error.
  int folderError = 0;
  bool nameEmpty = false;            // the path ends in a slash
  bool folderHoldsFile = false;      // the final folder holds the very inode the kernel opened
  int addNameError = 0;              // whether the process may add a name there: 0, or the error
  bool mayBeAppendOnly = false;      // an append-only folder, or one whose flags cannot be read
  bool mayNameUnnamedFiles = false;  // through /proc, or the kernel's AT_EMPTY_PATH
  // Whether this process could give a new file all of the old file's owner,
  // group, mode, attributes and flags.
  bool metadataCarriable = false;
};

struct Decision {
  Way way = Way::kRefused;
  std::string_view reason;  // why, as the table in docs/robustness.md says it
  // For kRefused: the error number of the line "open <outfile>: <reason>", or
  // 0 where the line says `reason` itself.
  int error = 0;
};

Decision decideWay(const OutfileFacts& facts);
