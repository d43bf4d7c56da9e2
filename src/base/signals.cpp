/*
 * Process-wide signal state shared by the handler and the rest of the program. Atomics count the
 * signals and keep the first one, a non-blocking self-pipe wakes waiters, and a fixed table of
 * slots lists the temporaries to unlink. Handlers installs onSignal for each signal that is not
 * ignored and saves the old actions, and the destructor puts them back. With the exit answer, the
 * handler unlinks the live temporaries, sends SIGTERM to the registered child and calls _exit.
 * Otherwise it writes one byte to the pipe, which poll, awaitReadable and sleepMs watch and drain,
 * while CleanupScope raises how many signals are tolerated before interrupted() turns true.
 */
#include "base/signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

namespace vyx::signals {
namespace {

static_assert(std::atomic<unsigned>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the handlers may touch lock-free atomics only");

std::atomic<unsigned> receivedCount{0};
std::atomic<int> firstNumber{0};
std::atomic<unsigned> cleanupScopes{0};
std::atomic<bool> exitAnswer{false};
std::atomic<bool> installed{false};
// The self-pipe: the handler writes one byte, waiters poll the read end.
int wakeRead = -1;
int wakeWrite = -1;

std::atomic<pid_t> childPid{0};
std::atomic<bool> childLeadsGroup{false};

// A slot of the table of temporaries: free, being filled, or live (only a
// live one is removed by the handler).
enum SlotState : int { kFree = 0, kFilling = 1, kLive = 2 };
struct Slot {
  std::atomic<int> state{kFree};
  int dirFd = -1;
  char path[RemovedOnSignal::kLongestPath] = {};
};
Slot temporaries[RemovedOnSignal::kTemporaries];

// The actions replaced for each of kSignals, by index; ~Handlers restores only those marked
// answered.
struct sigaction saved[std::size(kSignals)];
// Which of kSignals the Handlers alive now answer: the others were ignored
// when they were created and are left so.
bool answered[std::size(kSignals)] = {};

void removeTemporaries() {
  for (Slot& slot : temporaries) {
    if (slot.state.load() == kLive) (void)::unlinkat(slot.dirFd, slot.path, 0);
  }
}

void endChildInFlight() {
  const pid_t pid = childPid.load();
  // Zero means no child is registered; kill with -pid signals the whole process group the child
  // leads.
  if (pid <= 0) return;
  (void)::kill(childLeadsGroup.load() ? -pid : pid, SIGTERM);
}

void onSignal(int sig) {
  // errno is restored before returning, so the code the signal cut into sees its own value; the
  // exit path needs no restore because _exit never returns.
  const int savedErrno = errno;
  receivedCount.fetch_add(1);
  int none = 0;
  // The exchange succeeds only while the value is still 0, so only the first signal since Handlers
  // was created is stored.
  firstNumber.compare_exchange_strong(none, sig);
  if (exitAnswer.load()) {
    removeTemporaries();
    endChildInFlight();
    ::_exit(128 + sig);
  }
  const char byte = 1;
  // A full pipe already wakes every waiter.
  (void)!::write(wakeWrite, &byte, 1);
  errno = savedErrno;
}

void drainWake() {
  char bytes[64];
  while (::read(wakeRead, bytes, sizeof bytes) > 0) {
  }
}

uint64_t monotonicNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

bool ignored(int sig) {
  struct sigaction current{};
  if (::sigaction(sig, nullptr, &current) != 0) return false;
  // With SA_SIGINFO the action is in sa_sigaction, so sa_handler is only compared to SIG_IGN when
  // that flag is clear.
  return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
}

Handlers::Handlers(Answer answer) {
  receivedCount.store(0);
  firstNumber.store(0);
  exitAnswer.store(answer == Answer::exit);
  // The pipe is made once and kept across Handlers; if pipe2 fails both ends stay -1, and poll and
  // sleepMs fall back to plain waits.
  if (wakeRead < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      wakeRead = fds[0];
      wakeWrite = fds[1];
    }
  }
  // Bytes left by signals under earlier Handlers are drained, so they cannot wake the first wait
  // at once.
  drainWake();
  struct sigaction action{};
  action.sa_handler = onSignal;
  // Every signal answered is blocked while the handler runs, so a second
  // one cannot interleave with the first.
  sigemptyset(&action.sa_mask);
  for (int sig : kSignals) sigaddset(&action.sa_mask, sig);
  // Interrupted reads and writes go on by themselves; only poll and the
  // sleeps return early, and those look at the count.
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    answered[i] = !ignored(kSignals[i]);
    if (answered[i]) ::sigaction(kSignals[i], &action, &saved[i]);
  }
  installed.store(true);
}

Handlers::~Handlers() {
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (answered[i]) ::sigaction(kSignals[i], &saved[i], nullptr);
    answered[i] = false;
  }
  installed.store(false);
  exitAnswer.store(false);
  receivedCount.store(0);
}

