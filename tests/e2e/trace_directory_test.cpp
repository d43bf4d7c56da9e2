// A trace directory belongs to the writer that locked it, through the real
// binary against the fake Android device: renamed while a `run` or a
// `serve --trace-dir` session writes it, it keeps that writer's events,
// artifacts and manifest under its new name, and the writer's own readers
// (the run's summary and draft, the servers' trace operations) read it
// there; a new trace at the old name is another writer's and stays its own.
// The screen recording alone is written by a child, adb, which is handed
// the path <trace dir>/artifacts/screenrecord.mp4 as the run was given it:
// the video lands under the old name, or is lost when nothing stands
// there. And a session ended before its first request leaves a trace that
// `report`, `explain` and `export` read.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fake_log.hpp"
#include "held_run.hpp"
#include "json/json.hpp"
#include "spawned.hpp"
#include "vyx_test.hpp"

namespace {

using vyx::json::Value;
using vyx::test::heldScreen;
using vyx::test::kHeldScenario;
using vyx::test::kSmokeScenario;
using vyx::test::kTraceInUse;
using vyx::test::ProcResult;
using vyx::test::readFile;
using vyx::test::Spawned;
using vyx::test::TempDir;
using vyx::test::waitUntil;
using vyx::test::writeFile;
using Argv = std::vector<std::string>;

std::string request(int id, const std::string& method, const std::string& params = "") {
  std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + "\"";
  if (!params.empty()) line += R"(,"params":)" + params;
  return line + "}\n";
}

class TraceDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"dev1", "dev2"}) {
      writeFile(device(name) + "/ui.xml", heldScreen("Wait"));
      writeFile(device(name) + "/window.txt",
                "  mCurrentFocus=Window{42 u0 com.example.app/com.example.app.MainActivity}\n");
      writeFile(device(name) + "/screenrecord.mp4", std::string("video of ") + name);
    }
    writeFile(dir.file("slow.json"), kHeldScenario);
    writeFile(dir.file("smoke.json"), kSmokeScenario);
    std::filesystem::create_directories(dir.file("out"));
  }

  std::string device(const std::string& name) const { return dir.file(name); }
  std::string adb() const { return vyx::test::fakesDir() + "/adb"; }
  std::string log(const std::string& dev) const { return dir.file(dev + ".log"); }

  ProcResult vyx(const Argv& args, const std::string& dev = "dev2") const {
    vyx::test::RunOptions o;
    o.cwd = dir.path();
    o.env = {{"VYX_FAKE_ANDROID_DIR", device(dev)}, {"VYX_FAKE_LOG", log(dev)}};
    return vyx::test::runVyx(args, o);
  }
  // vyx in the background on dev1.
  std::unique_ptr<Spawned> start(Argv args) {
    args.insert(args.begin(), vyx::test::vyxBinary());
    Spawned::Options o;
    o.cwd = dir.path();
    o.env = {{"VYX_FAKE_ANDROID_DIR", device("dev1")}, {"VYX_FAKE_LOG", log("dev1")}};
    return std::make_unique<Spawned>(args, o, dir.file("out"));
  }
  // Ends the slow run's wait: dev1's screen now shows "Done".
  void finishSlowRun() {
    writeFile(device("dev1") + "/ui.next", heldScreen("Done"));
    std::filesystem::rename(device("dev1") + "/ui.next", device("dev1") + "/ui.xml");
  }

  std::string readOrEmpty(const std::string& path) const {
    return vyx::test::fileExists(path) ? readFile(path) : std::string();
  }
  bool logged(const std::string& traceDir, const std::string& text) const {
    return readOrEmpty(dir.file(traceDir + "/events.jsonl")).find(text) != std::string::npos;
  }
  std::vector<Value> events(const std::string& traceDir) const {
    std::vector<Value> out;
    for (const std::string& line : vyx::test::splitLines(readFile(dir.file(traceDir + "/events.jsonl")))) {
      if (line.empty()) continue;
      auto v = vyx::json::parseValue(line);
      EXPECT_TRUE(v) << line;
      if (v) out.push_back(std::move(*v));
    }
    return out;
  }
  Value manifest(const std::string& traceDir) const {
    auto v = vyx::json::parseValue(readFile(dir.file(traceDir + "/trace.json")));
    EXPECT_TRUE(v && v->isObject());
    return v ? *v : Value{};
  }
  std::vector<std::string> kinds(const std::string& traceDir) const {
    std::vector<std::string> out;
    for (const Value& e : events(traceDir)) out.push_back(e.get("kind")->string);
    return out;
  }

  // The trace in `traceDir` is whole and its writer's alone: every event
  // once, in seq order from 1, as many as its manifest counts, under the
  // scenario name given; every artifact its events name (by the path the
  // writer was given) is in this directory.
  void expectWhole(const std::string& traceDir, const std::string& scenario, const std::string& status) const {
    std::vector<Value> log = events(traceDir);
    ASSERT_FALSE(log.empty()) << traceDir;
    for (size_t i = 0; i < log.size(); ++i) {
      EXPECT_EQ(log[i].get("seq")->integer, static_cast<int64_t>(i + 1)) << traceDir;
    }
    Value m = manifest(traceDir);
    EXPECT_EQ(m.get("scenarioName")->string, scenario) << traceDir;
    EXPECT_EQ(m.get("status")->string, status) << traceDir;
    EXPECT_EQ(m.get("eventCount")->integer, static_cast<int64_t>(log.size())) << traceDir;
    int artifacts = 0;
    for (const Value& e : log) {
      for (const auto& [key, value] : e.get("payload")->object) {
        if (!value.isString() || value.string.find("/artifacts/") == std::string::npos) continue;
        ++artifacts;
        std::string name = value.string.substr(value.string.rfind('/') + 1);
        EXPECT_TRUE(vyx::test::fileExists(dir.file(traceDir + "/artifacts/" + name))) << traceDir << " " << name;
      }
    }
    EXPECT_GT(artifacts, 0) << traceDir;
  }

  TempDir dir;
};

