// Selector actions (tap, type, erase) and scrolling until visible.

#include "runner/runner_actions.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "fake_device.hpp"

namespace vyx {
namespace {

using test::byText;
using test::FakeDevice;
using test::node;
using test::screen;
using test::TraceFixture;

// Bounds built from this value sum past 32 bits (kMax32 + kMax32), so the cases below check that
// the helpers neither wrap nor reject such coordinates.
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
// A snapshot with no nodes, used as an observation where the element is not shown; in the scroll
// cases its swipes follow the zero-viewport geometry.
const ObservationSnapshot kEmpty = screen({});

// Each case builds one snapshot and checks which node findActionable picks for text Go. The first
// eligible match in snapshot order wins, whatever its size. Hidden, disabled and zero-size nodes
// are skipped. A node must overlap the viewport, and the right border is exclusive: x 1080 on a
// 1080-wide screen misses, while x -50 with width 100 reaches to 50 and hits. A {0, 0} viewport,
// or one whose height is 0, sets no limit. Large coordinates and widths are compared without
// 32-bit overflow.
TEST(RunnerActions, FindActionable) {
  struct Case {
    const char* name;
    std::vector<UiNode> nodes;
    Viewport viewport;
    const char* expected;  // stable id, or "" for none
  };
  const Case cases[] = {
      {"first in snapshot order, even if smaller",
       {node("big", "Go", {0, 0, 500, 500}), node("small", "Go", {0, 0, 2, 2})},
       {},
       "big"},
      {"disabled skipped",
       {node("off", "Go", {0, 0, 10, 10}, true, false), node("on", "Go", {0, 0, 10, 10})},
       {},
       "on"},
      {"zero size skipped", {node("flat", "Go", {0, 0, 10, 0}), node("ok", "Go", {0, 0, 10, 10})}, {}, "ok"},
      {"hidden skipped", {node("h", "Go", {0, 0, 10, 10}, false)}, {}, ""},
      {"left edge on the right border", {node("r", "Go", {1080, 0, 10, 10})}, {1080, 1920}, ""},
      {"reaching in from the left", {node("l", "Go", {-50, 0, 100, 10})}, {1080, 1920}, "l"},
      {"no viewport: anywhere", {node("r", "Go", {1080, 0, 10, 10})}, {0, 0}, "r"},
      {"one viewport dimension 0", {node("r", "Go", {5000, 5000, 10, 10})}, {1080, 0}, "r"},
      {"sums past 32 bits", {node("x", "Go", {kMax32, kMax32, kMax32, kMax32})}, {}, "x"},
      {"huge viewport", {node("x", "Go", {kMax32 - 5, 0, 10, 10})}, {4294967295u, 4294967295u}, "x"},
  };
  for (const Case& c : cases) {
    const ObservationSnapshot snap = screen(c.nodes, c.viewport);
    const UiNode* found = runner::findActionable(snap, byText("Go"));
    // A null result maps to the empty string, so the no-match cases compare against ""; the case
    // name labels any failure.
    EXPECT_EQ(found ? found->stableId : "", c.expected) << c.name;
  }
  // tapPointOf takes the centre by truncating halves: x = 10 + 101/2 = 60 and y = 20 + 51/2 = 45.
  EXPECT_EQ(runner::tapPointOf(node("n", "", {10, 20, 101, 51})), (runner::Point{60, 45}));
  // The centre is clamped, not wrapped. (kMax32 - 1) + kMax32/2 exceeds int32, so x saturates at
  // kMax32, while y = -7 + 3/2 = -6 stays negative.
  EXPECT_EQ(runner::tapPointOf(node("n", "", {kMax32 - 1, -7, kMax32, 3})), (runner::Point{kMax32, -6}));
}

// Counts snapshots and clock sleeps while the element appears only on a chosen observation. The
// slow case's comment implies a 500 ms pause between observations. With instant snapshots that
// gives observations at 0, 500, ..., 5000 ms: eleven in all, with ten pauses. With 2000 ms
// snapshots only three happen before the tap gives up.
TEST(RunnerActions, TapAttempts) {
  struct Case {
    const char* name;
    int foundAt;  // 1-based observation showing the element; 0 for never
    int64_t snapshotCostMs;
    // Expected counts of snapshot calls and clock sleeps. In every case here there is one sleep
    // fewer than snapshots, because the pause comes only between observations.
    int snapshots;
    uint64_t sleeps;
  };
  const Case cases[] = {
      {"first observation", 1, 0, 1, 0},
      {"third observation", 3, 0, 3, 2},
      {"never, instant snapshots", 0, 0, 11, 10},
      {"never, slow snapshots", 0, 2000, 3, 2},  // ends 2000, 4500, 7000
  };
  for (const Case& c : cases) {
    TraceFixture fx;
    FakeDevice dev(Platform::android, &fx.clock);
    // Each snapshot advances the fake clock by this many milliseconds, which is what cuts the
    // attempts in the slow case.
    dev.snapshotCostMs = c.snapshotCostMs;
    // n counts from 0, so the element shows only on observation foundAt. A foundAt of 0 never
    // equals n + 1, so every observation is empty.
    dev.snapshotFn = [&](int n) { return n + 1 == c.foundAt ? screen({node("b", "Go", {10, 20, 101, 51})}) : kEmpty; };
    Status st = runner::tapSelector(dev, byText("Go"), &fx.trace, fx.clock);
    EXPECT_EQ(dev.count("snapshot"), c.snapshots) << c.name;
    EXPECT_EQ(fx.clock.sleeps(), c.sleeps) << c.name;
    // However many attempts there are, exactly one event is recorded: ui.tap on success, or
    // ui.tap.notFound once the attempts run out.
    ASSERT_EQ(fx.events().size(), 1u) << c.name;
    if (c.foundAt) {
      EXPECT_TRUE(st) << c.name;
      // Both the snapshot id suffix and the attempts field equal the observation that found the
      // node. The point is the bounds centre worked out above.
      EXPECT_EQ(fx.events()[0], R"(ui.tap {"snapshotId":"snapshot-)" + std::to_string(c.foundAt) +
                                    R"(","target":"b","x":60,"y":45,"attempts":)" + std::to_string(c.foundAt) +
                                    R"(,"selector":{"text":"Go"}})")
          << c.name;
      // The tap must be the second-to-last device call and a settle the last, so the action waits
      // for the UI after tapping.
      EXPECT_EQ(dev.calls.back(), "settle");
      EXPECT_EQ(dev.calls[dev.calls.size() - 2], "tapPoint 60 45");
    } else {
      EXPECT_EQ(st, fail(Error::SelectorNotFound)) << c.name;
      // rfind at position 0 is a starts-with check; the snapshot id after this prefix depends on
      // how many attempts were made.
      EXPECT_EQ(fx.events()[0].rfind(R"(ui.tap.notFound {"status":"not_found","snapshotId":)", 0), 0u) << c.name;
      EXPECT_EQ(dev.count("tapPoint"), 0);
    }
  }
}

