// JSON rendering of the document tree: a compound node becomes an object, a leaf node a string,
// and a key that holds two or more nodes an array, all on one line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "xmljson/xml_tree.h"

// Appends `text` as a quoted JSON string literal. Quote, backslash, control characters, "<",
// ">", "&", U+2028 and U+2029 are escaped, and every byte that does not begin a well-formed
// UTF-8 sequence becomes "\ufffd"; all else is copied.
void escapeJsonString(std::string_view text, std::string& out);

// Appends the JSON value of a node. Members come in the order in which their keys were first
// added to the node, and the nodes under one key in document order.
template <class Offset>
void renderNodeJson(const XmlTree<Offset>& tree, Offset node, std::string& out);

// The JSON value of the root, followed by one line feed.
template <class Offset>
std::string renderTreeJson(const XmlTree<Offset>& tree);

// Receives the JSON text in consecutive pieces.
using JsonPieceWriter = std::function<void(std::string_view piece)>;

// The same text handed over in pieces of about 64 KiB as it is rendered, so that a large
// document's text is never held whole.
template <class Offset>
void renderTreeJson(const XmlTree<Offset>& tree, const JsonPieceWriter& pieces);

extern template void renderNodeJson(const XmlTree<std::uint32_t>&, std::uint32_t, std::string&);
extern template void renderNodeJson(const XmlTree<std::uint64_t>&, std::uint64_t, std::string&);
extern template std::string renderTreeJson(const XmlTree<std::uint32_t>&);
extern template std::string renderTreeJson(const XmlTree<std::uint64_t>&);
extern template void renderTreeJson(const XmlTree<std::uint32_t>&, const JsonPieceWriter&);
extern template void renderTreeJson(const XmlTree<std::uint64_t>&, const JsonPieceWriter&);
