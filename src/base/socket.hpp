#pragma once
// The TCP listener of the agent server, behind a small interface so tests can
// hand the server connections of their own. Only the IPv4 loopback address
// is ever bound.

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/errors.hpp"
#include "base/fd.hpp"

namespace vyx::net {

using vyx::Fd;

class Listener {
 public:
  virtual ~Listener() = default;
  // The next client connection; blocks until one arrives. A TCP connection
  // comes with TCP_NODELAY set.
  virtual Expected<Fd> accept() = 0;
};

class Sockets {
 public:
  virtual ~Sockets() = default;
  // A stream socket bound to 127.0.0.1:port (SO_REUSEADDR on, SO_REUSEPORT
  // left off, so a busy port fails with AddressInUse), listening with a
  // backlog of 128. Port 0 lets the system choose.
  virtual Expected<std::unique_ptr<Listener>> listenLoopback(uint16_t port) = 0;
};

// The system's sockets.
Sockets& realSockets();

// Writes all of `bytes` to the connected socket `fd`, waiting for the peer
// to make room at most `budgetMs` in all (monotonic): the time it waits is
// taken off `budgetMs`, so one budget can bound every write to a connection
// together. Once the budget is spent, a peer that still does not read makes
// it fail with Timeout. A peer that has gone fails with BrokenPipe (never
// SIGPIPE), other failures with their cause, WriteFailed when there is none.
Status sendAllWithin(int fd, std::string_view bytes, uint64_t& budgetMs);

}  // namespace vyx::net
