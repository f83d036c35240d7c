#include "transfer/replaced_metadata.h"

#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/limits.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string_view>
#include <vector>

#include "os/file_io.h"

namespace {

// A write drops it, whoever writes, so a new file never gets it.
constexpr std::string_view kCapabilityName = "security.capability";
constexpr std::string_view kAccessAclName = "system.posix_acl_access";
// Beyond this much attribute data (a file system that keeps large values in
// inodes of their own) the file is written in place rather than held in memory.
constexpr std::size_t kMaxCarriedBytes = std::size_t{1} << 20;
// Flags a new file could not take: the old file could not be written either.
constexpr int kUnwritableFlags = FS_IMMUTABLE_FL | FS_APPEND_FL;

bool holds(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, sets) != 0) return false;
  return ((sets[capability / 32].effective >> (capability % 32)) & 1U) != 0;
}

bool inGroup(gid_t group) {
  if (group == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int listed = ::getgroups(count, groups.data());
  return listed > 0 &&
         std::find(groups.begin(), groups.begin() + listed, group) != groups.begin() + listed;
}

// Whether the file system keeps no attributes or flags at all, rather than
// refusing this one.
bool unsupported(int errorNumber) {
  return errorNumber == ENOTSUP || errorNumber == ENOTTY || errorNumber == EINVAL;
}

}  // namespace

Result<ReplacedMetadata> ReplacedMetadata::read(int oldFd) {
  ReplacedMetadata metadata;
  if (::fstat(oldFd, &metadata.old_) != 0) return Error{errnoText(errno)};

  int flags = 0;
  if (::ioctl(oldFd, FS_IOC_GETFLAGS, &flags) == 0) {
    metadata.flags_ = flags & FS_FL_USER_MODIFIABLE;
  } else if (!unsupported(errno)) {
    metadata.carriable_ = false;
  }
  if ((metadata.flags_ & kUnwritableFlags) != 0) metadata.carriable_ = false;

  // The kernel keeps a name list within XATTR_LIST_MAX and a value within
  // XATTR_SIZE_MAX, so one buffer of each always suffices.
  std::string names(XATTR_LIST_MAX, '\0');
  ssize_t listed = ::flistxattr(oldFd, names.data(), names.size());
  if (listed < 0) {
    if (errno != ENOTSUP) metadata.carriable_ = false;
    listed = 0;
  }
  std::string value(XATTR_SIZE_MAX, '\0');
  std::size_t carried = 0;
  for (std::size_t at = 0; metadata.carriable_ && at < static_cast<std::size_t>(listed);) {
    const std::string_view name(names.c_str() + at);
    at += name.size() + 1;
    if (name == kCapabilityName) continue;
    const ssize_t length = ::fgetxattr(oldFd, name.data(), value.data(), value.size());
    if (length < 0) {
      // One removed meanwhile is no longer the old file's; one the process sees
      // but may not read cannot be given to a new file.
      if (errno != ENODATA) metadata.carriable_ = false;
      continue;
    }
    carried += name.size() + static_cast<std::size_t>(length);
    if (carried > kMaxCarriedBytes) {
      metadata.carriable_ = false;
      continue;
    }
    if (name == kAccessAclName) metadata.accessAcl_ = true;
    metadata.attributes_.push_back(
        {std::string(name), value.substr(0, static_cast<std::size_t>(length))});
  }
  metadata.carriable_ = metadata.carriable_ && metadata.mayCarry();
  if (!metadata.carriable_) metadata.attributes_.clear();
  return metadata;
}

bool ReplacedMetadata::mayCarry() const {
  // A new file is the process's own; another owner takes CAP_CHOWN, and the
  // mode, ACL, attributes and flags of another's file take CAP_FOWNER.
  if (old_.st_uid != ::geteuid() && !(holds(CAP_CHOWN) && holds(CAP_FOWNER))) return false;
  const bool member = inGroup(old_.st_gid);
  if (!member && !holds(CAP_CHOWN)) return false;
  // fchmod quietly drops a set-group-ID bit of a group the process is not in.
  if ((old_.st_mode & S_ISGID) != 0 && !member && !holds(CAP_FSETID)) return false;
  const bool administrator = holds(CAP_SYS_ADMIN);
  return std::all_of(attributes_.begin(), attributes_.end(), [&](const Attribute& attribute) {
    const std::string_view name = attribute.name;
    if (name.starts_with("user.") || name == kAccessAclName) return true;
    if (name.starts_with("security.") || name.starts_with("trusted.")) return administrator;
    return false;
  });
}

Result<bool> ReplacedMetadata::carryOnto(int freshFd, off_t length) const {
  struct stat made {};
  if (::fstat(freshFd, &made) != 0) return Error{errnoText(errno)};
  if ((made.st_uid != old_.st_uid || made.st_gid != old_.st_gid) &&
      ::fchown(freshFd, old_.st_uid, old_.st_gid) != 0) {
    return false;
  }
  if (!carryAttributes(freshFd) || !carryFlags(freshFd)) return false;
  const mode_t mode = old_.st_mode & 07777;
  if (::fchmod(freshFd, mode) != 0 || ::fstat(freshFd, &made) != 0 ||
      (made.st_mode & 07777) != mode) {
    return false;
  }
  // The new file now has everything the old one had; truncating it is a change
  // of its content as a write is, and the kernel drops what a write by this
  // process drops: set-user-ID and set-group-ID as its rights and the group's
  // execute bit say.
  if (::ftruncate(freshFd, length) != 0) return Error{errnoText(errno)};
  return true;
}

bool ReplacedMetadata::carryAttributes(int freshFd) const {
  for (const Attribute& attribute : attributes_) {
    if (::fsetxattr(freshFd, attribute.name.c_str(), attribute.value.data(), attribute.value.size(),
                    0) != 0) {
      return false;
    }
  }
  // A folder's default ACL gives a new file an access ACL of its own, which
  // could open it to users the old file kept out.
  if (!accessAcl_ && ::fremovexattr(freshFd, kAccessAclName.data()) != 0 && errno != ENODATA &&
      !unsupported(errno)) {
    return false;
  }
  return true;
}

bool ReplacedMetadata::carryFlags(int freshFd) const {
  int flags = 0;
  if (::ioctl(freshFd, FS_IOC_GETFLAGS, &flags) != 0) return flags_ == 0 && unsupported(errno);
  // The old file's changeable flags, none of those the folder passed on.
  const int wanted = (flags & ~FS_FL_USER_MODIFIABLE) | flags_;
  return wanted == flags || ::ioctl(freshFd, FS_IOC_SETFLAGS, &wanted) == 0;
}