// The slow run's directory is renamed during its wait and a second run
// starts at the old name. Each finishes its own trace: the slow run in the
// renamed directory, with its summary and its draft read from there; the
// second run at the old name, untouched by the first but for the video that
// the slow run's adb pulls to the path it was given.
TEST_F(TraceDirectory, RenamedDuringARun) {
  auto slow = start({"run", "slow.json", "--adb", adb(), "--trace-dir", "R2", "--screen-record", "--discover-out",
                     "d1.json", "--json"});
  ASSERT_TRUE(waitUntil([&] { return logged("R2", R"("kind":"observe.snapshot")") || !slow->running(); }))
      << slow->err();
  ASSERT_TRUE(slow->running()) << slow->out() << slow->err();
  std::filesystem::rename(dir.file("R2"), dir.file("R2old"));

  ProcResult second = vyx({"run", "smoke.json", "--adb", adb(), "--trace-dir", "R2", "--screen-record", "--json"});
  ASSERT_EQ(second.status, 0) << second.err;
  auto secondSummary = vyx::json::parseValue(second.out);
  ASSERT_TRUE(secondSummary) << second.out;
  EXPECT_EQ(secondSummary->get("scenario")->string, "Smoke");

  finishSlowRun();
  ASSERT_EQ(slow->wait(), 0) << slow->out() << slow->err();

  expectWhole("R2old", "Slow", "passed");
  std::vector<std::string> slowKinds = kinds("R2old");
  EXPECT_EQ(slowKinds.front(), "scenario.start");
  EXPECT_EQ(std::count(slowKinds.begin(), slowKinds.end(), "scenario.end"), 1);
  EXPECT_EQ(slowKinds.back(), "trace.screenRecording");
  EXPECT_TRUE(manifest("R2old").get("durationMs")->isInteger());

  expectWhole("R2", "Smoke", "passed");
  std::vector<std::string> smokeKinds = kinds("R2");
  EXPECT_EQ(std::count(smokeKinds.begin(), smokeKinds.end(), "scenario.end"), 1);
  EXPECT_EQ(readFile(dir.file("R2") + "/events.jsonl").find("Slow"), std::string::npos);
  // The slow run pulled last, to the old name.
  EXPECT_FALSE(vyx::test::fileExists(dir.file("R2old/artifacts/screenrecord.mp4")));
  EXPECT_EQ(readFile(dir.file("R2/artifacts/screenrecord.mp4")), "video of dev1");

  // The slow run's summary and draft are of its own trace, named as given.
  auto summary = vyx::json::parseValue(slow->out());
  ASSERT_TRUE(summary) << slow->out();
  EXPECT_EQ(summary->get("scenario")->string, "Slow");
  EXPECT_EQ(summary->get("status")->string, "passed");
  EXPECT_EQ(summary->get("traceDir")->string, "R2");
  EXPECT_EQ(summary->get("eventCount")->integer, static_cast<int64_t>(slowKinds.size()));
  ASSERT_NE(summary->get("discovery"), nullptr) << slow->out();
  auto draft = vyx::json::parseValue(readFile(dir.file("d1.json")));
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->get("name")->string, "draft from Slow");

  // Each run's adb was handed the path of its trace directory as given.
  std::vector<std::string> pulls;
  for (const char* dev : {"dev1", "dev2"}) {
    for (const auto& argv : vyx::test::readFakeLog(log(dev))) {
      if (argv.size() == 4 && argv[1] == "pull") pulls.push_back(argv[3]);
    }
  }
  EXPECT_EQ(pulls, (std::vector<std::string>{"R2/artifacts/screenrecord.mp4", "R2/artifacts/screenrecord.mp4"}));
}

