/*
 * Checks that ReplacedMetadata, read from an old file opened for writing, carries its owner,
 * group, mode, user attributes, exact access ACL and changeable inode flags onto an unnamed new
 * file, and that it never carries a capability. Each test builds the old file with oldFile, calls
 * ReplacedMetadata::read, then makes the new file with freshFile and calls carryOnto with the body
 * length, and finally inspects the result through statOf and attribute. Tests that need root skip
 * without it. The last test runs each check in a forked child that has become nobody, through
 * asNobody, which sends its failure text back over a pipe.
 */
#include "transfer/replaced_metadata.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "os/file_io.h"
#include "test_files.h"

namespace {

// Used as both the user and the group id of nobody, as in the setresgid and setresuid calls below.
constexpr uid_t kNobody = 65534;
constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";

// An ACL in the kernel's extended-attribute form: a version, then entries of
// tag, permissions and id, sorted by tag and id.
struct AclEntry {
  std::uint16_t tag;
  std::uint16_t permissions;
  std::uint32_t id;
};
// Tag values for the entries; aclValue keeps the order it is given and does not sort, so callers
// list entries in this tag order.
constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10,
                        kOther = 0x20;
// The id written for entries whose tag carries no id: owner, owning group, mask and other.
constexpr std::uint32_t kNoId = 0xffffffff;

// A 4-byte version followed by each 8-byte entry as raw host-order bytes, so the five-entry lists
// below give 4 + 5 × 8 = 44 bytes.
std::string aclValue(std::initializer_list<AclEntry> entries) {
  const std::uint32_t version = 2;
  std::string value(reinterpret_cast<const char*>(&version), sizeof version);
  for (const AclEntry& entry : entries) {
    value.append(reinterpret_cast<const char*>(&entry), sizeof entry);
  }
  return value;
}

// A capability set in the kernel's form (revision 2): CAP_NET_BIND_SERVICE,
// permitted and effective.
std::string capabilityValue() {
  const std::uint32_t words[5] = {0x02000001, 1U << 10, 0, 0, 0};
  return {reinterpret_cast<const char*>(words), sizeof words};
}

std::string attribute(int fd, const char* name) {
  // Sized to the largest value an attribute may have, so one call reads any value without first
  // asking for its size.
  std::string value(XATTR_SIZE_MAX, '\0');
  const ssize_t length = fgetxattr(fd, name, value.data(), value.size());
  if (length < 0) {
    // A missing attribute reads as "(none)" and other failures as "(reason)", so two absent
    // attributes compare equal and an empty value still differs from an absent one.
    if (errno == ENODATA) return "(none)";
    // Appended rather than "(" + text, which g++ 12 at -O3 takes for an overlapping copy.
    std::string reason = "(";
    return reason.append(errnoText(errno)).append(")");
  }
  value.resize(static_cast<std::size_t>(length));
  return value;
}

struct stat statOf(int fd) {
  struct stat info {};
  // EXPECT rather than ASSERT because the helper returns a value; on failure the zeroed stat is
  // returned.
  EXPECT_EQ(fstat(fd, &info), 0);
  return info;
}

// The old file, written and given its mode and owner; open as the check opens it.
UniqueFd oldFile(const std::string& path, mode_t mode, uid_t owner = 0, gid_t group = 0) {
  writeFile(path, "old bytes");
  // chown comes before chmod because changing the owner clears the set-user-ID bit, which the
  // capability test needs kept at 04755.
  EXPECT_EQ(chown(path.c_str(), owner, group), 0);
  EXPECT_EQ(chmod(path.c_str(), mode), 0);
  return UniqueFd(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

// The new file as a replace makes it: unnamed, in `dir`, holding the whole body.
UniqueFd freshFile(const std::string& dir, const std::string& body) {
  // O_TMPFILE gives an inode with no name in dir; the 0777 mode is narrowed by the umask or the
  // folder's default ACL, which is how that ACL reaches the new file in the first test.
  UniqueFd fd(open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0777));
  EXPECT_TRUE(fd.valid()) << errnoText(errno);
  // The body is written before carryOnto runs, which is passed its length (8 for "new body").
  EXPECT_TRUE(writeAll(fd.get(), body));
  return fd;
}

// Runs `check` in a child that has become nobody (no capabilities, no groups but
// its own); its failure text, empty when it passed.
std::string asNobody(const std::function<std::string()>& check) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    // Groups are dropped first and the group id before the user id, because once the user id is
    // nobody the child may change neither.
    const bool becameNobody = setgroups(0, nullptr) == 0 &&
                              setresgid(kNobody, kNobody, kNobody) == 0 &&
                              setresuid(kNobody, kNobody, kNobody) == 0;
    const std::string failure = becameNobody ? check() : "could not become nobody";
    // _exit skips the exit handlers the child inherited; a failed write turns into "the child
    // failed" in the parent. Test failures recorded in the child do not reach the parent, so only
    // the returned text counts.
    _exit(writeAll(fds[1], failure) ? 0 : 1);
  }
  // The parent closes its write end so that read returns 0 once the child exits.
  close(fds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "the child failed";
}

}  // namespace

