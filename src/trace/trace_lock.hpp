#pragma once
// One writer owns a trace directory. A trace writer holds an exclusive lock
// (flock) on the directory itself for its whole life, so no lock file ever
// appears in the trace. A reader that rewrites one of the trace's files (a
// report recording its path in trace.json) holds the same lock shared, and
// only for the moment of that rewrite: it never rewrites a live writer's
// files, and a writer never resets a trace under it.

#include <string>
#include <utility>

#include "base/clock.hpp"
#include "base/errors.hpp"
#include "base/fd.hpp"

namespace vyx {

class TraceDirectoryLock {
 public:
  // How long a writer waits for readers that are rewriting a file of the
  // trace (they hold the lock for a few milliseconds), polling every
  // kReaderPollMs on the clock, before it gives up with TraceDirectoryInUse.
  static constexpr int64_t kReaderWaitMs = 5000;
  static constexpr uint64_t kReaderPollMs = 10;

  // Creates the directory (with missing parents) when it is not there and
  // locks it for a writer. Another writer holding it fails the call at once
  // with TraceDirectoryInUse, before anything in the directory is touched.
  // A directory replaced at the path between opening and locking is opened
  // again, so the lock is always on the directory the path names. On a file
  // system without flock the directory is opened unlocked.
  static Expected<TraceDirectoryLock> acquire(const std::string& dir, Clock& clock);

  TraceDirectoryLock(TraceDirectoryLock&&) noexcept = default;
  TraceDirectoryLock& operator=(TraceDirectoryLock&&) noexcept = default;

  const std::string& path() const { return path_; }
  // The locked directory, open for reading (and for *at calls).
  int fd() const { return fd_.get(); }

 private:
  TraceDirectoryLock(std::string path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::string path_;
  Fd fd_;
};

namespace trace_lock {

// Takes the lock of the open trace directory `dirFd` shared, without
// waiting: false, with nothing taken, while a writer holds it (this
// process's own writer included). True on a file system without flock.
// Released by unlockShared or by closing the descriptor.
Expected<bool> tryShared(int dirFd);
void unlockShared(int dirFd);

}  // namespace trace_lock

}  // namespace vyx
