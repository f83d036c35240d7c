#pragma once

#include <string_view>

// Prints its response or its one failure line on standard output; returns false
// when the operation failed (the process then ends with status 1).
[[nodiscard]] bool putObject(std::string_view bucket, std::string_view key, std::string_view body);
