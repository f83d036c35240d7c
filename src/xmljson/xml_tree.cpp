#include "xmljson/xml_tree.h"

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

}  // namespace

template <class Offset>
XmlTree<Offset> buildXmlTree(std::string_view document) {
  XmlTree<Offset> tree{document, {}, {}};
  auto& nodes = tree.nodes;
  // Room for a node per 16 bytes spares a typical document the copies of a growing array;
  // room that is never used is never touched either.
  nodes.reserve(document.size() / 16 + 1);
  adviseHugePages(nodes.data(), nodes.capacity() * sizeof(XmlTreeNode<Offset>));
  nodes.emplace_back();
  std::vector<OpenElement<Offset>> stack{{0, {}}};
  XmlTokenizer tokenizer(document);
  for (;;) {
    switch (tokenizer.next()) {
      case XmlTokenKind::kElementStart: {
        stack.push_back(
            {static_cast<Offset>(nodes.size()), referToDocument(tree, tokenizer.localName())});
        nodes.emplace_back();
        // Attributes join the element at once, ahead of any child element.
        for (const XmlAttribute& attribute : tokenizer.attributes()) {
          const auto node = static_cast<Offset>(nodes.size());
          nodes.push_back({store(tree, "-", attribute.localName), keep(tree, attribute.value),
                           static_cast<Offset>(node + 1)});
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
        break;
      }
      case XmlTokenKind::kEndOfStream:
        // Elements still open never joined their parents.
        if (stack.size() > 1) nodes.resize(stack[1].node);
        nodes[0].end = static_cast<Offset>(nodes.size());
        return tree;
      case XmlTokenKind::kComment:
      case XmlTokenKind::kProcessingInstruction:
      case XmlTokenKind::kDeclaration:
        break;
    }
  }
}

template XmlTree<std::uint32_t> buildXmlTree(std::string_view);
template XmlTree<std::uint64_t> buildXmlTree(std::string_view);
