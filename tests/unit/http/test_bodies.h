// Request and response bodies held in memory, for tests of the layers that move them.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "http/transfer_interface.h"

// A request body with the digest the test claims, read from memory.
class MemoryBody final : public RequestBody {
 public:
  MemoryBody(std::string digest, std::string bytes)
      : digest_(std::move(digest)), bytes_(std::move(bytes)) {}

  std::uint64_t length() const override { return bytes_.size(); }
  std::string_view contentDigest() const override { return digest_; }

 private:
  Result<std::size_t> readAt(std::uint64_t offset, std::span<char> buffer) override {
    if (offset >= bytes_.size()) return std::size_t{0};
    const std::size_t n = std::min(buffer.size(), bytes_.size() - offset);
    std::memcpy(buffer.data(), bytes_.data() + offset, n);
    return n;
  }

  std::string digest_;
  std::string bytes_;
};

// Collects a response's body in memory.
class StringSink final : public ResponseSink {
 public:
  Status write(std::string_view chunk) override {
    body.append(chunk);
    return success();
  }
  std::string body;
};
