#include "os/file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

TEST(OsError, DescriptionsAreLowerCase) {
  EXPECT_EQ(errnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(errnoText(EACCES), "permission denied");
  EXPECT_EQ(errnoText(ENOTDIR), "not a directory");
  EXPECT_EQ(errnoText(EISDIR), "is a directory");
  EXPECT_EQ(errnoText(ELOOP), "too many levels of symbolic links");
  EXPECT_EQ(errnoText(ENAMETOOLONG), "file name too long");
}

TEST(OsError, FileErrorLine) {
  EXPECT_EQ(fileErrorText("open", "/home/u/.zelt/credentials", ENOENT),
            "open /home/u/.zelt/credentials: no such file or directory");
  EXPECT_EQ(fileErrorText("read", "", EISDIR), "read : is a directory");
}

TEST(OsFiles, WriteFlushedReportsAFullDevice) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(writeFlushed(file, {"help", "\n"}));
  EXPECT_EQ(std::ftell(file), 5);
  std::fclose(file);

  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_FALSE(writeFlushed(full, {"help", "\n"}));
  EXPECT_EQ(errno, ENOSPC);
  std::fclose(full);
}
