/*
 * These tests run Outfile end to end on real files in a scratch folder. Outfile::check judges the
 * path, its spoolPlace tells a BodySpool where to hold the body, and store moves the spooled body
 * into the outfile. The download helper runs those three steps in that order and returns the first
 * failure. The tests cover a new file, replacement of an existing one, in-place overwrite of
 * hard-linked files, symbolic links, refused paths, running out of room under a file size limit,
 * and names of the process's own descriptors. Most also compare the folder's names afterwards, so
 * a leftover temporary file fails them.
 */
#include "transfer/outfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <tuple>

#include "test_files.h"
#include "transfer/unnamed_file.h"

namespace {

// A failed stat is reported through EXPECT, but the zeroed struct is still returned, so a caller
// comparing its fields sees a mismatch rather than uninitialised data.
struct stat statOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info;
}

// Sets the process umask for one scope and restores the previous one in the destructor. umask
// returns the old mask, which the constructor keeps.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(umask(mask)) {}
  ~Umask() { umask(old_); }

 private:
  mode_t old_;
};

// Checks the outfile, downloads `bytes` into a spool for it and stores them.
Status download(const std::string& outfile, const std::string& bytes) {
  // The check comes first, so a refused path fails before any body is spooled. The spool is then
  // built with the place the check chose, which decides where a large body spills.
  Result<Outfile> target = Outfile::check(outfile);
  if (!target) return target.error();
  BodySpool spool(outfile, target->spoolPlace());
  // A write failure, such as hitting the file size limit, returns before store is reached.
  if (Status written = spool.write(bytes); !written) return written;
  return target->store(spool);
}

}  // namespace

TEST(Outfile, NewOutfileHoldsTheBodyWithModeFromTheUmask) {
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    for (const std::size_t size : kSpoolSizes) {
      SCOPED_TRACE("umask " + std::to_string(mask) + ", " + std::to_string(size) + " bytes");
      ScratchDir dir;
      const std::string outfile = dir.file("new file");
      const std::string bytes = patternBytes(size, static_cast<unsigned>(size));
      Umask umaskForTest(mask);
      ASSERT_TRUE(download(outfile, bytes).ok());
      EXPECT_TRUE(readFile(outfile) == bytes);
      // The expected mode is 0777 with the mask's bits removed: umask 022 gives 0755 and 077 gives
      // 0700.
      EXPECT_EQ(statOf(outfile).st_mode & 07777, 0777 & ~mask);
      EXPECT_EQ(dir.names(), std::vector<std::string>{"new file"});
    }
  }
}

// The old file is replaced whole: a reader that opened it before still sees the
// old bytes, and the new file carries its mode and extended attributes.
TEST(Outfile, ExistingOutfileIsReplacedAndKeepsModeAndAttributes) {
  for (const std::size_t size : kSpoolSizes) {
    // The old sizes cover an empty file and files smaller than, larger than and far larger than
    // the body, so no case may leave a tail of old bytes.
    for (const std::size_t oldSize : {std::size_t{0}, size / 2, size + 5000, 9 * kMiB}) {
      SCOPED_TRACE(std::to_string(size) + " bytes over " + std::to_string(oldSize));
      ScratchDir dir;
      const std::string outfile = dir.file("existing");
      const std::string old(oldSize, 'o');
      writeFile(outfile, old);
      // 02741 includes the setgid bit, which no umask would produce for a new file. Seeing it
      // afterwards shows the old mode was carried over.
      ASSERT_EQ(chmod(outfile.c_str(), 02741), 0);
      ASSERT_EQ(setxattr(outfile.c_str(), "user.origin", "camera", 6, 0), 0);
      // Opened before the download. Reading asks for oldSize + 1 bytes and must get exactly
      // oldSize old bytes, which shows this reader still holds the old inode.
      const std::unique_ptr<FILE, int (*)(FILE*)> reader(fopen(outfile.c_str(), "rb"), fclose);
      const std::string bytes = patternBytes(size, 7);
      ASSERT_TRUE(download(outfile, bytes).ok());
      EXPECT_TRUE(readFile(outfile) == bytes);
      EXPECT_EQ(statOf(outfile).st_mode & 07777, 02741u);
      char origin[16] = {};
      EXPECT_EQ(getxattr(outfile.c_str(), "user.origin", origin, sizeof origin), 6);
      EXPECT_STREQ(origin, "camera");
      std::string seen(oldSize + 1, '\0');
      EXPECT_EQ(fread(seen.data(), 1, seen.size(), reader.get()), oldSize);
      EXPECT_EQ(dir.names(), std::vector<std::string>{"existing"});
    }
  }
}

