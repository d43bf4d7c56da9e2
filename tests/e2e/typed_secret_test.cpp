// Text typed into a secret field, through the real binary on every road that
// types: a run on Android (the snapshot road), a run on iOS through the
// shim's native selector requests and through the snapshot road that follows
// when the shim cannot find the element, `serve` over standard streams and
// over TCP, and `mcp`. Each road types into every kind of secret field it can
// see, and into a plain field as a control; the secrets reach no event,
// report, summary, explanation, server reply or bundle, and the plain text is
// kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "android_screen.hpp"
#include "json/json.hpp"
#include "vyx_test.hpp"

using vyx::test::ProcResult;
using vyx::test::readFile;
using vyx::test::runProgram;
using vyx::test::runVyx;
using vyx::test::TempDir;
using vyx::test::writeFile;
using Argv = std::vector<std::string>;

namespace {

const std::string kSecure = "XCUIElementTypeSecureTextField";
const std::string kPlain = "plain words typed";

bool has(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// One field to type into: how it is chosen and what is typed. `secret`: the
// text must never be recorded.
struct Field {
  const char* kind;
  std::string selector;  // JSON object, or "" for the focused field
  std::string text;
  bool secret;
};

// The Android screen: each kind of secret field, and a plain one.
std::string androidNode(const std::string& attrs, int y) {
  return R"(<node index="0" package="com.example.app" enabled="true" selected="false" )" + attrs + R"( bounds="[40,)" +
         std::to_string(y) + "][1040," + std::to_string(y + 80) + R"(]" />)";
}

std::string androidScreen() {
  const std::vector<std::string> nodes = {
      androidNode(R"(text="" resource-id="com.x:id/password_field" class="android.widget.EditText" content-desc="")",
                  100),
      androidNode(R"(text="" resource-id="com.x:id/answer" class="android.widget.EditText" )"
                  R"(content-desc="Secret answer")",
                  200),
      androidNode(R"(text="Password" resource-id="com.x:id/field_b" class="android.widget.EditText" content-desc="")",
                  300),
      androidNode(R"(text="" resource-id="com.x:id/field_c" class=")" + kSecure + R"(" content-desc="")", 400),
      androidNode(R"(text="" resource-id="com.x:id/field_d" class="android.widget.EditText" content-desc="" )"
                  R"(password="true")",
                  500),
      androidNode(R"(text="Code" resource-id="com.x:id/pin_entry" class="android.widget.EditText" content-desc="")",
                  600),
      androidNode(R"(text="" resource-id="com.x:id/notes" class="android.widget.EditText" content-desc="Notes")", 700),
  };
  return vyx::test::androidScreen(nodes);
}

// Every kind that a node on the Android screen shows, found by selector.
const std::vector<Field>& androidFields() {
  static const std::vector<Field> fields = {
      {"selector id", R"({"id":"com.x:id/password_field"})", "s3cr-id-1", true},
      {"selector content description", R"({"contentDescContains":"Secret answer"})", "s3cr-desc-2", true},
      {"selector text (the hint)", R"({"text":"Password"})", "s3cr-hint-3", true},
      {"selector class", R"({"className":")" + kSecure + R"("})", "s3cr-class-4", true},
      {"node password flag", R"({"id":"com.x:id/field_d"})", "s3cr-flag-5", true},
      {"node denied id", R"({"text":"Code"})", "s3cr-denied-6", true},
      {"plain field", R"({"id":"com.x:id/notes"})", kPlain, false},
  };
  return fields;
}

// The iOS screen of the snapshot road, as the shim describes it.
std::string iosSnapshot() {
  auto node = [](const std::string& id, const std::string& type, const std::string& members, int y) {
    return R"({"id":")" + id + R"(","type":")" + type + R"(",)" + members + R"("bounds":{"x":40,"y":)" +
           std::to_string(y) + R"(,"width":1000,"height":80}})";
  };
  return R"({"status":"ok","viewport":{"width":1080,"height":2400},"nodes":[)" +
         node("n1", "XCUIElementTypeTextField", R"("identifier":"password_field",)", 100) + "," +
         node("n2", "XCUIElementTypeTextField", R"("identifier":"answer_secret",)", 200) + "," +
         node("n3", "XCUIElementTypeTextField", R"("label":"Password",)", 300) + "," +
         node("n4", kSecure, R"("identifier":"field_c",)", 400) + "," + node("n5", kSecure, R"("label":"Code",)", 500) +
         "," + node("n6", "XCUIElementTypeTextField", R"("identifier":"notes",)", 600) + "]}";
}

// What an iOS selector can name; the node-only kind shows on the snapshot
// road alone (the native road never sees the node).
std::vector<Field> iosFields(bool snapshotRoad) {
  std::vector<Field> fields = {
      {"selector id", R"({"id":"password_field"})", "s3cr-id-1", true},
      {"selector identifier (content description)", R"({"contentDesc":"answer_secret"})", "s3cr-desc-2", true},
      {"selector text (the hint)", R"({"text":"Password"})", "s3cr-hint-3", true},
      {"selector class", R"({"className":")" + kSecure + R"("})", "s3cr-class-4", true},
      {"plain field", R"({"id":"notes"})", kPlain, false},
  };
  if (snapshotRoad) fields.insert(fields.end() - 1, {"node class", R"({"text":"Code"})", "s3cr-node-5", true});
  return fields;
}

// A server session on Android: every kind by selector, then typing into
// the focused field after a tap on a secret field (hidden) and after a tap
// on a plain one (kept).
std::vector<Field> serverFields() {
  std::vector<Field> fields = androidFields();
  fields.push_back({"focused after a secret tap", "", "s3cr-focus-7", true});
  fields.push_back({"focused after a plain tap", "", "plain focus words", false});
  return fields;
}

struct World {
  TempDir dir;
  vyx::test::RunOptions options;

