/*
 * Reports a crash from inside the signal handler using only write(2) on descriptor 2, a fixed
 * stack buffer and backtrace_symbols_fd, which writes the symbols straight to that descriptor.
 * installHandlers must run once before the faults it should report; the handler then restores the
 * default action and raises the signal again.
 */
#include "base/crash.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VYX_SANITIZED 1
#endif

namespace vyx::crash {

#ifndef VYX_SANITIZED
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGILL, SIGBUS, SIGFPE};

void writeRaw(const char* text) {
  size_t len = strlen(text);
  while (len > 0) {
    ssize_t n = ::write(2, text, len);
    if (n <= 0) return;
    text += n;
    len -= static_cast<size_t>(n);
  }
}

void onCrash(int sig) {
  writeRaw("vyx: fatal signal ");
  char digits[4] = {0, 0, 0, 0};
  int i = 0;
  // Builds the decimal text without any formatting call: for signal 11, digits becomes "11", and
  // the zero fourth byte ends the string.
  if (sig >= 100) digits[i++] = static_cast<char>('0' + sig / 100);
  if (sig >= 10) digits[i++] = static_cast<char>('0' + (sig / 10) % 10);
  digits[i] = static_cast<char>('0' + sig % 10);
  writeRaw(digits);
  writeRaw(" (");
  writeRaw(sigdescr_np(sig) != nullptr ? sigdescr_np(sig) : "unknown");
  writeRaw("), stack trace:\n");
  void* frames[64];
  int count = backtrace(frames, 64);
  backtrace_symbols_fd(frames, count, 2);
  // Die by the same signal, with its default action.
  signal(sig, SIG_DFL);
  raise(sig);
  _exit(128 + sig);
}

}  // namespace

void installHandlers() {
  // Static so the alternate stack outlives this call; if sigaltstack fails, the handlers are still
  // installed, only without SA_ONSTACK.
  static char altStack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof(altStack);
  bool haveAltStack = sigaltstack(&ss, nullptr) == 0;
  // Load the unwinder now, not inside the handler.
  void* warm[1];
  (void)backtrace(warm, 1);
  for (int sig : kSignals) {
    struct sigaction action{};
    action.sa_handler = onCrash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = haveAltStack ? SA_ONSTACK : 0;
    sigaction(sig, &action, nullptr);
  }
}
#else
void installHandlers() {}
#endif

}  // namespace vyx::crash