TEST(ReplacedMetadata, NewFileTakesOwnerModeAttributesAndExactlyTheOldAcl) {
  if (geteuid() != 0) GTEST_SKIP() << "gives the old file to another user, so needs root";
  const std::string fileAcl = aclValue({{kUserObj, 6, kNoId},
                                        {kUser, 4, 4242},
                                        {kGroupObj, 4, kNoId},
                                        {kMask, 4, kNoId},
                                        {kOther, 0, kNoId}});
  const std::string folderAcl = aclValue({{kUserObj, 7, kNoId},
                                          {kUser, 6, kNobody},
                                          {kGroupObj, 5, kNoId},
                                          {kMask, 7, kNoId},
                                          {kOther, 0, kNoId}});
  struct Case {
    const char* name;
    bool folderAcl;  // the folder passes a default ACL on to the new file
    bool oldAcl;
  };
  for (const Case& c : {Case{"no ACL anywhere", false, false},
                        Case{"an ACL the folder passed on, none on the old file", true, false},
                        Case{"the old file's own ACL, none on the folder", false, true},
                        Case{"the old file's own ACL over the folder's", true, true}}) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    if (c.folderAcl) {
      ASSERT_EQ(setxattr(dir.path().c_str(), kDefaultAcl, folderAcl.data(), folderAcl.size(), 0), 0)
          << errnoText(errno);
    }
    // Owner nobody and group 4343 differ from root's, so the new file's owner and group are only
    // right if they were carried.
    const UniqueFd old = oldFile(dir.file("out"), 0640, kNobody, 4343);
    ASSERT_TRUE(old.valid());
    ASSERT_EQ(fsetxattr(old.get(), "user.origin", "camera", 6, 0), 0) << errnoText(errno);
    if (c.oldAcl) {
      ASSERT_EQ(fsetxattr(old.get(), kAccessAcl, fileAcl.data(), fileAcl.size(), 0), 0);
    } else {
      // The old file was made before the folder had its default ACL.
      ASSERT_EQ(fremovexattr(old.get(), kAccessAcl) == 0 || errno == ENODATA, true);
    }

    Result<ReplacedMetadata> metadata = ReplacedMetadata::read(old.get());
    ASSERT_TRUE(metadata.ok());
    EXPECT_TRUE(metadata->carriable());
    const UniqueFd fresh = freshFile(dir.path(), "new body");
    Result<bool> carried = metadata->carryOnto(fresh.get(), 8);
    ASSERT_TRUE(carried.ok());
    EXPECT_TRUE(*carried);

    const struct stat made = statOf(fresh.get());
    EXPECT_EQ(made.st_uid, kNobody);
    EXPECT_EQ(made.st_gid, 4343U);
    // The mask keeps the permission and special bits and drops the file type.
    EXPECT_EQ(made.st_mode & 07777, 0640U);
    EXPECT_EQ(made.st_size, 8);
    EXPECT_EQ(attribute(fresh.get(), "user.origin"), "camera");
    // Compared with the old file, so where the old file has no ACL both sides must read "(none)",
    // even when the folder gave the new file one.
    EXPECT_EQ(attribute(fresh.get(), kAccessAcl), attribute(old.get(), kAccessAcl));
  }
}

