#include "runner/runner_actions.hpp"

#include <algorithm>
#include <limits>
#include <span>

#include "model/selector.hpp"
#include "runner/runner_diagnostics.hpp"
#include "runner/runner_events.hpp"
#include "runner/runner_native.hpp"
#include "runner/runner_waits.hpp"
#include "trace/trace_layout.hpp"

namespace vyx::runner {
namespace {

constexpr int64_t kViewportFallbackWidth = 720;
constexpr int64_t kViewportFallbackHeight = 1280;
constexpr uint32_t kScrollSwipeMs = 350;

int32_t clamp32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Whether text typed into the field is secret, by the trace's lists;
// nothing is recorded without a trace, so nothing needs judging.
bool judgeField(const TraceWriter* trace, const Selector& selector, const UiNode* node) {
  return trace != nullptr && trace->isSecretField(&selector, node);
}

void setFocus(Focus* focus, bool secret) {
  if (focus != nullptr) focus->secret = secret;
}

// Offers the action to the device itself first. Performed: records the ok
// event (`recordOk`, given whether the field is secret) and settles, and
// the result is true. A failure is recorded as the native road's failure
// event and returned. False: the device cannot perform it, and the
// snapshot road has to be taken.
template <class RecordOk>
Expected<bool> tryNative(Device& device, const SelectorAction& action, const Selector& selector, std::string_view kind,
                         TraceWriter* trace, Focus* focus, RecordOk&& recordOk) {
  Expected<NativeAction> native = device.nativeSelectorAction(action, selector);
  const bool secret = judgeField(trace, selector, nullptr);
  if (!native) {
    // Whether the device moved the focus is not known: a field the selector
    // names secret is taken to have it.
    if (secret) setFocus(focus, true);
    if (trace) {
      VYX_TRY(runner_native::recordSelectorActionFailure(*trace, kind, selector, native.error()));
    }
    return fail(native.error());
  }
  if (*native == NativeAction::unavailable) return false;
  setFocus(focus, secret);
  if (trace) {
    VYX_TRY(recordOk(*trace, secret));
  }
  VYX_TRY(device.settle());
  return true;
}

// Taps the first actionable node; returns whether it is a secret field.
Expected<bool> tapBySnapshot(Device& device, const Selector& selector, TraceWriter* trace, Clock& clock, Focus* focus) {
  const int64_t deadline = saturatingAdd(clock.monotonicMs(), kActionDeadlineMs);
  uint32_t attempts = 1;
  for (;;) {
    VYX_TRY_ASSIGN(ObservationSnapshot snap, device.snapshot(trace));
    if (const UiNode* node = findActionable(snap, selector)) {
      const Point p = tapPointOf(*node);
      // Judged while the node's snapshot lives.
      const bool secret = judgeField(trace, selector, node);
      if (Status tapped = device.tapPoint(p.x, p.y); !tapped) {
        // The tap may have landed all the same: a secret field is taken to
        // have the focus.
        if (secret) setFocus(focus, true);
        return fail(tapped.error());
      }
      setFocus(focus, secret);
      if (trace) {
        VYX_TRY(runner_events::recordTap(*trace, snap.id, node->stableId, p.x, p.y, attempts, selector));
      }
      VYX_TRY(device.settle());
      return secret;
    }
    if (clock.monotonicMs() >= deadline) {
      if (trace) {
        VYX_TRY(runner_diagnostics::recordWithOptions(*trace, event_kinds::kUiTapNotFound, "not_found", std::nullopt,
                                                      std::span<const Selector>(&selector, 1), snap, std::nullopt));
      }
      return fail(Error::SelectorNotFound);
    }
    pause(clock);
    if (attempts < std::numeric_limits<uint32_t>::max()) ++attempts;
  }
}

}  // namespace

const UiNode* findActionable(const ObservationSnapshot& snapshot, const Selector& selector) {
  const int64_t vw = snapshot.viewport.width;
  const int64_t vh = snapshot.viewport.height;
  for (const UiNode& node : snapshot.nodes) {
    if (!selector::matches(selector, node) || !node.enabled) continue;
    const int64_t x = node.bounds.x;
    const int64_t y = node.bounds.y;
    const int64_t w = node.bounds.width;
    const int64_t h = node.bounds.height;
    if (w <= 0 || h <= 0) continue;
    if (vw != 0 && vh != 0 && (x + w <= 0 || y + h <= 0 || x >= vw || y >= vh)) continue;
    return &node;
  }
  return nullptr;
}

Point tapPointOf(const UiNode& node) {
  const int64_t x = static_cast<int64_t>(node.bounds.x) + node.bounds.width / 2;
  const int64_t y = static_cast<int64_t>(node.bounds.y) + node.bounds.height / 2;
  return Point{clamp32(x), clamp32(y)};
}

namespace {

// The tap of tapSelector; returns whether the field tapped is secret.
Expected<bool> tapSelectorNode(Device& device, const Selector& selector, TraceWriter* trace, Clock& clock,
                               Focus* focus) {
  const SelectorAction action{.kind = SelectorAction::Kind::tap};
  VYX_TRY_ASSIGN(bool done,
                 tryNative(device, action, selector, event_kinds::kUiTap, trace, focus, [&](TraceWriter& t, bool) {
                   return runner_native::recordSelectorAction(t, event_kinds::kUiTap, selector, std::nullopt);
                 }));
  if (done) return judgeField(trace, selector, nullptr);
  return tapBySnapshot(device, selector, trace, clock, focus);
}

// The snapshot road of typing and erasing: tap the element (which settles),
// run the input, record its event (given whether the field is secret),
// settle.
template <class Input, class Record>
Status tapThenInput(Device& device, const Selector& selector, TraceWriter* trace, Clock& clock, Focus* focus,
                    Input input, Record record) {
  VYX_TRY_ASSIGN(bool secret, tapSelectorNode(device, selector, trace, clock, focus));
  VYX_TRY(input());
  if (trace) VYX_TRY(record(*trace, secret));
  return device.settle();
}

}  // namespace

Status tapSelector(Device& device, const Selector& selector, TraceWriter* trace, Clock& clock, Focus* focus) {
  VYX_TRY(tapSelectorNode(device, selector, trace, clock, focus));
  return {};
}

Status typeTextSelector(Device& device, const Selector& selector, std::string_view text, TraceWriter* trace,
                        Clock& clock, Focus* focus) {
  const SelectorAction action{.kind = SelectorAction::Kind::typeText, .text = text};
  VYX_TRY_ASSIGN(bool done, tryNative(device, action, selector, event_kinds::kUiType, trace, focus,
                                      [&](TraceWriter& t, bool secret) {
                                        return runner_events::recordTypeBySelector(t, selector, text, true, secret);
                                      }));
  if (done) return {};
  return tapThenInput(
      device, selector, trace, clock, focus, [&] { return device.typeText(text); },
      [&](TraceWriter& t, bool secret) {
        return runner_events::recordTypeBySelector(t, selector, text, false, secret);
      });
}

Status eraseTextSelector(Device& device, const Selector& selector, uint32_t maxChars, TraceWriter* trace, Clock& clock,
                         Focus* focus) {
  const SelectorAction action{.kind = SelectorAction::Kind::eraseText, .maxChars = maxChars};
  VYX_TRY_ASSIGN(
      bool done,
      tryNative(device, action, selector, event_kinds::kUiEraseText, trace, focus, [&](TraceWriter& t, bool) {
        return runner_native::recordSelectorAction(t, event_kinds::kUiEraseText, selector, maxChars);
      }));
  if (done) return {};
  return tapThenInput(
      device, selector, trace, clock, focus, [&] { return device.eraseText(maxChars); },
      [&](TraceWriter& t, bool) { return runner_events::recordEraseText(t, maxChars); });
}

ScrollSwipe scrollGeometry(const Viewport& viewport, ScrollDirection direction) {
  const int64_t w = viewport.width != 0 ? static_cast<int64_t>(viewport.width) : kViewportFallbackWidth;
  const int64_t h = viewport.height != 0 ? static_cast<int64_t>(viewport.height) : kViewportFallbackHeight;
  const int64_t low = (4 * h) / 5;
  const int64_t high = (3 * h) / 10;
  ScrollSwipe out;
  out.x = clamp32(w / 2);
  out.y1 = clamp32(direction == ScrollDirection::down ? low : high);
  out.y2 = clamp32(direction == ScrollDirection::down ? high : low);
  return out;
}

Expected<bool> scrollUntilVisible(Device& device, const Selector& selector, uint64_t timeoutMs,
                                  ScrollDirection direction, TraceWriter* trace, Clock& clock) {
  constexpr std::string_view kind = event_kinds::kUiScrollUntilVisible;
  const int64_t deadline = deadlineAfter(clock, timeoutMs);
  for (;;) {
    Expected<ObservationSnapshot> snap = device.snapshot(trace);
    if (!snap) {
      VYX_TRY(retryObservation(snap.error(), deadline, trace, kind, clock));
      continue;
    }
    for (const UiNode& node : snap->nodes) {
      if (!selector::matches(selector, node)) continue;
      if (trace) {
        VYX_TRY(runner_events::recordScrollFound(*trace, node.stableId, selector, direction, timeoutMs));
      }
      return true;
    }
    if (clock.monotonicMs() >= deadline) {
      if (trace) {
        VYX_TRY(runner_diagnostics::recordWithOptions(*trace, kind, "timeout", std::nullopt,
                                                      std::span<const Selector>(&selector, 1), *snap, std::nullopt));
      }
      return false;
    }
    const ScrollSwipe s = scrollGeometry(snap->viewport, direction);
    VYX_TRY(device.swipe(s.x, s.y1, s.x, s.y2, kScrollSwipeMs));
    if (trace) VYX_TRY(runner_events::recordScroll(*trace, direction, s.x, s.y1, s.y2));
    VYX_TRY(device.settle());
  }
}

}  // namespace vyx::runner
