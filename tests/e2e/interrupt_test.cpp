// vyx stopped by SIGINT (to its process group, as a terminal's Ctrl-C),
// SIGTERM (to its pid, as a CI time-out) and SIGHUP, through the real binary
// against the fake Android device: `run` mid-step and mid-sleep with the
// screen recorded, a second signal during the clean-up, the servers with a
// call in flight, and an export cut off mid-write. Every test synchronises on
// what vyx or its fakes leave behind (a marker file, an event), never on a
// sleep, and checks that nothing the test started is still running: the
// fakes are found by their fixture directory in their environment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "json/json.hpp"
#include "spawned.hpp"
#include "syscall_hold.hpp"
#include "vyx_test.hpp"

namespace {

using vyx::test::readFile;
using vyx::test::Spawned;
using vyx::test::TempDir;
using vyx::test::waitUntil;
using vyx::test::writeFile;
using Argv = std::vector<std::string>;

const std::string kSignInScreen =
    R"(<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation="0">)"
    R"(<node index="0" text="" resource-id="" class="android.widget.FrameLayout" package="com.example.app" )"
    R"(content-desc="" enabled="true" selected="false" bounds="[0,0][1080,2400]">)"
    R"(<node index="0" text="Sign in" resource-id="com.example.app:id/sign_in" class="android.widget.Button" )"
    R"(package="com.example.app" content-desc="" enabled="true" selected="false" bounds="[40,200][1040,320]" />)"
    R"(</node></hierarchy>)";

// launch, snapshot, a long sleep, snapshot: step 1 is the step to stop mid-call,
// step 2 the sleep.
const char* kSlow = R"({"name":"Slow","appId":"com.example.app","steps":[
  {"action":"launch"},{"action":"snapshot"},{"action":"sleep","ms":600000},{"action":"snapshot"}]})";

const char* kDump = "exec-out uiautomator dump /dev/tty";

class Interrupt : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(device() + "/ui.xml", kSignInScreen);
    writeFile(device() + "/window.txt", "  mCurrentFocus=Window{42 u0 com.example.app/com.example.app.MainActivity}\n");
    writeFile(device() + "/wm-size.txt", "Physical size: 1080x2400\n");
    writeFile(device() + "/wm-density.txt", "Physical density: 420\n");
    writeFile(device() + "/screenrecord.mp4", "MP4 bytes");
    writeFile(dir.file("slow.json"), kSlow);
    std::filesystem::create_directories(dir.file("out"));
  }
  void TearDown() override {
    // Nothing vyx started outlives it.
    EXPECT_EQ(vyx::test::processesWithEnvironment(marker()), std::vector<pid_t>{});
  }

  std::string device() const { return dir.file("device"); }
  std::string marker() const { return "VYX_FAKE_ANDROID_DIR=" + device(); }
  std::string adb() const { return vyx::test::fakesDir() + "/adb"; }
  std::string trace(const std::string& name = "") const { return dir.file("t/" + name); }

  // Standard output and error go to <outputDir>/stdout and stderr (out/ by
  // default).
  std::unique_ptr<Spawned> start(Argv args, bool ownGroup, const std::string& outputDir = "") {
    args.insert(args.begin(), vyx::test::vyxBinary());
    Spawned::Options o;
    o.cwd = dir.path();
    o.env["VYX_FAKE_ANDROID_DIR"] = device();
    o.ownGroup = ownGroup;
    return std::make_unique<Spawned>(args, o, outputDir.empty() ? dir.file("out") : outputDir);
  }
  std::unique_ptr<Spawned> run(bool ownGroup) {
    return start({"run", "slow.json", "--adb", adb(), "--trace-dir", "t", "--screen-record", "--json"}, ownGroup);
  }

  // The call of the fake device that hangs (hang-on), once it is in flight.
  bool hung() const { return vyx::test::fileExists(device() + "/.hung"); }
  bool logged(const std::string& text) const { return readFile(trace("events.jsonl")).find(text) != std::string::npos; }

  std::vector<vyx::json::Value> events() const {
    std::vector<vyx::json::Value> out;
    for (const std::string& line : vyx::test::splitLines(readFile(trace("events.jsonl")))) {
      auto v = vyx::json::parseValue(line);
      EXPECT_TRUE(v) << line;
      if (v) out.push_back(std::move(*v));
    }
    return out;
  }
  std::vector<std::string> lastKinds(size_t n) const {
    std::vector<vyx::json::Value> all = events();
    std::vector<std::string> out;
    for (size_t i = all.size() > n ? all.size() - n : 0; i < all.size(); ++i) out.push_back(all[i].get("kind")->string);
    return out;
  }

  TempDir dir;
};

