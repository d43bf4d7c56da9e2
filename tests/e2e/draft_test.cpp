// `vyx draft`, `vyx discover` and `vyx explore` through the real binary:
// flag errors, text and JSON output, the silent exit 1 after a failed
// validation, drafting errors, and recording a test from a traced run on
// the fake Android device that then passes again.
#include <gtest/gtest.h>

#include <filesystem>

#include "json/json.hpp"
#include "vyx_test.hpp"

using vyx::test::ProcResult;
using vyx::test::readFile;
using vyx::test::runVyx;
using vyx::test::TempDir;
using vyx::test::writeFile;
using Argv = std::vector<std::string>;

namespace {

const std::string kSnapshot =
    R"({"id":"snapshot-1","nodes":[{"resourceId":"com.example.app:id/title","text":"Welcome","visible":true,"enabled":true}]})";

class Authoring : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manifest names the scenario "smoke", so each draft from this trace is named "draft from
    // smoke" unless --name is given. It declares one snapshot, matching the single artifact
    // written next.
    writeFile(dir.file("t/trace.json"), R"({"scenarioName":"smoke","appId":"com.example.app","snapshotCount":1})");
    writeFile(dir.file("t/artifacts/snapshot-1.json"), kSnapshot);
    // One launch event is the whole event log. This is why the JSON reports below show a replay
    // eventCount of 1, a replay stepCount of 1 and no skipped events.
    writeFile(dir.file("t/events.jsonl"), R"({"seq":1,"kind":"app.launch","payload":{"status":"ok"}})"
                                          "\n");
  }

  // Runs the real binary with its working directory set to the temporary directory. Relative paths
  // such as "t", "s.json" and "drafts/one.json" therefore resolve inside it, and each test starts
  // from the files SetUp wrote.
  ProcResult vyx(const Argv& args) {
    vyx::test::RunOptions o;
    o.cwd = dir.path();
    return runVyx(args, o);
  }

  // Owned by the fixture, so each test gets its own directory and trace.
  TempDir dir;
};

// Members that every JSON report carries right after "ok" and "mode". Reports are compared as
// whole strings, so member order and spelling are part of what is checked.
const std::string kHead = R"("schemaVersion":1,"runnerVersion":"0.2.9","protocolVersion":"2026-04-28",)";

// Shared body of the reports for trace "t" written to "s.json". stepCount 3 counts the launch,
// snapshot and assertVisible steps that s.json holds. selectorCount 1 is the snapshot's single
// node. The review warning appears even when the draft succeeds.
const std::string kMembers =
    R"("out":"s.json","traceDir":"t","sourceSnapshot":"t/artifacts/snapshot-1.json","name":"draft from smoke",)"
    R"("appId":"com.example.app","selectorCount":1,"stepCount":3,)"
    R"("replay":{"enabled":true,"eventCount":1,"stepCount":1,"skippedEventCount":0},)"
    R"("warnings":["draft requires human review before commit"],)";

// The closing member ends the report, followed by one newline, so each report is a single JSON
// line.
const std::string kNext = R"("nextCommands":["vyx validate --json s.json","vyx run s.json --json --trace-dir t"]})"
                          "\n";

}  // namespace