int firstSignal() { return firstNumber.load(); }
unsigned received() { return receivedCount.load(); }
unsigned tolerated() { return cleanupScopes.load() > 0 ? 1 : 0; }
// With a CleanupScope alive, one received signal leaves this false and a second makes it true.
bool interrupted() { return received() > tolerated(); }

CleanupScope::CleanupScope() { cleanupScopes.fetch_add(1); }
CleanupScope::~CleanupScope() { cleanupScopes.fetch_sub(1); }

int poll(pollfd* fds, nfds_t count, int timeoutMs) {
  constexpr nfds_t kMost = 4;
  // Without handlers, without a pipe, or with more than four descriptors, this is plain poll and a
  // signal does not wake it.
  if (!installed.load() || wakeRead < 0 || count > kMost) return ::poll(fds, count, timeoutMs);
  pollfd all[kMost + 1];
  for (nfds_t i = 0; i < count; ++i) all[i] = fds[i];
  all[count] = {wakeRead, POLLIN, 0};
  int ready = ::poll(all, count + 1, timeoutMs);
  if (ready < 0) return ready;
  for (nfds_t i = 0; i < count; ++i) fds[i].revents = all[i].revents;
  if (all[count].revents != 0) {
    drainWake();
    // The wake byte is counted in ready: when it is the only ready descriptor the call reports
    // EINTR; when one caller descriptor is also ready, 2 becomes 1.
    if (--ready == 0) {
      errno = EINTR;
      return -1;
    }
  }
  return ready;
}

Status awaitReadable(int fd) {
  if (!installed.load()) return {};
  for (;;) {
    if (interrupted()) return fail(Error::Interrupted);
    pollfd p{fd, POLLIN, 0};
    if (signals::poll(&p, 1, -1) >= 0) return {};
    if (errno != EINTR) return {};
  }
}

void sleepMs(uint64_t ms) {
  uint64_t ns = 0;
  // Both steps saturate at UINT64_MAX, so a huge ms sleeps until an interruption.
  if (__builtin_mul_overflow(ms, uint64_t{1000000}, &ns)) ns = UINT64_MAX;
  uint64_t deadline = 0;
  if (__builtin_add_overflow(monotonicNs(), ns, &deadline)) deadline = UINT64_MAX;
  while (!interrupted()) {
    const uint64_t now = monotonicNs();
    if (now >= deadline) return;
    const uint64_t left = deadline - now;
    timespec ts{static_cast<time_t>(left / 1000000000u), static_cast<long>(left % 1000000000u)};
    if (!installed.load() || wakeRead < 0) {
      ::nanosleep(&ts, nullptr);
      continue;
    }
    pollfd wake{wakeRead, POLLIN, 0};
    // ppoll sleeps at most the time left and returns early when a signal writes a byte; the loop
    // then checks interrupted() and the deadline again.
    if (::ppoll(&wake, 1, &ts, nullptr) > 0) drainWake();
  }
}

void setChildInFlight(pid_t pid, bool ownGroup) {
  // The flag is stored before the pid, so a handler that sees the pid also sees its matching flag.
  childLeadsGroup.store(ownGroup);
  childPid.store(pid);
}

void clearChildInFlight() { childPid.store(0); }

HeldStopSignals::HeldStopSignals() {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : kSignals) sigaddset(&held, sig);
  (void)::pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

HeldStopSignals::~HeldStopSignals() { (void)::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

RemovedOnSignal::RemovedOnSignal(int dirFd, std::string_view path) {
  // Empty paths, paths too long to fit with their NUL, and paths holding a NUL are not registered,
  // and slot_ stays -1.
  if (path.empty() || path.size() >= kLongestPath || path.find('\0') != std::string_view::npos) return;
  for (size_t i = 0; i < kTemporaries; ++i) {
    int expected = kFree;
    // Claiming free→filling by compare-exchange keeps two registrations off one slot, and the
    // handler skips the slot until the path is complete and the slot turns live.
    if (!temporaries[i].state.compare_exchange_strong(expected, kFilling)) continue;
    Slot& slot = temporaries[i];
    slot.dirFd = dirFd;
    std::memcpy(slot.path, path.data(), path.size());
    slot.path[path.size()] = '\0';
    slot.state.store(kLive);
    slot_ = static_cast<int>(i);
    return;
  }
}

RemovedOnSignal::RemovedOnSignal(RemovedOnSignal&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }

RemovedOnSignal& RemovedOnSignal::operator=(RemovedOnSignal&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

void RemovedOnSignal::release() {
  if (slot_ < 0) return;
  // Freeing the slot only makes the handler skip it; the file itself is left in place.
  temporaries[slot_].state.store(kFree);
  slot_ = -1;
}

}  // namespace vyx::signals
