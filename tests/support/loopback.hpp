#pragma once
// Loopback TCP for the tests and benchmarks that talk to `vyx serve
// --transport tcp`: a port nobody listens on yet, the port that a server
// started on port 0 was given, and a connection to one that a server is
// still starting to listen on. Header-only and free of the test framework,
// so the benchmarks use it too.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace vyx::test {

inline sockaddr_in loopbackAddress(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A port the system has just handed out and taken back. Another process
// may take it before it is used; a test starts its server on port 0 and
// asks listeningPort instead.
inline uint16_t freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopbackAddress(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The port of the loopback TCP socket that process `pid` listens on: the
// socket among its descriptors that /proc/net/tcp lists as listening on
// 127.0.0.1. For a server started on port 0, which the system gives a port
// no other process holds, so no other server can answer in its place.
// Looks every 10 ms up to `attempts` times; 0 when there is none by then,
// or the process is gone.
inline uint16_t listeningPort(pid_t pid, int attempts = 3000) {
  const std::string proc = "/proc/" + std::to_string(pid);
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::string stat;
    std::getline(std::ifstream(proc + "/stat"), stat);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') return 0;
    std::set<std::string> sockets;  // the inodes of its sockets
    if (DIR* fds = ::opendir((proc + "/fd").c_str())) {
      while (const dirent* entry = ::readdir(fds)) {
        char target[64];
        const ssize_t n = ::readlinkat(::dirfd(fds), entry->d_name, target, sizeof target);
        const std::string_view link(target, n > 0 ? static_cast<size_t>(n) : 0);
        if (link.starts_with("socket:[") && link.ends_with("]")) sockets.emplace(link.substr(8, link.size() - 9));
      }
      ::closedir(fds);
    }
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      // slot, local address, remote address, state, queues, timer,
      // retransmits, uid, time-out, inode; addresses as hex digits.
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const size_t colon = local.find(':');
      if (state != "0A" || colon == std::string::npos || sockets.count(inode) == 0) continue;  // 0A: listening
      // The address is the network-order word printed as a host integer.
      if (std::stoul(local.substr(0, colon), nullptr, 16) != htonl(INADDR_LOOPBACK)) continue;
      return static_cast<uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// A connected socket, trying every 10 ms up to `attempts` times, or -1.
inline int connectLoopback(uint16_t port, int attempts = 3000) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopbackAddress(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// Sends all of `bytes`; false when the peer is gone (no SIGPIPE).
inline bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace vyx::test
