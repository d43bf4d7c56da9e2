// `vyx serve` over loopback TCP under a bounded load of mixed lines: valid
// requests, malformed JSON, 16 MiB lines, 100,000-deep nesting, HTTP request
// lines and binary bytes. Every valid request must still get its own correct
// reply, and the server's memory must stay bounded. Loopback only; the load
// is a fixed number of lines and the test stops the server itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "json/json.hpp"
#include "loopback.hpp"
#include "vyx_test.hpp"

namespace {

constexpr size_t kLines = 10000;
constexpr size_t kLineLimit = 16 * 1024 * 1024;

using vyx::test::sendAll;

std::string readToEnd(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Peak resident memory of a process in KiB.
long peakKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// `vyx serve` on the port the system gives it; port 0 when it listens on
// none.
struct Server {
  pid_t pid = -1;
  uint16_t port = 0;
  Server() {
    pid = ::fork();
    if (pid == 0) {
      // Under AddressSanitizer freed blocks wait in a quarantine (256 MiB by
      // default) that would hide what the server itself keeps.
      std::string asan = "quarantine_size_mb=8";
      if (const char* given = std::getenv("ASAN_OPTIONS")) asan = std::string(given) + ":" + asan;
      ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
      std::string vyx = vyx::test::vyxBinary();
      ::execl(vyx.c_str(), vyx.c_str(), "serve", "--transport", "tcp", "--port", "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    port = vyx::test::listeningPort(pid);
  }
  ~Server() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

TEST(ServeLoad, MixedLinesOverOneConnection) {
  Server server;
  ASSERT_NE(server.port, 0);
  int fd = vyx::test::connectLoopback(server.port);
  ASSERT_GE(fd, 0);

  // The lines, and the reply each one must get, in order.
  std::mt19937 random(20261210);
  std::vector<std::string> lines;
  std::vector<std::string> expected;  // "id:<n>" for a valid request, else the error message
  size_t huge = 0;
  for (size_t i = 0; i < kLines; ++i) {
    switch (i % 100) {
      case 7:
        if (huge < 4) {  // one 16 MiB line now and then: one StreamTooLong reply, the rest dropped
          ++huge;
          lines.push_back(std::string(kLineLimit + 100, 'x'));
          expected.push_back("StreamTooLong");
          break;
        }
        [[fallthrough]];
      case 13:
        lines.push_back(std::string(100000, '['));
        expected.push_back("SyntaxError");
        break;
      case 21:
        lines.push_back("GET /rpc HTTP/1.1");  // not the connection's first line: just not JSON
        expected.push_back("SyntaxError");
        break;
      case 33:
      case 34:
      case 35: {
        std::string binary(64 + random() % 512, '\0');
        for (char& c : binary) {
          c = static_cast<char>(random() % 256);
          if (c == '\n') c = '\x01';
        }
        binary[0] = '\xff';
        lines.push_back(binary);
        expected.push_back("SyntaxError");
        break;
      }
      case 50:
      case 51:
        lines.push_back(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":)");
        expected.push_back("UnexpectedEndOfInput");
        break;
      default: {
        const char* method = i % 2 ? "runner.capabilities" : "session.create";
        lines.push_back(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":")" + method + "\"}");
        expected.push_back("id:" + std::to_string(i));
      }
    }
  }

  std::thread writer([&] {
    for (const std::string& line : lines) {
      if (!sendAll(fd, line) || !sendAll(fd, "\n")) break;
    }
    ::shutdown(fd, SHUT_WR);
  });
  std::string replies = readToEnd(fd);
  writer.join();
  ::close(fd);

  std::vector<std::string> got = vyx::test::splitLines(replies);
  if (!got.empty() && got.back().empty()) got.pop_back();
  ASSERT_EQ(got.size(), expected.size());
  size_t valid = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    auto reply = vyx::json::parseValue(got[i]);
    ASSERT_TRUE(reply) << got[i].substr(0, 200);
    if (expected[i].rfind("id:", 0) == 0) {
      ++valid;
      const vyx::json::Value* id = reply->get("id");
      ASSERT_TRUE(id && id->isInteger() && "id:" + std::to_string(id->integer) == expected[i]) << got[i].substr(0, 200);
      const vyx::json::Value* result = reply->get("result");
      ASSERT_TRUE(result && result->isObject()) << got[i].substr(0, 200);
      EXPECT_TRUE(result->get(id->integer % 2 ? "methods" : "sessionId")) << got[i].substr(0, 200);
    } else {
      const vyx::json::Value* error = reply->get("error");
      ASSERT_TRUE(error && error->get("message")) << got[i].substr(0, 200);
      EXPECT_EQ(error->get("message")->string, expected[i]) << i;
    }
  }
  EXPECT_GT(valid, 9000u);

  // Bounded memory: a few line buffers of 16 MiB at most, never the traffic (over 110 MiB).
  long peak = peakKiB(server.pid);
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 128 * 1024) << "peak resident KiB";

  // The server is still serving, and an HTTP request line first on a new
  // connection closes it without executing what follows.
  int web = vyx::test::connectLoopback(server.port);
  ASSERT_GE(web, 0);
  ASSERT_TRUE(sendAll(web,
                      "POST / HTTP/1.1\r\nContent-Type: text/plain\r\n\r\n"
                      R"({"jsonrpc":"2.0","id":1,"method":"app.launch"})"
                      "\n"));
  EXPECT_EQ(readToEnd(web), "");
  ::close(web);
  int again = vyx::test::connectLoopback(server.port);
  ASSERT_GE(again, 0);
  ASSERT_TRUE(sendAll(again, R"({"id":"last","method":"session.close"})"
                             "\n"));
  ::shutdown(again, SHUT_WR);
  EXPECT_EQ(readToEnd(again), R"({"jsonrpc":"2.0","id":"last","result":true})"
                              "\n");
  ::close(again);
}

// A connection to the server whose receive buffer is small, so that a
// client that reads slowly holds the server's replies back at once; -1 when
// none could be made.
int connectSlowClient(uint16_t port) {
  for (int attempt = 0; attempt < 3000; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 64 << 10;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address = vyx::test::loopbackAddress(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// runner.capabilities with an id of `idBytes` bytes, which its reply repeats:
// a request whose reply is as long as the test needs.
std::string requestWithLongId(size_t idBytes) {
  return R"({"jsonrpc":"2.0","id":")" + std::string(idBytes, 'i') +
         R"(","method":"runner.capabilities"})"
         "\n";
}

// Reads from `fd` at `bytesPerSecond` until `stop` (given what was read,
// and the count of line feeds in it) says so or the server closes the
// connection; returns what was read. `firstByteAt`, when given, is when the
// first bytes came.
std::string readAtPace(int fd, double bytesPerSecond, const std::function<bool(const std::string&, size_t)>& stop,
                       std::chrono::steady_clock::time_point* firstByteAt = nullptr) {
  std::string got;
  size_t lines = 0;
  char buffer[64 << 10];
  const auto start = std::chrono::steady_clock::now();
  while (!stop(got, lines)) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    if (got.empty() && firstByteAt != nullptr) *firstByteAt = std::chrono::steady_clock::now();
    got.append(buffer, static_cast<size_t>(n));
    lines += static_cast<size_t>(std::count(buffer, buffer + n, '\n'));
    std::this_thread::sleep_until(start +
                                  std::chrono::duration<double>(static_cast<double>(got.size()) / bytesPerSecond));
  }
  return got;
}

// A client that reads every reply whole, but at a steady 8 MiB/s, through a
// small receive buffer: its 288 replies of 1 MiB keep the server waiting to
// write for more than 30 s in all, yet each goes out in well under a
// second, so the connection is never cut and the client gets every reply.
TEST(ServeLoad, AClientThatReadsEachReplyInTimeIsServedPastThirtySecondsInAll) {
  Server server;
  ASSERT_NE(server.port, 0);
  int fd = connectSlowClient(server.port);
  ASSERT_GE(fd, 0);
  constexpr size_t kReplies = 288;  // 36 s at the pace below
  const std::string request = requestWithLongId(1 << 20);
  std::thread writer([&] {
    for (size_t i = 0; i < kReplies && sendAll(fd, request); ++i) {
    }
  });
  const auto start = std::chrono::steady_clock::now();
  std::string replies = readAtPace(fd, 8 << 20, [](const std::string&, size_t lines) { return lines == kReplies; });
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::shutdown(fd, SHUT_RDWR);
  writer.join();
  ::close(fd);

  std::vector<std::string> lines = vyx::test::splitLines(replies);
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  ASSERT_EQ(lines.size(), kReplies) << "connection ended after " << seconds << " s";
  auto first = vyx::json::parseValue(lines[0]);
  ASSERT_TRUE(first && first->get("id") && first->get("result")) << lines[0].substr(0, 200);
  EXPECT_EQ(first->get("id")->string.size(), size_t{1} << 20);
  EXPECT_TRUE(first->get("result")->get("methods"));
  for (size_t i = 1; i < lines.size(); ++i) ASSERT_TRUE(lines[i] == lines[0]) << "reply " << i;
}

// A client that keeps reading, but too slowly for one reply to go out
// within 30 s (64 KiB/s for a reply of 15 MiB), has its connection closed
// 30 s after that reply began, its progress notwithstanding, and the next
// client is answered then. The time is counted from the reply's first byte
// at the client, so the reading and parsing of the 15 MiB request, however
// slow on a loaded machine, is not part of it.
TEST(ServeLoad, AReplyNotReadWithinThirtySecondsEndsItsConnection) {
  Server server;
  ASSERT_NE(server.port, 0);
  int slow = connectSlowClient(server.port);
  ASSERT_GE(slow, 0);
  const std::string request = requestWithLongId(15 << 20);
  ASSERT_TRUE(sendAll(slow, request));
  std::atomic<bool> answered{false};
  size_t readWhileWaiting = 0;
  std::string received;
  std::chrono::steady_clock::time_point firstByteAt{};
  std::thread reader([&] {
    received = readAtPace(
        slow, 64 << 10,
        [&](const std::string& got, size_t) {
          readWhileWaiting = got.size();
          return answered.load();
        },
        &firstByteAt);
    // The rest of what the server had sent, at full speed.
    received += readToEnd(slow);
  });

  int next = vyx::test::connectLoopback(server.port);
  EXPECT_GE(next, 0);
  timeval limit{40, 0};  // a server that never cuts the slow client off: give up then
  EXPECT_EQ(::setsockopt(next, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
  EXPECT_TRUE(sendAll(next, R"({"jsonrpc":"2.0","id":"next","method":"session.close"})"
                            "\n"));
  char reply[256];
  ssize_t n = ::read(next, reply, sizeof reply);
  const auto answeredAt = std::chrono::steady_clock::now();
  answered = true;
  EXPECT_EQ(std::string(reply, n > 0 ? static_cast<size_t>(n) : 0), R"({"jsonrpc":"2.0","id":"next","result":true})"
                                                                    "\n");
  ::shutdown(slow, SHUT_WR);
  reader.join();
  ASSERT_GT(readWhileWaiting, 0u);
  EXPECT_LT(answeredAt - firstByteAt, std::chrono::seconds(35));
  EXPECT_LT(received.size(), request.size());    // the reply never went out whole
  EXPECT_GT(readWhileWaiting, size_t{1} << 20);  // though the client read all along
  ::close(slow);
  ::close(next);
}

}  // namespace
