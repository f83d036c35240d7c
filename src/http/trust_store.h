// The certificates a TLS peer is verified against: the system's trust store,
// or the file and directories named by SSL_CERT_FILE and SSL_CERT_DIR.
#pragma once

#include <string>

struct TrustStore {
  std::string bundleFile;    // a readable PEM file, or empty
  std::string directoryPem;  // else the certificates of the first directory that has any
};

// Looks in SSL_CERT_FILE (else the usual bundle files, the first readable one
// wins), and only when no file can be read, in SSL_CERT_DIR (a list separated by
// ':', else the usual directories). Settled once per process.
const TrustStore& processTrustStore();

// The same search over the given places.
TrustStore findTrustStore(const char* certFileVariable, const char* certDirVariable);
