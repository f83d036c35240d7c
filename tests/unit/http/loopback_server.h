// A plain TCP server on 127.0.0.1 for wire tests: it records each request's raw
// bytes (head and Content-Length body) and responds with scripted raw bytes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackServer {
 public:
  // Writes the response to one request on the connection; returns false to close it.
  using Reply = std::function<bool(int connection, const std::string& request)>;

  // One response; a step that does not wait for the request acts as soon as the
  // connection is accepted (for a TLS client, which would wait for the server).
  struct Step {
    Step(Reply replyToUse, bool waitForRequest = true)
        : reply(std::move(replyToUse)), waitsForRequest(waitForRequest) {}
    Reply reply;
    bool waitsForRequest;
  };

  // A response of fixed bytes, then the connection is closed or kept.
  static Reply bytes(std::string response, bool keepOpen = false) {
    return [response = std::move(response), keepOpen](int connection, const std::string&) {
      sendAll(connection, response);
      return keepOpen;
    };
  }

  explicit LoopbackServer(std::vector<Step> steps) : steps_(std::move(steps)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 8);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~LoopbackServer() {
    stopping_ = true;
    thread_.join();
    close(listener_);
  }

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  int connections() const { return connections_; }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  static void sendAll(int connection, std::string_view data) {
    while (!data.empty()) {
      const ssize_t sent = send(connection, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

 private:
  // Waits at most a few seconds for each connection and each byte, so a broken
  // client fails its test instead of hanging it.
  void serve() {
    std::size_t next = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (next < steps_.size() && !stopping_ && std::chrono::steady_clock::now() < deadline) {
      pollfd waiting{listener_, POLLIN, 0};
      if (poll(&waiting, 1, 100) <= 0) continue;
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      ++connections_;
      timeval timeout{5, 0};
      setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      bool keep = true;
      while (keep && next < steps_.size()) {
        const Step& step = steps_[next++];
        std::string request;
        if (step.waitsForRequest) {
          if (!readRequest(connection, request)) break;
          std::lock_guard lock(mutex_);
          requests_.push_back(request);
        }
        keep = step.reply(connection, request);
      }
      close(connection);
    }
  }

  static bool readRequest(int connection, std::string& request) {
    char buffer[65536];
    std::size_t headEnd = std::string::npos;
    while ((headEnd = request.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    std::size_t bodyLength = 0;
    const std::size_t field = request.find("\r\nContent-Length: ");
    if (field != std::string::npos && field < headEnd) {
      bodyLength = std::stoul(request.substr(field + 18));
    }
    while (request.size() < headEnd + 4 + bodyLength) {
      const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

  std::vector<Step> steps_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_ = false;
  std::atomic<int> connections_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

// A port on 127.0.0.1 that refuses every connection while the object lives: a
// socket is bound to it and never listens, so no server that a test running in
// parallel starts on port 0 can take the port over.
class RefusingPort {
 public:
  RefusingPort() : socket_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { close(socket_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int port() const { return port_; }

 private:
  int socket_;
  int port_ = 0;
};
