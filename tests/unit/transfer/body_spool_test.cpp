#include "transfer/body_spool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "test_files.h"

namespace {

constexpr std::size_t kMiB = 1 << 20;

// Feeds the body in the pieces a transfer delivers, plus one very large piece.
void feed(BodySpool& spool, const std::string& bytes) {
  std::size_t done = 0;
  for (std::size_t piece = 16384; done < bytes.size(); piece = piece == 16384 ? 3 * kMiB : 16384) {
    const std::size_t n = std::min(piece, bytes.size() - done);
    ASSERT_TRUE(spool.write(std::string_view(bytes).substr(done, n)).ok());
    done += n;
  }
}

mode_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

ino_t inodeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return info.st_ino;
}

class Umask {
 public:
  explicit Umask(mode_t mask) : old_(umask(mask)) {}
  ~Umask() { umask(old_); }

 private:
  mode_t old_;
};

const std::size_t kSizes[] = {0, 1, kMiB, kMiB + 1, 7 * kMiB + 333};

}  // namespace

TEST(BodySpool, NewOutfileHoldsTheBodyWithModeFromTheUmask) {
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    for (const std::size_t size : kSizes) {
      SCOPED_TRACE("umask " + std::to_string(mask) + ", " + std::to_string(size) + " bytes");
      ScratchDir dir;
      const std::string outfile = dir.file("new file");
      const std::string bytes = patternBytes(size, static_cast<unsigned>(size));
      Umask umaskForTest(mask);
      BodySpool spool(outfile);
      feed(spool, bytes);
      EXPECT_EQ(spool.spilled(), size > kMiB);
      ASSERT_TRUE(spool.saveToOutfile().ok());
      EXPECT_TRUE(readFile(outfile) == bytes);
      EXPECT_EQ(modeOf(outfile), 0777 & ~mask);
      EXPECT_EQ(dir.names(), std::vector<std::string>{"new file"});
    }
  }
}

TEST(BodySpool, ExistingOutfileKeepsInodeAndModeAndEndsWithTheBody) {
  for (const std::size_t size : kSizes) {
    for (const std::size_t oldSize : {std::size_t{0}, size / 2, size + 5000, 9 * kMiB}) {
      SCOPED_TRACE(std::to_string(size) + " bytes over " + std::to_string(oldSize));
      ScratchDir dir;
      const std::string outfile = dir.file("existing");
      writeFile(outfile, std::string(oldSize, 'o'));
      ASSERT_EQ(chmod(outfile.c_str(), 0640), 0);
      const ino_t inode = inodeOf(outfile);
      const std::string bytes = patternBytes(size, 7);
      BodySpool spool(outfile);
      feed(spool, bytes);
      ASSERT_TRUE(spool.saveToOutfile().ok());
      EXPECT_TRUE(readFile(outfile) == bytes);
      EXPECT_EQ(modeOf(outfile), 0640u);
      EXPECT_EQ(inodeOf(outfile), inode);
      EXPECT_EQ(dir.names(), std::vector<std::string>{"existing"});
    }
  }
}

TEST(BodySpool, OutfileThatCannotBeOpenedGivesTheOpenLine) {
  ScratchDir dir;
  const struct {
    std::string outfile, line;
  } cases[] = {
      {"", "open : no such file or directory"},
      {dir.path(), "open " + dir.path() + ": is a directory"},
      {dir.file("no-dir/out"), "open " + dir.file("no-dir/out") + ": no such file or directory"},
  };
  for (const std::size_t size : {std::size_t{10}, 3 * kMiB}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.outfile + ", " + std::to_string(size) + " bytes");
      BodySpool spool(c.outfile);
      feed(spool, patternBytes(size));
      Status saved = spool.saveToOutfile();
      ASSERT_FALSE(saved.ok());
      EXPECT_EQ(saved.error().message, c.line);
    }
  }
  EXPECT_TRUE(dir.names().empty());
}

TEST(BodySpool, SpillsIntoTmpdirWhenTheOutfileDirectoryIsMissingAndLeavesNothing) {
  ScratchDir tmp;
  const char* oldTmpdir = std::getenv("TMPDIR");
  const std::string saved = oldTmpdir ? oldTmpdir : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);
  {
    BodySpool spool(tmp.file("missing/out"));
    feed(spool, patternBytes(3 * kMiB));
    EXPECT_TRUE(spool.spilled());
    EXPECT_FALSE(spool.saveToOutfile().ok());
  }
  if (oldTmpdir) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_TRUE(tmp.names().empty());
}

// A file size limit stands in for a full disk: the failure must come before any
// old byte of an existing outfile changes, and a new outfile must not stay behind.
TEST(BodySpool, NoRoomForTheBodyLeavesAnExistingOutfileUntouched) {
  ScratchDir dir;
  const std::string existing = dir.file("existing");
  const std::string fresh = dir.file("fresh");
  writeFile(existing, std::string(100, 'o'));
  BodySpool big(existing);
  feed(big, patternBytes(3 * kMiB));
  BodySpool small(fresh);
  feed(small, patternBytes(512 * 1024));

  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = old;
  limit.rlim_cur = 200 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  Status bigSaved = big.saveToOutfile();
  Status smallSaved = small.saveToOutfile();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_FALSE(bigSaved.ok());
  EXPECT_EQ(bigSaved.error().message, "write " + existing + ": file too large");
  EXPECT_EQ(readFile(existing), std::string(100, 'o'));
  ASSERT_FALSE(smallSaved.ok());
  EXPECT_EQ(smallSaved.error().message, "write " + fresh + ": file too large");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"existing"});
}

TEST(BodySpool, CopiesTheBodyToADescriptor) {
  for (const std::size_t size : kSizes) {
    SCOPED_TRACE(size);
    ScratchDir dir;
    const std::string bytes = patternBytes(size, 11);
    BodySpool spool(dir.file("unused"));
    feed(spool, bytes);
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(spool.copyTo(fileno(out), "standard output").ok());
    std::string copied(size, '\0');
    EXPECT_EQ(pread(fileno(out), copied.data(), size, 0), static_cast<ssize_t>(size));
    std::fclose(out);
    EXPECT_TRUE(copied == bytes);
    EXPECT_TRUE(dir.names().empty());
  }
}