// The file that `pid` waits to write into (the target of the descriptor of
// the write(2) it is blocked in), "" when it is in no write.
std::string blockedWritingInto(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::istringstream call(readFile(proc + "/syscall"));
  long number = -1;
  std::string fd;
  if (!(call >> number >> fd) || number != SYS_write) return "";
  std::error_code ec;
  auto target = std::filesystem::read_symlink(proc + "/fd/" + std::to_string(std::stol(fd, nullptr, 16)), ec);
  return ec ? "" : target.string();
}

// A FIFO that the test reads, filled to the brim before vyx opens it: what
// vyx writes into it waits until the test drains it.
class FullFifo {
 public:
  explicit FullFifo(const std::string& path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0666), 0);
    read_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int fill = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const std::string block(4096, '.');
    while (::write(fill, block.data(), block.size()) > 0) filled_ += block.size();
    ::close(fill);
    path_ = std::filesystem::canonical(path).string();
  }
  ~FullFifo() { ::close(read_); }
  FullFifo(const FullFifo&) = delete;
  FullFifo& operator=(const FullFifo&) = delete;

  const std::string& path() const { return path_; }
  // Reads until every writer has closed the FIFO; what came after the
  // filling.
  std::string drain() {
    std::string bytes;
    char buffer[65536];
    for (;;) {
      pollfd p{read_, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) break;
      ssize_t n = ::read(read_, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes.size() > filled_ ? bytes.substr(filled_) : "";
  }

 private:
  int read_ = -1;
  size_t filled_ = 0;
  std::string path_;
};

void send(Spawned& program, int sig, bool toGroup) {
  if (toGroup) {
    program.signalGroup(sig);
  } else {
    program.signal(sig);
  }
}

// The first signal fails the step in progress through the runner's own
// failure road, the recording is stopped and pulled as at a normal end, and
// vyx exits with 128 + the signal after its usual error line and summary.
TEST_F(Interrupt, RunStopsMidStepOrMidSleepAndFinishesItsTrace) {
  struct Case {
    const char* name;
    int sig;
    bool toGroup;
    bool midStep;
  };
  const Case cases[] = {
      {"SIGINT to the group mid-step", SIGINT, true, true},   {"SIGTERM to the pid mid-step", SIGTERM, false, true},
      {"SIGINT to the group mid-sleep", SIGINT, true, false}, {"SIGTERM to the pid mid-sleep", SIGTERM, false, false},
      {"SIGHUP to the pid mid-sleep", SIGHUP, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What the previous case left must not be taken for this run's progress.
    std::filesystem::remove_all(trace());
    std::filesystem::remove(device() + "/.hung");
    std::filesystem::remove_all(device() + "/.device");
    if (c.midStep) {
      writeFile(device() + "/hang-on", std::string(kDump) + "\n");
    } else {
      std::filesystem::remove(device() + "/hang-on");
    }
    auto vyx = run(c.toGroup);
    ASSERT_TRUE(waitUntil([&] { return c.midStep ? hung() : logged(R"("kind":"step.done","payload":{"index":1})"); }))
        << vyx->err();
    send(*vyx, c.sig, c.toGroup);
    ASSERT_EQ(vyx->wait(), 128 + c.sig) << vyx->err();
    EXPECT_EQ(vyx->err(), "error[internal.error]: Interrupted\n");

    const std::string index = c.midStep ? "1" : "2";
    auto summary = vyx::json::parseValue(vyx->out());
    ASSERT_TRUE(summary) << vyx->out();
    EXPECT_FALSE(summary->get("ok")->boolean);
    EXPECT_EQ(summary->get("status")->string, "failed");
    EXPECT_EQ(summary->get("error")->string, "Interrupted");
    EXPECT_EQ(summary->get("failedStepIndex")->integer, std::stoi(index));

    EXPECT_EQ(lastKinds(3), (std::vector<std::string>{"step.error", "scenario.end", "trace.screenRecording"}));
    EXPECT_TRUE(logged(R"("kind":"step.error","payload":{"index":)" + index + R"(,"error":"Interrupted"}})"));
    EXPECT_TRUE(logged(R"("kind":"scenario.end","payload":{"value":"Slow","status":"failed","failedStepIndex":)" +
                       index + R"(,"error":"Interrupted"}})"));
    std::string manifest = readFile(trace("trace.json"));
    EXPECT_NE(manifest.find(R"("status":"failed")"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(R"("failedStepIndex":)" + index + R"(,"error":"Interrupted")"), std::string::npos);
    EXPECT_NE(manifest.find(R"("endedAtMs":)"), std::string::npos);
    EXPECT_EQ(readFile(trace("artifacts/screenrecord.mp4")), "MP4 bytes");
    EXPECT_EQ(vyx::test::processesWithEnvironment(marker()), std::vector<pid_t>{});
  }

  // The trace reads like any failed run's.
  vyx::test::RunOptions o;
  o.cwd = dir.path();
  auto explained = vyx::test::runVyx({"explain", "t", "--json"}, o);
  EXPECT_EQ(explained.status, 0) << explained.err;
  EXPECT_NE(explained.out.find("Interrupted"), std::string::npos) << explained.out;
  EXPECT_EQ(vyx::test::runVyx({"report", "t", "--out", "r.html", "--junit", "j.xml"}, o).status, 0);
  EXPECT_EQ(vyx::test::runVyx({"export", "t", "--out", "t.vyxtrace"}, o).status, 0);
}

// A second signal while the first one's clean-up runs ends it at once: the
// recorder, which ignores SIGINT here, has its group killed without the ten
// seconds it would otherwise get, and the finished manifest stays.
TEST_F(Interrupt, ASecondSignalCutsTheCleanUpShort) {
  writeFile(device() + "/screenrecord-ignores-sigint", "");
  auto vyx = run(true);
  ASSERT_TRUE(waitUntil([&] { return logged(R"("kind":"step.done","payload":{"index":1})"); })) << vyx->err();
  vyx->signalGroup(SIGINT);
  ASSERT_TRUE(waitUntil([&] { return logged(R"("kind":"scenario.end")"); }));
  const auto second = std::chrono::steady_clock::now();
  vyx->signal(SIGTERM);
  ASSERT_EQ(vyx->wait(), 128 + SIGINT) << vyx->err();
  // Well within the recorder's grace of ten seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - second, std::chrono::seconds(8));
  EXPECT_EQ(vyx->err(), "error[internal.error]: Interrupted\n");
  EXPECT_EQ(lastKinds(1), std::vector<std::string>{"scenario.end"});
  std::string manifest = readFile(trace("trace.json"));
  EXPECT_NE(manifest.find(R"("status":"failed")"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(R"("error":"Interrupted")"), std::string::npos) << manifest;
  EXPECT_FALSE(vyx::test::fileExists(trace("artifacts/screenrecord.mp4")));
}

// The servers end the call in flight, answer its request with Interrupted,
// start no further request (the second one has arrived already), rewrite
// their manifest and exit with 128 + the signal, without an error line.
TEST_F(Interrupt, ServersEndTheCallInFlight) {
  writeFile(device() + "/hang-on", std::string(kDump) + "\n");
  struct Case {
    const char* name;
    Argv args;
    std::string requests;
    int sig;
    bool toGroup;
  };
  const Case cases[] = {
      {"serve, SIGTERM to the pid",
       {"serve", "--adb", adb(), "--app-id", "com.example.app", "--trace-dir", "t"},
       R"({"jsonrpc":"2.0","id":1,"method":"observe.snapshot"})"
       "\n"
       R"({"jsonrpc":"2.0","id":2,"method":"runner.capabilities"})"
       "\n",
       SIGTERM,
       false},
      {"mcp, SIGINT to the group",
       {"mcp", "--adb", adb(), "--app-id", "com.example.app", "--trace-dir", "t"},
       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"snapshot","arguments":{}}})"
       "\n"
       R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
       "\n",
       SIGINT,
       true},
      {"serve, SIGHUP to the pid",
       {"serve", "--adb", adb(), "--app-id", "com.example.app", "--trace-dir", "t"},
       R"({"jsonrpc":"2.0","id":1,"method":"observe.snapshot"})"
       "\n",
       SIGHUP,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(trace());
    std::filesystem::remove(device() + "/.hung");
    auto server = start(c.args, c.toGroup);
    ASSERT_TRUE(server->write(c.requests));
    ASSERT_TRUE(waitUntil([&] { return hung(); })) << server->err();
    send(*server, c.sig, c.toGroup);
    ASSERT_EQ(server->wait(), 128 + c.sig) << server->err();
    EXPECT_EQ(server->err(), "");
    EXPECT_EQ(server->out(), R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"Interrupted",)"
                             R"("publicCode":"internal.error"}})"
                             "\n");
    // The JSON-RPC server records its requests; the MCP snapshot tool
    // records nothing.
    std::vector<vyx::json::Value> all = events();
    if (c.args[0] == "serve") {
      ASSERT_EQ(all.size(), 2u);
      EXPECT_EQ(all[0].get("kind")->string, "rpc.request");
      EXPECT_EQ(all[1].get("kind")->string, "rpc.error");
      EXPECT_EQ(all[1].get("payload")->get("error")->string, "Interrupted");
    } else {
      EXPECT_EQ(all.size(), 0u);
    }
    std::string manifest = readFile(trace("trace.json"));
    EXPECT_NE(manifest.find(R"("status":"running")"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(R"("eventCount":)" + std::to_string(all.size()) + ","), std::string::npos) << manifest;
    EXPECT_EQ(vyx::test::processesWithEnvironment(marker()), std::vector<pid_t>{});
  }
}

// A signal that vyx was started with ignored (SIGHUP under nohup, SIGINT in
// a background job of a non-interactive shell) changes nothing: the run goes
// to its end and passes, the server answers its next request and ends at the
// end of its input. The signals that were not ignored still end either.
TEST_F(Interrupt, ASignalIgnoredOnEntryStaysIgnored) {
  writeFile(dir.file("short.json"), R"({"name":"Short","appId":"com.example.app","steps":[
    {"action":"launch"},{"action":"snapshot"},{"action":"sleep","ms":2000},{"action":"snapshot"}]})");
  const std::string vyx = vyx::test::vyxBinary();
  struct Wrapper {
    const char* name;
    int ignored;
    int other;
  };
  const Wrapper wrappers[] = {{"nohup", SIGHUP, SIGINT}, {"background job", SIGINT, SIGTERM}};
  const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"runner.capabilities"})"
                              "\n";
  for (const Wrapper& w : wrappers) {
    // The program to signal: vyx itself (nohup execs it), or the job that
    // the shell started and waits for.
    auto launch = [&](Argv args) -> std::pair<std::unique_ptr<Spawned>, pid_t> {
      std::filesystem::remove(dir.file("job.pid"));
      const std::string word = args.front();
      args.insert(args.begin(), vyx);
      if (std::string_view(w.name) == "nohup") {
        args.insert(args.begin(), "/usr/bin/nohup");
      } else {
        // Without job control the job's standard input would be /dev/null.
        args.insert(args.begin(),
                    {"/bin/bash", "-c", R"(exec 3<&0; "$@" <&3 3<&- & echo $! > job.pid; wait $!)", "bash"});
      }
      Spawned::Options o;
      o.cwd = dir.path();
      o.env["VYX_FAKE_ANDROID_DIR"] = device();
      // Output files of its own, which no earlier program's can be taken for.
      const std::string output = dir.file("out-" + word);
      std::filesystem::remove_all(output);
      std::filesystem::create_directories(output);
      auto program = std::make_unique<Spawned>(args, o, output);
      pid_t target = program->pid();
      if (std::string_view(w.name) != "nohup") {
        EXPECT_TRUE(waitUntil([&] { return !readFile(dir.file("job.pid")).empty(); }));
        target = static_cast<pid_t>(std::stol(readFile(dir.file("job.pid"))));
      }
      return {std::move(program), target};
    };
    for (int sig : {w.ignored, w.other}) {
      SCOPED_TRACE(std::string(w.name) + ", signal " + std::to_string(sig));
      std::filesystem::remove_all(trace());
      std::filesystem::remove_all(device() + "/.device");
      auto [runner, pid] = launch({"run", "short.json", "--adb", adb(), "--trace-dir", "t", "--json"});
      ASSERT_TRUE(waitUntil([&] { return logged(R"("kind":"step.done","payload":{"index":1})"); })) << runner->err();
      ASSERT_EQ(::kill(pid, sig), 0);
      if (sig == w.ignored) {
        ASSERT_EQ(runner->wait(), 0) << runner->err();
        auto summary = vyx::json::parseValue(runner->out());
        ASSERT_TRUE(summary) << runner->out();
        EXPECT_EQ(summary->get("status")->string, "passed");
        EXPECT_EQ(lastKinds(2), (std::vector<std::string>{"step.done", "scenario.end"}));
      } else {
        ASSERT_EQ(runner->wait(), 128 + sig) << runner->err();
        EXPECT_TRUE(logged(R"("status":"failed","failedStepIndex":2,"error":"Interrupted")"));
      }

      auto [serve, server] = launch({"serve", "--adb", adb()});
      ASSERT_TRUE(serve->write(request));
      ASSERT_TRUE(waitUntil([&] { return !serve->out().empty(); })) << serve->err();
      ASSERT_EQ(::kill(server, sig), 0);
      if (sig == w.ignored) {
        ASSERT_TRUE(serve->write(request));
        serve->closeInput();
        ASSERT_EQ(serve->wait(), 0) << serve->err();
        EXPECT_EQ(vyx::test::splitLines(serve->out()).size(), 2u) << serve->out();
      } else {
        ASSERT_EQ(serve->wait(), 128 + sig) << serve->err();
      }
      EXPECT_EQ(serve->err(), "");
    }
  }
}

