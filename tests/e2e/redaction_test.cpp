// Redaction through the real binary and the fake devices: text typed into a
// sensitive field never reaches a trace, a class name or an element's id is
// never taken for a signed token (so a drafted test passes again), a
// server's replies show the screen as the device does while its trace hides
// the secrets, and every sentence of the README's redaction section holds on
// one crafted trace that goes through a run, `report` and `export --redact`
// (and, for a package name of a signed token's shape, on a small one).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>

#include "android_screen.hpp"
#include "json/json.hpp"
#include "programs.hpp"
#include "vyx_test.hpp"

using vyx::test::ProcResult;
using vyx::test::readFile;
using vyx::test::runVyx;
using vyx::test::TempDir;
using vyx::test::writeFile;
using Argv = std::vector<std::string>;
using Files = std::map<std::string, std::string>;

namespace {

const std::string kMaterial = "com.google.android.material.textfield.TextInputEditText";
// An iOS accessibility identifier in reverse-domain form: 41 bytes, full stops.
const std::string kElementId = "com.example.app.login.primaryActionButton";
const std::string kJwt =
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhbm4iLCJuYW1lIjoiQW5uIn0.c2lnbmF0dXJlLW9mLXRoZS10b2tlbi1vbi1zY3JlZW4";
// The secrets that the tests look for hold letters with digits: no
// timestamp, duration, count or tar header spells them by chance.
constexpr const char* kTypedPin = "pin-4321-Kq";  // typed into a PIN field
constexpr const char* kShownPin = "pin-2468-Zw";  // a PIN field's text on screen
// A 1 by 1 PNG header, enough for the driver to read its size.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x01\x02\x03\x04", 33);

bool has(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

size_t count(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The entries of a ustar archive, by name.
Files readBundle(const std::string& path) {
  const std::string tar = readFile(path);
  Files entries;
  for (size_t at = 0; at + 512 <= tar.size();) {
    std::string_view header(tar.data() + at, 512);
    if (header[0] == '\0') break;
    auto field = [&](size_t offset, size_t length) {
      std::string_view f = header.substr(offset, length);
      return std::string(f.substr(0, f.find('\0')));
    };
    std::string prefix = field(345, 155);
    std::string name = (prefix.empty() ? "" : prefix + "/") + field(0, 100);
    size_t size = std::stoull(field(124, 12), nullptr, 8);
    entries[name] = tar.substr(at + 512, size);
    at += 512 + (size + 511) / 512 * 512;
  }
  return entries;
}

// One node of a uiautomator dump.
std::string node(const std::string& cls, const std::string& id, const std::string& text, const std::string& desc,
                 int y) {
  return R"(<node index="0" text=")" + text + R"(" resource-id=")" + id + R"(" class=")" + cls +
         R"(" package="com.example.app" content-desc=")" + desc + R"(" enabled="true" selected="false" bounds="[40,)" +
         std::to_string(y) + "][1040," + std::to_string(y + 80) + R"(]" />)";
}

std::string screen(const std::vector<std::string>& nodes) { return vyx::test::androidScreen(nodes); }

void writeDevice(const std::string& dir, const std::string& ui) {
  writeFile(dir + "/ui.xml", ui);
  writeFile(dir + "/window.txt", "  mCurrentFocus=Window{42 u0 com.example.app/com.example.app.MainActivity}\n");
  writeFile(dir + "/wm-size.txt", "Physical size: 1080x2400\n");
}

// The events of one kind in a log, as parsed payloads.
std::vector<vyx::json::Value> payloadsOf(const std::string& log, const std::string& kind) {
  std::vector<vyx::json::Value> out;
  for (const std::string& line : vyx::test::splitLines(log)) {
    auto event = vyx::json::parseValue(line);
    if (event && event->get("kind") && event->get("kind")->string == kind) out.push_back(*event->get("payload"));
  }
  return out;
}

std::string adb() { return vyx::test::fakesDir() + "/adb"; }

}  // namespace

