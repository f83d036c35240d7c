// The folder the outfile's path leads to once its symbolic links are followed,
// held open: from then on the file is named relative to it (openat, linkat,
// renameat), so a link or folder swapped during the download cannot redirect
// the write, and paths up to PATH_MAX work although a temporary name beside
// them would not fit.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "os/file_io.h"

class FinalFolder {
 public:
  // Opens the folder of the file that `path`'s symbolic links end at, also
  // where that file does not exist yet; 0, or the error number. Link texts are
  // read only to find the folder, which is trusted only where the kernel's own
  // open of the path is seen to reach it.
  int open(std::string_view path);

  int fd() const { return folder_.get(); }
  // The file's name in the folder; empty where the path ends in a slash.
  const std::string& name() const { return name_; }

  // Whether the folder holds, under the name, the very inode `file` is open on.
  bool holds(int file) const;
  // 0 where the process may add a name to the folder, else the error number.
  int addNameError() const;
  // True unless the folder is known to let a name be removed again: in an
  // append-only folder (chattr +a) a temporary name would stay for ever.
  bool mayBeAppendOnly() const;
  // Whether a file without a name can be linked into the folder: through /proc,
  // or by the kernel itself (AT_EMPTY_PATH).
  bool mayNameUnnamedFiles() const;
  // Gives the unnamed file `fd` the name `name` in the folder; 0 or the error.
  int nameUnnamedFile(int fd, const std::string& name) const;

 private:
  UniqueFd folder_;
  std::string name_;
};
