/*
 * Implements waits and assertions over device observations. Each turns its time-out into one
 * absolute deadline on the monotonic clock and loops until the condition holds or that deadline
 * passes. The single-selector and any-of waits ask the driver's native visibility query first when
 * it has one and the time-out is non-zero, and fall back to a snapshot poll whenever the driver
 * answers with no value. The none-visible and health checks poll snapshots, the health check only
 * after one native probe per overlay text. Failed observations in the polling loops go through
 * retryObservation, and events are recorded here only when a trace is given.
 */
#include "runner/runner_waits.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "model/selector.hpp"
#include "runner/health.hpp"
#include "runner/runner_diagnostics.hpp"
#include "runner/runner_events.hpp"
#include "trace/trace_layout.hpp"

namespace vyx::runner {
namespace {

// Upper bound for each native overlay probe in assertHealthy; with a 5000 ms time-out every probe
// still gets only 250 ms.
constexpr uint64_t kHealthProbeMaxMs = 250;

// Only these two errors count as transient; any other observation error ends a wait at once.
bool retryable(Error e) { return e == Error::CommandTimedOut || e == Error::CommandFailed; }

// Milliseconds from now to the deadline; 0 when it has passed.
uint64_t remainingMs(int64_t deadline, int64_t now) {
  // Checked before the unsigned subtraction so a past deadline cannot wrap around; deadline 1000
  // with now 1200 gives 0, with now 400 gives 600.
  if (deadline <= now) return 0;
  return static_cast<uint64_t>(deadline) - static_cast<uint64_t>(now);
}

// Returns the first node in snapshot order that the selector matches; the pointer is into snap and
// is valid only while that snapshot lives.
const UiNode* firstMatch(const ObservationSnapshot& snap, const Selector& sel) {
  for (const UiNode& node : snap.nodes) {
    if (selector::matches(sel, node)) return &node;
  }
  return nullptr;
}

// What one snapshot poll decided.
enum class Poll : uint8_t { met, timedOut, again };

// How a retryable snapshot error is handled: retried before the deadline
// (Poll::again, pause done), returned otherwise.
Expected<Poll> onSnapshotError(Error error, int64_t deadline, TraceWriter* trace, std::string_view kind, Clock& clock) {
  // A non-retryable error, or a retryable one at or after the deadline, leaves here as the error;
  // otherwise the retry has been recorded and the pause taken.
  VYX_TRY(retryObservation(error, deadline, trace, kind, clock));
  return Poll::again;
}

// One snapshot poll of a visible or not-visible wait. On Poll::again the
// pause has been taken.
Expected<Poll> pollVisibility(Device& device, const Selector& sel, bool wantVisible, uint64_t timeoutMs,
                              int64_t deadline, TraceWriter* trace, std::string_view kind, Clock& clock) {
  Expected<ObservationSnapshot> snap = device.snapshot(trace);
  if (!snap) return onSnapshotError(snap.error(), deadline, trace, kind, clock);
  const UiNode* node = firstMatch(*snap, sel);
  // One comparison serves both directions: a visible wait is met by a match, a not-visible wait by
  // no match at all.
  if (wantVisible == (node != nullptr)) {
    if (trace) {
      // node is dereferenced only on the visible branch, where the comparison above guarantees it
      // is non-null.
      VYX_TRY(wantVisible ? runner_events::recordVisibleOk(*trace, kind, std::nullopt, node->stableId, sel, timeoutMs)
                          : runner_events::recordNotVisibleOk(*trace, kind, sel, timeoutMs));
    }
    return Poll::met;
  }
  // The condition is tested before the deadline, so a snapshot taken at the deadline still counts;
  // with timeoutMs 0 this gives exactly one check.
  if (clock.monotonicMs() >= deadline) {
    if (trace) {
      // The time-out is recorded with this last snapshot and the selector as a one-element span.
      VYX_TRY(runner_diagnostics::recordWithOptions(*trace, kind, "timeout", std::nullopt,
                                                    std::span<const Selector>(&sel, 1), *snap, timeoutMs));
    }
    return Poll::timedOut;
  }
  // Only a poll that will be followed by another pauses, so met and timed-out polls return without
  // delay.
  pause(clock);
  return Poll::again;
}

Status nativeTimeout(Device& device, TraceWriter* trace, std::string_view kind, std::span<const Selector> selectors,
                     uint64_t timeoutMs) {
  // Without a trace nothing is recorded, and the diagnostic snapshot that the recorder takes is
  // skipped too.
  if (!trace) return {};
  return runner_events::recordNativeWaitTimeoutWithDiagnostics(*trace, device, kind, selectors, timeoutMs);
}

Expected<bool> untilVisibility(Device& device, const Selector& sel, bool wantVisible, uint64_t timeoutMs,
                               TraceWriter* trace, std::string_view kind, Clock& clock) {
  // Fixed once, so retries, pauses and native queries all spend the same time-out.
  const int64_t deadline = deadlineAfter(clock, timeoutMs);
  // With timeoutMs 0 the native loop below would time out before asking anything, so the single
  // snapshot check is used instead.
  if (!device.waitsNatively() || timeoutMs == 0) {
    for (;;) {
      // pollVisibility has already paused on Poll::again, so the loop goes straight back.
      VYX_TRY_ASSIGN(Poll poll, pollVisibility(device, sel, wantVisible, timeoutMs, deadline, trace, kind, clock));
      if (poll != Poll::again) return poll == Poll::met;
    }
  }
  const std::span<const Selector> one(&sel, 1);
  for (;;) {
    const int64_t now = clock.monotonicMs();
    // Checked before each query so the driver never gets a zero budget; remainingMs is at least 1
    // here.
    if (now >= deadline) {
      VYX_TRY(nativeTimeout(device, trace, kind, one, timeoutMs));
      return false;
    }
    // The query gets only the rest of the time-out: 3000 ms with 1200 spent passes 1800.
    Expected<std::optional<bool>> answer = device.nativeVisible(sel, remainingMs(deadline, now));
    if (!answer) {
      // A retryable failure has already paused; continue re-checks the deadline before asking
      // again.
      VYX_TRY(retryObservation(answer.error(), deadline, trace, kind, clock));
      continue;
    }
    // A value means the driver judged the selector; nullopt means it could not, and this cycle
    // falls back to a snapshot poll below.
    if (answer->has_value()) {
      // A native success has no node, so the event records no target and no index.
      if (**answer == wantVisible) {
        if (trace) {
          VYX_TRY(runner_events::recordNativeWait(*trace, kind, sel, std::nullopt, timeoutMs));
        }
        return true;
      }
      // Checked again because the native query itself may have used up the remaining time.
      if (clock.monotonicMs() >= deadline) {
        VYX_TRY(nativeTimeout(device, trace, kind, one, timeoutMs));
        return false;
      }
      pause(clock);
      continue;
    }
    // One snapshot poll with its own deadline check and pause; the next cycle asks natively again.
    VYX_TRY_ASSIGN(Poll poll, pollVisibility(device, sel, wantVisible, timeoutMs, deadline, trace, kind, clock));
    if (poll != Poll::again) return poll == Poll::met;
  }
}

struct AnyPoll {
  // Read only after a poll; Poll::again means the pause was taken and the caller polls again.
  Poll poll = Poll::again;
  // The selector's position in the caller's list, meaningful only when poll is Poll::met.
  size_t index = 0;
};

// One snapshot poll of the any-of wait: selectors outer, nodes inner.
Expected<AnyPoll> pollAny(Device& device, std::span<const Selector> selectors, uint64_t timeoutMs, int64_t deadline,
                          TraceWriter* trace, Clock& clock) {
  constexpr std::string_view kind = event_kinds::kWaitAny;
  Expected<ObservationSnapshot> snap = device.snapshot(trace);
  if (!snap) {
    VYX_TRY_ASSIGN(Poll poll, onSnapshotError(snap.error(), deadline, trace, kind, clock));
    return AnyPoll{poll, 0};
  }
  // Selectors are tried in list order, so if selectors 0 and 1 both match, 0 is reported even when
  // 1 matches a node earlier in the snapshot.
  for (size_t i = 0; i < selectors.size(); ++i) {
    if (const UiNode* node = firstMatch(*snap, selectors[i])) {
      if (trace) {
        VYX_TRY(runner_events::recordVisibleOk(*trace, kind, i, node->stableId, selectors[i], timeoutMs));
      }
      return AnyPoll{Poll::met, i};
    }
  }
  if (clock.monotonicMs() >= deadline) {
    if (trace) {
      // The any-of time-out is recorded with all selectors and no timeoutMs.
      VYX_TRY(
          runner_diagnostics::recordWithOptions(*trace, kind, "timeout", std::nullopt, selectors, *snap, std::nullopt));
    }
    return AnyPoll{Poll::timedOut, 0};
  }
  pause(clock);
  return AnyPoll{Poll::again, 0};
}

// Called only with a met or timed-out poll: the index on met, nullopt on time-out.
Expected<std::optional<size_t>> anyResult(const AnyPoll& poll) {
  if (poll.poll == Poll::met) return std::optional<size_t>(poll.index);
  return std::optional<size_t>();
}

Expected<std::optional<size_t>> waitAnyEmpty(Device& device, uint64_t timeoutMs, TraceWriter* trace, Clock& clock) {
  const int64_t deadline = deadlineAfter(clock, timeoutMs);
  while (clock.monotonicMs() < deadline) pause(clock);
  if (trace) {
    // The snapshot is taken only to record the time-out; if it fails, the plain native time-out is
    // recorded and the snapshot error is not returned.
    Expected<ObservationSnapshot> snap = device.snapshot(trace);
    VYX_TRY(snap ? runner_diagnostics::recordWithOptions(*trace, event_kinds::kWaitAny, "timeout", "nativeSelector", {},
                                                         *snap, timeoutMs)
                 : runner_events::recordNativeWaitTimeout(*trace, event_kinds::kWaitAny, {}, timeoutMs));
  }
  return std::optional<size_t>();
}

Expected<std::optional<size_t>> waitAnyNative(Device& device, std::span<const Selector> selectors, uint64_t timeoutMs,
                                              TraceWriter* trace, Clock& clock) {
  constexpr std::string_view kind = event_kinds::kWaitAny;
  const int64_t deadline = deadlineAfter(clock, timeoutMs);
  for (;;) {
    bool fallback = false;
    // Each cycle asks about every selector in list order, each with what is left of the time-out.
    for (size_t i = 0; i < selectors.size(); ++i) {
      const int64_t now = clock.monotonicMs();
      if (now >= deadline) {
        VYX_TRY(nativeTimeout(device, trace, kind, selectors, timeoutMs));
        return std::optional<size_t>();
      }
      Expected<std::optional<bool>> answer = device.nativeVisible(selectors[i], remainingMs(deadline, now));
      if (!answer) {
        VYX_TRY(retryObservation(answer.error(), deadline, trace, kind, clock));
        // After a retryable failure the inner loop moves on to the next selector instead of asking
        // this one again in the same cycle.
        continue;
      }
      if (!answer->has_value()) {
        // One selector the driver cannot judge sends the whole cycle to a snapshot poll over all
        // selectors.
        fallback = true;
        break;
      }
      if (**answer) {
        if (trace) {
          VYX_TRY(runner_events::recordNativeWait(*trace, kind, selectors[i], i, timeoutMs));
        }
        return std::optional<size_t>(i);
      }
    }
    if (fallback) {
      VYX_TRY_ASSIGN(AnyPoll poll, pollAny(device, selectors, timeoutMs, deadline, trace, clock));
      // pollAny has already paused on Poll::again, so the outer loop restarts without another
      // pause.
      if (poll.poll != Poll::again) return anyResult(poll);
      continue;
    }
    // Every selector answered false in this cycle: time out now, or pause and ask all again.
    if (clock.monotonicMs() >= deadline) {
      VYX_TRY(nativeTimeout(device, trace, kind, selectors, timeoutMs));
      return std::optional<size_t>();
    }
    pause(clock);
  }
}

bool anyMatches(const ObservationSnapshot& snap, std::span<const Selector> selectors) {
  // True at the first selector with a match; an empty list gives false.
  return std::any_of(selectors.begin(), selectors.end(),
                     [&](const Selector& sel) { return firstMatch(snap, sel) != nullptr; });
}

// The snapshot loop of the health assertion (the Android form on both).
Expected<bool> healthSnapshotLoop(Device& device, uint64_t timeoutMs, int64_t deadline, TraceWriter* trace,
                                  Clock& clock) {
  constexpr std::string_view kind = event_kinds::kAssertHealthy;
  for (;;) {
    Expected<ObservationSnapshot> snap = device.snapshot(trace);
    if (!snap) {
      // Only the Status matters here; on a retry the pause has been taken and the loop observes
      // again.
      VYX_TRY(onSnapshotError(snap.error(), deadline, trace, kind, clock));
      continue;
    }
    if (!health::hasUnhealthyOverlay(snap->nodes)) {
      if (trace) {
        VYX_TRY(runner_events::recordHealthyOk(*trace, timeoutMs));
      }
      return true;
    }
    // Tested after the overlay check, so a healthy snapshot at the deadline still passes.
    if (clock.monotonicMs() >= deadline) {
      if (trace) {
        // The unhealthy time-out lists the default overlay selectors with this last snapshot.
        VYX_TRY(runner_diagnostics::recordWithOptions(*trace, kind, "unhealthy", std::nullopt,
                                                      health::defaultSelectors(), *snap, timeoutMs));
      }
      return false;
    }
    pause(clock);
  }
}

}  // namespace

void pause(Clock& clock) { clock.sleepMs(kPollPauseMs); }

int64_t deadlineAfter(Clock& clock, uint64_t timeoutMs) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // timeoutMs is clamped to the int64 maximum before the signed cast and the add saturates, so
  // UINT64_MAX gives the largest possible deadline instead of a negative one.
  return saturatingAdd(clock.monotonicMs(), static_cast<int64_t>(std::min(timeoutMs, kMax)));
}