  World() {
    writeFile(dir.file("device/ui.xml"), androidScreen());
    writeFile(dir.file("device/window.txt"),
              "  mCurrentFocus=Window{42 u0 com.example.app/com.example.app.MainActivity}\n");
    writeFile(dir.file("device/wm-size.txt"), "Physical size: 1080x2400\n");
    writeFile(dir.file("device/shim-snapshot.out"), iosSnapshot());
    writeFile(dir.file(".vyx/config.json"), R"({"schemaVersion":1,"artifacts":{"screenshots":false,"logs":false},)"
                                            R"("redaction":{"denylistResourceIds":["pin_entry"]}})");
    options.cwd = dir.path();
    options.env["VYX_FAKE_ANDROID_DIR"] = dir.file("device");
    options.env["VYX_FAKE_IOS_DIR"] = dir.file("device");
  }
};

// The "ui.type" texts of a trace, in order.
std::vector<std::string> typedTexts(const std::string& events) {
  std::vector<std::string> out;
  for (const std::string& line : vyx::test::splitLines(events)) {
    auto event = vyx::json::parseValue(line);
    if (!event || !event->get("kind") || event->get("kind")->string != "ui.type") continue;
    const vyx::json::Value* text = event->get("payload")->get("text");
    out.push_back(text ? text->string : "<none>");
  }
  return out;
}

// What every road promises of its trace `t`: the typed texts recorded in
// order, a secret as the marker; no secret in the events, the report, the
// JUnit file, the explanation, the bundles or `extra` (the road's own
// output: a summary or the server's replies); the plain texts kept.
void checkTrace(World& w, const std::vector<Field>& fields, const std::string& extra) {
  std::vector<std::string> expected;
  for (const Field& f : fields) expected.push_back(f.secret ? "[REDACTED:secret]" : f.text);
  const std::string events = readFile(w.dir.file("t/events.jsonl"));
  EXPECT_EQ(typedTexts(events), expected) << events;

  ASSERT_EQ(runVyx({"report", "t", "--out", "t/report.html", "--junit", "junit.xml"}, w.options).status, 0);
  ASSERT_EQ(runVyx({"export", "t", "--out", "plain.vyxtrace"}, w.options).status, 0);
  ASSERT_EQ(runVyx({"export", "t", "--out", "redacted.vyxtrace", "--redact"}, w.options).status, 0);
  ProcResult explained = runVyx({"explain", "t"}, w.options);
  ProcResult explainedJson = runVyx({"explain", "t", "--json"}, w.options);
  const std::pair<std::string, std::string> outputs[] = {
      {"events", events},
      {"report", readFile(w.dir.file("t/report.html"))},
      {"junit", readFile(w.dir.file("junit.xml"))},
      {"explain", explained.out + explained.err},
      {"explain --json", explainedJson.out + explainedJson.err},
      {"bundle", readFile(w.dir.file("plain.vyxtrace"))},
      {"redacted bundle", readFile(w.dir.file("redacted.vyxtrace"))},
      {"the road's own output", extra},
  };
  for (const auto& [name, bytes] : outputs) {
    for (const Field& f : fields) {
      if (f.secret) {
        EXPECT_FALSE(has(bytes, f.text)) << name << " shows " << f.text << " (" << f.kind << ")";
      }
    }
  }
  EXPECT_TRUE(has(events, kPlain));
  EXPECT_TRUE(has(readFile(w.dir.file("plain.vyxtrace")), kPlain));
}

std::string scenario(const std::vector<Field>& fields) {
  std::string steps = R"({"action":"launch"})";
  for (const Field& f : fields) {
    steps += R"(,{"action":"typeText","selector":)" + f.selector + R"(,"text":")" + f.text + R"("})";
  }
  return R"({"name":"typed secrets","appId":"com.example.app","steps":[)" + steps + "]}";
}

void runRoad(World& w, const std::vector<Field>& fields, const Argv& flags) {
  writeFile(w.dir.file("s.json"), scenario(fields));
  Argv argv = {"run", "s.json", "--trace-dir", "t", "--json"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  ProcResult r = runVyx(argv, w.options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  checkTrace(w, fields, r.out + r.err);
}

Argv iosFlags() {
  const std::string fakes = vyx::test::fakesDir();
  return {"--platform", "ios", "--xcrun", fakes + "/xcrun", "--ios-shim", fakes + "/ios-shim", "--device", "SIM-1"};
}

// The request lines of a server session typing into `fields`: `request`
// renders one method call (JSON-RPC method or MCP tool) with its params.
template <class Request>
std::string sessionLines(const std::vector<Field>& fields, Request request) {
  std::string lines = request(1, "launch", "{}") + "\n";
  int id = 2;
  for (const Field& f : fields) {
    if (f.selector.empty()) {
      const std::string tapped = f.secret ? R"({"id":"com.x:id/password_field"})" : R"({"id":"com.x:id/notes"})";
      lines += request(id++, "tap", R"({"selector":)" + tapped + "}") + "\n";
      lines += request(id++, "type", R"({"text":")" + f.text + R"("})") + "\n";
    } else {
      lines += request(id++, "type", R"({"selector":)" + f.selector + R"(,"text":")" + f.text + R"("})") + "\n";
    }
  }
  return lines;
}

std::string rpcRequest(int id, const std::string& method, const std::string& params) {
  const std::string name = method == "launch" ? "app.launch" : method == "tap" ? "ui.tap" : "ui.type";
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + name + R"(","params":)" + params + "}";
}

std::string mcpRequest(int id, const std::string& tool, const std::string& arguments) {
  const std::string name = tool == "launch" ? "launch_app" : tool;
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + name +
         R"(","arguments":)" + arguments + "}}";
}

