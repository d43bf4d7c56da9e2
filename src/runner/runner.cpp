/*
 * Executes scenario steps against a Device, sending each step variant to device calls, waits,
 * assertions or nested step lists. Every helper takes a TraceWriter pointer that may be null;
 * traced skips recording then, so the same code runs with and without a trace. runScenario wraps
 * each top-level step in runTopLevelStep, which turns running out of memory and interruption into
 * errors. When traced, it starts the manifest before any event and finishes it with the outcome,
 * naming a failing step by its zero-based index. Failures travel back as Status values, and the
 * first one ends the run.
 */
#include "runner/runner.hpp"

#include <optional>
#include <type_traits>

#include "base/memory.hpp"
#include "base/signals.hpp"
#include "runner/runner_events.hpp"
#include "trace/trace_layout.hpp"

namespace vyx::runner {
namespace {

// Records through `record` when a trace writer exists.
template <class F>
Status traced(TraceWriter* trace, F&& record) {
  // Without a trace the record callable is never invoked, so it may use the writer freely.
  if (!trace) return {};
  return record(*trace);
}

// A device call followed by its event and the settle.
template <class F>
Status thenRecordAndSettle(Device& device, Status done, TraceWriter* trace, F&& record) {
  // A failed device call is returned as is: no event is written and no settle follows.
  if (!done) return done;
  VYX_TRY(traced(trace, record));
  return device.settle();
}

// The result of a wait or assertion: its error, or `onMiss` when the
// condition was not met.
Status judged(const Expected<bool>& met, Error onMiss) {
  // An error from the wait wins over a miss. For example, a wait step whose selector never shows
  // returns WaitTimeout, while an assertion returns AssertionFailed.
  if (!met) return fail(met.error());
  if (!*met) return fail(onMiss);
  return {};
}

// launch and openLink: a "failed" event before the error, or "ok" and the
// settle.
Status appAction(Device& device, Status done, TraceWriter* trace, std::string_view kind,
                 std::optional<std::string_view> url) {
  // On failure the event is written first and the device error is returned after it, unless
  // writing the event fails, in which case that error is returned instead.
  if (!done) {
    VYX_TRY(traced(trace, [&](TraceWriter& t) {
      return runner_events::recordActionStatus(t, kind, "failed", done.error(), url);
    }));
    return done;
  }
  VYX_TRY(traced(trace,
                 [&](TraceWriter& t) { return runner_events::recordActionStatus(t, kind, "ok", std::nullopt, url); }));
  return device.settle();
}

Status snapshotStep(Device& device, TraceWriter* trace) {
  VYX_TRY_ASSIGN(ObservationSnapshot snap, device.snapshot(trace));
  // Without a trace the snapshot is taken and then dropped.
  if (!trace) return {};
  VYX_TRY_ASSIGN(std::optional<std::string> path, trace->writeSnapshot(snap));
  // A snapshot left out for its size has been recorded as such.
  if (!path) return {};
  return runner_events::recordValue(*trace, event_kinds::kObserveSnapshot, *path);
}

// An interruption ends the scenario wherever it comes: no step turns it
// into a skip.
bool interruption(const Status& s) { return !s && s.error() == Error::Interrupted; }

Status optionalStep(Device& device, const step::Optional& s, TraceWriter* trace, Clock& clock) {
  Status inner = executeStep(device, s.inner(), trace, clock);
  // A success or an interruption is passed up unchanged. Any other failure is recorded as an
  // optional-step event and the step succeeds, failing only if that record does. Without a trace
  // the failure is simply skipped.
  if (inner || interruption(inner)) return inner;
  return traced(trace, [&](TraceWriter& t) { return runner_events::recordStepOptional(t, inner.error()); });
}

Status whenVisibleStep(Device& device, const step::WhenVisible& s, TraceWriter* trace, Clock& clock) {
  // A zero time-out means one immediate check; any other value waits up to that long, with
  // wait.visible events.
  Expected<bool> visible =
      s.timeoutMs != 0 ? untilVisibleKind(device, s.selector, s.timeoutMs, trace, event_kinds::kWaitVisible, clock)
                       : isVisibleNow(device, s.selector, trace);
  // An interruption aborts the step. Any other observation error is recorded against the selector,
  // and the step passes without running its nested steps, as it also does when the selector is not
  // visible.
  if (!visible && visible.error() == Error::Interrupted) return fail(visible.error());
  if (!visible) {
    return traced(trace, [&](TraceWriter& t) {
      return runner_events::recordSelectorEventWithError(t, s.selector, visible.error());
    });
  }
  if (!*visible) {
    return traced(trace, [&](TraceWriter& t) { return runner_events::recordSelectorEvent(t, s.selector); });
  }
  return runSteps(device, s.steps, trace, clock);
}

Status repeatStep(Device& device, const step::Repeat& s, TraceWriter* trace, Clock& clock) {
  // Iterations are counted from 1, each announced before its steps: times 3 gives events carrying
  // 1, 2 and 3, and times 0 runs nothing. The first failing nested step ends the loop.
  for (uint64_t i = 1; i <= s.times; ++i) {
    VYX_TRY(traced(trace, [&](TraceWriter& t) {
      return runner_events::recordRepeatIteration(t, static_cast<uint32_t>(i), s.times);
    }));
    VYX_TRY(runSteps(device, s.steps, trace, clock));
  }
  return {};
}

}  // namespace

Status executeStep(Device& device, const Step& step, TraceWriter* trace, Clock& clock) {
  // Dispatches on the step's variant type at compile time. The final else asserts that the last
  // remaining alternative is Sleep, so adding a step type without its own branch fails to compile
  // unless that type is Sleep.
  return std::visit(
      [&](const auto& s) -> Status {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, step::Launch>) {
          return appAction(device, device.launch(), trace, event_kinds::kAppLaunch, std::nullopt);
        } else if constexpr (std::is_same_v<T, step::Stop>) {
          // Stopping and clearing state write no event and do not settle.
          return device.stop();
        } else if constexpr (std::is_same_v<T, step::ClearState>) {
          return device.clearState();
        } else if constexpr (std::is_same_v<T, step::Snapshot>) {
          return snapshotStep(device, trace);
        } else if constexpr (std::is_same_v<T, step::OpenLink>) {
          return appAction(device, device.openLink(s.url), trace, event_kinds::kAppOpenLink, std::string_view(s.url));
        } else if constexpr (std::is_same_v<T, step::Tap>) {
          return tapSelector(device, s.selector, trace, clock);
        } else if constexpr (std::is_same_v<T, step::TypeText>) {
          if (s.selector) return typeTextSelector(device, *s.selector, s.text, trace, clock);
          // Typing into the focused element settles and records no event of
          // its own (the servers' focused type does record one).
          VYX_TRY(device.typeText(s.text));
          return device.settle();
        } else if constexpr (std::is_same_v<T, step::PressBack>) {
          return thenRecordAndSettle(device, device.pressBack(), trace, [](TraceWriter& t) {
            return runner_events::recordStatusOk(t, event_kinds::kUiPressBack);
          });
        } else if constexpr (std::is_same_v<T, step::HideKeyboard>) {
          return thenRecordAndSettle(device, device.hideKeyboard(), trace, [](TraceWriter& t) {
            return runner_events::recordStatusOk(t, event_kinds::kUiHideKeyboard);
          });
        } else if constexpr (std::is_same_v<T, step::Swipe>) {
          return thenRecordAndSettle(
              device, device.swipe(s.x1, s.y1, s.x2, s.y2, s.durationMs), trace,
              [&](TraceWriter& t) { return runner_events::recordSwipe(t, s.x1, s.y1, s.x2, s.y2, s.durationMs); });
        } else if constexpr (std::is_same_v<T, step::EraseText>) {
          if (s.selector) return eraseTextSelector(device, *s.selector, s.maxChars, trace, clock);
          return thenRecordAndSettle(device, device.eraseText(s.maxChars), trace,
                                     [&](TraceWriter& t) { return runner_events::recordEraseText(t, s.maxChars); });
        } else if constexpr (std::is_same_v<T, step::WaitVisible>) {
          return judged(untilVisibleKind(device, s.selector, s.timeoutMs, trace, event_kinds::kWaitVisible, clock),
                        Error::WaitTimeout);
        } else if constexpr (std::is_same_v<T, step::WaitNotVisible>) {
          return judged(
              untilNotVisibleKind(device, s.selector, s.timeoutMs, trace, event_kinds::kWaitNotVisible, clock),
              Error::WaitTimeout);
        } else if constexpr (std::is_same_v<T, step::WaitAny>) {
          // waitAny succeeds when any selector shows in time. Which one matched is not used here,
          // and no match gives WaitTimeout.
          VYX_TRY_ASSIGN(std::optional<size_t> index,
                         waitUntilAnyVisible(device, s.selectors, s.timeoutMs, trace, clock));
          if (!index) return fail(Error::WaitTimeout);
          return {};
        } else if constexpr (std::is_same_v<T, step::AssertVisible>) {
          return judged(untilVisibleKind(device, s.selector, s.timeoutMs.value_or(kDefaultAssertTimeoutMs), trace,
                                         event_kinds::kAssertVisible, clock),
                        Error::AssertionFailed);
        } else if constexpr (std::is_same_v<T, step::AssertNotVisible>) {
          return judged(untilNotVisibleKind(device, s.selector, s.timeoutMs.value_or(kDefaultAssertTimeoutMs), trace,
                                            event_kinds::kAssertNotVisible, clock),
                        Error::AssertionFailed);
        } else if constexpr (std::is_same_v<T, step::AssertNoneVisible>) {
          return judged(assertNoneVisible(device, s.selectors, s.timeoutMs, trace, clock), Error::AssertionFailed);
        } else if constexpr (std::is_same_v<T, step::AssertHealthy>) {
          return judged(assertHealthy(device, s.timeoutMs, trace, clock), Error::AssertionFailed);
        } else if constexpr (std::is_same_v<T, step::Optional>) {
          return optionalStep(device, s, trace, clock);
        } else if constexpr (std::is_same_v<T, step::WhenVisible>) {
          return whenVisibleStep(device, s, trace, clock);
        } else if constexpr (std::is_same_v<T, step::Repeat>) {
          return repeatStep(device, s, trace, clock);
        } else if constexpr (std::is_same_v<T, step::ScrollUntilVisible>) {
          // A scroll that reaches its deadline without a match is a WaitTimeout, not an assertion
          // failure.
          return judged(scrollUntilVisible(device, s.selector, s.timeoutMs, s.direction, trace, clock),
                        Error::WaitTimeout);
        } else {
          static_assert(std::is_same_v<T, step::Sleep>);
          // Handed to the clock in milliseconds, so no duration overflows.
          // The real clock's sleep ends early when the program is interrupted.
          clock.sleepMs(s.ms);
          // Checked after the sleep, so an interrupted sleep fails the step instead of letting the
          // next step start.
          if (signals::interrupted()) return fail(Error::Interrupted);
          return {};
        }
      },
      step.payload);
}

