/*
 * Tests the credentials configuration code, in five parts. The first builds the file path from a
 * home directory. The second reads the file with a size limit, a bounded wait for pipe writers and
 * a refusal of devices. The third matches TOML keys to the three fields by case folding. The
 * fourth decodes a document into a config struct and checks its error messages. The fifth covers
 * readTOML, which fills the global conf. File tests work in a per-process temporary directory that
 * the fixture creates before each test and removes after it.
 */
#include "config.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// A generous wait, so that the writers in the FIFO tests finish well inside it; the timeout test
// passes a short wait of its own.
constexpr std::chrono::milliseconds kWait = std::chrono::seconds(30);

// The path is plain concatenation. A trailing slash is not collapsed, and an empty or null home
// gives a path from the root.
TEST(Config, PathIsHomeAndAFixedTail) {
  EXPECT_EQ(credentialsPath("/home/u"), "/home/u/.zelt/credentials");
  EXPECT_EQ(credentialsPath("/home/u/"), "/home/u//.zelt/credentials");
  EXPECT_EQ(credentialsPath(""), "/.zelt/credentials");
  EXPECT_EQ(credentialsPath(nullptr), "/.zelt/credentials");
}

class ConfigFile : public testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running at once from sharing files. TearDown
    // removes the directory even after a failed assertion.
    dir_ =
        std::filesystem::temp_directory_path() / ("zelt-config-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// Each error message reads "operation path: reason". It names open when the path cannot be opened,
// and read when it opens but cannot be read, as with a directory.
TEST_F(ConfigFile, ReadsWholeFileOrSaysWhyNot) {
  const std::string path = (dir_ / "credentials").string();
  const std::string big(100'000, 'x');
  std::ofstream(path, std::ios::binary) << big;
  const Result<std::string> content = readCredentialsFile(path, kWait);
  ASSERT_TRUE(content) << content.error().message;
  EXPECT_EQ(*content, big);

  const std::string missing = (dir_ / "missing").string();
  EXPECT_EQ(readCredentialsFile(missing, kWait).error().message,
            "open " + missing + ": no such file or directory");
  EXPECT_EQ(readCredentialsFile(dir_.string(), kWait).error().message,
            "read " + dir_.string() + ": is a directory");
  // A path that passes through a regular file fails at open with "not a directory".
  EXPECT_EQ(readCredentialsFile(path + "/.zelt/credentials", kWait).error().message,
            "open " + path + "/.zelt/credentials: not a directory");
}

// Exactly 1 << 20 = 1048576 bytes is accepted, and 1048577 bytes fails. The message is the same
// whether the size is known before reading or found only while reading.
TEST_F(ConfigFile, ReadsNoMoreThanOneMebibyte) {
  const std::string path = (dir_ / "credentials").string();
  const std::string tooLarge = "read " + path + ": file larger than 1 MiB";
  std::ofstream(path, std::ios::binary) << std::string(1 << 20, '#');
  ASSERT_TRUE(readCredentialsFile(path, kWait));
  EXPECT_EQ(readCredentialsFile(path, kWait)->size(), std::size_t{1} << 20);
  std::ofstream(path, std::ios::app | std::ios::binary) << '#';
  EXPECT_EQ(readCredentialsFile(path, kWait).error().message, tooLarge);

  // A FIFO has no size to look at first: reading stops at the limit.
  std::filesystem::remove(path);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // The writer's open blocks until the reader opens the FIFO, so the thread starts before the read
  // and is joined after it.
  std::thread writer(
      [&] { std::ofstream(path, std::ios::binary) << std::string((1 << 20) + 1, '#'); });
  EXPECT_EQ(readCredentialsFile(path, kWait).error().message, tooLarge);
  writer.join();
}

// Nothing named as the credentials file makes the run wait for ever.
TEST_F(ConfigFile, AFifoIsReadWithinTheWaitAndADeviceNever) {
  const std::string path = (dir_ / "credentials").string();
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // A writer that comes late, within the wait, is read to its end.
  std::thread writer([&] {
    // A 200 ms delay puts the writer's arrival inside the wait, so the read must keep waiting
    // rather than treat the FIFO as empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::ofstream(path, std::ios::binary) << "endpoint = 'x'\n";
  });
  const Result<std::string> content = readCredentialsFile(path, kWait);
  writer.join();
  ASSERT_TRUE(content) << content.error().message;
  EXPECT_EQ(*content, "endpoint = 'x'\n");

  // With no writer at all, the read gives up after 300 ms instead of blocking.
  EXPECT_EQ(readCredentialsFile(path, std::chrono::milliseconds(300)).error().message,
            "read " + path + ": timed out waiting for its writer");

  // Devices are refused by file type, so /dev/zero cannot feed endless data and /dev/null is not
  // taken as an empty file.
  for (const std::string device : {"/dev/null", "/dev/zero"}) {
    EXPECT_EQ(readCredentialsFile(device, kWait).error().message,
              "read " + device + ": not a regular file");
  }
}

TEST_F(ConfigFile, NoCoreFileOnceTheSecretMayBeRead) {
  // Core dumps are turned on first, so the check proves the read turns them off. It does so even
  // when the file does not exist.
  ASSERT_EQ(prctl(PR_SET_DUMPABLE, 1L, 0L, 0L, 0L), 0);
  (void)readCredentialsFile((dir_ / "missing").string(), kWait);
  EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0L, 0L, 0L, 0L), 0);
}

