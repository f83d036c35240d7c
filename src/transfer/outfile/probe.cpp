/*
 * Gathers the facts decideWay needs about an outfile path, filling one Probe and leaving its
 * descriptors open for the writer. probeOutfile first checks whether the path names one of the
 * process's own descriptors, then looks the path up and branches on its type. A missing path goes
 * to probeNew; a regular file goes to probeRegular, which opens it, looks at what it actually
 * reached and walks to its folder. The folder must be opened by probeFolder before anything asks
 * whether it holds the opened file.
 */
#include "transfer/outfile/probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "transfer/own_descriptor.h"

namespace {

// The check's open: as a plain write opens, only without truncating and
// without waiting for a FIFO's reader.
constexpr int kCheckFlags = O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

// True only when statx succeeds and reports the mount-root attribute as both supported (mask) and
// set; a kernel that cannot tell gives false.
bool isMountRoot(int fd) {
  struct statx info {};
  return ::statx(fd, "", AT_EMPTY_PATH, 0, &info) == 0 &&
         (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

void probeFolder(std::string_view path, Probe& probe) {
  OutfileFacts& facts = probe.facts;
  facts.folderError = probe.folder.open(path);
  if (facts.folderError != 0) return;
  facts.nameEmpty = probe.folder.name().empty();
  facts.addNameError = probe.folder.addNameError();
  facts.mayBeAppendOnly = probe.folder.mayBeAppendOnly();
}

Status probeRegular(const std::string& path, Probe& probe) {
  OutfileFacts& facts = probe.facts;
  probe.file.reset(::open(path.c_str(), kCheckFlags, 0666));
  if (!probe.file.valid()) {
    facts.openError = errno;
    return success();
  }
  struct stat opened {};
  if (::fstat(probe.file.get(), &opened) != 0) return Error{errnoText(errno)};
  // The stat and this open are two separate lookups, so what the open reached is recorded for
  // decideRegular to compare against the type stat saw.
  facts.openedType = opened.st_mode & S_IFMT;
  // Anything other than a regular file stops here, so links, mountRoot, folder and metadata facts
  // keep their defaults.
  if (!S_ISREG(opened.st_mode)) return success();
  facts.links = opened.st_nlink;
  facts.mountRoot = isMountRoot(probe.file.get());
  probeFolder(path, probe);
  // Depends on probeFolder having opened the folder; a failed walk leaves folderHoldsFile false.
  facts.folderHoldsFile = facts.folderError == 0 && probe.folder.holds(probe.file.get());
  Result<ReplacedMetadata> metadata = ReplacedMetadata::read(probe.file.get());
  if (!metadata) return metadata.error();
  facts.metadataCarriable = metadata->carriable();
  probe.metadata = std::move(*metadata);
  return success();
}

void probeNew(const std::string& path, Probe& probe) {
  // The kernel judges the links on the way (protected symbolic links in shared
  // folders) without creating anything.
  if (!UniqueFd(::open(path.c_str(), O_PATH | O_CLOEXEC)).valid()) probe.facts.openError = errno;
  probeFolder(path, probe);
  probe.facts.mayNameUnnamedFiles =
      probe.facts.folderError == 0 && probe.folder.mayNameUnnamedFiles();
}

}  // namespace

Result<Probe> probeOutfile(std::string_view path) {
  Probe probe;
  OutfileFacts& facts = probe.facts;
  // Checked before the path is looked up at all; an F_GETFL failure (-1) counts as not writable.
  if (const std::optional<int> fd = ownDescriptorNamed(path)) {
    const int flags = ::fcntl(*fd, F_GETFL);
    facts.ownDescriptor = true;
    facts.descriptorWritable = flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
    probe.callerFd = *fd;
    return probe;
  }
  facts.emptyPath = path.empty();
  if (facts.emptyPath) return probe;
  const std::string named(path);
  struct stat info {};
  if (::stat(named.c_str(), &info) != 0) {
    facts.lookupError = errno;
    // Only a missing path is probed as a new file; any other lookup error is just recorded for
    // refusal.
    if (errno == ENOENT) probeNew(named, probe);
    return probe;
  }
  facts.type = info.st_mode & S_IFMT;
  switch (facts.type) {
    case S_IFREG:
      if (Status probed = probeRegular(named, probe); !probed) return probed.error();
      break;
    case S_IFIFO:
      // With O_NONBLOCK, a FIFO with no reader fails with ENXIO instead of blocking, which
      // decideWay does not count as a refusal.
      probe.file.reset(::open(named.c_str(), kCheckFlags, 0666));
      if (!probe.file.valid()) facts.openError = errno;
      break;
    case S_IFDIR:
    case S_IFSOCK:
      break;
    default:
      // Opening a device could act on hardware, so only its permission is checked.
      if (::faccessat(AT_FDCWD, named.c_str(), W_OK, AT_EACCESS) != 0) facts.openError = errno;
  }
  return probe;
}