// Every bad invocation must exit 2, print an exact error on standard error and nothing on standard
// output. No case may create s.json.
TEST_F(Authoring, FlagErrors) {
  struct Case {
    Argv args;
    int status;
    std::string err;
  };
  const std::string unknown =
      "error[cli.unknown_flag]: unknown flag\nhint: run `vyx help` for each command's flags and arguments.\n";
  const std::string noTrace = "error[cli.missing_trace_dir]: missing trace directory\n";
  const std::string noOut = "error[cli.missing_draft_out]: missing draft output path\n";
  const std::string noParam = "error[cli.missing_param]: missing parameter\n";
  // The cases show the order of checks: a missing trace directory is reported before a missing
  // output path. A value flag left last on the line counts as missing its value; for example, the
  // fourth case gives --out, yet ends on --from-trace and gets noTrace. A positional argument,
  // --validate on draft, --goal outside explore and -v are all unknown flags.
  const Case cases[] = {
      {{"discover"}, 2, noTrace},
      {{"draft"}, 2, noTrace},
      {{"explore", "--json"}, 2, noTrace},
      {{"draft", "--out", "s.json", "--from-trace"}, 2, noTrace},
      {{"discover", "--from-trace", "t"}, 2, noOut},
      {{"explore", "--from-trace", "t", "--out"}, 2, noOut},
      {{"draft", "--from-trace", "t", "--out", "s.json", "--name"}, 2, noParam},
      {{"explore", "--from-trace", "t", "--out", "s.json", "--goal"}, 2, noParam},
      {{"discover", "--from-trace", "t", "--out", "s.json", "--app-id"},
       2,
       "error[cli.missing_app_id]: missing app id\n"},
      {{"draft", "t", "--out", "s.json"}, 2, unknown},
      {{"draft", "--from-trace", "t", "--out", "s.json", "--validate"}, 2, unknown},
      {{"draft", "--from-trace", "t", "--out", "s.json", "--goal", "g"}, 2, unknown},
      {{"discover", "--from-trace", "t", "--out", "s.json", "--goal", "g"}, 2, unknown},
      {{"explore", "--from-trace", "t", "--out", "s.json", "-v"}, 2, unknown},
  };
  for (const Case& c : cases) {
    ProcResult r = vyx(c.args);
    // Case has no name, so the command and argument count identify which case failed.
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args.size();
    EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.args.size();
    EXPECT_EQ(r.out, "");
  }
  // Checked once after all cases: no failing invocation left a draft behind.
  EXPECT_FALSE(vyx::test::fileExists(dir.file("s.json")));
}

TEST_F(Authoring, TextOutput) {
  ProcResult d = vyx({"draft", "--from-trace", "t", "--out", "drafts/one.json"});
  EXPECT_EQ(d.status, 0) << d.err;
  // The "drafts" directory did not exist before this run, so a successful draft creates the parent
  // directories of --out.
  EXPECT_EQ(d.out, "wrote drafts/one.json\nnext: vyx validate --json drafts/one.json\n");
  EXPECT_EQ(d.err, "");

  ProcResult v = vyx({"discover", "--from-trace", "t", "--out", "my draft.json", "--validate"});
  EXPECT_EQ(v.status, 0) << v.err;
  // With --validate a "validated" line follows "wrote". The path containing a space is
  // single-quoted in the suggested command, so it can be pasted into a shell.
  EXPECT_EQ(v.out, "wrote my draft.json\nvalidated my draft.json\nnext: vyx validate --json 'my draft.json'\n");

  ProcResult e = vyx({"explore", "--from-trace", "t", "--out", "e.json", "--goal", "sign in", "--validate"});
  EXPECT_EQ(e.status, 0) << e.err;
  // Explore prints the goal only when one is given. It prints "review required: true" in both
  // explore runs, with or without --validate.
  EXPECT_EQ(e.out, "wrote e.json\ngoal: sign in\nreview required: true\nnext: vyx validate --json e.json\n");

  ProcResult plain = vyx({"explore", "--from-trace", "t", "--out", "f.json"});
  EXPECT_EQ(plain.out, "wrote f.json\nreview required: true\nnext: vyx validate --json f.json\n");

  // A value flag takes the next argument whatever it looks like.
  ProcResult odd = vyx({"discover", "--from-trace", "t", "--out", "--json"});
  EXPECT_EQ(odd.status, 0) << odd.err;
  // "--json" was consumed as the output path, so the output stays in text form and the file is
  // really named "--json". The suggested command shows the name unquoted.
  EXPECT_EQ(odd.out, "wrote --json\nnext: vyx validate --json --json\n");
  EXPECT_TRUE(vyx::test::fileExists(dir.file("--json")));
}