// The run's directory is renamed while its screen recording is on its way
// off the device, and a second run writes a new trace at the old name
// meanwhile. The pull exits 0, so the first run announces its video in its
// own trace; the video itself lands under the old name, over the second
// run's. Nothing else of the first run reaches the second run's trace.
TEST_F(TraceDirectory, RenamedWhileTheRecordingIsPulled) {
  ASSERT_NE(vyx::test::readmeText().find("when a new trace directory stands there, that directory gets the video, "
                                         "while the moved trace records the event"),
            std::string::npos);
  writeFile(device("dev1") + "/hang-on", "pull\n");
  auto first = start({"run", "smoke.json", "--adb", adb(), "--trace-dir", "R", "--screen-record", "--json"});
  ASSERT_TRUE(waitUntil([&] { return vyx::test::fileExists(device("dev1") + "/.hung") || !first->running(); }))
      << first->err();
  ASSERT_TRUE(first->running()) << first->out() << first->err();
  std::filesystem::rename(dir.file("R"), dir.file("Rold"));
  ProcResult second = vyx({"run", "smoke.json", "--adb", adb(), "--trace-dir", "R", "--screen-record", "--json"});
  ASSERT_EQ(second.status, 0) << second.err;
  writeFile(device("dev1") + "/release", "");
  ASSERT_EQ(first->wait(), 0) << first->out() << first->err();

  expectWhole("Rold", "Smoke", "passed");
  EXPECT_EQ(kinds("Rold").back(), "trace.screenRecording");
  EXPECT_FALSE(vyx::test::fileExists(dir.file("Rold/artifacts/screenrecord.mp4")));

  expectWhole("R", "Smoke", "passed");
  EXPECT_EQ(readFile(dir.file("R/artifacts/screenrecord.mp4")), "video of dev1");
  const std::vector<std::string> secondKinds = kinds("R");
  EXPECT_EQ(std::count(secondKinds.begin(), secondKinds.end(), "trace.screenRecording"), 1);
}

