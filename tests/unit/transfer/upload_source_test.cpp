#include "transfer/upload_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "../environment_override.h"
#include "test_files.h"

namespace {

// Base64 MD5 of a file as the openssl command computes it.
std::string opensslDigest(const std::string& path) {
  const std::string command = "openssl dgst -md5 -binary '" + path + "' | openssl base64";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  char line[64] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  if (pclose(pipe) != 0 || !got) return "openssl failed (is it installed?)";
  std::string digest = line;
  while (!digest.empty() && digest.back() == '\n') digest.pop_back();
  return digest;
}

// The whole body as the exchange reads it, in pieces.
std::string bodyBytes(UploadSource& source) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < source.length()) {
    auto got = source.read(bytes.size(), buffer);
    EXPECT_TRUE(got.ok() && *got > 0);
    if (!got.ok() || *got == 0) break;
    bytes.append(buffer, *got);
  }
  return bytes;
}

// Whether the process holds a file open whose name starts with `prefix`: the
// source is then sent from that file rather than from memory.
bool holdsFileIn(const std::string& prefix) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with(prefix)) return true;
  }
  return false;
}

struct CountingObserver : TransferObserver {
  void progress(std::uint64_t done, std::uint64_t total, std::uint64_t, std::uint64_t) override {
    ++calls;
    lastDone = done;
    lastTotal = total;
  }
  int calls = 0;
  std::uint64_t lastDone = 0, lastTotal = 0;
};

}  // namespace

TEST(UploadSource, DigestAndLengthOfFilesSmallAndLarge) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::size_t size;
    bool streamed;  // sent from the file rather than from memory
  };
  const Case cases[] = {{"empty", 0, false},
                        {"one-byte", 1, false},
                        {"just-in-memory", (1 << 20) - 1, false},
                        {"exactly-one-chunk", 1 << 20, true},
                        {"several-chunks", 3 * (1 << 20) + 12345, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    const std::string bytes = patternBytes(c.size);
    writeFile(path, bytes);
    CountingObserver observer;
    Result<UploadSource> source = UploadSource::open(path, &observer);
    ASSERT_TRUE(source.ok()) << source.error().message;
    EXPECT_EQ(source->length(), c.size);
    EXPECT_EQ(source->contentDigest(), opensslDigest(path));
    if (c.size == 0) {
      EXPECT_EQ(source->contentDigest(), "1B2M2Y8AsgTpgAmY7PhCfg==");
    }
    EXPECT_EQ(holdsFileIn(path), c.streamed);
    EXPECT_TRUE(bodyBytes(*source) == bytes);
    if (c.streamed) {
      EXPECT_EQ(observer.lastDone, c.size);
      EXPECT_EQ(observer.lastTotal, c.size);
    }
    EXPECT_TRUE(source->checkUnchanged().ok());
  }
}

// Feeds the bytes through a pipe and opens its reading end as an upload source,
// with TMPDIR set to `tmpdir`.
Result<UploadSource> openPipe(const std::string& bytes, const std::string& tmpdir) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  // A source that stops reading makes the writer's next write fail, not kill the test.
  std::signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n =
          write(fds[1], bytes.data() + done, std::min<std::size_t>(65536, bytes.size() - done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fds[1]);
  });
  Result<UploadSource> source = [&] {
    const EnvironmentOverride temporaryDirectory("TMPDIR", tmpdir);
    return UploadSource::open("/dev/fd/" + std::to_string(fds[0]), nullptr);
  }();
  close(fds[0]);
  writer.join();
  return source;
}

