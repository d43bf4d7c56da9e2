// The servers' transport loops: the stream loop (blank lines, over-long
// lines, read failures, the last unterminated line) and the TCP loop with its
// HTTP refusal.
#include "server/transport.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <new>
#include <thread>

#include "base/limits.hpp"
#include "base/signals.hpp"
#include "base/stdio.hpp"
#include "fake_sockets.hpp"
#include "vyx_test.hpp"

namespace {

using vyx::Error;
using vyx::test::readFile;
using vyx::test::TempDir;
using vyx::test::writeFile;
namespace transport = vyx::transport;

TEST(ServeFlags, HttpRequestLines) {
  for (const char* line : {"GET / HTTP/1.1", "POST /rpc HTTP/1.0\r", "OPTIONS * HTTP/1.1", "PRI * HTTP/2.0",
                           "PRI * HTTP/2.0\r", "GET / HTTP/1.1\rHost: localhost\r\r{\"id\":1}"}) {
    EXPECT_TRUE(transport::isHttpRequestLine(line)) << line;
  }
  for (const char* line :
       {"GET / HTTP/2", "GET /  HTTP/1.1", "GET/ HTTP/1.1", "{\"method\":\"GET / HTTP/1.1\"}", " GET / HTTP/1.1",
        "GET / HTTP/1.1 ", "G3T / HTTP/1.1", "PRI * HTTP/2.0 \r", "GET / HTTP/1.1x\r", "\rGET / HTTP/1.1"}) {
    EXPECT_FALSE(transport::isHttpRequestLine(line)) << line;
  }
}

// Runs the stream loop over an input file; the handler answers each line
// with its length.
struct StreamRun {
  TempDir dir;
  std::vector<std::string> lines;
  vyx::Expected<transport::StreamEnd> end = vyx::fail(Error::Unexpected);
  std::string output;

  void run(const std::string& input, bool refuseHttp = false) {
    writeFile(dir.file("in"), input);
    int in = ::open(dir.file("in").c_str(), O_RDONLY);
    serve(in, refuseHttp);
    ::close(in);
  }
  void serve(int in, bool refuseHttp = false) {
    int out = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    {
      vyx::FdWriter writer(out);
      transport::LineHandler handler = [this](std::string_view line, vyx::Writer& reply) {
        lines.emplace_back(line.substr(0, 40));
        return reply.writeAll("len " + std::to_string(line.size()) + "\n");
      };
      end = transport::serveStream(in, writer, handler, refuseHttp, false);
    }
    ::close(out);
    output = readFile(dir.file("out"));
  }
};

TEST(ServeStream, BlankLinesTrimmingAndTheLastLine) {
  StreamRun r;
  r.run("\n  \t\r\n\r\n x \r\n\n{\"a\":1}");
  ASSERT_TRUE(r.end);
  EXPECT_EQ(*r.end, transport::StreamEnd::endOfInput);
  EXPECT_EQ(r.output, "len 1\nlen 7\n");
  EXPECT_EQ(r.lines, (std::vector<std::string>{"x", "{\"a\":1}"}));

  StreamRun blank;
  blank.run(" \n\t\n");
  EXPECT_EQ(blank.output, "");
}

TEST(ServeStream, OverLongLineIsAnsweredOnceAndDropped) {
  StreamRun r;
  std::string input = "first\n" + std::string(vyx::limits::kRequestLineBytes + 100, 'x') + "tail\nlast\n";
  input += std::string(vyx::limits::kRequestLineBytes, 'y') + "\n";      // exactly the limit: refused too
  input += std::string(vyx::limits::kRequestLineBytes - 1, 'z') + "\n";  // one less: served
  r.run(input);
  ASSERT_TRUE(r.end);
  const std::string tooLong = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"StreamTooLong"}})"
                              "\n";
  EXPECT_EQ(r.output, "len 5\n" + tooLong + "len 4\n" + tooLong + "len 16777215\n");
}

TEST(ServeStream, ReadFailureIsAnsweredOnceAndEndsTheStream) {
  StreamRun r;
  int dirFd = ::open(r.dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  r.serve(dirFd);
  ::close(dirFd);
  ASSERT_TRUE(r.end);
  EXPECT_EQ(*r.end, transport::StreamEnd::readFailed);
  EXPECT_EQ(r.output, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"ReadFailed"}})"
                      "\n");
}

TEST(ServeStream, FailedWriteAndFailedHandlerEndTheStream) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ::close(pipeFds[0]);
  TempDir dir;
  writeFile(dir.file("in"), "a\nb\n");
  int in = ::open(dir.file("in").c_str(), O_RDONLY);
  vyx::stdio::ProcessState signals;  // a write to the closed pipe fails with BrokenPipe
  vyx::FdWriter out(pipeFds[1]);
  transport::LineHandler echo = [](std::string_view, vyx::Writer& reply) { return reply.writeAll("r\n"); };
  auto end = transport::serveStream(in, out, echo, false, false);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), Error::BrokenPipe);
  ::lseek(in, 0, SEEK_SET);
  vyx::FdWriter tcpOut(pipeFds[1]);
  end = transport::serveStream(in, tcpOut, echo, false, true);
  ASSERT_TRUE(end);  // a connection's failed write ends that connection only
  EXPECT_EQ(*end, transport::StreamEnd::writeFailed);
  ::close(pipeFds[1]);

  ::lseek(in, 0, SEEK_SET);
  int devNull = ::open("/dev/null", O_WRONLY);
  vyx::FdWriter sink(devNull);
  int calls = 0;
  transport::LineHandler failing = [&calls](std::string_view, vyx::Writer&) -> vyx::Status {
    ++calls;
    return vyx::fail(Error::NoSpaceLeft);
  };
  end = transport::serveStream(in, sink, failing, false, false);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), Error::NoSpaceLeft);
  EXPECT_EQ(calls, 1);
  ::close(devNull);
  ::close(in);
}

