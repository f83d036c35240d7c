// The writers, one for each way an outfile is stored. Each stores the whole
// body or fails with the line a plain write would give ("write <outfile>:
// <reason>"), `path` being the outfile as the user named it.
#pragma once

#include <string_view>

#include "os/file_io.h"
#include "result.h"
#include "transfer/body_spool.h"
#include "transfer/outfile/final_folder.h"
#include "transfer/replaced_metadata.h"

// Writes through one of the caller's descriptors as it stands: an appending
// one appends, a positioned one writes at its position, nothing is cut off. A
// regular file or a block device must hold the body before its first byte.
Status writeToDescriptor(int fd, BodySpool& body, std::string_view path);

// Writes to a pipe, FIFO, socket, terminal or device, opened now (a FIFO
// waits for its reader) unless the check's open `opened` had one already.
Status writeToSpecialFile(UniqueFd opened, BodySpool& body, std::string_view path);

// Overwrites the regular file `file` in its own inode, under an exclusive lock
// and only once the body's room is made sure of.
Status writeInPlace(UniqueFd file, BodySpool& body, std::string_view path);

// Puts a new file holding the body, with the old file's metadata, in the old
// one's place in `folder`. False, with the outfile unchanged, where the place
// refuses the rename or the metadata cannot be set after all: the body is then
// to go in place.
Result<bool> replaceFile(const FinalFolder& folder, const ReplacedMetadata& metadata,
                         BodySpool& body, std::string_view path);

enum class Created {
  kWhole,      // the new file stands whole under its name
  kNameTaken,  // another file took the name meanwhile; nothing was changed
};

// Makes a new file holding the body appear whole under its name in `folder`.
Result<Created> createFile(const FinalFolder& folder, BodySpool& body, std::string_view path);
