// The local file a download ends in. It ends as a plain open(O_TRUNC) and write
// by this process would leave it (bytes, mode, owner, attributes, and the opens
// the kernel refuses), except that it is never torn: it is the old file or the
// whole new object. The path is checked before anything is sent, so that a
// download nobody could store fails at once; how the body will be stored is
// decided there too, in one place (Outfile::check).
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "os/file_io.h"
#include "result.h"
#include "transfer/body_spool.h"
#include "transfer/replaced_metadata.h"

class Outfile {
 public:
  // Fails with "open <path>: <reason>" when a plain write could not store the
  // body either: an empty path, a directory, a missing directory, a descriptor
  // not open for writing, an open the kernel refuses (permissions, protected
  // links in shared folders, a running program), or a new file in a folder that
  // cannot be written.
  static Result<Outfile> check(std::string_view path);

  // The descriptor of the folder the body may wait in, so that it becomes the
  // outfile without a copy; -1 where it waits in TMPDIR (else /tmp).
  int spoolFolder() const;

  // Makes the outfile hold the body, the way the check chose.
  Status store(BodySpool& body);

 private:
  enum class Way {
    kThroughDescriptor,  // one of this process's own descriptors, written as it stands
    kStream,             // a pipe, FIFO, socket, terminal or character device
    kBlockDevice,        // written from its start, like a file, with the signals held
    kInPlace,            // a regular file overwritten in its own inode
    kReplace,            // a regular file replaced by a new one renamed over it
    kCreate,             // a new file, linked straight to its name
  };

  explicit Outfile(std::string_view path) : path_(path) {}

  static Result<Outfile> checkExisting(Outfile outfile, const struct stat& info);
  static Result<Outfile> checkRegular(Outfile outfile);
  static Result<Outfile> checkNew(Outfile outfile);
  // Opens the folder of the file the path's symbolic links end at into folder_,
  // its last component into name_; 0, or the error number.
  int openFinalFolder();

  Status writeThrough(int fd, BodySpool& body, bool holdSignals) const;
  Status writeStream(BodySpool& body);
  Status overwrite(BodySpool& body);
  // Whether the file could be replaced; false, with nothing changed, where it
  // has to be overwritten in place after all.
  Result<bool> replace(BodySpool& body);
  Result<int> unnamedBodyInFolder(BodySpool& body, UniqueFd& own, mode_t mode) const;
  Status create(BodySpool& body);
  Status storeOverNewcomer(BodySpool& body) const;
  // Gives the unnamed file `fd` the name `name` in the folder; 0 or the error.
  int linkInFolder(int fd, const std::string& name) const;
  Error failure(std::string_view step, int errorNumber) const;
  // The same line around a reason a lower step gave.
  Error failure(std::string_view step, const Error& reason) const;

  std::string path_;  // as the user named it, for the lines
  Way way_ = Way::kCreate;
  int callerFd_ = -1;  // the caller's descriptor, for kThroughDescriptor
  UniqueFd file_;      // the file as the check opened it, where it could
  UniqueFd folder_;    // the folder the file is replaced or created in
  std::string name_;   // the file's name in that folder
  struct stat old_ {};
  // What a new file must take over from the old one, for kReplace.
  std::optional<ReplacedMetadata> carried_;
};
