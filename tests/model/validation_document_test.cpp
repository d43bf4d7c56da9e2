#include "model/validation_document.hpp"

#include <gtest/gtest.h>

#include "json/json.hpp"
#include "model/validation.hpp"

namespace vyx::validation_document {
namespace {

template <class F>
std::string capture(F&& write) {
  StringWriter w;
  EXPECT_TRUE(write(w));
  return w.take();
}

TEST(CliOutput, ValidationDocument) {
  validation::Result ok;
  ok.ok = true;
  ok.name = "Login \"flow\"";
  ok.appId = "com.example.app";
  ok.stepCount = 4;
  EXPECT_EQ(capture([&](Writer& w) { return writeValidationJson(w, "flows/smoke.json", ok); }),
            R"({"ok":true,"path":"flows/smoke.json","name":"Login \"flow\"","appId":"com.example.app","stepCount":4,)"
            R"("nextCommands":["vyx run flows/smoke.json --json --trace-dir traces/vyx-run"]})"
            "\n");
  ok.appId.reset();
  std::string noApp = capture([&](Writer& w) { return writeValidationJson(w, "my smoke.json", ok); });
  EXPECT_EQ(noApp, R"({"ok":true,"path":"my smoke.json","name":"Login \"flow\"","stepCount":4,)"
                   R"("nextCommands":["vyx run 'my smoke.json' --json --trace-dir traces/vyx-run"]})"
                   "\n");
  EXPECT_TRUE(json::parse(noApp).has_value());

  validation::Result bad;
  bad.code = "scenario.invalid";
  bad.message = "malformed scenario json";
  bad.line = 3;
  bad.column = 7;
  EXPECT_EQ(capture([&](Writer& w) { return writeValidationJson(w, "a.json", bad); }),
            R"({"ok":false,"path":"a.json","errorCode":"scenario.invalid","message":"malformed scenario json",)"
            R"("line":3,"column":7})"
            "\n");
  bad.path = "$.steps[].url";
  bad.line.reset();
  bad.column.reset();
  EXPECT_EQ(capture([&](Writer& w) { return writeValidationJson(w, "a.json", bad); }),
            R"({"ok":false,"path":"a.json","errorCode":"scenario.invalid","message":"malformed scenario json",)"
            R"("fieldPath":"$.steps[].url"})"
            "\n");
}

}  // namespace
}  // namespace vyx::validation_document