// A signal after the scenario has passed, while the recording is pulled,
// still fails the run: a second "scenario.end" says so, and every reader
// (the manifest, the summary, explain, the JUnit report) takes it. The first
// signal lets the pull go on; a second one ends it at once.
TEST_F(Interrupt, ASignalDuringThePullFailsARunThatPassed) {
  writeFile(dir.file("quick.json"), R"({"name":"Quick","appId":"com.example.app","steps":[{"action":"snapshot"}]})");
  writeFile(device() + "/hang-on", "pull\n");
  auto vyx = start({"run", "quick.json", "--adb", adb(), "--trace-dir", "t", "--screen-record", "--json"}, true);
  ASSERT_TRUE(waitUntil([&] { return hung(); })) << vyx->err();
  ASSERT_TRUE(logged(R"("kind":"scenario.end","payload":{"value":"Quick","status":"passed"})"));
  vyx->signalGroup(SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(vyx->running());
  vyx->signal(SIGTERM);
  ASSERT_EQ(vyx->wait(), 128 + SIGINT) << vyx->err();
  EXPECT_EQ(vyx->err(), "error[internal.error]: Interrupted\n");

  EXPECT_EQ(lastKinds(2), (std::vector<std::string>{"scenario.end", "scenario.end"}));
  EXPECT_TRUE(logged(R"("kind":"scenario.end","payload":{"value":"Quick","status":"failed","error":"Interrupted"}})"));
  std::string manifest = readFile(trace("trace.json"));
  EXPECT_NE(manifest.find(R"("status":"failed")"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(R"("failedStepIndex":null,"error":"Interrupted")"), std::string::npos) << manifest;
  EXPECT_FALSE(vyx::test::fileExists(trace("artifacts/screenrecord.mp4")));
  auto summary = vyx::json::parseValue(vyx->out());
  ASSERT_TRUE(summary) << vyx->out();
  EXPECT_FALSE(summary->get("ok")->boolean);
  EXPECT_EQ(summary->get("status")->string, "failed");
  EXPECT_EQ(summary->get("error")->string, "Interrupted");

  vyx::test::RunOptions o;
  o.cwd = dir.path();
  auto explained = vyx::test::runVyx({"explain", "t", "--json"}, o);
  EXPECT_EQ(explained.status, 0) << explained.err;
  EXPECT_NE(explained.out.find(R"("status":"failed")"), std::string::npos) << explained.out;
  EXPECT_NE(explained.out.find(R"("error":"Interrupted")"), std::string::npos) << explained.out;
  ASSERT_EQ(vyx::test::runVyx({"report", "t", "--out", "r.html", "--junit", "j.xml"}, o).status, 0);
  EXPECT_NE(readFile(dir.file("j.xml")).find(R"(failures="1")"), std::string::npos) << readFile(dir.file("j.xml"));
  EXPECT_NE(readFile(dir.file("r.html")).find("<dd>failed</dd><dt>Error</dt><dd>Interrupted</dd>"), std::string::npos);
}

// A signal once the scenario has passed, while the draft is written into a
// FIFO or the summary into a pipe (each held full by the test until the
// signal has come): what is being written is finished, vyx exits with 128 +
// the signal, a draft that the signal cut is named Interrupted in the
// summary, and the trace and the summary keep the scenario's own result.
TEST_F(Interrupt, ASignalAfterThePassedScenarioEndsTheCommand) {
  writeFile(dir.file("quick.json"),
            R"({"name":"Quick","appId":"com.example.app","steps":[{"action":"launch"},{"action":"snapshot"}]})");
  struct Case {
    const char* name;
    int sig;
    bool toGroup;
    bool whileDrafting;
  };
  const Case cases[] = {
      {"SIGINT to the group while drafting", SIGINT, true, true},
      {"SIGTERM to the pid while drafting", SIGTERM, false, true},
      {"SIGHUP to the pid while the summary is printed", SIGHUP, false, false},
      {"SIGINT to the group while the summary is printed", SIGINT, true, false},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(trace());
    const std::string folder = dir.file("case-" + std::to_string(made++));
    std::filesystem::create_directories(folder);
    // The draft's own FIFO, or the one vyx's standard output is opened on.
    FullFifo held(folder + (c.whileDrafting ? "/draft.fifo" : "/stdout"));
    const std::string draft = c.whileDrafting ? held.path() : folder + "/draft.json";
    auto vyx = start({"run", "quick.json", "--adb", adb(), "--trace-dir", "t", "--discover-out", draft, "--json"},
                     c.toGroup, folder);
    ASSERT_TRUE(waitUntil([&] { return blockedWritingInto(vyx->pid()) == held.path() || !vyx->running(); }));
    ASSERT_TRUE(vyx->running()) << vyx->err();
    send(*vyx, c.sig, c.toGroup);
    const std::string written = held.drain();
    ASSERT_EQ(vyx->wait(), 128 + c.sig) << vyx->err();
    EXPECT_EQ(vyx->err(), "error[internal.error]: Interrupted\n");

    const std::string summaryLine = c.whileDrafting ? vyx->out() : written;
    auto summary = vyx::json::parseValue(summaryLine);
    ASSERT_TRUE(summary) << summaryLine;
    EXPECT_TRUE(summary->get("ok")->boolean);
    EXPECT_EQ(summary->get("status")->string, "passed");
    EXPECT_EQ(summary->get("error"), nullptr) << summaryLine;
    const std::string drafted = c.whileDrafting ? written : readFile(draft);
    EXPECT_EQ(drafted.rfind(R"({"name":"draft from Quick",)", 0), 0u) << drafted;
    if (c.whileDrafting) {
      EXPECT_EQ(summary->get("discovery"), nullptr) << summaryLine;
      ASSERT_NE(summary->get("discoveryError"), nullptr) << summaryLine;
      EXPECT_EQ(summary->get("discoveryError")->string, "Interrupted");
    } else {
      EXPECT_NE(summary->get("discovery"), nullptr) << summaryLine;
      EXPECT_EQ(summary->get("discoveryError"), nullptr) << summaryLine;
    }

    // The scenario ended before the signal: its trace says so, and only so.
    EXPECT_EQ(lastKinds(2), (std::vector<std::string>{"step.done", "scenario.end"}));
    EXPECT_TRUE(logged(R"("kind":"scenario.end","payload":{"value":"Quick","status":"passed"})"));
    EXPECT_FALSE(logged("Interrupted"));
    EXPECT_NE(readFile(trace("trace.json")).find(R"("status":"passed")"), std::string::npos);
  }
}

// A signal while `run --discover-out` drafts into a file (vyx held by the
// test as it creates the draft's temporary, signalled there, and let go):
// the draft is not published, the older one at its name stays, and the
// summary's "discoveryError":"Interrupted" says what the disk shows.
TEST_F(Interrupt, ADraftCutByASignalIsNotPublished) {
  writeFile(dir.file("quick.json"),
            R"({"name":"Quick","appId":"com.example.app","steps":[{"action":"launch"},{"action":"snapshot"}]})");
  writeFile(dir.file("drafts/draft.json"), "older\n");
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    Spawned::Options o;
    o.cwd = dir.path();
    o.env["VYX_FAKE_ANDROID_DIR"] = device();
    o.traced = true;
    Spawned vyx({vyx::test::vyxBinary(), "run", "quick.json", "--adb", adb(), "--trace-dir", "t", "--discover-out",
                 "drafts/draft.json", "--json"},
                o, dir.file("out"));
    const bool held = vyx::test::holdAtSyscall(vyx.pid(), [&](const vyx::test::SyscallEntry& call) {
      return call.number == SYS_openat && (call.args[2] & O_EXCL) != 0 &&
             vyx::test::stringAt(vyx.pid(), call.args[1]).rfind("draft.json.vyx-tmp-", 0) == 0;
    });
    ASSERT_TRUE(held) << vyx.err();
    vyx.signal(sig);
    vyx::test::releaseHeld(vyx.pid());
    ASSERT_EQ(vyx.wait(), 128 + sig) << vyx.err();
    EXPECT_EQ(vyx.err(), "error[internal.error]: Interrupted\n");
    EXPECT_EQ(readFile(dir.file("drafts/draft.json")), "older\n");
    EXPECT_EQ(vyx::test::listDir(dir.file("drafts")), std::vector<std::string>{"draft.json"});
    auto summary = vyx::json::parseValue(vyx.out());
    ASSERT_TRUE(summary) << vyx.out();
    EXPECT_EQ(summary->get("status")->string, "passed");
    EXPECT_EQ(summary->get("discovery"), nullptr) << vyx.out();
    ASSERT_NE(summary->get("discoveryError"), nullptr) << vyx.out();
    EXPECT_EQ(summary->get("discoveryError")->string, "Interrupted");
  }
}

// vyx killed outright ends no child itself: the system sends the recorder
// the SIGINT that stops it (it leaves its video on the device), and nothing
// runs on.
TEST_F(Interrupt, AKilledRunLeavesNoRecorderRunning) {
  auto vyx = run(false);
  ASSERT_TRUE(waitUntil([&] { return logged(R"("kind":"step.done","payload":{"index":1})"); })) << vyx->err();
  vyx->signal(SIGKILL);
  ASSERT_EQ(vyx->wait(), 128 + SIGKILL);
  EXPECT_TRUE(waitUntil([&] { return vyx::test::processesWithEnvironment(marker()).empty(); }));
  EXPECT_EQ(readFile(device() + "/.device/sdcard/vyx-trace-screenrecord.mp4"), "MP4 bytes");
}

// Interrupted while it prepares the emulator, `run --json` prints its short
// summary, as a run that fails before its trace does.
TEST_F(Interrupt, RunInterruptedDuringEmulatorPreparationPrintsItsSummary) {
  writeFile(device() + "/hang-on", "wait-for-device\n");
  auto vyx = start({"run", "slow.json", "--adb", adb(), "--wait-emulator", "--trace-dir", "t", "--json"}, true);
  ASSERT_TRUE(waitUntil([&] { return hung(); })) << vyx->err();
  vyx->signalGroup(SIGINT);
  ASSERT_EQ(vyx->wait(), 128 + SIGINT) << vyx->err();
  EXPECT_EQ(vyx->err(), "error[internal.error]: Interrupted\n");
  EXPECT_EQ(vyx->out(), R"({"ok":false,"status":"failed","scenario":"Slow","appId":"com.example.app",)"
                        R"("error":"Interrupted"})"
                        "\n");
  EXPECT_FALSE(vyx::test::fileExists(trace("trace.json")));
}

// Over TCP the wait for the next client ends too.
TEST_F(Interrupt, TcpServerWaitingForAClientEndsOnASignal) {
  auto idle = start({"serve", "--transport", "tcp", "--port", "0", "--adb", adb(), "--trace-dir", "t"}, false);
  ASSERT_TRUE(waitUntil([&] { return vyx::test::fileExists(trace("trace.json")); })) << idle->err();
  idle->signal(SIGTERM);
  EXPECT_EQ(idle->wait(), 128 + SIGTERM) << idle->err();
  EXPECT_EQ(idle->err(), "");
}

// An export ended by a signal while it writes its bundle (held by the test
// at its first write into the temporary, signalled there, and let go)
// leaves no partial bundle beside its output, nor a finished one.
TEST_F(Interrupt, AnInterruptedExportLeavesNoTemporary) {
  vyx::test::RunOptions o;
  o.cwd = dir.path();
  o.env["VYX_FAKE_ANDROID_DIR"] = device();
  writeFile(dir.file("quick.json"), R"({"name":"Quick","steps":[{"action":"snapshot"}]})");
  ASSERT_EQ(vyx::test::runVyx({"run", "quick.json", "--adb", adb(), "--trace-dir", "t"}, o).status, 0);
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    Spawned::Options traced;
    traced.cwd = dir.path();
    traced.traced = true;
    Spawned exporter({vyx::test::vyxBinary(), "export", "t", "--out", "t.vyxtrace"}, traced, dir.file("out"));
    const std::string temp =
        std::filesystem::canonical(dir.path()).string() + "/t.vyxtrace.vyx-tmp-" + std::to_string(exporter.pid());
    const bool held = vyx::test::holdAtSyscall(exporter.pid(), [&](const vyx::test::SyscallEntry& call) {
      return call.number == SYS_write && vyx::test::descriptorTarget(exporter.pid(), call.args[0]) == temp;
    });
    ASSERT_TRUE(held) << exporter.err();
    exporter.signal(sig);
    vyx::test::releaseHeld(exporter.pid());
    EXPECT_EQ(exporter.wait(), 128 + sig) << exporter.err();
    EXPECT_FALSE(vyx::test::fileExists(temp));
    EXPECT_FALSE(vyx::test::fileExists(dir.file("t.vyxtrace")));
  }
}

}  // namespace