// Text typed into a password field, or into a node of a denied resource id,
// is "[REDACTED:secret]" in the event log, the report and the bundle, on
// the snapshot road (the tapped node's id counts) and on the iOS shim's
// native road (the selector's id counts). Typed text elsewhere is kept, and
// a draft of the run leaves the hidden steps out, with a warning.
TEST(Redaction, TypedSecretIsNeverRecorded) {
  struct Case {
    const char* target;
    Argv flags;
    std::string steps;
  };
  const std::string password = R"({"action":"typeText","selector":{"id":"com.x:id/password_field"},"text":"hunter2"})";
  const Case cases[] = {
      {"android",
       {"--adb", adb()},
       password + R"(,{"action":"typeText","selector":{"contentDesc":"PIN code"},"text":")" + kTypedPin + R"("})"},
      {"ios shim",
       {"--platform", "ios", "--xcrun", vyx::test::fakesDir() + "/xcrun", "--ios-shim",
        vyx::test::fakesDir() + "/ios-shim", "--device", "SIM-1"},
       password + R"(,{"action":"typeText","selector":{"id":"com.x:id/pin_entry"},"text":")" + kTypedPin + R"("})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    TempDir dir;
    writeDevice(dir.file("device"),
                screen({node("android.widget.EditText", "com.x:id/password_field", "", "Password", 100),
                        node("android.widget.EditText", "com.x:id/pin_entry", "", "PIN code", 200),
                        node("android.widget.EditText", "com.x:id/notes", "", "Notes", 300)}));
    writeFile(dir.file("device/shim-snapshot.out"),
              R"({"status":"ok","viewport":{"width":1080,"height":2400},"nodes":[]})");
    writeFile(dir.file(".vyx/config.json"), R"({"schemaVersion":1,"artifacts":{"screenshots":false,"logs":false},)"
                                            R"("redaction":{"denylistResourceIds":["pin_entry"]}})");
    writeFile(dir.file("s.json"),
              R"({"name":"sign in","appId":"com.example.app","steps":[{"action":"launch"},)" + c.steps +
                  R"(,{"action":"typeText","selector":{"id":"com.x:id/notes"},"text":"plain words"},)"
                  R"({"action":"snapshot"}]})");
    vyx::test::RunOptions o;
    o.cwd = dir.path();
    o.env["VYX_FAKE_ANDROID_DIR"] = dir.file("device");
    o.env["VYX_FAKE_IOS_DIR"] = dir.file("device");
    Argv run = {"run", "s.json", "--trace-dir", "t"};
    run.insert(run.end(), c.flags.begin(), c.flags.end());
    ProcResult r = runVyx(run, o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(runVyx({"report", "t", "--out", "t/report.html"}, o).status, 0);
    ASSERT_EQ(runVyx({"export", "t", "--out", "t.vyxtrace", "--redact"}, o).status, 0);

    const std::string events = readFile(dir.file("t/events.jsonl"));
    std::vector<std::string> typed;
    for (const auto& p : payloadsOf(events, "ui.type")) typed.push_back(p.get("text")->string);
    EXPECT_EQ(typed, (std::vector<std::string>{"[REDACTED:secret]", "[REDACTED:secret]", "plain words"})) << events;
    for (const std::string& file : {dir.file("t/events.jsonl"), dir.file("t/report.html"), dir.file("t.vyxtrace")}) {
      const std::string bytes = readFile(file);
      EXPECT_FALSE(has(bytes, "hunter2")) << file;
      EXPECT_FALSE(has(bytes, kTypedPin)) << file;
      EXPECT_TRUE(has(bytes, "plain words")) << file;
    }

    ProcResult drafted =
        runVyx({"discover", "--from-trace", "t", "--out", "d.json", "--include-actions", "--validate", "--json"}, o);
    ASSERT_EQ(drafted.status, 0) << drafted.out << drafted.err;
    EXPECT_TRUE(has(drafted.out, "redacted trace text action was skipped: ui.type")) << drafted.out;
    const std::string draft = readFile(dir.file("d.json"));
    EXPECT_TRUE(has(draft, R"({"action":"typeText","selector":{"id":"com.x:id/notes"},"text":"plain words"})"))
        << draft;
    EXPECT_FALSE(has(draft, "REDACTED:secret")) << draft;
    EXPECT_FALSE(has(draft, "hunter2"));
  }
}

// A failure explained from a screen that shows a password field keeps the
// field's text out of everything the run leaves and everything made from
// it: the diagnostics of a tap that found nothing and of an optional wait
// list the snapshot's marker in its place, and no nearest match scores it,
// while a plain node's text is listed. With the UI XML kept, the plain
// bundle holds it in clear (the XML is copied as the device gave it); with
// it off, the diagnostics are the only road, and the plain bundle is
// checked too.
TEST(Redaction, FailureDiagnosticsHideWhatTheSnapshotHides) {
  const std::string secret = "diag-Kq-1";
  const std::string plain = "Welcome-Zt-2";
  for (const bool hierarchy : {false, true}) {
    SCOPED_TRACE(hierarchy ? "hierarchy kept" : "hierarchy off");
    TempDir dir;
    writeDevice(dir.file("device"),
                screen({node("android.widget.TextView", "com.example.app:id/title", plain, "", 100),
                        node("android.widget.EditText", "com.example.app:id/password_field", secret, "", 200)}));
    writeFile(dir.file(".vyx/config.json"),
              R"({"schemaVersion":1,"artifacts":{"screenshots":false,"logs":false,"hierarchy":)" +
                  std::string(hierarchy ? "true" : "false") + "}}");
    writeFile(dir.file("s.json"), R"({"name":"diag","appId":"com.example.app","steps":[{"action":"launch"},)"
                                  R"({"action":"optional","step":{"action":"waitVisible",)"
                                  R"("selector":{"text":"Nope"},"timeoutMs":0}},)"
                                  R"({"action":"tap","selector":{"text":"Nope"}}]})");
    vyx::test::RunOptions o;
    o.cwd = dir.path();
    o.env["VYX_FAKE_ANDROID_DIR"] = dir.file("device");
    const ProcResult run = runVyx({"run", "s.json", "--adb", adb(), "--trace-dir", "t", "--json"}, o);
    ASSERT_EQ(run.status, 1) << run.out << run.err;
    ASSERT_EQ(runVyx({"report", "t", "--out", "t/report.html", "--junit", "t/junit.xml"}, o).status, 0);
    const ProcResult explainText = runVyx({"explain", "t"}, o);
    const ProcResult explainJson = runVyx({"explain", "t", "--json"}, o);
    ASSERT_EQ(runVyx({"export", "t", "--out", "redacted.vyxtrace", "--redact"}, o).status, 0);
    ASSERT_EQ(runVyx({"export", "t", "--out", "plain.vyxtrace"}, o).status, 0);

    const std::string events = readFile(dir.file("t/events.jsonl"));
    for (const char* kind : {"wait.visible", "ui.tap.notFound"}) {
      const auto payloads = payloadsOf(events, kind);
      ASSERT_EQ(payloads.size(), 1u) << kind << "\n" << events;
      std::vector<std::string> texts;
      for (const auto& t : payloads[0].get("visibleTexts")->array) texts.push_back(t.string);
      EXPECT_EQ(texts, (std::vector<std::string>{plain, "[REDACTED:secret]"})) << kind;
      const auto& nearest = payloads[0].get("nearestTextMatches")->array;
      ASSERT_EQ(nearest.size(), 1u) << kind;
      EXPECT_EQ(nearest[0].get("text")->string, plain) << kind;
    }

    const std::map<std::string, std::string> outputs = {
        {"events.jsonl", events},
        {"report.html", readFile(dir.file("t/report.html"))},
        {"junit.xml", readFile(dir.file("t/junit.xml"))},
        {"run --json", run.out + run.err},
        {"explain", explainText.out + explainText.err},
        {"explain --json", explainJson.out + explainJson.err},
        {"export --redact", readFile(dir.file("redacted.vyxtrace"))},
        {"export", readFile(dir.file("plain.vyxtrace"))},
    };
    for (const auto& [name, bytes] : outputs) {
      EXPECT_EQ(has(bytes, secret), hierarchy && name == "export") << name;
    }
    for (const char* shown :
         {"events.jsonl", "report.html", "explain", "explain --json", "export --redact", "export"}) {
      EXPECT_TRUE(has(outputs.at(shown), plain)) << shown;
    }
  }
}

// A Material text field's class name (55 bytes of letters and full stops)
// stays whole in the events, the snapshot and the bundle, and a test drafted
// from a session that finds the field by it passes on a fresh copy of the
// device.
TEST(Redaction, ClassNameSurvivesAndTheDraftPassesAgain) {
  TempDir dir;
  const std::string ui = screen({node(kMaterial, "", "", "", 100), node("android.widget.Button", "", "Go", "", 300)});
  writeDevice(dir.file("device"), ui);
  writeFile(dir.file(".vyx/config.json"), R"({"schemaVersion":1,"artifacts":{"screenshots":false,"logs":false}})");
  const std::string selector = R"({"className":")" + kMaterial + R"("})";
  writeFile(dir.file("s.json"), R"({"name":"field","appId":"com.example.app","steps":[{"action":"launch"},)"
                                R"({"action":"waitVisible","selector":)" +
                                    selector + R"(},{"action":"tap","selector":)" + selector +
                                    R"(},{"action":"assertVisible","selector":)" + selector +
                                    R"(},{"action":"snapshot"}]})");
  vyx::test::RunOptions o;
  o.cwd = dir.path();
  o.env["VYX_FAKE_ANDROID_DIR"] = dir.file("device");
  ProcResult first = runVyx({"run", "s.json", "--adb", adb(), "--trace-dir", "t"}, o);
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(runVyx({"export", "t", "--out", "t.vyxtrace", "--redact"}, o).status, 0);
  const Files bundle = readBundle(dir.file("t.vyxtrace"));
  for (const std::string& events : {readFile(dir.file("t/events.jsonl")), bundle.at("events.jsonl")}) {
    EXPECT_EQ(count(events, R"("selector":)" + selector), 3u) << events;
  }
  auto observed = payloadsOf(readFile(dir.file("t/events.jsonl")), "observe.snapshot");
  ASSERT_EQ(observed.size(), 1u);
  EXPECT_TRUE(has(readFile(dir.file(observed[0].get("value")->string)), R"("className":")" + kMaterial));

  ProcResult drafted =
      runVyx({"discover", "--from-trace", "t", "--out", "d.json", "--include-actions", "--validate", "--json"}, o);
  ASSERT_EQ(drafted.status, 0) << drafted.out << drafted.err;
  const std::string draft = readFile(dir.file("d.json"));
  EXPECT_TRUE(has(draft, R"({"action":"tap","selector":)" + selector + "}")) << draft;
  EXPECT_TRUE(has(draft, R"({"action":"assertVisible","selector":)" + selector)) << draft;
  EXPECT_FALSE(has(draft, "REDACTED")) << draft;

  std::filesystem::copy(dir.file("device"), dir.file("fresh"), std::filesystem::copy_options::recursive);
  o.env["VYX_FAKE_ANDROID_DIR"] = dir.file("fresh");
  ProcResult again = runVyx({"run", "d.json", "--adb", adb(), "--trace-dir", "t2", "--json"}, o);
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  auto summary = vyx::json::parseValue(again.out);
  ASSERT_TRUE(summary) << again.out;
  EXPECT_EQ(summary->get("status")->string, "passed");
}

// An iOS accessibility identifier in reverse-domain form (41 bytes, full
// stops) is no signed token as a selector's "id": a tap, a waitAny and an
// assertNoneVisible by such ids keep them whole in the events, in the
// redacted bundle and in the drafted steps, and the draft passes again. A
// string of that shape under "target" (the tapped node, on the snapshot
// road) is still hidden, and so is one under the "id" of an artifact that
// is no selector.
TEST(Redaction, ElementIdSurvivesAndTheDraftPassesAgain) {
  const std::string& id = kElementId;
  ASSERT_EQ(id.size(), 41u);
  const std::string selector = R"({"id":")" + id + R"("})";
  const std::string gone = R"([{"id":"com.example.app.login.secondaryHelpButton"}])";
  TempDir dir;
  writeFile(dir.file("device/shim-snapshot.out"),
            R"({"status":"ok","viewport":{"width":1080,"height":2400},"nodes":[{"id":")" + id +
                R"(","type":"XCUIElementTypeButton","identifier":")" + id +
                R"(","label":"Sign in","bounds":{"x":40,"y":100,"width":1000,"height":80}}]})");
  writeFile(dir.file("device/shim-selector.out"), R"({"status":"ok","exists":true})");
  // The second tap finds no element through the shim: the snapshot road.
  writeFile(dir.file("device/shim-selector.2.out"), R"({"status":"error","code":"selector.not_found"})");
  writeFile(dir.file(".vyx/config.json"), R"({"schemaVersion":1,"artifacts":{"screenshots":false,"logs":false}})");
  const std::string tap = R"({"action":"tap","selector":)" + selector + "}";
  const std::string waitAny = R"({"action":"waitAny","selectors":[)" + selector + "]}";
  const std::string noneVisible = R"({"action":"assertNoneVisible","selectors":)" + gone + "}";
  writeFile(dir.file("s.json"), R"({"name":"sign in","appId":"com.example.app","steps":[{"action":"launch"},)" + tap +
                                    "," + tap + "," + waitAny + "," + noneVisible + R"(,{"action":"snapshot"}]})");
  vyx::test::RunOptions o;
  o.cwd = dir.path();
  o.env["VYX_FAKE_IOS_DIR"] = dir.file("device");
  const Argv ios = {"--platform", "ios",
                    "--xcrun",    vyx::test::fakesDir() + "/xcrun",
                    "--ios-shim", vyx::test::fakesDir() + "/ios-shim",
                    "--device",   "SIM-1"};
  auto run = [&](const std::string& scenario, const std::string& trace) {
    Argv argv = {"run", scenario, "--trace-dir", trace, "--json"};
    argv.insert(argv.end(), ios.begin(), ios.end());
    return runVyx(argv, o);
  };
  ProcResult first = run("s.json", "t");
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  writeFile(dir.file("t/artifacts/network.json"), "{\n  \"session\": {\"id\": \"" + kJwt + "\"}\n}\n");
  ASSERT_EQ(runVyx({"export", "t", "--out", "t.vyxtrace", "--redact"}, o).status, 0);
  const Files bundle = readBundle(dir.file("t.vyxtrace"));
  const std::string events = readFile(dir.file("t/events.jsonl"));
  for (const std::string& log : {events, bundle.at("events.jsonl")}) {
    // The two taps and the selector that waitAny found.
    EXPECT_EQ(count(log, R"("selector":)" + selector), 3u) << log;
    EXPECT_EQ(count(log, R"("selectors":)" + gone), 1u) << log;
    EXPECT_EQ(count(log, R"("target":"[REDACTED:token]")"), 1u) << log;
  }
  EXPECT_EQ(bundle.at("artifacts/network.json"), R"({"session":{"id":"[REDACTED:token]"}})"
                                                 "\n");

  ASSERT_EQ(runVyx({"draft", "--from-trace", "t", "--out", "d.json", "--include-actions"}, o).status, 0);
  const std::string draft = readFile(dir.file("d.json"));
  EXPECT_EQ(count(draft, tap), 2u) << draft;
  EXPECT_EQ(count(draft, R"({"action":"waitVisible","selector":)" + selector), 1u) << draft;
  EXPECT_EQ(count(draft, R"({"action":"assertNoneVisible","selectors":)" + gone), 1u) << draft;
  EXPECT_FALSE(has(draft, "REDACTED")) << draft;

  std::filesystem::create_directory(dir.file("fresh"));
  std::filesystem::copy(dir.file("device/shim-snapshot.out"), dir.file("fresh/shim-snapshot.out"));
  std::filesystem::copy(dir.file("device/shim-selector.out"), dir.file("fresh/shim-selector.out"));
  o.env["VYX_FAKE_IOS_DIR"] = dir.file("fresh");
  ProcResult again = run("d.json", "t2");
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  auto summary = vyx::json::parseValue(again.out);
  ASSERT_TRUE(summary) << again.out;
  EXPECT_EQ(summary->get("status")->string, "passed");
}