// Every reply of a session succeeded.
void expectAllSucceeded(const std::string& replies, size_t count) {
  const std::vector<std::string> lines = vyx::test::splitLines(replies);
  EXPECT_EQ(lines.size(), count) << replies;
  for (const std::string& line : lines) EXPECT_FALSE(has(line, R"("error")")) << line;
}

void serveRoad(const std::string& transport) {
  World w;
  const std::vector<Field> fields = serverFields();
  const std::string lines = sessionLines(fields, rpcRequest);
  writeFile(w.dir.file("requests.jsonl"), lines);
  ProcResult r = runProgram({"/usr/bin/env", "python3", vyx::test::sourceDir() + "/tests/e2e/serve_client.py", "--vyx",
                             vyx::test::vyxBinary(), "--adb", vyx::test::fakesDir() + "/adb", "--work", w.dir.path(),
                             "--transport", transport, "--requests", w.dir.file("requests.jsonl")},
                            w.options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expectAllSucceeded(r.out, vyx::test::splitLines(lines).size());
  std::filesystem::rename(w.dir.file("trace-" + transport), w.dir.file("t"));
  checkTrace(w, fields, r.out + r.err);
}

}  // namespace

TEST(TypedSecret, RunOnAndroid) {
  World w;
  runRoad(w, androidFields(), {"--adb", vyx::test::fakesDir() + "/adb"});
}

TEST(TypedSecret, RunOnIosThroughTheShimsNativeRequests) {
  World w;
  runRoad(w, iosFields(false), iosFlags());
  // The texts went through native requests: the shim found the fields.
  const std::string events = readFile(w.dir.file("t/events.jsonl"));
  EXPECT_TRUE(
      has(events, R"("strategy":"nativeSelector","selector":{"id":"password_field"},"text":"[REDACTED:secret]")"))
      << events;
}

TEST(TypedSecret, RunOnIosThroughTheSnapshotRoad) {
  World w;
  writeFile(w.dir.file("device/shim-selector.out"), R"({"status":"error","code":"selector.not_found"})");
  runRoad(w, iosFields(true), iosFlags());
  const std::string events = readFile(w.dir.file("t/events.jsonl"));
  EXPECT_FALSE(has(events, "nativeSelector")) << events;
  EXPECT_TRUE(has(events, R"("target":"n5")")) << events;
}

