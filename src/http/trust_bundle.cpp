#include "http/trust_bundle.h"

#include <openssl/err.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "os/file_io.h"

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
// OpenSSL reads a PEM file in pieces of at most 254 bytes, so a longer line
// could hide a block start that it sees and a reader of whole lines does not.
constexpr std::size_t kLongestLine = 200;
// A system bundle is a few hundred KiB; the trust store takes no larger file.
constexpr std::uint64_t kLargestFile = 16 << 20;
// Certificates nest a dozen levels at most; deeper input is no certificate.
constexpr int kDeepestNesting = 24;

constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kBitString = 0x03;
constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kConstructed = 0x20;
constexpr unsigned char kVersion = 0xa0;                                      // [0] EXPLICIT
constexpr std::array<unsigned char, 3> kTrailingFields = {0x81, 0x82, 0xa3};  // unique ids, exts

constexpr std::array<signed char, 256> kBase64Values = [] {
  std::array<signed char, 256> values{};
  values.fill(-1);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  }
  return values;
}();

// Appends standard base64, its padding only at the end, decoded.
bool decodeBase64(std::string_view text, std::string& out) {
  if (text.empty() || text.size() % 4 != 0) return false;
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  const std::size_t start = out.size();
  out.resize(start + text.size() / 4 * 3);
  char* next = out.data() + start;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    for (std::size_t j = i; j < i + 4; ++j) {
      const bool pad = j >= text.size() - padding;
      const int value = pad ? 0 : kBase64Values[static_cast<unsigned char>(text[j])];
      if (value < 0) return false;
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    *next++ = static_cast<char>(group >> 16);
    *next++ = static_cast<char>((group >> 8) & 0xff);
    *next++ = static_cast<char>(group & 0xff);
  }
  out.resize(out.size() - padding);
  return true;
}

struct Element {
  unsigned char tag;
  std::string_view whole;  // tag, length and contents
  std::string_view contents;
};

// Takes one element off the front of der: a low tag number and a definite
// length in its shortest form, as DER has them.
std::optional<Element> takeElement(std::string_view& der) {
  if (der.size() < 2) return std::nullopt;
  const auto tag = static_cast<unsigned char>(der[0]);
  if ((tag & 0x1f) == 0x1f) return std::nullopt;
  std::size_t length = static_cast<unsigned char>(der[1]);
  std::size_t header = 2;
  if (length >= 0x80) {
    const std::size_t octets = length & 0x7f;  // 0: an indefinite length
    if (octets == 0 || octets > 4 || der.size() < 2 + octets || der[2] == 0) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < octets; ++i) {
      length = (length << 8) | static_cast<unsigned char>(der[2 + i]);
    }
    if (length < 0x80) return std::nullopt;
    header += octets;
  }
  if (der.size() - header < length) return std::nullopt;
  const Element element{tag, der.substr(0, header + length), der.substr(header, length)};
  der.remove_prefix(header + length);
  return element;
}

// Every constructed element holds exactly a sequence of whole elements.
bool nestsExactly(std::string_view contents, int depth) {
  if (depth > kDeepestNesting) return false;
  while (!contents.empty()) {
    const std::optional<Element> element = takeElement(contents);
    if (!element) return false;
    if ((element->tag & kConstructed) != 0 && !nestsExactly(element->contents, depth + 1)) {
      return false;
    }
  }
  return true;
}

// The subject name element when der is exactly one well-formed certificate:
// SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue }, and in
// tbsCertificate the version, serial, signature, issuer, validity, subject,
// key and optional trailing fields, in their order.
std::optional<std::string_view> subjectOf(std::string_view der) {
  const std::optional<Element> certificate = takeElement(der);
  if (!certificate || !der.empty() || certificate->tag != kSequence ||
      !nestsExactly(certificate->contents, 0)) {
    return std::nullopt;
  }
  std::string_view parts = certificate->contents;
  const std::optional<Element> toBeSigned = takeElement(parts);
  const std::optional<Element> algorithm = takeElement(parts);
  const std::optional<Element> signature = takeElement(parts);
  if (!signature || !parts.empty() || toBeSigned->tag != kSequence || algorithm->tag != kSequence ||
      signature->tag != kBitString) {
    return std::nullopt;
  }
  std::string_view fields = toBeSigned->contents;
  if (!fields.empty() && static_cast<unsigned char>(fields[0]) == kVersion) takeElement(fields);
  std::string_view subject;
  constexpr std::array<unsigned char, 6> kExpected = {kInteger,  kSequence, kSequence,
                                                      kSequence, kSequence, kSequence};
  for (std::size_t i = 0; i < kExpected.size(); ++i) {
    const std::optional<Element> field = takeElement(fields);
    if (!field || field->tag != kExpected[i]) return std::nullopt;
    if (i == 4) subject = field->whole;
  }
  for (const unsigned char optional : kTrailingFields) {
    if (!fields.empty() && static_cast<unsigned char>(fields[0]) == optional) takeElement(fields);
  }
  if (!fields.empty()) return std::nullopt;
  return subject;
}

