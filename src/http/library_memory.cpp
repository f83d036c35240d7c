/*
 * Replaces the allocators of libcurl and OpenSSL with wrappers around the C allocator that set one
 * process-wide flag whenever a request for memory comes back null. Zero-size requests are left out
 * of the watch, because the C allocator may return null for them. The flag is never cleared once
 * set.
 */
#include "http/library_memory.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// libcurl's resolver may allocate on a thread of its own.
std::atomic<bool> refused{false};

void* watched(void* block) {
  // Relaxed order is enough because only the flag itself is shared and no other data is published
  // with it.
  if (block == nullptr) refused.store(true, std::memory_order_relaxed);
  return block;
}

// OpenSSL's own functions give no block for a size of 0 and free on a
// reallocation to 0: neither is a refusal.
void* openSslAllocate(std::size_t size, const char*, int) {
  // A size of 0 returns null without setting the flag, so it is not counted as a refusal.
  return size == 0 ? nullptr : watched(std::malloc(size));
}
void* openSslReallocate(void* block, std::size_t size, const char* file, int line) {
  if (block == nullptr) return openSslAllocate(size, file, line);
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  return watched(std::realloc(block, size));
}
void openSslFree(void* block, const char*, int) { std::free(block); }

void* curlAllocate(std::size_t size) {
  void* block = std::malloc(size);
  // malloc(0) may return null, so a null there is not a refusal.
  return size == 0 ? block : watched(block);
}
void* curlReallocate(void* block, std::size_t size) {
  void* moved = std::realloc(block, size);
  // realloc to size 0 may free the block and return null, which is not a refusal.
  return size == 0 ? moved : watched(moved);
}
void* curlAllocateZeroed(std::size_t count, std::size_t size) {
  void* block = std::calloc(count, size);
  // calloc with either count at 0 may return null legitimately.
  return count == 0 || size == 0 ? block : watched(block);
}
char* curlDuplicate(const char* text) { return static_cast<char*>(watched(strdup(text))); }
void curlFree(void* block) { std::free(block); }

}  // namespace

void watchOpenSslMemory() {
  CRYPTO_set_mem_functions(openSslAllocate, openSslReallocate, openSslFree);
}

CURLcode startCurlWatched(long flags) {
  return curl_global_init_mem(flags, curlAllocate, curlFree, curlReallocate, curlDuplicate,
                              curlAllocateZeroed);
}

bool librariesRefusedMemory() { return refused.load(std::memory_order_relaxed); }
