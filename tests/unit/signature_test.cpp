#include "signature.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "config.h"
#include "os/file_io.h"

namespace {

// The zone is settled once per process, and an earlier test of this run may
// have settled it already: each TZ value is tried in a fresh run of this binary,
// which prints the date and exits before any test starts.
constexpr const char* kProbeVariable = "ZELT_TEST_REQUEST_DATE_OF";

[[maybe_unused]] const bool kProbeRun = [] {
  const char* moment = std::getenv(kProbeVariable);
  if (moment == nullptr) return false;
  const std::string text = formatRequestDate(static_cast<std::time_t>(std::atoll(moment)));
  _exit(writeAll(STDOUT_FILENO, text) ? 0 : 1);
}();

std::string dateInZone(const char* tz, std::time_t moment) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    if (tz == nullptr) {
      unsetenv("TZ");
    } else {
      setenv("TZ", tz, 1);
    }
    setenv(kProbeVariable, std::to_string(moment).c_str(), 1);
    execl("/proc/self/exe", "unit_tests", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  char buffer[128];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "probe run failed";
  return text;
}

class Signature : public ::testing::Test {
 protected:
  void TearDown() override { conf = config{}; }
};

}  // namespace

TEST(RequestDate, FollowsTheZoneChosenByTz) {
  const std::time_t moment = 1709597223;  // 2024-03-05 00:07:03 UTC
  const struct {
    const char* tz;
    const char* date;
  } cases[] = {
      {"UTC", "Tue, 05 Mar 2024 00:07:03 +0000"},
      {"", "Tue, 05 Mar 2024 00:07:03 +0000"},
      {"Etc/GMT+1", "Mon, 04 Mar 2024 23:07:03 -0100"},
      {"Asia/Tokyo", "Tue, 05 Mar 2024 09:07:03 +0900"},
      {":Asia/Kolkata", "Tue, 05 Mar 2024 05:37:03 +0530"},
      {"America/St_Johns", "Mon, 04 Mar 2024 20:37:03 -0330"},
      // Not in the zone database: UTC, even where the C library would read a rule.
      {"Nowhere/Atlantis", "Tue, 05 Mar 2024 00:07:03 +0000"},
      {"JST-9", "Tue, 05 Mar 2024 00:07:03 +0000"},
  };
  for (const auto& c : cases) EXPECT_EQ(dateInZone(c.tz, moment), c.date) << c.tz;
}

TEST(RequestDate, CurrentMomentHasTheFixedForm) {
  const std::string date = dateInZone("Europe/Berlin", std::time(nullptr));
  ASSERT_EQ(date.size(), 31u) << date;
  EXPECT_EQ(date.substr(3, 2), ", ");
  EXPECT_TRUE(date.ends_with(" +0100") || date.ends_with(" +0200")) << date;
}

TEST(ContentDigest, IsBase64OfMd5) {
  EXPECT_EQ(contentDigest("").value(), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(contentDigest("hello").value(), "XUFAKrxLKna5cZ2REBfFkg==");

  Result<ContentDigester> pieces = ContentDigester::start();
  ASSERT_TRUE(pieces);
  for (std::string_view piece : {"he", "", "llo"}) ASSERT_TRUE(pieces->update(piece));
  EXPECT_EQ(pieces->finish().value(), "XUFAKrxLKna5cZ2REBfFkg==");
}

TEST_F(Signature, SignatureMatchesOpenSslsHmac) {
  // Expected value from the openssl command, an implementation of its own:
  //   printf 'GET\n\n\nTue, 27 Mar 2007 19:36:42 +0000\nphotos/2024/beach.jpg' |
  //     openssl dgst -sha1 -hmac 'Zelt/Docs+Secret/Key7q2Vw9ExampleOnly01' -binary | base64
  conf.SecretKey = "Zelt/Docs+Secret/Key7q2Vw9ExampleOnly01";
  EXPECT_EQ(
      generateSignature("GET", "", "", "Tue, 27 Mar 2007 19:36:42 +0000", "photos/2024/beach.jpg")
          .value(),
      "2VPOwjPRS8TMpb0QDcWmo3eBPYI=");
}

TEST_F(Signature, SignatureCoversDigestAndResourceByteForByte) {
  // Expected values from Python's hmac and hashlib; the key is longer than a
  // SHA-1 block, so it is hashed first.
  conf.SecretKey = std::string(100, 'x');
  const std::string date = "Tue, 05 Mar 2024 09:07:03 +0900";
  const std::string resource = "b/a b%\xc3\xa9";
  EXPECT_EQ(generateSignature("PUT", contentDigest("hello").value(), "application/octet-stream",
                              date, resource)
                .value(),
            "/CJioj0Fj7i1i62WvG+Loc3GoCo=");
}

TEST_F(Signature, EmptyKeyAndEmptyContentStillSign) {
  conf.SecretKey.clear();
  EXPECT_EQ(generateSignature("DELETE", "", "", "Tue, 05 Mar 2024 09:07:03 +0900", "b/k").value(),
            "Rn60mtH1LsKaGysFo+dC1PyIQy4=");
}
