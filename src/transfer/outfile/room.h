// Room for a write that cannot be undone, made sure of before its first byte: a
// file that ends half written, or a log with part of an object appended, is
// worse than a run that fails with the line the write would have given.
#pragma once

#include <sys/types.h>

// Makes sure that `length` bytes fit at `offset` of the regular file `fd`, whose
// first `backed` bytes already have blocks of their own: within the file size
// limit (which a reservation that keeps the size does not check), then reserved
// where the file system can reserve, else measured against its free space for
// the growth alone, with a margin for the blocks that map the new ones. 0, or
// the error number a write would meet (EFBIG, ENOSPC, EDQUOT); a reservation
// that failed half way is given back.
int makeRoom(int fd, off_t offset, off_t length, off_t backed);

// Whether `length` bytes fit on the block device `fd` from `offset` on: 0, or
// ENOSPC as a write beyond its end would meet, or the error of reading its size.
int fitsOnDevice(int fd, off_t offset, off_t length);
