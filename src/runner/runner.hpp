#pragma once
// The step executor and the scenario loop, written once over the Device
// interface. Including this header also gives the single actions, waits and
// assertions that the servers call directly, one request at a time, each with
// the session's Device and its optional TraceWriter:
//   runner_actions.hpp: tapSelector, typeTextSelector, eraseTextSelector,
//     scrollUntilVisible;
//   runner_waits.hpp: untilVisibleKind, untilNotVisibleKind (with the event
//     kinds "wait.visible", "assert.visible", "wait.notVisible",
//     "assert.notVisible"), waitUntilAnyVisible, assertNoneVisible,
//     assertHealthy, isVisibleNow.
// The clock defaults to the system clock.

#include <span>

#include "base/clock.hpp"
#include "base/errors.hpp"
#include "devices/device.hpp"
#include "model/scenario.hpp"
#include "model/step_defaults.hpp"
#include "runner/runner_actions.hpp"
#include "runner/runner_waits.hpp"
#include "trace/trace.hpp"

namespace vyx::runner {

// The time-out of assertVisible and assertNotVisible steps without one.
inline constexpr uint64_t kDefaultAssertTimeoutMs = step_defaults::kTimeoutMs;

// Performs one step; nested steps of optional, whenVisible and repeat run
// with the same device, trace writer and clock.
Status executeStep(Device& device, const Step& step, TraceWriter* trace, Clock& clock);

// Runs the steps in order; the first error is returned at once.
Status runSteps(Device& device, std::span<const Step> steps, TraceWriter* trace, Clock& clock);

// Runs the whole scenario. With a trace writer it starts and finishes the
// manifest and records "scenario.start", one "step.done" per top-level step,
// and on failure "step.error" and "scenario.end". Without one it is the plain
// step loop. A top-level step fails with OutOfMemory when memory runs out
// inside it, and with Interrupted when the program is interrupted while it
// runs (base/signals.hpp; neither optional nor whenVisible skips that).
Status runScenario(Device& device, const Scenario& scenario, TraceWriter* trace, Clock& clock);

// Fails a traced run whose scenario passed when the program was interrupted
// once its steps were over (while the screen recording was stopped and
// pulled, say): records one more "scenario.end", status "failed" and error
// "Interrupted", which the trace's readers take over the earlier one, and
// finishes the manifest the same way. Both are tried; the first failure is
// returned.
Status recordLateInterruption(TraceWriter& trace, const Scenario& scenario);

}  // namespace vyx::runner