TEST_F(Authoring, JsonOutput) {
  // The draft's steps here are the replayed launch, then the snapshot step, then one assertVisible
  // per snapshot selector.
  ProcResult d = vyx({"draft", "--from-trace", "t", "--out", "s.json", "--include-actions", "--json"});
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.out, R"({"ok":true,"mode":"draft",)" + kHead + kMembers + kNext);
  EXPECT_EQ(
      readFile(dir.file("s.json")),
      R"({"name":"draft from smoke","appId":"com.example.app","steps":[{"action":"launch"},{"action":"snapshot"},)"
      R"({"action":"assertVisible","selector":{"resourceId":"com.example.app:id/title"}}]})"
      "\n");

  // Writing over an existing draft without --force fails with exit 1, even from another mode.
  // Standard output stays empty.
  ProcResult again = vyx({"discover", "--from-trace", "t", "--out", "s.json", "--include-actions", "--json"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "error[internal.error]: PathAlreadyExists\n");
  EXPECT_EQ(again.out, "");

  // --force allows the overwrite. --validate adds "validated" and a "validation" object between
  // the shared members and "nextCommands". The validation's stepCount of 3 agrees with the
  // draft's.
  ProcResult v =
      vyx({"discover", "--from-trace", "t", "--out", "s.json", "--include-actions", "--validate", "--force", "--json"});
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.out, R"({"ok":true,"mode":"discover",)" + kHead + kMembers +
                       R"("validated":true,"validation":{"ok":true,"path":"s.json","name":"draft from smoke",)"
                       R"("appId":"com.example.app","stepCount":3},)" +
                       kNext);

  // With --goal given twice, the report carries only the last value. Its quotes come back
  // JSON-escaped.
  ProcResult e = vyx({"explore", "--from-trace", "t", "--out", "s.json", "--include-actions", "--force", "--json",
                      "--goal", "a", "--goal", "check \"welcome\""});
  EXPECT_EQ(e.status, 0) << e.err;
  // Explore adds its goal, autonomy, review flag and guardrails before the shared members. Without
  // --validate it reports "validated" false and "validation" null, where discover without
  // --validate leaves both out.
  EXPECT_EQ(e.out, R"({"ok":true,"mode":"explore",)" + kHead +
                       R"("goal":"check \"welcome\"","autonomous":false,"reviewRequired":true,)"
                       R"("guardrails":["writes from existing trace evidence only","does not crawl the app",)"
                       R"("does not discover credentials or secrets","requires human review before commit"],)" +
                       kMembers + R"("validated":false,"validation":null,)" + kNext);
}