Status retryObservation(Error error, int64_t deadline, TraceWriter* trace, std::string_view kind, Clock& clock) {
  // Both checks come before recording, so an error at or after the deadline is returned without a
  // retry event.
  if (!retryable(error) || clock.monotonicMs() >= deadline) return fail(error);
  if (trace) {
    Status st = runner_events::recordObservationRetry(*trace, kind, error);
    // A failure to record ends the wait with that error, and the pause is skipped.
    if (!st) return st;
  }
  pause(clock);
  return {};
}

Expected<bool> untilVisibleKind(Device& device, const Selector& selector, uint64_t timeoutMs, TraceWriter* trace,
                                std::string_view kind, Clock& clock) {
  return untilVisibility(device, selector, true, timeoutMs, trace, kind, clock);
}

Expected<bool> untilNotVisibleKind(Device& device, const Selector& selector, uint64_t timeoutMs, TraceWriter* trace,
                                   std::string_view kind, Clock& clock) {
  return untilVisibility(device, selector, false, timeoutMs, trace, kind, clock);
}

Expected<bool> waitUntilVisible(Device& device, const Selector& selector, uint64_t timeoutMs, TraceWriter* trace,
                                Clock& clock) {
  // The four waits below differ only in the event kind they record under.
  return untilVisibleKind(device, selector, timeoutMs, trace, event_kinds::kWaitVisible, clock);
}

