// The failure diagnostics payload and the error-overlay check.

#include "runner/runner_diagnostics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "fake_device.hpp"
#include "runner/health.hpp"

namespace vyx {
namespace {

using test::byText;
using test::node;
using test::screen;
namespace diag = runner_diagnostics;

// Writes one diagnostics payload through a trace with default options and returns the raw JSON
// text; the write itself is expected to succeed.
std::string payload(std::string_view status, std::optional<std::string_view> strategy,
                    const std::vector<Selector>& selectors, const ObservationSnapshot& snap,
                    std::optional<uint64_t> timeoutMs) {
  test::TraceFixture fx;
  StringWriter w;
  EXPECT_TRUE(diag::writePayload(w, fx.trace, status, strategy, selectors, snap, timeoutMs));
  return w.str();
}

// Expected JSON for one candidate entry. The defaults from node() give the class name, a null
// contentDesc and resourceId, and 100 by 50 bounds at (x, 0). The key order must match the
// writer's.
std::string candidate(std::string_view id, std::string_view text, bool enabled, bool visible, int x = 0) {
  return R"({"stableId":")" + std::string(id) + R"(","className":"android.widget.TextView","text":")" +
         std::string(text) + R"(","contentDesc":null,"resourceId":null,"bounds":{"x":)" + std::to_string(x) +
         R"(,"y":0,"width":100,"height":50},"enabled":)" + (enabled ? "true" : "false") +
         ",\"visible\":" + (visible ? "true" : "false") + "}";
}

// n2 is hidden, n3 disabled and n4 offscreen (x 2000 on a 1080-wide screen); each matches Login
// exactly, so each is listed as a candidate. visibleTexts takes a node's text when it is set,
// otherwise its contentDesc. It leaves out hidden nodes and empty labels, so n5's empty text drops
// it despite its description, while n6 contributes Help. nearestTextMatches holds only n1 and n6,
// in ascending score: against Login, Log in scores 3 and Help scores 5.
TEST(RunnerDiagnostics, FullPayload) {
  ObservationSnapshot snap = screen(
      {
          node("n1", "Log in"),
          node("n2", "Login", {0, 0, 100, 50}, /*visible=*/false),
          node("n3", "Login", {0, 0, 100, 50}, true, /*enabled=*/false),
          node("n4", "Login", {2000, 0, 100, 50}),
          node("n5", ""),
          node("n6", std::nullopt),
      },
      {1080, 1920});
  // The payload echoes these snapshot fields; activeActivity stays unset and is written as null.
  snap.id = "snapshot-3";
  snap.activePackage = "com.app";
  // nodes[4] is n5 and nodes[5] is n6.
  snap.nodes[4].contentDesc = "icon";
  snap.nodes[5].contentDesc = "Help";
  const std::string expected =
      R"({"status":"timeout","timeoutMs":5000,"snapshotId":"snapshot-3","selectors":[{"text":"Login"}],)"
      R"("activePackage":"com.app","activeActivity":null,"visibleTexts":["Log in","Login","Login","Help"],)"
      R"("hiddenCandidates":[)" +
      candidate("n2", "Login", true, false) + R"(],"disabledCandidates":[)" + candidate("n3", "Login", false, true) +
      R"(],"offscreenCandidates":[)" + candidate("n4", "Login", true, true, 2000) +
      R"(],"nearestTextMatches":[{"stableId":"n1","text":"Log in","score":3,"enabled":true,"visible":true},)"
      R"({"stableId":"n6","text":"Help","score":5,"enabled":true,"visible":true}]})";
  // No strategy is given, so that key is absent and timeoutMs comes right after status.
  EXPECT_EQ(payload("timeout", std::nullopt, {byText("Login")}, snap, 5000), expected);
}

// Through the trace, the event kind goes before the payload. The strategy sits between status and
// timeoutMs, a timeout of 0 is still written, and an empty snapshot gives null package fields and
// empty arrays.
TEST(RunnerDiagnostics, EmptySnapshotAndStrategyThroughTrace) {
  test::TraceFixture fx;
  ObservationSnapshot snap;
  snap.id = "s";
  const std::vector<Selector> none;
  ASSERT_TRUE(diag::recordWithOptions(fx.trace, "wait.any", "timeout", "nativeSelector", none, snap, 0));
  EXPECT_EQ(fx.events(),
            std::vector<std::string>{
                R"(wait.any {"status":"timeout","strategy":"nativeSelector","timeoutMs":0,"snapshotId":"s",)"
                R"("selectors":[],"activePackage":null,"activeActivity":null,"visibleTexts":[],)"
                R"("hiddenCandidates":[],"disabledCandidates":[],"offscreenCandidates":[],)"
                R"("nearestTextMatches":[]})"});
}

// A node whose texts the trace's snapshot hides (its resource id holds a
// sensitive word or a denied entry, and no allowed one) shows the snapshot's
// marker in "visibleTexts" and the candidate lists, untouched by the text
// rules (a deny-list entry that the marker holds would make another marker
// of it), and no "nearestTextMatches" entry tells how near its text is.
// Plain and allowed nodes keep their texts.
TEST(RunnerDiagnostics, NodesTheSnapshotHidesStayHidden) {
  TraceOptions options;
  options.denylistText = {"REDACTED"};
  options.denylistResourceIds = {"pin_entry"};
  options.allowlistResourceIds = {"auth_banner"};
  test::TraceFixture fx(options);
  auto with = [](UiNode n, std::optional<std::string> id, std::optional<std::string> desc) {
    n.resourceId = test::keptOrNone(id);
    n.contentDesc = test::keptOrNone(desc);
    return n;
  };
  // In the expected output, the nodes with password_field, pin_entry, secret_box and token_view
  // ids show the marker, while the allow-listed auth_banner keeps its text.
  ObservationSnapshot snap = screen(
      {
          with(node("title", "Sign-In"), "com.x:id/title", std::nullopt),
          with(node("pw", "Sign in-Kq1"), "com.x:id/password_field", "pw-Kq2"),
          with(node("pin", "Kq3", {0, 0, 100, 50}, true, /*enabled=*/false), "com.x:id/pin_entry", "PIN Kq4"),
          with(node("banner", "Auth is on"), "com.x:id/auth_banner", std::nullopt),
          with(node("box", "Sign in", {0, 0, 100, 50}, /*visible=*/false), "com.x:id/secret_box", std::nullopt),
          with(node("tok", std::nullopt), "com.x:id/token_view", "Kq5"),
          node("plain", "Sign in", {0, 0, 100, 50}, true, /*enabled=*/false),
      },
      {1080, 1920});
  snap.id = "snapshot-1";
  // A second selector by resource id makes the disabled pin node a candidate even though its text
  // is hidden.
  Selector pin;
  pin.resourceId = "com.x:id/pin_entry";
  ASSERT_TRUE(diag::recordWithOptions(fx.trace, "ui.tap.notFound", "not_found", std::nullopt,
                                      std::vector<Selector>{byText("Sign in"), pin}, snap, std::nullopt));
  // The marker as a quoted JSON string, in the form it takes inside texts and descriptions.
  const std::string m = R"("[REDACTED:secret]")";
  auto entry = [](std::string_view id, std::string_view text, std::string_view desc, std::string_view rid, bool enabled,
                  bool visible) {
    return R"({"stableId":")" + std::string(id) + R"(","className":"android.widget.TextView","text":)" +
           std::string(text) + R"(,"contentDesc":)" + std::string(desc) + R"(,"resourceId":)" + std::string(rid) +
           R"(,"bounds":{"x":0,"y":0,"width":100,"height":50},"enabled":)" + (enabled ? "true" : "false") +
           ",\"visible\":" + (visible ? "true" : "false") + "}";
  };
  // visibleTexts keeps snapshot order and skips only the invisible box. Hidden nodes show the
  // marker in both text and description but keep their resource ids. nearestTextMatches lists only
  // title (Sign-In is 3 from Sign in after case folding) and banner (10).
  EXPECT_EQ(fx.events(),
            std::vector<std::string>{
                R"(ui.tap.notFound {"status":"not_found","snapshotId":"snapshot-1",)"
                R"("selectors":[{"text":"Sign in"},{"id":"com.x:id/pin_entry"}],)"
                R"("activePackage":null,"activeActivity":null,"visibleTexts":["Sign-In",)" +
                m + "," + m + R"(,"Auth is on",)" + m + R"(,"Sign in"],"hiddenCandidates":[)" +
                entry("box", m, "null", R"("com.x:id/secret_box")", true, false) + R"(],"disabledCandidates":[)" +
                entry("pin", m, m, R"("com.x:id/pin_entry")", false, true) + "," +
                entry("plain", R"("Sign in")", "null", "null", false, true) +
                R"(],"offscreenCandidates":[],"nearestTextMatches":[)"
                R"({"stableId":"title","text":"Sign-In","score":3,"enabled":true,"visible":true},)"
                R"({"stableId":"banner","text":"Auth is on","score":10,"enabled":true,"visible":true}]})"});
}

// Each case puts one node matching X into a snapshot and checks that it appears in exactly the
// named list, or in none. Hidden wins over disabled. With no viewport, only a zero-size node
// counts as offscreen. With a viewport, the node must overlap its interior: x 1080 on width 1080,
// -100 + 100 = 0, and y 1920 on height 1920 are all outside, while -50 + 100 = 50 overlaps. Sums
// past 32 bits and a 4294967295-wide viewport are compared without overflow.
TEST(RunnerDiagnostics, CandidateClasses) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    const char* name;
    Bounds bounds;
    bool visible, enabled;
    Viewport viewport;
    const char* list;  // the one list holding the node, or "" for none
  };
  const Case cases[] = {
      {"hidden", {0, 0, 10, 10}, false, false, {}, "hiddenCandidates"},
      {"disabled", {0, 0, 10, 10}, true, false, {}, "disabledCandidates"},
      {"zero width, no viewport", {0, 0, 0, 10}, true, true, {}, "offscreenCandidates"},
      {"far away, no viewport", {5000, 5000, 10, 10}, true, true, {}, ""},
      {"left edge on right border", {1080, 0, 10, 10}, true, true, {1080, 1920}, "offscreenCandidates"},
      {"reaching in from the left", {-50, 0, 100, 10}, true, true, {1080, 1920}, ""},
      {"ending at the left border", {-100, 0, 100, 10}, true, true, {1080, 1920}, "offscreenCandidates"},
      {"below", {0, 1920, 10, 10}, true, true, {1080, 1920}, "offscreenCandidates"},
      {"sum past 32 bits", {kMax, kMax, kMax, kMax}, true, true, {1080, 1920}, "offscreenCandidates"},
      {"huge viewport", {kMax - 1, 0, 10, 10}, true, true, {4294967295u, 10}, ""},
  };
  // lists and classes run in parallel: index i names the JSON key written for class i.
  const char* lists[] = {"hiddenCandidates", "disabledCandidates", "offscreenCandidates"};
  const diag::CandidateClass classes[] = {diag::CandidateClass::hidden, diag::CandidateClass::disabled,
                                          diag::CandidateClass::offscreen};
  test::TraceFixture fx;
  for (const Case& c : cases) {
    ObservationSnapshot snap = screen({node("n", "X", c.bounds, c.visible, c.enabled)}, c.viewport);
    for (int i = 0; i < 3; ++i) {
      StringWriter w;
      JsonObjectWriter o(w);
      // Writes just the list for one class into a bare object, so the text can be searched for the
      // node's id.
      diag::writeCandidateList(o, fx.trace, lists[i], std::vector<Selector>{byText("X")}, snap, classes[i]);
      EXPECT_TRUE(o.finish());
      // The node's id appearing anywhere in the object means the list holds it.
      const bool listed = w.str().find("\"stableId\":\"n\"") != std::string::npos;
      EXPECT_EQ(listed, std::string_view(c.list) == lists[i]) << c.name << " / " << lists[i];
    }
  }
}

