#include "xmljson/xml_tokenizer.h"

#include <algorithm>
#include <array>
#include <optional>

#include "text/string_tools.h"
#include "text/utf8.h"
#include "xmljson/equal_bytes.h"
#include "xmljson/xml_name_chars.h"

namespace {

// Byte classes. A "stop" byte ends the fast scan of a text run in that context: markup, a
// reference, a possible "]]>", a carriage return, a control character, or the first byte of a
// multi-byte sequence, which must be checked.
enum : unsigned char {
  kContentStop = 1 << 0,
  kAttributeStop = 1 << 1,
  kCDataStop = 1 << 2,
  kNameByte = 1 << 3,
  kNameStart = 1 << 4,  // an ASCII byte that may start a name
  kSpace = 1 << 5,
};

constexpr std::array<unsigned char, 256> kByteClass = [] {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    unsigned char bits = 0;
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    if ((c < 0x20 && c != '\t' && c != '\n') || c >= 0x80) {
      bits |= kContentStop | kAttributeStop | kCDataStop;
    }
    if (c == '<' || c == '&' || c == ']') bits |= kContentStop;
    if (c == '<' || c == '&' || c == '"' || c == '\'') bits |= kAttributeStop;
    if (c == ']') bits |= kCDataStop;
    if (letter || digit || c == '_' || c == ':' || c == '.' || c == '-' || c >= 0x80) {
      bits |= kNameByte;
    }
    if (letter || c == '_' || c == ':') bits |= kNameStart;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') bits |= kSpace;
    table[c] = bits;
  }
  return table;
}();

unsigned char classOf(char c) {
  return kByteClass[static_cast<unsigned char>(c)];
}