// A server's replies are live: the snapshots that `serve` and `mcp` hand
// to an agent show a password field's text and description as the device
// does, while the snapshot JSON each keeps in its trace hides them. The
// MCP `snapshot` tool keeps no snapshot JSON; `semantic_snapshot` does.
TEST(Redaction, ServerRepliesAreLiveOnlyTheTraceIsRedacted) {
  ASSERT_NE(vyx::test::readmeText().find("Replies are live and never redacted: `observe.snapshot`, "
                                         "`observe.semanticSnapshot` and the MCP `snapshot` and "
                                         "`semantic_snapshot` tools show an agent the screen as the device shows it"),
            std::string::npos);
  const std::string secret = "live-Pq-7";
  const std::string desc = "pw-desc-Rk-8";
  const std::string hidden = R"("text":"[REDACTED:secret]","contentDesc":"[REDACTED:secret]")";
  struct Case {
    const char* command;
    std::vector<std::string> methods;
    std::vector<std::string> snapshotJson;  // in the trace's artifacts
  };
  const Case cases[] = {
      {"serve", {"observe.snapshot", "observe.semanticSnapshot"}, {"snapshot-1.json", "snapshot-2.json"}},
      {"mcp", {"snapshot", "semantic_snapshot"}, {"snapshot-2.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    TempDir dir;
    writeDevice(dir.file("device"),
                screen({node("android.widget.EditText", "com.example.app:id/password_field", secret, desc, 100)}));
    std::string input;
    int id = 1;
    for (const std::string& method : c.methods) {
      const std::string call = std::string(c.command) == "mcp"
                                   ? R"("method":"tools/call","params":{"name":")" + method + R"(","arguments":{}})"
                                   : R"("method":")" + method + R"(")";
      input += R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) + "," + call + "}\n";
    }
    vyx::test::RunOptions o;
    o.cwd = dir.path();
    o.stdinData = input;
    o.env["VYX_FAKE_ANDROID_DIR"] = dir.file("device");
    const ProcResult r = runVyx({c.command, "--adb", adb(), "--trace-dir", "t"}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> replies = vyx::test::splitLines(r.out);
    ASSERT_EQ(replies.size(), c.methods.size()) << r.out;
    for (size_t i = 0; i < replies.size(); ++i) {
      EXPECT_FALSE(has(replies[i], R"("error")") || has(replies[i], R"("isError":true)")) << replies[i];
      EXPECT_TRUE(has(replies[i], secret) && has(replies[i], desc)) << c.methods[i] << ": " << replies[i];
      EXPECT_FALSE(has(replies[i], "REDACTED")) << c.methods[i] << ": " << replies[i];
    }

    std::vector<std::string> json;
    for (const std::string& name : vyx::test::listDir(dir.file("t/artifacts"))) {
      if (name.ends_with(".json")) json.push_back(name);
    }
    EXPECT_EQ(json, c.snapshotJson);
    for (const std::string& name : json) {
      const std::string kept = readFile(dir.file("t/artifacts/" + name));
      EXPECT_TRUE(has(kept, hidden)) << name << ": " << kept;
      EXPECT_FALSE(has(kept, secret) || has(kept, desc)) << name;
    }
    const std::string events = readFile(dir.file("t/events.jsonl"));
    EXPECT_FALSE(has(events, secret) || has(events, desc)) << events;
  }
}

namespace {

// The crafted trace of the README's redaction section: a run on a screen of
// seventeen nodes whose device log has twelve lines, with the four redaction
// lists, then twenty-four files added to its artifacts, its report, two
// bundles, a draft and its explanation.
struct World {
  TempDir dir;
  std::string uiXml;
  std::string events;       // the trace's events.jsonl
  std::string snapshot;     // the last snapshot JSON of the trace
  std::string logDelta;     // its device log
  std::string snapshotXml;  // its UI XML in the trace
  std::string xmlName;      // the UI XML's entry name in a bundle
  std::string snapshotName;
  Files added;    // the added artifacts, by entry name
  Files bundle;   // export --redact
  Files omitted;  // export --omit-screenshots
  std::string bundlePath;
  ProcResult discover;
  std::string draft;
  ProcResult explainText;
  ProcResult explainJson;
};

const char* const kLog[] = {
    "04-28 10:00:00.001  100  100 I App: started",
    "04-28 10:00:00.002  100  100 D Http: Authorization: Basic QWxhZGRpbjpvcGVu",
    "04-28 10:00:00.003  100  100 D Http: Cookie: sid=c00kie1",
    "04-28 10:00:00.004  100  100 D Http: X-Api-Key: logkey1",
    "04-28 10:00:00.005  100  100 D Http: GET https://x.example/cb?password=pp5",
    "04-28 10:00:00.006  100  100 I Billing: card sk_live_logged1",
    "04-28 10:00:00.007  100  100 I Mail: sent to gus@example.com",
    "04-28 10:00:00.008  100  100 I Session: jwt=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJndXMifQ.c2lnbmF0dXJlLWxvZw",
    "04-28 10:00:00.009  100  100 I Billing: plan sk_live_demo_plan",
    "04-28 10:00:00.010  100  100 I App: ready",
    "04-28 10:00:00.011  100  100 I App: idle",
    "04-28 10:00:00.012  100  100 I App: still idle",
};

World& world() {
  static World* made = [] {
    auto* w = new World;
    const std::string device = w->dir.file("device");
    w->uiXml = screen({
        node("android.widget.TextView", "com.x:id/title", "Sign in to Demo", "", 100),
        node("android.widget.EditText", "com.x:id/password_field", "pw-on-screen", "Password", 200),
        node("android.widget.EditText", "com.x:id/pin_entry", kShownPin, "PIN code", 300),
        node("android.widget.TextView", "com.x:id/auth_banner", "Auth is on", "", 400),
        node("android.widget.TextView", "com.x:id/api-key_label", "key-on-screen", "", 500),
        node("android.widget.TextView", "com.x:id/status", "Signed in as erin@example.com", "", 600),
        node("android.widget.TextView", "com.x:id/owner", "fay@example.com", "", 700),
        node("android.widget.TextView", "com.x:id/key", "sk_live_onscreen", "", 800),
        node("android.widget.TextView", "com.x:id/jwt", kJwt, "", 900),
        node("android.widget.TextView", "com.x:id/basic", "Authorization: Basic QWxhZGRpbjpvcGVu", "", 1000),
        node("android.widget.TextView", "com.x:id/link", "https://x.example/cb?password=pp6", "", 1100),
        node("android.widget.TextView", "com.x:id/header", "Bearer scr33n", "", 1200),
        node(kMaterial, "com.x:id/notes", "", "Notes", 1300),
        node("android.widget.Button", "com.x:id/sign_in", "Sign in", "", 1400),
        node("android.widget.EditText", "com.x:id/field_b", "Password", "", 1500),
        std::regex_replace(node("android.widget.EditText", "com.x:id/field_d", "", "", 1600), std::regex(" enabled="),
                           " password=\"true\" enabled="),
    });
    writeDevice(device, w->uiXml);
    writeFile(device + "/screencap.png", kPng);
    std::string log;
    for (const char* line : kLog) log += std::string(line) + "\n";
    writeFile(device + "/logcat.txt", log);
    writeFile(w->dir.file(".vyx/config.json"),
              R"({"schemaVersion":1,"artifacts":{"screenshots":true,"logs":true},"redaction":{)"
              R"("denylistText":["sk_live_"],"allowlistText":["sk_live_demo"],)"
              R"("denylistResourceIds":["pin_entry"],"allowlistResourceIds":["auth_banner"]}})");
    auto type = [](const std::string& selector, const std::string& text) {
      return R"({"action":"typeText","selector":)" + selector + R"(,"text":")" + text + R"("},)";
    };
    const std::string notes = R"({"id":"com.x:id/notes"})";
    writeFile(
        w->dir.file("s.json"),
        R"({"name":"crafted","appId":"com.example.app","steps":[{"action":"launch"},)"
        R"({"action":"openLink","url":"https://x.example/cb?password=pp7&access_token=at1"},)" +
            type(R"({"id":"com.x:id/password_field"})", "hunter2") + type(R"({"contentDesc":"PIN code"})", kTypedPin) +
            type(R"({"contentDesc":"Password"})", "desc-typed-1") + type(R"({"text":"Password"})", "hint-typed-1") +
            type(R"({"id":"com.x:id/field_d"})", "flag-typed-1") + R"({"action":"typeText","text":"nosel-typed-1"},)" +
            type(notes, "ann@example.com") + type(notes, "bearer abc123") + type(notes, "sk_live_typed1") +
            type(notes, "sk_live_demo_ok") + type(notes, "ghp_typedKey99") +
            type(notes, "write to dora@example.com please") + R"({"action":"waitVisible","selector":{"className":")" +
            kMaterial +
            R"("}},{"action":"assertNotVisible","selector":{"className":"Bearer zz1"},"timeoutMs":0},)"
            R"({"action":"optional","step":{"action":"waitVisible","selector":{"text":"Nope"},"timeoutMs":0}},)"
            R"({"action":"tap","selector":{"id":"com.x:id/pin_entry"}},{"action":"snapshot"}]})");
    vyx::test::RunOptions o;
    o.cwd = w->dir.path();
    o.env["VYX_FAKE_ANDROID_DIR"] = device;
    ProcResult run = runVyx({"run", "s.json", "--adb", adb(), "--trace-dir", "t"}, o);
    EXPECT_EQ(run.status, 0) << run.out << run.err;

    const std::string t = w->dir.file("t");
    w->events = readFile(t + "/events.jsonl");
    auto manifest = vyx::json::parseValue(readFile(t + "/trace.json"));
    const std::string last = "snapshot-" + std::to_string(manifest ? manifest->get("snapshotCount")->integer : 0);
    w->snapshotName = "artifacts/" + last + ".json";
    w->xmlName = "artifacts/" + last + ".xml";
    w->snapshot = readFile(t + "/" + w->snapshotName);
    if (auto snap = vyx::json::parseValue(w->snapshot); snap && snap->get("logDelta")) {
      w->logDelta = snap->get("logDelta")->string;
    }
    w->snapshotXml = readFile(t + "/" + w->xmlName);

    const std::string good =
        R"({"apiKey":"gk1","X-Api-Key":"gk2","api-key":"gk3","authorName":"Ann","tokens":["gt1","gt2"],"count":7,)"
        R"("auth":{"user":"hal","pin":"5555"},"note":"mail ivy@example.com","h":"Bearer gb1","jwt":")" +
        kJwt + R"(","className":")" + kMaterial + R"(","resourceId":")" + kElementId +
        R"(","body":"{\"password\":\"nested1\"}","deny":"sk_live_unseen1","secrets":[{"kind":"k1"},"sa1"],"session":{"id":")" +
        kJwt + R"("}})";
    w->added = {
        {"artifacts/good.json", good},
        {"artifacts/cut.xml.vyx-tmp-4242", "<node text=\"cut@example.com\"/>"},
        {"artifacts/backup.tmp-20240101", "a file of the user's"},
        {"artifacts/dup.json", R"({"password":"pp8","password":"pp9"})"},
        {"artifacts/bom.json", "\xef\xbb\xbf{\"apiKey\":\"bk1\"}"},
        {"artifacts/comma.json", "{\n  \"secret\": \"ck1\",\n  \"n\": 1,\n}\n"},
        {"artifacts/nul.json", std::string(R"({"token":"nk1"})") + '\0'},
        {"artifacts/two.json", R"({"auth":"tk1"} {"auth":"tk2"})"},
        {"artifacts/shapes.json",
         "{\n  \"tokens\": [\"sk1\", [\"sk2\"]],\n  \"password\":\n    \"sk3\",\n  \"\\u0070assword\": \"sk4\",\n}\n"},
        {"artifacts/lines.json", "{\"password\":\"lk1\"}\nmail jay@example.com\n{\"n\":1}\n"},
        {"artifacts/keyline.json", "{\"password\"\n: \"kl1\",\n\"tokens\": [\n  {\"n\": \"kl2\"},\n  \"kl3\"\n],}\n"},
        {"artifacts/objects.json", R"({"tokens":[{"kind":"x"},"ob1"],"password":["ob2",["ob3"],"ob4"],})"},
        {"artifacts/limits.json", R"({"tokens":[NaN,"lim1-Qz",-Infinity,{"kind":")" + kJwt +
                                      R"(","to":"lim2@example.com",)" + R"("className":")" + kMaterial + R"("},)" +
                                      std::string(65, '[') + R"("lim3-Qz")" + std::string(65, ']') +
                                      R"(],"name":"kept",})"},
        {"artifacts/limits-lines.json",
         "{\"tokens\":[{\"className\":\n\"" + kMaterial + "\"\n},{\"className\": \"" + kMaterial + "\"}],}\n"},
        {"artifacts/notes.txt",
         "Authorization: Basic dGV4dDpvcGVu\nCookie: sid=txtc00kie\n"
         "https://x.example/cb?password=pp4&access_token=at4\nghp_txtKey77\nsee kim@example.com\n"},
        {"artifacts/app.log",
         "hi\\nlee@example.com\nC:\\\\Users\\\\max@example.com\nbody={\"password\" : \"lp1\"}\n"
         "Authorization: Bearer lb1\n"},
        {"artifacts/page.html", "<p title=\"x\">Contact ned@example.com</p>"},
        {"artifacts/long.xml",
         "<node text=\"lt1\" class=\"" + std::string(240, 'a') +
             "\" resource-id=\"x:id/password\"/><node text=\"lt2\" resource-id=\"x:id/password\"/>"},
        {"artifacts/dump.xml",
         "<node resource-id=\"x:id/password_field\" text=\"xp1\" content-desc=\"xp2\"/>"
         "<node resource-id=\"x:id/api-key\" text=\"xp3\"/><node text=\"ok text\" content-desc=\"plain\"/>"},
        {"artifacts/api.har", R"({"password":"har1"})"},
        {"artifacts/.env", "API_KEY=env1\n"},
        {"artifacts/data.csv", "password,csv1\n"},
        {"artifacts/other.jsonl", "{\"password\":\"jl1\"}\n"},
        {"artifacts/UPPER.JSON", R"({"password":"up1"})"},
        {"artifacts/events.jsonl", "{\"password\":\"ae1\"}\n"},
        {"artifacts/shot.jpg", "jpg bytes"},
        {"artifacts/shot.jpeg", "jpeg bytes"},
        {"artifacts/rec.webm", "webm bytes"},
        {"artifacts/rec.mp4", "mp4 bytes"},
    };
    for (const auto& [name, bytes] : w->added) writeFile(t + "/" + name, bytes);

    EXPECT_EQ(runVyx({"report", "t", "--out", "t/report.html"}, o).status, 0);
    EXPECT_EQ(runVyx({"export", "t", "--out", "b.vyxtrace", "--redact"}, o).status, 0);
    EXPECT_EQ(runVyx({"export", "t", "--out", "o.vyxtrace", "--omit-screenshots"}, o).status, 0);
    w->bundlePath = w->dir.file("b.vyxtrace");
    w->bundle = readBundle(w->bundlePath);
    w->omitted = readBundle(w->dir.file("o.vyxtrace"));
    w->discover = runVyx({"discover", "--from-trace", "t", "--out", "d.json", "--include-actions", "--json"}, o);
    w->draft = readFile(w->dir.file("d.json"));
    w->explainText = runVyx({"explain", "t"}, o);
    w->explainJson = runVyx({"explain", "t", "--json"}, o);

    return w;
  }();
  return *made;
}