// Every case fits one rule. After ASCII case folding, if either string contains the other, the
// score is the length difference; otherwise it is the longer length minus the common prefix. So
// Login against Log in is 6 - 3 = 3, Xubmit against Submit is 6 - 0 = 6, and the two-byte strings
// share only their first byte, giving 2 - 1 = 1.
TEST(RunnerDiagnostics, NearestScore) {
  struct Case {
    std::string_view query, label;
    uint64_t score;
  };
  const Case cases[] = {
      {"Search", "go SEARCH!", 4},    // query inside the label, ignoring case
      {"Submit", "Xubmit", 6},        // same length, first byte differs
      {"Submit", "SUBMIT", 0},        // only letter case differs
      {"Sign in now", "Sign in", 4},  // label inside the query
      {"Login", "Log in", 3},         // common prefix of 3
      {"", "abc", 3},                 // an empty query occurs everywhere
      {"\xC3\x89", "\xC3\xA9", 1},    // no folding beyond ASCII
  };
  for (const Case& c : cases) EXPECT_EQ(diag::nearestScore(c.query, c.label), c.score) << c.query << "/" << c.label;
}

// Collects, in order, every stableId after the nearestTextMatches key. This relies on that list
// being the payload's last section, as the expected payloads show, and returns nothing when the
// key is absent.
std::vector<std::string> nearestIds(const std::string& json) {
  std::vector<std::string> ids;
  size_t at = json.find("\"nearestTextMatches\"");
  while ((at = json.find("\"stableId\":\"", at)) != std::string::npos) {
    // Skips the 12 characters of "stableId":" to reach the start of the id.
    at += 12;
    ids.push_back(json.substr(at, json.find('"', at) - at));
  }
  return ids;
}

