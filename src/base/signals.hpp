#pragma once
// SIGINT, SIGTERM and SIGHUP: how the program ends when a terminal, a CI job
// or an agent asks it to.
//
// The entry installs one of two answers for the life of a command
// (Handlers):
//   Answer::exit       the handler removes the temporary files registered
//                      with RemovedOnSignal, sends SIGTERM to the child in
//                      flight (its process group when it leads one) and
//                      ends the process with 128 + the signal's number.
//   Answer::interrupt  the handler only counts the signal and wakes the
//                      program through a self-pipe. Whatever waits then ends
//                      early: the child in flight is ended and its call
//                      fails with Interrupted (base/command), a sleep
//                      returns (sleepMs), a wait for input fails with
//                      Interrupted (awaitReadable, poll). The work in
//                      progress then fails through its caller's ordinary
//                      failure path.
// A signal ignored when the Handlers are created (by nohup, say, or by a
// shell that starts a background job with SIGINT ignored) stays ignored, as
// the caller meant: the Handlers leave it alone.
//
// The handlers are async-signal-safe: they touch atomics, the self-pipe and
// the fixed table of temporaries only. Without Handlers (the unit tests)
// nothing here ever reports a signal.

#include <poll.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string_view>

#include "base/errors.hpp"

namespace vyx::signals {

enum class Answer { exit, interrupt };

// The three signals answered, in the order they are installed.
inline constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Installs the handlers for its life, for each of kSignals that is not
// ignored, and puts the previous actions back when released. Creating one
// starts the count of received signals afresh; releasing it ends the
// interruption (firstSignal stays). One at a time.
class Handlers {
 public:
  explicit Handlers(Answer answer);
  ~Handlers();
  Handlers(const Handlers&) = delete;
  Handlers& operator=(const Handlers&) = delete;
};

// Whether `sig` is ignored now (its disposition is SIG_IGN). Only reads the
// disposition (sigaction), so it may be called between vfork and exec.
bool ignored(int sig);

// The number of the first signal received since the last Handlers were
// created; 0 while none has been. It stays readable after they are released,
// for the exit status.
int firstSignal();
// How many signals the Handlers alive now have received.
unsigned received();
// How many received signals the current work tolerates: 1 while a
// CleanupScope lives, else 0.
unsigned tolerated();
// Whether the work in progress is to end: more signals were received than
// are tolerated.
bool interrupted();

// While one lives, the first signal no longer interrupts: the clean-up that
// follows an interruption (stopping a recorder, pulling its video) runs, and
// a second signal ends it. Scopes nest.
class CleanupScope {
 public:
  CleanupScope();
  ~CleanupScope();
  CleanupScope(const CleanupScope&) = delete;
  CleanupScope& operator=(const CleanupScope&) = delete;
};

// poll(2) over at most four descriptors that also wakes when a signal
// arrives: then, when none of `fds` is ready, it returns -1 with errno EINTR
// (as a poll interrupted before it began would); the caller looks at
// interrupted(). A timeout of -1 waits without end.
int poll(pollfd* fds, nfds_t count, int timeoutMs);

// Waits until `fd` can be read: fails with Interrupted once interrupted().
// Any other failure of the wait is left to the read that follows.
Status awaitReadable(int fd);

// Sleeps `ms` milliseconds of the monotonic clock, returning early once
// interrupted().
void sleepMs(uint64_t ms);

// The child-process runner registers the child it is waiting for, so that
// Answer::exit can end it: SIGTERM to its group when `ownGroup`, else to the
// child. Only one child is in flight at a time; clear it before the child is
// reaped, so that its id can never name another process when signalled.
void setChildInFlight(pid_t pid, bool ownGroup);
void clearChildInFlight();

// While one lives, SIGINT, SIGTERM and SIGHUP are held (blocked) and
// delivered once it is released: for a step that must not be cut between
// two system calls, such as creating a temporary file and registering it
// with RemovedOnSignal. Scopes nest.
class HeldStopSignals {
 public:
  HeldStopSignals();
  ~HeldStopSignals();
  HeldStopSignals(const HeldStopSignals&) = delete;
  HeldStopSignals& operator=(const HeldStopSignals&) = delete;

 private:
  sigset_t previous_;
};

// A temporary file that Answer::exit removes (unlinkat(dirFd, path)) when it
// ends the process. `dirFd` must stay open while it is registered. A path
// of kLongestPath bytes or more, or more than kTemporaries at once, is not
// registered. Released or moved from, it is no longer removed; it moves as
// base/fd.hpp says.
class RemovedOnSignal {
 public:
  static constexpr size_t kTemporaries = 8;
  static constexpr size_t kLongestPath = 4096;

  RemovedOnSignal() = default;
  RemovedOnSignal(int dirFd, std::string_view path);
  RemovedOnSignal(RemovedOnSignal&& other) noexcept;
  RemovedOnSignal& operator=(RemovedOnSignal&& other) noexcept;
  ~RemovedOnSignal() { release(); }
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

  bool registered() const { return slot_ >= 0; }
  void release();

 private:
  int slot_ = -1;
};

}  // namespace vyx::signals
