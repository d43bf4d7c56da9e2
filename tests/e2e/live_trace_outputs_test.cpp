// No output lands in a trace that a live writer holds: whatever the command
// (report, export, draft, discover, explore, import, init, run's draft, the
// servers' trace operations), a target that is the live trace's trace.json,
// its events.jsonl or anything under its artifacts/ is refused with
// TraceDirectoryInUse before anything is written, and the live run goes on
// to finish a whole trace. Files beside them stay allowed. The live run is
// held on a wait that the test ends by changing the fake device's screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/syscall.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "held_run.hpp"
#include "json/json.hpp"
#include "spawned.hpp"
#include "syscall_hold.hpp"
#include "vyx_test.hpp"

using vyx::test::heldScreen;
using vyx::test::kHeldScenario;
using vyx::test::kSmokeScenario;
using vyx::test::kTraceInUse;
using vyx::test::ProcResult;
using vyx::test::readFile;
using vyx::test::TempDir;
using vyx::test::writeFile;
using Argv = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// The message of a server's error reply, "" for a result.
std::string replyError(const std::string& line) {
  auto reply = vyx::json::parseValue(line);
  if (!reply || !reply->get("error")) return "";
  return reply->get("error")->get("message")->string;
}

class LiveTraceOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* device : {"dev1", "dev2"}) {
      writeFile(dir.file(std::string(device) + "/ui.xml"), heldScreen("Wait"));
      writeFile(dir.file(std::string(device) + "/window.txt"),
                "  mCurrentFocus=Window{42 u0 com.example.app/com.example.app.MainActivity}\n");
    }
    writeFile(dir.file("slow.json"), kHeldScenario);
    writeFile(dir.file("smoke.json"), kSmokeScenario);
    writeFile(dir.file("flow.yaml"), "appId: com.example.app\n---\n- launchApp\n");
    fs::create_directories(dir.file("logs"));
  }

  std::map<std::string, std::string> env(const std::string& device) const {
    return {{"VYX_FAKE_ANDROID_DIR", dir.file(device)}};
  }
  std::string adb() const { return vyx::test::fakesDir() + "/adb"; }

  ProcResult vyx(const Argv& args, const std::string& input = {}) const {
    vyx::test::RunOptions o;
    o.cwd = dir.path();
    o.env = env("dev2");
    o.stdinData = input;
    return vyx::test::runVyx(args, o);
  }

  // The slow scenario running into `traceDir` on dev1, once its first
  // snapshot is in the event log.
  std::unique_ptr<vyx::test::Spawned> startSlowRun(const std::string& traceDir) {
    vyx::test::Spawned::Options o;
    o.cwd = dir.path();
    o.env = env("dev1");
    auto run = std::make_unique<vyx::test::Spawned>(
        Argv{vyx::test::vyxBinary(), "run", "slow.json", "--adb", adb(), "--trace-dir", traceDir, "--json"}, o,
        dir.file("logs"));
    const std::string events = dir.file(traceDir + "/events.jsonl");
    EXPECT_TRUE(vyx::test::waitUntil([&] {
      return vyx::test::fileExists(events) &&
             readFile(events).find(R"("kind":"observe.snapshot")") != std::string::npos;
    })) << run->err();
    return run;
  }

  // Ends the slow run's wait: its screen now shows "Done".
  void finishSlowRun() {
    writeFile(dir.file("dev1/ui.next"), heldScreen("Done"));
    fs::rename(dir.file("dev1/ui.next"), dir.file("dev1/ui.xml"));
  }

  TempDir dir;
};

