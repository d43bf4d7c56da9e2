/*
 * Implements the device operations of the server's operation table: each handler reads its
 * parameters from the JSON params and then drives the session's Device, either directly or through
 * the runner helpers. It records a trace event only when the session has a trace, and returns an
 * Outcome variant that the protocol layer turns into a reply. Handlers read their parameters
 * before driving the device, so a bad or missing parameter fails before anything happens on it.
 * Session carries the shared state: device, trace (possibly null), clock, and focusSecret.
 * withFocus updates focusSecret after selector-aimed actions, and typeText without a selector
 * reads it.
 */
#include <cstdint>
#include <string>

#include "json/json_writer.hpp"
#include "model/selector.hpp"
#include "model/step_defaults.hpp"
#include "model/validation.hpp"
#include "model/validation_document.hpp"
#include "runner/runner_actions.hpp"
#include "runner/runner_events.hpp"
#include "runner/runner_waits.hpp"
#include "server/json_rpc_methods.hpp"
#include "server/json_rpc_protocol.hpp"
#include "server/live_trace.hpp"
#include "server/observation_trace.hpp"
#include "server/operation_handlers.hpp"
#include "server/params.hpp"
#include "trace/trace.hpp"
#include "trace/trace_layout.hpp"

namespace vyx::operations::handlers {

namespace {

// Maps each AppAction to the event kind recorded after it succeeds; a value outside the five named
// actions falls through to the launch kind.
std::string_view eventKind(AppAction action) {
  switch (action) {
    case AppAction::launch: return event_kinds::kAppLaunch;
    case AppAction::stop: return event_kinds::kAppStop;
    case AppAction::clearState: return event_kinds::kAppClearState;
    case AppAction::hideKeyboard: return event_kinds::kUiHideKeyboard;
    case AppAction::pressBack: return event_kinds::kUiPressBack;
  }
  return event_kinds::kAppLaunch;
}

// Dispatches the action to the Device; a value outside the five named actions returns success
// without running anything.
Status runAppAction(Device& device, AppAction action) {
  switch (action) {
    case AppAction::launch: return device.launch();
    case AppAction::stop: return device.stop();
    case AppAction::clearState: return device.clearState();
    case AppAction::hideKeyboard: return device.hideKeyboard();
    case AppAction::pressBack: return device.pressBack();
  }
  return {};
}

// Which time-outs are refused must not depend on how long the machine has
// been up: the overflow is judged against the wall clock, while the wait
// itself runs on the monotonic clock.
Expected<uint64_t> readTimeout(Session& session, const json::Value* p, uint64_t fallback) {
  return params::timeoutMs(p, fallback, session.clock.wallClockMs());
}

// Waits and assertions share this one polling path, taking the timeout from the params (default
// step_defaults::kTimeoutMs); they differ only in the event kind the runner records and in how a
// false result is reported afterwards.
Expected<bool> untilVisible(Session& session, const Selector& selector, const json::Value* p, std::string_view kind) {
  VYX_TRY_ASSIGN(uint64_t timeout, readTimeout(session, p, step_defaults::kTimeoutMs));
  return runner::untilVisibleKind(session.device, selector, timeout, session.trace, kind, session.clock);
}

// The disappearance counterpart of untilVisible, with the same timeout default and the same
// recording by kind.
Expected<bool> untilNotVisible(Session& session, const Selector& selector, const json::Value* p,
                               std::string_view kind) {
  VYX_TRY_ASSIGN(uint64_t timeout, readTimeout(session, p, step_defaults::kTimeoutMs));
  return runner::untilNotVisibleKind(session.device, selector, timeout, session.trace, kind, session.clock);
}

// What a snapshot operation records of its own, by the server's rule.
Status recordSnapshot(Session& session, SnapshotRecord record, std::string_view kind,
                      const ObservationSnapshot& taken) {
  // With no trace there is nothing to record, whatever the server's rule asks; the snapshot itself
  // was already taken by the caller.
  if (session.trace == nullptr) return {};
  switch (record) {
    case SnapshotRecord::nothing: return {};
    case SnapshotRecord::artifact: return observation_trace::recordArtifact(*session.trace, kind, taken);
    case SnapshotRecord::statusOk:
      // The snapshot is written before the status event, so a failed snapshot write returns before
      // any ok event is recorded.
      VYX_TRY(session.trace->writeSnapshot(taken));
      return runner_events::recordStatusOk(*session.trace, kind);
  }
  return {};
}

// Runs an action by selector and keeps where it left the focus, also when
// it failed (runner::Focus): after its tap, or in a tap or native request
// aimed at a secret field, which may have landed. An action that found
// nothing to aim at leaves the focus alone.
template <class Action>
Status withFocus(Session& session, Action&& action) {
  // Starting from the session's current flag means an action that never updates the focus hands
  // the same value back.
  runner::Focus focus{session.focusSecret};
  Status done = action(&focus);
  // typeText without a selector reads this flag to decide whether the text it records is secret.
  session.focusSecret = focus.secret;
  return done;
}

// A negative outcome of an assertion is its failure.
Expected<Outcome> asserted(bool held) {
  // The same false that waitVisible returns as a plain result becomes Error::AssertionFailed here,
  // e.g. assertVisible on a selector that never appeared.
  if (!held) return fail(Error::AssertionFailed);
  return outcome::Done{};
}

}  // namespace

// The event is recorded only after the device call succeeded, since a failure returns first; so
// the trace never shows ok for a failed action.
Status appAction(Session& session, AppAction action) {
  VYX_TRY(runAppAction(session.device, action));
  if (session.trace != nullptr) VYX_TRY(runner_events::recordStatusOk(*session.trace, eventKind(action)));
  return {};
}

// Returns the cached capabilities text unchanged; the session and params are not used.
Expected<Outcome> capabilities(Session&, const json::Value*, const Server&) {
  return outcome::Document{std::string(json_rpc_methods::capabilitiesJson())};
}

Expected<Outcome> listDevices(Session& session, const json::Value*, const Server&) {
  VYX_TRY_ASSIGN(auto devices, session.device.listDevices());
  return outcome::Devices{std::move(devices)};
}

// Always answers with the single session id "default"; no session state is created, and
// closeSession correspondingly does nothing.
Expected<Outcome> createSession(Session&, const json::Value*, const Server&) {
  StringWriter out;
  JsonObjectWriter o(out);
  o.str("sessionId", "default");
  VYX_TRY(o.finish());
  return outcome::Document{out.take()};
}

Expected<Outcome> closeSession(Session&, const json::Value*, const Server&) { return outcome::Done{}; }

// Installs first and records the path only on success.
Expected<Outcome> installApp(Session& session, const json::Value* p, const Server&) {
  VYX_TRY_ASSIGN(std::string_view path, params::requiredString(p, "path"));
  VYX_TRY(session.device.install(path));
  if (session.trace != nullptr)
    VYX_TRY(live_trace::recordSimplePayload(*session.trace, event_kinds::kAppInstall, "path", path));
  return outcome::Done{};
}

Expected<Outcome> openLink(Session& session, const json::Value* p, const Server&) {
  VYX_TRY_ASSIGN(std::string_view url, params::requiredString(p, "url"));
  VYX_TRY(session.device.openLink(url));
  if (session.trace != nullptr) {
    // Records status "ok" with the url, leaving the optional middle field empty.
    VYX_TRY(runner_events::recordActionStatus(*session.trace, event_kinds::kAppOpenLink, "ok", std::nullopt, url));
  }
  return outcome::Done{};
}

Expected<Outcome> snapshot(Session& session, const json::Value*, const Server& server) {
  // The device snapshot call is handed the trace pointer, which may be null; the server's snapshot
  // rule then decides what else is recorded.
  VYX_TRY_ASSIGN(auto taken, session.device.snapshot(session.trace));
  VYX_TRY(recordSnapshot(session, server.snapshot, event_kinds::kObserveSnapshot, taken));
  return outcome::Snapshot{std::move(taken), false};
}

Expected<Outcome> semanticSnapshot(Session& session, const json::Value*, const Server& server) {
  VYX_TRY_ASSIGN(auto taken, session.device.snapshot(session.trace));
  // Same capture as snapshot; only the record rule, the event kind and the semantic flag differ,
  // and the flag selects the semantic renderer for the reply.
  VYX_TRY(recordSnapshot(session, server.semanticSnapshot, event_kinds::kObserveSemanticSnapshot, taken));
  return outcome::Snapshot{std::move(taken), true};
}

Expected<Outcome> tap(Session& session, const json::Value* p, const Server&) {
  // The selector is required; the runner performs the tap, and withFocus keeps the focus it
  // reports.
  VYX_TRY_ASSIGN(auto selector, params::selectorParam(p));
  VYX_TRY(withFocus(session, [&](runner::Focus* focus) {
    return runner::tapSelector(session.device, selector, session.trace, session.clock, focus);
  }));
  return outcome::Done{};
}

// With a selector, the runner's action (which records and settles). Into the
// focused field a server records event_kinds::kUiType {"text":..} and does not settle,
// where a scenario's step settles and records nothing; the text is secret
// when the field that has the focus is.
Expected<Outcome> typeText(Session& session, const json::Value* p, const Server&) {
  VYX_TRY_ASSIGN(std::string_view text, params::requiredString(p, "text"));
  VYX_TRY_ASSIGN(auto selector, params::optionalSelector(p));
  // With a selector the runner aims, records and settles; the focus it reports is kept for later
  // untargeted typing.
  if (selector) {
    VYX_TRY(withFocus(session, [&](runner::Focus* focus) {
      return runner::typeTextSelector(session.device, *selector, text, session.trace, session.clock, focus);
    }));
    return outcome::Done{};
  }
  // Without a selector the text goes to whatever holds the focus; e.g. after a tap on a secret
  // field, focusSecret is true and the recorded text is marked secret.
  VYX_TRY(session.device.typeText(text));
  if (session.trace != nullptr) {
    VYX_TRY(runner_events::recordTypeIntoFocus(*session.trace, text, session.focusSecret));
  }
  return outcome::Done{};
}

// Into the focused field a server records the event a scenario's step
// records, but does not settle.
Expected<Outcome> eraseText(Session& session, const json::Value* p, const Server&) {
  // maxChars falls back to step_defaults::kEraseMaxChars when the parameter is absent.
  VYX_TRY_ASSIGN(uint32_t maxChars, params::optionalU32(p, "maxChars", step_defaults::kEraseMaxChars));
  VYX_TRY_ASSIGN(auto selector, params::optionalSelector(p));
  if (selector) {
    VYX_TRY(withFocus(session, [&](runner::Focus* focus) {
      return runner::eraseTextSelector(session.device, *selector, maxChars, session.trace, session.clock, focus);
    }));
    return outcome::Done{};
  }
  VYX_TRY(session.device.eraseText(maxChars));
  if (session.trace != nullptr) VYX_TRY(runner_events::recordEraseText(*session.trace, maxChars));
  return outcome::Done{};
}

Expected<Outcome> swipe(Session& session, const json::Value* p, const Server&) {
  int32_t points[4] = {};
  constexpr std::string_view kNames[4] = {"x1", "y1", "x2", "y2"};
  // Reads x1, y1, x2, y2 in that order into points[0..3]; the first missing or invalid one fails
  // the call before any gesture is made.
  for (size_t i = 0; i < 4; ++i) {
    VYX_TRY_ASSIGN(points[i], params::requiredI32(p, kNames[i]));
  }
  // The duration falls back to step_defaults::kSwipeDurationMs when absent.
  VYX_TRY_ASSIGN(uint32_t durationMs, params::optionalU32(p, "durationMs", step_defaults::kSwipeDurationMs));
  VYX_TRY(session.device.swipe(points[0], points[1], points[2], points[3], durationMs));
  if (session.trace != nullptr) {
    VYX_TRY(runner_events::recordSwipe(*session.trace, points[0], points[1], points[2], points[3], durationMs));
  }
  return outcome::Done{};
}

Expected<Outcome> scrollUntilVisible(Session& session, const json::Value* p, const Server&) {
  VYX_TRY_ASSIGN(auto selector, params::selectorParam(p));
  VYX_TRY_ASSIGN(uint64_t timeout, readTimeout(session, p, step_defaults::kTimeoutMs));
  VYX_TRY_ASSIGN(ScrollDirection direction, params::optionalDirection(p));
  // Not finding the element is a result (Visible{false}), not an error; the direction parameter is
  // optional.
  VYX_TRY_ASSIGN(bool found, runner::scrollUntilVisible(session.device, selector, timeout, direction, session.trace,
                                                        session.clock));
  return outcome::Visible{found};
}

// The selector is the server's parameter ("visible" for "wait.until",
// "selector" for the wait_visible tool).
Expected<Outcome> waitVisible(Session& session, const json::Value* p, const Server& server) {
  // Both the member name and the missing-member error come from the Server, so each server reports
  // an absent selector in its own terms.
  const json::Value* given = params::member(p, server.waitSelector);
  if (given == nullptr) return fail(server.waitSelectorMissing);
  VYX_TRY_ASSIGN(Selector selector, vyx::selector::parseFromJson(*given));
  VYX_TRY_ASSIGN(bool visible, untilVisible(session, selector, p, event_kinds::kWaitVisible));
  return outcome::Visible{visible};
}

Expected<Outcome> waitAny(Session& session, const json::Value* p, const Server&) {
  VYX_TRY_ASSIGN(auto list, params::selectors(p));
  VYX_TRY_ASSIGN(uint64_t timeout, readTimeout(session, p, step_defaults::kTimeoutMs));
  // The runner yields an optional index; an empty one means nothing matched within the timeout,
  // which the JSON-RPC writer renders as false.
  VYX_TRY_ASSIGN(auto index, runner::waitUntilAnyVisible(session.device, list, timeout, session.trace, session.clock));
  return outcome::Matched{index};
}

Expected<Outcome> waitGone(Session& session, const json::Value* p, const Server&) {
  VYX_TRY_ASSIGN(auto selector, params::selectorParam(p));
  // Unlike assertNotVisible, a selector still present at the timeout is reported as Gone{false},
  // not as a failure.
  VYX_TRY_ASSIGN(bool gone, untilNotVisible(session, selector, p, event_kinds::kWaitNotVisible));
  return outcome::Gone{gone};
}

Expected<Outcome> assertVisible(Session& session, const json::Value* p, const Server&) {
  VYX_TRY_ASSIGN(auto selector, params::selectorParam(p));
  VYX_TRY_ASSIGN(bool visible, untilVisible(session, selector, p, event_kinds::kAssertVisible));
  return asserted(visible);
}

Expected<Outcome> assertNotVisible(Session& session, const json::Value* p, const Server&) {
  VYX_TRY_ASSIGN(auto selector, params::selectorParam(p));
  VYX_TRY_ASSIGN(bool gone, untilNotVisible(session, selector, p, event_kinds::kAssertNotVisible));
  return asserted(gone);
}

Expected<Outcome> assertHealthy(Session& session, const json::Value* p, const Server&) {
  // Without a timeout parameter the fallback is 0, not step_defaults::kTimeoutMs as in the other
  // waits.
  VYX_TRY_ASSIGN(uint64_t timeout, readTimeout(session, p, 0));
  VYX_TRY_ASSIGN(bool healthy, runner::assertHealthy(session.device, timeout, session.trace, session.clock));
  return asserted(healthy);
}

Expected<Outcome> validateScenario(Session&, const json::Value* p, const Server&) {
  VYX_TRY_ASSIGN(std::string_view path, params::requiredString(p, "path"));
  // The validation result is written as a document even when the scenario is invalid; only a
  // failed write fails the call.
  validation::Result result = validation::validateFile(std::string(path));
  StringWriter out;
  VYX_TRY(validation_document::writeValidationJson(out, path, result));
  std::string text = out.take();
  // Cutting the trailing whitespace (e.g. "{...}\n" becomes "{...}") lets the text be embedded raw
  // in a reply that must stay one line.
  text.resize(json_rpc_protocol::trimTrailing(text).size());
  return outcome::Document{std::move(text)};
}

}  // namespace vyx::operations::handlers