// Device errors end the tap at once and are returned unchanged, rather than being turned into
// SelectorNotFound.
TEST(RunnerActions, TapFailures) {
  // A failing first snapshot ends the tap at once, with no retry and no event.
  {
    TraceFixture fx;
    FakeDevice dev(Platform::android, &fx.clock);
    // The only queued snapshot result is an error, so the first observation fails.
    dev.snapshots = {fail(Error::CommandFailed)};
    EXPECT_EQ(runner::tapSelector(dev, byText("Go"), &fx.trace, fx.clock), fail(Error::CommandFailed));
    // Only the one snapshot call happened: the tap does not retry a failed observation the way it
    // retries a miss.
    EXPECT_EQ(dev.calls, std::vector<std::string>{"snapshot"});
    EXPECT_TRUE(fx.events().empty());
  }
  // A failing tap command: no event, no settle.
  {
    TraceFixture fx;
    FakeDevice dev(Platform::android, &fx.clock);
    // The default bounds from node() give the tap point 50, 25 seen in the expected calls.
    dev.snapshots = {screen({node("b", "Go")})};
    // Only the next tapPoint call fails, with CommandTimedOut.
    dev.failNext("tapPoint", Error::CommandTimedOut);
    EXPECT_EQ(runner::tapSelector(dev, byText("Go"), &fx.trace, fx.clock), fail(Error::CommandTimedOut));
    // The call list ends at the failed tap, so no settle follows it.
    EXPECT_EQ(dev.calls, (std::vector<std::string>{"snapshot", "tapPoint 50 25"}));
    EXPECT_TRUE(fx.events().empty());
  }
}