// An app whose package name has the shape of a signed token (45 bytes,
// four full stops), with a node of another package of 39 bytes beside its
// own: a run that taps one node of each, waits for a node without a
// resource id and gives up on an optional wait, then its redacted bundle, a
// draft from the trace and one from the unpacked bundle.
const std::string kLongPackage = "com.example.verylongcompany.shopping.checkout";
const std::string kShortPackage = "com.example.verylongcompany.shop.basket";

struct LongPackage {
  TempDir dir;
  std::string events;
  std::string snapshot;  // the trace's last snapshot JSON
  std::string snapshotName;
  Files bundle;
  std::string draft;        // discover --from-trace t
  std::string bundleDraft;  // draft --from-trace of the unpacked bundle
};

const LongPackage& longPackage() {
  static LongPackage* made = [] {
    auto* w = new LongPackage;
    const std::string device = w->dir.file("device");
    writeDevice(device, screen({node("android.widget.Button", kLongPackage + ":id/pay_button", "Pay now", "", 100),
                                node("android.widget.Button", kShortPackage + ":id/basket", "Basket", "", 200),
                                node("android.widget.TextView", "", "Total", "", 300)}));
    writeFile(device + "/window.txt",
              "  mCurrentFocus=Window{42 u0 " + kLongPackage + "/" + kLongPackage + ".MainActivity}\n");
    writeFile(w->dir.file(".vyx/config.json"), R"({"schemaVersion":1,"artifacts":{"screenshots":false,"logs":false}})");
    auto tap = [](const std::string& id) { return R"({"action":"tap","selector":{"id":")" + id + R"("}},)"; };
    writeFile(w->dir.file("s.json"),
              R"({"name":"checkout","appId":")" + kLongPackage + R"(","steps":[{"action":"launch"},)" +
                  tap(kLongPackage + ":id/pay_button") + tap(kShortPackage + ":id/basket") +
                  R"({"action":"waitVisible","selector":{"text":"Total"}},)"
                  R"({"action":"optional","step":{"action":"waitVisible","selector":{"text":"Nope"},"timeoutMs":0}},)"
                  R"({"action":"snapshot"}]})");
    vyx::test::RunOptions o;
    o.cwd = w->dir.path();
    o.env["VYX_FAKE_ANDROID_DIR"] = device;
    const ProcResult run = runVyx({"run", "s.json", "--adb", adb(), "--trace-dir", "t"}, o);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    w->events = readFile(w->dir.file("t/events.jsonl"));
    const auto observed = payloadsOf(w->events, "observe.snapshot");
    if (!observed.empty()) {
      const std::string path = observed.back().get("value")->string;
      w->snapshotName = path.substr(path.find("artifacts/"));
      w->snapshot = readFile(w->dir.file(path));
    }
    EXPECT_EQ(runVyx({"export", "t", "--out", "b.vyxtrace", "--redact"}, o).status, 0);
    w->bundle = readBundle(w->dir.file("b.vyxtrace"));
    for (const auto& [name, bytes] : w->bundle) writeFile(w->dir.file("unpacked/" + name), bytes);
    const ProcResult discovered = runVyx({"discover", "--from-trace", "t", "--out", "d.json", "--include-actions"}, o);
    EXPECT_EQ(discovered.status, 0) << discovered.out << discovered.err;
    w->draft = readFile(w->dir.file("d.json"));
    const ProcResult drafted = runVyx({"draft", "--from-trace", "unpacked", "--out", "u.json", "--include-actions"}, o);
    EXPECT_EQ(drafted.status, 0) << drafted.out << drafted.err;
    w->bundleDraft = readFile(w->dir.file("u.json"));
    return w;
  }();
  return *made;
}