std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(ServeTcp, ClientsOneAfterTheOtherAndHttpRefused) {
  vyx::test::FakeSockets sockets;
  auto listener = sockets.listenLoopback(8765);
  ASSERT_TRUE(listener);
  vyx::net::Fd web = sockets.connect();
  vyx::net::Fd first = sockets.connect();
  vyx::net::Fd second = sockets.connect();
  auto send = [](vyx::net::Fd& fd, std::string_view text) {
    ASSERT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::shutdown(fd.get(), SHUT_WR);
  };
  send(web, "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n{\"id\":1}\n");
  send(first, "one\n");
  send(second, "\n\ntwo two\n");
  std::vector<std::string> seen;
  transport::LineHandler handler = [&seen](std::string_view line, vyx::Writer& reply) {
    seen.emplace_back(line);
    return reply.writeAll("got " + std::string(line) + "\n");
  };
  auto served = transport::serveTcp(**listener, handler);
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), Error::Canceled);  // the fake's end of clients
  EXPECT_EQ(readAll(web.get()), "");
  EXPECT_EQ(readAll(first.get()), "got one\n");
  EXPECT_EQ(readAll(second.get()), "got two two\n");
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two two"}));
}

// Clients that go away before reading their replies, and HTTP request lines
// that end in a lone carriage return or open an HTTP/2 preface: each ends its
// own connection, and the next client is served.
TEST(ServeTcp, ClientsThatLeaveOrSpeakHttpEndOnlyTheirConnection) {
  vyx::stdio::ProcessState signals;  // a write to a closed socket fails instead of killing
  vyx::test::FakeSockets sockets;
  auto listener = sockets.listenLoopback(8765);
  ASSERT_TRUE(listener);
  const std::string request = R"({"id":1,"method":"runner.capabilities"})"
                              "\n";
  std::vector<vyx::net::Fd> clients;
  const std::string inputs[] = {
      request + request + request,  // closes before reading
      "GET / HTTP/1.1\rHost: localhost\r\r" + request,
      "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + request,
      request + request,  // closes before reading
      "last\n",
  };
  for (const std::string& input : inputs) {
    clients.push_back(sockets.connect());
    ASSERT_EQ(::write(clients.back().get(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::shutdown(clients.back().get(), SHUT_WR);
  }
  clients[0] = vyx::net::Fd();
  clients[3] = vyx::net::Fd();
  std::vector<std::string> seen;
  transport::LineHandler handler = [&seen](std::string_view line, vyx::Writer& reply) {
    seen.emplace_back(line.substr(0, 10));
    return reply.writeAll("got " + std::string(line) + "\n");
  };
  auto served = transport::serveTcp(**listener, handler);
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), Error::Canceled);  // the fake's end of clients
  EXPECT_EQ(readAll(clients[1].get()), "");
  EXPECT_EQ(readAll(clients[2].get()), "");
  EXPECT_EQ(readAll(clients[4].get()), "got last\n");
  // The first reply to a gone client fails; nothing more is read from it.
  EXPECT_EQ(seen, (std::vector<std::string>{"{\"id\":1,\"m", "{\"id\":1,\"m", "last"}));
}

// A client that sends but never reads its replies holds the server for the
// reply time-out only: its connection ends, the next client is served.
TEST(ServeTcp, AClientThatNeverReadsEndsOnlyItsOwnConnection) {
  vyx::test::FakeSockets sockets;
  auto listener = sockets.listenLoopback(8765);
  ASSERT_TRUE(listener);
  vyx::net::Fd silent = sockets.connect();
  vyx::net::Fd next = sockets.connect();
  for (auto* fd : {&silent, &next}) {
    ASSERT_EQ(::write(fd->get(), "one\ntwo\n", 8), 8);
    ::shutdown(fd->get(), SHUT_WR);
  }
  // Far more than a socket buffer holds.
  const std::string big(8 << 20, 'r');
  std::vector<std::string> seen;
  transport::LineHandler handler = [&](std::string_view line, vyx::Writer& reply) {
    seen.emplace_back(line);
    return reply.writeAll(seen.size() == 1 ? big + "\n" : "got " + std::string(line) + "\n");
  };
  auto served = transport::serveTcp(**listener, handler, 50);
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), Error::Canceled);  // the fake's end of clients
  // The first reply never went out whole, so the second request was not read.
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "one", "two"}));
  EXPECT_EQ(readAll(next.get()), "got one\ngot two\n");
  EXPECT_LT(readAll(silent.get()).size(), big.size());
}

