// One writer owns a trace directory: a second `vyx run`, `serve` or `mcp` on
// the directory of a live writer fails at once, and `vyx report` during a
// run never rewrites the run's manifest. The live run is held on a wait that
// the test ends by changing the fake device's screen, so nothing here
// depends on how fast the machine is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "held_run.hpp"
#include "json/json.hpp"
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

namespace {

// A vyx started in the background, its output kept in files.
class Background {
 public:
  Background(const Argv& args, const std::string& cwd, const std::map<std::string, std::string>& env,
             const std::string& outputs, bool holdStdin = false)
      : out_(outputs + ".out"), err_(outputs + ".err") {
    int in[2] = {-1, -1};
    if (holdStdin && ::pipe(in) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      int stdinFd = holdStdin ? in[0] : ::open("/dev/null", O_RDONLY);
      ::dup2(stdinFd, 0);
      ::dup2(::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
      ::dup2(::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
      if (holdStdin) ::close(in[1]);
      for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      std::string binary = vyx::test::vyxBinary();
      std::vector<std::string> copy = args;
      std::vector<char*> argv{binary.data()};
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(binary.c_str(), argv.data());
      ::_exit(127);
    }
    if (holdStdin) {
      ::close(in[0]);
      stdin_ = in[1];
    }
  }
  ~Background() {
    closeStdin();
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  void closeStdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  bool running() {
    if (status_) return false;
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) != pid_) return true;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return false;
  }
  int wait() {
    if (!status_) {
      int raw = 0;
      ::waitpid(pid_, &raw, 0);
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    return *status_;
  }
  std::string out() const { return readFile(out_); }
  std::string err() const { return readFile(err_); }

 private:
  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::optional<int> status_;
};

class TraceOwner : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& d : {device("dev1"), device("dev2")}) {
      writeFile(d + "/ui.xml", heldScreen("Wait"));
      writeFile(d + "/window.txt", "  mCurrentFocus=Window{42 u0 com.example.app/com.example.app.MainActivity}\n");
    }
    writeFile(dir.file("slow.json"), kHeldScenario);
    writeFile(dir.file("smoke.json"), kSmokeScenario);
  }

  std::string device(const std::string& name) const { return dir.file(name); }
  std::string adb() const { return vyx::test::fakesDir() + "/adb"; }
  std::map<std::string, std::string> env(const std::string& dev) const {
    return {{"VYX_FAKE_ANDROID_DIR", device(dev)}, {"VYX_FAKE_LOG", dir.file(dev + ".log")}};
  }

  ProcResult vyx(const Argv& args, const std::string& dev = "dev2") const {
    vyx::test::RunOptions o;
    o.cwd = dir.path();
    o.env = env(dev);
    return vyx::test::runVyx(args, o);
  }

  // The slow scenario running into `traceDir` on dev1, once its first
  // snapshot is in the event log.
  std::unique_ptr<Background> startSlowRun(const std::string& traceDir) {
    auto run = std::make_unique<Background>(Argv{"run", "slow.json", "--adb", adb(), "--trace-dir", traceDir, "--json"},
                                            dir.path(), env("dev1"), dir.file("slow"));
    waitFor(
        [&] {
          return readFileOrEmpty(dir.file(traceDir + "/events.jsonl")).find(R"("kind":"observe.snapshot")") !=
                 std::string::npos;
        },
        *run);
    return run;
  }

  // Ends the slow run's wait: its screen now shows "Done".
  void finishSlowRun() {
    writeFile(device("dev1") + "/ui.next", heldScreen("Done"));
    std::filesystem::rename(device("dev1") + "/ui.next", device("dev1") + "/ui.xml");
  }

  static std::string readFileOrEmpty(const std::string& path) {
    return vyx::test::fileExists(path) ? readFile(path) : std::string();
  }

