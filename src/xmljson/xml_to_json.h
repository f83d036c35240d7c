#pragma once

#include <string>
#include <string_view>

// Any bytes in, one line of JSON text ending with a line feed out; never fails.
std::string xmlToJson(std::string_view document);
