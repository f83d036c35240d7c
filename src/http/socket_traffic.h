// What the kernel has counted on a connection, for the idle limit: libcurl tells
// of a response head only line by line, so a head that arrives a byte at a time
// would otherwise look like silence.
#pragma once

#include <cstdint>

// Bytes received plus bytes sent and acknowledged on the TCP socket; 0 when fd is
// no TCP socket (or no longer one).
std::uint64_t socketTraffic(int fd);

// Whether the TCP connection on fd is established (its handshake done, not yet closing).
bool socketEstablished(int fd);
