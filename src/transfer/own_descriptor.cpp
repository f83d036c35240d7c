#include "transfer/own_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <string>

#include "os/file_io.h"
#include "text/string_tools.h"

namespace {

// A descriptor number as the kernel spells it in /proc: decimal digits without a
// sign or a leading zero.
std::optional<int> descriptorNumber(std::string_view digits) {
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0') ||
      !std::ranges::all_of(digits, isAsciiDigit)) {
    return std::nullopt;
  }
  int number = 0;
  // Beyond INT_MAX, from_chars reports that the number does not fit.
  if (std::from_chars(digits.data(), digits.data() + digits.size(), number).ec != std::errc()) {
    return std::nullopt;
  }
  return number;
}

// The path with repeated slashes and "." steps dropped, which lead nowhere else.
std::string withoutEmptySteps(std::string_view path) {
  std::string plain;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view step = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (step.empty() || step == ".") continue;
    plain += '/';
    plain += step;
  }
  return plain;
}

// The descriptor an absolute path without empty steps spells out, by its name
// alone.
std::optional<int> descriptorSpelled(std::string_view path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  const std::string pid = std::to_string(::getpid());
  const std::string task = pid + "/task/" + std::to_string(::gettid());
  for (const std::string& folder :
       {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
        std::string("/proc/thread-self/fd/"), "/proc/" + pid + "/fd/", "/proc/" + task + "/fd/"}) {
    if (path.starts_with(folder)) return descriptorNumber(path.substr(folder.size()));
  }
  return std::nullopt;
}

// The folder as the kernel reaches it, every link in it followed, without its
// final slash (the root is empty); nullopt where it cannot be reached.
std::optional<std::string> physicalFolder(const std::string& folder) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) return std::nullopt;
  std::string physical = resolved.get();
  if (physical == "/") physical.clear();
  return physical;
}

std::optional<int> openOnly(std::optional<int> fd) {
  if (fd && ::fcntl(*fd, F_GETFD) < 0) return std::nullopt;
  return fd;
}

}  // namespace

std::optional<int> ownDescriptorNamed(std::string_view path) {
  std::string current(path);
  for (int followed = 0; followed <= kMaxSymbolicLinks; ++followed) {
    const std::size_t slash = current.rfind('/');
    const std::string name = current.substr(slash == std::string::npos ? 0 : slash + 1);
    // A name that must be a folder never names a descriptor.
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (current.front() == '/') {
      if (auto fd = descriptorSpelled(withoutEmptySteps(current))) return openOnly(fd);
    }
    // The folder may itself be reached through links (/dev/fd is one), or be
    // relative; the kernel's own resolution of it is what counts.
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : current.substr(0, slash);
    const std::optional<std::string> physical = physicalFolder(folder);
    if (!physical) return std::nullopt;
    if (auto fd = descriptorSpelled(*physical + "/" + name)) return openOnly(fd);
    std::string text;
    if (!readLinkText(current, text) || text.empty()) return std::nullopt;
    current = text.front() == '/' ? text : *physical + "/" + text;
  }
  return std::nullopt;
}