TEST(UploadSource, PipeIsCopiedIntoAnUnnamedFileAsItIsHashed) {
  ScratchDir dir;
  for (const std::size_t size : {std::size_t{1000}, std::size_t{5} * (1 << 20) + 7}) {
    SCOPED_TRACE(size);
    const std::string bytes = patternBytes(size, 3);
    Result<UploadSource> source = openPipe(bytes, dir.path());
    ASSERT_TRUE(source.ok()) << source.error().message;
    // A short input stays in memory; a long one is sent from the copy, which has no name.
    EXPECT_EQ(holdsFileIn(dir.path() + "/"), size > (1 << 20));
    EXPECT_TRUE(dir.names().empty());
    EXPECT_EQ(source->length(), bytes.size());
    EXPECT_TRUE(bodyBytes(*source) == bytes);
    EXPECT_TRUE(source->checkUnchanged().ok());
    writeFile(dir.file("copy"), bytes);
    EXPECT_EQ(source->contentDigest(), opensslDigest(dir.file("copy")));
    std::remove(dir.file("copy").c_str());
  }
}

TEST(UploadSource, PipeFailsWhenItsCopyCannotBeMade) {
  ScratchDir dir;
  const std::string missing = dir.file("missing");
  Result<UploadSource> source = openPipe(patternBytes(2 << 20), missing);
  ASSERT_FALSE(source.ok());
  EXPECT_EQ(source.error().message,
            "open " + missing + " (temporary file): no such file or directory");
}

