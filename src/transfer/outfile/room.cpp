#include "transfer/outfile/room.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "os/file_io.h"

namespace {

int withinFileSizeLimit(off_t end) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<rlim_t>(end) > limit.rlim_cur ? EFBIG : 0;
}

// Gives back the blocks a reservation that failed half way took beyond the
// file's end, where some file systems keep them. Truncating the file to its own
// length drops them and nothing else; its modification time is put back.
void releaseReservation(int fd, blkcnt_t blocksBefore) {
  struct stat now {};
  if (::fstat(fd, &now) != 0 || now.st_blocks <= blocksBefore) return;
  if (::ftruncate(fd, now.st_size) != 0) return;
  const timespec times[2] = {{0, UTIME_OMIT}, now.st_mtim};
  ::futimens(fd, times);
}

// A file system that cannot reserve: its free space must hold the growth, plus
// 1/64 and 16 blocks for the blocks that map the new ones. One that counts no
// blocks at all (ramfs) has no free space to measure, and the write goes on.
int measureFreeSpace(int fd, off_t end, off_t backed) {
  if (end <= backed) return 0;
  struct statvfs space {};
  if (::fstatvfs(fd, &space) != 0) return errno;
  if (space.f_blocks == 0) return 0;
  const auto growth = static_cast<unsigned long long>(end - backed);
  const unsigned long long needed = growth + growth / 64 + 16ULL * space.f_frsize;
  return needed <= static_cast<unsigned long long>(space.f_bavail) * space.f_frsize ? 0 : ENOSPC;
}

}  // namespace

int makeRoom(int fd, off_t offset, off_t length, off_t backed) {
  if (length == 0) return 0;
  const off_t end = offset + length;
  if (const int error = withinFileSizeLimit(end); error != 0) return error;
  struct stat before {};
  if (::fstat(fd, &before) != 0) return errno;
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length) == 0) return 0;
  const int error = errno;
  if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
    releaseReservation(fd, before.st_blocks);
    return error;
  }
  return measureFreeSpace(fd, end, backed);
}

int fitsOnDevice(int fd, off_t offset, off_t length) {
  std::uint64_t capacity = 0;
  if (!blockDeviceSize(fd, capacity)) return errno;
  const auto end = static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(length);
  return end > capacity ? ENOSPC : 0;
}
