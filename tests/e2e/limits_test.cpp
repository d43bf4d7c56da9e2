// vyx at the system's limits, through the real binary against the fake
// Android device: running out of memory (under an address-space limit set
// for vyx alone), arguments too long for execve, a snapshot too large for
// the trace, and a time-out whose deadline would leave the clock's range.
// Each fails the one step or request it concerns, with a named error, or
// goes on as a partial failure; nothing ends the process badly.
#include <gtest/gtest.h>

#include "json/json.hpp"
#include "vyx_test.hpp"

namespace {

using vyx::test::ProcResult;
using vyx::test::readFile;
using vyx::test::TempDir;
using vyx::test::writeFile;
using Argv = std::vector<std::string>;

const char* kWindow = "  mCurrentFocus=Window{42 u0 com.example.app/com.example.app.MainActivity}\n";

std::string node(const std::string& text, int i) {
  return R"(<node index=")" + std::to_string(i) + R"(" text=")" + text + R"(" resource-id="com.example.app:id/item_)" +
         std::to_string(i) +
         R"(" class="android.widget.TextView" package="com.example.app" content-desc="" )"
         R"(enabled="true" selected="false" bounds="[0,)" +
         std::to_string(i % 2000) + "][1080," + std::to_string(i % 2000 + 1) + R"(]" />)";
}

// A screen of `count` list items and a "Sign in" button.
std::string screen(int count, const std::string& itemText = "Item") {
  std::string xml = R"(<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation="0">)";
  xml.reserve(static_cast<size_t>(count) * (itemText.size() + 220) + 1000);
  for (int i = 0; i < count; ++i) xml += node(itemText, i);
  xml += node("Sign in", count);
  return xml + "</hierarchy>";
}

class Limits : public ::testing::Test {
 protected:
  void useScreen(const std::string& xml) {
    writeFile(device() + "/ui.xml", xml);
    writeFile(device() + "/window.txt", kWindow);
  }
  std::string device() const { return dir.file("device"); }
  std::string adb() const { return vyx::test::fakesDir() + "/adb"; }

  vyx::test::RunOptions options(std::string input = {}) const {
    vyx::test::RunOptions o;
    o.cwd = dir.path();
    o.env["VYX_FAKE_ANDROID_DIR"] = device();
    o.stdinData = std::move(input);
    return o;
  }
  ProcResult run(const std::string& scenario, vyx::test::RunOptions o) {
    writeFile(dir.file("s.json"), scenario);
    return vyx::test::runVyx({"run", "s.json", "--adb", adb(), "--trace-dir", "t", "--screen-record", "--json"}, o);
  }
  ProcResult serve(const std::string& requests, vyx::test::RunOptions o) {
    o.stdinData = requests;
    return vyx::test::runVyx({"serve", "--adb", adb(), "--app-id", "com.example.app", "--trace-dir", "t"}, o);
  }
  std::vector<std::string> replies(const ProcResult& r) const { return vyx::test::splitLines(r.out); }
  std::string events() const { return readFile(dir.file("t/events.jsonl")); }
  std::string manifest() const { return readFile(dir.file("t/trace.json")); }

  TempDir dir;
};

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A screen too large for the memory vyx may use fails the step that looks
// at it with OutOfMemory: the trace is finished and the recording stopped
// and pulled as for any failed run. Over `serve` that one request is
// answered with the error and the next one is served.
TEST_F(Limits, RunningOutOfMemoryFailsTheStepOrTheRequest) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  useScreen(screen(100000));
  writeFile(device() + "/screenrecord.mp4", "MP4 bytes");
  vyx::test::RunOptions limited = options();
  limited.addressSpaceBytes = 36u << 20;

  ProcResult r =
      run(R"({"name":"Tap","steps":[{"action":"launch"},{"action":"tap","selector":{"text":"Sign in"}}]})", limited);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "error[internal.error]: OutOfMemory\n");
  EXPECT_TRUE(holds(r.out, R"("status":"failed")")) << r.out;
  EXPECT_TRUE(holds(events(), R"("kind":"step.error","payload":{"index":1,"error":"OutOfMemory"}})")) << events();
  EXPECT_TRUE(holds(events(), R"("kind":"trace.screenRecording")"));
  EXPECT_TRUE(holds(manifest(), R"("failedStepIndex":1,"error":"OutOfMemory")")) << manifest();
  EXPECT_EQ(readFile(dir.file("t/artifacts/screenrecord.mp4")), "MP4 bytes");

  ProcResult s = serve(R"({"jsonrpc":"2.0","id":1,"method":"observe.snapshot"})"
                       "\n"
                       R"({"jsonrpc":"2.0","id":2,"method":"app.launch"})"
                       "\n",
                       limited);
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(replies(s),
            (std::vector<std::string>{R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"OutOfMemory",)"
                                      R"("publicCode":"internal.error"}})",
                                      R"({"jsonrpc":"2.0","id":2,"result":true})"}));
  EXPECT_TRUE(
      holds(events(), R"("kind":"rpc.error","payload":{"method":"observe.snapshot","id":1,"error":"OutOfMemory"}})"));
}