// On iOS each selector action is first offered to the device's selectorAction. The three blocks
// cover performed, failed and not performed.
TEST(RunnerActions, IosNativeRoad) {
  const Selector go = byText("Go");
  // Performed natively: one event, no snapshot.
  {
    TraceFixture fx;
    FakeDevice dev(Platform::ios, &fx.clock);
    // Answering performed makes the runner skip snapshots and tap points entirely.
    dev.selectorActionFn = [](const SelectorAction&, const Selector&) -> Expected<NativeAction> {
      return NativeAction::performed;
    };
    ASSERT_TRUE(runner::tapSelector(dev, go, &fx.trace, fx.clock));
    EXPECT_EQ(dev.calls, (std::vector<std::string>{"selectorAction tap", "settle"}));
    EXPECT_EQ(fx.events(), std::vector<std::string>{
                               R"(ui.tap {"status":"ok","strategy":"nativeSelector","selector":{"text":"Go"}})"});
    // Type and erase take the same native path, and each adds one event with its own extra field
    // (text or maxChars).
    ASSERT_TRUE(runner::typeTextSelector(dev, go, "hi", &fx.trace, fx.clock));
    ASSERT_TRUE(runner::eraseTextSelector(dev, go, 5, &fx.trace, fx.clock));
    EXPECT_EQ(fx.events()[1],
              R"(ui.type {"status":"ok","strategy":"nativeSelector","selector":{"text":"Go"},"text":"hi"})");
    EXPECT_EQ(fx.events()[2],
              R"(ui.eraseText {"status":"ok","strategy":"nativeSelector","selector":{"text":"Go"},"maxChars":5})");
    // None of the three actions needed a snapshot.
    EXPECT_EQ(dev.count("snapshot"), 0);
  }
  // A native error is recorded as a failed event of the action's kind and returned.
  {
    TraceFixture fx;
    FakeDevice dev(Platform::ios, &fx.clock);
    dev.selectorActionFn = [](const SelectorAction&, const Selector&) -> Expected<NativeAction> {
      // Every native call fails with this error.
      return fail(Error::IosShimResponseNotOk);
    };
    EXPECT_EQ(runner::typeTextSelector(dev, go, "hi", &fx.trace, fx.clock), fail(Error::IosShimResponseNotOk));
    // After a native error there is no snapshot fallback and no settle.
    EXPECT_EQ(dev.calls, std::vector<std::string>{"selectorAction type"});
    EXPECT_EQ(fx.events(), std::vector<std::string>{R"(ui.type {"status":"failed","strategy":"nativeSelector",)"
                                                    R"("error":"IosShimResponseNotOk","selector":{"text":"Go"}})"});
  }
  // Not performed: typing taps (natively first, then by snapshot), types and records without strategy.
  {
    TraceFixture fx;
    FakeDevice dev(Platform::ios, &fx.clock);
    // No selectorActionFn is set, so native actions here are not performed and the snapshot route
    // takes over.
    dev.snapshots = {screen({node("b", "Go")})};
    ASSERT_TRUE(runner::typeTextSelector(dev, go, "hi", &fx.trace, fx.clock));
    // Typing first tries native type. The tap it then makes first tries native tap, and only after
    // that takes a snapshot. A settle follows both the tap and the typing.
    EXPECT_EQ(dev.calls, (std::vector<std::string>{"selectorAction type", "selectorAction tap", "snapshot",
                                                   "tapPoint 50 25", "settle", "typeText hi", "settle"}));
    EXPECT_EQ(fx.kinds(), (std::vector<std::string>{"ui.tap", "ui.type"}));
    // The type event has no strategy field, because the native type was not performed.
    EXPECT_EQ(fx.events()[1], R"(ui.type {"status":"ok","selector":{"text":"Go"},"text":"hi"})");
  }
}