// The run's directory is renamed while its screen recording is on its way
// off the device, and nothing takes the old name: adb has nowhere to write
// the video and fails, so the video is lost and not announced. The run
// still passes, its trace whole under the new name.
TEST_F(TraceDirectory, RenamedWhileTheRecordingIsPulledAndTheOldNameIsGone) {
  ASSERT_NE(vyx::test::readmeText().find("When nothing stands at the old name any more, the pull fails and the "
                                         "video is lost, while the run still passes"),
            std::string::npos);
  writeFile(device("dev1") + "/hang-on", "pull\n");
  auto run = start({"run", "smoke.json", "--adb", adb(), "--trace-dir", "R", "--screen-record", "--json"});
  ASSERT_TRUE(waitUntil([&] { return vyx::test::fileExists(device("dev1") + "/.hung") || !run->running(); }))
      << run->err();
  ASSERT_TRUE(run->running()) << run->out() << run->err();
  std::filesystem::rename(dir.file("R"), dir.file("Rold"));
  writeFile(device("dev1") + "/release", "");
  ASSERT_EQ(run->wait(), 0) << run->out() << run->err();
  EXPECT_EQ(run->err(), "");

  expectWhole("Rold", "Smoke", "passed");
  EXPECT_EQ(kinds("Rold").back(), "scenario.end");
  EXPECT_FALSE(vyx::test::fileExists(dir.file("Rold/artifacts/screenrecord.mp4")));
  EXPECT_FALSE(vyx::test::fileExists(dir.file("R")));
  auto summary = vyx::json::parseValue(run->out());
  ASSERT_TRUE(summary) << run->out();
  EXPECT_EQ(summary->get("status")->string, "passed");
  // The pull was made, to the path as given, and failed.
  std::vector<std::string> pulls;
  for (const auto& argv : vyx::test::readFakeLog(log("dev1"))) {
    if (argv.size() == 4 && argv[1] == "pull") pulls.push_back(argv[3]);
  }
  EXPECT_EQ(pulls, std::vector<std::string>{"R/artifacts/screenrecord.mp4"});
}

