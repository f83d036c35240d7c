#include "http/trust_bundle.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The lazy bundle against OpenSSL's own loading of the same file: for every
// chain, X509_verify_cert with the flags libcurl sets gives the same result,
// error and depth with either store.

namespace {

constexpr int kFillers = 150;
constexpr long kDay = 24 * 60 * 60;

struct FreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeCertificate {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct FreeName {
  void operator()(X509_NAME* name) const { X509_NAME_free(name); }
};
struct FreeStore {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;
using Certificate = std::unique_ptr<X509, FreeCertificate>;
using Name = std::unique_ptr<X509_NAME, FreeName>;
using Store = std::unique_ptr<X509_STORE, FreeStore>;

Key newKey() {
  return Key(EVP_EC_gen("P-256"));
}

// Each attribute as (field, value); a printable one is a PrintableString,
// the others UTF8String.
Name nameOf(const std::vector<std::pair<std::string, std::string>>& attributes,
            bool printable = false) {
  Name name(X509_NAME_new());
  for (const auto& [field, value] : attributes) {
    X509_NAME_add_entry_by_txt(name.get(), field.c_str(),
                               printable ? V_ASN1_PRINTABLESTRING : MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
  }
  return name;
}

struct Issue {
  const X509_NAME* subject;
  EVP_PKEY* key;
  bool authority = false;
  long fromDays = -1;  // validity relative to now
  long toDays = 30;
  long serial = 1;
  const X509_NAME* issuerField = nullptr;  // as written in the certificate, if not the signer's
};

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  ASSERT_NE(extension, nullptr) << value;
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for what, signed by signer (its own key when signer is null).
Certificate issue(const Issue& what, X509* signer, EVP_PKEY* signerKey) {
  Certificate certificate(X509_new());
  X509* x = certificate.get();
  X509_set_version(x, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(x), what.serial);
  X509_set_subject_name(x, what.subject);
  const X509_NAME* issuerName = what.issuerField ? what.issuerField
                                : signer         ? X509_get_subject_name(signer)
                                                 : what.subject;
  X509_set_issuer_name(x, issuerName);
  X509_gmtime_adj(X509_getm_notBefore(x), what.fromDays * kDay);
  X509_gmtime_adj(X509_getm_notAfter(x), what.toDays * kDay);
  X509_set_pubkey(x, what.key);
  X509* authority = signer != nullptr ? signer : x;
  addExtension(x, authority, NID_subject_key_identifier, "hash");
  addExtension(x, authority, NID_authority_key_identifier, "keyid:always");
  if (what.authority) {
    addExtension(x, authority, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(x, authority, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  X509_sign(x, signerKey != nullptr ? signerKey : what.key, EVP_sha256());
  return certificate;
}

std::string pemOf(X509* certificate, bool trusted = false) {
  BIO* bio = BIO_new(BIO_s_mem());
  trusted ? PEM_write_bio_X509_AUX(bio, certificate) : PEM_write_bio_X509(bio, certificate);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return pem;
}

std::string derOf(X509* certificate) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return bytes;
}

std::string pemBlock(const std::string& der) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio(bio, "CERTIFICATE", "", reinterpret_cast<const unsigned char*>(der.data()),
                static_cast<long>(der.size()));
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return pem;
}

struct Verdict {
  int result;
  int error;
  int depth;
  bool operator==(const Verdict&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Verdict& verdict) {
  return out << "result " << verdict.result << ", error " << verdict.error << " ("
             << X509_verify_cert_error_string(verdict.error) << "), depth " << verdict.depth;
}

// As a client verifies a server: the purpose and trust of a TLS server, and
// the flags libcurl sets on its store.
Verdict verify(X509_STORE* store, X509* leaf, const std::vector<X509*>& sent) {
  X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  for (X509* certificate : sent) sk_X509_push(untrusted, certificate);
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  X509_STORE_CTX_init(context, store, leaf, untrusted);
  X509_STORE_CTX_set_default(context, "ssl_server");
  const int result = X509_verify_cert(context);
  const Verdict verdict{result, X509_STORE_CTX_get_error(context),
                        X509_STORE_CTX_get_error_depth(context)};
  X509_STORE_CTX_free(context);
  sk_X509_free(untrusted);
  return verdict;
}

class LazyBundle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fillers_ = new std::vector<std::string>;
    for (int i = 0; i < kFillers; ++i) {
      const Key key = newKey();
      const Name subject =
          nameOf({{"C", "ZZ"}, {"O", "Filler Trust"}, {"CN", "Filler CA " + std::to_string(i)}});
      fillers_->push_back(pemOf(issue({subject.get(), key.get(), true}, nullptr, nullptr).get()));
    }
  }
  static void TearDownTestSuite() { delete fillers_; }

  void SetUp() override {
    char pattern[] = "/tmp/zelt-bundle-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  // The fillers with the given blocks, in their order, at the start, the
  // middle or the end.
  std::string writeBundle(const std::vector<std::string>& blocks, std::size_t position) {
    std::vector<std::string> all = *fillers_;
    all.insert(all.begin() + static_cast<long>(position), blocks.begin(), blocks.end());
    const std::string path = directory_ + "/bundle-" + std::to_string(written_++) + ".pem";
    std::ofstream file(path, std::ios::binary);
    for (const std::string& block : all) file << block;
    return path;
  }

  static std::vector<std::string>* fillers_;
  std::string directory_;
  int written_ = 0;
};

std::vector<std::string>* LazyBundle::fillers_ = nullptr;

struct Chain {
  std::string name;
  std::vector<std::string> bundle;  // PEM blocks among the fillers
  X509* leaf;
  std::vector<X509*> sent;  // what the server sends after its certificate
  bool loads;               // OpenSSL can load the bundle
  int error;                // the verdict expected of both stores
};

}  // namespace

TEST_F(LazyBundle, VerifiesEveryChainAsOpenSslsOwnLoading) {
  const Key rootKey = newKey(), otherKey = newKey(), middleKey = newKey(), leafKey = newKey();
  const Name rootName = nameOf({{"O", "Zelt Naming"}, {"CN", "Zelt Test Root"}});
  const Name middleName = nameOf({{"O", "Zelt Naming"}, {"CN", "Zelt Intermediate"}});
  const Name leafName = nameOf({{"CN", "localhost"}});
  // Equal to rootName once OpenSSL folds case, spaces and string types.
  const Name rootNameRewritten =
      nameOf({{"O", "  ZELT   naming "}, {"CN", "zelt TEST root"}}, true);
  const Name nobody = nameOf({{"CN", "Nobody Root"}});

  const Certificate root = issue({rootName.get(), rootKey.get(), true}, nullptr, nullptr);
  const Certificate expiredRoot =
      issue({rootName.get(), rootKey.get(), true, -20, -10, 7}, nullptr, nullptr);
  const Certificate otherRoot = issue({rootName.get(), otherKey.get(), true}, nullptr, nullptr);
  const Certificate middle =
      issue({middleName.get(), middleKey.get(), true}, root.get(), rootKey.get());
  const Certificate leaf = issue({leafName.get(), leafKey.get()}, root.get(), rootKey.get());
  const Certificate leafOfMiddle =
      issue({leafName.get(), leafKey.get()}, middle.get(), middleKey.get());
  Issue rewritten{leafName.get(), leafKey.get()};
  rewritten.issuerField = rootNameRewritten.get();
  const Certificate leafRewritten = issue(rewritten, root.get(), rootKey.get());
  Issue stray{leafName.get(), leafKey.get()};
  stray.issuerField = nobody.get();
  const Certificate leafOfNobody = issue(stray, root.get(), rootKey.get());
  const Certificate selfSigned = issue({leafName.get(), leafKey.get()}, nullptr, nullptr);

  const std::string rootPem = pemOf(root.get());
  X509_add1_reject_object(root.get(), OBJ_nid2obj(NID_server_auth));
  const std::string rejectedRootPem = pemOf(root.get(), true);
  std::string badBase64 = (*fillers_)[3];
  badBase64[badBase64.find('\n') + 10] = '*';
  // In the middle of the key, after the subject: the algorithm's SEQUENCE
  // claims one byte more than it holds.
  std::string der = derOf(otherRoot.get());
  unsigned char* spki = nullptr;
  const int spkiLength = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(otherRoot.get()), &spki);
  const std::size_t key =
      der.find(std::string(reinterpret_cast<char*>(spki), static_cast<std::size_t>(spkiLength)));
  OPENSSL_free(spki);
  ASSERT_NE(key, std::string::npos);
  ASSERT_EQ(der[key + 2], 0x30);
  der[key + 3] = static_cast<char>(der[key + 3] + 1);
  const std::string badDer = pemBlock(der);

  const std::vector<Chain> chains = {
      {"leaf issued by a root in the bundle", {rootPem}, leaf.get(), {}, true, X509_V_OK},
      {"via an intermediate the server sends",
       {rootPem},
       leafOfMiddle.get(),
       {middle.get()},
       true,
       X509_V_OK},
      {"intermediate missing",
       {rootPem},
       leafOfMiddle.get(),
       {},
       true,
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"the intermediate in the bundle, no root",
       {pemOf(middle.get())},
       leafOfMiddle.get(),
       {},
       true,
       X509_V_OK},
      {"the leaf itself in the bundle", {pemOf(leaf.get())}, leaf.get(), {}, true, X509_V_OK},
      {"expired root",
       {pemOf(expiredRoot.get())},
       leaf.get(),
       {},
       true,
       X509_V_ERR_CERT_HAS_EXPIRED},
      {"renewed root after its expired copy",
       {pemOf(expiredRoot.get()), rootPem},
       leaf.get(),
       {},
       true,
       X509_V_OK},
      {"same subject, the signer second",
       {pemOf(otherRoot.get()), rootPem},
       leaf.get(),
       {},
       true,
       X509_V_OK},
      {"same subject, the signer first",
       {rootPem, pemOf(otherRoot.get())},
       leaf.get(),
       {},
       true,
       X509_V_OK},
      {"issuer field encoded otherwise but equal",
       {rootPem},
       leafRewritten.get(),
       {},
       true,
       X509_V_OK},
      {"issuer name matches no root",
       {rootPem},
       leafOfNobody.get(),
       {},
       true,
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"self-signed server certificate",
       {rootPem},
       selfSigned.get(),
       {},
       true,
       X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
      {"TRUSTED CERTIFICATE that rejects servers",
       {rejectedRootPem},
       leaf.get(),
       {},
       true,
       X509_V_ERR_CERT_REJECTED},
      {"damaged base64",
       {rootPem, badBase64},
       leaf.get(),
       {},
       false,
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"damaged DER after the subject",
       {rootPem, badDer},
       leaf.get(),
       {},
       false,
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
  };

  for (const std::size_t position :
       {std::size_t{0}, std::size_t{kFillers / 2}, std::size_t{kFillers}}) {
    for (const Chain& chain : chains) {
      SCOPED_TRACE(chain.name + ", at " + std::to_string(position));
      const std::string path = writeBundle(chain.bundle, position);

      Store loaded(X509_STORE_new());
      const bool loads = X509_STORE_load_file(loaded.get(), path.c_str()) == 1;
      EXPECT_EQ(loads, chain.loads);
      TrustBundle bundle(path);
      Store lazy(X509_STORE_new());
      EXPECT_EQ(bundle.attachTo(lazy.get()), loads);

      const Verdict expected = verify(loaded.get(), chain.leaf, chain.sent);
      EXPECT_EQ(expected.error, chain.error) << expected;
      EXPECT_EQ(verify(lazy.get(), chain.leaf, chain.sent), expected);
      // Asked again, as a second handshake would: nothing changes.
      EXPECT_EQ(verify(lazy.get(), chain.leaf, chain.sent), expected);
    }
  }
}

TEST_F(LazyBundle, DecodesOnlyTheCertificatesAHandshakeAsksFor) {
  const Key rootKey = newKey(), leafKey = newKey();
  const Name rootName = nameOf({{"CN", "Zelt Test Root"}});
  const Name leafName = nameOf({{"CN", "localhost"}});
  const Certificate root = issue({rootName.get(), rootKey.get(), true}, nullptr, nullptr);
  const Certificate leaf = issue({leafName.get(), leafKey.get()}, root.get(), rootKey.get());

  TrustBundle bundle(writeBundle({pemOf(root.get())}, kFillers / 2));
  Store store(X509_STORE_new());
  ASSERT_TRUE(bundle.attachTo(store.get()));
  // libcurl keeps a store for the next handshake, which attaches it again.
  ASSERT_TRUE(bundle.attachTo(store.get()));
  EXPECT_EQ(verify(store.get(), leaf.get(), {}).error, X509_V_OK);
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get())), 1);
}

TEST_F(LazyBundle, LongLinesGoThroughOpenSslAndLargeFilesAreRefused) {
  const Key rootKey = newKey();
  const Name rootName = nameOf({{"CN", "Zelt Test Root"}});
  const std::string root =
      pemOf(issue({rootName.get(), rootKey.get(), true}, nullptr, nullptr).get());
  // OpenSSL reads a line of 254 bytes or more in pieces, any of which may
  // start a block.
  const std::string longLine = std::string(300, '#') + "\n";
  TrustBundle bundle(writeBundle({root, longLine}, kFillers / 2));
  Store store(X509_STORE_new());
  ASSERT_TRUE(bundle.attachTo(store.get()));
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get())), kFillers + 1);

  // No bundle is that large; nothing of it is held or trusted.
  std::string large;
  while (large.size() <= (16 << 20)) large += "# a comment between the blocks\n";
  TrustBundle tooLarge(writeBundle({root, large}, kFillers / 2));
  Store untouched(X509_STORE_new());
  EXPECT_FALSE(tooLarge.attachTo(untouched.get()));
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(untouched.get())), 0);
}

TEST_F(LazyBundle, AFileThatCannotBeReadTrustsNothing) {
  TrustBundle missing(directory_ + "/missing.pem");
  Store store(X509_STORE_new());
  EXPECT_FALSE(missing.attachTo(store.get()));

  TrustBundle none("");
  EXPECT_TRUE(none.attachTo(store.get()));
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get())), 0);
}
