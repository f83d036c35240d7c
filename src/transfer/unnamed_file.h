// Temporary files that have no name, so that no failure and no signal can leave
// one behind: a body waiting to be stored or printed, an upload read from a pipe.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

struct SpoolFile {
  int fd = -1;           // -1 with errno set when no file could be made
  bool unnamed = false;  // made with O_TMPFILE, so that it can be given a name later
};

// The start of every temporary name the program gives a file, after the directory.
inline constexpr std::string_view kTemporaryNamePrefix = "/.zelt-cli-";

// True when open(O_TMPFILE) failed because the file system cannot make unnamed
// files, rather than for a reason a named file would share.
bool unnamedFilesUnsupported(int errorNumber);

// An unnamed file in `dir`; where the file system cannot make one, a named file
// whose name is removed at once.
SpoolFile openSpoolFile(const std::string& dir, mode_t mode);

// Where temporary files go when no other place is better: TMPDIR, else /tmp.
std::string temporaryDirectory();

// "<step> <dir> (temporary file): <description>": the file has no name to show.
std::string temporaryFileErrorText(std::string_view step, std::string_view dir, int errorNumber);
