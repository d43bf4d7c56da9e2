#pragma once

#include <unistd.h>

namespace vyx {

// Owners that move (this Fd, the child processes of base/command, output::File,
// RemovedOnSignal, the locks and updates built on them) follow one rule:
//   - they have a move constructor and a move assignment, and no copies;
//   - a move leaves the source owning nothing, so its destructor does nothing;
//   - the move assignment first releases what the target owned, as the
//     destructor would, then takes the source's;
//   - the destructor releases what is still owned (closes the descriptor,
//     ends and reaps the child, removes the temporary file), on every path:
//     early returns, errors and exceptions alike.

// An owned file descriptor, closed when it goes out of scope or is reset.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace vyx