TEST_F(Authoring, DraftingErrorsPrintNothingAndWriteNothing) {
  // The real snapshot is removed and replaced by files whose suffixes are not a number, empty, or
  // a 20-digit number above the largest 64-bit unsigned value. None of them is taken as a
  // snapshot, so drafting fails with draft.no_snapshot.
  std::filesystem::remove(dir.file("t/artifacts/snapshot-1.json"));
  writeFile(dir.file("t/artifacts/snapshot-x.json"), kSnapshot);
  writeFile(dir.file("t/artifacts/snapshot-.json"), kSnapshot);
  writeFile(dir.file("t/artifacts/snapshot-99999999999999999999.json"), kSnapshot);
  ProcResult r = vyx({"discover", "--from-trace", "t", "--out", "new/dir/s.json", "--validate", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error[draft.no_snapshot]: no semantic snapshot was found in the trace\n");
  EXPECT_EQ(r.out, "");
  // The failure comes before anything is written: the nested output directory "new" is never
  // created, despite --validate and --json.
  EXPECT_FALSE(vyx::test::fileExists(dir.file("new")));

  // A trace directory that does not exist is reported with the scenario.file_not_found code and
  // exit 1.
  ProcResult missing = vyx({"draft", "--from-trace", "nowhere", "--out", "s.json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "error[scenario.file_not_found]: scenario file was not found\n");

  // The manifest is valid JSON but an array rather than an object, which is rejected as an invalid
  // manifest. No draft file is written.
  writeFile(dir.file("t/trace.json"), "[]");
  ProcResult array = vyx({"explore", "--from-trace", "t", "--out", "s.json"});
  EXPECT_EQ(array.status, 1);
  EXPECT_EQ(array.err, "error[trace.invalid_manifest]: trace manifest is invalid\n");
  EXPECT_FALSE(vyx::test::fileExists(dir.file("s.json")));
}

// A draft too large for the scenario reader: discover --validate writes it,
// reports the failed validation and exits 1 without a word on standard
// error; draft refuses to write it.
TEST_F(Authoring, FailedValidationExitsOneSilently) {
  // Builds 65 ui.type events, each typing 262144 'x' characters followed by its index, so every
  // text is distinct. The typed text totals more than 65 × 262144 = 17,039,360 bytes, which is
  // what makes the drafted scenario too large to read back.
  std::string log;
  const std::string typed(256 * 1024, 'x');
  for (int i = 0; i < 65; ++i) {
    log += R"({"kind":"ui.type","payload":{"status":"ok","text":")" + typed + std::to_string(i) + "\"}}\n";
  }
  writeFile(dir.file("t/events.jsonl"), log);

  ProcResult text = vyx({"discover", "--from-trace", "t", "--out", "big.json", "--include-actions", "--validate"});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err, "");
  // Text mode reports the failed validation on standard output and still suggests the validate
  // command. The exit status alone carries the failure.
  EXPECT_EQ(text.out, "wrote big.json\nvalidation failed big.json\nnext: vyx validate --json big.json\n");

  // Explore in JSON mode overwrites big.json with --force. Its report has "ok" false while
  // "validated" is true, and the validation's error code is internal.error.
  ProcResult j = vyx(
      {"explore", "--from-trace", "t", "--out", "big.json", "--include-actions", "--validate", "--force", "--json"});
  EXPECT_EQ(j.status, 1);
  EXPECT_EQ(j.err, "");
  auto doc = vyx::json::parseValue(j.out);
  // On a parse failure only the first 200 characters of the output are shown.
  ASSERT_TRUE(doc) << j.out.substr(0, 200);
  EXPECT_FALSE(doc->get("ok")->boolean);
  EXPECT_EQ(doc->get("mode")->string, "explore");
  EXPECT_TRUE(doc->get("validated")->boolean);
  EXPECT_FALSE(doc->get("validation")->get("ok")->boolean);
  EXPECT_EQ(doc->get("validation")->get("errorCode")->string, "internal.error");

  // Without --validate, draft fails outright with StreamTooLong and leaves no file.
  ProcResult d = vyx({"draft", "--from-trace", "t", "--out", "refused.json", "--include-actions"});
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.err, "error[internal.error]: StreamTooLong\n");
  EXPECT_FALSE(vyx::test::fileExists(dir.file("refused.json")));
}

// Bad event lines never stop a draft, and a recorded step is kept as it was
// recorded even where the scenario reader refuses it: the validation tells.
TEST_F(Authoring, RecordedStepsAreKeptAndValidationTells) {
  // The log holds a good launch, a non-JSON line, a tap whose text selector is a number, an
  // eraseText with a huge maxChars, a good tap, and a final line cut off mid-object. Only the
  // non-JSON line and the cut-off line are skipped. That leaves four replayed steps: launch, the
  // numeric tap, eraseText and the "Go" tap.
  writeFile(dir.file("t/events.jsonl"), R"({"seq":1,"kind":"app.launch","payload":{"status":"ok"}})"
                                        "\n"
                                        "garbage\n"
                                        R"({"seq":2,"kind":"ui.tap","payload":{"selector":{"text":7}}})"
                                        "\n"
                                        R"({"seq":3,"kind":"ui.eraseText","payload":{"maxChars":99999999999}})"
                                        "\n"
                                        R"({"seq":4,"kind":"ui.tap","payload":{"selector":{"text":"Go"}}})"
                                        "\n"
                                        R"({"seq":5,"kind":"ui.tap","payload":{"sel)");
  ProcResult r = vyx({"discover", "--from-trace", "t", "--out", "s.json", "--include-actions", "--validate", "--json"});
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  auto doc = vyx::json::parseValue(r.out);
  ASSERT_TRUE(doc);
  EXPECT_FALSE(doc->get("ok")->boolean);
  EXPECT_FALSE(doc->get("validation")->get("ok")->boolean);
  EXPECT_EQ(doc->get("replay")->get("stepCount")->integer, 4);
  std::vector<std::string> warnings;
  for (const auto& w : doc->get("warnings")->array) warnings.push_back(w.string);
  // Two lines were skipped, yet the skip warning appears once, ahead of the review warning.
  EXPECT_EQ(warnings,
            (std::vector<std::string>{"invalid trace event was skipped", "draft requires human review before commit"}));
  const std::string written = readFile(dir.file("s.json"));
  // The recorded values are written unchanged: the selector text stays the number 7, and maxChars
  // keeps its 11-digit value.
  EXPECT_NE(written.find(R"({"action":"tap","selector":{"text":7}})"), std::string::npos) << written;
  EXPECT_NE(written.find(R"({"action":"eraseText","maxChars":99999999999})"), std::string::npos) << written;
  // A standalone validate of the same draft also fails, agreeing with the draft's own validation.
  EXPECT_EQ(vyx({"validate", "s.json"}).status, 1);

  // An assertion on no selectors at all is recorded as it is, and fails
  // the validation of the draft in text form too.
  writeFile(dir.file("t/events.jsonl"), R"({"kind":"assert.noneVisible","payload":{"selectors":[],"timeoutMs":0}})"
                                        "\n");
  ProcResult none = vyx({"discover", "--from-trace", "t", "--out", "d.json", "--include-actions", "--validate"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "");
  EXPECT_EQ(none.out, "wrote d.json\nvalidation failed d.json\nnext: vyx validate --json d.json\n");
  EXPECT_NE(readFile(dir.file("d.json")).find(R"({"action":"assertNoneVisible","selectors":[],"timeoutMs":0})"),
            std::string::npos);
}

namespace {

// The fake device's screen: a full-screen frame with an empty resource id holding an e-mail field
// (id email, described "E-mail") and a "Sign in" button (id sign_in). Only these two nodes have
// resource ids.
const std::string kScreen =
    R"(<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation="0">)"
    R"(<node index="0" text="" resource-id="" class="android.widget.FrameLayout" package="com.example.app" )"
    R"(content-desc="" enabled="true" selected="false" bounds="[0,0][1080,2400]">)"
    R"(<node index="0" text="" resource-id="com.example.app:id/email" class="android.widget.EditText" )"
    R"(package="com.example.app" content-desc="E-mail" enabled="true" selected="false" bounds="[40,60][1040,180]" />)"
    R"(<node index="1" text="Sign in" resource-id="com.example.app:id/sign_in" class="android.widget.Button" )"
    R"(package="com.example.app" content-desc="" enabled="true" selected="false" bounds="[40,200][1040,320]" />)"
    R"(</node></hierarchy>)";

// The scenario to record: launch, type into the e-mail field, swipe up, tap the button by part of
// its text, then take a snapshot.
const std::string kRecorded = R"({"name":"smoke","appId":"com.example.app","steps":[
  {"action":"launch"},
  {"action":"typeText","selector":{"id":"com.example.app:id/email"},"text":"hello"},
  {"action":"swipe","x1":500,"y1":1500,"x2":500,"y2":600,"durationMs":200},
  {"action":"tap","selector":{"textContains":"Sign"}},
  {"action":"snapshot"}]})";

}  // namespace

