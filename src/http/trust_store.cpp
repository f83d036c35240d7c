/*
 * Decides where TLS peers' trust comes from. A set SSL_CERT_FILE wins. Otherwise the first system
 * bundle that opens is used, and failing that, the PEM text gathered from the first directory that
 * holds any certificate. The result carries either a file path or concatenated PEM text, or
 * neither when nothing qualifies, which still counts as success. processTrustStore makes that
 * choice once from the environment and hands every later caller the same result.
 */
#include "http/trust_store.h"

#include <dirent.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "os/file_io.h"

namespace {

// A system bundle is a few hundred KiB; a larger file is no bundle to hold.
constexpr std::uint64_t kLargestFile = 16 << 20;

// Order is priority: findTrustStore stops at the first of these that opens as a regular file.
constexpr std::array<const char*, 4> kBundles = {
    "/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem", "/etc/pki/tls/cacert.pem"};

// The PEM certificates of every regular file in a directory, concatenated, up
// to the limit of one file in all; the names need not be hashed.
std::string certificatesIn(const std::string& directory) {
  std::string pem;
  DIR* stream = opendir(directory.c_str());
  if (stream == nullptr) return pem;
  // readdir gives no defined order, so certificates are concatenated in whatever order the
  // directory lists them.
  while (const dirent* entry = readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    auto content = readRegularFile(directory + "/" + std::string(name), kLargestFile);
    // Files without a PEM certificate header are skipped, as is anything readRegularFile refuses,
    // so a directory of mixed files contributes only its certificate files.
    if (!content || content->find("-----BEGIN CERTIFICATE-----") == std::string::npos) continue;
    // Written as a subtraction so the sum cannot overflow, and pem never exceeds kLargestFile
    // because every append passes this check; the +1 is the newline appended below. A file that
    // does not fit is skipped, but smaller files after it may still be added.
    if (content->size() + 1 > kLargestFile - pem.size()) continue;
    // The newline keeps a file lacking a final newline from gluing its END line to the next file's
    // BEGIN line.
    pem.append(*content).append("\n");
  }
  closedir(stream);
  return pem;
}

// Splits on ':' and drops empty items, so "a::b:" gives {"a", "b"}; with no ':' the whole text is
// the single item.
std::vector<std::string> splitList(std::string_view list) {
  std::vector<std::string> items;
  while (true) {
    const std::size_t colon = list.find(':');
    if (!list.substr(0, colon).empty()) items.emplace_back(list.substr(0, colon));
    if (colon == std::string_view::npos) return items;
    list.remove_prefix(colon + 1);
  }
}

}  // namespace

const std::span<const char* const> kSystemBundleFiles = kBundles;

Result<TrustStore> findTrustStore(const char* certFileVariable, const char* certDirVariable,
                                  std::span<const char* const> systemFiles) {
  TrustStore store;
  // An empty SSL_CERT_FILE is treated like an unset one and falls through to the system bundles.
  if (certFileVariable != nullptr && *certFileVariable != '\0') {
    auto file = openRegularFile(certFileVariable, kLargestFile);
    if (!file) {
      return Error{"SSL_CERT_FILE " + std::string(certFileVariable) + ": " + file.error().message};
    }
    store.bundleFile = certFileVariable;
    return store;
  }
  // The opened file is only a probe; the store keeps just the path.
  for (const char* file : systemFiles) {
    if (openRegularFile(file, kLargestFile)) {
      store.bundleFile = file;
      return store;
    }
  }
  std::vector<std::string> directories = {"/etc/ssl/certs", "/system/etc/security/cacerts"};
  if (certDirVariable != nullptr && *certDirVariable != '\0') {
    // A set SSL_CERT_DIR replaces the default directories entirely rather than adding to them.
    directories = splitList(certDirVariable);
  }
  for (const std::string& directory : directories) {
    store.directoryPem = certificatesIn(directory);
    if (!store.directoryPem.empty()) return store;
  }
  // Nothing found: a success with both fields empty, not an error.
  return store;
}

const Result<TrustStore>& processTrustStore() {
  // A function-local static is initialized exactly once, even on concurrent first calls, so an
  // error from SSL_CERT_FILE is also cached and returned to every caller.
  static const Result<TrustStore> kStore =
      findTrustStore(std::getenv("SSL_CERT_FILE"), std::getenv("SSL_CERT_DIR"));
  return kStore;
}
