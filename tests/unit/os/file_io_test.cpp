#include "os/file_io.h"

#include <gtest/gtest.h>

#include <cerrno>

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
