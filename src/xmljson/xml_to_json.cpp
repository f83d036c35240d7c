/*
 * Picks 32-bit offsets for documents under 2 GiB and 64-bit ones otherwise, then builds the tree
 * and renders it either whole or in pieces; the piecewise form first refuses a tree that reached a
 * bound.
 */
#include "xmljson/xml_to_json.h"

#include <cstdint>

#include "xmljson/json_render.h"
#include "xmljson/xml_tree.h"

std::string xmlToJson(std::string_view document) {
  // The document and its decoded texts, which never outgrow it, fit 32-bit offsets below 2 GiB.
  if (document.size() < (std::size_t{1} << 31)) {
    return renderTreeJson(buildXmlTree<std::uint32_t>(document));
  }
  return renderTreeJson(buildXmlTree<std::uint64_t>(document));
}

namespace {

template <class Offset>
Status renderWithinBounds(std::string_view document,
                          const std::function<void(std::string_view)>& write) {
  const XmlTree<Offset> tree = buildXmlTree<Offset>(document);
  // The bound's name becomes the error, and nothing reaches `write`.
  if (!tree.limitExceeded.empty()) return Error{std::string(tree.limitExceeded)};
  renderTreeJson(tree, write);
  return success();
}

}  // namespace

Status xmlToJson(std::string_view document, const std::function<void(std::string_view)>& write) {
  if (document.size() < (std::size_t{1} << 31)) {
    return renderWithinBounds<std::uint32_t>(document, write);
  }
  return renderWithinBounds<std::uint64_t>(document, write);
}