// A key matches a field when the whole key equals the field name after simple Unicode case
// folding. Extra or missing characters, invalid UTF-8 and an empty key never match.
TEST(Config, KeysSelectFieldsByCaseFolding) {
  EXPECT_TRUE(keySelectsField("endpoint", "endpoint"));
  EXPECT_TRUE(keySelectsField("ENDPOINT", "endpoint"));
  EXPECT_TRUE(keySelectsField("EndPoint", "endpoint"));
  EXPECT_TRUE(keySelectsField("Zelt_Access_KEY_id", "zelt_access_key_id"));
  // U+017F LATIN SMALL LETTER LONG S folds to 's', U+212A KELVIN SIGN to 'k'.
  EXPECT_TRUE(
      keySelectsField("zelt_\u017fecret_acce\u017f\u017f_\u212aey", "zelt_secret_access_key"));
  // U+0130 (dotted capital I) and U+0131 (dotless i) have no simple folding to 'i'.
  EXPECT_FALSE(keySelectsField("zelt_access_key_\u0130d", "zelt_access_key_id"));
  EXPECT_FALSE(keySelectsField("zelt_access_key_\u0131d", "zelt_access_key_id"));
  EXPECT_FALSE(keySelectsField("AccessKey", "zelt_access_key_id"));
  EXPECT_FALSE(keySelectsField("endpoints", "endpoint"));
  EXPECT_FALSE(keySelectsField("endpoin", "endpoint"));
  EXPECT_FALSE(keySelectsField("endpoint\xff", "endpoint"));
  EXPECT_FALSE(keySelectsField("", "endpoint"));
}

TEST(Config, DecodesTheThreeRootKeys) {
  config settings;
  const Status decoded = decodeCredentials(
      "# credentials\n"
      "EndPoint = 'https://zelt.example/ '\n"
      "other = 12\n"
      "ZELT_SECRET_ACCESS_KEY = '''s\\e\\c'''\n"
      "AccessKey = \"ignored\"\n"
      "zelt_access_key_id = \"AK\\u00c9\"\n",
      settings);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(settings.AccessKey, "AK\xc3\x89");
  EXPECT_EQ(settings.SecretKey, "s\\e\\c");
  EXPECT_EQ(settings.EndPoint, "https://zelt.example/ ");
}

// A table header moves the keys after it into that table, so none of them is at the root and no
// field is set.
TEST(Config, KeysUnderAHeaderSelectNothing) {
  config settings;
  ASSERT_TRUE(
      decodeCredentials("[default]\nzelt_access_key_id = 'a'\n"
                        "zelt_secret_access_key = 'b'\nendpoint = 'c'\n",
                        settings));
  EXPECT_EQ(settings.AccessKey, "");
  EXPECT_EQ(settings.SecretKey, "");
  EXPECT_EQ(settings.EndPoint, "");
}

// The two spellings are different TOML keys, so there is no duplicate-key error. Both are applied
// in document order, and the last one wins.
TEST(Config, KeysDifferingInCaseAreAllApplied) {
  config settings;
  ASSERT_TRUE(decodeCredentials("endpoint = 'first'\nENDPOINT = 'second'\n", settings));
  EXPECT_EQ(settings.EndPoint, "second");
}