// A clock that only the client's reading moves: one second for every 64 KiB
// it reads. The server's thread reads it while the reader's moves it.
class ReadingPaceClock final : public vyx::Clock {
 public:
  static constexpr size_t kBytesPerSecond = 64 << 10;
  int64_t monotonicMs() override { return nowMs_.load(); }
  int64_t wallClockMs() override { return nowMs_.load(); }
  void sleepMs(uint64_t ms) override { nowMs_ += static_cast<int64_t>(ms); }
  void read(size_t bytes) {
    unread_ += bytes;
    nowMs_ += static_cast<int64_t>(unread_ / kBytesPerSecond) * 1000;
    unread_ %= kBytesPerSecond;
  }

 private:
  std::atomic<int64_t> nowMs_{0};
  size_t unread_ = 0;
};

// Each reply has the time-out to itself, counted from its first byte and not
// restarted as parts of it get through. At 64 KiB a second, twelve replies
// of 256 KiB take 48 s together but a few seconds each: all are written with
// a 30 s time-out. One reply of 4 MiB would take 64 s: it is cut off after
// 30 s, although the client never stops reading it, and the next client is
// served.
TEST(ServeTcp, EachReplyHasTheTimeOutFromItsFirstByte) {
  vyx::stdio::ProcessState signals;  // a write to a closed socket fails instead of killing
  const struct {
    const char* what;
    int replies;
    size_t replyBytes;
    bool whole;
  } cases[] = {
      {"twelve replies of 256 KiB", 12, 256 << 10, true},
      {"one reply of 4 MiB", 1, 4 << 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReadingPaceClock clock;
    vyx::test::FakeSockets sockets;
    auto listener = sockets.listenLoopback(8765);
    ASSERT_TRUE(listener);
    vyx::net::Fd client = sockets.connect();
    vyx::net::Fd next = sockets.connect();
    std::string requests;
    for (int i = 0; i < c.replies; ++i) requests += "r\n";
    ASSERT_EQ(::write(client.get(), requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));
    ::shutdown(client.get(), SHUT_WR);
    ASSERT_EQ(::write(next.get(), "next\n", 5), 5);
    ::shutdown(next.get(), SHUT_WR);
    size_t received = 0;
    // A short real pause after each read lets the server fill the socket
    // and wait, as it does for a slow client, instead of handing over the
    // whole reply in one call while the reader keeps up.
    std::thread reader([&] {
      char buffer[64 << 10];
      ssize_t n;
      while ((n = ::read(client.get(), buffer, sizeof buffer)) > 0) {
        received += static_cast<size_t>(n);
        clock.read(static_cast<size_t>(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    const std::string reply = std::string(c.replyBytes - 1, 'r') + "\n";
    transport::LineHandler handler = [&](std::string_view line, vyx::Writer& out) {
      return out.writeAll(line == "next" ? "got next\n" : reply);
    };
    auto served = transport::serveTcp(**listener, handler, 30000, clock);
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error(), Error::Canceled);  // the fake's end of clients
    reader.join();
    EXPECT_EQ(readAll(next.get()), "got next\n");
    if (c.whole) {
      EXPECT_EQ(received, c.replies * c.replyBytes);
      EXPECT_GT(clock.monotonicMs(), 40000);  // far more than one time-out in all
    } else {
      EXPECT_LT(received, c.replyBytes);
      EXPECT_GT(received, size_t{1} << 20);  // it kept reading all along
    }
  }
}

// A request that runs out of memory before a protocol handler knows its id
// is answered without one; the next request is served.
TEST(ServeStream, ARequestThatRunsOutOfMemoryIsAnsweredAndTheNextServed) {
  TempDir dir;
  writeFile(dir.file("in"), "big\nsmall\n");
  int in = ::open(dir.file("in").c_str(), O_RDONLY);
  int out = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  {
    vyx::FdWriter writer(out);
    transport::LineHandler handler = [](std::string_view line, vyx::Writer& reply) -> vyx::Status {
      if (line == "big") throw std::bad_alloc();
      return reply.writeAll("ok\n");
    };
    auto end = transport::serveStream(in, writer, handler, false, false);
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, transport::StreamEnd::endOfInput);
  }
  ::close(in);
  ::close(out);
  EXPECT_EQ(
      readFile(dir.file("out")),
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"OutOfMemory","publicCode":"internal.error"}})"
      "\nok\n");
}

// Once the program is interrupted no request is started, also one that has
// arrived already.
TEST(ServeStream, OnceInterruptedNoFurtherRequestIsStarted) {
  vyx::signals::Handlers handlers(vyx::signals::Answer::interrupt);
  ASSERT_EQ(::raise(SIGTERM), 0);
  StreamRun r;
  r.run("a\nb\n");
  ASSERT_FALSE(r.end);
  EXPECT_EQ(r.end.error(), Error::Interrupted);
  EXPECT_TRUE(r.lines.empty());
  EXPECT_EQ(r.output, "");
}

}  // namespace