Expected<bool> waitUntilNotVisible(Device& device, const Selector& selector, uint64_t timeoutMs, TraceWriter* trace,
                                   Clock& clock) {
  return untilNotVisibleKind(device, selector, timeoutMs, trace, event_kinds::kWaitNotVisible, clock);
}

Expected<bool> assertVisible(Device& device, const Selector& selector, uint64_t timeoutMs, TraceWriter* trace,
                             Clock& clock) {
  return untilVisibleKind(device, selector, timeoutMs, trace, event_kinds::kAssertVisible, clock);
}

Expected<bool> assertNotVisible(Device& device, const Selector& selector, uint64_t timeoutMs, TraceWriter* trace,
                                Clock& clock) {
  return untilNotVisibleKind(device, selector, timeoutMs, trace, event_kinds::kAssertNotVisible, clock);
}

Expected<std::optional<size_t>> waitUntilAnyVisible(Device& device, std::span<const Selector> selectors,
                                                    uint64_t timeoutMs, TraceWriter* trace, Clock& clock) {
  // An empty list takes its own path, which waits out the time-out without querying the driver.
  if (selectors.empty()) return waitAnyEmpty(device, timeoutMs, trace, clock);
  // Same choice as the single waits: the native road only with a non-zero time-out.
  if (device.waitsNatively() && timeoutMs != 0) {
    return waitAnyNative(device, selectors, timeoutMs, trace, clock);
  }
  const int64_t deadline = deadlineAfter(clock, timeoutMs);
  for (;;) {
    VYX_TRY_ASSIGN(AnyPoll poll, pollAny(device, selectors, timeoutMs, deadline, trace, clock));
    if (poll.poll != Poll::again) return anyResult(poll);
  }
}