// On Android, typing and erasing each tap the element through a fresh snapshot, settle, send the
// keyboard action, and settle again.
TEST(RunnerActions, TypeAndEraseBySnapshot) {
  TraceFixture fx;
  FakeDevice dev(Platform::android, &fx.clock);
  dev.snapshots = {screen({node("b", "Go")})};
  ASSERT_TRUE(runner::typeTextSelector(dev, byText("Go"), "hi", &fx.trace, fx.clock));
  ASSERT_TRUE(runner::eraseTextSelector(dev, byText("Go"), 5, &fx.trace, fx.clock));
  EXPECT_EQ(dev.calls, (std::vector<std::string>{"snapshot", "tapPoint 50 25", "settle", "typeText hi", "settle",
                                                 "snapshot", "tapPoint 50 25", "settle", "eraseText 5", "settle"}));
  // Each action records its tap event before the event of its own kind.
  EXPECT_EQ(fx.kinds(), (std::vector<std::string>{"ui.tap", "ui.type", "ui.tap", "ui.eraseText"}));
  // The erase event written here carries only maxChars, with no status or selector.
  EXPECT_EQ(fx.events()[3], R"(ui.eraseText {"maxChars":5})");

  // Nothing to tap (as on iOS without a shim): the action ends before typing.
  TraceFixture fx2;
  FakeDevice ios(Platform::ios, &fx2.clock, false);
  // The tap fails with SelectorNotFound, so typeText is never sent and only the not-found event is
  // recorded.
  EXPECT_EQ(runner::typeTextSelector(ios, byText("Go"), "hi", &fx2.trace, fx2.clock), fail(Error::SelectorNotFound));
  EXPECT_EQ(ios.count("typeText"), 0);
  EXPECT_EQ(fx2.kinds(), std::vector<std::string>{"ui.tap.notFound"});
}

// scrollGeometry returns the swipe's x, start y and end y. x is half the width. A downward scroll
// drags from 80% to 30% of the height, and up reverses the two. A zero height falls back to 1280,
// and {0, 0} to 720 by 1280: 1024 = 0.8 x 1280 and 384 = 0.3 x 1280. {1080, 0} mixes 540 with the
// fallback height. In the huge case, 0.8 x 4294967295 clamps to kMax32, and 0.3 x 4294967295 =
// 1288490188.5 truncates to 1288490188.
TEST(RunnerScroll, Geometry) {
  struct Case {
    Viewport viewport;
    ScrollDirection direction;
    runner::ScrollSwipe swipe;
  };
  const Case cases[] = {
      {{0, 0}, ScrollDirection::down, {360, 1024, 384}},
      {{0, 0}, ScrollDirection::up, {360, 384, 1024}},
      {{1080, 2400}, ScrollDirection::down, {540, 1920, 720}},
      {{1080, 0}, ScrollDirection::down, {540, 1024, 384}},
      {{4294967295u, 4294967295u}, ScrollDirection::down, {kMax32, kMax32, 1288490188}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runner::scrollGeometry(c.viewport, c.direction), c.swipe) << c.viewport.width << "x" << c.viewport.height;
  }
}