// The README's redaction section: the paragraphs from "`export` packs" to
// the next heading, and the note on typed secrets under "Recording a test
// from a session", as sentences (a bullet starts a new one).
std::vector<std::string> readmeSentences() {
  const std::string readme = readFile(vyx::test::sourceDir() + "/README.md");
  size_t begin = readme.find("`export` packs the trace");
  size_t end = readme.find("### Recording a test from a session");
  size_t note = readme.find("A draft leaves out a step whose typed text");
  if (begin == std::string::npos || end == std::string::npos || note == std::string::npos) return {};
  std::string text = readme.substr(begin, end - begin) + "\n\n" + readme.substr(note, readme.find("\n\n", note) - note);
  text = std::regex_replace(text, std::regex("\n- "), "\n\x01");
  text = std::regex_replace(text, std::regex("\\s+"), " ");
  text = std::regex_replace(text, std::regex("\\. (?=[A-Z`(])"), ".\x01");
  std::vector<std::string> sentences;
  size_t start = 0;
  for (size_t at = text.find('\x01'); start < text.size(); at = text.find('\x01', start)) {
    std::string s = text.substr(start, at == std::string::npos ? std::string::npos : at - start);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    if (!s.empty()) sentences.push_back(s);
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return sentences;
}

}  // namespace