// A rename would part the two names, so both see the new bytes in the old inode.
TEST(Outfile, HardLinkedOutfileIsOverwrittenInPlace) {
  for (const std::size_t size : kSpoolSizes) {
    SCOPED_TRACE(size);
    ScratchDir dir;
    const std::string outfile = dir.file("existing");
    writeFile(outfile, std::string(3 * kMiB, 'o'));
    // A second name for the same inode. Afterwards the inode number must be unchanged and the
    // other name must show the new bytes.
    ASSERT_EQ(link(outfile.c_str(), dir.file("other name").c_str()), 0);
    const ino_t inode = statOf(outfile).st_ino;
    const std::string bytes = patternBytes(size, 3);
    ASSERT_TRUE(download(outfile, bytes).ok());
    EXPECT_TRUE(readFile(dir.file("other name")) == bytes);
    EXPECT_EQ(statOf(outfile).st_ino, inode);
    EXPECT_EQ(dir.names().size(), 2u);
  }
}

TEST(Outfile, SymbolicLinkStaysALinkAndItsTargetGetsTheBody) {
  for (const bool dangling : {false, true}) {
    for (const std::size_t size : {std::size_t{10}, 3 * kMiB}) {
      SCOPED_TRACE(std::to_string(dangling) + ", " + std::to_string(size));
      ScratchDir dir;
      ASSERT_EQ(mkdir(dir.file("data").c_str(), 0755), 0);
      // In the dangling case data/real does not exist, so the body creates it through the link.
      // Either way the folder must hold just data and link, and link must still be a link.
      if (!dangling) writeFile(dir.file("data/real"), "old");
      ASSERT_EQ(symlink("data/real", dir.file("link").c_str()), 0);
      const std::string bytes = patternBytes(size);
      ASSERT_TRUE(download(dir.file("link"), bytes).ok());
      struct stat info {};
      ASSERT_EQ(lstat(dir.file("link").c_str(), &info), 0);
      EXPECT_TRUE(S_ISLNK(info.st_mode));
      EXPECT_TRUE(readFile(dir.file("data/real")) == bytes);
      EXPECT_EQ(dir.names().size(), 2u);
    }
  }
}

TEST(Outfile, OutfileThatCannotBeWrittenFailsTheCheck) {
  ScratchDir dir;
  writeFile(dir.file("plain"), "x");
  // A link that points at itself, so opening it fails with too many levels of symbolic links.
  ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
  const struct {
    std::string outfile, line;
  } cases[] = {
      {"", "open : no such file or directory"},
      {dir.path(), "open " + dir.path() + ": is a directory"},
      {dir.file("no-dir/out"), "open " + dir.file("no-dir/out") + ": no such file or directory"},
      {dir.file("plain/out"), "open " + dir.file("plain/out") + ": not a directory"},
      {dir.file("loop"), "open " + dir.file("loop") + ": too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outfile);
    Result<Outfile> checked = Outfile::check(c.outfile);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().message, c.line);
  }
  // Only plain and loop remain: no failed check created a name.
  EXPECT_EQ(dir.names().size(), 2u);
}

