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

// Bounds on a tree, far above any real listing (a page of 1,000 keys with every field has
// some 20,000 nodes, four levels deep, an attribute or none on an element, and a dozen
// changes of name among the children of one), so that its memory, and that of grouping the
// children by key, stays within a few times the document's size whatever its shape.
constexpr std::size_t kMaxTreeNodes = 500'000;  // elements and attributes
constexpr std::size_t kMaxTreeDepth = 100;      // elements open at once
constexpr std::size_t kMaxAttributes = 100;     // on one element
constexpr std::size_t kMaxKeyChanges = 1'000;   // children of one node whose key is not the
                                                // key of the child before

template <class Offset>
struct XmlTree {
  std::string_view document;
  // Empty, or which bound above the document went beyond, in words such as "more than 500000
  // elements and attributes". The tree then holds what was built before, as after a fault.
  std::string_view limitExceeded;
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
  TextRef<Offset> lastChildKey{};  // the key of the child that joined last
  bool hasChildren = false;
  Offset keyChanges = 0;
};

// Never fails: at the end of the input, at the first fault in it, or where it goes beyond a
// bound above, the elements still open are dropped with everything under them, and the tree
// built so far is returned. The tree refers
// to `document`, which must outlive it.
template <class Offset>
XmlTree<Offset> buildXmlTree(std::string_view document);

extern template XmlTree<std::uint32_t> buildXmlTree(std::string_view);
extern template XmlTree<std::uint64_t> buildXmlTree(std::string_view);