// A traced run on the fake device becomes a scenario that validates and
// passes again on the same device.
TEST(RecordFromTrace, RunDiscoverValidateRunAgain) {
  TempDir dir;
  writeFile(dir.file("device/ui.xml"), kScreen);
  // The device directory holds the screen, focused window and screen size that the fake device
  // serves. VYX_FAKE_ANDROID_DIR points at it.
  writeFile(dir.file("device/window.txt"),
            "  mCurrentFocus=Window{42 u0 com.example.app/com.example.app.MainActivity}\n");
  writeFile(dir.file("device/wm-size.txt"), "Physical size: 1080x2400\n");
  writeFile(dir.file("recorded.json"), kRecorded);
  // Fewer device calls per snapshot: the test is about the steps.
  writeFile(dir.file(".vyx/config.json"), R"({"schemaVersion":1,"artifacts":{"screenshots":false,"logs":false}})");
  vyx::test::RunOptions o;
  o.cwd = dir.path();
  o.env["VYX_FAKE_ANDROID_DIR"] = dir.file("device");
  const std::string adb = vyx::test::fakesDir() + "/adb";

  // The first run records its trace in traces/first, and the draft is made from that trace.
  ProcResult first = runVyx({"run", "recorded.json", "--adb", adb, "--trace-dir", "traces/first"}, o);
  ASSERT_EQ(first.status, 0) << first.err;
  // --name replaces the default "draft from <scenario name>" name in the written draft.
  ProcResult drafted = runVyx({"discover", "--from-trace", "traces/first", "--out", "drafted/smoke.json",
                               "--include-actions", "--validate", "--name", "smoke again", "--json"},
                              o);
  ASSERT_EQ(drafted.status, 0) << drafted.out << drafted.err;
  auto doc = vyx::json::parseValue(drafted.out);
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->get("ok")->boolean);
  // No event of the first run was skipped, so every recorded action reaches the draft.
  EXPECT_EQ(doc->get("replay")->get("skippedEventCount")->integer, 0) << drafted.out;

  // The draft ends with one assertVisible for each snapshot node that has a resource id. The
  // frame, whose resource id is empty, gets none.
  const std::string scenario = readFile(dir.file("drafted/smoke.json"));
  // Typing into an element taps it first, and the trace records that tap.
  EXPECT_EQ(scenario, R"({"name":"smoke again","appId":"com.example.app","steps":[{"action":"launch"},)"
                      R"({"action":"tap","selector":{"id":"com.example.app:id/email"}},)"
                      R"({"action":"typeText","selector":{"id":"com.example.app:id/email"},"text":"hello"},)"
                      R"({"action":"swipe","x1":500,"y1":1500,"x2":500,"y2":600,"durationMs":200},)"
                      R"({"action":"tap","selector":{"textContains":"Sign"}},{"action":"snapshot"},)"
                      R"({"action":"assertVisible","selector":{"resourceId":"com.example.app:id/email"}},)"
                      R"({"action":"assertVisible","selector":{"resourceId":"com.example.app:id/sign_in"}}]})"
                      "\n");
  EXPECT_EQ(runVyx({"validate", "drafted/smoke.json"}, o).status, 0);

  // The draft runs on the same device under a new trace directory, and the summary must report it
  // as passed.
  ProcResult again = runVyx({"run", "drafted/smoke.json", "--adb", adb, "--trace-dir", "traces/second", "--json"}, o);
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  auto summary = vyx::json::parseValue(again.out);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->get("status")->string, "passed");
}

