#include "http/socket_traffic.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace {

// The kernel's connection states: open both ways, and those in which the peer's
// FIN has arrived. (The numbers are the kernel's; the header that names them
// clashes with this one.)
constexpr unsigned kEstablished = 1;
constexpr unsigned kTimeWait = 6;
constexpr unsigned kCloseWait = 8;
constexpr unsigned kLastAck = 9;
constexpr unsigned kClosing = 11;

// The kernel's record of the connection; `length` says how much of it was filled.
bool readTcpInfo(int fd, tcp_info& info, socklen_t& length) {
  info = {};
  length = sizeof info;
  return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0;
}

}  // namespace

bool socketEstablished(int fd) {
  tcp_info info;
  socklen_t length;
  return readTcpInfo(fd, info, length) && info.tcpi_state == kEstablished;
}

std::uint64_t socketTraffic(int fd) {
  tcp_info info;
  socklen_t length;
  if (!readTcpInfo(fd, info, length)) return 0;
  // Kernels older than 4.1 fill a shorter record without these counters.
  if (length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return 0;
  std::uint64_t bytes = info.tcpi_bytes_received + info.tcpi_bytes_acked;
  // The peer's FIN takes a sequence number of its own, which the count includes,
  // but carries no byte: a peer that goes away has not broken the silence.
  const unsigned state = info.tcpi_state;
  if ((state == kTimeWait || state == kCloseWait || state == kLastAck || state == kClosing) &&
      bytes > 0) {
    --bytes;
  }
  return bytes;
}
