#include "xmljson/xml_tree.h"

#include "xmljson/equal_bytes.h"
#include "xmljson/huge_pages.h"
#include "xmljson/xml_tokenizer.h"

namespace {

template <class Offset>
TextRef<Offset> referToDocument(const XmlTree<Offset>& tree, std::string_view text) {
  return {static_cast<Offset>(text.data() - tree.document.data()),
          static_cast<Offset>(text.size())};
}

// Appends the pieces to the store of decoded texts and refers to their concatenation.
template <class Offset>
TextRef<Offset> store(XmlTree<Offset>& tree, std::string_view first, std::string_view second) {
  const std::size_t begin = tree.document.size() + tree.decodedTexts.size();
  tree.decodedTexts.append(first).append(second);
  return {static_cast<Offset>(begin), static_cast<Offset>(first.size() + second.size())};
}

// A text of the tokenizer's, kept beyond the next token.
template <class Offset>
TextRef<Offset> keep(XmlTree<Offset>& tree, const XmlText& text) {
  return text.decoded ? store(tree, text.bytes, {}) : referToDocument(tree, text.bytes);
}

constexpr std::string_view kTooManyNodes = "more than 500000 elements and attributes";
constexpr std::string_view kTooDeep = "elements nested more than 100 deep";
constexpr std::string_view kTooManyAttributes = "more than 100 attributes on one element";
constexpr std::string_view kTooManyKeyChanges =
    "more than 1000 changes of name among the children of one element";
static_assert(kMaxTreeNodes == 500'000 && kMaxTreeDepth == 100 && kMaxAttributes == 100 &&
                  kMaxKeyChanges == 1'000,
              "the texts name the bounds");

// Counts a child joining the open element's node; false past the bound on changes of key.
template <class Offset>
bool join(const XmlTree<Offset>& tree, OpenElement<Offset>& parent, TextRef<Offset> key) {
  if (parent.hasChildren && !equalBytes(tree.view(parent.lastChildKey), tree.view(key)) &&
      ++parent.keyChanges > kMaxKeyChanges) {
    return false;
  }
  parent.hasChildren = true;
  parent.lastChildKey = key;
  return true;
}

// Elements still open never joined their parents: they go with everything under them.
template <class Offset>
XmlTree<Offset> finish(XmlTree<Offset>& tree, const std::vector<OpenElement<Offset>>& stack) {
  auto& nodes = tree.nodes;
  if (stack.size() > 1) nodes.resize(stack[1].node);
  nodes[0].end = static_cast<Offset>(nodes.size());
  return std::move(tree);
}

}  // namespace

template <class Offset>
XmlTree<Offset> buildXmlTree(std::string_view document) {
  XmlTree<Offset> tree{document, {}, {}, {}};
  auto& nodes = tree.nodes;
  // Room for a node per 16 bytes spares a typical document the copies of a growing array;
  // room that is never used is never touched either.
  nodes.reserve(document.size() / 16 + 1);
  adviseHugePages(nodes.data(), nodes.capacity() * sizeof(XmlTreeNode<Offset>));
  nodes.emplace_back();
  std::vector<OpenElement<Offset>> stack{{0, {}}};
  XmlTokenizer tokenizer(document, kMaxAttributes);
  for (;;) {
    switch (tokenizer.next()) {
      case XmlTokenKind::kElementStart: {
        // nodes[0] is the root, so this counts the element itself.
        if (nodes.size() + tokenizer.attributes().size() > kMaxTreeNodes) {
          tree.limitExceeded = kTooManyNodes;
          return finish(tree, stack);
        }
        if (stack.size() > kMaxTreeDepth) {
          tree.limitExceeded = kTooDeep;
          return finish(tree, stack);
        }
        stack.push_back(
            {static_cast<Offset>(nodes.size()), referToDocument(tree, tokenizer.localName())});
        nodes.emplace_back();
        // Attributes join the element at once, ahead of any child element.
        for (const XmlAttribute& attribute : tokenizer.attributes()) {
          const auto node = static_cast<Offset>(nodes.size());
          nodes.push_back({store(tree, "-", attribute.localName), keep(tree, attribute.value),
                           static_cast<Offset>(node + 1)});
          if (!join(tree, stack.back(), nodes.back().key)) {
            tree.limitExceeded = kTooManyKeyChanges;
            return finish(tree, stack);
          }
        }
        break;
      }
      case XmlTokenKind::kCharacterData:
        // The last run wins: runs are neither trimmed nor joined.
        nodes[stack.back().node].text = keep(tree, tokenizer.text());
        break;
      case XmlTokenKind::kElementEnd: {
        // The element joins its parent now, after all of its own children.
        const OpenElement<Offset> element = stack.back();
        stack.pop_back();
        nodes[element.node].key = element.key;
        nodes[element.node].end = static_cast<Offset>(nodes.size());
        if (!join(tree, stack.back(), element.key)) {
          tree.limitExceeded = kTooManyKeyChanges;
          return finish(tree, stack);
        }
        break;
      }
      case XmlTokenKind::kEndOfStream:
        if (tokenizer.tooManyAttributes()) tree.limitExceeded = kTooManyAttributes;
        return finish(tree, stack);
      case XmlTokenKind::kComment:
      case XmlTokenKind::kProcessingInstruction:
      case XmlTokenKind::kDeclaration:
        break;
    }
  }
}

template XmlTree<std::uint32_t> buildXmlTree(std::string_view);
template XmlTree<std::uint64_t> buildXmlTree(std::string_view);