// A realistic, package-qualified resource id of 40 bytes or more (dots in
// its package) is no token: the trace keeps it, the draft taps it, and the
// draft passes on a fresh copy of the device.
TEST(RecordFromTrace, LongResourceIdSurvivesRedaction) {
  TempDir dir;
  // The id is 49 bytes long: 26 for the package, 4 for ":id/" and 19 for the name.
  const std::string id = "com.example.shopping.debug:id/email_address_input";
  const std::string demo = vyx::test::sourceDir() + "/examples/demo";
  // Copies the demo device into dir/name and rewrites its sign-in screen, replacing every
  // occurrence of the short e-mail id with the long one. Each search resumes after the inserted
  // id, so text just inserted is never scanned again.
  auto freshDevice = [&](const std::string& name) {
    std::filesystem::copy(demo + "/device", dir.file(name), std::filesystem::copy_options::recursive);
    const std::string ui = dir.file(name + "/signin/ui.xml");
    std::string xml = readFile(ui);
    const std::string old = "com.example.app:id/email";
    for (size_t at = xml.find(old); at != std::string::npos; at = xml.find(old, at + id.size())) {
      xml.replace(at, old.size(), id);
    }
    writeFile(ui, xml);
  };
  freshDevice("dev");
  // The scenario waits for the "Sign in" text, then taps by the long id. The run succeeds only if
  // the rewritten screen is used.
  writeFile(dir.file("s.json"), R"({"name":"repro","appId":"com.example.app","steps":[{"action":"launch"},)"
                                R"({"action":"waitVisible","selector":{"text":"Sign in"}},)"
                                R"({"action":"tap","selector":{"id":")" +
                                    id + R"("}},{"action":"snapshot"}]})");
  vyx::test::RunOptions o;
  o.cwd = dir.path();
  o.env["VYX_FAKE_ANDROID_DIR"] = dir.file("dev");
  const std::string adb = vyx::test::fakesDir() + "/adb";
  const std::string config = demo + "/.vyx/config.json";

  ProcResult first = runVyx({"run", "s.json", "--config", config, "--adb", adb, "--trace-dir", "T", "--json"}, o);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  std::string tap;
  // Keeps the last ui.tap line of the trace, which is the tap on the long id.
  for (const std::string& line : vyx::test::splitLines(readFile(dir.file("T/events.jsonl")))) {
    if (line.find(R"("kind":"ui.tap")") != std::string::npos) tap = line;
  }
  auto event = vyx::json::parseValue(tap);
  ASSERT_TRUE(event) << tap;
  const vyx::json::Value* payload = event->get("payload");
  EXPECT_EQ(payload->get("selector")->get("id")->string, id);
  // Both the selector and the target text of the recorded tap still hold the full id.
  EXPECT_NE(payload->get("target")->string.find(id), std::string::npos) << tap;

  // The draft is made from this trace without validation. It must contain a tap on the same long
  // id.
  ProcResult drafted = runVyx({"discover", "--from-trace", "T", "--out", "d.json", "--include-actions"}, o);
  ASSERT_EQ(drafted.status, 0) << drafted.out << drafted.err;
  EXPECT_NE(readFile(dir.file("d.json")).find(R"({"action":"tap","selector":{"id":")" + id + R"("}})"),
            std::string::npos)
      << readFile(dir.file("d.json"));

  // The second run gets a new copy of the demo device, so it starts from the same files as the
  // first run did.
  freshDevice("dev2");
  o.env["VYX_FAKE_ANDROID_DIR"] = dir.file("dev2");
  ProcResult again = runVyx({"run", "d.json", "--config", config, "--adb", adb, "--trace-dir", "T2", "--json"}, o);
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  auto summary = vyx::json::parseValue(again.out);
  ASSERT_TRUE(summary) << again.out;
  EXPECT_EQ(summary->get("status")->string, "passed");
}