// Each sentence of the README's redaction section, with a case that checks
// its claim on the crafted trace. A sentence without a case, or a case whose
// sentence is gone, fails: the README cannot drift from the code.
TEST(RedactionReadme, EverySentenceHolds) {
  const World& w = world();
  const Files& b = w.bundle;
  auto entry = [&](const std::string& name) { return b.count(name) ? b.at(name) : std::string("<missing>"); };
  const std::string typed = [&] {
    std::string all;
    for (const auto& p : payloadsOf(w.events, "ui.type")) all += p.get("text")->string + "\n";
    return all;
  }();
  auto logLine = [&](size_t i) {
    std::vector<std::string> lines = vyx::test::splitLines(w.logDelta);
    return i < lines.size() ? lines[i] : std::string("<missing>");
  };
  struct Case {
    std::string fragment;  // a piece of exactly one sentence
    std::function<void()> check;
  };
  const Case cases[] = {
      {"packs the trace into a tar bundle",
       [&] {
         EXPECT_TRUE(b.count("trace.json") && b.count("events.jsonl") && b.count("report.html"));
         EXPECT_TRUE(b.count(w.snapshotName));
         // An unfinished file is left out.
         EXPECT_FALSE(b.count("artifacts/cut.xml.vyx-tmp-4242"));
         // One that only looks like one is packed.
         EXPECT_EQ(entry("artifacts/backup.tmp-20240101"), "a file of the user's");
         std::string tar = vyx::test::findProgram("tar");
         if (!tar.empty()) {
           EXPECT_EQ(vyx::test::runProgram({tar, "-tvf", w.bundlePath}).status, 0);
         }
       }},
      {"Two redactions stand between",
       [&] {
         // What no rule names stays, in the trace and in the bundle.
         EXPECT_TRUE(has(typed, "ghp_typedKey99"));
         EXPECT_TRUE(has(entry("events.jsonl"), "ghp_typedKey99"));
       }},
      {"The trace writer redacts as it records",
       [&] {
         EXPECT_TRUE(has(typed, "[REDACTED:email]\n"));
         EXPECT_TRUE(has(w.snapshot, R"("resourceId":"com.x:id/owner","text":"[REDACTED:email]")")) << w.snapshot;
         EXPECT_TRUE(has(logLine(6), "sent to [REDACTED:email]")) << w.logDelta;
       }},
      {"By the key rule, a string under a key",
       [&] {
         EXPECT_TRUE(
             has(entry("artifacts/good.json"),
                 R"({"apiKey":"[REDACTED:secret]","X-Api-Key":"[REDACTED:secret]","api-key":"[REDACTED:secret]",)"
                 R"("authorName":"[REDACTED:secret]","tokens":["[REDACTED:secret]","[REDACTED:secret]"])"));
         EXPECT_TRUE(has(entry("artifacts/good.json"), R"("secrets":[{"kind":"k1"},"[REDACTED:secret]"])"));
       }},
      {"Numbers, booleans and null under such a key stay",
       [&] { EXPECT_TRUE(has(entry("artifacts/good.json"), R"("count":7,"auth":{"user":"hal","pin":"5555"})")); }},
      {"entry of `denylistText` and none of `allowlistText`",
       [&] {
         EXPECT_TRUE(has(typed, "[REDACTED:custom]\nsk_live_demo_ok\n")) << typed;
         EXPECT_TRUE(has(w.snapshot, R"("resourceId":"com.x:id/key","text":"[REDACTED:custom]")"));
         EXPECT_FALSE(has(w.events + w.snapshot, "sk_live_typed1"));
       }},
      {"A string holding `Bearer ` (any case), or a run of",
       [&] {
         EXPECT_TRUE(has(typed, "[REDACTED:email]\n[REDACTED:token]\n")) << typed;
         EXPECT_TRUE(has(w.snapshot, R"("resourceId":"com.x:id/jwt","text":"[REDACTED:token]")"));
         EXPECT_TRUE(has(w.snapshot, R"("resourceId":"com.x:id/header","text":"[REDACTED:token]")"));
       }},
      {"A class name is no token",
       [&] {
         const std::string selector = R"({"className":")" + kMaterial + R"("})";
         EXPECT_TRUE(has(w.events, R"("selector":)" + selector));
         EXPECT_TRUE(has(w.events, R"("selector":{"className":"[REDACTED:token]"})"));
         EXPECT_TRUE(has(w.snapshot, R"("className":")" + kMaterial + R"(","resourceId":"com.x:id/notes")"));
         EXPECT_TRUE(has(entry("events.jsonl"), R"("selector":)" + selector));
         EXPECT_TRUE(has(entry("artifacts/good.json"), R"("jwt":"[REDACTED:token]","className":")" + kMaterial));
         EXPECT_TRUE(has(entry("artifacts/good.json"), R"("resourceId":")" + kElementId));
       }},
      {"Any other `id` is judged like any string",
       [&] {
         EXPECT_TRUE(has(entry("artifacts/good.json"), R"("session":{"id":"[REDACTED:token]"})"));
         TempDir dir;
         vyx::test::RunOptions o;
         o.cwd = dir.path();
         o.env["VYX_FAKE_ANDROID_DIR"] = w.dir.file("device");
         o.stdinData = R"({"jsonrpc":"2.0","id":")" + kJwt + R"(","method":"runner.capabilities"})" + "\n";
         ProcResult r = runVyx({"serve", "--adb", adb(), "--trace-dir", "st"}, o);
         ASSERT_EQ(r.status, 0) << r.err;
         EXPECT_TRUE(has(r.out, R"("id":")" + kJwt)) << "the reply carries the id as sent";
         const std::string events = readFile(dir.file("st/events.jsonl"));
         EXPECT_FALSE(has(events, kJwt)) << events;
         EXPECT_TRUE(has(events, R"("id":"[REDACTED:token]")")) << events;
       }},
      {"The signed-token shape is judged in an event's `target`",
       [&] {
         const LongPackage& p = longPackage();
         const std::string payId = kLongPackage + ":id/pay_button";
         const auto waited = payloadsOf(p.events, "wait.visible");
         ASSERT_EQ(waited.size(), 2u) << p.events;
         // A node without a resource id is known by its text.
         EXPECT_EQ(waited[0].get("target")->string, "text:Total:3");
         // The diagnostics of the wait that gave up list the nodes' ids.
         EXPECT_TRUE(has(p.events, R"({"stableId":"[REDACTED:token]","text":"Pay now")")) << p.events;
         EXPECT_FALSE(has(p.events, "rid:" + payId)) << p.events;
         // The trace's snapshot keeps its ids; the bundle's hides them.
         EXPECT_TRUE(has(p.snapshot, R"({"stableId":"rid:)" + payId + R"(:1","className")")) << p.snapshot;
         const std::string bundled = p.bundle.count(p.snapshotName) ? p.bundle.at(p.snapshotName) : "<missing>";
         const std::string hiddenId = R"({"stableId":"[REDACTED:token]","className":"android.widget.Button",)";
         EXPECT_TRUE(has(bundled, hiddenId + R"("resourceId":")" + payId + R"(")")) << bundled;
         EXPECT_TRUE(has(bundled, R"({"stableId":"text:Total:3")")) << bundled;
       }},
      {"An app whose package name is 40 bytes or more",
       [&] {
         const LongPackage& p = longPackage();
         ASSERT_EQ(kLongPackage.size(), 45u);
         ASSERT_EQ(kShortPackage.size(), 39u);
         const std::string paySelector = R"({"id":")" + kLongPackage + R"(:id/pay_button"})";
         std::vector<std::string> targets;
         for (const auto& t : payloadsOf(p.events, "ui.tap")) targets.push_back(t.get("target")->string);
         EXPECT_EQ(targets, (std::vector<std::string>{"[REDACTED:token]", "rid:" + kShortPackage + ":id/basket:2"}));
         const std::string bundledEvents = p.bundle.count("events.jsonl") ? p.bundle.at("events.jsonl") : "";
         for (const std::string& log : {p.events, bundledEvents}) {
           EXPECT_TRUE(has(log, R"("selector":)" + paySelector)) << log;
           EXPECT_TRUE(has(log, R"("activePackage":")" + kLongPackage + R"(")")) << log;
         }
         const std::string resourceId = R"("resourceId":")" + kLongPackage + R"(:id/pay_button")";
         EXPECT_TRUE(has(p.snapshot, resourceId)) << p.snapshot;
         EXPECT_TRUE(p.bundle.count(p.snapshotName) && has(p.bundle.at(p.snapshotName), resourceId));
         EXPECT_TRUE(has(p.draft, R"({"name":"draft from checkout","appId":")" + kLongPackage + R"(")")) << p.draft;
         EXPECT_TRUE(has(p.draft, R"({"action":"tap","selector":)" + paySelector + "}")) << p.draft;
         EXPECT_TRUE(has(p.draft, R"({"action":"assertVisible","selector":{"resourceId":")" + kLongPackage)) << p.draft;
         EXPECT_FALSE(has(p.draft, "REDACTED")) << p.draft;
         // The bundle's manifest hides it, and a draft of the bundle takes that.
         EXPECT_TRUE(p.bundle.count("trace.json") && has(p.bundle.at("trace.json"), R"("appId":"[REDACTED:token]")"));
         EXPECT_TRUE(has(p.bundleDraft, R"("appId":"[REDACTED:token]")")) << p.bundleDraft;
         EXPECT_TRUE(has(p.bundleDraft, R"({"action":"tap","selector":)" + paySelector + "}")) << p.bundleDraft;
       }},
      {"as a whole has the shape of an e-mail address",
       [&] {
         EXPECT_FALSE(has(w.events + w.snapshot, "ann@example.com"));
         EXPECT_FALSE(has(w.snapshot, "fay@example.com"));
       }},
      {"A node whose resource id holds one of ten words",
       [&] {
         for (const char* hidden : {"pw-on-screen", kShownPin, "key-on-screen", "hunter2", kTypedPin}) {
           EXPECT_FALSE(has(w.events + w.snapshot, hidden)) << hidden;
         }
         // The content description too; the step's selector keeps it.
         EXPECT_FALSE(has(w.snapshot, "PIN code"));
         // The optional wait that gave up lists the screen's texts.
         EXPECT_TRUE(has(w.events, R"("visibleTexts":[")")) << w.events;
         EXPECT_TRUE(has(w.events, "Sign in to Demo")) << w.events;
         EXPECT_TRUE(has(w.snapshot, R"("resourceId":"com.x:id/auth_banner","text":"Auth is on")"));
       }},
      {"Text typed into a secret field is written",
       [&] {
         EXPECT_TRUE(has(typed, "[REDACTED:secret]\n[REDACTED:secret]\n[REDACTED:secret]\n")) << typed;
         for (const std::string& bytes : {w.events, entry("events.jsonl"), entry("report.html"), w.explainText.out,
                                          w.explainJson.out, w.discover.out, w.draft}) {
           EXPECT_FALSE(has(bytes, "hunter2") || has(bytes, kTypedPin)) << bytes;
         }
       }},
      {"On iOS, where the shim types by selector",
       [&] {
         TempDir dir;
         writeFile(dir.file(".vyx/config.json"), R"({"schemaVersion":1,"artifacts":{"screenshots":false,"logs":false},)"
                                                 R"("redaction":{"denylistResourceIds":["field2"]}})");
         auto type = [](const std::string& selector, const std::string& text) {
           return R"(,{"action":"typeText","selector":)" + selector + R"(,"text":")" + text + R"("})";
         };
         writeFile(dir.file("s.json"), R"({"name":"ios","appId":"com.example.app","steps":[{"action":"launch"})" +
                                           type(R"({"id":"field1"})", "ios-plain-1") +
                                           type(R"({"className":"XCUIElementTypeSecureTextField"})", "ios-class-2") +
                                           type(R"({"id":"login_password"})", "ios-word-3") +
                                           type(R"({"id":"field2"})", "ios-denied-4") + "]}");
         std::filesystem::create_directories(dir.file("device"));
         vyx::test::RunOptions o;
         o.cwd = dir.path();
         o.env["VYX_FAKE_IOS_DIR"] = dir.file("device");
         ProcResult r = runVyx(
             {"run", "s.json", "--trace-dir", "t", "--platform", "ios", "--xcrun", vyx::test::fakesDir() + "/xcrun",
              "--ios-shim", vyx::test::fakesDir() + "/ios-shim", "--device", "SIM-1"},
             o);
         ASSERT_EQ(r.status, 0) << r.out << r.err;
         std::string texts;
         for (const auto& p : payloadsOf(readFile(dir.file("t/events.jsonl")), "ui.type")) {
           EXPECT_EQ(p.get("strategy")->string, "nativeSelector");
           texts += p.get("text")->string + "\n";
         }
         EXPECT_EQ(texts, "ios-plain-1\n[REDACTED:secret]\n[REDACTED:secret]\n[REDACTED:secret]\n");
       }},
      {"A field is secret when a string of its selector names it",
       [&] {
         EXPECT_TRUE(has(typed,
                         "[REDACTED:secret]\n[REDACTED:secret]\n[REDACTED:secret]\n"
                         "[REDACTED:secret]\n[REDACTED:secret]\n[REDACTED:email]"))
             << typed;
         for (const char* hidden : {"desc-typed-1", "hint-typed-1", "flag-typed-1"}) {
           EXPECT_FALSE(has(w.events + entry("events.jsonl") + entry("report.html"), hidden)) << hidden;
         }
         // The UI dump's flag stays inside vyx: the snapshot has no such member.
         EXPECT_FALSE(has(w.snapshot, "password\":")) << w.snapshot;
       }},
      {"A server's `ui.type` (the MCP `type`) without a selector",
       [&] {
         TempDir dir;
         std::filesystem::copy(w.dir.file("device"), dir.file("device"), std::filesystem::copy_options::recursive);
         std::filesystem::copy(w.dir.file(".vyx"), dir.file(".vyx"), std::filesystem::copy_options::recursive);
         auto call = [](int id, const std::string& method, const std::string& params) {
           return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" +
                  params + "}\n";
         };
         vyx::test::RunOptions o;
         o.cwd = dir.path();
         o.env["VYX_FAKE_ANDROID_DIR"] = dir.file("device");
         o.stdinData = call(1, "ui.tap", R"({"selector":{"id":"com.x:id/password_field"}})") +
                       call(2, "ui.type", R"({"text":"srv-secret-1"})") +
                       call(3, "ui.tap", R"({"selector":{"id":"com.x:id/notes"}})") +
                       call(4, "ui.type", R"({"text":"srv-plain-1"})");
         ProcResult r = runVyx({"serve", "--adb", adb(), "--trace-dir", "st"}, o);
         ASSERT_EQ(r.status, 0) << r.err;
         const std::string events = readFile(dir.file("st/events.jsonl"));
         EXPECT_FALSE(has(events + r.out + r.err, "srv-secret-1")) << events;
         EXPECT_TRUE(has(events, R"("text":"srv-plain-1")")) << events;
       }},
      {"A failed tap (by selector",
       [&] {
         TempDir dir;
         std::filesystem::copy(w.dir.file("device"), dir.file("device"), std::filesystem::copy_options::recursive);
         std::filesystem::copy(w.dir.file(".vyx"), dir.file(".vyx"), std::filesystem::copy_options::recursive);
         // Three screens: a tap moves from the first, where taps land, to the
         // second, where every tap reports a failure; a swipe moves on to
         // the third, where taps land and erasing fails.
         writeFile(dir.file("device/screens"), "landing\nfailing\nerasing\n");
         writeFile(dir.file("device/failing/exit-codes"), "1 shell input tap\n");
         writeFile(dir.file("device/erasing/exit-codes"), "1 shell sh\n");
         const std::string secret = R"({"selector":{"id":"com.x:id/password_field"}})";
         const std::string plain = R"({"selector":{"id":"com.x:id/notes"}})";
         const std::pair<std::string, std::string> requests[] = {
             {"ui.tap", plain},
             {"ui.tap", secret},  // fails: onto the secret field
             {"ui.type", R"({"text":"srv-secret-2"})"},
             {"ui.tap", plain},  // fails: the focus stays on the secret field
             {"ui.type", R"({"text":"srv-secret-3"})"},
             {"ui.swipe", R"({"x1":540,"y1":2000,"x2":540,"y2":600})"},
             {"ui.eraseText", plain},  // its tap lands, its erasing fails
             {"ui.type", R"({"text":"srv-plain-2"})"},
         };
         vyx::test::RunOptions o;
         o.cwd = dir.path();
         o.env["VYX_FAKE_ANDROID_DIR"] = dir.file("device");
         int id = 1;
         for (const auto& [method, params] : requests) {
           o.stdinData += R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) + R"(,"method":")" + method +
                          R"(","params":)" + params + "}\n";
         }
         const ProcResult r = runVyx({"serve", "--adb", adb(), "--trace-dir", "st"}, o);
         ASSERT_EQ(r.status, 0) << r.err;
         const std::vector<std::string> replies = vyx::test::splitLines(r.out);
         ASSERT_EQ(replies.size(), std::size(requests)) << r.out;
         for (size_t i = 0; i < replies.size(); ++i) {
           EXPECT_EQ(has(replies[i], R"("message":"CommandFailed")"), i == 1 || i == 3 || i == 6) << replies[i];
         }
         const std::string events = readFile(dir.file("st/events.jsonl"));
         std::vector<std::string> texts;
         for (const auto& p : payloadsOf(events, "ui.type")) texts.push_back(p.get("text")->string);
         EXPECT_EQ(texts, (std::vector<std::string>{"[REDACTED:secret]", "[REDACTED:secret]", "srv-plain-2"}))
             << events;
         EXPECT_FALSE(has(events + r.out + r.err, "srv-secret-2") || has(events + r.out + r.err, "srv-secret-3"));
       }},
      {"A denied id becomes `[REDACTED:resourceId]`",
       [&] {
         EXPECT_TRUE(has(w.snapshot, R"(pin_entry:)")) << "stableId";
         EXPECT_TRUE(has(w.snapshot, R"("resourceId":"[REDACTED:resourceId]","text":"[REDACTED:secret]")"));
         EXPECT_EQ(count(w.snapshot, "[REDACTED:resourceId]"), 1u);
         EXPECT_TRUE(has(w.events, R"("selector":{"id":"com.x:id/pin_entry"})"));
         bool target = false;
         for (const auto& p : payloadsOf(w.events, "ui.tap")) target |= has(p.get("target")->string, "pin_entry");
         EXPECT_TRUE(target) << w.events;
       }},
      {"In the device log, a line holding",
       [&] {
         const std::string head = "04-28 10:00:00.0";
         std::vector<std::string> expected = {std::string(kLog[0]),
                                              "[REDACTED:secret]",
                                              "[REDACTED:secret]",
                                              "[REDACTED:secret]",
                                              "[REDACTED:secret]",
                                              "[REDACTED:custom]",
                                              head + "07  100  100 I Mail: sent to [REDACTED:email]",
                                              head + "08  100  100 I Session: jwt=[REDACTED:token]",
                                              std::string(kLog[8])};
         for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(logLine(i), expected[i]) << i;
       }},
      {"The rest of a snapshot",
       [&] {
         EXPECT_EQ(w.snapshotXml, w.uiXml);
         EXPECT_TRUE(has(w.snapshot, R"("activePackage":"com.example.app")"));
         auto snap = vyx::json::parseValue(w.snapshot);
         ASSERT_TRUE(snap && snap->get("screenshotArtifact"));
         EXPECT_EQ(readFile(w.dir.file(snap->get("screenshotArtifact")->string)), kPng);
       }},
      {"`--redact` takes no configuration",
       [&] {
         const std::string good = entry("artifacts/good.json");
         EXPECT_TRUE(has(good, R"("note":"mail [REDACTED:email]","h":"[REDACTED:token]","jwt":"[REDACTED:token]")"))
             << good;
         EXPECT_TRUE(has(good, "sk_live_unseen1"));
         EXPECT_TRUE(vyx::json::parseValue(entry("trace.json")).has_value());
       }},
      {"A file that is not one JSON document is taken line by line",
       [&] {
         EXPECT_EQ(entry("artifacts/lines.json"),
                   "{\"password\":\"[REDACTED:secret]\"}\nmail [REDACTED:email]\n{\"n\":1}\n");
         EXPECT_EQ(entry("artifacts/keyline.json"),
                   "{\"password\"\n: \"[REDACTED:secret]\",\n\"tokens\": [\n  {\"n\": \"kl2\"},\n  "
                   "\"[REDACTED:secret]\"\n],}\n");
       }},
      {"Files ending in `.xml`, `.txt`",
       [&] {
         EXPECT_TRUE(has(entry("artifacts/notes.txt"), "see [REDACTED:email]"));
         EXPECT_EQ(entry("artifacts/page.html"), "<p title=\"x\">Contact [REDACTED:email]</p>");
         EXPECT_FALSE(has(entry("artifacts/dump.xml"), "xp1"));
         EXPECT_FALSE(has(entry("report.html"), "hunter2"));
       }},
      {"These hide each word",
       [&] {
         EXPECT_EQ(entry("artifacts/app.log"),
                   "hi\\n[REDACTED:email]\nC:\\\\Users\\\\[REDACTED:email]\n"
                   "body={\"password\" : \"[REDACTED:secret]\"}\nAuthorization: [REDACTED:token]");
         EXPECT_EQ(entry("artifacts/dump.xml"),
                   "<node resource-id=\"x:id/password_field\" text=\"[REDACTED:secret]\" "
                   "content-desc=\"[REDACTED:secret]\"/><node resource-id=\"x:id/api-key\" text=\"[REDACTED:secret]\"/>"
                   "<node text=\"ok text\" content-desc=\"plain\"/>");
       }},
      {"In a text they also hide",
       [&] {
         for (const char* name : {"dup", "bom", "comma", "nul", "two"}) {
           const std::string out = entry("artifacts/" + std::string(name) + ".json");
           EXPECT_TRUE(has(out, "[REDACTED:secret]")) << name << ": " << out;
           for (const char* secret : {"pp8", "pp9", "bk1", "ck1", "nk1", "tk1", "tk2"}) {
             EXPECT_FALSE(has(out, secret)) << name;
           }
         }
         EXPECT_FALSE(has(entry("artifacts/app.log"), "lp1"));
         EXPECT_EQ(entry("artifacts/objects.json"),
                   R"({"tokens":[{"kind":"x"},"[REDACTED:secret]"],)"
                   R"("password":["[REDACTED:secret]",["[REDACTED:secret]"],"[REDACTED:secret]"],})");
         EXPECT_EQ(entry("artifacts/shapes.json"),
                   "{\n  \"tokens\": [\"[REDACTED:secret]\", [\"[REDACTED:secret]\"]],\n  \"password\":\n"
                   "    \"[REDACTED:secret]\",\n  \"\\u0070assword\": \"[REDACTED:secret]\",\n}\n");
       }},
      {"In such a value, NaN, Infinity and -Infinity",
       [&] {
         EXPECT_EQ(entry("artifacts/limits.json"),
                   R"({"tokens":[NaN,"[REDACTED:secret]",-Infinity,{"kind":"[REDACTED:token]",)"
                   R"("to":"[REDACTED:email]","className":")" +
                       kMaterial + R"("},)" + std::string(65, '[') + R"("[REDACTED:secret]")" + std::string(65, ']') +
                       R"(],"name":"kept",})");
       }},
      {"A line of a `.json` file that such a value goes on through",
       [&] {
         EXPECT_EQ(entry("artifacts/limits-lines.json"),
                   "{\"tokens\":[{\"className\":\n\"[REDACTED:token]\"\n},"
                   "{\"className\": \"" +
                       kMaterial + "\"}],}\n");
       }},
      {"Inside the strings of a JSON file that parses",
       [&] { EXPECT_TRUE(has(entry("artifacts/good.json"), R"("body":"{\"password\":\"nested1\"}")")); }},
      {"A `.png` screenshot becomes a blank one-pixel image",
       [&] {
         size_t pngs = 0;
         for (const auto& [name, bytes] : b) {
           EXPECT_FALSE(name.ends_with(".jpg") || name.ends_with(".jpeg") || name.ends_with(".mp4") ||
                        name.ends_with(".webm"))
               << name;
           if (name.ends_with(".png")) {
             ++pngs;
             EXPECT_EQ(bytes.size(), 67u);
             EXPECT_TRUE(bytes.starts_with("\x89PNG"));
           }
         }
         EXPECT_GT(pngs, 0u);
         for (const auto& [name, bytes] : w.omitted) EXPECT_FALSE(name.ends_with(".png")) << name;
         EXPECT_TRUE(has(entry("trace.json"), R"("redaction":{"enabled":true,"screenshots":"placeholder")"));
         EXPECT_TRUE(has(w.omitted.at("trace.json"), R"("redaction":{"enabled":true,"screenshots":"omitted")"));
       }},
      {"Neither finds a secret that no rule names",
       [&] { EXPECT_TRUE(has(entry("artifacts/notes.txt"), "ghp_txtKey77")); }},
      {"A redacted bundle still holds in clear",
       [&] {
         EXPECT_TRUE(has(entry("events.jsonl"), "cb?password=pp7&access_token=at1"));
         const std::string snap = entry(w.snapshotName);
         EXPECT_TRUE(has(snap, "Authorization: Basic QWxhZGRpbjpvcGVu") && has(snap, "cb?password=pp6")) << snap;
         const std::string notes = entry("artifacts/notes.txt");
         for (const char* kept :
              {"Authorization: Basic dGV4dDpvcGVu", "Cookie: sid=txtc00kie", "cb?password=pp4&access_token=at4"}) {
           EXPECT_TRUE(has(notes, kept)) << kept;
         }
         for (const char* hidden : {"QWxhZGRpbjpvcGVu", "c00kie1", "pp5"}) EXPECT_FALSE(has(w.logDelta, hidden));
       }},
      {"In a bundle's UI XML a tag is judged by its first 240 bytes",
       [&] {
         const std::string xml = entry(w.xmlName);
         EXPECT_FALSE(has(xml, "QWxhZGRpbjpvcGVu") || has(xml, "pp6")) << xml;
         const std::string longTags = entry("artifacts/long.xml");
         EXPECT_TRUE(has(longTags, R"(<node text="lt1" class=")")) << longTags;
         EXPECT_FALSE(has(longTags, "lt2")) << longTags;
       }},
      {"So does an API key typed as text",
       [&] {
         EXPECT_TRUE(has(entry("events.jsonl"), R"("text":"ghp_typedKey99")"));
         EXPECT_FALSE(has(w.events, "sk_live_typed1"));
       }},
      {"The deny list and the resource-id lists act only",
       [&] {
         for (const std::string& xml : {w.snapshotXml, entry(w.xmlName)}) {
           EXPECT_TRUE(has(xml, R"(text="sk_live_onscreen")"));
           EXPECT_TRUE(has(xml, R"(text=")" + std::string(kShownPin) + R"(" resource-id="com.x:id/pin_entry")"));
         }
       }},
      {"So does a signed token shown on screen", [&] { EXPECT_TRUE(has(entry(w.xmlName), kJwt)); }},
      {"Every file whose name ends otherwise",
       [&] {
         for (const char* name : {"artifacts/api.har", "artifacts/.env", "artifacts/data.csv", "artifacts/other.jsonl",
                                  "artifacts/UPPER.JSON", "artifacts/events.jsonl"}) {
           EXPECT_EQ(entry(name), w.added.at(name)) << name;
         }
       }},
      {"The trace itself also keeps an e-mail address",
       [&] {
         EXPECT_TRUE(has(typed, "write to dora@example.com please"));
         EXPECT_TRUE(has(w.snapshot, R"("text":"Signed in as erin@example.com")"));
       }},
      {"Review a bundle before you share it",
       [&] {
         std::string tar = vyx::test::findProgram("tar");
         if (tar.empty()) return;
         const std::string out = w.dir.file("unpacked");
         std::filesystem::create_directories(out);
         EXPECT_EQ(vyx::test::runProgram({tar, "-xf", w.bundlePath, "-C", out}).status, 0);
         EXPECT_EQ(readFile(out + "/artifacts/notes.txt"), entry("artifacts/notes.txt"));
       }},
      {"A draft leaves out a step whose typed text the trace hides",
       [&] {
         EXPECT_EQ(w.discover.status, 0) << w.discover.err;
         EXPECT_EQ(count(w.discover.out, "redacted trace text action was skipped: ui.type"), 1u) << w.discover.out;
         EXPECT_FALSE(has(w.draft, R"("typeText","selector":{"id":"com.x:id/password_field"})")) << w.draft;
         EXPECT_FALSE(has(w.draft, "REDACTED:secret")) << w.draft;
         EXPECT_TRUE(has(w.draft, R"("text":"ghp_typedKey99")")) << w.draft;
       }},
      {"A run's `typeText` step without a selector records",
       [&] {
         EXPECT_FALSE(has(w.events, "nosel-typed-1"));
         EXPECT_FALSE(has(w.draft, "nosel-typed-1"));
         EXPECT_EQ(payloadsOf(w.events, "ui.type").size(), 11u) << w.events;
       }},
  };

  const std::vector<std::string> sentences = readmeSentences();
  ASSERT_FALSE(sentences.empty());
  std::map<std::string, int> used;
  for (const std::string& sentence : sentences) {
    int matched = 0;
    for (const Case& c : cases) {
      if (has(sentence, c.fragment)) {
        ++matched;
        ++used[c.fragment];
      }
    }
    EXPECT_EQ(matched, 1) << "a README sentence needs exactly one case: " << sentence;
  }
  for (const Case& c : cases) {
    EXPECT_EQ(used[c.fragment], 1) << "no single README sentence for the case: " << c.fragment;
    SCOPED_TRACE(c.fragment);
    c.check();
  }
}

// The README's line on `vyx explain`: its text says what happened, its JSON
// adds the next commands.
TEST(RedactionReadme, ExplainGivesItsNextStepsInJsonOnly) {
  const World& w = world();
  const std::string readme = readFile(vyx::test::sourceDir() + "/README.md");
  ASSERT_TRUE(has(readme, "# what happened (--json adds the next commands, for agents)"));
  EXPECT_EQ(w.explainText.status, 0);
  EXPECT_FALSE(has(w.explainText.out, "next")) << w.explainText.out;
  EXPECT_TRUE(has(w.explainJson.out, R"("nextCommands":[")")) << w.explainJson.out;
}
