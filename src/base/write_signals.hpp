#pragma once
// The signals that a failing write raises: SIGPIPE (a closed pipe or
// socket) and SIGXFSZ (past the file-size limit, ulimit -f).

#include <signal.h>

namespace vyx::write_signals {

// While one lives, a write that raises either signal fails (BrokenPipe,
// FileTooBig) instead of ending the process, so the writer can clean up and
// report; the old actions come back when it is released. SIGPIPE gets a
// handler that does nothing, SIGXFSZ is ignored. Children get the default
// actions back (base/command).
class Quiet {
 public:
  Quiet();
  ~Quiet();
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  struct sigaction pipe_{};
  struct sigaction fileSize_{};
  bool pipeSaved_ = false;
  bool fileSizeSaved_ = false;
};

}  // namespace vyx::write_signals
