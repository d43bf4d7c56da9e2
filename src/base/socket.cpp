#include "base/socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "base/signals.hpp"

namespace vyx::net {

namespace {

Error socketError(int err) { return errorFromErrno(err, Error::SystemResources); }

class SystemListener final : public Listener {
 public:
  explicit SystemListener(Fd fd) : fd_(std::move(fd)) {}

  Expected<Fd> accept() override {
    for (;;) {
      // The listening socket does not block: the wait for a client is this
      // poll, which an interruption ends.
      if (signals::interrupted()) return fail(Error::Interrupted);
      pollfd ready{fd_.get(), POLLIN, 0};
      if (signals::poll(&ready, 1, -1) < 0) {
        if (errno == EINTR) continue;
        return fail(socketError(errno));
      }
      int client = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        // Each reply goes out as soon as it is written, also while an
        // earlier one waits for its acknowledgement: with Nagle's algorithm a
        // client that sends its next request before reading would wait for
        // its own delayed acknowledgement (about 40 ms) on every reply.
        int on = 1;
        (void)::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        return Fd(client);
      }
      // A client that gave up before it was accepted is no failure of ours.
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return fail(socketError(errno));
    }
  }

 private:
  Fd fd_;
};

class SystemSockets final : public Sockets {
 public:
  Expected<std::unique_ptr<Listener>> listenLoopback(uint16_t port) override {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
    if (!fd.valid()) return fail(socketError(errno));
    int on = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) return fail(socketError(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      return fail(socketError(errno));
    }
    if (::listen(fd.get(), 128) != 0) return fail(socketError(errno));
    return std::unique_ptr<Listener>(new SystemListener(std::move(fd)));
  }
};

}  // namespace

Sockets& realSockets() {
  static SystemSockets sockets;
  return sockets;
}

Status sendAllWithin(int fd, std::string_view bytes, uint64_t timeoutMs, Clock& clock) {
  const int64_t timeout = timeoutMs > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(timeoutMs);
  const int64_t deadline = saturatingAdd(clock.monotonicMs(), timeout);
  if (bytes.empty()) return {};
  for (;;) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      if (bytes.empty()) return {};
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return fail(errorFromErrno(errno, Error::WriteFailed));
    }
    // Progress does not buy more time: what is still unwritten when the
    // time is up stays unwritten, however much got through.
    const int64_t now = clock.monotonicMs();
    if (now >= deadline) return fail(Error::Timeout);
    if (n >= 0) continue;
    int64_t left = 0;
    if (__builtin_sub_overflow(deadline, now, &left)) left = INT64_MAX;
    pollfd writable{fd, POLLOUT, 0};
    const int ready = ::poll(&writable, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    // A wait that ran out ends the bytes: no send follows it, not even one
    // that the peer's buffers would take by now, so no later write can
    // start on time that this one used up.
    if (ready == 0) return fail(Error::Timeout);
    if (ready < 0) {
      if (errno != EINTR) return fail(errorFromErrno(errno, Error::WriteFailed));
      // A signal only shortens one wait: the bytes are still written whole,
      // within the time.
      if (clock.monotonicMs() >= deadline) return fail(Error::Timeout);
    }
  }
}

}  // namespace vyx::net
