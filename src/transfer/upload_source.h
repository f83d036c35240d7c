// The body of an upload, read and hashed before anything is sent. A large
// regular file stays on disk: it is read once to hash it and once more by the
// exchange as it is sent, so memory does not grow with its size. Anything that
// cannot be read twice (a pipe, a terminal) and any small file is held in memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "exchange.h"
#include "result.h"
#include "transfer/unique_fd.h"

class UploadSource {
 public:
  // Fails with "open <path>: <reason>" or "read <path>: <reason>". The observer,
  // if any, is told how far the hash pass over a large file has come.
  static Result<UploadSource> open(std::string_view path, TransferObserver* hashObserver);

  std::uint64_t length() const { return length_; }
  // Base64 MD5 of the whole body, also for zero bytes.
  const std::string& digest() const { return digest_; }
  UploadBody body(std::string_view contentType) const;
  // After the exchange: fails when the file's size is no longer the one that was
  // hashed and announced, so what was sent may not match its headers.
  Status checkUnchanged() const;

 private:
  UploadSource(std::string_view path) : path_(path) {}
  Status readWhole();
  Status hashFile(std::uint64_t sizeAtOpen, TransferObserver* hashObserver);
  Error sizeChanged() const;

  std::string path_;
  UniqueFd fd_;        // a large regular file, sent from offset 0
  std::string bytes_;  // the body otherwise
  std::uint64_t length_ = 0;
  std::string digest_;
};
