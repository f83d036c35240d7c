// The quoted form of a text in messages: double quotes around it, with
// backslash escapes for quotes, backslashes, control characters, invalid UTF-8
// and invisible characters, so every byte of the original can be told apart.
#pragma once

#include <string>
#include <string_view>

std::string quoted(std::string_view text);
