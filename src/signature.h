// The request date and the request signature.
#pragma once

#include <openssl/evp.h>

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "result.h"

// The current local time as "Tue, 05 Mar 2024 09:07:03 +0900": English names
// whatever the locale, and the zone chosen once per process from TZ (unset: the
// system zone; empty, "UTC" or a zone that cannot be loaded: UTC).
std::string formatRequestDate();

// The date text of the given moment, in the process's local zone.
std::string formatRequestDate(std::time_t moment);

// Settles the local zone from TZ, as the date texts use it, before anything asks
// the C library for local time: from then on TZ names the zone file judged
// loadable, or UTC0, and the C library never opens a file that could block it.
void settleLocalZone();

// Initialises OpenSSL and fetches MD5, SHA-1 and HMAC once per process, before the
// first digest: OpenSSL would otherwise fetch them again on every call, and a fetch
// that fails there (an allocation refused) is not always reported. Fails with "out
// of memory". The digests and the signature below load them when that has not been
// done.
Status loadDigestAlgorithms();

// Base64 of the MD5 digest of the content (24 characters), also for no content.
Result<std::string> contentDigest(std::string_view content);

// The content digest of a body that arrives in pieces, so a large file is hashed
// in one streaming pass without being held in memory. Each step fails with "out of
// memory" when OpenSSL could not take it.
class ContentDigester {
 public:
  static Result<ContentDigester> start();
  Status update(std::string_view piece);
  // The base64 digest of all pieces so far; the digester is then used up.
  Result<std::string> finish();

 private:
  struct FreeContext {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  explicit ContentDigester(EVP_MD_CTX* context) : context_(context) {}
  std::unique_ptr<EVP_MD_CTX, FreeContext> context_;
};

// Base64 HMAC-SHA1, keyed with conf.SecretKey, over method, the content digest
// taken beforehand, content type, date and resource. The service signs an empty
// digest line for an empty body, so signedDigest is then empty. Fails as the
// digester does: a signature that could not be computed is never returned.
Result<std::string> generateSignature(std::string_view method, std::string_view signedDigest,
                                      std::string_view contentType, std::string_view date,
                                      std::string_view resource);