// scrollUntilVisible takes a snapshot and, while the node is absent and time remains, swipes,
// settles and takes another snapshot. It returns whether the node was found, or a device error.
TEST(RunnerScroll, Cycles) {
  const Selector go = byText("Go");
  const ObservationSnapshot shown = screen({node("b", "Go")}, {1080, 2400});
  // timeoutMs 0: one snapshot decides, no swipe either way.
  {
    TraceFixture fx;
    FakeDevice dev(Platform::android, &fx.clock);
    // With a zero timeout the first snapshot is final: a miss returns false and records a timeout
    // event without swiping.
    EXPECT_EQ(runner::scrollUntilVisible(dev, go, 0, ScrollDirection::down, &fx.trace, fx.clock), false);
    EXPECT_EQ(dev.calls, std::vector<std::string>{"snapshot"});
    EXPECT_EQ(fx.events()[0].rfind(R"(ui.scrollUntilVisible {"status":"timeout","snapshotId":)", 0), 0u);
  }
  // Found on the third snapshot: two swipes, each recorded and settled.
  {
    TraceFixture fx;
    FakeDevice dev(Platform::ios, &fx.clock);
    // The empty snapshots have the zero viewport, so their swipes use the 720 by 1280 fallback.
    // The 1080 by 2400 viewport of shown is never used for a swipe, because the node is found
    // there.
    dev.snapshots = {kEmpty, kEmpty, shown};
    EXPECT_EQ(runner::scrollUntilVisible(dev, go, 5000, ScrollDirection::up, &fx.trace, fx.clock), true);
    // Each swipe moves from the geometry's start y to its end y at a fixed x and lasts 350 ms.
    EXPECT_EQ(dev.calls, (std::vector<std::string>{"snapshot", "swipe 360 384 360 1024 350", "settle", "snapshot",
                                                   "swipe 360 384 360 1024 350", "settle", "snapshot"}));
    // Each swipe adds a ui.scroll event, and the found event comes last with the direction and
    // timeout.
    EXPECT_EQ(
        fx.events(),
        (std::vector<std::string>{
            R"(ui.scroll {"direction":"up","x":360,"y1":384,"y2":1024})",
            R"(ui.scroll {"direction":"up","x":360,"y1":384,"y2":1024})",
            R"(ui.scrollUntilVisible {"status":"ok","target":"b","selector":{"text":"Go"},"direction":"up","timeoutMs":5000})"}));
    EXPECT_EQ(fx.clock.sleeps(), 0u);  // the settle replaces the pause
  }
  // A swipe ending past the deadline: the next snapshot still counts.
  {
    TraceFixture fx;
    FakeDevice dev(Platform::android, &fx.clock);
    dev.snapshots = {kEmpty, shown};
    // Each settle advances the clock by 600 ms, which passes the 500 ms timeout right after the
    // first swipe.
    dev.onCall = [&](const std::string& call) {
      if (call == "settle") fx.clock.advance(600);
    };
    // The observation taken after that swipe is still checked, so the node on the second snapshot
    // is found and true is returned.
    EXPECT_EQ(runner::scrollUntilVisible(dev, go, 500, ScrollDirection::down, &fx.trace, fx.clock), true);
  }
  // A retried snapshot, then a failing swipe.
  {
    TraceFixture fx;
    FakeDevice dev(Platform::android, &fx.clock);
    // The first snapshot fails and is retried. The second is empty, which leads to a swipe that
    // fails.
    dev.snapshots = {fail(Error::CommandTimedOut), kEmpty};
    dev.failNext("swipe", Error::IosXCTestShimRequired);
    // The swipe error becomes the result instead of false.
    EXPECT_EQ(runner::scrollUntilVisible(dev, go, 5000, ScrollDirection::down, &fx.trace, fx.clock),
              fail(Error::IosXCTestShimRequired));
    // Only the retry event is recorded: the failed swipe writes no ui.scroll event and no closing
    // event.
    EXPECT_EQ(fx.events(),
              std::vector<std::string>{
                  R"(observe.retry {"status":"retry","kind":"ui.scrollUntilVisible","error":"CommandTimedOut"})"});
    // The single sleep is the pause before retrying the failed snapshot.
    EXPECT_EQ(fx.clock.sleeps(), 1u);
  }
}

}  // namespace
}  // namespace vyx