// A file size limit stands in for a full disk: the failure comes before any old
// byte changes, whether the file is replaced or overwritten in place, and no new
// file stays behind, not even through a dangling symbolic link. A body that is to
// go in place waits in TMPDIR, so there the limit meets it first.
TEST(Outfile, NoRoomForTheBodyLeavesEveryOutfileAsItWas) {
  ScratchDir dir;
  const std::string old(100, 'o');
  writeFile(dir.file("existing"), old);
  writeFile(dir.file("linked"), old);
  ASSERT_EQ(link(dir.file("linked").c_str(), dir.file("linked too").c_str()), 0);
  ASSERT_EQ(symlink("fresh", dir.file("dangling").c_str()), 0);

  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = before;
  // 200 KiB lies below both body sizes, so every download reaches the limit. Ignoring SIGXFSZ
  // makes the write fail with EFBIG instead of killing the test.
  limit.rlim_cur = 200 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::vector<std::tuple<std::string, std::string, Status>> outcomes;
  for (const char* name : {"existing", "linked", "fresh", "dangling"}) {
    for (const std::size_t size : {512 * std::size_t{1024}, 3 * kMiB}) {
      // A 512 KiB body is below the 1 MiB spill size and fails when written out under the
      // outfile's name. A 3 MiB body spills, and for the hard-linked file, which goes in place, it
      // spills into TMPDIR and fails there under that folder's name.
      const bool spooledElsewhere = name == std::string("linked") && size > kMiB;
      outcomes.emplace_back(name,
                            spooledElsewhere
                                ? temporaryFileErrorText("write", temporaryDirectory(), EFBIG)
                                : "write " + dir.file(name) + ": file too large",
                            download(dir.file(name), patternBytes(size)));
    }
  }
  // The old limit and handler are restored before any assertion, so a failing ASSERT cannot leave
  // them in force for later tests.
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);

  for (const auto& [name, line, outcome] : outcomes) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message, line);
  }
  EXPECT_EQ(readFile(dir.file("existing")), old);
  EXPECT_EQ(readFile(dir.file("linked")), old);
  // existing, linked, linked too and dangling: no name was added for fresh, directly or through
  // the dangling link.
  EXPECT_EQ(dir.names().size(), 4u);
}

// A name of the process's own descriptor is that descriptor: a positioned one is
// written at its position and an appending one appends, and nothing is cut off.
TEST(Outfile, OwnDescriptorIsWrittenAsItStands) {
  for (const bool append : {false, true}) {
    for (const std::size_t size : kSpoolSizes) {
      SCOPED_TRACE(std::to_string(append) + ", " + std::to_string(size));
      ScratchDir dir;
      const std::string old = patternBytes(2 * kMiB + 10, 5);
      writeFile(dir.file("log"), old);
      const int fd = open(dir.file("log").c_str(), O_WRONLY | O_CLOEXEC | (append ? O_APPEND : 0));
      ASSERT_GE(fd, 0);
      // The offset is moved to 1000 after opening. A positioned descriptor writes there, while an
      // appending one still writes at the end, so the expected bytes differ by mode.
      ASSERT_EQ(lseek(fd, 1000, SEEK_SET), 1000);
      const std::string bytes = patternBytes(size, 9);
      const Status stored = download("/dev/fd/" + std::to_string(fd), bytes);
      close(fd);
      ASSERT_TRUE(stored.ok()) << stored.error().message;
      std::string expected = old;
      if (append) {
        expected += bytes;
      } else {
        // Without append, the body overwrites from offset 1000 and lengthens the file only when it
        // reaches past the old end. For example, a 4000-byte body changes bytes 1000 to 4999 and
        // keeps the old length of 2 MiB + 10.
        expected.replace(1000, std::min(bytes.size(), expected.size() - 1000), bytes);
        if (1000 + bytes.size() > old.size()) expected.resize(1000 + bytes.size());
      }
      EXPECT_TRUE(readFile(dir.file("log")) == expected);
      EXPECT_EQ(dir.names(), std::vector<std::string>{"log"});
    }
  }
}

TEST(Outfile, OwnDescriptorNotOpenForWritingFailsTheCheck) {
  ScratchDir dir;
  writeFile(dir.file("input"), "x");
  const int fd = open(dir.file("input").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The /proc spelling of the name; the error line repeats the name exactly as given.
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  Result<Outfile> checked = Outfile::check(name);
  // Closed only after the check, because the name must refer to an open descriptor at the time of
  // the check.
  close(fd);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().message, "open " + name + ": bad file descriptor");
}
