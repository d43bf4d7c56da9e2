// Recording cost of the trace writer: 100,000 small events into one trace.
// Reports the time per event over the first and the last thousand events
// (recording must not slow down as the log grows) and the whole run.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/clock.hpp"
#include "trace/trace.hpp"

namespace {

// 100,000 events in all, timed in windows of 1,000 at each end.
constexpr int kEvents = 100000;
constexpr int kWindow = 1000;

void BM_TraceRecord100k(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const char* tmp = std::getenv("TMPDIR");
    // Uses TMPDIR when it is set and not empty, otherwise /tmp.
    std::string dirTemplate = std::string(tmp && *tmp ? tmp : "/tmp") + "/vyx-trace-bench-XXXXXX";
    if (::mkdtemp(dirTemplate.data()) == nullptr) {
      state.SkipWithError("mkdtemp failed");
      return;
    }
    std::string dir = dirTemplate;
    // The writer stamps events with the real system clock.
    auto writer = vyx::TraceWriter::create(dir + "/trace", {}, vyx::systemClock());
    if (!writer || !writer->startManifest("bench", "com.example.app")) {
      state.SkipWithError("trace writer set-up failed");
      return;
    }
    double firstUs = 0;
    double lastUs = 0;
    auto runStart = Clock::now();
    auto windowStart = runStart;
    for (int i = 0; i < kEvents; ++i) {
      // The last window starts just before event 99,000 is recorded.
      if (i == kEvents - kWindow) windowStart = Clock::now();
      auto payload = [&](vyx::JsonObjectWriter& p) {
        p.num("index", i).object("selector", [](vyx::JsonObjectWriter& s) { s.str("id", "login"); }).flag("ok", true);
      };
      if (!writer->recordEvent("action.tap", payload)) {
        state.SkipWithError("recordEvent failed");
        return;
      }
      // After the 1,000th event, the time since runStart divided by 1,000 gives the first window's
      // cost per event.
      if (i == kWindow - 1) {
        firstUs = std::chrono::duration<double, std::micro>(Clock::now() - runStart).count() / kWindow;
      }
    }
    auto runEnd = Clock::now();
    // Covers events 99,000 to 99,999; for example, 2.2 ms over that window gives 2.2 µs per event.
    lastUs = std::chrono::duration<double, std::micro>(runEnd - windowStart).count() / kWindow;
    double totalS = std::chrono::duration<double>(runEnd - runStart).count();
    state.SetIterationTime(totalS);
    state.counters["first1000_us_per_event"] = firstUs;
    state.counters["last1000_us_per_event"] = lastUs;
    // Near 1 when recording does not slow down; 2.2 µs against 2.0 µs gives 1.1.
    state.counters["last_over_first"] = lastUs / firstUs;
    state.counters["total_s"] = totalS;
    // The log size is read before the directory is removed below.
    state.counters["log_bytes"] = static_cast<double>(std::filesystem::file_size(dir + "/trace/events.jsonl"));
    std::error_code ec;
    // The error-code form of remove_all does not throw if removal fails.
    std::filesystem::remove_all(dir, ec);
  }
}

// One iteration per repetition, three repetitions, timed by the total set through SetIterationTime
// and reported in seconds.
BENCHMARK(BM_TraceRecord100k)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
