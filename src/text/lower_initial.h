// Causes from the libraries below start a sentence ("Failed to connect"); a
// line puts them after a colon, where they read in lower case.
#pragma once

#include <string>
#include <string_view>

// The text with its first letter in lower case, unless that letter starts an
// acronym ("HTTP/2 stream", "SSL"): then the text stays as it is.
std::string lowerInitial(std::string_view text);
