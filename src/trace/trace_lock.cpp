#include "trace/trace_lock.hpp"

#include <sys/file.h>

#include <cerrno>
#include <utility>

#include "base/files.hpp"
#include "trace/trace_files.hpp"

namespace vyx {
namespace {

// How often a directory swapped for another between opening and locking is
// opened again before the writer gives up.
constexpr int kReopenLimit = 16;

enum class Take { taken, held, unsupported };

Expected<Take> tryFlock(int fd, int operation) {
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return Take::taken;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Take::held;
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) return Take::unsupported;
    return fail(errorFromErrno(errno, Error::Unexpected));
  }
}

// Takes the lock of the open directory for a writer, waiting only for
// readers: a reader rewriting a file holds it shared and is done within
// moments, a writer holds it exclusively for its whole life.
Status lockForWriter(int fd, Clock& clock) {
  const int64_t deadline = saturatingAdd(clock.monotonicMs(), TraceDirectoryLock::kReaderWaitMs);
  for (;;) {
    VYX_TRY_ASSIGN(Take exclusive, tryFlock(fd, LOCK_EX));
    if (exclusive != Take::held) return {};
    VYX_TRY_ASSIGN(Take shared, tryFlock(fd, LOCK_SH));
    if (shared != Take::taken) return fail(Error::TraceDirectoryInUse);
    ::flock(fd, LOCK_UN);
    if (clock.monotonicMs() >= deadline) return fail(Error::TraceDirectoryInUse);
    clock.sleepMs(TraceDirectoryLock::kReaderPollMs);
  }
}

}  // namespace

Expected<TraceDirectoryLock> TraceDirectoryLock::acquire(const std::string& dir, Clock& clock) {
  for (int opened = 1;; ++opened) {
    // Two writers creating the directory at once both find it made.
    VYX_TRY(files::makePath(dir));
    VYX_TRY_ASSIGN(auto fd, trace_files::openDirectory(dir));
    VYX_TRY(lockForWriter(fd.get(), clock));
    if (trace_files::namesOpenDirectory(dir, fd.get())) return TraceDirectoryLock(dir, std::move(fd));
    // Renamed or removed between opening and locking: the lock would guard
    // a directory the writer never writes to.
    if (opened >= kReopenLimit) return fail(Error::TraceDirectoryInUse);
  }
}

namespace trace_lock {

Expected<bool> tryShared(int dirFd) {
  VYX_TRY_ASSIGN(Take shared, tryFlock(dirFd, LOCK_SH));
  return shared != Take::held;
}

void unlockShared(int dirFd) { ::flock(dirFd, LOCK_UN); }

}  // namespace trace_lock

}  // namespace vyx
