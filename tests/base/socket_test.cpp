// The system listener: loopback only, and every accepted connection sends
// each write at once (TCP_NODELAY). Writing with a deadline: a wait for the
// socket that ran out ends the write.
#include "base/socket.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "base/clock.hpp"
#include "loopback.hpp"

namespace {

TEST(Sockets, AcceptedConnectionsHaveNoDelay) {
  auto listener = vyx::net::realSockets().listenLoopback(0);
  ASSERT_TRUE(listener) << vyx::errorName(listener.error());
  const uint16_t port = vyx::test::listeningPort(::getpid(), 1);
  ASSERT_NE(port, 0);
  vyx::Fd client(vyx::test::connectLoopback(port, 1));
  ASSERT_TRUE(client.valid());
  auto accepted = (*listener)->accept();
  ASSERT_TRUE(accepted);
  int on = 0;
  socklen_t len = sizeof(on);
  ASSERT_EQ(::getsockopt(accepted->get(), IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
  EXPECT_NE(on, 0);
}

constexpr int64_t kTimeoutMs = 30000;

// A clock whose second reading lets the peer of the socket read 64 KiB and
// tells that 1 ms is left; later readings say the time is up.
class PeerReadsOnceClock final : public vyx::Clock {
 public:
  explicit PeerReadsOnceClock(int peer) : peer_(peer) {}
  int64_t monotonicMs() override {
    if (++readings_ != 2) return readings_ == 1 ? 0 : kTimeoutMs;
    std::string taken(1 << 16, '\0');
    EXPECT_EQ(::recv(peer_, taken.data(), taken.size(), MSG_WAITALL), static_cast<ssize_t>(taken.size()));
    return kTimeoutMs - 1;
  }
  int64_t wallClockMs() override { return 0; }
  void sleepMs(uint64_t) override {}

 private:
  int peer_;
  int readings_ = 0;
};

// The peer of a full socket reads 64 KiB the moment the writer first looks
// at the time after its first try, with 1 ms left: the socket now takes a
// short write, but has not so much room that a wait reports it writable.
// The wait runs out, and nothing follows it: the late bytes are not sent,
// however readily the socket would take them by then (else a reply sent
// after its time would give the next one a fresh deadline).
TEST(Sockets, NoSendFollowsAWaitThatRanOut) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  vyx::Fd server(pair[0]);
  vyx::Fd client(pair[1]);
  const std::string block(1 << 16, 'x');
  while (::send(server.get(), block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
  }

  PeerReadsOnceClock clock(client.get());
  vyx::Status sent = vyx::net::sendAllWithin(server.get(), "late\n", kTimeoutMs, clock);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), vyx::Error::Timeout);
  server.reset();
  std::string rest;
  char buffer[1 << 16];
  ssize_t n;
  while ((n = ::read(client.get(), buffer, sizeof buffer)) > 0) rest.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(rest.find("late"), std::string::npos);
  EXPECT_FALSE(rest.empty());
}

}  // namespace
