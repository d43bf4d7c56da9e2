#pragma once
// Holding a program of the test at a system call, as a debugger would: for
// the tests that look at what vyx holds at one precise moment (a lock at a
// rename) or act then (a signal before a file is published). The program is
// started with Spawned::Options::traced, which stops it before its first
// instruction; holdAtSyscall lets it run, one system call at a time, until it
// is about to make one that the test picks, and releaseHeld lets it go on
// untraced. Linux only, as vyx's tests are.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace vyx::test {

// A system call about to be made: its number (SYS_*) and arguments.
struct SyscallEntry {
  uint64_t number = 0;
  std::array<uint64_t, 6> args{};
};

// Runs the traced program `pid` until it is about to make a call for which
// `pick` holds; true when it is held there, false when it ended first (or
// could not be traced). Signals it receives meanwhile are passed on.
bool holdAtSyscall(pid_t pid, const std::function<bool(const SyscallEntry&)>& pick);

// Lets the held program go on, no longer traced; a signal sent to it while
// it was held is then delivered.
void releaseHeld(pid_t pid);

// The NUL-terminated string at `address` in the memory of the held program
// `pid` (a path argument, say); "" when it cannot be read.
std::string stringAt(pid_t pid, uint64_t address);

// The path of the file that descriptor `fd` of the program `pid` is open
// on (the target of a write(2) it is held at, say); "" when there is none.
std::string descriptorTarget(pid_t pid, uint64_t fd);

}  // namespace vyx::test
