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

void xmlToJson(std::string_view document, const std::function<void(std::string_view)>& write) {
  if (document.size() < (std::size_t{1} << 31)) {
    renderTreeJson(buildXmlTree<std::uint32_t>(document), write);
  } else {
    renderTreeJson(buildXmlTree<std::uint64_t>(document), write);
  }
}
