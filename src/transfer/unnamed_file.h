// Temporary files that have no name, so that no failure and no signal can leave
// one behind: a body waiting to be stored or printed, an upload read from a pipe.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "os/file_io.h"
#include "result.h"

struct SpoolFile {
  int fd = -1;           // -1 with errno set when no file could be made
  bool unnamed = false;  // made with O_TMPFILE, so that it can be given a name later
};

// The start of every temporary name the program gives a file in a folder.
inline constexpr std::string_view kTemporaryNamePrefix = ".zelt-cli-";

// True when open(O_TMPFILE) failed because the file system cannot make unnamed
// files, rather than for a reason a named file would share.
bool unnamedFilesUnsupported(int errorNumber);

// An unnamed file in the folder at `folderPath`; where the file system cannot
// make one, a named file whose name is removed at once.
SpoolFile openSpoolFile(const std::string& folderPath, mode_t mode);
// The same in the folder open as `folder` (an O_PATH descriptor will do).
SpoolFile openSpoolFileIn(int folder, mode_t mode);

// A new file `.zelt-cli-<16 hex digits>` in `folder`, created exclusively with
// `mode` (reduced by the umask); its name goes to `name`. Invalid, with errno
// set, when none could be made.
UniqueFd createTemporaryName(int folder, mode_t mode, std::string& name);

// A fresh temporary name, `.zelt-cli-<16 hex digits>`; empty with errno set when
// no random bytes could be had.
std::string randomTemporaryName();

// Where temporary files go when no other place is better: TMPDIR when it is set
// and not empty, else /tmp. There is no other place to fall back on.
std::string temporaryDirectory();

// Fails with "open <TMPDIR> (temporary file): <reason>" when TMPDIR is set but
// no unnamed file can be made there now. Every command that may need a
// temporary file asks before its request, so that a TMPDIR the user chose but
// cannot use fails the run at once, not half-way or in silence.
Status checkTemporaryDirectory();

// "<step> <folder> (temporary file): <description>": the file has no name to show.
std::string temporaryFileErrorText(std::string_view step, std::string_view folder, int errorNumber);
