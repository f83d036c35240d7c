// A strict, non-validating XML 1.0 pull tokenizer over UTF-8 bytes. It delivers one token at a
// time in document order, and ends the stream at the end of the input or at the first fault it
// finds; it says nothing about the fault, and delivers nothing after the end.
//
// It converts from no other encoding, knows no entities beyond the five predefined ones, and
// never closes an element by itself. Text before, between and after top-level elements is
// delivered, and several top-level elements are accepted.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

enum class XmlTokenKind {
  kElementStart,
  kElementEnd,
  kCharacterData,
  kComment,
  kProcessingInstruction,
  kDeclaration,
  kEndOfStream,
};

// A decoded text: a view into the document when decoding changed nothing, otherwise a view
// into the tokenizer's scratch buffer that stays valid only until the next call of next().
struct XmlText {
  std::string_view bytes;
  bool decoded = false;
};

struct XmlAttribute {
  std::string_view localName;
  XmlText value;
};

class XmlTokenizer {
 public:
  // A start tag with more than maxAttributes attributes ends the stream as a fault does, and
  // tooManyAttributes() then tells it apart.
  explicit XmlTokenizer(std::string_view document,
                        std::size_t maxAttributes = static_cast<std::size_t>(-1));

  bool tooManyAttributes() const { return tooManyAttributes_; }

  // Moves to the next token and tells its kind: EndOfStream at the end of the input, at a
  // fault, and ever after.
  XmlTokenKind next();

  // The parts of the current token. An element start has a local name and its attributes in
  // document order; character data has one run of decoded text.
  std::string_view localName() const { return open_.back().name.local(); }
  std::span<const XmlAttribute> attributes() const { return attributes_; }
  XmlText text() const { return {{textBegin_, textLength_}, textDecoded_}; }

 private:
  enum class TextContext { kContent, kAttributeValue, kCData };

  // A name as written, and where its local name starts: after the first colon, if any. The
  // prefix is empty when there is no colon (or the name starts with one); the local name may
  // hold further colons, and may be empty. Kept as plain numbers: copying a pair of views
  // that was just written piece by piece stalls the processor.
  struct QualifiedName {
    const char* begin = nullptr;
    std::size_t length = 0;
    std::size_t localAt = 0;

    std::string_view full() const { return {begin, length}; }
    std::string_view prefix() const { return {begin, localAt == 0 ? 0 : localAt - 1}; }
    std::string_view local() const { return {begin + localAt, length - localAt}; }
  };

  // The outcome of scanning a name at a known start: its length is 0 when there is no name
  // there, or it is not a valid XML name.
  struct NameExtent {
    std::size_t length;
    std::size_t localAt;
  };

  // A run of text as read: `raw` points at it in the document, or is null when the run was
  // decoded into the last `length` bytes of scratch_. A length of kNoRun means a fault.
  struct Run {
    const char* raw;
    std::size_t length;
  };
  static constexpr std::size_t kNoRun = static_cast<std::size_t>(-1);

  struct PendingAttribute {
    QualifiedName name;
    const char* raw;  // as in Run, with the value's place in scratch_ when decoded
    std::size_t scratchAt;
    std::size_t length;
  };

  struct OpenTag {
    QualifiedName name;
    std::size_t bindingCount;  // namespace bindings in scope before the tag
  };

  struct NamespaceBinding {
    std::string_view prefix;
    std::string name;
    std::size_t shadowed;  // the binding of the same prefix that this one hides, if any
  };

  // What a prefix stands for, for the end-tag check.
  struct NamespaceName {
    bool declared;
    std::string_view text;  // the namespace name, or the undeclared prefix itself
    bool operator==(const NamespaceName&) const = default;
  };

  XmlTokenKind endStream();
  XmlTokenKind characterData();
  XmlTokenKind markup();
  XmlTokenKind startTag();
  XmlTokenKind endTag();
  XmlTokenKind closeElement();
  XmlTokenKind bang();
  XmlTokenKind comment();
  XmlTokenKind cdataSection();
  XmlTokenKind declaration();
  XmlTokenKind processingInstruction();

  NameExtent scanName();
  Run readText(TextContext context, char quote);
  bool readReference();
  void skipSpace();
  void setText(Run run);
  void declareNamespace(const QualifiedName& attributeName, std::string_view value);
  NamespaceName resolve(std::string_view prefix) const;

  const char* pos_;
  const char* end_;
  bool ended_ = false;
  bool pendingEnd_ = false;  // a self-closing tag still owes its element end
  std::size_t maxAttributes_;
  bool tooManyAttributes_ = false;
  std::vector<OpenTag> open_;
  std::vector<NamespaceBinding> bindings_;                           // in scope, innermost last
  std::unordered_map<std::string_view, std::size_t> latestBinding_;  // prefix -> bindings_ index
  std::vector<PendingAttribute> pending_;
  std::vector<XmlAttribute> attributes_;
  const char* textBegin_ = nullptr;
  std::size_t textLength_ = 0;
  bool textDecoded_ = false;
  std::string scratch_;  // decoded text of the current token
};