TEST(RunnerDiagnostics, NearestKeepsFiveLowestInSnapshotOrder) {
  // Scores against "abc": 1, 3, 1, 2, 1, 6, 1, 2.
  ObservationSnapshot snap =
      screen({node("abcd", "abcd"), node("xyz", "xyz"), node("ab", "ab"), node("abcde", "abcde"), node("abc!", "abc!"),
              node("z", "zzzzzz"), node("abx", "abx"), node("abcdf", "abcdf")});
  // Matches are ordered by score, with ties in snapshot order, and five are kept: the four 1s
  // (abcd, ab, abc!, abx), then abcde, the first of the two 2s.
  EXPECT_EQ(nearestIds(payload("timeout", {}, {byText("abc")}, snap, {})),
            (std::vector<std::string>{"abcd", "ab", "abc!", "abx", "abcde"}));
}

// 25 visible texts and 12 hidden nodes labelled Hidden show the caps on each section: 20 entries
// in visibleTexts, 10 in hiddenCandidates, and 10 nearest matches here.
TEST(RunnerDiagnostics, Limits) {
  std::vector<UiNode> nodes;
  for (int i = 0; i < 25; ++i) nodes.push_back(node("v" + std::to_string(i), "t" + std::to_string(i)));
  for (int i = 0; i < 12; ++i) nodes.push_back(node("h" + std::to_string(i), "Hidden", {}, false));
  const std::string json =
      payload("timeout", {}, {byText("Hidden"), byText("b"), byText("c")}, screen(std::move(nodes)), {});
  const std::string texts =
      json.substr(json.find("\"visibleTexts\""), json.find("\"hiddenCandidates\"") - json.find("\"visibleTexts\""));
  EXPECT_EQ(std::count(texts.begin(), texts.end(), ','), 20);  // 20 texts, 19 separators + the trailing one
  const size_t hidden = json.find("\"hiddenCandidates\"");
  const std::string hiddenList = json.substr(hidden, json.find("\"disabledCandidates\"") - hidden);
  size_t entries = 0;
  // Advancing at after each hit moves the search past it, so the same occurrence is not counted
  // twice.
  for (size_t at = 0; (at = hiddenList.find("\"stableId\"", at)) != std::string::npos; ++at) ++entries;
  EXPECT_EQ(entries, 10u);
  EXPECT_EQ(nearestIds(json).size(), 10u);  // 5 for "Hidden", 5 for "b", none for "c"
}

