// The document tree: element local names, attribute local names and values, and character
// data, built from an XML document by buildXmlTree.
//
// The nodes lie in one array in document order of their starts, each followed by its
// descendants, so that a node is five numbers and needs no allocation of its own. A node's
// children, in the order in which they joined it (attributes first, then child elements in
// document order), are the nodes from the one after it up to its `end`, each child's subtree
// skipped via that child's `end`. Grouping them by key gives the node's `childrenByKey`
// (children_by_key.h).
//
// Texts are referred to by offsets of type Offset: 32 bits are enough for documents under
// 2 GiB, and halve the tree; larger documents take 64 bits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Where a text lies. Offsets below the document's size point into the document; offsets from
// there on point into the tree's store of decoded texts, which counts on after the document.
template <class Offset>
struct TextRef {
  Offset begin = 0;
  Offset length = 0;
};

template <class Offset>
struct XmlTreeNode {
  // The key under which the node is a member of its parent: an element's local name, or "-"
  // and an attribute's local name. The root has none.
  TextRef<Offset> key;
  // An element's last run of character data directly inside it, an attribute's value, or for
  // the root the last run outside every element.
  TextRef<Offset> text;
  // One past the last node of the subtree; the node is a leaf when that is the next node.
  Offset end = 0;
};

template <class Offset>
struct XmlTree {
  std::string_view document;
  std::string decodedTexts;  // decoded texts and attribute keys: not found as such in the document
  std::vector<XmlTreeNode<Offset>> nodes;  // nodes[0] is the root: the document as a whole

  std::string_view view(TextRef<Offset> ref) const {
    if (ref.begin < document.size()) return document.substr(ref.begin, ref.length);
    return std::string_view(decodedTexts).substr(ref.begin - document.size(), ref.length);
  }
  bool isLeaf(Offset node) const { return nodes[node].end == node + 1; }
};

// An element whose end tag is still to come: its node, and the key under which the node joins
// its parent when the element ends. The bottom entry holds the root and has no key.
template <class Offset>
struct OpenElement {
  Offset node;
  TextRef<Offset> key;
};

// Never fails: at the end of the input or at the first fault in it, the elements still open are
// dropped with everything under them, and the tree built so far is returned. The tree refers
// to `document`, which must outlive it.
template <class Offset>
XmlTree<Offset> buildXmlTree(std::string_view document);

extern template XmlTree<std::uint32_t> buildXmlTree(std::string_view);
extern template XmlTree<std::uint64_t> buildXmlTree(std::string_view);
