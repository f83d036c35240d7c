/*
 * These tests check ownDescriptorNamed, which maps a path to the number of this process's open
 * descriptor it names, or to nullopt. The fixture makes sure descriptors 0 to 2 are open, keeps
 * one file descriptor held open, records a number that was opened and then closed, and builds
 * symbolic links in a scratch folder. One test lists spellings that must resolve, through /dev/fd,
 * /proc paths and chains of links. Another lists near misses that must not resolve. The last
 * checks the limit on links followed in a row.
 */
#include "transfer/own_descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_files.h"

namespace {

class OwnDescriptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The standard descriptors are open whatever the runner handed over.
    for (int fd = 0; fd <= 2; ++fd) {
      // F_GETFD fails only on a closed descriptor. open returns the lowest free number, so
      // reopening /dev/null fills exactly that gap, and the assert confirms it.
      if (fcntl(fd, F_GETFD) < 0) {
        ASSERT_EQ(open("/dev/null", O_RDWR), fd);
      }
    }
    writeFile(dir_.file("regular"), "bytes");
    held_ = open(dir_.file("regular").c_str(), O_RDONLY | O_CLOEXEC);
    // At least 3, because the standard descriptors are already taken.
    ASSERT_GE(held_, 3);
    closed_ = open(dir_.file("regular").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(closed_, 3);
    // Closed at once, so closed_ is a number that was valid but no longer names an open
    // descriptor.
    close(closed_);
  }
  void TearDown() override { close(held_); }

  void link(const std::string& text, const std::string& name) {
    ASSERT_EQ(symlink(text.c_str(), dir_.file(name).c_str()), 0) << name;
  }

  ScratchDir dir_;
  int held_ = -1;
  int closed_ = -1;
};

TEST_F(OwnDescriptorTest, NamesOfOpenDescriptorsAreRecognised) {
  const std::string fd = std::to_string(held_);
  const std::string pid = std::to_string(getpid());
  link("/dev/stdout", "to-stdout");
  link("/proc/self/fd/" + fd, "to-proc");
  link("/dev", "dev");
  link("dev/fd/" + fd, "relative");
  link("to-stdout", "two-steps");
  link("../to-proc", "up");  // read from a subfolder below
  ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0700), 0);
  // The link is created in the folder and then moved into sub, so its text ../to-proc resolves
  // from sub back to the folder's to-proc.
  ASSERT_EQ(rename(dir_.file("up").c_str(), dir_.file("sub/up").c_str()), 0);

  const struct {
    std::string path;
    int expected;
  } cases[] = {
      {"/dev/stdin", 0},
      {"/dev/stdout", 1},
      {"/dev/stderr", 2},
      {"/dev/fd/" + fd, held_},
      {"/proc/self/fd/" + fd, held_},
      {"/proc/thread-self/fd/" + fd, held_},
      {"/proc/" + pid + "/fd/" + fd, held_},
      {"//dev//fd/./" + fd, held_},
      {"/dev/./stdout", 1},
      {"/proc/self/root/dev/stdout", 1},  // the same file, reached through the root
      {dir_.file("to-stdout"), 1},
      {dir_.file("to-proc"), held_},
      {dir_.file("relative"), held_},
      {dir_.file("two-steps"), 1},
      {dir_.file("sub/up"), held_},
      {dir_.file("dev/fd/" + fd), held_},  // a folder reached through a link
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ownDescriptorNamed(c.path), c.expected) << c.path;
  }
}

TEST_F(OwnDescriptorTest, EveryOtherPathIsNoDescriptor) {
  const std::string fd = std::to_string(held_);
  link("/dev/fd/" + std::to_string(closed_), "to-closed");
  link(dir_.file("regular"), "to-regular");
  link("/proc/self/cwd", "cwd");
  link("loop-b", "loop-a");
  link("loop-a", "loop-b");

  const std::vector<std::string> cases = {
      "/dev/fd/" + std::to_string(closed_),  // not open
      dir_.file("to-closed"),
      "/dev/fd/0" + fd,  // the kernel spells no leading zero
      "/dev/fd/-1",
      "/dev/fd/+1",
      "/dev/fd/1x",
      "/dev/fd/99999999999",
      "/dev/fd/",
      "/dev/fd",
      "/dev/stdout/",
      "/dev/stdout/.",
      "/proc/self/fd",
      "/proc/self/fdinfo/" + fd,
      "/proc/self/cwd/x",
      "/proc/self/root" + dir_.file("new"),
      "/proc/" + std::to_string(getpid()) + "/root" + dir_.file("regular"),
      "/proc/1/fd/0",  // another process's descriptor
      dir_.file("regular"),
      dir_.file("to-regular"),
      dir_.file("cwd/x"),
      dir_.file("loop-a"),
      dir_.file("missing/stdout"),
      "",
      "stdout",
      "dev/stdout",
  };
  // Rules out running as pid 1, where /proc/1/fd/0 would be this process's own descriptor.
  ASSERT_NE(getpid(), 1);
  for (const auto& path : cases) {
    EXPECT_EQ(ownDescriptorNamed(path), std::nullopt) << path;
  }
}

// Like the kernel, the recogniser follows 40 links in a row and no more.
TEST_F(OwnDescriptorTest, FollowsAsManyLinksAsTheKernel) {
  // link40 names /dev/fd/held_ and each lower linkN names linkN+1. Starting from link1 the
  // recogniser follows 40 links in a row; starting from link0 it follows 41.
  constexpr int kLinks = 41;
  link("/dev/fd/" + std::to_string(held_), "link" + std::to_string(kLinks - 1));
  for (int i = kLinks - 2; i >= 0; --i) {
    link("link" + std::to_string(i + 1), "link" + std::to_string(i));
  }
  const std::string forty = dir_.file("link1");
  const std::string fortyOne = dir_.file("link0");
  EXPECT_EQ(ownDescriptorNamed(forty), held_);
  EXPECT_EQ(ownDescriptorNamed(fortyOne), std::nullopt);
}

}  // namespace
