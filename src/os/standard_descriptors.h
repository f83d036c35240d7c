// Standard input, output and error as the process is handed them. One that is
// closed (a cron line or a daemon may leave it so) would be the number the next
// open file takes, and every failure line would be written into that file.
#pragma once

#include "result.h"

// Holds each closed descriptor of 0, 1 and 2 with one that names no file: it
// cannot be read, written or reopened, so the program's own reads and writes on
// it still fail (EBADF). Fails only when the system refuses a descriptor.
Status reserveStandardDescriptors();

// Whether fd is such a reserved descriptor, which no file stands behind.
bool isReservedDescriptor(int fd);