// Each non-string value names its TOML kind in the message, and a table or array of tables under a
// field's name is also a mismatch. The key path shows the field's lower-case name, not the
// spelling found in the document.
TEST(Config, TypeMismatchNamesTheKindFound) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"endpoint = 8080", "integer"},      {"endpoint = 80.5", "float"},
      {"endpoint = true", "boolean"},      {"endpoint = 1979-05-27T07:32:00Z", "date-time"},
      {"endpoint = [ 'a' ]", "array"},     {"[endpoint]", "table"},
      {"[[endpoint]]", "array of tables"},
  };
  for (const auto& [document, label] : cases) {
    config settings;
    const Status decoded = decodeCredentials(document, settings);
    ASSERT_FALSE(decoded) << document;
    EXPECT_EQ(decoded.error().message,
              "Type mismatch for 'main.config.endpoint': Expected "
              "string but found '" +
                  std::string(label) + "'.");
  }

  config settings;
  EXPECT_EQ(decodeCredentials("Zelt_Secret_Access_Key = 1", settings).error().message,
            "Type mismatch for 'main.config.zelt_secret_access_key': Expected string but found "
            "'integer'.");
}

// Fields are filled in document order and decoding stops at the first mismatch. Earlier fields
// stay set, and later ones are never reached.
TEST(Config, MismatchKeepsTheKeysTakenBefore) {
  config settings;
  const Status decoded = decodeCredentials(
      "zelt_access_key_id = 'a'\n[zelt_secret_access_key]\nendpoint = 'c'\n", settings);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(settings.AccessKey, "a");
  EXPECT_EQ(settings.SecretKey, "");
  EXPECT_EQ(settings.EndPoint, "");
}

// Syntax errors are found before any field is set, so the old values survive. The message gives
// the line and the last key parsed.
TEST(Config, SyntaxErrorLeavesSettingsUntouched) {
  config settings{"old", "old", "old"};
  EXPECT_EQ(decodeCredentials("endpoint = 'x'\nendpoint = 'y'\n", settings).error().message,
            "Near line 2 (last key parsed 'endpoint'): Key 'endpoint' has already been defined.");
  EXPECT_EQ(decodeCredentials("zelt_access_key_id = 'x'\nendpoint = https://h\n", settings)
                .error()
                .message,
            "Near line 2 (last key parsed 'endpoint'): Expected value but found \"https://h\" "
            "instead.");
  EXPECT_EQ(settings.AccessKey, "old");
  EXPECT_EQ(settings.EndPoint, "old");
}

// Whatever is wrong with the secret's value, the error message shows *** in place of the offending
// text and holds no part of it.
TEST(Config, SecretNeverShows) {
  const std::string_view documents[] = {
      "ZELT_SECRET_ACCESS_KEY = zSecr7Lq2NwP4\n",
      "zelt_secret_access_key = \"zSecr7Lq2NwP4\\u12\"\n",
      "zelt_secret_access_key = 123456789012345678901234567890\n",
      "zelt_secret_access_key = 12__34567890\n",
  };
  for (std::string_view document : documents) {
    config settings;
    const Status decoded = decodeCredentials(document, settings);
    ASSERT_FALSE(decoded) << document;
    EXPECT_NE(decoded.error().message.find("***"), std::string::npos) << decoded.error().message;
    EXPECT_EQ(decoded.error().message.find("zSecr"), std::string::npos) << decoded.error().message;
    EXPECT_EQ(decoded.error().message.find("34567890"), std::string::npos)
        << decoded.error().message;
  }
}

// readTOML fills the global conf and prints a decoding error to standard output as one line,
// keeping the fields taken before it. conf is reset at the end so later tests start from an empty
// config.
TEST(Config, ReadTomlPrintsOneLineAndFillsConf) {
  conf = config{};
  testing::internal::CaptureStdout();
  readTOML("zelt_access_key_id = 'a'\nendpoint = 8080\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Type mismatch for 'main.config.endpoint': Expected string but found 'integer'.\n");
  EXPECT_EQ(conf.AccessKey, "a");

  conf = config{};
  testing::internal::CaptureStdout();
  readTOML("zelt_access_key_id = 'a'\nzelt_secret_access_key = 'b'\nendpoint = 'c'\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(conf.SecretKey, "b");
  EXPECT_EQ(conf.EndPoint, "c");
  conf = config{};
}

}  // namespace
