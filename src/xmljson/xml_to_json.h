#pragma once

#include <functional>
#include <string>
#include <string_view>

// Any bytes in, one line of JSON text ending with a line feed out; never fails.
std::string xmlToJson(std::string_view document);

// The same text handed to `write` in consecutive pieces as it is rendered, so that the text of
// a large document is never held beside the document.
void xmlToJson(std::string_view document, const std::function<void(std::string_view)>& write);
