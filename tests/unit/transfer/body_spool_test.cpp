#include "transfer/body_spool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "../environment_override.h"
#include "test_files.h"

namespace {

// Feeds the body in the pieces a transfer delivers, plus one very large piece.
void feed(BodySpool& spool, const std::string& bytes) {
  std::size_t done = 0;
  for (std::size_t piece = 16384; done < bytes.size(); piece = piece == 16384 ? 3 * kMiB : 16384) {
    const std::size_t n = std::min(piece, bytes.size() - done);
    ASSERT_TRUE(spool.write(std::string_view(bytes).substr(done, n)).ok());
    done += n;
  }
}

mode_t currentUmask() {
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

// The outfile's folder as the spool's place.
SpoolPlace folder(const std::string& path, mode_t mode = 0600) {
  return {UniqueFd(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), mode};
}

}  // namespace

TEST(BodySpool, SpillsBesideTheOutfileIntoAFileThatCanBeLinkedThere) {
  for (const std::size_t size : kSpoolSizes) {
    SCOPED_TRACE(size);
    ScratchDir dir;
    BodySpool spool(dir.file("out"), folder(dir.path(), 0640));
    feed(spool, patternBytes(size));
    EXPECT_EQ(spool.spilled(), size > kMiB);
    Result<int> beside = spool.unnamedFileBeside();
    ASSERT_TRUE(beside.ok());
    EXPECT_EQ(*beside >= 0, size > kMiB);
    if (*beside >= 0) {
      struct stat info {};
      ASSERT_EQ(fstat(*beside, &info), 0);
      EXPECT_EQ(static_cast<std::size_t>(info.st_size), size);
      // The mode the place asked for, so that the file may become the outfile.
      EXPECT_EQ(info.st_mode & 07777, 0640 & ~currentUmask());
    }
    EXPECT_TRUE(dir.names().empty());
  }
}

TEST(BodySpool, SpillsIntoTmpdirWithoutAFolderAndLeavesNothing) {
  ScratchDir tmp;
  {
    const EnvironmentOverride temporaryDirectory("TMPDIR", tmp.path());
    BodySpool spool("/dev/stdout", SpoolPlace{});
    feed(spool, patternBytes(3 * kMiB));
    EXPECT_TRUE(spool.spilled());
    // The spill is an unnamed file in TMPDIR, not in the system's default place.
    EXPECT_EQ(openFilesUnder(tmp.path()).size(), 1u);
    Result<int> beside = spool.unnamedFileBeside();
    ASSERT_TRUE(beside.ok());
    EXPECT_EQ(*beside, -1);
  }
  EXPECT_TRUE(tmp.names().empty());
}

// A TMPDIR that went away after the command checked it fails the spill with its
// own name: the body never moves to another folder in silence.
TEST(BodySpool, TmpdirThatCannotTakeTheSpillFailsNamingIt) {
  ScratchDir dir;
  const std::string missing = dir.file("missing");
  const EnvironmentOverride temporaryDirectory("TMPDIR", missing);
  BodySpool spool("/dev/stdout", SpoolPlace{});
  ASSERT_TRUE(spool.write(patternBytes(kMiB)).ok());
  Status failed = spool.write("x");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message,
            "open " + missing + " (temporary file): no such file or directory");
}

// Beside the outfile the temporary file is the outfile to be: its failures are
// named after the outfile.
TEST(BodySpool, FileSizeLimitWhileSpillingNamesTheOutfile) {
  ScratchDir dir;
  const std::string outfile = dir.file("out");
  BodySpool spool(outfile, folder(dir.path()));
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = old;
  limit.rlim_cur = 2 * kMiB;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  Status failed = success();
  const std::string piece(256 * 1024, 'x');
  for (int i = 0; i < 16 && failed.ok(); ++i) failed = spool.write(piece);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "write " + outfile + ": file too large");
  EXPECT_TRUE(dir.names().empty());
}

TEST(BodySpool, CopiesTheBodyToADescriptor) {
  for (const std::size_t size : kSpoolSizes) {
    SCOPED_TRACE(size);
    ScratchDir dir;
    const std::string bytes = patternBytes(size, 11);
    BodySpool spool(dir.file("unused"), folder(dir.path()));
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
