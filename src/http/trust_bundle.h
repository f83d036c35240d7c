// A bundle file of trusted certificates, loaded lazily. Decoding every
// certificate of a system bundle (about 150, mostly their public keys) costs
// more CPU than the rest of an https request, and a handshake needs one or
// two of them. So the file is read at the first handshake, split and indexed
// by subject name only, and OpenSSL decodes a certificate when it asks for
// that subject. A file the index does not fully understand is loaded by
// OpenSSL whole, so its verdicts and errors are OpenSSL's own.
#pragma once

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

class TrustBundle {
 public:
  explicit TrustBundle(std::string path);  // an empty path trusts nothing from a file
  TrustBundle(const TrustBundle&) = delete;
  TrustBundle& operator=(const TrustBundle&) = delete;

  // Makes store find the bundle's certificates; reads the file the first time.
  // False when the file cannot be loaded. The bundle must outlive the store.
  bool attachTo(X509_STORE* store);

 private:
  struct FreeName {
    void operator()(X509_NAME* name) const { X509_NAME_free(name); }
  };
  struct Anchor {
    std::size_t offset;  // of its DER in der_
    std::size_t length;
    std::unique_ptr<X509_NAME, FreeName> subject;
  };

  void index();
  static int bySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                       X509_OBJECT* found);
  static X509_LOOKUP_METHOD* lookupMethod();

  std::string path_;
  bool indexed_ = false;
  bool readable_ = false;    // a regular file, read whole
  bool understood_ = false;  // every block is a well-formed certificate
  std::string der_;          // the certificates' DER, back to back
  std::vector<Anchor> anchors_;
};
