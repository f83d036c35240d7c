#include "signature.h"

#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "config.h"

namespace {

// Standard base64 with padding, as the service expects in headers and signatures.
std::string base64(const unsigned char* bytes, std::size_t length) {
  std::string text(4 * ((length + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes,
                                      static_cast<int>(length));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

// A zone named by TZ counts only when its file can be loaded from the zone
// database; anything else (a POSIX rule, a misspelt name) means UTC.
bool zoneFileLoads(std::string_view name) {
  if (!name.empty() && name.front() == ':') name.remove_prefix(1);
  if (name.empty()) return false;
  auto isZoneFile = [](const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::array<char, 4> magic{};
    return file.read(magic.data(), magic.size()) && std::string_view(magic.data(), 4) == "TZif";
  };
  if (name.front() == '/') return isZoneFile(std::string(name));
  for (const char* directory :
       {"/usr/share/zoneinfo/", "/usr/share/lib/zoneinfo/", "/usr/lib/locale/TZ/"}) {
    if (isZoneFile(std::string(directory).append(name))) return true;
  }
  return false;
}

// Settled once per process: true when local time is UTC whatever the C library
// would make of TZ.
bool localZoneIsUtc() {
  static const bool kUtc = [] {
    const char* tz = std::getenv("TZ");
    if (tz == nullptr) return false;  // the system zone, /etc/localtime
    const std::string_view name(tz);
    if (name.empty() || name == "UTC") return true;
    return !zoneFileLoads(name);
  }();
  return kUtc;
}

}  // namespace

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

ContentDigester::ContentDigester() : context_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(context_.get(), EVP_md5(), nullptr);
}

void ContentDigester::update(std::string_view piece) {
  EVP_DigestUpdate(context_.get(), piece.data(), piece.size());
}

std::string ContentDigester::finish() {
  unsigned char digest[MD5_DIGEST_LENGTH];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_.get(), digest, &length);
  return base64(digest, length);
}

std::string contentDigest(std::string_view content) {
  ContentDigester digester;
  digester.update(content);
  return digester.finish();
}

std::string generateSignature(std::string_view method, std::string_view signedDigest,
                              std::string_view contentType, std::string_view date,
                              std::string_view resource) {
  std::string stringToSign;
  stringToSign.reserve(method.size() + signedDigest.size() + contentType.size() + date.size() +
                       resource.size() + 4);
  stringToSign.append(method).append("\n").append(signedDigest).append("\n");
  stringToSign.append(contentType).append("\n").append(date).append("\n").append(resource);

  // An empty key is a valid HMAC key; OpenSSL only needs a non-null pointer for it.
  static const unsigned char kNoKey = 0;
  const std::string& key = conf.SecretKey;
  const void* keyBytes = key.empty() ? static_cast<const void*>(&kNoKey) : key.data();
  unsigned char mac[SHA_DIGEST_LENGTH];
  unsigned int macLength = 0;
  HMAC(EVP_sha1(), keyBytes, static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(stringToSign.data()), stringToSign.size(), mac,
       &macLength);
  return base64(mac, macLength);
}