Expected<bool> assertNoneVisible(Device& device, std::span<const Selector> selectors, uint64_t timeoutMs,
                                 TraceWriter* trace, Clock& clock) {
  constexpr std::string_view kind = event_kinds::kAssertNoneVisible;
  const int64_t deadline = deadlineAfter(clock, timeoutMs);
  for (;;) {
    Expected<ObservationSnapshot> snap = device.snapshot(trace);
    if (!snap) {
      VYX_TRY(onSnapshotError(snap.error(), deadline, trace, kind, clock));
      continue;
    }
    // Passes on the first snapshot where nothing matches; an empty list passes on the first
    // successful snapshot.
    if (!anyMatches(*snap, selectors)) {
      if (trace) {
        VYX_TRY(runner_events::recordSelectorArrayStatus(*trace, selectors, timeoutMs));
      }
      return true;
    }
    // Something still matches at the deadline: false, recorded as "visible" with this snapshot.
    if (clock.monotonicMs() >= deadline) {
      if (trace) {
        VYX_TRY(
            runner_diagnostics::recordWithOptions(*trace, kind, "visible", std::nullopt, selectors, *snap, timeoutMs));
      }
      return false;
    }
    pause(clock);
  }
}

Expected<bool> assertHealthy(Device& device, uint64_t timeoutMs, TraceWriter* trace, Clock& clock) {
  const int64_t deadline = deadlineAfter(clock, timeoutMs);
  // The native phase: one probe per overlay text. A driver that cannot
  // answer a probe (always so on Android) sends the assertion to the
  // snapshot loop.
  {
    // Each probe gets timeoutMs clamped to 1..250 ms: 0 becomes 1, 100 stays 100, 5000 becomes
    // 250.
    const uint64_t probeMs = std::min(std::max<uint64_t>(timeoutMs, 1), kHealthProbeMaxMs);
    const std::span<const Selector> overlays = health::defaultSelectors();
    // Stays true only if every probe answered false; an empty overlay list passes without any
    // probe.
    bool allAbsent = true;
    for (size_t i = 0; i < overlays.size(); ++i) {
      Expected<std::optional<bool>> answer = device.nativeVisible(overlays[i], probeMs);
      if (!answer) {
        // A retryable error is recorded once, without a deadline check, and the snapshot loop
        // takes over instead of probing again.
        if (!retryable(answer.error())) return fail(answer.error());
        if (trace) {
          VYX_TRY(runner_events::recordObservationRetry(*trace, event_kinds::kAssertHealthy, answer.error()));
        }
        allAbsent = false;
        break;
      }
      // The driver cannot judge this overlay, so the remaining probes are skipped for the snapshot
      // loop.
      if (!answer->has_value()) {
        allAbsent = false;
        break;
      }
      // An overlay reported visible fails at once with its index among the default selectors,
      // without waiting for it to go away.
      if (**answer) {
        if (trace) {
          VYX_TRY(runner_events::recordNativeSelectorArrayStatus(*trace, "unhealthy", i, timeoutMs));
        }
        return false;
      }
    }
    if (allAbsent) {
      if (trace) {
        VYX_TRY(runner_events::recordNativeSelectorArrayStatus(*trace, "ok", std::nullopt, timeoutMs));
      }
      return true;
    }
  }
  // The snapshot loop shares the deadline fixed before the probes, so probe time counts against
  // the time-out.
  return healthSnapshotLoop(device, timeoutMs, deadline, trace, clock);
}

Expected<bool> isVisibleNow(Device& device, const Selector& selector, TraceWriter* trace) {
  // A single snapshot with no retry: any snapshot error is returned as is.
  VYX_TRY_ASSIGN(ObservationSnapshot snap, device.snapshot(trace));
  return firstMatch(snap, selector) != nullptr;
}

}  // namespace vyx::runner
