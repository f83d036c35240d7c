/*
 * Advises huge pages for the whole 2 MiB pages inside a buffer of at least 4 MiB.
 */
#include "xmljson/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

void adviseHugePages(const void* data, std::size_t size) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  if (size < 2 * kHugePage) return;
  const auto address = reinterpret_cast<std::uintptr_t>(data);
  // The start rounds up and the end rounds down, so only whole huge pages are advised.
  const std::uintptr_t begin = (address + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (address + size) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
