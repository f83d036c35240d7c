// The body of an upload, read and hashed before anything is sent, so memory does
// not grow with its size. A large regular file or block device stays where it
// is: it is read once to hash it and once more by the exchange as it is sent. A
// large input that cannot be read twice (a pipe, a FIFO, a socket, a character
// device, even a seekable one such as /dev/zero, which never ends) is copied as
// it is hashed into an unnamed temporary file in TMPDIR, else /tmp, and sent from
// there; that file needs as much free space as the input holds. A small body of
// any kind, one that ends within the first chunk, is held in memory.
//
// A path that names one of the process's own descriptors (/dev/stdin, /dev/fd/3)
// is read through that descriptor, from where it stands, as any program reading
// its standard input would: the file behind it is not opened again. A regular
// file or device behind it is left positioned at the body's end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "http/transfer_interface.h"
#include "os/file_io.h"
#include "result.h"

class UploadSource final : public RequestBody {
 public:
  // Fails with "open <path>: <reason>" or "read <path>: <reason>" (a descriptor
  // not open for reading: "read <path>: bad file descriptor"); a stream copied
  // aside also with "open <folder> (temporary file): <reason>" or "write <folder>
  // (temporary file): <reason>". The observer, if any, is told how far the hash
  // pass over a large file has come.
  static Result<UploadSource> open(std::string_view path, TransferObserver* hashObserver);

  std::uint64_t length() const override { return length_; }
  std::string_view contentDigest() const override { return digest_; }
  // After the exchange: fails when the file's size is no longer the one that was
  // hashed and announced, so what was sent may not match its headers.
  Status checkUnchanged() const;

 private:
  UploadSource(std::string_view path) : path_(path) {}
  Status openFile();
  Status leaveAtEnd();
  // Serves the body from memory or from the file with pread, at any offset. A
  // read error is "read <path>: <reason>".
  Result<std::size_t> readAt(std::uint64_t offset, std::span<char> buffer) override;
  Status readChunk(std::uint64_t done);
  Status spoolStream(TransferObserver* hashObserver);
  Status hashFile(std::uint64_t sizeAtOpen, TransferObserver* hashObserver);
  Status hashChunks(std::uint64_t expectedTotal, TransferObserver* hashObserver, int copy,
                    std::string_view copyFolder);
  Error sizeChanged() const;

  std::string path_;
  UniqueFd fd_;              // the input; later a large file or the copy of a large stream
  bool rereadable_ = false;  // fd_ is read by offset (a regular file, a block device)
  std::uint64_t start_ = 0;  // where the body starts in fd_
  std::string bytes_;        // the body otherwise
  std::uint64_t length_ = 0;
  std::string digest_;
};