TEST(ReplacedMetadata, CapabilityNeverReachesTheNewFile) {
  if (geteuid() != 0) GTEST_SKIP() << "setting a capability takes root";
  ScratchDir dir;
  const UniqueFd old = oldFile(dir.file("out"), 04755);
  ASSERT_TRUE(old.valid());
  const std::string capability = capabilityValue();
  ASSERT_EQ(fsetxattr(old.get(), "security.capability", capability.data(), capability.size(), 0), 0)
      << errnoText(errno);

  Result<ReplacedMetadata> metadata = ReplacedMetadata::read(old.get());
  ASSERT_TRUE(metadata.ok());
  ASSERT_TRUE(metadata->carriable());
  const UniqueFd fresh = freshFile(dir.path(), "new body");
  Result<bool> carried = metadata->carryOnto(fresh.get(), 8);
  ASSERT_TRUE(carried.ok() && *carried);
  // The capability is dropped even though the set-user-ID bit is kept.
  EXPECT_EQ(attribute(fresh.get(), "security.capability"), "(none)");
  // Root holds CAP_FSETID: its write keeps set-user-ID, and so does the replace.
  EXPECT_EQ(statOf(fresh.get()).st_mode & 07777, 04755U);
}

TEST(ReplacedMetadata, ChangeableFlagsAreTheOldFileNotTheFolder) {
  ScratchDir dir;
  // The folder passes no-dump on to new files; the old file has no-atime only.
  const UniqueFd folder(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int flags = 0;
  // Skipped where the scratch file system cannot report inode flags at all.
  if (ioctl(folder.get(), FS_IOC_GETFLAGS, &flags) != 0) {
    GTEST_SKIP() << "the scratch file system has no inode flags: " << errnoText(errno);
  }
  flags |= FS_NODUMP_FL;
  ASSERT_EQ(ioctl(folder.get(), FS_IOC_SETFLAGS, &flags), 0) << errnoText(errno);
  // Owned by the caller's own ids, so chown succeeds without root.
  const UniqueFd old = oldFile(dir.file("out"), 0644, geteuid(), getegid());
  ASSERT_TRUE(old.valid());
  ASSERT_EQ(ioctl(old.get(), FS_IOC_GETFLAGS, &flags), 0);
  // Clears the no-dump flag the file took from the folder and sets no-atime, so the two flags tell
  // which source the new file copied.
  flags = (flags & ~FS_NODUMP_FL) | FS_NOATIME_FL;
  ASSERT_EQ(ioctl(old.get(), FS_IOC_SETFLAGS, &flags), 0) << errnoText(errno);

  Result<ReplacedMetadata> metadata = ReplacedMetadata::read(old.get());
  ASSERT_TRUE(metadata.ok());
  const UniqueFd fresh = freshFile(dir.path(), "new body");
  ASSERT_EQ(ioctl(fresh.get(), FS_IOC_GETFLAGS, &flags), 0);
  ASSERT_NE(flags & FS_NODUMP_FL, 0) << "the folder did not pass its flag on";
  Result<bool> carried = metadata->carryOnto(fresh.get(), 8);
  ASSERT_TRUE(carried.ok() && *carried);
  ASSERT_EQ(ioctl(fresh.get(), FS_IOC_GETFLAGS, &flags), 0);
  // Only no-atime is left, so the no-dump flag inherited from the folder was cleared.
  EXPECT_EQ(flags & (FS_NODUMP_FL | FS_NOATIME_FL), FS_NOATIME_FL);
}

TEST(ReplacedMetadata, WithoutRightsWhatCannotBeCarriedIsSeenBeforeAndTheKernelDropsTheRest) {
  if (geteuid() != 0) GTEST_SKIP() << "becomes nobody, so needs root";
  ScratchDir dir;
  // Nobody must own the folder to create unnamed files in it from the child.
  ASSERT_EQ(chown(dir.path().c_str(), kNobody, kNobody), 0);
  struct Case {
    const char* name;
    std::function<std::string()> make;  // the old file, made as root; its path
    bool carriable;
    // An unprivileged write clears set-user-ID and clears set-group-ID when group execute is set,
    // so 04755 becomes 0755 and 02775 becomes 0775, while 02664 keeps its bit.
    mode_t modeAfter;  // where carriable: what the replace leaves, as a write by nobody would
  };
  const Case cases[] = {
      {"nobody's own file with a user attribute",
       [&] {
         const UniqueFd fd = oldFile(dir.file("user attribute"), 0640, kNobody, kNobody);
         EXPECT_EQ(fsetxattr(fd.get(), "user.origin", "camera", 6, 0), 0);
         return dir.file("user attribute");
       },
       true, 0640},
      {"nobody's own set-user-ID file",
       [&] {
         // The descriptor is closed at once; only the path is returned.
         oldFile(dir.file("set-user-ID"), 04755, kNobody, kNobody);
         return dir.file("set-user-ID");
       },
       true, 0755},
      {"nobody's own file with a capability, which a write drops",
       [&] {
         const UniqueFd fd = oldFile(dir.file("capability"), 0755, kNobody, kNobody);
         const std::string capability = capabilityValue();
         EXPECT_EQ(
             fsetxattr(fd.get(), "security.capability", capability.data(), capability.size(), 0),
             0);
         return dir.file("capability");
       },
       true, 0755},
      {"set-group-ID with group execute",
       [&] {
         oldFile(dir.file("set-group-ID"), 02775, kNobody, kNobody);
         return dir.file("set-group-ID");
       },
       true, 0775},
      {"set-group-ID without group execute",
       [&] {
         oldFile(dir.file("locking"), 02664, kNobody, kNobody);
         return dir.file("locking");
       },
       true, 02664},
      {"root's file nobody may write",
       [&] {
         // Nobody may write root's file but cannot give the new file root's owner, so it is not
         // carriable.
         oldFile(dir.file("root's"), 0666);
         return dir.file("root's");
       },
       false, 0},
      {"nobody's file in a group nobody is not in",
       [&] {
         // Nobody owns this file but cannot give the new file group 0, which nobody is not in.
         oldFile(dir.file("other group"), 0666, kNobody, 0);
         return dir.file("other group");
       },
       false, 0},
      {"nobody's file with a security attribute",
       [&] {
         const UniqueFd fd = oldFile(dir.file("security attribute"), 0644, kNobody, kNobody);
         EXPECT_EQ(fsetxattr(fd.get(), "security.zelt", "label", 5, 0), 0) << errnoText(errno);
         return dir.file("security attribute");
       },
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.make();
    EXPECT_EQ(asNobody([&]() -> std::string {
                // Opened inside the child, so the permission checks are nobody's.
                const UniqueFd old(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
                if (!old.valid()) return "open: " + errnoText(errno);
                Result<ReplacedMetadata> metadata = ReplacedMetadata::read(old.get());
                if (!metadata) return "read: " + metadata.error().message;
                if (metadata->carriable() != c.carriable) return "carriable is wrong";
                // A case expected to be uncarriable stops here and makes no new file.
                if (!c.carriable) return "";
                const UniqueFd fresh = freshFile(dir.path(), "new body");
                Result<bool> carried = metadata->carryOnto(fresh.get(), 8);
                if (!carried.ok() || !*carried) return "not carried";
                const mode_t mode = statOf(fresh.get()).st_mode & 07777;
                if (mode != c.modeAfter) {
                  char octal[16];
                  std::snprintf(octal, sizeof octal, "mode %04o", static_cast<unsigned>(mode));
                  return octal;
                }
                if (attribute(fresh.get(), "security.capability") != "(none)") {
                  return "capability carried";
                }
                // Where the old file has no user attribute both sides read "(none)" and still
                // match.
                if (attribute(fresh.get(), "user.origin") != attribute(old.get(), "user.origin")) {
                  return "user attribute lost";
                }
                return "";
              }),
              "");
  }
}
