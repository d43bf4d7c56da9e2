// The JSON-RPC line protocol and method table over an in-process device:
// request checks, ids, envelopes, every method's parameters, results and
// trace events, and the error replies with their public codes.
#include "server/json_rpc.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>

#include "fake_clock.hpp"
#include "fake_device.hpp"
#include "server/json_rpc_methods.hpp"

namespace {

using vyx::Error;
using vyx::test::FakeDevice;
using vyx::test::TraceFixture;

// Each reply builds a new Session over the same fixture device and clock, so device state
// (snapshots, recorded calls, armed failures) and clock readings carry over between requests in
// one test.
class JsonRpc : public ::testing::Test {
 protected:
  // Dispatches one line and returns all of its output. A trace of nullptr means the request runs
  // untraced. If dispatchLineWithTrace returns false, the expectation fails and is tagged with the
  // offending line.
  std::string reply(std::string_view line, vyx::TraceWriter* trace = nullptr) {
    vyx::server::Session session{device, trace, clock};
    vyx::StringWriter out;
    EXPECT_TRUE(vyx::json_rpc::dispatchLineWithTrace(session, line, out)) << line;
    return out.take();
  }

  // The id is spliced in as raw JSON text, so callers pass "null", "4" or "\"a\"". For example,
  // error("4", -32600, "missing method") yields
  // {"jsonrpc":"2.0","id":4,"error":{"code":-32600,"message":"missing method"}} followed by a
  // newline.
  static std::string error(std::string_view id, int code, std::string_view message, std::string_view publicCode = {}) {
    std::string s = R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"error":{"code":)" + std::to_string(code) +
                    R"(,"message":")" + std::string(message) + "\"";
    // Line-layer errors such as -32600 and -32700 carry no publicCode, so an empty argument leaves
    // the field out entirely.
    if (!publicCode.empty()) s += R"(,"publicCode":")" + std::string(publicCode) + "\"";
    return s + "}}\n";
  }
  // Both id and value are raw JSON text, so a string result has to be passed with its own quotes.
  static std::string result(std::string_view id, std::string_view value) {
    return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"result":)" + std::string(value) + "}\n";
  }

  // The clock is declared before the device because the device is constructed with &clock, and
  // members are initialised in declaration order.
  vyx::FakeClock clock;
  FakeDevice device{vyx::Platform::android, &clock};
};

// Parse failures (-32700) always answer with id null, even when an id comes before the fault, as
// the duplicate-field case shows. A non-object request also answers with null, but a request that
// is an object yet badly formed keeps its id.
TEST_F(JsonRpc, RequestChecksAndIds) {
  struct Case {
    const char* line;
    std::string reply;
  };
  // Integer ids and string ids are echoed back. Ids that are 1.0, true, {}, missing, or one past
  // INT64_MAX (9223372036854775808) are answered with null. A jsonrpc value of "1.0" is not
  // refused. Trailing text after the object is a SyntaxError. Method names are case-sensitive.
  const Case cases[] = {
      {"[1,2]", error("null", -32600, "request must be an object")},
      {"\"x\"", error("null", -32600, "request must be an object")},
      {"7", error("null", -32600, "request must be an object")},
      {R"({"id":4})", error("4", -32600, "missing method")},
      {R"({"id":"a","method":5})", error("\"a\"", -32600, "method must be a string")},
      {R"({"id":1,"method":null})", error("1", -32600, "method must be a string")},
      {R"({"id":1,"method":"x","params":{"a":1,"a":2}})", error("null", -32700, "DuplicateField")},
      {R"({"id":1,"method":)", error("null", -32700, "UnexpectedEndOfInput")},
      {"hello", error("null", -32700, "SyntaxError")},
      {R"({"id":1,"method":"session.close"} {"id":2})", error("null", -32700, "SyntaxError")},
      {R"({"id":1.0,"method":"session.close"})", result("null", "true")},
      {R"({"id":true,"method":"session.close"})", result("null", "true")},
      {R"({"id":{},"method":"session.close"})", result("null", "true")},
      {R"({"method":"session.close"})", result("null", "true")},
      {R"({"id":"1","method":"session.close","jsonrpc":"1.0"})", result("\"1\"", "true")},
      {R"({"id":9223372036854775807,"method":"session.close"})", result("9223372036854775807", "true")},
      {R"({"id":9223372036854775808,"method":"session.close"})", result("null", "true")},
      {R"({"id":-3,"method":"Session.Close"})", error("-3", -32601, "method not found")},
      {R"({"id":1,"method":"session.create"})", result("1", R"({"sessionId":"default"})")},
  };
  // A new Session is built for every case. The line is passed to the reply as well so a failing
  // case names itself.
  for (const Case& c : cases) EXPECT_EQ(reply(c.line), c.reply) << c.line;
  // Rejected requests, session.close and session.create never reach the device.
  EXPECT_TRUE(device.calls.empty());
}