// A typed text or a link longer than execve passes on fails its step or its
// request with ArgumentListTooLong.
TEST_F(Limits, ArgumentsTooLongForTheSystemHaveTheirOwnError) {
  useScreen(screen(1));
  const std::string longText(128 * 1024, 'a');
  struct Case {
    const char* name;
    std::string step;
  };
  const Case cases[] = {
      {"typeText", R"({"action":"typeText","text":")" + longText + R"("})"},
      {"openLink", R"({"action":"openLink","url":"app://x/)" + longText + R"("})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcResult r = run(R"({"name":"Long","steps":[)" + c.step + "]}", options());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "error[internal.error]: ArgumentListTooLong\n");
    EXPECT_TRUE(holds(events(), R"("kind":"step.error","payload":{"index":0,"error":"ArgumentListTooLong"}})"));
  }
  ProcResult s = serve(R"({"jsonrpc":"2.0","id":1,"method":"ui.type","params":{"text":")" + longText +
                           R"("}})"
                           "\n",
                       options());
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.out, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"ArgumentListTooLong",)"
                   R"("publicCode":"internal.error"}})"
                   "\n");
}

// A snapshot whose JSON would pass what the trace's readers take is left out
// of the trace as a partial failure: the run passes as "partial", and the
// server still sends the whole snapshot document, which no trace limit
// applies to.
TEST_F(Limits, AnOversizedSnapshotIsLeftOutOfTheTraceAndTheWorkGoesOn) {
  useScreen(screen(9, std::string(1 << 20, 'x')));
  ProcResult r = run(
      R"({"name":"Snap","steps":[{"action":"snapshot"},{"action":"tap","selector":{"text":"Sign in"}}]})", options());
  EXPECT_EQ(r.status, 0) << r.err;
  auto summary = vyx::json::parseValue(r.out);
  ASSERT_TRUE(summary) << r.out.substr(0, 300);
  EXPECT_EQ(summary->get("status")->string, "partial");
  EXPECT_EQ(summary->get("partialFailureCount")->integer, 1);
  EXPECT_TRUE(holds(events(), R"("kind":"trace.snapshot","payload":{"status":"failed","error":"StreamTooLong",)"
                              R"("snapshotId":"snapshot-1"}})"));
  EXPECT_TRUE(holds(events(), R"("kind":"scenario.end","payload":{"value":"Snap","status":"passed"}})"));
  EXPECT_FALSE(vyx::test::fileExists(dir.file("t/artifacts/snapshot-1.json")));
  EXPECT_TRUE(holds(manifest(), R"("status":"partial")"));

  ProcResult s = serve(R"({"jsonrpc":"2.0","id":1,"method":"observe.snapshot"})"
                       "\n"
                       R"({"jsonrpc":"2.0","id":2,"method":"app.launch"})"
                       "\n",
                       options());
  EXPECT_EQ(s.status, 0) << s.err;
  std::vector<std::string> lines = replies(s);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_GT(lines[0].size(), size_t{9} << 20);
  EXPECT_EQ(lines[0].rfind(R"({"jsonrpc":"2.0","id":1,"result":{"id":"snapshot-1")", 0), 0u) << lines[0].substr(0, 200);
  EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","id":2,"result":true})");
  EXPECT_TRUE(holds(events(), R"("kind":"rpc.response","payload":{"method":"observe.snapshot","id":1}})"));
}

// A time-out whose deadline would overflow the wall clock is refused, on any
// machine, however long it has been up.
TEST_F(Limits, ATimeOutPastTheClocksRangeIsRefused) {
  useScreen(screen(1));
  ProcResult s = serve(R"({"jsonrpc":"2.0","id":1,"method":"wait.until","params":{"visible":{"text":"Sign in"},)"
                       R"("timeoutMs":9223372000000000000}})"
                       "\n"
                       R"({"jsonrpc":"2.0","id":2,"method":"wait.until","params":{"visible":{"text":"Sign in"},)"
                       R"("timeoutMs":9000000000000000000}})"
                       "\n",
                       options());
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(replies(s), (std::vector<std::string>{
                            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"ParamMustBeInteger",)"
                            R"("publicCode":"internal.error"}})",
                            R"({"jsonrpc":"2.0","id":2,"result":true})"}));
}

}  // namespace