// The Char production of XML 1.0.
bool isXmlChar(char32_t c) {
  return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

int digitValue(char c, unsigned base) {
  const int value = hexDigitValue(static_cast<unsigned char>(c));
  return value < static_cast<int>(base) ? value : -1;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The value of `name` in the content of an XML declaration, found only where the name is
// directly followed by "=" and a quote; none when there is no such value, or it is not closed.
std::optional<std::string_view> declarationValue(std::string_view content, std::string_view name) {
  for (std::size_t at = content.find(name); at != std::string_view::npos;
       at = content.find(name, at + 1)) {
    const std::size_t quoteAt = at + name.size() + 1;
    if (quoteAt >= content.size() || content[quoteAt - 1] != '=') continue;
    const char quote = content[quoteAt];
    if (quote != '"' && quote != '\'') continue;
    const std::size_t close = content.find(quote, quoteAt + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return content.substr(quoteAt + 1, close - quoteAt - 1);
  }
  return std::nullopt;
}

// The document is UTF-8 and XML 1.0, or the declaration says otherwise.
bool xmlDeclarationPasses(std::string_view content) {
  const auto version = declarationValue(content, "version");
  if (version && *version != "1.0") return false;
  const auto encoding = declarationValue(content, "encoding");
  return !encoding || equalsIgnoringAsciiCase(*encoding, "utf-8");
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

}  // namespace

XmlTokenizer::XmlTokenizer(std::string_view document, std::size_t maxAttributes)
    : pos_(document.data()),
      end_(document.data() + document.size()),
      maxAttributes_(maxAttributes) {}

XmlTokenKind XmlTokenizer::next() {
  if (pendingEnd_) {
    pendingEnd_ = false;
    return closeElement();
  }
  if (ended_) return XmlTokenKind::kEndOfStream;
  scratch_.clear();
  if (pos_ == end_) return endStream();
  return *pos_ == '<' ? markup() : characterData();
}

// At the end of the input or at a fault.
XmlTokenKind XmlTokenizer::endStream() {
  ended_ = true;
  return XmlTokenKind::kEndOfStream;
}

XmlTokenKind XmlTokenizer::characterData() {
  const Run run = readText(TextContext::kContent, 0);
  if (run.length == kNoRun) return endStream();
  setText(run);
  return XmlTokenKind::kCharacterData;
}

// At "<".
XmlTokenKind XmlTokenizer::markup() {
  if (++pos_ == end_) return endStream();
  switch (*pos_) {
    case '/':
      ++pos_;
      return endTag();
    case '?':
      ++pos_;
      return processingInstruction();
    case '!':
      ++pos_;
      return bang();
    default:
      return startTag();
  }
}

XmlTokenKind XmlTokenizer::startTag() {
  const char* nameBegin = pos_;
  const NameExtent name = scanName();
  if (name.length == 0) return endStream();
  pending_.clear();
  bool selfClosing = false;
  for (;;) {
    skipSpace();
    if (pos_ == end_) return endStream();
    if (*pos_ == '>') {
      ++pos_;
      break;
    }
    if (*pos_ == '/') {
      if (++pos_ == end_ || *pos_ != '>') return endStream();
      ++pos_;
      selfClosing = true;
      break;
    }
    if (pending_.size() == maxAttributes_) {
      tooManyAttributes_ = true;
      return endStream();
    }
    const char* attributeBegin = pos_;
    const NameExtent attributeName = scanName();
    if (attributeName.length == 0) return endStream();
    skipSpace();
    if (pos_ == end_ || *pos_ != '=') return endStream();
    ++pos_;
    skipSpace();
    if (pos_ == end_ || (*pos_ != '"' && *pos_ != '\'')) return endStream();
    const char quote = *pos_++;
    const Run value = readText(TextContext::kAttributeValue, quote);
    if (value.length == kNoRun) return endStream();
    pending_.push_back({{attributeBegin, attributeName.length, attributeName.localAt},
                        value.raw,
                        value.raw == nullptr ? scratch_.size() - value.length : 0,
                        value.length});
  }

  open_.push_back({{nameBegin, name.length, name.localAt}, bindings_.size()});
  attributes_.clear();
  for (const PendingAttribute& attribute : pending_) {
    const XmlText value =
        attribute.raw != nullptr
            ? XmlText{{attribute.raw, attribute.length}, false}
            : XmlText{std::string_view(scratch_).substr(attribute.scratchAt, attribute.length),
                      true};
    declareNamespace(attribute.name, value.bytes);
    attributes_.push_back({attribute.name.local(), value});
  }
  pendingEnd_ = selfClosing;
  return XmlTokenKind::kElementStart;
}

XmlTokenKind XmlTokenizer::endTag() {
  const char* nameBegin = pos_;
  const NameExtent extent = scanName();
  if (extent.length == 0) return endStream();
  skipSpace();
  if (pos_ == end_ || *pos_ != '>') return endStream();
  ++pos_;
  if (open_.empty()) return endStream();
  // Written differently, the names must still agree in local name and namespace.
  const QualifiedName name{nameBegin, extent.length, extent.localAt};
  const QualifiedName& opening = open_.back().name;
  if (!equalBytes(name.full(), opening.full()) &&
      (!equalBytes(name.local(), opening.local()) ||
       resolve(name.prefix()) != resolve(opening.prefix()))) {
    return endStream();
  }
  return closeElement();
}

XmlTokenKind XmlTokenizer::closeElement() {
  const std::size_t bindingCount = open_.back().bindingCount;
  open_.pop_back();
  while (bindings_.size() > bindingCount) {
    const NamespaceBinding& binding = bindings_.back();
    if (binding.shadowed == kNone) {
      latestBinding_.erase(binding.prefix);
    } else {
      latestBinding_[binding.prefix] = binding.shadowed;
    }
    bindings_.pop_back();
  }
  return XmlTokenKind::kElementEnd;
}

// After "<!".
XmlTokenKind XmlTokenizer::bang() {
  if (pos_ == end_) return endStream();
  if (*pos_ == '-') {
    if (++pos_ == end_ || *pos_ != '-') return endStream();
    ++pos_;
    return comment();
  }
  if (*pos_ == '[') {
    ++pos_;
    constexpr std::string_view kCData = "CDATA[";
    if (static_cast<std::size_t>(end_ - pos_) < kCData.size() ||
        std::string_view(pos_, kCData.size()) != kCData) {
      return endStream();
    }
    pos_ += kCData.size();
    return cdataSection();
  }
  return declaration();
}

// After "<!--": runs to the next "-->"; "--" may stand nowhere else.
XmlTokenKind XmlTokenizer::comment() {
  const std::string_view rest(pos_, static_cast<std::size_t>(end_ - pos_));
  const std::size_t dashes = rest.find("--");
  if (dashes == std::string_view::npos || dashes + 2 == rest.size() || rest[dashes + 2] != '>') {
    return endStream();
  }
  pos_ += dashes + 3;
  return XmlTokenKind::kComment;
}

// After "<![CDATA[": the content up to "]]>" is one run, taken literally but for line ends.
XmlTokenKind XmlTokenizer::cdataSection() {
  const Run run = readText(TextContext::kCData, 0);
  if (run.length == kNoRun) return endStream();
  setText(run);
  return XmlTokenKind::kCharacterData;
}

// After "<!" that starts no comment or CDATA section: runs to the matching ">". Angle brackets
// nest except inside quotes, and comments inside are skipped.
XmlTokenKind XmlTokenizer::declaration() {
  std::size_t depth = 0;
  char quote = 0;
  while (pos_ < end_) {
    const char c = *pos_++;
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      if (depth == 0) return XmlTokenKind::kDeclaration;
      --depth;
    } else if (c == '<') {
      const std::string_view rest(pos_, static_cast<std::size_t>(end_ - pos_));
      if (rest.starts_with("!--")) {
        const std::size_t close = rest.find("-->", 3);
        if (close == std::string_view::npos) return endStream();
        pos_ += close + 3;
      } else {
        ++depth;
      }
    }
  }
  return endStream();
}

// After "<?": a target name, then anything up to the next "?>".
XmlTokenKind XmlTokenizer::processingInstruction() {
  const char* targetBegin = pos_;
  const NameExtent target = scanName();
  if (target.length == 0) return endStream();
  const std::string_view rest(pos_, static_cast<std::size_t>(end_ - pos_));
  const std::size_t close = rest.find("?>");
  if (close == std::string_view::npos) return endStream();
  pos_ += close + 2;
  const bool isXmlDeclaration = std::string_view(targetBegin, target.length) == "xml";
  if (isXmlDeclaration && !xmlDeclarationPasses(rest.substr(0, close))) return endStream();
  return XmlTokenKind::kProcessingInstruction;
}

// Reads a name at pos_.
XmlTokenizer::NameExtent XmlTokenizer::scanName() {
  const char* begin = pos_;
  const char* colon = nullptr;
  unsigned char bytesSeen = 0;
  for (; pos_ < end_ && (classOf(*pos_) & kNameByte); ++pos_) {
    if (*pos_ == ':' && colon == nullptr) colon = pos_;
    bytesSeen |= static_cast<unsigned char>(*pos_);
  }
  const auto length = static_cast<std::size_t>(pos_ - begin);
  const std::size_t localAt = colon == nullptr ? 0 : static_cast<std::size_t>(colon - begin) + 1;
  // Every ASCII name byte may follow the first character; only names with other characters
  // need the full check.
  const bool valid = length != 0 && (bytesSeen < 0x80 ? (classOf(*begin) & kNameStart) != 0
                                                      : isXmlName({begin, length}));
  return {valid ? length : 0, localAt};
}

void XmlTokenizer::skipSpace() {
  while (pos_ < end_ && (classOf(*pos_) & kSpace)) ++pos_;
}

// Reads one run of text and leaves pos_ after it: for content at the next "<" or the end of the
// input, for an attribute value after its closing quote, for a CDATA section after its "]]>".
// References (not in CDATA) and line ends are decoded into scratch_; a run that needs neither
// stays a view into the document.
XmlTokenizer::Run XmlTokenizer::readText(TextContext context, char quote) {
  const unsigned char stop = context == TextContext::kContent          ? kContentStop
                             : context == TextContext::kAttributeValue ? kAttributeStop
                                                                       : kCDataStop;
  const char* begin = pos_;
  const char* uncopied = begin;  // once decoding, the bytes from here on are not in scratch_ yet
  const std::size_t scratchAt = scratch_.size();
  constexpr Run kFault{nullptr, kNoRun};  // a fault in the run
  bool decoding = false;
  const char* textEnd = nullptr;
  std::size_t closerLength = 0;
  while (textEnd == nullptr) {
    while (pos_ < end_ && !(classOf(*pos_) & stop)) ++pos_;
    if (pos_ == end_) {
      if (context != TextContext::kContent) return kFault;
      textEnd = pos_;
      break;
    }
    const unsigned char c = static_cast<unsigned char>(*pos_);
    if (c >= 0x80) {
      char32_t codePoint;
      const std::size_t length =
          decodeUtf8(reinterpret_cast<const unsigned char*>(pos_),
                     reinterpret_cast<const unsigned char*>(end_), codePoint);
      if (length == 0 || codePoint == 0xFFFE || codePoint == 0xFFFF) return kFault;
      pos_ += length;
      continue;
    }
    switch (c) {
      case '<':
        if (context == TextContext::kAttributeValue) return kFault;
        textEnd = pos_;
        break;
      case '"':
      case '\'':
        if (c == static_cast<unsigned char>(quote)) {
          textEnd = pos_;
          closerLength = 1;
        } else {
          ++pos_;
        }
        break;
      case ']':
        if (end_ - pos_ >= 3 && pos_[1] == ']' && pos_[2] == '>') {
          if (context == TextContext::kContent) return kFault;
          textEnd = pos_;
          closerLength = 3;
        } else {
          ++pos_;
        }
        break;
      case '&':
        scratch_.append(uncopied, pos_);
        decoding = true;
        if (!readReference()) return kFault;
        uncopied = pos_;
        break;
      case '\r':
        // A carriage return, alone or before a line feed, becomes one line feed.
        scratch_.append(uncopied, pos_);
        decoding = true;
        scratch_ += '\n';
        if (++pos_ < end_ && *pos_ == '\n') ++pos_;
        uncopied = pos_;
        break;
      default:  // a control character
        return kFault;
    }
  }
  pos_ = textEnd + closerLength;
  if (!decoding) return {begin, static_cast<std::size_t>(textEnd - begin)};
  scratch_.append(uncopied, textEnd);
  return {nullptr, scratch_.size() - scratchAt};
}

// At "&": appends the character of a predefined or numeric reference to scratch_.
bool XmlTokenizer::readReference() {
  if (++pos_ == end_) return false;
  if (*pos_ == '#') {
    unsigned base = 10;
    if (++pos_ < end_ && *pos_ == 'x') {
      base = 16;
      ++pos_;
    }
    const char* digits = pos_;
    char32_t value = 0;
    for (int d; pos_ < end_ && (d = digitValue(*pos_, base)) >= 0; ++pos_) {
      value = std::min<char32_t>(value * base + static_cast<char32_t>(d), 0x110000);
    }
    if (pos_ == digits || pos_ == end_ || *pos_ != ';') return false;
    ++pos_;
    if (value >= 0xD800 && value <= 0xDFFF) value = 0xFFFD;
    if (!isXmlChar(value)) return false;
    appendUtf8(scratch_, value);
    return true;
  }
  struct Predefined {
    std::string_view name;
    char character;
  };
  static constexpr Predefined kPredefined[] = {
      {"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}};
  const std::string_view rest(pos_, static_cast<std::size_t>(end_ - pos_));
  for (const Predefined& reference : kPredefined) {
    if (rest.starts_with(reference.name)) {
      scratch_ += reference.character;
      pos_ += reference.name.size();
      return true;
    }
  }
  return false;
}

void XmlTokenizer::setText(Run run) {
  textDecoded_ = run.raw == nullptr;
  textBegin_ = textDecoded_ ? scratch_.data() + scratch_.size() - run.length : run.raw;
  textLength_ = run.length;
}

// "xmlns" declares the default namespace, "xmlns:p" the prefix p.
void XmlTokenizer::declareNamespace(const QualifiedName& attributeName, std::string_view value) {
  std::string_view prefix;
  if (attributeName.prefix() == "xmlns") {
    prefix = attributeName.local();
  } else if (!(attributeName.prefix().empty() && attributeName.local() == "xmlns")) {
    return;
  }
  const std::size_t index = bindings_.size();
  const auto [latest, isNew] = latestBinding_.try_emplace(prefix, index);
  bindings_.push_back({prefix, std::string(value), isNew ? kNone : latest->second});
  latest->second = index;
}

XmlTokenizer::NamespaceName XmlTokenizer::resolve(std::string_view prefix) const {
  if (const auto latest = latestBinding_.find(prefix); latest != latestBinding_.end()) {
    return {true, bindings_[latest->second].name};
  }
  if (prefix.empty()) return {true, {}};  // no default namespace: no namespace
  if (prefix == "xml") return {true, kXmlNamespace};
  if (prefix == "xmlns") return {true, kXmlnsNamespace};
  return {false, prefix};  // an undeclared prefix stands for a namespace of its own
}
