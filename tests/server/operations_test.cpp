#include "server/operations.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "fake_clock.hpp"
#include "fake_device.hpp"
#include "json/json.hpp"
#include "server/session.hpp"

namespace vyx {
namespace {

// The capabilities and the tools document are both read off the one table:
// every method and every tool name is there once, and every position of the
// tools document is taken by exactly one tool.
TEST(Operations, TableNamesEachMethodAndToolOnce) {
  std::set<std::string> methods;
  std::set<std::string> tools;
  std::set<size_t> positions;
  for (const operations::Operation& operation : operations::all()) {
    EXPECT_TRUE(methods.insert(std::string(operation.method)).second) << operation.method;
    EXPECT_NE(operation.handler, nullptr) << operation.method;
    if (operation.tool.name.empty()) continue;
    EXPECT_TRUE(tools.insert(std::string(operation.tool.name)).second) << operation.tool.name;
    EXPECT_TRUE(positions.insert(operation.tool.position).second) << operation.tool.name;
  }
  EXPECT_EQ(methods.size(), 30u);
  ASSERT_EQ(tools.size(), operations::tools().size());
  for (size_t i = 0; i < operations::tools().size(); ++i) {
    ASSERT_NE(operations::tools()[i], nullptr) << i;
    EXPECT_EQ(operations::tools()[i]->tool.position, i);
  }
  EXPECT_EQ(operations::findTool("wait_not_visible"), operations::findMethod("wait.gone"));
  EXPECT_EQ(operations::findTool("wait.gone"), nullptr);
  EXPECT_EQ(operations::findMethod("wait_not_visible"), nullptr);
  EXPECT_EQ(operations::findMethod("device.list")->tool.name, "");
}

// One handler serves both servers; the descriptor each server hands it says
// where they differ: which parameter holds wait.until's selector, whether the
// export answers a session without a trace before reading its parameters,
// and whether a draft's names must be strings.
TEST(Operations, EachServerFollowsItsDescriptor) {
  test::FakeDevice device;
  FakeClock clock;
  device.snapshots = {test::screen({test::node("n1", std::string("OK"))})};
  server::Session session{device, nullptr, clock};
  auto run = [&](std::string_view method, std::string_view params, const operations::Server& server) {
    json::Value p = *json::parseValue(params);
    Expected<operations::Outcome> result = operations::findMethod(method)->handler(session, &p, server);
    if (!result) return std::string(errorName(result.error()));
    if (const auto* visible = std::get_if<operations::outcome::Visible>(&*result)) {
      return std::string(visible->visible ? "visible" : "not visible");
    }
    if (const auto* document = std::get_if<operations::outcome::Document>(&*result)) return document->text;
    return std::string("another outcome");
  };
  struct Case {
    std::string_view method;
    std::string_view params;
    std::string_view jsonRpc;
    std::string_view mcp;
  };
  const Case cases[] = {
      {"wait.until", R"({"visible":{"text":"OK"}})", "visible", "MissingSelector"},
      {"wait.until", R"({"selector":{"text":"OK"}})", "WaitUntilNeedsVisibleSelector", "visible"},
      {"trace.export", R"({"out":1})",
       R"({"traceDir":null,"message":"start vyx serve with --trace-dir to enable live RPC trace export"})",
       "ParamMustBeString"},
      {"trace.discover", R"({"out":"a.json","appId":5})", "ParamMustBeString",
       R"({"ok":false,"mode":"discover","traceDir":null,"message":"start vyx mcp with --trace-dir to enable live trace discovery"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.method, c.params, operations::kJsonRpcServer), c.jsonRpc) << c.method << " " << c.params;
    EXPECT_EQ(run(c.method, c.params, operations::kMcpServer), c.mcp) << c.method << " " << c.params;
  }
}

// A server's ui.type without a selector types into the field that has the
// focus, and hides the text while that field is secret. Each case aims
// requests by selector at the fields of one screen, then types into the
// focus: the focus moves with every tap, type and erase that reached its
// field, and with a failed one that may have reached a secret field (when
// in doubt, it is secret); one that found nothing leaves it alone.
TEST(Operations, TypingIntoTheFocusFollowsTheLastFieldActedOn) {
  // Secret by its node alone: the selector {"text":"Pin"} names nothing secret.
  UiNode pin = test::node("pin", std::string("Pin"), {0, 0, 100, 50});
  pin.resourceId = "com.x:id/password";
  UiNode notes = test::node("notes", std::string("Notes"), {0, 100, 100, 50});
  notes.resourceId = "com.x:id/notes";
  constexpr std::string_view kPin = R"({"selector":{"text":"Pin"}})";
  constexpr std::string_view kNotes = R"({"selector":{"text":"Notes"}})";
  // The iOS shim acts on the selector alone, which names the field secret or not.
  constexpr std::string_view kIosSecret = R"({"selector":{"id":"com.x:id/password"}})";
  constexpr std::string_view kIosPlain = R"({"selector":{"id":"com.x:id/notes"}})";
  auto native = [](Expected<NativeAction> answer) {
    return [answer](test::FakeDevice& device) {
      device.selectorActionFn = [answer](const SelectorAction&, const Selector&) { return answer; };
    };
  };
  auto failing = [](std::string op) {
    return [op](test::FakeDevice& device) { device.failNext(op, Error::CommandFailed); };
  };
  struct Request {
    std::string_view method;
    std::string_view params;
  };
  struct Case {
    const char* name;
    Platform platform;
    // Applied before the last request; those before it succeed (on iOS by
    // snapshot, the shim not answering).
    std::function<void(test::FakeDevice&)> setUp;
    bool lastSucceeds;
    bool hidden;  // the text typed into the focus afterwards
    std::vector<Request> requests;
  };
  const auto none = [](test::FakeDevice&) {};
  const auto failTap = failing("tapPoint");
  const auto failType = failing("typeText");
  const auto failErase = failing("eraseText");
  const auto performs = native(NativeAction::performed);
  const auto refuses = native(fail(Error::IosShimResponseNotOk));
  const Platform android = Platform::android;
  const Platform ios = Platform::ios;
  const Request tapPin{"ui.tap", kPin};
  const Request tapNotes{"ui.tap", kNotes};
  const Request tapGone{"ui.tap", R"({"selector":{"text":"Gone"}})"};
  const Request typePin{"ui.type", R"({"selector":{"text":"Pin"},"text":"x"})"};
  const Request eraseNotes{"ui.eraseText", kNotes};
  const Request tapIosSecret{"ui.tap", kIosSecret};
  const Request tapIosPlain{"ui.tap", kIosPlain};
  const Request typeIosPlain{"ui.type", R"({"selector":{"id":"com.x:id/notes"},"text":"x"})"};
  const Case cases[] = {
      {"a tap on a secret field", android, none, true, true, {tapPin}},
      {"a tap on a plain field after a secret one", android, none, true, false, {tapPin, tapNotes}},
      {"a failed tap on a secret field", android, failTap, false, true, {tapNotes, tapPin}},
      {"a failed tap on a plain field after a secret one", android, failTap, false, true, {tapPin, tapNotes}},
      {"a failed tap on a plain field after a plain one", android, failTap, false, false, {tapNotes, tapNotes}},
      {"an action that fails after its tap keeps the new focus", android, failType, false, true, {tapNotes, typePin}},
      {"an erase that fails after its tap on a plain field", android, failErase, false, false, {tapPin, eraseNotes}},
      {"a tap that finds nothing", android, none, false, true, {tapPin, tapGone}},
      {"a server on iOS whose native request moves the focus", ios, performs, true, true, {tapIosPlain, tapIosSecret}},
      {"a native request moving the focus to a plain field", ios, performs, true, false, {tapIosSecret, typeIosPlain}},
      {"a failed native request on a secret field", ios, refuses, false, true, {tapIosPlain, tapIosSecret}},
      {"a failed native request on a plain field", ios, refuses, false, false, {tapIosPlain, tapIosPlain}},
  };
  for (const Case& c : cases) {
    test::TraceFixture fx;
    test::FakeDevice device(c.platform, &fx.clock);
    device.snapshots = {test::screen({pin, notes})};
    server::Session session{device, &fx.trace, fx.clock};
    auto call = [&](Request r) {
      json::Value p = *json::parseValue(r.params);
      return operations::findMethod(r.method)->handler(session, &p, operations::kJsonRpcServer);
    };
    for (size_t i = 0; i + 1 < c.requests.size(); ++i) ASSERT_TRUE(call(c.requests[i])) << c.name;
    c.setUp(device);
    EXPECT_EQ(call(c.requests.back()).has_value(), c.lastSucceeds) << c.name;
    ASSERT_TRUE(call({"ui.type", R"({"text":"typed words"})"})) << c.name;
    const std::vector<std::string> events = fx.events();
    ASSERT_FALSE(events.empty()) << c.name;
    EXPECT_EQ(events.back(), c.hidden ? R"(ui.type {"text":"[REDACTED:secret]"})" : R"(ui.type {"text":"typed words"})")
        << c.name;
  }
}

}  // namespace
}  // namespace vyx
