// What a replaced outfile must take over from the old file so that it ends as a
// plain write into the old file would leave it: the owner and group, the mode,
// the access ACL (or none), the other extended attributes and the inode flags
// chattr can change. The privileges a write drops (set-user-ID, set-group-ID,
// security.capability) are left for the kernel to drop: the new file gets the old
// state first and is then truncated to its own length, which drops exactly what
// a write drops for this process.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "result.h"

class ReplacedMetadata {
 public:
  // Reads the metadata from an open descriptor of the old file (write-only will
  // do). Fails only where the descriptor cannot even be examined; the error holds
  // the system's description, for the caller's line that names the file.
  static Result<ReplacedMetadata> read(int oldFd);

  // False where this process could not give all of it to a new file (an owner,
  // group, attribute or flag it may not set, an attribute it may see but not
  // read): the old file is then written in place, which keeps it all.
  bool carriable() const { return carriable_; }

  // Gives the new file `freshFd`, which already holds the whole body of `length`
  // bytes, the old file's metadata. False where something could not be set, so
  // that the old file is written in place instead; the new file is then to be
  // dropped. The error holds the system's description of a failure that writing
  // in place would not mend.
  Result<bool> carryOnto(int freshFd, off_t length) const;

 private:
  struct Attribute {
    std::string name;
    std::string value;
  };

  ReplacedMetadata() = default;
  bool mayCarry() const;
  bool carryAttributes(int freshFd) const;
  bool carryFlags(int freshFd) const;

  struct stat old_ {};
  std::vector<Attribute> attributes_;  // without security.capability, which a write drops
  bool accessAcl_ = false;             // whether the old file has an access ACL
  int flags_ = 0;                      // the inode flags chattr can change
  bool carriable_ = true;
};
