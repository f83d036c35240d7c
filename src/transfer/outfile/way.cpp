/*
 * Turns OutfileFacts into one Decision, with no effects of its own. decideWay takes the cases in a
 * fixed order: own descriptor, empty path, missing path, other lookup errors, then the file type.
 * Regular files go to decideRegular and missing paths to decideNew. In each, the first rule that
 * matches wins, so the later and more permissive ways are reached only when every earlier check
 * passes.
 */
#include "transfer/outfile/way.h"

#include <sys/stat.h>

#include <cerrno>

namespace {

// Fills Decision.way with kRefused; the error becomes the number printed in the refusal line.
Decision refused(int error, std::string_view reason) {
  return {Way::kRefused, reason, error};
}

Decision decideRegular(const OutfileFacts& facts) {
  // Checked first: if the kernel refused the open, a plain write would fail too, whatever else is
  // known.
  if (facts.openError != 0) {
    return refused(facts.openError,
                   "the kernel refuses the open (permissions, protected links and files in "
                   "shared folders, a running program, an append-only or immutable file)");
  }
  // Example: stat saw a regular file, but by the time of the open it had been swapped for a FIFO;
  // it is then written as a special file.
  if (facts.openedType != S_IFREG) {
    return {Way::kSpecialFile, "swapped for something else since it was looked at"};
  }
  // For instance, with links == 2 a renamed-in file would leave the other name on the old inode,
  // so the file is overwritten in place.
  if (facts.links > 1) return {Way::kInPlace, "another hard link would keep the old bytes"};
  if (facts.mountRoot) return {Way::kInPlace, "a mount point cannot be renamed over"};
  // Without a folder shown to hold the opened inode, a rename could replace a different file than
  // the one checked.
  if (facts.folderError != 0 || !facts.folderHoldsFile) {
    return {Way::kInPlace, "no folder known to hold the file the kernel opened"};
  }
  if (facts.addNameError != 0) return {Way::kInPlace, "a folder the process cannot add a name to"};
  if (facts.mayBeAppendOnly) {
    return {Way::kInPlace, "an append-only folder, where a temporary name would stay"};
  }
  if (!facts.metadataCarriable) {
    return {Way::kInPlace, "an owner, group, attribute or flag the process cannot give a new file"};
  }
  // Reached only when every in-place condition above is false.
  return {Way::kReplace, "a new file can take the old one's place and all it has"};
}

Decision decideNew(const OutfileFacts& facts) {
  // ENOENT from the O_PATH open is expected for a file not yet there; only other errors mean a
  // link on the way was refused.
  if (facts.openError != 0 && facts.openError != ENOENT) {
    return refused(facts.openError, "the kernel refuses a link on the way");
  }
  if (facts.folderError != 0) return refused(facts.folderError, "no folder to create it in");
  if (facts.nameEmpty) return refused(EISDIR, "a name ending in a slash");
  if (facts.addNameError != 0) {
    return refused(facts.addNameError, "a folder the process cannot add a name to");
  }
  // With no way to name an unnamed file, it could appear only half written, or
  // leave a temporary name the folder never lets go of.
  if (facts.mayBeAppendOnly && !facts.mayNameUnnamedFiles) {
    // An error of 0 makes the output line show this reason in place of an error text.
    return refused(0, "no /proc to name a new file by, in an append-only folder");
  }
  return {Way::kCreate, "nothing to replace: the whole file appears under its name"};
}

}  // namespace

Decision decideWay(const OutfileFacts& facts) {
  if (facts.ownDescriptor) {
    if (!facts.descriptorWritable) return refused(EBADF, "a descriptor not open for writing");
    return {Way::kOwnDescriptor, "reopening would truncate, or fail for a socket or another user"};
  }
  if (facts.emptyPath) return refused(ENOENT, "an empty path");
  // A missing path is handled before other lookup errors, since it is the normal case for a new
  // file.
  if (facts.lookupError == ENOENT) return decideNew(facts);
  if (facts.lookupError != 0) return refused(facts.lookupError, "the path cannot be looked up");
  switch (facts.type) {
    case S_IFREG:
      return decideRegular(facts);
    case S_IFDIR:
      return refused(EISDIR, "a directory");
    case S_IFSOCK:
      return refused(ENXIO, "a socket in a folder cannot be opened");
    case S_IFIFO:
      // No reader yet is no refusal: the writer waits for one.
      if (facts.openError != 0 && facts.openError != ENXIO) {
        return refused(facts.openError, "the kernel refuses the open");
      }
      return {Way::kSpecialFile, "not a regular file: opened once the body is whole"};
    // openError here comes from the faccessat write check, because devices are never opened during
    // the probe.
    default:  // a terminal or a device
      if (facts.openError != 0) return refused(facts.openError, "not writable");
      return {Way::kSpecialFile, "not a regular file: opened once the body is whole"};
  }
}