TEST(UploadSource, FileErrorsNameTheStepAndThePath) {
  ScratchDir dir;
  const struct {
    std::string path, line;
  } cases[] = {
      {dir.file("missing"), "open " + dir.file("missing") + ": no such file or directory"},
      {"", "open : no such file or directory"},
      {dir.path(), "read " + dir.path() + ": is a directory"},
      {dir.file("missing/x"), "open " + dir.file("missing/x") + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    Result<UploadSource> source = UploadSource::open(c.path, nullptr);
    ASSERT_FALSE(source.ok()) << c.path;
    EXPECT_EQ(source.error().message, c.line);
  }
}

TEST(UploadSource, FileThatChangesSizeAfterHashingIsCaught) {
  ScratchDir dir;
  const std::string path = dir.file("growing");
  writeFile(path, patternBytes(2 << 20));
  Result<UploadSource> source = UploadSource::open(path, nullptr);
  ASSERT_TRUE(source.ok());
  for (const std::size_t size : {std::size_t{3} << 20, std::size_t{1} << 20}) {
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
    Status unchanged = source->checkUnchanged();
    ASSERT_FALSE(unchanged.ok());
    EXPECT_EQ(unchanged.error().message,
              "read " + path + ": the file changed size while it was being uploaded");
  }
}

TEST(UploadSource, FileIsReadAtAnyOffsetUntilItShrinks) {
  ScratchDir dir;
  const std::string path = dir.file("shrinking");
  const std::string bytes = patternBytes(2 << 20, 5);
  writeFile(path, bytes);
  Result<UploadSource> source = UploadSource::open(path, nullptr);
  ASSERT_TRUE(source.ok());
  // A request sent again on a fresh connection reads the body from an earlier offset.
  char buffer[10];
  for (const std::uint64_t offset : {std::uint64_t{1} << 20, std::uint64_t{3}, source->length()}) {
    auto got = source->read(offset, buffer);
    ASSERT_TRUE(got.ok());
    const std::size_t expected = offset == source->length() ? 0 : sizeof buffer;
    ASSERT_EQ(*got, expected);
    EXPECT_EQ(std::string(buffer, *got), bytes.substr(offset, expected));
  }
  EXPECT_FALSE(source->readError());

  ASSERT_EQ(truncate(path.c_str(), 10), 0);
  auto shrunk = source->read(20, buffer);
  ASSERT_FALSE(shrunk.ok());
  const std::string line = "read " + path + ": the file became shorter while it was being sent";
  EXPECT_EQ(shrunk.error().message, line);
  ASSERT_TRUE(source->readError());
  EXPECT_EQ(source->readError()->message, line);
}

// A descriptor's name reads from where the descriptor stands, as a program that
// reads its standard input would, and leaves it after the body.
TEST(UploadSource, PositionedDescriptorIsReadFromItsOffsetToTheEnd) {
  ScratchDir dir;
  const struct {
    const char* name;
    std::size_t size, offset;
  } cases[] = {{"small rest", 5000, 1234},
               {"rest of exactly one chunk", (1 << 20) + 10, 10},
               {"large rest", 3 * (1 << 20) + 99, 77777},
               {"at the end", 4000, 4000},
               {"beyond the end", 4000, 9000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = patternBytes(c.size, 7);
    const std::string rest = c.offset < c.size ? bytes.substr(c.offset) : std::string();
    writeFile(dir.file("whole"), bytes);
    writeFile(dir.file("rest"), rest);
    UniqueFd fd(open(dir.file("whole").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(lseek(fd.get(), static_cast<off_t>(c.offset), SEEK_SET),
              static_cast<off_t>(c.offset));

    Result<UploadSource> source =
        UploadSource::open("/dev/fd/" + std::to_string(fd.get()), nullptr);
    ASSERT_TRUE(source.ok()) << source.error().message;
    EXPECT_EQ(source->length(), rest.size());
    EXPECT_EQ(source->contentDigest(), opensslDigest(dir.file("rest")));
    EXPECT_EQ(lseek(fd.get(), 0, SEEK_CUR), static_cast<off_t>(std::max(c.size, c.offset)));
    EXPECT_TRUE(bodyBytes(*source) == rest);
    EXPECT_TRUE(source->checkUnchanged().ok());
  }
}

TEST(UploadSource, DescriptorNotOpenForReadingFailsAtOnce) {
  ScratchDir dir;
  writeFile(dir.file("f"), "bytes");
  UniqueFd writeOnly(open(dir.file("f").c_str(), O_WRONLY | O_CLOEXEC));
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  UniqueFd pipeIn(fds[0]), pipeOut(fds[1]);
  for (const int fd : {writeOnly.get(), pipeOut.get()}) {
    const std::string path = "/dev/fd/" + std::to_string(fd);
    Result<UploadSource> source = UploadSource::open(path, nullptr);
    ASSERT_FALSE(source.ok()) << path;
    EXPECT_EQ(source.error().message, "read " + path + ": bad file descriptor");
  }
}

// The caller's descriptor keeps the flags it was handed over with: one left
// non-blocking is waited for rather than changed or given up on.
TEST(UploadSource, NonBlockingPipeIsWaitedFor) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  UniqueFd in(fds[0]), out(fds[1]);
  const std::string bytes = patternBytes(3 * (1 << 20), 9);
  std::thread writer([&] {
    const int flags = fcntl(out.get(), F_GETFL);
    fcntl(out.get(), F_SETFL, flags & ~O_NONBLOCK);
    for (std::size_t done = 0; done < bytes.size(); done += 100000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (!writeAll(out.get(), std::string_view(bytes).substr(done, 100000))) break;
    }
    out.reset();
  });
  // A source that gives up makes the writer's next write fail, not block or kill the test.
  std::signal(SIGPIPE, SIG_IGN);
  Result<UploadSource> source = UploadSource::open("/dev/fd/" + std::to_string(in.get()), nullptr);
  EXPECT_NE(fcntl(in.get(), F_GETFL) & O_NONBLOCK, 0);
  in.reset();
  writer.join();
  ASSERT_TRUE(source.ok()) << source.error().message;
  EXPECT_EQ(source->length(), bytes.size());
  EXPECT_TRUE(bodyBytes(*source) == bytes);
}

// A character device is read once and copied aside even where it can seek:
// /dev/zero seeks, and never ends.
TEST(UploadSource, CharacterDeviceIsCopiedAsideEvenWhereItSeeks) {
  ScratchDir dir;
  const std::string missing = dir.file("missing");
  setenv("TMPDIR", missing.c_str(), 1);
  Result<UploadSource> source = UploadSource::open("/dev/zero", nullptr);
  unsetenv("TMPDIR");
  ASSERT_FALSE(source.ok());
  EXPECT_EQ(source.error().message,
            "open " + missing + " (temporary file): no such file or directory");
}