// On the native road the shim finds the field itself and vyx sees no node:
// a secure field named by a plain identifier is typed into in clear. Its
// class, a sensitive word in its identifier, or the identifier in the
// configuration's deny list hides the text.
TEST(TypedSecret, RunOnIosNativeRoadKnowsAFieldByItsSelectorAlone) {
  World w;
  writeFile(w.dir.file(".vyx/config.json"), R"({"schemaVersion":1,"artifacts":{"screenshots":false,"logs":false},)"
                                            R"("redaction":{"denylistResourceIds":["field2"]}})");
  // The screen: two secure fields that only their class marks as secret.
  auto secure = [](const std::string& id, int y) {
    return R"({"id":")" + id + R"(","type":")" + kSecure + R"(","identifier":")" + id + R"(","bounds":{"x":40,"y":)" +
           std::to_string(y) + R"(,"width":1000,"height":80}})";
  };
  const std::string nodes = secure("field1", 100) + "," + secure("field2", 200);
  writeFile(w.dir.file("device/shim-snapshot.out"),
            R"({"status":"ok","viewport":{"width":1080,"height":2400},"nodes":[)" + nodes + "]}");
  const std::vector<Field> fields = {
      {"plain id of a secure field", R"({"id":"field1"})", kPlain, false},
      {"selector class", R"({"className":")" + kSecure + R"("})", "s3cr-class-1", true},
      {"id holding a sensitive word", R"({"id":"pin_token"})", "s3cr-word-2", true},
      {"denied id", R"({"id":"field2"})", "s3cr-denied-3", true},
  };
  runRoad(w, fields, iosFlags());
  const std::string events = readFile(w.dir.file("t/events.jsonl"));
  EXPECT_TRUE(has(events, R"("strategy":"nativeSelector","selector":{"id":"field1"},"text":")" + kPlain + R"(")"))
      << events;
  EXPECT_TRUE(has(events, R"("strategy":"nativeSelector","selector":{"id":"field2"},"text":"[REDACTED:secret]")"))
      << events;
  EXPECT_FALSE(vyx::test::fileExists(w.dir.file("device/.count-shim-snapshot"))) << "the run looked at the screen";
}

TEST(TypedSecret, ServeOverStandardStreams) { serveRoad("stdio"); }

TEST(TypedSecret, ServeOverTcp) { serveRoad("tcp"); }

TEST(TypedSecret, Mcp) {
  World w;
  const std::vector<Field> fields = serverFields();
  const std::string lines = sessionLines(fields, mcpRequest);
  vyx::test::RunOptions o = w.options;
  o.stdinData = lines;
  ProcResult r = runVyx({"mcp", "--adb", vyx::test::fakesDir() + "/adb", "--trace-dir", "t"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  expectAllSucceeded(r.out, vyx::test::splitLines(lines).size());
  EXPECT_FALSE(has(r.out, R"("isError":true)")) << r.out;
  checkTrace(w, fields, r.out + r.err);
}

// Every `input tap` fails, yet a tap that fails may have landed: after a
// failed tap on a secret field the text typed into the focus is hidden,
// after one on a plain field it is kept. For both servers.
TEST(TypedSecret, ServersHideTypingAfterAFailedTapOnASecretField) {
  const std::vector<Field> fields = {
      {"focused after a failed plain tap", "", "plain after a failed tap", false},
      {"focused after a failed secret tap", "", "s3cr-failed-tap-8", true},
  };
  struct Server {
    const char* name;
    std::string (*request)(int, const std::string&, const std::string&);
  };
  for (const Server& server : {Server{"serve", rpcRequest}, Server{"mcp", mcpRequest}}) {
    World w;
    writeFile(w.dir.file("device/exit-codes"), "1 shell input tap\n");
    const std::string lines = sessionLines(fields, server.request);
    vyx::test::RunOptions o = w.options;
    o.stdinData = lines;
    ProcResult r = runVyx({server.name, "--adb", vyx::test::fakesDir() + "/adb", "--trace-dir", "t"}, o);
    ASSERT_EQ(r.status, 0) << server.name << r.err;
    // launch, then a failed tap and a type for each field.
    const std::vector<std::string> replies = vyx::test::splitLines(r.out);
    ASSERT_EQ(replies.size(), 5u) << r.out;
    for (size_t i = 0; i < replies.size(); ++i) {
      EXPECT_EQ(has(replies[i], R"("error":{"code":-32000,"message":"CommandFailed")"), i == 1 || i == 3)
          << server.name << " " << replies[i];
    }
    const std::string events = readFile(w.dir.file("t/events.jsonl"));
    EXPECT_EQ(typedTexts(events), (std::vector<std::string>{"plain after a failed tap", "[REDACTED:secret]"}))
        << server.name << " " << events;
    EXPECT_FALSE(has(events, "s3cr-failed-tap-8")) << server.name;
  }
}
