/*
 * Implements the real Clock: monotonic time read from CLOCK_MONOTONIC, wall time and sleeping
 * handed to stdio and signals, one shared instance, and saturating addition for deadlines.
 */
#include "base/clock.hpp"

#include <ctime>
#include <limits>

#include "base/signals.hpp"
#include "base/stdio.hpp"

namespace vyx {

int64_t SystemClock::monotonicMs() {
  timespec ts{};
  // A failed read gives 0 rather than an error.
  if (::clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1000 + static_cast<int64_t>(ts.tv_nsec) / 1000000;
}

int64_t SystemClock::wallClockMs() { return stdio::wallClockMs(); }

void SystemClock::sleepMs(uint64_t ms) { signals::sleepMs(ms); }

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    // Overflow can only happen when b has a's sign, so b's sign picks the limit; for example, max
    // + 1 gives max.
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return out;
}

}  // namespace vyx