TEST_F(LiveTraceOutputs, NoCommandWritesIntoALiveTrace) {
  // A finished trace to read from.
  ASSERT_EQ(vyx({"run", "smoke.json", "--adb", adb(), "--trace-dir", "t0"}).status, 0);
  auto run = startSlowRun("live");
  fs::create_symlink("live", dir.file("alias"));
  const std::string liveEvents = readFile(dir.file("live/events.jsonl"));

  const std::vector<Argv> refused = {
      {"report", "t0", "--out", "live/events.jsonl"},
      {"report", "t0", "--out", "r.html", "--junit", "live/trace.json"},
      {"report", "t0", "--out", "alias/artifacts/report.html"},
      {"export", "t0", "--out", "live/artifacts/t0.vyxtrace"},
      {"draft", "--from-trace", "t0", "--out", "live/artifacts/snapshot-2.json", "--force"},
      {"draft", "--from-trace", "t0", "--out", "live/artifacts/new/draft.json"},
      {"discover", "--from-trace", "t0", "--out", "./live/../live/trace.json", "--force"},
      {"explore", "--from-trace", "t0", "--goal", "g", "--out", "alias/events.jsonl", "--force"},
      {"import", "flow-yaml", "flow.yaml", "--out", "live/artifacts/flow.json", "--force"},
      {"init", "live/artifacts/starter.json"},
      {"init", "--app", "--dir", "live/artifacts", "--force"},
  };
  for (const Argv& args : refused) {
    ProcResult r = vyx(args);
    EXPECT_EQ(r.status, 1) << args[0] << " " << args[3];
    EXPECT_EQ(r.err, kTraceInUse) << args[0] << " " << args[3];
    EXPECT_EQ(r.out, "") << args[0];
  }
  EXPECT_FALSE(vyx::test::fileExists(dir.file("r.html")));

  // A run's draft is refused the same; the run itself runs and passes.
  ProcResult drafting =
      vyx({"run", "smoke.json", "--adb", adb(), "--trace-dir", "rt", "--discover-out", "live/trace.json", "--json"});
  EXPECT_EQ(drafting.status, 0) << drafting.err;
  EXPECT_NE(drafting.out.find(R"("status":"passed")"), std::string::npos) << drafting.out;
  EXPECT_NE(drafting.out.find(R"("discoveryError":"TraceDirectoryInUse")"), std::string::npos) << drafting.out;
  EXPECT_NE(readFile(dir.file("rt/trace.json")).find(R"("status":"passed")"), std::string::npos);

  // Both servers refuse their clients the same, force or not, and go on.
  const std::string rpc =
      R"({"jsonrpc":"2.0","id":1,"method":"observe.snapshot"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"trace.export","params":{"out":"live/artifacts/s.vyxtrace"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"trace.discover","params":{"out":"live/events.jsonl","force":true}})"
      "\n";
  const std::string mcp =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"semantic_snapshot"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"trace_export","arguments":{"out":"alias/trace.json"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"trace_explore","arguments":{"out":"live/artifacts/x.json","goal":"g"}}})"
      "\n";
  for (const auto& [server, input] : {std::pair<std::string, std::string>{"serve", rpc}, {"mcp", mcp}}) {
    ProcResult r = vyx({server, "--adb", adb(), "--trace-dir", "session-" + server}, input);
    ASSERT_EQ(r.status, 0) << server << r.err;
    std::vector<std::string> replies = vyx::test::splitLines(r.out);
    ASSERT_EQ(replies.size(), 3u) << r.out;
    EXPECT_EQ(replyError(replies[0]), "") << replies[0];
    EXPECT_EQ(replyError(replies[1]), "TraceDirectoryInUse") << replies[1];
    EXPECT_EQ(replyError(replies[2]), "TraceDirectoryInUse") << replies[2];
  }

  // Beside the live trace's own files is fine.
  ProcResult beside = vyx({"report", "t0", "--out", "live/report.html", "--junit", "live/junit.xml"});
  EXPECT_EQ(beside.status, 0) << beside.err;

  // Nothing reached the live trace, which the run finishes whole.
  EXPECT_EQ(readFile(dir.file("live/events.jsonl")).rfind(liveEvents, 0), 0u);
  finishSlowRun();
  ASSERT_EQ(run->wait(), 0) << run->err();
  std::vector<std::string> lines = vyx::test::splitLines(readFile(dir.file("live/events.jsonl")));
  ASSERT_FALSE(lines.empty());
  for (size_t i = 0; i < lines.size(); ++i) {
    auto event = vyx::json::parseValue(lines[i]);
    ASSERT_TRUE(event && event->get("seq")) << lines[i];
    EXPECT_EQ(event->get("seq")->integer, static_cast<int64_t>(i + 1));
  }
  auto manifest = vyx::json::parseValue(readFile(dir.file("live/trace.json")));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->get("status")->string, "passed");
  EXPECT_EQ(manifest->get("eventCount")->integer, static_cast<int64_t>(lines.size()));
  for (const char* name :
       {"snapshot-2.json", "t0.vyxtrace", "new", "flow.json", "starter.json", ".vyx", "s.vyxtrace", "x.json"}) {
    EXPECT_FALSE(vyx::test::fileExists(dir.file("live/artifacts/") + name)) << name;
  }

  // Once its writer is gone, the trace is an ordinary directory again.
  EXPECT_EQ(vyx({"export", "t0", "--out", "live/artifacts/t0.vyxtrace"}).status, 0);
}

// The live guard knows a live trace's files by their nodes: a descriptor
// handed over open on the live event log is that log, and is refused.
TEST_F(LiveTraceOutputs, ADescriptorOpenOnALiveLogIsNoOutput) {
  ASSERT_EQ(vyx({"run", "smoke.json", "--adb", adb(), "--trace-dir", "t0"}).status, 0);
  auto run = startSlowRun("live");
  const std::string liveEvents = readFile(dir.file("live/events.jsonl"));
  vyx::test::RunOptions o;
  o.cwd = dir.path();
  for (const char* out : {"/dev/fd/5", "/proc/self/fd/5"}) {
    ProcResult r = vyx::test::runProgram({"/bin/sh", "-c", "exec 5>>live/events.jsonl; exec \"$0\" \"$@\"",
                                          vyx::test::vyxBinary(), "report", "t0", "--out", out},
                                         o);
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_EQ(r.err, kTraceInUse) << out;
  }
  EXPECT_EQ(readFile(dir.file("live/events.jsonl")).rfind(liveEvents, 0), 0u);
  finishSlowRun();
  ASSERT_EQ(run->wait(), 0) << run->err();
  EXPECT_EQ(readFile(dir.file("live/events.jsonl")).find("<!doctype"), std::string::npos);
}