// nodeMatchesSelectorFields compares only the selector's fields. A hidden node still matches, a
// field the node lacks fails, and an empty selector matches this node.
TEST(RunnerDiagnostics, FieldMatchIgnoresVisibility) {
  UiNode n = node("n", "Hello world", {}, false);
  Selector contains;
  contains.textContains = "world";
  EXPECT_TRUE(diag::nodeMatchesSelectorFields(n, contains));
  Selector desc;
  desc.contentDesc = "x";
  EXPECT_FALSE(diag::nodeMatchesSelectorFields(n, desc));  // the node has no contentDesc
  EXPECT_TRUE(diag::nodeMatchesSelectorFields(n, Selector{}));
}

// hasUnhealthyOverlay flags a visible node whose text contains an error word such as TypeError
// anywhere in it. The same word only in contentDesc, or on a hidden node, is ignored, and an empty
// node list is healthy.
TEST(Health, OverlayCheck) {
  UiNode inText = node("a", "at line 3: TypeError: x is undefined");
  UiNode inDesc = node("b", std::nullopt);
  inDesc.contentDesc = "TypeError";
  UiNode hidden = node("c", "TypeError", {}, false);
  EXPECT_TRUE(health::hasUnhealthyOverlay({inText}));
  EXPECT_FALSE(health::hasUnhealthyOverlay({inDesc, hidden}));
  EXPECT_FALSE(health::hasUnhealthyOverlay({}));
  // The last of the 11 default overlay selectors is a textContains for SyntaxError.
  ASSERT_EQ(health::defaultSelectors().size(), 11u);
  EXPECT_EQ(*health::defaultSelectors()[10].textContains, "SyntaxError");
}

}  // namespace
}  // namespace vyx
