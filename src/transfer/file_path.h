// The parts of a file path that the download's files are placed by.
#pragma once

#include <string_view>

// The directory that holds `path`'s last component: "." for a bare name.
inline std::string_view directoryOf(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
