/*
 * Drives a traced child through ptrace. holdAtSyscall sets its options at the exec stop, then
 * steps it with PTRACE_SYSCALL one system call at a time, passing other signals on, until `pick`
 * accepts a call entry; the child stays stopped there until releaseHeld detaches it. stringAt and
 * descriptorTarget read the held child's memory and descriptors through /proc.
 */
#include "syscall_hold.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace vyx::test {

namespace {

// The stop of a system call, as PTRACE_O_TRACESYSGOOD marks it.
constexpr int kSyscallStop = SIGTRAP | 0x80;

// Waits for the next state change of pid, retrying on EINTR; __WALL also covers clone children,
// and any other failure gives -1.
int waitForStop(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, __WALL) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

bool holdAtSyscall(pid_t pid, const std::function<bool(const SyscallEntry&)>& pick) {
  static_assert(sizeof(__ptrace_syscall_info) >= 8 * 8, "a system call's number and arguments");
  int status = waitForStop(pid);
  // The program stops first at the SIGTRAP of its exec, which it never sees.
  if (status < 0 || !WIFSTOPPED(status)) return false;
  // TRACESYSGOOD sets bit 0x80 in system-call stops so they differ from a real SIGTRAP; EXITKILL
  // kills the program if the tracing test exits first.
  if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) return false;
  // The signal seen at the last stop that was not a system call, handed to the next PTRACE_SYSCALL
  // and then reset, so it is delivered once.
  int pass = 0;
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, pid, nullptr, pass) != 0) return false;
    pass = 0;
    status = waitForStop(pid);
    if (status < 0 || !WIFSTOPPED(status)) return false;
    if (WSTOPSIG(status) != kSyscallStop) {
      pass = WSTOPSIG(status);  // a signal the program is to receive
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) return false;
    // Every call stops twice, at entry and at exit; only entries go to `pick`.
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
    SyscallEntry entry;
    entry.number = info.entry.nr;
    for (size_t i = 0; i < entry.args.size(); ++i) entry.args[i] = info.entry.args[i];
    if (pick(entry)) return true;
  }
}

void releaseHeld(pid_t pid) { ::ptrace(PTRACE_DETACH, pid, nullptr, 0); }

std::string stringAt(pid_t pid, uint64_t address) {
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return "";
  std::string text;
  char c = 0;
  // One byte per pread at address + length, stopping at NUL, at a failed read or at 4096 bytes.
  while (text.size() < 4096 && ::pread(mem, &c, 1, static_cast<off_t>(address + text.size())) == 1 && c != '\0') {
    text += c;
  }
  ::close(mem);
  return text;
}

std::string descriptorTarget(pid_t pid, uint64_t fd) {
  std::error_code ec;
  const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
  return ec ? "" : target.string();
}

}  // namespace vyx::test
