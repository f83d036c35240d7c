// Texts of operating-system failures, worded the way the program prints them:
// "open /home/u/.zelt/credentials: no such file or directory".
#pragma once

#include <string>
#include <string_view>

// The system's description of an error number, starting in lower case.
std::string errnoText(int errorNumber);

// "<step> <path>: <description>", e.g. step "open", "read", "write", "close".
std::string fileErrorText(std::string_view step, std::string_view path, int errorNumber);
