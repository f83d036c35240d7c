#include "transfer/upload_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "os/file_io.h"
#include "os/standard_descriptors.h"
#include "signature.h"
#include "transfer/own_descriptor.h"
#include "transfer/unnamed_file.h"

namespace {

// Bodies up to this size are read once, into memory; beyond it the input is
// hashed in chunks of this size and streamed from disk.
constexpr std::size_t kInMemoryLimit = 1 << 20;

// The bytes a regular file or a block device holds. A block device reports a
// size of 0; its capacity comes from the kernel's block layer.
Result<std::uint64_t> storedSize(int fd, const std::string& path) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return Error{fileErrorText("read", path, errno)};
  if (!S_ISBLK(info.st_mode)) return static_cast<std::uint64_t>(info.st_size);
  std::uint64_t capacity = 0;
  if (!blockDeviceSize(fd, capacity)) return Error{fileErrorText("read", path, errno)};
  return capacity;
}

}  // namespace

Result<UploadSource> UploadSource::open(std::string_view path, TransferObserver* hashObserver) {
  UploadSource source(path);
  if (Status opened = source.openFile(); !opened) return opened.error();
  struct stat info {};
  if (fstat(source.fd_.get(), &info) != 0) return Error{fileErrorText("read", path, errno)};

  // Only a regular file or a block device gives the same bytes when read again;
  // a character device may not, even where it can seek.
  std::uint64_t size = 0;
  source.rereadable_ = S_ISREG(info.st_mode) || S_ISBLK(info.st_mode);
  if (source.rereadable_) {
    Result<std::uint64_t> stored = storedSize(source.fd_.get(), source.path_);
    if (!stored) return stored.error();
    const off_t position = lseek(source.fd_.get(), 0, SEEK_CUR);
    if (position < 0) return Error{fileErrorText("read", path, errno)};
    source.start_ = static_cast<std::uint64_t>(position);
    size = *stored > source.start_ ? *stored - source.start_ : 0;
  }

  // The first chunk decides: a body that ends within it is kept in memory.
  if (Status read = source.readChunk(0); !read) return read.error();
  if (source.bytes_.size() == kInMemoryLimit) {
    const Status read =
        source.rereadable_ ? source.hashFile(size, hashObserver) : source.spoolStream(hashObserver);
    if (!read) return read.error();
    return source;
  }
  source.length_ = source.bytes_.size();
  Result<std::string> digest = ::contentDigest(source.bytes_);
  if (!digest) return digest.error();
  source.digest_ = std::move(*digest);
  if (Status left = source.leaveAtEnd(); !left) return left.error();
  source.fd_.reset();
  return source;
}

// A name of one of the process's own descriptors is that descriptor, shared
// rather than opened again: reading starts at its offset, needs no right to the
// path, and works for a socket. A descriptor that is not open for reading fails
// at the first read, before anything is sent.
Status UploadSource::openFile() {
  if (const std::optional<int> own = ownDescriptorNamed(path_)) {
    if (isReservedDescriptor(*own)) return Error{fileErrorText("open", path_, EBADF)};
    fd_.reset(::fcntl(*own, F_DUPFD_CLOEXEC, 3));
  } else {
    fd_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  }
  if (!fd_.valid()) return Error{fileErrorText("open", path_, errno)};
  return success();
}

// A file read twice is left positioned after the body, where a reader that
// consumed the body would leave a descriptor it shares with its caller.
Status UploadSource::leaveAtEnd() {
  if (!rereadable_) return success();
  if (lseek(fd_.get(), static_cast<off_t>(start_ + length_), SEEK_SET) < 0) {
    return Error{fileErrorText("read", path_, errno)};
  }
  return success();
}

// Reads the chunk that follows the first `done` bytes of the body into bytes_:
// by offset from an input read twice, in order from any other.
Status UploadSource::readChunk(std::uint64_t done) {
  bytes_.resize(kInMemoryLimit);
  const ssize_t n = rereadable_ ? readFullyAt(fd_.get(), bytes_.data(), bytes_.size(),
                                              static_cast<off_t>(start_ + done))
                                : readFully(fd_.get(), bytes_.data(), bytes_.size());
  if (n < 0) return Error{fileErrorText("read", path_, errno)};
  bytes_.resize(static_cast<std::size_t>(n));
  return success();
}

// Copies an input that can be read only once into an unnamed file, which then
// serves the exchange like a regular file. A source that never ends fills the
// temporary file system and fails there; the unnamed file goes with the process.
Status UploadSource::spoolStream(TransferObserver* hashObserver) {
  const std::string folder = temporaryDirectory();
  UniqueFd copy(openSpoolFile(folder, 0600).fd);
  if (!copy.valid()) return Error{temporaryFileErrorText("open", folder, errno)};
  if (Status hashed = hashChunks(0, hashObserver, copy.get(), folder); !hashed) return hashed;
  fd_ = std::move(copy);
  return success();
}

// Hashes the whole body chunk by chunk, starting with the chunk already read.
// Sending reads by offset (readAt) as well.
Status UploadSource::hashFile(std::uint64_t sizeAtOpen, TransferObserver* hashObserver) {
  if (Status hashed = hashChunks(sizeAtOpen, hashObserver, -1, {}); !hashed) return hashed;
  if (length_ != sizeAtOpen) return sizeChanged();
  if (Status unchanged = checkUnchanged(); !unchanged) return unchanged;
  return leaveAtEnd();
}

// Reads the input to its end in chunks, starting with the chunk already read,
// hashing each and writing it to `copy` when that is open. The total told to the
// observer is 0 when the input's length is not known.
Status UploadSource::hashChunks(std::uint64_t expectedTotal, TransferObserver* hashObserver,
                                int copy, std::string_view copyFolder) {
  Result<ContentDigester> digester = ContentDigester::start();
  if (!digester) return digester.error();
  std::uint64_t total = 0;
  for (;;) {
    if (Status hashed = digester->update(bytes_); !hashed) return hashed;
    if (copy >= 0 && !writeAll(copy, bytes_)) {
      return Error{temporaryFileErrorText("write", copyFolder, errno)};
    }
    total += bytes_.size();
    if (hashObserver) hashObserver->progress(total, expectedTotal, 0, 0);
    if (bytes_.size() < kInMemoryLimit) break;
    if (Status read = readChunk(total); !read) return read;
  }
  std::string().swap(bytes_);
  Result<std::string> digest = digester->finish();
  if (!digest) return digest.error();
  digest_ = std::move(*digest);
  length_ = total;
  return success();
}

Result<std::size_t> UploadSource::readAt(std::uint64_t offset, std::span<char> buffer) {
  if (offset >= length_) return std::size_t{0};
  const auto wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length_ - offset));
  if (!fd_.valid()) {
    std::memcpy(buffer.data(), bytes_.data() + offset, wanted);
    return wanted;
  }
  ssize_t got;
  do {
    got = pread(fd_.get(), buffer.data(), wanted, static_cast<off_t>(start_ + offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return Error{fileErrorText("read", path_, errno)};
  if (got == 0) return Error{"read " + path_ + ": the file became shorter while it was being sent"};
  return static_cast<std::size_t>(got);
}

Status UploadSource::checkUnchanged() const {
  if (!fd_.valid()) return success();
  Result<std::uint64_t> size = storedSize(fd_.get(), path_);
  if (!size) return size.error();
  if (*size != start_ + length_) return sizeChanged();
  return success();
}

Error UploadSource::sizeChanged() const {
  return Error{"read " + path_ + ": the file changed size while it was being uploaded"};
}
