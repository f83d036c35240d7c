// Names that stand for one of this process's own open descriptors. A plain open
// of such a name would reopen the file behind the descriptor from its start, or
// fail on a socket or for another user; the program uses the descriptor itself.
#pragma once

#include <optional>
#include <string_view>

// A path that names one of this process's own open descriptors: /dev/stdin,
// /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N,
// /proc/<own pid>/fd/N, and symbolic links that lead to one of these (link text
// is read only to recognise them). Returns the descriptor, or nullopt for every
// other path (also for a descriptor that is not open).
std::optional<int> ownDescriptorNamed(std::string_view path);