// A JSON-RPC session's directory is renamed between two requests and a run
// writes a new trace at the old name. The session records on in the renamed
// directory, and its trace operations read that one.
TEST_F(TraceDirectory, RenamedDuringAServeSession) {
  auto serve = start({"serve", "--adb", adb(), "--trace-dir", "S"});
  auto replies = [&] { return vyx::test::splitLines(serve->out()); };
  auto awaitReplies = [&](size_t n) {
    return waitUntil([&] {
      std::vector<std::string> lines = replies();
      return (lines.size() >= n && lines[n - 1].ends_with("}")) || !serve->running();
    });
  };
  ASSERT_TRUE(serve->write(request(1, "app.launch") + request(2, "observe.snapshot")));
  ASSERT_TRUE(awaitReplies(2));
  ASSERT_TRUE(serve->running()) << serve->err();
  std::filesystem::rename(dir.file("S"), dir.file("Sold"));

  ProcResult run = vyx({"run", "smoke.json", "--adb", adb(), "--trace-dir", "S"});
  ASSERT_EQ(run.status, 0) << run.err;

  ASSERT_TRUE(serve->write(request(3, "observe.snapshot") + request(4, "trace.events", R"({"limit":1000})") +
                           request(5, "trace.explain") +
                           request(6, "trace.discover", R"({"out":"d.json","force":true})") +
                           request(7, "trace.export", R"({"out":"s.vyxtrace"})")));
  ASSERT_TRUE(awaitReplies(7));
  serve->closeInput();
  ASSERT_EQ(serve->wait(), 0) << serve->err();
  std::vector<std::string> lines = replies();
  ASSERT_EQ(lines.size(), 7u) << serve->out();
  for (const std::string& line : lines) EXPECT_EQ(line.find(R"("error")"), std::string::npos) << line;

  // The event page is the session's: its events from seq 1, none of the run's.
  auto page = vyx::json::parseValue(lines[3]);
  ASSERT_TRUE(page);
  const Value* result = page->get("result");
  EXPECT_EQ(result->get("traceDir")->string, "S");
  const std::vector<Value>& paged = result->get("events")->array;
  ASSERT_FALSE(paged.empty());
  for (size_t i = 0; i < paged.size(); ++i) {
    EXPECT_EQ(paged[i].get("seq")->integer, static_cast<int64_t>(i + 1));
    EXPECT_NE(paged[i].get("kind")->string, "scenario.start");
  }
  EXPECT_EQ(result->get("latestSeq")->integer, static_cast<int64_t>(paged.size()));

  auto explained = vyx::json::parseValue(lines[4]);
  ASSERT_TRUE(explained);
  EXPECT_EQ(explained->get("result")->get("scenario")->string, "json-rpc session");
  EXPECT_EQ(explained->get("result")->get("traceDir")->string, "S");
  auto draft = vyx::json::parseValue(readFile(dir.file("d.json")));
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->get("name")->string, "draft from json-rpc session");
  ProcResult bundled = vyx::test::runProgram({"/usr/bin/env", "tar", "-xOf", dir.file("s.vyxtrace"), "trace.json"});
  EXPECT_NE(bundled.out.find(R"("scenarioName":"json-rpc session")"), std::string::npos) << bundled.out;

  expectWhole("Sold", "json-rpc session", "running");
  std::vector<std::string> sessionKinds = kinds("Sold");
  EXPECT_EQ(std::count(sessionKinds.begin(), sessionKinds.end(), "rpc.request"), 7);
  EXPECT_EQ(sessionKinds.back(), "rpc.response");
  expectWhole("S", "Smoke", "passed");
  std::vector<std::string> runKinds = kinds("S");
  EXPECT_EQ(std::count(runKinds.begin(), runKinds.end(), "rpc.request"), 0);
}

// A server ended before its first request leaves a started trace with an
// empty event log, which every trace reader takes as an empty session.
TEST_F(TraceDirectory, SessionWithoutARequestReadsAsAnEmptySession) {
  for (const char* server : {"serve", "mcp"}) {
    SCOPED_TRACE(server);
    std::filesystem::remove_all(dir.file("T"));
    ProcResult served = vyx({server, "--adb", adb(), "--trace-dir", "T"});
    ASSERT_EQ(served.status, 0) << served.err;
    EXPECT_EQ(served.out, "");
    EXPECT_EQ(readFile(dir.file("T/events.jsonl")), "");
    EXPECT_EQ(manifest("T").get("eventCount")->integer, 0);

    ProcResult report = vyx({"report", "T", "--out", "r.html", "--junit", "j.xml"});
    EXPECT_EQ(report.status, 0) << report.err;
    EXPECT_EQ(report.out, "wrote r.html\nwrote j.xml\n");
    EXPECT_NE(readFile(dir.file("j.xml")).find(R"(<property name="eventCount" value="0"/>)"), std::string::npos);

    ProcResult explain = vyx({"explain", "T", "--json"});
    EXPECT_EQ(explain.status, 0) << explain.err;
    auto explained = vyx::json::parseValue(explain.out);
    ASSERT_TRUE(explained) << explain.out;
    EXPECT_EQ(explained->get("status")->string, "running");
    EXPECT_EQ(explained->get("eventCount")->integer, 0);
    EXPECT_EQ(vyx({"explain", "T"}).status, 0);

    ProcResult exported = vyx({"export", "T", "--out", "t.vyxtrace"});
    EXPECT_EQ(exported.status, 0) << exported.err;
    ProcResult listed = vyx::test::runProgram({"/usr/bin/env", "tar", "-tf", dir.file("t.vyxtrace")});
    EXPECT_EQ(listed.out, "trace.json\nevents.jsonl\n");
  }
}

}  // namespace