// An export aimed at B/events.jsonl while B was an ordinary folder, held
// at its first write into its temporary while a run made B a live trace, is
// refused when it goes on to publish: the run's log stays its own.
TEST_F(LiveTraceOutputs, ATraceThatWentLiveMeanwhileRefusesTheOutput) {
  ASSERT_EQ(vyx({"run", "smoke.json", "--adb", adb(), "--trace-dir", "t0"}).status, 0);
  fs::create_directories(dir.file("B"));
  vyx::test::Spawned::Options o;
  o.cwd = dir.path();
  o.traced = true;
  vyx::test::Spawned exporter({vyx::test::vyxBinary(), "export", "t0", "--redact", "--out", "B/events.jsonl"}, o,
                              dir.file("logs"));
  const std::string temp =
      fs::canonical(dir.file("B")).string() + "/events.jsonl.vyx-tmp-" + std::to_string(exporter.pid());
  const bool held = vyx::test::holdAtSyscall(exporter.pid(), [&](const vyx::test::SyscallEntry& call) {
    return call.number == SYS_write && vyx::test::descriptorTarget(exporter.pid(), call.args[0]) == temp;
  });
  ASSERT_TRUE(held) << exporter.err();

  auto run = startSlowRun("B");
  vyx::test::releaseHeld(exporter.pid());
  EXPECT_EQ(exporter.wait(), 1);
  EXPECT_EQ(exporter.err(), kTraceInUse);
  EXPECT_FALSE(vyx::test::fileExists(temp));
  finishSlowRun();
  ASSERT_EQ(run->wait(), 0) << run->err();
  ProcResult report = vyx({"report", "B", "--out", "B/report.html"});
  EXPECT_EQ(report.status, 0) << report.err;
}

// Held by the test as it is about to rename its output into place in B (a
// folder that is no trace), vyx holds B's lock shared, taken at its last
// check: a run could not take B now, so no run's log is lost to the rename.
// Let go, the output lands and B is free again. Replacing a file, creating
// one, and under B's artifacts.
TEST_F(LiveTraceOutputs, NoRunTakesTheFolderBetweenTheLastCheckAndTheRename) {
  ASSERT_EQ(vyx({"run", "smoke.json", "--adb", adb(), "--trace-dir", "t0"}).status, 0);
  fs::create_directories(dir.file("B/artifacts"));
  writeFile(dir.file("B/events.jsonl"), "earlier\n");
  const std::vector<std::pair<Argv, std::string>> cases = {
      {{"export", "t0", "--out", "B/events.jsonl"}, "events.jsonl"},
      {{"draft", "--from-trace", "t0", "--out", "B/trace.json"}, "trace.json"},
      {{"report", "t0", "--out", "B/artifacts/r.html"}, "r.html"},
  };
  for (const auto& [args, name] : cases) {
    SCOPED_TRACE(args[0]);
    Argv argv{vyx::test::vyxBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    vyx::test::Spawned::Options o;
    o.cwd = dir.path();
    o.traced = true;
    vyx::test::Spawned writer(argv, o, dir.file("logs"));
    const bool held = vyx::test::holdAtSyscall(writer.pid(), [&](const vyx::test::SyscallEntry& call) {
      return (call.number == SYS_renameat || call.number == SYS_renameat2) &&
             vyx::test::stringAt(writer.pid(), call.args[3]) == name;
    });
    ASSERT_TRUE(held) << writer.err();
    vyx::Fd folder(::open(dir.file("B").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int locked = ::flock(folder.get(), LOCK_EX | LOCK_NB);
    const int why = errno;
    EXPECT_EQ(locked, -1);
    EXPECT_EQ(why, EWOULDBLOCK);
    vyx::test::releaseHeld(writer.pid());
    EXPECT_EQ(writer.wait(), 0) << writer.err();
    EXPECT_EQ(::flock(folder.get(), LOCK_EX | LOCK_NB), 0);
  }
  EXPECT_NE(readFile(dir.file("B/events.jsonl")), "earlier\n");
  EXPECT_TRUE(vyx::json::parseValue(readFile(dir.file("B/trace.json"))));
  EXPECT_TRUE(vyx::test::fileExists(dir.file("B/artifacts/r.html")));
}

}  // namespace
