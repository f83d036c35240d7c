// Whole reads and writes on a file descriptor, retried across interruptions and
// short counts.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

// Reads until `size` bytes have arrived or the input ends; returns the count,
// or -1 with errno set.
ssize_t readFully(int fd, char* buffer, std::size_t size);

// Writes all bytes; false with errno set when that fails.
bool writeAll(int fd, std::string_view bytes);
