#include "transfer/upload_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os_error.h"
#include "signature.h"

namespace {

// Files up to this size are read once, into memory; beyond it a regular file is
// hashed in chunks of this size and streamed from disk.
constexpr std::size_t kInMemoryLimit = 1 << 20;

// Reads until `size` bytes have arrived or the end of the input; returns the
// count, or -1 with errno set.
ssize_t readFully(int fd, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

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

  Status read = success();
  if (source.bytes_.size() < kInMemoryLimit) {
    source.fd_.reset();
  } else if (S_ISREG(info.st_mode)) {
    read = source.hashFile(static_cast<std::uint64_t>(info.st_size), hashObserver);
    if (!read) return read.error();
    return source;
  } else {
    read = source.readWhole();
  }
  if (!read) return read.error();
  source.length_ = source.bytes_.size();
  source.digest_ = contentDigest(source.bytes_);
  return source;
}

// Reads the rest of an input that can be read only once.
Status UploadSource::readWhole() {
  for (;;) {
    const std::size_t done = bytes_.size();
    bytes_.resize(done * 2);
    const ssize_t n = readFully(fd_.get(), bytes_.data() + done, bytes_.size() - done);
    if (n < 0) return Error{fileErrorText("read", path_, errno)};
    bytes_.resize(done + static_cast<std::size_t>(n));
    if (bytes_.size() < done * 2) break;
  }
  fd_.reset();
  return success();
}

// Hashes the whole file chunk by chunk, starting with the chunk already read,
// and leaves it ready to be sent from offset 0.
Status UploadSource::hashFile(std::uint64_t sizeAtOpen, TransferObserver* hashObserver) {
  ContentDigester digester;
  std::uint64_t total = 0;
  for (;;) {
    digester.update(bytes_);
    total += bytes_.size();
    if (hashObserver) hashObserver->progress(total, sizeAtOpen, 0, 0);
    if (bytes_.size() < kInMemoryLimit) break;
    bytes_.resize(kInMemoryLimit);
    const ssize_t n = readFully(fd_.get(), bytes_.data(), bytes_.size());
    if (n < 0) return Error{fileErrorText("read", path_, errno)};
    bytes_.resize(static_cast<std::size_t>(n));
  }
  std::string().swap(bytes_);
  digest_ = digester.finish();
  length_ = total;

  if (total != sizeAtOpen) return sizeChanged();
  if (Status unchanged = checkUnchanged(); !unchanged) return unchanged;
  if (::lseek(fd_.get(), 0, SEEK_SET) != 0) return Error{fileErrorText("read", path_, errno)};
  return success();
}

UploadBody UploadSource::body(std::string_view contentType) const {
  UploadBody body;
  body.contentType = contentType;
  body.contentDigest = digest_;
  body.length = length_;
  if (fd_.valid()) {
    body.fd = fd_.get();
    body.path = path_;
  } else {
    body.bytes = bytes_;
  }
  return body;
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
