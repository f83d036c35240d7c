// The certificates a TLS peer is verified against: the system's trust store,
// or the file and directories named by SSL_CERT_FILE and SSL_CERT_DIR.
#pragma once

#include <span>
#include <string>

#include "result.h"

struct TrustStore {
  std::string bundleFile;    // a readable PEM file, or empty
  std::string directoryPem;  // else the certificates of the first directory that has any
};

// The bundle files a system keeps, the usual one first.
extern const std::span<const char* const> kSystemBundleFiles;

// Only regular files count, read without ever waiting (a FIFO or a device is
// passed over) and each up to 16 MiB. SSL_CERT_FILE, when set, is the bundle,
// and a file that does not qualify is the failure "SSL_CERT_FILE <path>:
// <reason>". Else the first of systemFiles that qualifies, and only when none
// does, the certificates of the first directory of SSL_CERT_DIR (a list
// separated by ':', else the usual directories) that holds any; a subfolder or
// an unreadable file there is skipped.
Result<TrustStore> findTrustStore(const char* certFileVariable, const char* certDirVariable,
                                  std::span<const char* const> systemFiles = kSystemBundleFiles);

// The same from the environment, settled once per process, when a request
// first needs it: a run that speaks no TLS opens no trust file.
const Result<TrustStore>& processTrustStore();
