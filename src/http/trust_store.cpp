#include "http/trust_store.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

namespace {

bool readWhole(const std::string& path, std::string& content) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

bool isReadableFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char byte;
  return file && (file.read(&byte, 1) || file.eof()) && !file.bad();
}

// The PEM certificates of every file in a directory, concatenated; the names
// need not be hashed.
std::string certificatesIn(const std::string& directory) {
  std::string pem;
  DIR* stream = opendir(directory.c_str());
  if (stream == nullptr) return pem;
  std::string content;
  while (const dirent* entry = readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!readWhole(directory + "/" + std::string(name), content)) continue;
    if (content.find("-----BEGIN CERTIFICATE-----") == std::string::npos) continue;
    pem.append(content).append("\n");
  }
  closedir(stream);
  return pem;
}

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

TrustStore findTrustStore(const char* certFileVariable, const char* certDirVariable) {
  std::vector<std::string> files = {"/etc/ssl/certs/ca-certificates.crt",
                                    "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/ca-bundle.pem",
                                    "/etc/pki/tls/cacert.pem"};
  std::vector<std::string> directories = {"/etc/ssl/certs", "/system/etc/security/cacerts"};
  if (certFileVariable != nullptr && *certFileVariable != '\0') files = {certFileVariable};
  if (certDirVariable != nullptr && *certDirVariable != '\0') {
    directories = splitList(certDirVariable);
  }

  TrustStore store;
  for (const std::string& file : files) {
    if (isReadableFile(file)) {
      store.bundleFile = file;
      return store;
    }
  }
  for (const std::string& directory : directories) {
    store.directoryPem = certificatesIn(directory);
    if (!store.directoryPem.empty()) return store;
  }
  return store;
}

const TrustStore& processTrustStore() {
  static const TrustStore kStore =
      findTrustStore(std::getenv("SSL_CERT_FILE"), std::getenv("SSL_CERT_DIR"));
  return kStore;
}
