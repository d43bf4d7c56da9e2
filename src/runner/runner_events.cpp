/*
 * Small recorders that each write one trace event through TraceWriter::recordEvent and return its
 * status. Each builds its payload in a lambda from its arguments, writing selectors through the
 * trace's selectorMember and selectorListMember helpers. Most use a fixed event kind; the rest
 * take the kind from the caller. recordNativeWaitTimeoutWithDiagnostics alone queries the device,
 * taking a snapshot so the timeout event can carry the diagnostics payload. Typed text for a
 * secret field is replaced by the secret marker, written as raw bytes.
 */
#include "runner/runner_events.hpp"

#include "devices/device.hpp"
#include "runner/health.hpp"
#include "runner/runner_diagnostics.hpp"
#include "trace/redaction.hpp"
#include "trace/trace_layout.hpp"

namespace vyx::runner_events {

namespace kinds = event_kinds;
using trace::selectorListMember;
using trace::selectorMember;

// Payload is a single "value" string under the caller's kind.
Status recordValue(TraceWriter& trace, std::string_view kind, std::string_view value) {
  return trace.recordEvent(kind, [&](JsonObjectWriter& p) { p.str("value", value); });
}

// The error member is written only when an error is given.
Status recordActionStatus(TraceWriter& trace, std::string_view kind, std::string_view status,
                          std::optional<Error> error, std::optional<std::string_view> url) {
  return trace.recordEvent(kind, [&](JsonObjectWriter& p) {
    p.str("status", status);
    if (error) p.error("error", *error);
    p.optStr("url", url);
  });
}

// Always records status "ok" with both endpoints and the duration.
Status recordSwipe(TraceWriter& trace, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t durationMs) {
  return trace.recordEvent(kinds::kUiSwipe, [&](JsonObjectWriter& p) {
    p.str("status", "ok").num("x1", x1).num("y1", y1).num("x2", x2).num("y2", y2).unum("durationMs", durationMs);
  });
}

// A native wait that succeeded: strategy is always "nativeSelector", with the single selector that
// matched.
Status recordNativeWait(TraceWriter& trace, std::string_view kind, const Selector& selector,
                        std::optional<size_t> matchedIndex, uint64_t timeoutMs) {
  return trace.recordEvent(kind, [&](JsonObjectWriter& p) {
    p.str("status", "ok").str("strategy", "nativeSelector").optUnum("matchedIndex", matchedIndex);
    selectorMember(p, "selector", selector);
    p.unum("timeoutMs", timeoutMs);
  });
}

// A native wait timeout without a snapshot, listing every selector that was waited for.
Status recordNativeWaitTimeout(TraceWriter& trace, std::string_view kind, std::span<const Selector> selectors,
                               uint64_t timeoutMs) {
  return trace.recordEvent(kind, [&](JsonObjectWriter& p) {
    p.str("status", "timeout").str("strategy", "nativeSelector").unum("timeoutMs", timeoutMs);
    selectorListMember(p, "selectors", selectors);
  });
}

Status recordNativeWaitTimeoutWithDiagnostics(TraceWriter& trace, Device& device, std::string_view kind,
                                              std::span<const Selector> selectors, uint64_t timeoutMs) {
  // A snapshot that fails is not reported; the plain timeout event is recorded instead, so one
  // timeout event is written either way.
  Expected<ObservationSnapshot> snap = device.snapshot(&trace);
  if (!snap) return recordNativeWaitTimeout(trace, kind, selectors, timeoutMs);
  // With a snapshot, the timeout event carries the full diagnostics under the same kind, status
  // "timeout" and strategy "nativeSelector".
  return runner_diagnostics::recordWithOptions(trace, kind, "timeout", "nativeSelector", selectors, *snap, timeoutMs);
}

// The event kind is always the observe-retry kind; the caller's `kind` goes into the payload as
// the "kind" member.
Status recordObservationRetry(TraceWriter& trace, std::string_view kind, Error error) {
  return trace.recordEvent(kinds::kObserveRetry, [&](JsonObjectWriter& p) {
    p.str("status", "retry").str("kind", kind).error("error", error);
  });
}

// Always recorded under the assert-none-visible kind with status "ok".
Status recordSelectorArrayStatus(TraceWriter& trace, std::span<const Selector> selectors, uint64_t timeoutMs) {
  return trace.recordEvent(kinds::kAssertNoneVisible, [&](JsonObjectWriter& p) {
    p.str("status", "ok");
    selectorListMember(p, "selectors", selectors);
    p.unum("timeoutMs", timeoutMs);
  });
}

// Recorded under the assert-healthy kind; the selector list written is always
// health::defaultSelectors(), not one passed in.
Status recordNativeSelectorArrayStatus(TraceWriter& trace, std::string_view status, std::optional<size_t> matchedIndex,
                                       uint64_t timeoutMs) {
  return trace.recordEvent(kinds::kAssertHealthy, [&](JsonObjectWriter& p) {
    p.str("status", status).str("strategy", "nativeSelector").optUnum("matchedIndex", matchedIndex);
    selectorListMember(p, "selectors", health::defaultSelectors());
    p.unum("timeoutMs", timeoutMs);
  });
}

// Always the step-when-visible-skipped kind, with only the selector.
Status recordSelectorEvent(TraceWriter& trace, const Selector& selector) {
  return trace.recordEvent(kinds::kStepWhenVisibleSkipped,
                           [&](JsonObjectWriter& p) { selectorMember(p, "selector", selector); });
}

// Same kind as recordSelectorEvent, with the error added.
Status recordSelectorEventWithError(TraceWriter& trace, const Selector& selector, Error error) {
  return trace.recordEvent(kinds::kStepWhenVisibleSkipped, [&](JsonObjectWriter& p) {
    selectorMember(p, "selector", selector);
    p.error("error", error);
  });
}

Status recordStepError(TraceWriter& trace, size_t index, Error error) {
  return trace.recordEvent(kinds::kStepError,
                           [&](JsonObjectWriter& p) { p.unum("index", index).error("error", error); });
}

// The scenario name goes out as "value"; the error member appears only when an error is given.
Status recordScenarioEnd(TraceWriter& trace, std::string_view name, std::string_view status,
                         std::optional<size_t> failedStepIndex, std::optional<Error> error) {
  return trace.recordEvent(kinds::kScenarioEnd, [&](JsonObjectWriter& p) {
    p.str("value", name).str("status", status).optUnum("failedStepIndex", failedStepIndex);
    if (error) p.error("error", *error);
  });
}

// Records the output path and the two flags of a discovery trace.
Status recordTraceDiscover(TraceWriter& trace, std::string_view status, std::string_view outPath, bool includeActions,
                           bool validated) {
  return trace.recordEvent(kinds::kTraceDiscover, [&](JsonObjectWriter& p) {
    p.str("status", status).str("out", outPath).flag("includeActions", includeActions).flag("validated", validated);
  });
}

// As recordTraceDiscover, with the explore goal added.
Status recordTraceExplore(TraceWriter& trace, std::string_view status, std::string_view outPath, std::string_view goal,
                          bool includeActions, bool validated) {
  return trace.recordEvent(kinds::kTraceExplore, [&](JsonObjectWriter& p) {
    p.str("status", status)
        .str("out", outPath)
        .str("goal", goal)
        .flag("includeActions", includeActions)
        .flag("validated", validated);
  });
}

// Payload holds only status "ok", under the caller's kind.
Status recordStatusOk(TraceWriter& trace, std::string_view kind) {
  return trace.recordEvent(kind, [](JsonObjectWriter& p) { p.str("status", "ok"); });
}

Status recordStepDone(TraceWriter& trace, size_t index) {
  return trace.recordEvent(kinds::kStepDone, [&](JsonObjectWriter& p) { p.unum("index", index); });
}

// An optional step that failed is recorded as "skipped" with its error.
Status recordStepOptional(TraceWriter& trace, Error error) {
  return trace.recordEvent(kinds::kStepOptional,
                           [&](JsonObjectWriter& p) { p.str("status", "skipped").error("error", error); });
}

Status recordRepeatIteration(TraceWriter& trace, uint32_t iteration, uint32_t times) {
  return trace.recordEvent(kinds::kStepRepeatIteration,
                           [&](JsonObjectWriter& p) { p.unum("iteration", iteration).unum("times", times); });
}

Status recordEraseText(TraceWriter& trace, uint32_t maxChars) {
  return trace.recordEvent(kinds::kUiEraseText, [&](JsonObjectWriter& p) { p.unum("maxChars", maxChars); });
}

// `attempts` and the tap point are recorded together with the snapshot the point came from.
Status recordTap(TraceWriter& trace, std::string_view snapshotId, std::string_view target, int32_t x, int32_t y,
                 uint32_t attempts, const Selector& selector) {
  return trace.recordEvent(kinds::kUiTap, [&](JsonObjectWriter& p) {
    p.str("snapshotId", snapshotId).str("target", target).num("x", x).num("y", y).unum("attempts", attempts);
    selectorMember(p, "selector", selector);
  });
}

namespace {

// The "text" member of a "ui.type" event.
void typedTextMember(JsonObjectWriter& p, std::string_view text, bool secret) {
  // A secret field never has its text written, not even in part.
  if (secret) {
    // Written as it stands: no text rule may turn the marker into another.
    p.key("text");
    // Raw bytes go out after the key, and their status is handed to track so a failed write still
    // reaches the event's status.
    p.track(p.writer().writeAll(redaction::kSecretMarkerJson));
  } else {
    p.str("text", text);
  }
}

}  // namespace

Status recordTypeBySelector(TraceWriter& trace, const Selector& selector, std::string_view text, bool native,
                            bool secret) {
  return trace.recordEvent(kinds::kUiType, [&](JsonObjectWriter& p) {
    p.str("status", "ok");
    // The strategy member appears only for the native road; the snapshot road writes none.
    if (native) p.str("strategy", "nativeSelector");
    selectorMember(p, "selector", selector);
    typedTextMember(p, text, secret);
  });
}

// Typing into whatever has focus records no selector, only the text or the marker.
Status recordTypeIntoFocus(TraceWriter& trace, std::string_view text, bool secret) {
  return trace.recordEvent(kinds::kUiType, [&](JsonObjectWriter& p) { typedTextMember(p, text, secret); });
}

// `target` and `matchedIndex` tell which element satisfied the visibility check.
Status recordVisibleOk(TraceWriter& trace, std::string_view kind, std::optional<size_t> matchedIndex,
                       std::string_view target, const Selector& selector, uint64_t timeoutMs) {
  return trace.recordEvent(kind, [&](JsonObjectWriter& p) {
    p.str("status", "ok").optUnum("matchedIndex", matchedIndex).str("target", target);
    selectorMember(p, "selector", selector);
    p.unum("timeoutMs", timeoutMs);
  });
}

// Records no target, since nothing matched.
Status recordNotVisibleOk(TraceWriter& trace, std::string_view kind, const Selector& selector, uint64_t timeoutMs) {
  return trace.recordEvent(kind, [&](JsonObjectWriter& p) {
    p.str("status", "ok");
    selectorMember(p, "selector", selector);
    p.unum("timeoutMs", timeoutMs);
  });
}

Status recordHealthyOk(TraceWriter& trace, uint64_t timeoutMs) {
  return trace.recordEvent(kinds::kAssertHealthy,
                           [&](JsonObjectWriter& p) { p.str("status", "ok").unum("timeoutMs", timeoutMs); });
}

// One scroll swipe with its direction written by name.
Status recordScroll(TraceWriter& trace, ScrollDirection direction, int32_t x, int32_t y1, int32_t y2) {
  return trace.recordEvent(kinds::kUiScroll, [&](JsonObjectWriter& p) {
    p.str("direction", scrollDirectionName(direction)).num("x", x).num("y1", y1).num("y2", y2);
  });
}

// The end of a scroll-until-visible that found its target, with the direction and timeout it ran
// with.
Status recordScrollFound(TraceWriter& trace, std::string_view target, const Selector& selector,
                         ScrollDirection direction, uint64_t timeoutMs) {
  return trace.recordEvent(kinds::kUiScrollUntilVisible, [&](JsonObjectWriter& p) {
    p.str("status", "ok").str("target", target);
    selectorMember(p, "selector", selector);
    p.str("direction", scrollDirectionName(direction)).unum("timeoutMs", timeoutMs);
  });
}

}  // namespace vyx::runner_events
