#include "server/operations.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>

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

}  // namespace
}  // namespace vyx