  // Polls until `ready` holds; the program must keep running meanwhile.
  template <typename Ready>
  static void waitFor(Ready ready, Background& program) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready()) {
      ASSERT_TRUE(program.running()) << program.out() << program.err();
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "gave up waiting";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The event log's lines parsed.
  std::vector<vyx::json::Value> events(const std::string& traceDir) const {
    std::vector<vyx::json::Value> out;
    for (const std::string& line : vyx::test::splitLines(readFile(dir.file(traceDir + "/events.jsonl")))) {
      if (line.empty()) continue;
      auto v = vyx::json::parseValue(line);
      EXPECT_TRUE(v) << line;
      if (v) out.push_back(std::move(*v));
    }
    return out;
  }

  vyx::json::Value manifest(const std::string& traceDir) const {
    auto v = vyx::json::parseValue(readFile(dir.file(traceDir + "/trace.json")));
    EXPECT_TRUE(v && v->isObject());
    return v ? *v : vyx::json::Value{};
  }

  // The slow run's finished trace, whole and its own: every event once, in
  // seq order from 1, counted by the manifest; both snapshots on disk.
  void expectWholeSlowTrace(const std::string& traceDir) const {
    std::vector<vyx::json::Value> log = events(traceDir);
    ASSERT_FALSE(log.empty());
    for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].get("seq")->integer, static_cast<int64_t>(i + 1));
    EXPECT_EQ(log.front().get("kind")->string, "scenario.start");
    EXPECT_EQ(log.front().get("payload")->get("value")->string, "Slow");
    EXPECT_EQ(log.back().get("kind")->string, "scenario.end");
    vyx::json::Value m = manifest(traceDir);
    EXPECT_EQ(m.get("scenarioName")->string, "Slow");
    EXPECT_EQ(m.get("status")->string, "passed");
    EXPECT_EQ(m.get("eventCount")->integer, static_cast<int64_t>(log.size()));
    EXPECT_TRUE(m.get("durationMs")->isInteger());
    int snapshots = 0;
    for (const vyx::json::Value& e : log) {
      if (e.get("kind")->string != "observe.snapshot") continue;
      ++snapshots;
      EXPECT_TRUE(vyx::test::fileExists(dir.file(e.get("payload")->get("value")->string)));
    }
    EXPECT_EQ(snapshots, 2);
  }

  TempDir dir;
};

