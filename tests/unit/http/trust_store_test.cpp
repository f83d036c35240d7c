#include "http/trust_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

constexpr const char* kPem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

class TrustStoreSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelt-trust-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::string write(const std::string& name, const std::string& content) {
    const std::string path = root_ + "/" + name;
    std::ofstream(path) << content;
    return path;
  }
  std::string directory(const std::string& name) {
    const std::string path = root_ + "/" + name;
    mkdir(path.c_str(), 0755);
    return path;
  }
  std::string fifo(const std::string& name) {
    const std::string path = root_ + "/" + name;
    mkfifo(path.c_str(), 0644);
    return path;
  }

  std::string root_;
};

}  // namespace

TEST_F(TrustStoreSearch, ACertificateFileNamedByTheEnvironmentWins) {
  const std::string file = write("ca.pem", kPem);
  const auto store = findTrustStore(file.c_str(), nullptr);
  ASSERT_TRUE(store.ok()) << store.error().message;
  EXPECT_EQ(store->bundleFile, file);
  EXPECT_EQ(store->directoryPem, "");
}

TEST_F(TrustStoreSearch, AnUnusableCertificateFileIsNamedWithItsReason) {
  const std::string big = write("big.pem", "");
  ASSERT_EQ(truncate(big.c_str(), (16 << 20) + 1), 0);
  const std::string missing = root_ + "/missing.pem";
  const std::string folder = directory("folder");
  const std::string pipe = fifo("pipe");  // opened without a writer, it would block for ever
  const std::pair<std::string, std::string> cases[] = {
      {missing, "no such file or directory"},
      {folder, "is a directory"},
      {pipe, "not a regular file"},
      {"/dev/null", "not a regular file"},
      {big, "larger than 16 MiB"},
  };
  for (const auto& [path, reason] : cases) {
    const auto store = findTrustStore(path.c_str(), nullptr);
    ASSERT_FALSE(store.ok()) << path;
    EXPECT_EQ(store.error().message, "SSL_CERT_FILE " + path + ": " + reason);
  }
}

TEST_F(TrustStoreSearch, DirectoriesServeOnlyWhenNoSystemFileQualifies) {
  const std::string empty = directory("empty");
  const std::string certs = directory("certs");
  write("certs/one.pem", kPem);
  write("certs/notes.txt", "no certificate here");
  directory("certs/subfolder");
  write("certs/subfolder/nested.pem", kPem);
  fifo("certs/pipe.pem");
  const std::string list = empty + ":" + certs;
  const std::string missing = root_ + "/missing.pem";
  const std::string folder = directory("bundle-folder");
  const std::string pipe = fifo("bundle-pipe");
  const std::array<const char*, 3> systemFiles = {missing.c_str(), folder.c_str(), pipe.c_str()};

  const auto store = findTrustStore(nullptr, list.c_str(), systemFiles);
  ASSERT_TRUE(store.ok()) << store.error().message;
  EXPECT_EQ(store->bundleFile, "");
  EXPECT_EQ(store->directoryPem, std::string(kPem) + "\n");

  const std::string bundle = write("bundle.pem", kPem);
  const std::array<const char*, 2> withBundle = {missing.c_str(), bundle.c_str()};
  const auto fromFile = findTrustStore(nullptr, list.c_str(), withBundle);
  ASSERT_TRUE(fromFile.ok());
  EXPECT_EQ(fromFile->bundleFile, bundle);
  EXPECT_EQ(fromFile->directoryPem, "");
}

TEST_F(TrustStoreSearch, SystemStoreByDefault) {
  const auto store = findTrustStore(nullptr, nullptr);
  ASSERT_TRUE(store.ok());
  EXPECT_EQ(store->bundleFile, "/etc/ssl/certs/ca-certificates.crt");
}
