#include "signature.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/md5.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "config.h"
#include "os/file_io.h"

namespace {

// The algorithms, fetched once by loadDigestAlgorithms and kept for the process.
struct DigestAlgorithms {
  EVP_MD* md5 = nullptr;
  EVP_MD* sha1 = nullptr;  // held, so that HMAC's own lookup of it by name finds it ready
  EVP_MAC* hmac = nullptr;
};
DigestAlgorithms fetchedAlgorithms;

// OpenSSL reports a refused allocation under many names ("unsupported", "fetch
// failed", "initialization error"), or under none when its error queue could not
// grow either; for MD5, SHA-1 and HMAC, which it always provides, that is the cause.
Error cryptoFailure() {
  ERR_clear_error();
  return Error{"out of memory"};
}

// Standard base64 with padding, as the service expects in headers and signatures.
Result<std::string> base64(const unsigned char* bytes, std::size_t length) {
  std::string text(4 * ((length + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes,
                                      static_cast<int>(length));
  if (written < 0 || static_cast<std::size_t>(written) != text.size()) {
    return Error{"base64: encoding failed"};
  }
  return text;
}

struct FreeMacContext {
  void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

// The file of the zone that TZ names, when it can be loaded from the zone
// database or an absolute path: a regular file that begins as a zone file does.
// Anything else (a POSIX rule, a misspelt name, a FIFO or a device) means UTC; it
// is judged without ever waiting on the file.
std::optional<std::string> loadableZoneFile(std::string_view name) {
  if (!name.empty() && name.front() == ':') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  auto isZoneFile = [](const std::string& path) {
    constexpr std::uint64_t kZoneFileLimit = 1 << 20;
    const Result<UniqueFd> file = openRegularFile(path, kZoneFileLimit);
    std::array<char, 4> magic{};
    return file && readFully(file->get(), magic.data(), magic.size()) == 4 &&
           std::string_view(magic.data(), 4) == "TZif";
  };
  if (name.front() == '/') {
    if (isZoneFile(std::string(name))) return std::string(name);
    return std::nullopt;
  }
  for (const char* directory :
       {"/usr/share/zoneinfo/", "/usr/share/lib/zoneinfo/", "/usr/lib/locale/TZ/"}) {
    std::string path = std::string(directory).append(name);
    if (isZoneFile(path)) return path;
  }
  return std::nullopt;
}

// Settled once per process: true when local time is UTC whatever the C library
// would make of TZ. TZ is left naming only what was judged, the zone file by its
// path or UTC0, so that the C library never opens another file (through TZDIR) or
// one that blocks.
bool localZoneIsUtc() {
  static const bool kUtc = [] {
    const char* tz = std::getenv("TZ");
    if (tz == nullptr) return false;  // the system zone, /etc/localtime
    const std::string_view name(tz);
    const std::optional<std::string> file =
        name.empty() || name == "UTC" ? std::nullopt : loadableZoneFile(name);
    setenv("TZ", file ? (":" + *file).c_str() : "UTC0", 1);
    return !file.has_value();
  }();
  return kUtc;
}

}  // namespace

void settleLocalZone() {
  (void)localZoneIsUtc();
}

std::string formatRequestDate() {
  return formatRequestDate(std::time(nullptr));
}

std::string formatRequestDate(std::time_t moment) {
  static constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm fields{};
  long offsetSeconds = 0;
  if (localZoneIsUtc()) {
    gmtime_r(&moment, &fields);
  } else {
    localtime_r(&moment, &fields);
    offsetSeconds = fields.tm_gmtoff;
  }
  const char sign = offsetSeconds < 0 ? '-' : '+';
  const long offsetMinutes = (offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60;
  char text[64];
  const int length = std::snprintf(
      text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kWeekdays[fields.tm_wday],
      fields.tm_mday, kMonths[fields.tm_mon], fields.tm_year + 1900, fields.tm_hour, fields.tm_min,
      fields.tm_sec, sign, offsetMinutes / 60, offsetMinutes % 60);
  return std::string(text, static_cast<std::size_t>(length));
}

Status loadDigestAlgorithms() {
  static const Status kLoaded = []() -> Status {
    // With the system's configuration, which may choose the providers.
    // OpenSSL 3.0 reports success even when its default context could not be set up
    // (a lock refused), and would crash on it in the first fetch; asking for the
    // context again reports that failure.
    if (OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) != 1 ||
        OSSL_LIB_CTX_get0_global_default() == nullptr) {
      return cryptoFailure();
    }
    DigestAlgorithms fetched;
    fetched.md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    if (fetched.md5 == nullptr) return cryptoFailure();
    fetched.sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    if (fetched.sha1 == nullptr) return cryptoFailure();
    fetched.hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (fetched.hmac == nullptr) return cryptoFailure();
    fetchedAlgorithms = fetched;
    return success();
  }();
  return kLoaded;
}

Result<ContentDigester> ContentDigester::start() {
  if (Status loaded = loadDigestAlgorithms(); !loaded) return loaded.error();
  ContentDigester digester(EVP_MD_CTX_new());
  if (digester.context_ == nullptr) return cryptoFailure();
  if (EVP_DigestInit_ex2(digester.context_.get(), fetchedAlgorithms.md5, nullptr) != 1) {
    return cryptoFailure();
  }
  return digester;
}

Status ContentDigester::update(std::string_view piece) {
  if (EVP_DigestUpdate(context_.get(), piece.data(), piece.size()) != 1) {
    return cryptoFailure();
  }
  return success();
}

Result<std::string> ContentDigester::finish() {
  unsigned char digest[MD5_DIGEST_LENGTH];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1 || length != sizeof digest) {
    return cryptoFailure();
  }
  return base64(digest, length);
}

Result<std::string> contentDigest(std::string_view content) {
  Result<ContentDigester> digester = ContentDigester::start();
  if (!digester) return digester.error();
  if (Status updated = digester->update(content); !updated) return updated.error();
  return digester->finish();
}

Result<std::string> generateSignature(std::string_view method, std::string_view signedDigest,
                                      std::string_view contentType, std::string_view date,
                                      std::string_view resource) {
  if (Status loaded = loadDigestAlgorithms(); !loaded) return loaded.error();
  std::string stringToSign;
  stringToSign.reserve(method.size() + signedDigest.size() + contentType.size() + date.size() +
                       resource.size() + 4);
  stringToSign.append(method).append("\n").append(signedDigest).append("\n");
  stringToSign.append(contentType).append("\n").append(date).append("\n").append(resource);

  // An empty key is a valid HMAC key; OpenSSL only needs a non-null pointer for it.
  static const unsigned char kNoKey = 0;
  const std::string& key = conf.SecretKey;
  const void* keyBytes = key.empty() ? static_cast<const void*>(&kNoKey) : key.data();
  std::unique_ptr<EVP_MAC_CTX, FreeMacContext> context(EVP_MAC_CTX_new(fetchedAlgorithms.hmac));
  if (context == nullptr) return cryptoFailure();
  char digestName[] = "SHA1";
  const OSSL_PARAM parameters[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
      OSSL_PARAM_construct_end()};
  unsigned char mac[SHA_DIGEST_LENGTH];
  std::size_t macLength = 0;
  if (EVP_MAC_init(context.get(), static_cast<const unsigned char*>(keyBytes), key.size(),
                   parameters) != 1 ||
      EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(stringToSign.data()),
                     stringToSign.size()) != 1 ||
      EVP_MAC_final(context.get(), mac, &macLength, sizeof mac) != 1 || macLength != sizeof mac) {
    return cryptoFailure();
  }
  return base64(mac, macLength);
}