TEST_F(TraceOwner, SecondRunFailsAtOnceAndTheFirstTraceStaysWhole) {
  auto first = startSlowRun("dual");
  const std::string before = readFile(dir.file("dual/events.jsonl"));

  // However the directory is named, and with an emulator to prepare first.
  for (const Argv& extra : {Argv{"--trace-dir", "dual"}, Argv{"--trace-dir", "./dual/"},
                            Argv{"--trace-dir", dir.file("dual"), "--discover-out", "d.json"},
                            Argv{"--trace-dir", "dual", "--reset-emulator", "--android-avd", "A", "--emulator",
                                 vyx::test::fakesDir() + "/emulator"}}) {
    Argv args{"run", "smoke.json", "--adb", adb(), "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    ProcResult second = vyx(args);
    EXPECT_EQ(second.status, 1) << extra[1];
    EXPECT_EQ(second.err, kTraceInUse) << extra[1];
    auto summary = vyx::json::parseValue(second.out);
    ASSERT_TRUE(summary) << second.out;
    EXPECT_EQ(summary->get("ok")->boolean, false);
    EXPECT_EQ(summary->get("scenario")->string, "Smoke");
  }
  // Nothing was touched: no device command, no draft, the log as it was.
  EXPECT_FALSE(vyx::test::fileExists(dir.file("dev2.log")));
  EXPECT_FALSE(vyx::test::fileExists(dir.file("d.json")));
  EXPECT_TRUE(readFile(dir.file("dual/events.jsonl")).starts_with(before));

  finishSlowRun();
  ASSERT_EQ(first->wait(), 0) << first->out() << first->err();
  expectWholeSlowTrace("dual");

  // Once the writer is gone the directory is free again.
  ProcResult later = vyx({"run", "smoke.json", "--adb", adb(), "--trace-dir", "dual"});
  EXPECT_EQ(later.status, 0) << later.err;
  EXPECT_EQ(manifest("dual").get("scenarioName")->string, "Smoke");
}

TEST_F(TraceOwner, RunAndServersShareNoTraceDirectory) {
  // A server on a live run's directory fails as it starts.
  auto run = startSlowRun("dual");
  for (const char* server : {"serve", "mcp"}) {
    ProcResult r = vyx({server, "--adb", adb(), "--trace-dir", "dual"});
    EXPECT_EQ(r.status, 1) << server;
    EXPECT_EQ(r.err, kTraceInUse) << server;
    EXPECT_EQ(r.out, "") << server;
  }
  finishSlowRun();
  ASSERT_EQ(run->wait(), 0) << run->err();
  expectWholeSlowTrace("dual");

  // A run on a live session's directory fails the same way.
  Background serve({"serve", "--adb", adb(), "--trace-dir", "session"}, dir.path(), env("dev1"), dir.file("serve"),
                   true);
  waitFor([&] { return readFileOrEmpty(dir.file("session/trace.json")).find("json-rpc session") != std::string::npos; },
          serve);
  const std::string sessionManifest = readFile(dir.file("session/trace.json"));
  ProcResult second = vyx({"run", "smoke.json", "--adb", adb(), "--trace-dir", "session"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, kTraceInUse);
  ProcResult mcp = vyx({"mcp", "--adb", adb(), "--trace-dir", "session"});
  EXPECT_EQ(mcp.err, kTraceInUse);
  serve.closeStdin();
  EXPECT_EQ(serve.wait(), 0) << serve.err();
  EXPECT_EQ(readFile(dir.file("session/trace.json")), sessionManifest);
}

// `report` in a loop during a run writes its documents every time, and the
// run's manifest stays the run's own: never a reportPath of a live trace, and
// finished with the run's last counts however the last report fell.
TEST_F(TraceOwner, ReportDuringARunLeavesTheRunsManifest) {
  const Argv report{"report", "dual", "--out", "r.html", "--junit", "j.xml"};
  auto run = startSlowRun("dual");
  for (int i = 0; i < 3; ++i) {
    ProcResult r = vyx(report);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote r.html\nwrote j.xml\n");
    EXPECT_EQ(r.err, "");
    vyx::json::Value m = manifest("dual");
    EXPECT_EQ(m.get("status")->string, "running");
    EXPECT_EQ(m.get("reportPath")->kind, vyx::json::Kind::Null);
    // Nothing of the report's was left in the trace.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("dual"))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"artifacts", "events.jsonl", "trace.json"}));
  }
  EXPECT_NE(readFile(dir.file("r.html")).find("Slow"), std::string::npos);

  finishSlowRun();
  int reports = 0;
  while (run->running()) {
    ProcResult r = vyx(report);
    ASSERT_EQ(r.status, 0) << r.err;
    ++reports;
  }
  ASSERT_EQ(run->wait(), 0) << run->err();
  expectWholeSlowTrace("dual");
  // Only a report that began once the run had ended records its path.
  const vyx::json::Value ended = manifest("dual");
  const vyx::json::Value* recordedPath = ended.get("reportPath");
  EXPECT_TRUE(recordedPath->isNull() || recordedPath->string == "../r.html") << reports << " reports";

  // A report of the finished trace records its path and changes nothing else.
  auto beforePath = [](const std::string& text) { return text.substr(0, text.rfind(R"(,"reportPath":)")); };
  const std::string finished = readFile(dir.file("dual/trace.json"));
  ProcResult after = vyx(report);
  ASSERT_EQ(after.status, 0) << after.err;
  const std::string recorded = readFile(dir.file("dual/trace.json"));
  EXPECT_EQ(recorded, beforePath(finished) + R"(,"reportPath":"../r.html"})"
                                             "\n");
}

}  // namespace
