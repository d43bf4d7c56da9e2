// The step executor and the scenario loop: the exact event stream of each
// control-flow construct in a real trace directory.

#include "runner/runner.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <limits>
#include <new>

#include "base/signals.hpp"
#include "fake_clock.hpp"
#include "fake_device.hpp"
#include "json/json.hpp"

namespace vyx {
namespace {

using test::byText;
using test::FakeDevice;
using test::node;
using test::screen;
using test::TraceFixture;
using Events = std::vector<std::string>;

// Builders that wrap one step kind each in a Step, so the scenarios below read as nested calls.
// Every selector they build matches by text alone, and the time-outs are in milliseconds.
Step launch() { return Step{step::Launch{}}; }
Step stop() { return Step{step::Stop{}}; }
Step pressBack() { return Step{step::PressBack{}}; }
Step hideKeyboard() { return Step{step::HideKeyboard{}}; }
Step tap(std::string text) { return Step{step::Tap{byText(std::move(text))}}; }
Step waitVisible(std::string text, uint64_t ms) { return Step{step::WaitVisible{byText(std::move(text)), ms}}; }
// optional, whenVisible and repeat take their inner steps by value and move them in, so one
// builder call can nest directly inside another.
Step optional(Step inner) { return Step{step::Optional(std::move(inner))}; }
Step whenVisible(std::string text, uint64_t ms, std::vector<Step> steps) {
  return Step{step::WhenVisible{byText(std::move(text)), ms, std::move(steps)}};
}
Step repeat(uint32_t times, std::vector<Step> steps) { return Step{step::Repeat{times, std::move(steps)}}; }

// The fixed name and appId are what the scenario.start, scenario.end and manifest assertions below
// expect.
Scenario scenario(std::vector<Step> steps) {
  Scenario s;
  s.name = "smoke";
  s.appId = "com.example.app";
  s.steps = std::move(steps);
  return s;
}

// Reads trace.json from the fixture's directory. A parse failure is reported as a test failure,
// and a default json::Value is returned so the caller's checks still run.
json::Value manifest(const TraceFixture& fx) {
  Expected<json::Value> v = json::parseValue(test::readFile(fx.dir.file("trace.json")));
  EXPECT_TRUE(v);
  return v ? *v : json::Value{};
}

// Makes every later event fail: a directory takes the event log's place.
void breakEventLog(const TraceFixture& fx) {
  // The file has to be removed first: create_directory fails when a non-directory with that name
  // already exists.
  std::filesystem::remove(fx.dir.file("events.jsonl"));
  std::filesystem::create_directory(fx.dir.file("events.jsonl"));
}

// One node with stable id "b" and text "Go", shared by the tests that need the Go button on
// screen.
const ObservationSnapshot kGo = screen({node("b", "Go")});

// With no steps the run records only the start and end events, and the manifest says passed with a
// null failedStepIndex.
TEST(Runner, EmptyScenario) {
  TraceFixture fx;
  FakeDevice dev(Platform::android, &fx.clock);
  ASSERT_TRUE(runner::runScenario(dev, scenario({}), &fx.trace, fx.clock));
  EXPECT_EQ(fx.events(),
            (Events{R"(scenario.start {"value":"smoke"})", R"(scenario.end {"value":"smoke","status":"passed"})"}));
  json::Value m = manifest(fx);
  EXPECT_EQ(m.get("status")->string, "passed");
  EXPECT_EQ(m.get("appId")->string, "com.example.app");
  EXPECT_TRUE(m.get("failedStepIndex")->isNull());
}

TEST(Runner, FirstFailingStepEndsTheRun) {
  TraceFixture fx;
  FakeDevice dev(Platform::android, &fx.clock);
  // The single queued screen answers both the tap's look and the wait's look.
  dev.snapshots = {kGo};
  // Launch and tap succeed. The zero-time-out wait fails after one look, so pressBack at index 3
  // never runs.
  Status st = runner::runScenario(dev, scenario({launch(), tap("Go"), waitVisible("Missing", 0), pressBack()}),
                                  &fx.trace, fx.clock);
  EXPECT_EQ(st, fail(Error::WaitTimeout));
  EXPECT_EQ(
      fx.events(),
      (Events{
          R"(scenario.start {"value":"smoke"})",
          R"(app.launch {"status":"ok"})",
          R"(step.done {"index":0})",
          R"(ui.tap {"snapshotId":"snapshot-1","target":"b","x":50,"y":25,"attempts":1,"selector":{"text":"Go"}})",
          R"(step.done {"index":1})",
          R"(wait.visible {"status":"timeout","timeoutMs":0,"snapshotId":"snapshot-2","selectors":[{"text":"Missing"}],)"
          R"("activePackage":null,"activeActivity":null,"visibleTexts":["Go"],"hiddenCandidates":[],)"
          R"("disabledCandidates":[],"offscreenCandidates":[],)"
          R"("nearestTextMatches":[{"stableId":"b","text":"Go","score":7,"enabled":true,"visible":true}]})",
          R"(step.error {"index":2,"error":"WaitTimeout"})",
          R"(scenario.end {"value":"smoke","status":"failed","failedStepIndex":2,"error":"WaitTimeout"})",
      }));
  // Launch and tap are each followed by a settle. The wait takes one snapshot and does not settle,
  // and no pressBack call appears.
  EXPECT_EQ(dev.calls, (Events{"launch", "settle", "snapshot", "tapPoint 50 25", "settle", "snapshot"}));
  // The manifest repeats what scenario.end says: the status, the index of the failing step and the
  // error name.
  json::Value m = manifest(fx);
  EXPECT_EQ(m.get("status")->string, "failed");
  EXPECT_EQ(m.get("failedStepIndex")->integer, 2);
  EXPECT_EQ(m.get("error")->string, "WaitTimeout");
}

TEST(Runner, OptionalSwallowsTheInnerFailure) {
  TraceFixture fx;
  FakeDevice dev(Platform::android, &fx.clock);
  // The tap's failure is recorded as ui.tap.notFound and turned into a step.optional skip. The
  // scenario then goes on to pressBack, and each top-level step still gets its step.done.
  ASSERT_TRUE(runner::runScenario(dev, scenario({optional(tap("Missing")), pressBack()}), &fx.trace, fx.clock));
  std::vector<std::string> kinds = fx.kinds();
  EXPECT_EQ(kinds, (Events{"scenario.start", "ui.tap.notFound", "step.optional", "step.done", "ui.pressBack",
                           "step.done", "scenario.end"}));
  // The skip event names the error it swallowed; it sits after scenario.start and ui.tap.notFound.
  EXPECT_EQ(fx.events()[2], R"(step.optional {"status":"skipped","error":"SelectorNotFound"})");
  EXPECT_EQ(manifest(fx).get("status")->string, "passed");
  // Without a trace the failure passes silently.
  FakeDevice quiet(Platform::android, &fx.clock);
  // Without a trace, executeStep still returns success when the device has no Go node.
  EXPECT_TRUE(runner::executeStep(quiet, optional(tap("Missing")), nullptr, fx.clock));
}

TEST(Runner, WhenVisible) {
  struct Case {
    const char* name;
    uint64_t timeoutMs;
    Expected<ObservationSnapshot> snap;
    Events events;  // between scenario.start and scenario.end
    int snapshots;
  };
  const std::string skipped = R"(step.whenVisible.skipped {"selector":{"text":"Go"}})";
  // A time-out of 0 is a single look that records no wait.visible event. A time-out of 1000 is a
  // polled wait that records wait.visible whether it hits or misses. In "never shows" the one
  // empty screen answers three looks before the skip. Nested steps get no step.done of their own;
  // only index 0 appears.
  const Case cases[] = {
      {"absent, one look", 0, screen({}), {skipped, R"(step.done {"index":0})"}, 1},
      {"probe fails",
       0,
       fail(Error::CommandFailed),
       {R"(step.whenVisible.skipped {"selector":{"text":"Go"},"error":"CommandFailed"})", R"(step.done {"index":0})"},
       1},
      {"never shows", 1000, screen({}), {"wait.visible", skipped, R"(step.done {"index":0})"}, 3},
      {"shows: nested steps run",
       1000,
       kGo,
       {R"(wait.visible {"status":"ok","target":"b","selector":{"text":"Go"},"timeoutMs":1000})",
        R"(ui.pressBack {"status":"ok"})", R"(step.done {"index":0})"},
       1},
  };
  for (const Case& c : cases) {
    TraceFixture fx;
    FakeDevice dev(Platform::android, &fx.clock);
    dev.snapshots = {c.snap};
    ASSERT_TRUE(
        runner::runScenario(dev, scenario({whenVisible("Go", c.timeoutMs, {pressBack()})}), &fx.trace, fx.clock))
        << c.name;
    Events ev = fx.events();
    // The two extra events are scenario.start and scenario.end, which the per-case lists leave
    // out.
    ASSERT_EQ(ev.size(), c.events.size() + 2) << c.name;
    for (size_t i = 0; i < c.events.size(); ++i) {
      // A bare kind stands for any payload of that kind.
      const bool kindOnly = c.events[i].find(' ') == std::string::npos;
      // ev is read one place ahead of c.events, which skips scenario.start.
      EXPECT_EQ(kindOnly ? ev[i + 1].substr(0, ev[i + 1].find(' ')) : ev[i + 1], c.events[i]) << c.name;
    }
    // The snapshot count tells a single probe (1) apart from a polled wait (3 looks over 1000 ms).
    EXPECT_EQ(dev.count("snapshot"), c.snapshots) << c.name;
  }
  // A nested step's error is not swallowed.
  TraceFixture fx;
  FakeDevice dev(Platform::android, &fx.clock);
  dev.snapshots = {kGo};
  dev.failNext("pressBack", Error::CommandFailed);
  // pressBack fails inside the body. The error comes back from executeStep instead of becoming a
  // skip, and the rest of the body is abandoned.
  EXPECT_EQ(runner::executeStep(dev, whenVisible("Go", 0, {pressBack(), hideKeyboard()}), &fx.trace, fx.clock),
            fail(Error::CommandFailed));
  EXPECT_EQ(dev.count("hideKeyboard"), 0);
}

TEST(Runner, Repeat) {
  TraceFixture fx;
  FakeDevice dev(Platform::android, &fx.clock);
  // Zero iterations run nothing and record nothing.
  ASSERT_TRUE(runner::executeStep(dev, repeat(0, {pressBack()}), &fx.trace, fx.clock));
  EXPECT_TRUE(fx.events().empty());
  ASSERT_TRUE(runner::executeStep(dev, repeat(3, {pressBack(), hideKeyboard()}), &fx.trace, fx.clock));
  EXPECT_EQ(dev.count("pressBack"), 3);
  EXPECT_EQ(dev.count("hideKeyboard"), 3);
  Events ev = fx.events();
  // Each of the three iterations records its marker plus one event for each of its two body steps:
  // 3 × 3 = 9, with the markers at 0, 3 and 6.
  ASSERT_EQ(ev.size(), 9u);
  EXPECT_EQ(ev[0], R"(step.repeat.iteration {"iteration":1,"times":3})");
  EXPECT_EQ(ev[6], R"(step.repeat.iteration {"iteration":3,"times":3})");
  // An empty body still records its iterations; a failing body stops every iteration.
  TraceFixture fx2;
  // fx2 has its own trace and clock but drives the same device, and an empty body makes no device
  // call.
  ASSERT_TRUE(runner::executeStep(dev, repeat(2, {}), &fx2.trace, fx2.clock));
  EXPECT_EQ(fx2.kinds(), (Events{"step.repeat.iteration", "step.repeat.iteration"}));
  FakeDevice failing(Platform::android, &fx.clock);
  // The first pressBack fails. hideKeyboard and the two remaining iterations are never reached, so
  // the device sees exactly one call.
  failing.failNext("pressBack", Error::CommandTimedOut);
  EXPECT_EQ(runner::executeStep(failing, repeat(3, {pressBack(), hideKeyboard()}), nullptr, fx.clock),
            fail(Error::CommandTimedOut));
  EXPECT_EQ(failing.calls, Events{"pressBack"});
}

TEST(Runner, PlainSteps) {
  TraceFixture fx;
  FakeDevice dev(Platform::android, &fx.clock);
  step::TypeText type;
  type.text = "hello";
  step::EraseText erase;
  erase.maxChars = 12;
  // The swipe's negative x1 reaches the device and the event unchanged.
  const std::vector<Step> steps = {
      stop(),
      Step{step::ClearState{}},
      Step{type},
      Step{erase},
      Step{step::Swipe{-1, 2, 3, 4, 300}},
      Step{step::OpenLink{"app://home"}},
      Step{step::Snapshot{}},
  };
  ASSERT_TRUE(runner::runSteps(dev, steps, &fx.trace, fx.clock));
  // typeText, eraseText, swipe and openLink are each followed by a settle. stop and clearState are
  // not, and the Snapshot step only observes.
  EXPECT_EQ(dev.calls, (Events{"stop", "clearState", "typeText hello", "settle", "eraseText 12", "settle",
                               "swipe -1 2 3 4 300", "settle", "openLink app://home", "settle", "snapshot"}));
  // runSteps records no step.done, and stop, clearState and typeText record no event of their own,
  // so only four events appear.
  EXPECT_EQ(fx.events(), (Events{
                             R"(ui.eraseText {"maxChars":12})",
                             R"(ui.swipe {"status":"ok","x1":-1,"y1":2,"x2":3,"y2":4,"durationMs":300})",
                             R"(app.openLink {"status":"ok","url":"app://home"})",
                             "observe.snapshot {\"value\":\"" + fx.dir.file("artifacts/snapshot-1.json") + "\"}",
                         }));
  EXPECT_TRUE(test::fileExists(fx.dir.file("artifacts/snapshot-1.json")));

  // A failing launch records the failure and does not settle.
  FakeDevice broken(Platform::android, &fx.clock);
  broken.failNext("launch", Error::CommandFailed);
  // The queued failing snapshot is what the Snapshot step below receives.
  broken.snapshots = {fail(Error::CommandFailed)};
  // This appends to the same trace used above, so back() is the failed launch event.
  EXPECT_EQ(runner::executeStep(broken, launch(), &fx.trace, fx.clock), fail(Error::CommandFailed));
  EXPECT_EQ(fx.events().back(), R"(app.launch {"status":"failed","error":"CommandFailed"})");
  // Without a trace a snapshot step still observes, and fails with the device.
  EXPECT_EQ(runner::executeStep(broken, Step{step::Snapshot{}}, nullptr, fx.clock), fail(Error::CommandFailed));
  // No settle follows the failed launch, and the Snapshot step still reached the device although
  // no trace was given.
  EXPECT_EQ(broken.calls, (Events{"launch", "snapshot"}));
}

TEST(Runner, StepResultsOfWaitsAndAssertions) {
  FakeClock clock;
  FakeDevice dev(Platform::android, &clock);
  // assertVisible without a time-out waits 5000 ms: 11 observations 500 ms apart.
  EXPECT_EQ(runner::executeStep(dev, Step{step::AssertVisible{byText("Go"), std::nullopt}}, nullptr, clock),
            fail(Error::AssertionFailed));
  // Eleven looks span 0 to 5000 ms inclusive: 5000 / 500 gives 10 pauses, plus the first look.
  EXPECT_EQ(dev.count("snapshot"), 11);
  // From here every look sees Go. Each case below therefore fails at time-out 0 with its own
  // step's error.
  dev.snapshots = {kGo};
  const Selector go = byText("Go");
  struct Case {
    Step step;
    Error expected;
  };
  // Waits fail with WaitTimeout and assertions with AssertionFailed. ScrollUntilVisible reports a
  // target it never reached as a wait time-out.
  const Case cases[] = {
      {Step{step::WaitNotVisible{go, 0}}, Error::WaitTimeout},
      {Step{step::WaitAny{{byText("Other")}, 0}}, Error::WaitTimeout},
      {Step{step::AssertNotVisible{go, 0}}, Error::AssertionFailed},
      {Step{step::AssertNoneVisible{{go}, 0}}, Error::AssertionFailed},
      {Step{step::ScrollUntilVisible{byText("Other"), 0, ScrollDirection::down}}, Error::WaitTimeout},
  };
  for (const Case& c : cases) {
    // stepKindName labels which case failed.
    EXPECT_EQ(runner::executeStep(dev, c.step, nullptr, clock), fail(c.expected)) << stepKindName(c.step.kind());
  }
  // A node whose text matches a known error overlay makes the health assertion fail, even with a
  // time-out of 0.
  dev.snapshots = {screen({node("e", "Invariant Violation: boom")})};
  EXPECT_EQ(runner::executeStep(dev, Step{step::AssertHealthy{0}}, nullptr, clock), fail(Error::AssertionFailed));
}

// A clock that only records what it is asked to sleep.
class RecordingClock final : public Clock {
 public:
  // Both clocks read 0 forever, so the recorded sleep requests are the only trace of what the step
  // did.
  int64_t monotonicMs() override { return 0; }
  int64_t wallClockMs() override { return 0; }
  void sleepMs(uint64_t ms) override { slept.push_back(ms); }
  std::vector<uint64_t> slept;
};

TEST(Runner, SleepHandsTheWholeDurationToTheClock) {
  RecordingClock clock;
  FakeDevice dev;
  // The largest uint64_t and 0 must each reach sleepMs as a single call, neither split nor
  // clamped.
  constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max();
  ASSERT_TRUE(runner::executeStep(dev, Step{step::Sleep{kHuge}}, nullptr, clock));
  ASSERT_TRUE(runner::executeStep(dev, Step{step::Sleep{0}}, nullptr, clock));
  EXPECT_EQ(clock.slept, (std::vector<uint64_t>{kHuge, 0}));
}

// Interrupted and OutOfMemory end the scenario wherever they come from: no
// optional or whenVisible turns them into a skip, and the run ends through
// the ordinary failure road.
TEST(Runner, InterruptionAndOutOfMemoryAreNeverSkipped) {
  // Each case puts the failure under a construct that would otherwise turn a failing step into a
  // skip.
  struct Case {
    const char* name;
    Step step;
    bool throws;     // the device runs out of memory (std::bad_alloc); else it reports Interrupted
    bool seesFirst;  // the first snapshot succeeds (the element shows), the next ones fail
  };
  // In the last case the first look finds Go, so the whenVisible body runs; the snapshot taken for
  // the tap inside repeat then throws.
  const Case cases[] = {
      {"optional, interrupted", optional(tap("Go")), false, false},
      {"whenVisible probe, interrupted", whenVisible("Go", 0, {pressBack()}), false, false},
      {"optional, out of memory", optional(tap("Go")), true, false},
      {"repeat in whenVisible, out of memory", whenVisible("Go", 1000, {repeat(2, {tap("Go")})}), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceFixture fx;
    FakeDevice dev(Platform::android, &fx.clock);
    const Error expected = c.throws ? Error::OutOfMemory : Error::Interrupted;
    // n counts earlier snapshot calls from 0. A thrown std::bad_alloc must come out of the run as
    // OutOfMemory, not escape it.
    dev.snapshotFn = [&](int n) -> Expected<ObservationSnapshot> {
      if (n == 0 && c.seesFirst) return kGo;
      if (c.throws) throw std::bad_alloc();
      return fail(Error::Interrupted);
    };
    Status st = runner::runScenario(dev, scenario({launch(), c.step, pressBack()}), &fx.trace, fx.clock);
    EXPECT_EQ(st, fail(expected));
    std::vector<std::string> ev = fx.events();
    ASSERT_GE(ev.size(), 2u);
    const std::string name(errorName(expected));
    // The launch is index 0, so the construct under test is always index 1. Its step.error comes
    // just before scenario.end.
    EXPECT_EQ(ev[ev.size() - 2], R"(step.error {"index":1,"error":")" + name + R"("})");
    EXPECT_EQ(ev.back(),
              R"(scenario.end {"value":"smoke","status":"failed","failedStepIndex":1,"error":")" + name + R"("})");
    for (const std::string& e : ev) {
      EXPECT_EQ(e.find("step.optional"), std::string::npos) << e;
      EXPECT_EQ(e.find("step.whenVisible.skipped"), std::string::npos) << e;
    }
    EXPECT_EQ(manifest(fx).get("error")->string, name);
    // Neither the trailing pressBack nor any nested one is reached.
    EXPECT_EQ(dev.count("pressBack"), 0);
  }
}

// A step that ran while the program was interrupted fails, also when what
// it did succeeded; the real clock's sleep ends at once.
TEST(Runner, AStepDuringAnInterruptionFails) {
  TraceFixture fx;
  FakeDevice dev(Platform::android, &fx.clock);
  signals::Handlers handlers(signals::Answer::interrupt);
  // Raising SIGINT while the handlers answer with interrupt puts the process in the interrupted
  // state before the run starts.
  ASSERT_EQ(::raise(SIGINT), 0);
  // With the real clock, a 600000 ms sleep would block for ten minutes unless the interruption
  // ended it at once.
  EXPECT_EQ(runner::runScenario(dev, scenario({Step{step::Sleep{600000}}, pressBack()}), &fx.trace, systemClock()),
            fail(Error::Interrupted));
  EXPECT_EQ(fx.kinds(), (Events{"scenario.start", "step.error", "scenario.end"}));
  EXPECT_EQ(fx.events()[1], R"(step.error {"index":0,"error":"Interrupted"})");
  // The Sleep step touches no device, and the run ends before pressBack.
  EXPECT_TRUE(dev.calls.empty());
  // The interrupted state is still set, so this run fails as well, even though pressBack and its
  // settle reached the device.
  EXPECT_EQ(runner::runScenario(dev, scenario({pressBack()}), nullptr, fx.clock), fail(Error::Interrupted));
  EXPECT_EQ(dev.calls, (Events{"pressBack", "settle"}));
}

TEST(Runner, WithoutTrace) {
  FakeClock clock;
  FakeDevice dev(Platform::ios, &clock);
  // Only stop fails. pressBack runs and settles first, and hideKeyboard is never called.
  dev.failNext("stop", Error::CommandFailed);
  EXPECT_EQ(runner::runScenario(dev, scenario({pressBack(), stop(), hideKeyboard()}), nullptr, clock),
            fail(Error::CommandFailed));
  EXPECT_EQ(dev.calls, (Events{"pressBack", "settle", "stop"}));
  // An empty scenario passes without a trace, on the same device after the failed run.
  EXPECT_TRUE(runner::runScenario(dev, scenario({}), nullptr, clock));
}

TEST(Runner, RecordingFailures) {
  // A failing "step.done" is returned at once: no step.error, scenario.end or finished manifest.
  {
    TraceFixture fx;
    FakeDevice dev(Platform::android, &fx.clock);
    // The log breaks while stop is running, after the step has begun and before its step.done can
    // be written.
    dev.onCall = [&](const std::string& call) {
      if (call == "stop") breakEventLog(fx);
    };
    Status st = runner::runScenario(dev, scenario({stop(), pressBack()}), &fx.trace, fx.clock);
    ASSERT_FALSE(st);
    // The write error ends the run, so pressBack is never called.
    EXPECT_EQ(dev.calls, Events{"stop"});
    // The manifest keeps its running status because the run never reached its end.
    EXPECT_EQ(manifest(fx).get("status")->string, "running");
  }
  // A failing "step.error" replaces the step's error.
  {
    TraceFixture fx;
    FakeDevice dev(Platform::android, &fx.clock);
    dev.failNext("stop", Error::CommandFailed);
    dev.onCall = [&](const std::string& call) {
      if (call == "stop") breakEventLog(fx);
    };
    Status st = runner::runScenario(dev, scenario({stop()}), &fx.trace, fx.clock);
    ASSERT_FALSE(st);
    // The step's CommandFailed is replaced by the error from writing step.error.
    EXPECT_NE(st.error(), Error::CommandFailed);
    EXPECT_EQ(manifest(fx).get("status")->string, "running");
  }
  // A failing "app.launch" failure event, or "step.optional", is returned in place of the device error.
  for (const Step& step : {launch(), optional(launch())}) {
    TraceFixture fx;
    FakeDevice dev(Platform::android, &fx.clock);
    dev.failNext("launch", Error::CommandFailed);
    dev.onCall = [&](const std::string& call) {
      if (call == "launch") breakEventLog(fx);
    };
    Status st = runner::executeStep(dev, step, &fx.trace, fx.clock);
    ASSERT_FALSE(st) << stepKindName(step.kind());
    EXPECT_NE(st.error(), Error::CommandFailed);
  }
}

}  // namespace
}  // namespace vyx
