#include "transfer/upload_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "os/file_io.h"
#include "signature.h"
#include "transfer/unnamed_file.h"

namespace {

// Bodies up to this size are read once, into memory; beyond it the input is
// hashed in chunks of this size and streamed from disk.
constexpr std::size_t kInMemoryLimit = 1 << 20;

}  // namespace

Result<UploadSource> UploadSource::open(std::string_view path, TransferObserver* hashObserver) {
  UploadSource source(path);
  source.fd_.reset(::open(source.path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source.fd_.valid()) return Error{fileErrorText("open", path, errno)};
  struct stat info {};
  if (fstat(source.fd_.get(), &info) != 0) return Error{fileErrorText("read", path, errno)};

  // The first chunk decides: a body that ends within it is kept in memory.
  source.bytes_.resize(kInMemoryLimit);
  const ssize_t n = readFully(source.fd_.get(), source.bytes_.data(), source.bytes_.size());
  if (n < 0) return Error{fileErrorText("read", path, errno)};
  source.bytes_.resize(static_cast<std::size_t>(n));

  if (source.bytes_.size() == kInMemoryLimit) {
    const Status read =
        S_ISREG(info.st_mode)
            ? source.hashFile(static_cast<std::uint64_t>(info.st_size), hashObserver)
            : source.spoolStream(hashObserver);
    if (!read) return read.error();
    return source;
  }
  source.fd_.reset();
  source.length_ = source.bytes_.size();
  Result<std::string> digest = ::contentDigest(source.bytes_);
  if (!digest) return digest.error();
  source.digest_ = std::move(*digest);
  return source;
}

// Copies an input that can be read only once into an unnamed file, which then
// serves the exchange like a regular file. A source that never ends fills the
// temporary file system and fails there; the unnamed file goes with the process.
Status UploadSource::spoolStream(TransferObserver* hashObserver) {
  const std::string dir = temporaryDirectory();
  UniqueFd copy(openSpoolFile(dir, 0600).fd);
  if (!copy.valid()) return Error{temporaryFileErrorText("open", dir, errno)};
  if (Status hashed = hashChunks(0, hashObserver, copy.get(), dir); !hashed) return hashed;
  fd_ = std::move(copy);
  return success();
}

// Hashes the whole file chunk by chunk, starting with the chunk already read.
// Sending reads by offset (readAt), so the read position left behind is moot.
Status UploadSource::hashFile(std::uint64_t sizeAtOpen, TransferObserver* hashObserver) {
  if (Status hashed = hashChunks(sizeAtOpen, hashObserver, -1, {}); !hashed) return hashed;
  if (length_ != sizeAtOpen) return sizeChanged();
  if (Status unchanged = checkUnchanged(); !unchanged) return unchanged;
  return success();
}

// Reads the input to its end in chunks, starting with the chunk already read,
// hashing each and writing it to `copy` when that is open. The total told to the
// observer is 0 when the input's length is not known.
Status UploadSource::hashChunks(std::uint64_t expectedTotal, TransferObserver* hashObserver,
                                int copy, std::string_view copyDir) {
  Result<ContentDigester> digester = ContentDigester::start();
  if (!digester) return digester.error();
  std::uint64_t total = 0;
  for (;;) {
    if (Status hashed = digester->update(bytes_); !hashed) return hashed;
    if (copy >= 0 && !writeAll(copy, bytes_)) {
      return Error{temporaryFileErrorText("write", copyDir, errno)};
    }
    total += bytes_.size();
    if (hashObserver) hashObserver->progress(total, expectedTotal, 0, 0);
    if (bytes_.size() < kInMemoryLimit) break;
    bytes_.resize(kInMemoryLimit);
    const ssize_t n = readFully(fd_.get(), bytes_.data(), bytes_.size());
    if (n < 0) return Error{fileErrorText("read", path_, errno)};
    bytes_.resize(static_cast<std::size_t>(n));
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
    got = pread(fd_.get(), buffer.data(), wanted, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return Error{fileErrorText("read", path_, errno)};
  if (got == 0) return Error{"read " + path_ + ": the file became shorter while it was being sent"};
  return static_cast<std::size_t>(got);
}

Status UploadSource::checkUnchanged() const {
  if (!fd_.valid()) return success();
  struct stat info {};
  if (fstat(fd_.get(), &info) != 0) return Error{fileErrorText("read", path_, errno)};
  if (static_cast<std::uint64_t>(info.st_size) != length_) return sizeChanged();
  return success();
}

Error UploadSource::sizeChanged() const {
  return Error{"read " + path_ + ": the file changed size while it was being uploaded"};
}