// The DER of every block of a PEM text, appended to der with where each
// begins; false unless every block is a CERTIFICATE in plain base64 lines.
bool splitPem(std::string_view text, std::string& der, std::vector<std::size_t>& starts) {
  bool inside = false;
  std::string base64;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    if (line.size() > kLongestLine) return false;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!inside) {
      if (!line.starts_with("-----")) continue;  // text between blocks
      if (line != kBegin) return false;
      inside = true;
      base64.clear();
    } else if (line == kEnd) {
      inside = false;
      starts.push_back(der.size());
      if (!decodeBase64(base64, der)) return false;
    } else if (line.empty()) {
      return false;  // PEM headers end with an empty line
    } else {
      base64.append(line);  // a header or a line of dashes fails as base64
    }
  }
  return !inside && !starts.empty();
}

}  // namespace

TrustBundle::TrustBundle(std::string path) : path_(std::move(path)) {}

void TrustBundle::index() {
  indexed_ = true;
  auto read = readRegularFile(path_, kLargestFile);
  readable_ = read.ok();
  if (!readable_) return;
  const std::string text = std::move(*read);
  std::vector<std::size_t> starts;
  der_.reserve(text.size() / 4 * 3);
  if (!splitPem(text, der_, starts)) return;
  starts.push_back(der_.size());
  // A name that OpenSSL cannot decode leaves its error behind, which must not
  // pass for a reason of the handshake.
  ERR_set_mark();
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    const std::string_view der(der_.data() + starts[i], starts[i + 1] - starts[i]);
    const std::optional<std::string_view> subject = subjectOf(der);
    if (!subject) break;
    const auto* bytes = reinterpret_cast<const unsigned char*>(subject->data());
    X509_NAME* name = d2i_X509_NAME(nullptr, &bytes, static_cast<long>(subject->size()));
    if (name == nullptr) break;
    anchors_.push_back(Anchor{starts[i], der.size(), std::unique_ptr<X509_NAME, FreeName>(name)});
  }
  ERR_pop_to_mark();
  understood_ = anchors_.size() + 1 == starts.size();
  if (!understood_) {
    anchors_.clear();
    der_.clear();
  }
}

// One method for the whole process: a store holds at most one lookup of each.
X509_LOOKUP_METHOD* TrustBundle::lookupMethod() {
  struct FreeMethod {
    void operator()(X509_LOOKUP_METHOD* method) const { X509_LOOKUP_meth_free(method); }
  };
  static const std::unique_ptr<X509_LOOKUP_METHOD, FreeMethod> kMethod = [] {
    std::unique_ptr<X509_LOOKUP_METHOD, FreeMethod> made(
        X509_LOOKUP_meth_new("certificates of a bundle by subject"));
    if (made && X509_LOOKUP_meth_set_get_by_subject(made.get(), &bySubject) != 1) made.reset();
    return made;
  }();
  return kMethod.get();
}

bool TrustBundle::attachTo(X509_STORE* store) {
  if (path_.empty()) return true;
  if (!indexed_) index();
  if (!readable_) return false;
  if (!understood_) return X509_STORE_load_file(store, path_.c_str()) == 1;
  X509_LOOKUP_METHOD* method = lookupMethod();
  if (method == nullptr) return false;
  // A store that libcurl kept from an earlier handshake has the lookup already:
  // OpenSSL hands back the one it holds.
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, method);
  return lookup != nullptr && X509_LOOKUP_set_method_data(lookup, this) == 1;
}

// OpenSSL asks once per subject and then chooses among the certificates of
// that subject the store holds, so every one of them goes in now: a renewed
// root and its expired predecessor, or two roots that share a name but not a
// key.
int TrustBundle::bySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                           X509_OBJECT* found) {
  if (type != X509_LU_X509) return 0;
  const auto* bundle = static_cast<const TrustBundle*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  bool added = false;
  ERR_set_mark();
  for (const Anchor& anchor : bundle->anchors_) {
    if (X509_NAME_cmp(anchor.subject.get(), name) != 0) continue;
    const auto* bytes = reinterpret_cast<const unsigned char*>(bundle->der_.data() + anchor.offset);
    X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(anchor.length));
    if (certificate == nullptr) continue;
    added = X509_STORE_add_cert(store, certificate) == 1 || added;
    X509_free(certificate);
  }
  ERR_pop_to_mark();
  if (!added) return 0;
  X509_OBJECT* stored =
      X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
  if (stored == nullptr) return 0;
  // The result borrows the store's certificate, as OpenSSL's own lookups do:
  // the caller takes a reference of its own.
  X509* certificate = X509_OBJECT_get0_X509(stored);
  if (X509_OBJECT_set1_X509(found, certificate) != 1) return 0;
  X509_free(certificate);
  return 1;
}