// `vyx run --discover-out`: the new trace becomes a validated draft whose
// result is the summary's "discovery"; a draft that fails is only named in
// "discoveryError" and leaves the run's outcome alone.
TEST(RunDiscoverOut, DraftsFromTheNewTrace) {
  TempDir dir;
  writeFile(dir.file("device/ui.xml"), kScreen);
  writeFile(dir.file(".vyx/config.json"), R"({"schemaVersion":1,"artifacts":{"screenshots":false,"logs":false}})");
  // Neither scenario sets an appId, so the written draft has none. Only snap.json takes a
  // snapshot, which a draft needs.
  writeFile(dir.file("snap.json"), R"({"name":"snap","steps":[{"action":"launch"},{"action":"snapshot"}]})");
  writeFile(dir.file("nosnap.json"), R"({"name":"nosnap","steps":[{"action":"launch"}]})");
  vyx::test::RunOptions o;
  o.cwd = dir.path();
  o.env["VYX_FAKE_ANDROID_DIR"] = dir.file("device");
  const std::string adb = vyx::test::fakesDir() + "/adb";

  ProcResult r =
      runVyx({"run", "snap.json", "--adb", adb, "--trace-dir", "t", "--discover-out", "d/s.json", "--json"}, o);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The only newline is the last character, so the summary, with the draft report nested in it, is
  // a single line.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
  auto summary = vyx::json::parseValue(r.out);
  ASSERT_TRUE(summary) << r.out;
  const vyx::json::Value* discovery = summary->get("discovery");
  ASSERT_NE(discovery, nullptr) << r.out;
  // The nested draft report starts with the same members as a standalone discover report.
  EXPECT_NE(r.out.find(R"("discovery":{"ok":true,"mode":"discover","schemaVersion":1,)"), std::string::npos) << r.out;
  EXPECT_EQ(discovery->get("out")->string, "d/s.json");
  EXPECT_EQ(discovery->get("traceDir")->string, "t");
  EXPECT_TRUE(discovery->get("replay")->get("enabled")->boolean);
  EXPECT_TRUE(discovery->get("validation")->get("ok")->boolean);
  // "discoveryError" appears only when drafting fails.
  EXPECT_EQ(summary->get("discoveryError"), nullptr);
  EXPECT_EQ(readFile(dir.file("d/s.json")),
            R"({"name":"draft from snap","steps":[{"action":"launch"},{"action":"snapshot"},)"
            R"({"action":"assertVisible","selector":{"resourceId":"com.example.app:id/email"}},)"
            R"({"action":"assertVisible","selector":{"resourceId":"com.example.app:id/sign_in"}}]})"
            "\n");

  // The run passes; the draft finds no snapshot in its trace.
  ProcResult none =
      runVyx({"run", "nosnap.json", "--adb", adb, "--trace-dir", "t", "--discover-out", "d/s.json", "--json"}, o);
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.err, "");
  auto failed = vyx::json::parseValue(none.out);
  ASSERT_TRUE(failed) << none.out;
  EXPECT_TRUE(failed->get("ok")->boolean);
  EXPECT_EQ(failed->get("discovery"), nullptr);
  ASSERT_NE(failed->get("discoveryError"), nullptr) << none.out;
  EXPECT_EQ(failed->get("discoveryError")->string, "SemanticSnapshotMissing");
}
