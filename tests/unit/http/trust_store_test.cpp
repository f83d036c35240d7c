#include "http/trust_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

  std::string root_;
};

}  // namespace

TEST_F(TrustStoreSearch, ACertificateFileNamedByTheEnvironmentWins) {
  const std::string file = write("ca.pem", kPem);
  const TrustStore store = findTrustStore(file.c_str(), nullptr);
  EXPECT_EQ(store.bundleFile, file);
  EXPECT_EQ(store.directoryPem, "");
}

TEST_F(TrustStoreSearch, DirectoriesServeOnlyWhenNoFileCanBeRead) {
  const std::string empty = directory("empty");
  const std::string certs = directory("certs");
  write("certs/one.pem", kPem);
  write("certs/notes.txt", "no certificate here");
  const std::string list = empty + ":" + certs;

  const TrustStore store = findTrustStore((root_ + "/missing.pem").c_str(), list.c_str());
  EXPECT_EQ(store.bundleFile, "");
  EXPECT_EQ(store.directoryPem, std::string(kPem) + "\n");

  // A directory is no readable bundle file.
  const TrustStore fromDirectory = findTrustStore(certs.c_str(), empty.c_str());
  EXPECT_EQ(fromDirectory.bundleFile, "");
  EXPECT_EQ(fromDirectory.directoryPem, "");
}

TEST_F(TrustStoreSearch, SystemStoreByDefault) {
  const TrustStore store = findTrustStore(nullptr, nullptr);
  EXPECT_EQ(store.bundleFile, "/etc/ssl/certs/ca-certificates.crt");
}
