#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "result.h"

// Any bytes in, one line of JSON text ending with a line feed out; never fails. Beyond the
// tree's bounds, it renders what was built before, as after a fault.
std::string xmlToJson(std::string_view document);

// The same text handed to `write` in consecutive pieces as it is rendered, so that the text of
// a large document is never held beside the document. A document beyond the tree's bounds
// (xml_tree.h) is not rendered at all: the error names the bound, and nothing is written.
Status xmlToJson(std::string_view document, const std::function<void(std::string_view)>& write);