Status runSteps(Device& device, std::span<const Step> steps, TraceWriter* trace, Clock& clock) {
  for (const Step& step : steps) VYX_TRY(executeStep(device, step, trace, clock));
  return {};
}

namespace {

Status runTopLevelStep(Device& device, const Step& step, TraceWriter* trace, Clock& clock) {
  // One step is where running out of memory is caught: what the step held
  // has been released by then, and the scenario ends through the ordinary
  // failure road with OutOfMemory (see memory::outOfMemoryAsError).
  Status result = memory::outOfMemoryAsError([&] { return executeStep(device, step, trace, clock); });
  // A step during which the program was interrupted failed, even when what
  // it waited for came in time.
  if (result && signals::interrupted()) return fail(Error::Interrupted);
  return result;
}

}  // namespace

Status runScenario(Device& device, const Scenario& scenario, TraceWriter* trace, Clock& clock) {
  if (!trace) {
    // Untraced, no manifest or events are written, and the first failing step's error ends the
    // loop.
    for (const Step& step : scenario.steps) VYX_TRY(runTopLevelStep(device, step, nullptr, clock));
    return {};
  }
  std::optional<std::string_view> appId;
  if (scenario.appId) appId = *scenario.appId;
  // An error starting the manifest or writing scenario.start ends the run before any step runs.
  VYX_TRY(trace->startManifest(scenario.name, appId));
  VYX_TRY(runner_events::recordValue(*trace, event_kinds::kScenarioStart, scenario.name));
  for (size_t j = 0; j < scenario.steps.size(); ++j) {
    // j is the zero-based step index used in every event. For example, when the third step fails,
    // step.error, scenario.end and the manifest all name step 2.
    Status result = runTopLevelStep(device, scenario.steps[j], trace, clock);
    if (result) {
      VYX_TRY(runner_events::recordStepDone(*trace, j));
      continue;
    }
    const Error e = result.error();
    // A failure to record here returns that error instead of the step's error, and the later
    // records are left unwritten.
    VYX_TRY(runner_events::recordStepError(*trace, j, e));
    VYX_TRY(runner_events::recordScenarioEnd(*trace, scenario.name, "failed", j, e));
    VYX_TRY(trace->finishManifest("failed", j, errorName(e), std::nullopt));
    return fail(e);
  }
  // Reached only when every top-level step succeeded.
  VYX_TRY(runner_events::recordScenarioEnd(*trace, scenario.name, "passed", std::nullopt, std::nullopt));
  return trace->finishManifest("passed", std::nullopt, std::nullopt, std::nullopt);
}

Status recordLateInterruption(TraceWriter& trace, const Scenario& scenario) {
  Status recorded = runner_events::recordScenarioEnd(trace, scenario.name, "failed", std::nullopt, Error::Interrupted);
  // A manifest that says "failed" is still worth having when the event log
  // took no more.
  Status finished = trace.finishManifest("failed", std::nullopt, errorName(Error::Interrupted), std::nullopt);
  // A failed event record is returned even when finishing the manifest succeeded; otherwise the
  // result of the finish is returned.
  return recorded ? finished : recorded;
}

}  // namespace vyx::runner