// Pins the size and both ends of the static capabilities text, then checks that
// runner.capabilities returns exactly that text as its result.
TEST_F(JsonRpc, CapabilitiesDocument) {
  std::string_view doc = vyx::json_rpc_methods::capabilitiesJson();
  // The size is pinned exactly, so any edit to the capabilities text must update this number.
  EXPECT_EQ(doc.size(), 1060u);
  EXPECT_EQ(doc.substr(0, 78), R"({"name":"vyx","version":"0.2.9","protocolVersion":"2026-04-28","protocol":{"ve)");
  EXPECT_NE(doc.find(R"("methods":["runner.capabilities","device.list",)"), std::string_view::npos);
  // The last 32 characters are the end of the methods array, which closes the document.
  EXPECT_EQ(doc.substr(doc.size() - 32), R"("trace.explain","trace.export"]})");
  EXPECT_EQ(reply(R"({"id":1,"method":"runner.capabilities"})"), result("1", doc));
}

// Each case gets the one screen set up on the next line. The selector {"text":"OK"} matches n1 and
// "Nope" matches nothing; "tapPoint 50 25" is where the fake device resolves that node.
TEST_F(JsonRpc, DeviceAndSessionMethods) {
  device.snapshots = {vyx::test::screen({vyx::test::node("n1", std::string("OK"))}, {1080, 2400})};
  struct Case {
    // An empty string leaves the params member out of the request (see the loop below). This is
    // different from passing [] or {}.
    std::string params;  // "" for none
    const char* method;
    std::string reply;  // for id 1
    // The device calls made for the request, in order. An empty string means the device was not
    // touched, which is true of every parameter error here, because those checks run before any
    // device call.
    const char* calls;  // device calls joined by "|"
  };
  // A time-out in wait.until, wait.gone or wait.any is a plain false result, not an error. With
  // timeoutMs 0, each of them snapshots once and then gives up.
  const std::string t = result("1", "true");
  const std::string f = result("1", "false");
  // Method-level errors all use -32000, with the error name as the message and a public code.
  auto failure = [](const char* name, const char* code) { return error("1", -32000, name, code); };
  // Params sent as an array count as missing. ui.type accepts an empty selector and taps before
  // typing. Default values are 80 for maxChars and 300 for durationMs. maxChars accepts values up
  // to 4294967295 and refuses 4294967296 and negatives. Swipe coordinates accept the int32 range.
  // timeoutMs refuses fractions, negatives and INT64_MAX. The assert methods turn a time-out into
  // AssertionFailed. Scroll direction must be lowercase, so "UP" is refused.
  const Case cases[] = {
      {R"({"path":"a.apk"})", "app.install", t, "install a.apk"},
      {"", "app.install", failure("MissingParam", "cli.missing_param"), ""},
      {"[\"a.apk\"]", "app.install", failure("MissingParam", "cli.missing_param"), ""},
      {R"({"path":3})", "app.install", failure("ParamMustBeString", "internal.error"), ""},
      {"", "app.launch", t, "launch"},
      {"", "app.stop", t, "stop"},
      {"", "app.clearState", t, "clearState"},
      {"", "ui.hideKeyboard", t, "hideKeyboard"},
      {"", "ui.pressBack", t, "pressBack"},
      {R"({"url":"app://x"})", "app.openLink", t, "openLink app://x"},
      {R"({"text":"hi"})", "ui.type", t, "typeText hi"},
      {R"({"text":"hi","selector":null})", "ui.type", failure("SelectorMustBeObject", "internal.error"), ""},
      {R"({"selector":{}})", "ui.type", failure("MissingParam", "cli.missing_param"), ""},
      {R"({"text":"hi","selector":{}})", "ui.type", t, "snapshot|tapPoint 50 25|settle|typeText hi|settle"},
      {"", "ui.eraseText", t, "eraseText 80"},
      {R"({"maxChars":4294967295})", "ui.eraseText", t, "eraseText 4294967295"},
      {R"({"maxChars":4294967296})", "ui.eraseText", failure("ParamMustBeInteger", "internal.error"), ""},
      {R"({"maxChars":-1})", "ui.eraseText", failure("ParamMustBeInteger", "internal.error"), ""},
      {R"({"y1":"a"})", "ui.swipe", failure("MissingParam", "cli.missing_param"), ""},
      {R"({"x1":1,"y1":2,"x2":3,"y2":4})", "ui.swipe", t, "swipe 1 2 3 4 300"},
      {R"({"x1":-2147483648,"y1":2,"x2":3,"y2":4,"durationMs":0})", "ui.swipe", t, "swipe -2147483648 2 3 4 0"},
      {R"({"x1":2147483648,"y1":2,"x2":3,"y2":4})", "ui.swipe", failure("ParamMustBeInteger", "internal.error"), ""},
      {R"({"x1":1,"y1":2,"x2":3,"y2":4,"durationMs":-5})", "ui.swipe", failure("ParamMustBeInteger", "internal.error"),
       ""},
      {"", "ui.tap", failure("MissingSelector", "selector.invalid"), ""},
      {R"({"selector":"OK"})", "ui.tap", failure("SelectorMustBeObject", "internal.error"), ""},
      {R"({"selector":{"text":5}})", "ui.tap", failure("SelectorFieldMustBeString", "internal.error"), ""},
      {R"({"selector":{"text":"OK"}})", "ui.tap", t, "snapshot|tapPoint 50 25|settle"},
      {"", "wait.until", failure("WaitUntilNeedsVisibleSelector", "internal.error"), ""},
      {R"({"visible":{"text":"OK"}})", "wait.until", t, "snapshot"},
      {R"({"visible":{"text":"Nope"},"timeoutMs":0})", "wait.until", f, "snapshot"},
      {R"({"visible":{"text":"OK"},"timeoutMs":1.5})", "wait.until", failure("ParamMustBeInteger", "internal.error"),
       ""},
      {R"({"visible":{"text":"OK"},"timeoutMs":-1})", "wait.until", failure("ParamMustBeInteger", "internal.error"),
       ""},
      {R"({"visible":{"text":"OK"},"timeoutMs":9223372036854775807})", "wait.until",
       failure("ParamMustBeInteger", "internal.error"), ""},
      {"", "wait.any", failure("MissingSelectors", "selector.invalid"), ""},
      {R"({"selectors":{}})", "wait.any", failure("SelectorsMustBeArray", "selector.invalid"), ""},
      {R"({"selectors":[]})", "wait.any", failure("SelectorsMustNotBeEmpty", "selector.invalid"), ""},
      {R"({"selectors":[{"text":"Nope"},{"text":"OK"}]})", "wait.any", result("1", R"({"matchedIndex":1})"),
       "snapshot"},
      {R"({"selectors":[{"text":"Nope"}],"timeoutMs":0})", "wait.any", f, "snapshot"},
      {R"({"selector":{"text":"Nope"}})", "wait.gone", t, "snapshot"},
      {R"({"selector":{"text":"OK"},"timeoutMs":0})", "wait.gone", f, "snapshot"},
      {R"({"selector":{"text":"OK"}})", "assert.visible", t, "snapshot"},
      {R"({"selector":{"text":"Nope"},"timeoutMs":0})", "assert.visible",
       failure("AssertionFailed", "runner.assertion_failed"), "snapshot"},
      {R"({"selector":{"text":"OK"},"timeoutMs":0})", "assert.notVisible",
       failure("AssertionFailed", "runner.assertion_failed"), "snapshot"},
      {"", "assert.healthy", t, "snapshot"},
      {R"({"selector":{"text":"OK"},"direction":"UP"})", "ui.scrollUntilVisible",
       failure("unknownScrollDirection", "scenario.invalid"), ""},
      {R"({"selector":{"text":"OK"},"direction":3})", "ui.scrollUntilVisible",
       failure("ParamMustBeString", "internal.error"), ""},
      {R"({"selector":{"text":"OK"},"direction":"up"})", "ui.scrollUntilVisible", t, "snapshot"},
      {"", "session.close", t, ""},
  };
  // Clearing the calls first makes each expected calls string cover only this request. Every
  // request carries jsonrpc "2.0" and id 1.
  for (const Case& c : cases) {
    device.calls.clear();
    std::string line = std::string(R"({"jsonrpc":"2.0","id":1,"method":")") + c.method + "\"";
    if (!c.params.empty()) line += ",\"params\":" + c.params;
    line += "}";
    EXPECT_EQ(reply(line), c.reply) << line;
    std::string calls;
    // The first entry gets no separator. For example, {"snapshot","tapPoint 50 25","settle"}
    // becomes "snapshot|tapPoint 50 25|settle".
    for (const std::string& call : device.calls) calls += (calls.empty() ? "" : "|") + call;
    EXPECT_EQ(calls, c.calls) << line;
  }
}

TEST_F(JsonRpc, DeviceFailuresListingAndSnapshots) {
  // Arms a CommandFailed for launch, which the reply reports with the public code
  // device.command_failed.
  device.failNext("launch", Error::CommandFailed);
  EXPECT_EQ(reply(R"({"id":2,"method":"app.launch"})"), error("2", -32000, "CommandFailed", "device.command_failed"));
  // On an empty screen the tap finds no match and answers SelectorNotFound. Meeting this error
  // also uses up snapshots, which matters for the id checked below.
  device.snapshots = {vyx::test::screen({})};
  EXPECT_EQ(reply(R"({"id":2,"method":"ui.tap","params":{"selector":{"text":"OK"}}})"),
            error("2", -32000, "SelectorNotFound", "runner.selector_not_found"));

  // With no devices assigned, the listing is an empty array.
  EXPECT_EQ(reply(R"({"id":3,"method":"device.list"})"), result("3", "[]"));
  // The ready flag is derived per entry: "device" and "Booted" are ready, while "offline" is not.
  device.devices = std::vector<vyx::DeviceInfo>{{"emulator-5554", "device"}, {"ABC", "offline"}, {"sim", "Booted"}};
  EXPECT_EQ(reply(R"({"id":3,"method":"device.list"})"),
            result("3", R"([{"serial":"emulator-5554","state":"device","ready":true},)"
                        R"({"serial":"ABC","state":"offline","ready":false},)"
                        R"({"serial":"sim","state":"Booted","ready":true}])"));
  // A failed listing comes back as its own error. CommandTimedOut maps to internal.error, unlike
  // the device.command_failed code used for CommandFailed.
  device.devices = vyx::fail(Error::CommandTimedOut);
  EXPECT_EQ(reply(R"({"id":3,"method":"device.list"})"), error("3", -32000, "CommandTimedOut", "internal.error"));

  device.snapshots = {vyx::test::screen({vyx::test::node("n1", std::string("OK"))}, {1080, 2400})};
  // The failed tap above took 11 snapshots, so this one is the twelfth, as its id shows. The first
  // 58 characters pin both the envelope and that id.
  std::string plain = reply(R"({"id":4,"method":"observe.snapshot"})");
  EXPECT_EQ(plain.substr(0, 58), R"({"jsonrpc":"2.0","id":4,"result":{"id":"snapshot-fake-12",)");
  std::string semantic = reply(R"({"id":5,"method":"observe.semanticSnapshot"})");
  // The semantic form appends a summary: one node, none of them interactive, and visible text
  // "OK".
  EXPECT_NE(semantic.find(R"("summary":{"nodeCount":1,"interactiveCount":0,"visibleText":["OK"]}}})"),
            std::string::npos)
      << semantic;
}

// Requests that fail in the line layer before a method is known record no trace events at all.
TEST_F(JsonRpc, TraceEventsOfTheLineLayerAndMethods) {
  TraceFixture fx;
  device.snapshots = {vyx::test::screen({vyx::test::node("n1", std::string("OK"))}, {1080, 2400})};
  // These three are a non-object, a request with no method, and a parse error.
  for (const char* line : {"[]", R"({"id":1})", "nope"}) reply(line, &fx.trace);
  EXPECT_TRUE(fx.events().empty());

  // Each accepted request is bracketed by rpc.request and rpc.response, both carrying method and
  // id. An unknown method still gets that pair, just with no method event between them.
  reply(R"({"id":1,"method":"app.launch"})", &fx.trace);
  reply(R"({"id":"x","method":"nope"})", &fx.trace);
  reply(R"({"id":2,"method":"ui.type","params":{"text":"hi"}})", &fx.trace);
  reply(R"({"id":3,"method":"ui.eraseText"})", &fx.trace);
  reply(R"({"id":4,"method":"ui.swipe","params":{"x1":1,"y1":2,"x2":3,"y2":4}})", &fx.trace);
  reply(R"({"id":5,"method":"app.openLink","params":{"url":"app://x"}})", &fx.trace);
  reply(R"({"id":6,"method":"app.install","params":{"path":"a.apk"}})", &fx.trace);
  reply(R"({"id":7,"method":"ui.tap","params":{"selector":{"text":"Nope"}}})", &fx.trace);
  std::vector<std::string> events = fx.events();
  // Payloads differ by method. Some carry status "ok", while ui.type, ui.eraseText and app.install
  // carry their parameters, including defaults such as maxChars 80 and durationMs 300.
  std::vector<std::string> expected = {
      R"(rpc.request {"method":"app.launch","id":1})",
      R"(app.launch {"status":"ok"})",
      R"(rpc.response {"method":"app.launch","id":1})",
      R"(rpc.request {"method":"nope","id":"x"})",
      R"(rpc.response {"method":"nope","id":"x"})",
      R"(rpc.request {"method":"ui.type","id":2})",
      R"(ui.type {"text":"hi"})",
      R"(rpc.response {"method":"ui.type","id":2})",
      R"(rpc.request {"method":"ui.eraseText","id":3})",
      R"(ui.eraseText {"maxChars":80})",
      R"(rpc.response {"method":"ui.eraseText","id":3})",
      R"(rpc.request {"method":"ui.swipe","id":4})",
      R"(ui.swipe {"status":"ok","x1":1,"y1":2,"x2":3,"y2":4,"durationMs":300})",
      R"(rpc.response {"method":"ui.swipe","id":4})",
      R"(rpc.request {"method":"app.openLink","id":5})",
      R"(app.openLink {"status":"ok","url":"app://x"})",
      R"(rpc.response {"method":"app.openLink","id":5})",
      R"(rpc.request {"method":"app.install","id":6})",
      R"(app.install {"path":"a.apk"})",
      R"(rpc.response {"method":"app.install","id":6})",
      R"(rpc.request {"method":"ui.tap","id":7})",
  };
  // The failed tap writes further events after its rpc.request that are not listed here. Only the
  // last one is checked, hence the "+1" in the size bound.
  ASSERT_GE(events.size(), expected.size() + 1);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(events[i], expected[i]);
  // A failing method ends with rpc.error naming the error, in place of rpc.response.
  EXPECT_EQ(events.back(), R"(rpc.error {"method":"ui.tap","id":7,"error":"SelectorNotFound"})");

  // The failed tap observed 11 times; the next snapshot is the twelfth.
  std::string snap = reply(R"({"id":8,"method":"observe.semanticSnapshot"})", &fx.trace);
  // With a trace, the id reads snapshot-12 and the snapshot JSON is written under artifacts/ in
  // the trace directory. The method event giving path and id comes second to last, just before the
  // line layer's rpc.response.
  EXPECT_NE(snap.find(R"("result":{"id":"snapshot-12")"), std::string::npos) << snap;
  events = fx.events();
  EXPECT_EQ(events[events.size() - 2], "observe.semanticSnapshot {\"path\":\"" + fx.dir.path() +
                                           "/artifacts/snapshot-12.json\",\"snapshotId\":\"snapshot-12\"}");
  EXPECT_TRUE(vyx::test::fileExists(fx.dir.file("artifacts/snapshot-12.json")));
}

// A method that runs out of memory is answered with OutOfMemory (and its
// rpc.error recorded); the session goes on with the next request.
TEST_F(JsonRpc, AMethodThatRunsOutOfMemoryIsAnsweredAndTheSessionGoesOn) {
  TraceFixture fx;
  // Throws bad_alloc when n is 0, which the first request hits. Later calls return the usual
  // screen.
  device.snapshotFn = [](int n) -> vyx::Expected<vyx::ObservationSnapshot> {
    if (n == 0) throw std::bad_alloc();
    return vyx::test::screen({vyx::test::node("n1", std::string("OK"))}, {1080, 2400});
  };
  // The bad_alloc is turned into a -32000 OutOfMemory reply with code internal.error, and dispatch
  // still reports success, as reply's own check confirms.
  EXPECT_EQ(reply(R"({"id":1,"method":"observe.snapshot"})", &fx.trace),
            error("1", -32000, "OutOfMemory", "internal.error"));
  EXPECT_NE(reply(R"({"id":2,"method":"observe.snapshot"})", &fx.trace).find(R"("id":2,"result":{"id":"snapshot-)"),
            std::string::npos);
  std::vector<std::string> ev = fx.events();
  ASSERT_GE(ev.size(), 2u);
  // ev[0] is the rpc.request, so the rpc.error follows it directly, with no method event recorded
  // for the failed snapshot.
  EXPECT_EQ(ev[1], R"(rpc.error {"method":"observe.snapshot","id":1,"error":"OutOfMemory"})");
}

// Whether a time-out is refused for a deadline past the clock's range
// depends on the wall clock, not on the monotonic clock (how long the
// machine has been up), while the wait itself runs on the latter.
TEST_F(JsonRpc, TimeOutsAreJudgedAgainstTheWallClock) {
  device.snapshots = {vyx::test::screen({vyx::test::node("n1", std::string("OK"))}, {1080, 2400})};
  // Stepping the wall clock makes its reading differ from the monotonic one, so the two cases
  // below land on opposite sides of the limit.
  clock.stepWallClock(1000);
  const int64_t wall = clock.wallClockMs();
  const int64_t monotonic = clock.monotonicMs();
  auto wait = [&](int64_t timeoutMs) {
    return reply(R"({"id":1,"method":"wait.until","params":{"visible":{"text":"OK"},"timeoutMs":)" +
                 std::to_string(timeoutMs) + "}}");
  };
  // Fits after the monotonic clock's value, not after the wall clock's.
  EXPECT_EQ(wait(INT64_MAX - monotonic), error("1", -32000, "ParamMustBeInteger", "internal.error"));
  // timeoutMs plus the wall clock must not exceed INT64_MAX. INT64_MAX - wall sums to exactly
  // INT64_MAX and is accepted. The wait returns true at once because "OK" is visible, so the huge
  // time-out never runs.
  EXPECT_EQ(wait(INT64_MAX - wall), result("1", "true"));
}

// Without a trace, the reply has traceDir null, nextSeq echoes afterSeq, and latestSeq is 0.
TEST_F(JsonRpc, TraceEventsPaging) {
  EXPECT_EQ(reply(R"({"id":1,"method":"trace.events","params":{"afterSeq":7}})"),
            result("1", R"({"traceDir":null,"afterSeq":7,"nextSeq":7,"latestSeq":0,"events":[]})"));
  EXPECT_EQ(reply(R"({"id":1,"method":"trace.events","params":{"afterSeq":-1}})"),
            error("1", -32000, "ParamMustBeInteger", "internal.error"));
  // A limit given as the string "3" is refused just like a negative afterSeq.
  EXPECT_EQ(reply(R"({"id":1,"method":"trace.events","params":{"limit":"3"}})"),
            error("1", -32000, "ParamMustBeInteger", "internal.error"));

  // The request's own rpc.request event is already in the log.
  TraceFixture fx;
  std::string page = reply(R"({"id":1,"method":"trace.events"})", &fx.trace);
  // The log holds only this request's own rpc.request, as seq 1.
  EXPECT_NE(page.find(R"("afterSeq":0,"nextSeq":1,"latestSeq":1,"events":[{"seq":1,)"), std::string::npos) << page;
  EXPECT_NE(page.find(R"("kind":"rpc.request","payload":{"method":"trace.events","id":1}}]})"), std::string::npos)
      << page;

  // A hand-written log: junk lines are skipped and not counted.
  std::string log = "not json\n{\"seq\":\"2\"}\n{\"seq\":0}\n\n";
  for (int i = 1; i <= 10; ++i) log += "  {\"seq\":" + std::to_string(i) + ",\"kind\":\"k\"}\t\n";
  vyx::test::writeFile(fx.dir.file("events.jsonl"), log);
  // afterSeq 4 with limit 3 returns seqs 5 to 7, and nextSeq becomes the last seq returned.
  // latestSeq is 3, not the file's 10, which matches the three rpc events this writer has recorded
  // so far.
  page = reply(R"({"id":1,"method":"trace.events","params":{"afterSeq":4,"limit":3}})", &fx.trace);
  EXPECT_NE(
      page.find(
          R"("afterSeq":4,"nextSeq":7,"latestSeq":3,"events":[{"seq":5,"kind":"k"},{"seq":6,"kind":"k"},{"seq":7,"kind":"k"}]})"),
      std::string::npos)
      << page;
  // A limit of 0 returns no events and leaves nextSeq at afterSeq.
  page = reply(R"({"id":1,"method":"trace.events","params":{"afterSeq":4,"limit":0}})", &fx.trace);
  EXPECT_NE(page.find(R"("nextSeq":4,)"), std::string::npos) << page;

  std::string many;
  // With 1200 events and a limit of 5000, nextSeq stops at 1000, so a page is capped below the
  // requested limit.
  for (int i = 1; i <= 1200; ++i) many += "{\"seq\":" + std::to_string(i) + "}\n";
  vyx::test::writeFile(fx.dir.file("events.jsonl"), many);
  page = reply(R"({"id":1,"method":"trace.events","params":{"limit":5000}})", &fx.trace);
  EXPECT_NE(page.find(R"("nextSeq":1000,)"), std::string::npos);
}

// With no trace, these methods return a result carrying a message instead of an error. Parameter
// checks still run first: a missing out or goal, a non-bool validate, or a non-string name is
// refused.
TEST_F(JsonRpc, TraceMethodsWithoutATrace) {
  auto failure = [](const char* name, const char* code) { return error("1", -32000, name, code); };
  const std::pair<const char*, std::string> cases[] = {
      {R"({"id":1,"method":"trace.export"})",
       result("1",
              R"({"traceDir":null,"message":"start vyx serve with --trace-dir to enable live RPC trace export"})")},
      {R"({"id":1,"method":"trace.explain"})",
       result(
           "1",
           R"({"traceDir":null,"message":"start vyx serve with --trace-dir to enable live RPC trace explanation"})")},
      {R"({"id":1,"method":"trace.discover","params":{"out":"a.json"}})",
       result(
           "1",
           R"({"ok":false,"mode":"discover","traceDir":null,"message":"start vyx serve with --trace-dir to enable live trace discovery"})")},
      {R"({"id":1,"method":"trace.explore","params":{"out":"a.json","goal":"sign in"}})",
       result(
           "1",
           R"({"ok":false,"mode":"explore","traceDir":null,"message":"start vyx serve with --trace-dir to enable live trace exploration"})")},
      {R"({"id":1,"method":"trace.discover"})", failure("MissingParam", "cli.missing_param")},
      {R"({"id":1,"method":"trace.explore","params":{"out":"a.json"}})", failure("MissingParam", "cli.missing_param")},
      {R"({"id":1,"method":"trace.explore","params":{"out":"a.json","goal":"g","validate":"yes"}})",
       failure("ParamMustBeBool", "internal.error")},
      {R"({"id":1,"method":"trace.discover","params":{"out":"a.json","name":5}})",
       failure("ParamMustBeString", "internal.error")},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(reply(line), expected) << line;
}

TEST_F(JsonRpc, TraceMethodsOnTheLiveTrace) {
  TraceFixture fx;
  // The launch and snapshot below give the live trace something for discover, explain and export
  // to work on.
  ASSERT_TRUE(fx.trace.startManifest("json-rpc session", "com.example.app"));
  vyx::test::TempDir out;
  device.snapshots = {vyx::test::screen({vyx::test::node("n1", std::string("OK"))}, {1080, 2400})};
  reply(R"({"id":1,"method":"app.launch"})", &fx.trace);
  reply(R"({"id":2,"method":"observe.snapshot"})", &fx.trace);

  std::string drafted = out.file("drafted.json");
  std::string discovered =
      reply(R"({"id":3,"method":"trace.discover","params":{"out":")" + drafted + R"(","validate":true}})", &fx.trace);
  EXPECT_EQ(discovered.substr(0, 69), R"({"jsonrpc":"2.0","id":3,"result":{"ok":true,"mode":"discover","schema)")
      << discovered;
  EXPECT_TRUE(vyx::test::fileExists(drafted));
  std::string explored =
      reply(R"({"id":4,"method":"trace.explore","params":{"out":")" + drafted + R"(","goal":"sign in","force":true}})",
            &fx.trace);
  EXPECT_NE(explored.find(R"("mode":"explore")"), std::string::npos) << explored;
  EXPECT_NE(explored.find(R"("goal":"sign in")"), std::string::npos) << explored;

  std::string explained = reply(R"({"id":5,"method":"trace.explain"})", &fx.trace);
  EXPECT_NE(explained.find(R"("traceDir":")" + fx.dir.path() + "\""), std::string::npos) << explained;

  std::string bundle = out.file("live.vyxtrace");
  // Redaction is reported as true even though the request did not pass it.
  EXPECT_EQ(reply(R"({"id":6,"method":"trace.export","params":{"out":")" + bundle + R"(","omitScreenshots":true}})",
                  &fx.trace),
            result("6", R"({"traceDir":")" + fx.dir.path() + R"(","out":")" + bundle +
                            R"(","redacted":true,"omitScreenshots":true})"));
  EXPECT_TRUE(vyx::test::fileExists(bundle));

  // Kinds are read right after the export, so the last two entries belong to it.
  std::vector<std::string> kinds = fx.kinds();
  auto has = [&](const std::string& event) {
    for (const std::string& e : fx.events()) {
      // rfind with position 0 is a prefix test, so any payload fields after the given text are
      // ignored.
      if (e.rfind(event, 0) == 0) return true;
    }
    return false;
  };
  // includeActions is false by default and is reported in the event.
  EXPECT_TRUE(has("trace.discover {\"status\":\"ok\",\"out\":\"" + drafted +
                  "\",\"includeActions\":false,\"validated\":true}"));
  EXPECT_TRUE(has("trace.explore {\"status\":\"ok\",\"out\":\"" + drafted + "\",\"goal\":\"sign in\""));
  EXPECT_TRUE(has(R"(trace.explain {"status":"ok"})"));
  // The export event is written with status "started" before the bundle is made.
  EXPECT_TRUE(has(R"(trace.export {"status":"started"})"));
  // The export event comes before the export and nothing after it but the
  // line layer's response.
  ASSERT_GE(kinds.size(), 2u);
  EXPECT_EQ(kinds[kinds.size() - 2], "trace.export");
  EXPECT_EQ(kinds.back(), "rpc.response");
}

}  // namespace
