#pragma once
// The TCP listener of the agent server, behind a small interface so tests can
// hand the server connections of their own. Only the IPv4 loopback address
// is ever bound.

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/clock.hpp"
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

// Writes all of `bytes` to the connected socket `fd` within `timeoutMs` of
// `clock`'s monotonic time, counted from the first byte and not restarted
// as parts of them get through: a peer that does not read, or reads too
// slowly to take all of them in that time, makes it fail with Timeout. It
// never blocks past that time, and once a wait for the socket has run out
// it sends nothing more. A peer that has gone fails with BrokenPipe
// (never SIGPIPE), other failures with their cause, WriteFailed when there
// is none.
Status sendAllWithin(int fd, std::string_view bytes, uint64_t timeoutMs, Clock& clock);

}  // namespace vyx::net
