// Where vyx writes an output a person points it at, through the real binary:
// a device or a FIFO is written straight into, the file behind a link is
// replaced and the link kept, and what cannot be written (a FIFO nobody
// reads, a dangling link, a socket) is refused with nothing changed; no
// output lands on the trace it is made from; temporaries of writers that
// were killed are swept away by the next write. Only descriptors handed over
// to vyx may be named; a replaced file keeps its mode; a command looks at
// all its outputs before it writes one, and writes two that share a stream
// in turn; a file created without --force appears only whole; a write past
// the file-size limit fails and leaves no temporary; an output whose folder
// is a dangling link is not found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "base/fd.hpp"
#include "held_run.hpp"
#include "json/json.hpp"
#include "loopback.hpp"
#include "programs.hpp"
#include "spawned.hpp"
#include "vyx_test.hpp"

using vyx::test::listDir;
using vyx::test::ProcResult;
using vyx::test::readFile;
using vyx::test::TempDir;
using vyx::test::writeFile;
using Argv = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

const std::string kScreen =
    R"(<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation="0">)"
    R"(<node index="0" text="Sign in" resource-id="com.example.app:id/sign_in" class="android.widget.Button" )"
    R"(package="com.example.app" content-desc="" enabled="true" selected="false" bounds="[40,200][1040,320]" />)"
    R"(</hierarchy>)";

const std::string kSnapshot =
    R"({"id":"snapshot-1","nodes":[{"resourceId":"com.example.app:id/title","text":"Welcome","visible":true,"enabled":true}]})";

const std::string kManifest = R"({"scenarioName":"smoke","appId":"com.example.app","snapshotCount":1})";
const std::string kEvents = R"({"seq":1,"kind":"app.launch","payload":{"status":"ok"}})"
                            "\n";

// The message of a server's error reply, "" for a result.
std::string replyError(const std::string& line) {
  auto reply = vyx::json::parseValue(line);
  if (!reply || !reply->get("error")) return "";
  return reply->get("error")->get("message")->string;
}

// Reads a FIFO from before the writer opens it until the writer is done. A
// second write end held here keeps the reader from seeing the end of the
// data before vyx has even opened the FIFO.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path)
      : read_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)),
        hold_(::open(path.c_str(), O_WRONLY | O_CLOEXEC)) {
    ::fcntl(read_, F_SETFL, 0);
    thread_ = std::thread([this] {
      char buffer[65536];
      for (;;) {
        ssize_t n = ::read(read_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes_.append(buffer, static_cast<size_t>(n));
      }
    });
  }
  ~FifoReader() {
    if (thread_.joinable()) finish();
  }
  std::string finish() {
    ::close(hold_);
    thread_.join();
    ::close(read_);
    return bytes_;
  }

 private:
  int read_;
  int hold_;
  std::string bytes_;
  std::thread thread_;
};

class Outputs : public ::testing::Test {
 public:
  void SetUp() override {
    writeFile(dir.file("t/trace.json"), kManifest);
    writeFile(dir.file("t/events.jsonl"), kEvents);
    writeFile(dir.file("t/artifacts/snapshot-1.json"), kSnapshot);
    writeFile(dir.file("device/ui.xml"), kScreen);
    writeFile(dir.file("smoke.json"),
              R"({"name":"smoke","appId":"com.example.app","steps":[{"action":"launch"},{"action":"snapshot"}]})");
    writeFile(dir.file("flow.yaml"), "appId: com.example.app\n---\n- launchApp\n- tapOn: \"Sign in\"\n");
  }

  ProcResult vyx(const Argv& args, const std::string& input = {}) {
    vyx::test::RunOptions o;
    o.cwd = dir.path();
    o.stdinData = input;
    o.env = env;
    o.env["VYX_FAKE_ANDROID_DIR"] = dir.file("device");
    return vyx::test::runVyx(args, o);
  }
  std::string adb() const { return vyx::test::fakesDir() + "/adb"; }

  // The trace's own files, byte for byte.
  std::string traceBytes(const std::string& t) {
    std::string all;
    for (const auto& entry : fs::recursive_directory_iterator(dir.file(t))) {
      all += entry.path().string() + "\n";
      if (entry.is_regular_file()) all += readFile(entry.path().string());
    }
    return all;
  }

  TempDir dir;
  // Added to the environment of every vyx the test runs.
  std::map<std::string, std::string> env;
};

// What one command made of an output: "" when it wrote it, else the name
// of the error it reported.
struct Outcome {
  std::string error;
  std::string detail;  // what it printed, for the failure messages
};

Outcome fromExit(const ProcResult& r) {
  const std::string prefix = "error[internal.error]: ";
  if (r.status == 0) return {"", r.out + r.err};
  if (r.err == "error[scenario.file_not_found]: scenario file was not found\n") return {"FileNotFound", r.err};
  if (r.err.rfind(prefix, 0) == 0 && r.err.back() == '\n') {
    return {r.err.substr(prefix.size(), r.err.size() - prefix.size() - 1), r.err};
  }
  return {"unexpected exit " + std::to_string(r.status), r.out + r.err};
}

struct Writer {
  std::string name;
  std::function<Outcome(Outputs&, const std::string&)> write;
  // What the written bytes begin and end with.
  std::string head;
  std::string tail;
};

const std::string kTarEnd(1024, '\0');

std::vector<Writer> writers(const std::string& adb) {
  return {
      {"report --out",
       [](Outputs& f, const std::string& out) { return fromExit(f.vyx({"report", "t", "--out", out})); },
       "<!doctype html>", "</html>\n"},
      {"report --junit",
       [](Outputs& f, const std::string& out) {
         return fromExit(f.vyx({"report", "t", "--out", "r.html", "--junit", out}));
       },
       "<?xml", "</testsuite>\n"},
      {"export", [](Outputs& f, const std::string& out) { return fromExit(f.vyx({"export", "t", "--out", out})); },
       "trace.json", kTarEnd},
      {"draft --force",
       [](Outputs& f, const std::string& out) {
         return fromExit(f.vyx({"draft", "--from-trace", "t", "--out", out, "--force"}));
       },
       "{\"name\":\"draft from smoke\"", "}\n"},
      {"import --force",
       [](Outputs& f, const std::string& out) {
         return fromExit(f.vyx({"import", "flow-yaml", "flow.yaml", "--out", out, "--force"}));
       },
       "{\n  \"name\": \"Imported mobile flow\"", "}\n"},
      {"run --discover-out",
       [adb](Outputs& f, const std::string& out) {
         ProcResult r =
             f.vyx({"run", "smoke.json", "--adb", adb, "--trace-dir", "run-trace", "--discover-out", out, "--json"});
         // The run's outcome is its own: a refused output is only named in
         // the summary.
         if (r.status != 0) return Outcome{"unexpected exit " + std::to_string(r.status), r.out + r.err};
         auto summary = vyx::json::parseValue(r.out);
         if (!summary) return Outcome{"unreadable summary", r.out};
         const vyx::json::Value* error = summary->get("discoveryError");
         return Outcome{error && error->isString() ? error->string : "", r.out};
       },
       "{\"name\":\"draft from smoke\"", "}\n"},
      {"serve trace.export",
       [adb](Outputs& f, const std::string& out) {
         ProcResult r = f.vyx({"serve", "--adb", adb, "--trace-dir", "serve-trace"},
                              R"({"jsonrpc":"2.0","id":1,"method":"trace.export","params":{"out":")" + out + "\"}}\n");
         if (r.status != 0) return Outcome{"unexpected exit " + std::to_string(r.status), r.out + r.err};
         return Outcome{replyError(r.out), r.out};
       },
       "trace.json", kTarEnd},
  };
}

bool hasEnds(const std::string& bytes, const Writer& w) {
  return bytes.size() >= w.head.size() + w.tail.size() && bytes.rfind(w.head, 0) == 0 &&
         bytes.compare(bytes.size() - w.tail.size(), w.tail.size(), w.tail) == 0;
}

// The pid of a process that has ended.
std::string endedPid() {
  pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  return std::to_string(ended);
}

mode_t typeOf(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & S_IFMT;
}

enum class Node { CharDevice, FifoWithReader, FifoWithoutReader, LinkToFile, DanglingLink, Socket };

// Makes the node `out` in `folder`; false when this machine cannot.
bool makeNode(Node node, const std::string& folder) {
  fs::create_directories(folder);
  const std::string out = folder + "/out";
  switch (node) {
    case Node::CharDevice:
      // The null device's numbers, in the test's own folder.
      return ::mknod(out.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
    case Node::FifoWithReader:
    case Node::FifoWithoutReader: return ::mkfifo(out.c_str(), 0666) == 0;
    case Node::LinkToFile:
      writeFile(folder + "/target", "old");
      fs::create_symlink("target", out);
      return true;
    case Node::DanglingLink: fs::create_symlink("missing", out); return true;
    case Node::Socket: {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      struct sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      if (out.size() >= sizeof(addr.sun_path)) return false;
      std::copy(out.begin(), out.end(), addr.sun_path);
      bool bound = ::bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0;
      ::close(fd);
      return bound;
    }
  }
  return false;
}

}  // namespace

// Every user-named output against every kind of node: the node keeps its
// type and the bytes reach it (or the file behind the link), or a clear
// error leaves the folder exactly as it was.
TEST_F(Outputs, DevicesFifosLinksAndSocketsAsOutputs) {
  struct Row {
    const char* name;
    Node node;
    std::string error;  // "" when the write succeeds
  };
  const Row rows[] = {
      {"character device", Node::CharDevice, ""},
      {"FIFO with a reader", Node::FifoWithReader, ""},
      {"FIFO without a reader", Node::FifoWithoutReader, "FifoHasNoReader"},
      {"link to a file", Node::LinkToFile, ""},
      {"dangling link", Node::DanglingLink, "DanglingSymLink"},
      {"socket", Node::Socket, "OutputIsSocket"},
  };
  int made = 0;
  for (const Writer& w : writers(adb())) {
    for (const Row& row : rows) {
      SCOPED_TRACE(w.name + " into a " + row.name);
      const std::string folder = dir.file("nodes-" + std::to_string(made++));
      if (!makeNode(row.node, folder)) {
        // Only root may make a device node.
        if (row.node != Node::CharDevice || ::geteuid() == 0) ADD_FAILURE() << "cannot make the node";
        continue;
      }
      const std::string out = folder + "/out";
      const mode_t type = typeOf(out);
      const std::vector<std::string> before = listDir(folder);
      std::optional<FifoReader> reader;
      if (row.node == Node::FifoWithReader) reader.emplace(out);

      Outcome outcome = w.write(*this, out);

      EXPECT_EQ(outcome.error, row.error) << outcome.detail;
      EXPECT_EQ(typeOf(out), type);
      EXPECT_EQ(listDir(folder), before);
      if (row.node == Node::FifoWithReader) {
        std::string bytes = reader->finish();
        EXPECT_TRUE(hasEnds(bytes, w)) << bytes.size() << " bytes: " << bytes.substr(0, 100);
      }
      if (row.node == Node::CharDevice) {
        struct stat st{};
        ASSERT_EQ(::lstat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_rdev, ::makedev(1, 3));
      }
      if (row.node == Node::LinkToFile) {
        EXPECT_EQ(fs::read_symlink(out), "target");
        EXPECT_TRUE(hasEnds(readFile(folder + "/target"), w)) << readFile(folder + "/target").substr(0, 100);
      }
      if (row.node == Node::DanglingLink) {
        EXPECT_EQ(fs::read_symlink(out), "missing");
      }
    }
  }
}

// No command writes its output over the trace it reads, whatever the path
// looks like and with --force or not: the trace stays byte for byte, and no
// directory is left in its artifacts.
TEST_F(Outputs, NoOutputLandsOnItsSourceTrace) {
  fs::create_symlink("t/trace.json", dir.file("link-to-manifest"));
  fs::create_symlink("t", dir.file("alias"));
  const std::vector<std::string> victims = {
      "t/trace.json",     "./t/../t/events.jsonl", "t/artifacts/snapshot-1.json", "t/artifacts/new.json",
      "link-to-manifest", "alias/events.jsonl",    "alias/artifacts/x",
  };
  const std::vector<Argv> commands = {
      {"draft", "--from-trace", "t", "--force", "--out"},
      {"draft", "--from-trace", "t", "--out"},
      {"discover", "--from-trace", "t", "--validate", "--force", "--out"},
      {"explore", "--from-trace", "t", "--goal", "g", "--force", "--out"},
      {"report", "t", "--out"},
      {"report", "t", "--out", "r.html", "--junit"},
      {"export", "t", "--redact", "--out"},
  };
  // The report written beside the refused JUnit file is recorded in the
  // manifest, as it was by this first one.
  ASSERT_EQ(vyx({"report", "t", "--out", "r.html"}).status, 0);
  const std::string before = traceBytes("t");
  for (const Argv& command : commands) {
    for (const std::string& victim : victims) {
      Argv args = command;
      args.push_back(victim);
      ProcResult r = vyx(args);
      EXPECT_EQ(r.err, "error[internal.error]: PathAlreadyExists\n") << command[0] << " " << victim;
      EXPECT_EQ(r.status, 1);
    }
    // Drafting makes the missing directories of its output, but none that
    // would end up in the trace.
    if (command[0] != "report" && command[0] != "export") {
      Argv args = command;
      args.push_back("t/artifacts/a/b/c.json");
      EXPECT_EQ(vyx(args).err, "error[internal.error]: PathAlreadyExists\n") << command[0];
    }
  }
  EXPECT_EQ(traceBytes("t"), before);

  // Beside the trace's own files is fine.
  EXPECT_EQ(vyx({"draft", "--from-trace", "t", "--out", "t/draft.json"}).status, 0);
  EXPECT_EQ(vyx({"export", "t", "--out", "t.vyxtrace"}).status, 0);

  // The run's own trace is no place for its draft either, not yet written
  // or already there: the run is unchanged, the draft named as refused.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ProcResult run =
        vyx({"run", "smoke.json", "--adb", adb(), "--trace-dir", "rt", "--discover-out", "rt/events.jsonl", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    auto summary = vyx::json::parseValue(run.out);
    ASSERT_TRUE(summary) << run.out;
    ASSERT_NE(summary->get("discoveryError"), nullptr) << run.out;
    EXPECT_EQ(summary->get("discoveryError")->string, "PathAlreadyExists");
    EXPECT_EQ(readFile(dir.file("rt/events.jsonl")).rfind(R"({"seq":1,)", 0), 0u);
  }
}

// A draft's output refused as the run begins (a dangling link, a socket, a
// FIFO nobody reads, the run's own event log, a file of a trace that another
// run holds) stops nothing: the run runs and writes its whole trace, exits
// with the scenario's status, names the refusal as "discoveryError" in its
// summary (and without --json prints nothing), and nothing is written where
// the draft would have gone.
TEST_F(Outputs, ARefusedDraftLeavesTheRunItsOwn) {
  // Another run holds the trace "live", waiting for "Done" on its device.
  writeFile(dir.file("held/ui.xml"), vyx::test::heldScreen("Wait"));
  writeFile(dir.file("held/window.txt"),
            "  mCurrentFocus=Window{42 u0 com.example.app/com.example.app.MainActivity}\n");
  writeFile(dir.file("slow.json"), vyx::test::kHeldScenario);
  fs::create_directories(dir.file("logs"));
  vyx::test::Spawned::Options o;
  o.cwd = dir.path();
  o.env["VYX_FAKE_ANDROID_DIR"] = dir.file("held");
  vyx::test::Spawned live({vyx::test::vyxBinary(), "run", "slow.json", "--adb", adb(), "--trace-dir", "live"}, o,
                          dir.file("logs"));
  ASSERT_TRUE(vyx::test::waitUntil([&] {
    return readFile(dir.file("live/events.jsonl")).find(R"("kind":"observe.snapshot")") != std::string::npos;
  })) << live.err();
  const std::string liveEvents = readFile(dir.file("live/events.jsonl"));

  fs::create_symlink("missing", dir.file("dangling"));
  ASSERT_TRUE(makeNode(Node::Socket, dir.file("socket")));
  ASSERT_TRUE(makeNode(Node::FifoWithoutReader, dir.file("fifo")));
  struct Row {
    const char* out;
    std::string error;
  };
  const Row rows[] = {
      {"dangling", "DanglingSymLink"},
      {"socket/out", "OutputIsSocket"},
      {"fifo/out", "FifoHasNoReader"},
      {"rt/events.jsonl", "PathAlreadyExists"},
      {"live/trace.json", "TraceDirectoryInUse"},
      {"live/artifacts/d.json", "TraceDirectoryInUse"},
  };
  for (const Row& row : rows) {
    for (bool json : {true, false}) {
      SCOPED_TRACE(std::string(row.out) + (json ? " --json" : ""));
      fs::remove_all(dir.file("rt"));
      Argv args = {"run", "smoke.json", "--adb", adb(), "--trace-dir", "rt", "--discover-out", row.out};
      if (json) args.push_back("--json");
      ProcResult r = vyx(args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      if (json) {
        auto summary = vyx::json::parseValue(r.out);
        ASSERT_TRUE(summary) << r.out;
        EXPECT_TRUE(summary->get("ok")->boolean);
        EXPECT_EQ(summary->get("status")->string, "passed");
        EXPECT_EQ(summary->get("traceDir")->string, "rt");
        EXPECT_EQ(summary->get("discovery"), nullptr);
        ASSERT_NE(summary->get("discoveryError"), nullptr) << r.out;
        EXPECT_EQ(summary->get("discoveryError")->string, row.error);
      } else {
        EXPECT_EQ(r.out, "");
      }
      // The run's own trace, whole.
      auto manifest = vyx::json::parseValue(readFile(dir.file("rt/trace.json")));
      ASSERT_TRUE(manifest);
      EXPECT_EQ(manifest->get("status")->string, "passed");
      const std::string events = readFile(dir.file("rt/events.jsonl"));
      EXPECT_EQ(events.rfind(R"({"seq":1,)", 0), 0u) << events;
      EXPECT_NE(events.find(R"("kind":"scenario.end")"), std::string::npos) << events;
    }
  }

  // Every node is as it was, alone in its folder, and the live trace holds
  // nothing of a draft.
  EXPECT_EQ(fs::read_symlink(dir.file("dangling")), "missing");
  EXPECT_EQ(typeOf(dir.file("socket/out")), static_cast<mode_t>(S_IFSOCK));
  EXPECT_EQ(typeOf(dir.file("fifo/out")), static_cast<mode_t>(S_IFIFO));
  EXPECT_EQ(listDir(dir.file("socket")), std::vector<std::string>{"out"});
  EXPECT_EQ(listDir(dir.file("fifo")), std::vector<std::string>{"out"});
  EXPECT_FALSE(vyx::test::fileExists(dir.file("live/artifacts/d.json")));
  EXPECT_EQ(readFile(dir.file("live/events.jsonl")).rfind(liveEvents, 0), 0u);
  writeFile(dir.file("held/ui.next"), vyx::test::heldScreen("Done"));
  fs::rename(dir.file("held/ui.next"), dir.file("held/ui.xml"));
  ASSERT_EQ(live.wait(), 0) << live.err();
  auto liveManifest = vyx::json::parseValue(readFile(dir.file("live/trace.json")));
  ASSERT_TRUE(liveManifest);
  EXPECT_EQ(liveManifest->get("scenarioName")->string, "Slow");
  EXPECT_EQ(liveManifest->get("status")->string, "passed");
}

// A live session's own trace is refused to both servers' drafting and
// export, force or not; the session goes on and its trace stays a trace.
TEST_F(Outputs, ServersKeepOutputsOffTheirLiveTrace) {
  struct Server {
    Argv args;
    std::function<std::string(int, const std::string&, const std::string&)> request;
    std::string snapshot;
  };
  auto rpc = [](int id, const std::string& method, const std::string& params) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params +
           "}\n";
  };
  auto tool = [](int id, const std::string& name, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + name +
           R"(","arguments":)" + arguments + "}}\n";
  };
  const Server servers[] = {
      {{"serve", "--adb", adb(), "--trace-dir", "live"},
       [&](int id, const std::string& op, const std::string& args) { return rpc(id, "trace." + op, args); },
       rpc(1, "observe.snapshot", "{}")},
      {{"mcp", "--adb", adb(), "--trace-dir", "live"},
       [&](int id, const std::string& op, const std::string& args) { return tool(id, "trace_" + op, args); },
       tool(1, "semantic_snapshot", "{}")},
  };
  for (const Server& server : servers) {
    SCOPED_TRACE(server.args[0]);
    std::string input = server.snapshot;
    input += server.request(2, "discover", R"({"out":"live/events.jsonl","force":true})");
    input += server.request(3, "explore", R"({"out":"./live/../live/trace.json","goal":"g","force":true})");
    input += server.request(4, "discover", R"({"out":"live/artifacts/snapshot-1.json","force":true})");
    input += server.request(5, "export", R"({"out":"live/artifacts/bundle.vyxtrace"})");
    input += server.request(6, "export", R"({"out":"live/events.jsonl"})");
    input += server.request(7, "discover", R"({"out":"drafted.json","force":true})");
    ProcResult r = vyx(server.args, input);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> replies = vyx::test::splitLines(r.out);
    ASSERT_EQ(replies.size(), 7u) << r.out;
    EXPECT_EQ(replyError(replies[0]), "");
    for (size_t i = 1; i <= 5; ++i) EXPECT_EQ(replyError(replies[i]), "PathAlreadyExists") << replies[i];
    EXPECT_EQ(replyError(replies[6]), "") << replies[6];

    for (const std::string& line : vyx::test::splitLines(readFile(dir.file("live/events.jsonl")))) {
      auto event = vyx::json::parseValue(line);
      ASSERT_TRUE(event && event->get("seq")) << line;
    }
    EXPECT_NE(readFile(dir.file("live/trace.json")).find("session\""), std::string::npos);
    EXPECT_EQ(readFile(dir.file("live/artifacts/snapshot-1.json")).rfind(R"({"id":"snapshot-1")", 0), 0u);
    EXPECT_FALSE(vyx::test::fileExists(dir.file("live/artifacts/bundle.vyxtrace")));
  }
}

// The temporaries that killed writers left beside an output are removed by
// the next write of it; those of a process still running stay.
TEST_F(Outputs, NextWriteSweepsTemporariesOfEndedWriters) {
  const std::string dead = endedPid();
  const std::string live = std::to_string(::getpid());
  int made = 0;
  for (const Writer& w : writers(adb())) {
    SCOPED_TRACE(w.name);
    const std::string folder = dir.file("sweep-" + std::to_string(made++));
    for (const std::string& pid : {dead, dead + "-1", live}) writeFile(folder + "/out.vyx-tmp-" + pid, "partial");
    Outcome outcome = w.write(*this, folder + "/out");
    EXPECT_EQ(outcome.error, "") << outcome.detail;
    EXPECT_EQ(listDir(folder), (std::vector<std::string>{"out", "out.vyx-tmp-" + live}));
  }
  // A draft created without --force sweeps as well.
  writeFile(dir.file("fresh/out.vyx-tmp-" + dead), "partial");
  EXPECT_EQ(vyx({"draft", "--from-trace", "t", "--out", "fresh/out"}).status, 0);
  EXPECT_EQ(listDir(dir.file("fresh")), std::vector<std::string>{"out"});
}

namespace {

// vyx started through a shell that first closes descriptors 3 to 9 and then
// runs `setup` (say "exec 5>file;"), so that every number in that range is
// either handed over by the setup or one vyx opens itself.
ProcResult vyxWithDescriptors(Outputs& f, const std::string& setup, const Argv& args, const std::string& input = {}) {
  Argv argv{"/bin/sh", "-c", "for fd in 3 4 5 6 7 8 9; do eval \"exec $fd>&-\"; done; " + setup + " exec \"$0\" \"$@\"",
            vyx::test::vyxBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  vyx::test::RunOptions o;
  o.cwd = f.dir.path();
  o.stdinData = input;
  o.env["VYX_FAKE_ANDROID_DIR"] = f.dir.file("device");
  return vyx::test::runProgram(argv, o);
}

mode_t modeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

}  // namespace

// A descriptor the caller handed over may be named as an output and is
// written where it stands; vyx's own numbers (its signal pipe, its trace
// directory, a report's temporaries) are refused before anything is
// written, from the command line and from a server's client alike.
TEST_F(Outputs, OnlyHandedOverDescriptorsAreOutputs) {
  writeFile(dir.file("appended.html"), "earlier\n");
  ProcResult handed = vyxWithDescriptors(*this, "exec 5>>appended.html;", {"report", "t", "--out", "/dev/fd/5"});
  ASSERT_EQ(handed.status, 0) << handed.err;
  EXPECT_EQ(handed.out, "wrote /dev/fd/5\n");
  const std::string appended = readFile(dir.file("appended.html"));
  EXPECT_EQ(appended.rfind("earlier\n<!doctype html>", 0), 0u) << appended.substr(0, 40);
  ProcResult bundle = vyxWithDescriptors(*this, "exec 7>bundle.tar;", {"export", "t", "--out", "/proc/self/fd/7"});
  ASSERT_EQ(bundle.status, 0) << bundle.err;
  EXPECT_TRUE(hasEnds(readFile(dir.file("bundle.tar")), {"", nullptr, "trace.json", kTarEnd}));

  const std::string before = traceBytes("t");
  const std::string refused = "error[internal.error]: OutputDescriptorNotInherited\n";
  std::string requests;
  for (int fd = 3; fd <= 9; ++fd) {
    for (const std::string& out : {"/dev/fd/" + std::to_string(fd), "/proc/self/fd/" + std::to_string(fd)}) {
      for (const Argv& command :
           {Argv{"report", "t", "--out", out}, Argv{"report", "t", "--out", "r.html", "--junit", out},
            Argv{"export", "t", "--out", out}, Argv{"draft", "--from-trace", "t", "--force", "--out", out}}) {
        ProcResult r = vyxWithDescriptors(*this, "", command);
        EXPECT_EQ(r.status, 1) << command[0] << " " << out;
        EXPECT_EQ(r.err, refused) << command[0] << " " << out;
      }
      requests += R"({"jsonrpc":"2.0","id":1,"method":"trace.export","params":{"out":")" + out + "\"}}\n";
    }
  }
  EXPECT_EQ(traceBytes("t"), before);
  EXPECT_FALSE(vyx::test::fileExists(dir.file("r.html")));

  // The servers' clients name the numbers of the server's trace log, lock
  // and pipes: each request is refused and the session goes on.
  const std::string tool = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"trace_export",)"
                           R"("arguments":{"out":"/dev/fd/)";
  for (const Argv& server : {Argv{"serve", "--adb", adb(), "--trace-dir", "session"},
                             Argv{"mcp", "--adb", adb(), "--trace-dir", "session"}}) {
    // A first request, so that the session's trace has events to export.
    std::string input = R"({"jsonrpc":"2.0","id":0,"method":"tools/call","params":{"name":"semantic_snapshot"}})"
                        "\n";
    if (server[0] == "mcp") {
      for (int fd = 3; fd <= 9; ++fd) input += tool + std::to_string(fd) + "\"}}}\n";
    } else {
      input = R"({"jsonrpc":"2.0","id":0,"method":"observe.snapshot"})"
              "\n" +
              requests;
    }
    ProcResult r = vyxWithDescriptors(*this, "", server, input);
    ASSERT_EQ(r.status, 0) << server[0] << r.err;
    std::vector<std::string> replies = vyx::test::splitLines(r.out);
    ASSERT_EQ(replies.size(), server[0] == "mcp" ? 8u : 15u) << r.out;
    EXPECT_EQ(replyError(replies[0]), "") << replies[0];
    for (size_t i = 1; i < replies.size(); ++i) {
      EXPECT_EQ(replyError(replies[i]), "OutputDescriptorNotInherited") << server[0] << " " << replies[i];
    }
    for (const std::string& line : vyx::test::splitLines(readFile(dir.file("session/events.jsonl")))) {
      EXPECT_TRUE(vyx::json::parseValue(line)) << line;
    }
    EXPECT_NE(readFile(dir.file("session/trace.json")).find("session\""), std::string::npos);
  }
}

// A replaced output keeps its permission bits, written directly and through
// a link (which stays), and as root its owner and group, whichever command
// writes it.
TEST_F(Outputs, ReplacedOutputsKeepTheirMode) {
  int made = 0;
  for (const Writer& w : writers(adb())) {
    SCOPED_TRACE(w.name);
    const std::string folder = dir.file("mode-" + std::to_string(made++));
    writeFile(folder + "/out", "old");
    ASSERT_EQ(::chmod((folder + "/out").c_str(), 0600), 0);
    writeFile(folder + "/target", "old");
    ASSERT_EQ(::chmod((folder + "/target").c_str(), 0640), 0);
    fs::create_symlink("target", folder + "/via-link");

    for (const char* name : {"out", "via-link"}) {
      Outcome outcome = w.write(*this, folder + "/" + name);
      EXPECT_EQ(outcome.error, "") << name << outcome.detail;
    }
    EXPECT_EQ(modeOf(folder + "/out"), 0600u);
    EXPECT_TRUE(hasEnds(readFile(folder + "/out"), w));
    EXPECT_TRUE(fs::is_symlink(folder + "/via-link"));
    EXPECT_EQ(modeOf(folder + "/target"), 0640u);
    EXPECT_TRUE(hasEnds(readFile(folder + "/target"), w));
    EXPECT_EQ(listDir(folder), (std::vector<std::string>{"out", "target", "via-link"}));
  }
  if (::geteuid() == 0) {
    writeFile(dir.file("owned.vyxtrace"), "old");
    ASSERT_EQ(::chown(dir.file("owned.vyxtrace").c_str(), 1234, 5678), 0);
    ASSERT_EQ(::chmod(dir.file("owned.vyxtrace").c_str(), 0640), 0);
    ASSERT_EQ(vyx({"export", "t", "--out", "owned.vyxtrace"}).status, 0);
    struct stat st{};
    ASSERT_EQ(::stat(dir.file("owned.vyxtrace").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

// A command with several outputs looks at all of them before it writes
// any: one refused leaves the others unwritten and the trace's manifest as
// it was.
TEST_F(Outputs, EveryOutputIsCheckedBeforeTheFirstByte) {
  fs::create_symlink("missing", dir.file("dangling"));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0666), 0);
  const std::string before = traceBytes("t");
  struct Case {
    Argv args;
    std::string error;
    std::string unwritten;
  };
  const Case cases[] = {
      {{"report", "t", "--out", "r.html", "--junit", "t/trace.json"}, "PathAlreadyExists", "r.html"},
      {{"report", "t", "--out", "r.html", "--junit", "dangling"}, "DanglingSymLink", "r.html"},
      {{"report", "t", "--out", "r.html", "--junit", "fifo"}, "FifoHasNoReader", "r.html"},
      {{"report", "t", "--out", "t/events.jsonl", "--junit", "j.xml"}, "PathAlreadyExists", "j.xml"},
      {{"init", "--app", "--dir", "app"}, "DanglingSymLink", "app/.vyx/config.json"},
  };
  fs::create_directories(dir.file("app/.vyx"));
  fs::create_symlink("nowhere", dir.file("app/.vyx/AGENTS.md"));
  for (const Case& c : cases) {
    ProcResult r = vyx(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args.back();
    EXPECT_EQ(r.err, "error[internal.error]: " + c.error + "\n") << c.args[0] << " " << c.args.back();
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_FALSE(vyx::test::fileExists(dir.file(c.unwritten))) << c.unwritten;
  }
  EXPECT_EQ(traceBytes("t"), before);
  EXPECT_EQ(listDir(dir.file("app")), std::vector<std::string>{".vyx"});
  EXPECT_EQ(listDir(dir.file("app/.vyx")), std::vector<std::string>{"AGENTS.md"});
}

// Without --force a draft, an import or a starter scenario appears under
// its name only once whole: a writer stopped mid-write (here by the file
// size limit) leaves the name free, with no temporary and no folder made
// for it, and the next run takes it. A name already taken, by anything,
// still fails and is left untouched.
TEST_F(Outputs, FilesCreatedWithoutForceAppearOnlyWhole) {
  const std::vector<std::pair<std::string, Argv>> creators = {
      {"draft", {"draft", "--from-trace", "t", "--out"}},
      {"import", {"import", "flow-yaml", "flow.yaml", "--out"}},
      {"init", {"init"}},
  };
  int made = 0;
  for (const auto& [name, command] : creators) {
    SCOPED_TRACE(name);
    const std::string folder = "new-" + std::to_string(made++);
    const std::string out = folder + "/out.json";
    Argv args = command;
    args.push_back(out);
    ProcResult cut = vyxWithDescriptors(*this, "ulimit -f 0;", args);
    EXPECT_EQ(cut.status, 1) << cut.err;
    EXPECT_EQ(cut.err, "error[internal.error]: FileTooBig\n");
    EXPECT_FALSE(fs::exists(dir.file(folder)));

    ProcResult again = vyx(args);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(vyx::json::parseValue(readFile(dir.file(out)))) << readFile(dir.file(out));
    EXPECT_EQ(listDir(dir.file(folder)), std::vector<std::string>{"out.json"});

    const std::string taken = name == "import" ? "ImportOutputExists" : "PathAlreadyExists";
    fs::create_symlink("missing", dir.file(folder + "/dangling"));
    ASSERT_EQ(::mkfifo(dir.file(folder + "/fifo").c_str(), 0666), 0);
    for (const char* existing : {"out.json", "dangling", "fifo"}) {
      Argv over = command;
      over.push_back(folder + "/" + existing);
      ProcResult r = vyx(over);
      EXPECT_EQ(r.status, 1) << existing;
      EXPECT_NE(r.err.find(taken), std::string::npos) << existing << ": " << r.err;
    }
    EXPECT_EQ(fs::read_symlink(dir.file(folder + "/dangling")), "missing");
    EXPECT_EQ(typeOf(dir.file(folder + "/fifo")), static_cast<mode_t>(S_IFIFO));
    EXPECT_EQ(listDir(dir.file(folder)), (std::vector<std::string>{"dangling", "fifo", "out.json"}));
  }
}

// An output whose folder is a dangling link names nothing, as the kernel
// says (ENOENT): every writer fails with FileNotFound, and neither the
// link nor the folder it points to is touched.
TEST_F(Outputs, AFolderThatIsADanglingLinkIsNotFound) {
  fs::create_symlink("missing", dir.file("gone"));
  const std::string out = "gone/out.json";
  auto cli = [this](const Argv& args) { return fromExit(vyx(args)); };
  // The session takes a snapshot first, for a draft to be made of.
  auto served = [this](const std::string& method, const std::string& params) {
    ProcResult r = vyx({"serve", "--adb", adb(), "--trace-dir", "serve-trace"},
                       R"({"jsonrpc":"2.0","id":1,"method":"observe.semanticSnapshot"})"
                       "\n"
                       R"({"jsonrpc":"2.0","id":2,"method":")" +
                           method + R"(","params":)" + params + "}\n");
    std::vector<std::string> replies = vyx::test::splitLines(r.out);
    if (r.status != 0 || replies.size() < 2)
      return Outcome{"unexpected exit " + std::to_string(r.status), r.out + r.err};
    return Outcome{replyError(replies[1]), r.out};
  };
  const std::pair<std::string, std::function<Outcome()>> rows[] = {
      {"report --out", [&] { return cli({"report", "t", "--out", "gone/r.html"}); }},
      {"report --junit", [&] { return cli({"report", "t", "--out", "r.html", "--junit", "gone/j.xml"}); }},
      {"export", [&] { return cli({"export", "t", "--out", "gone/t.vyxtrace"}); }},
      {"draft", [&] { return cli({"draft", "--from-trace", "t", "--out", out}); }},
      {"draft --force", [&] { return cli({"draft", "--from-trace", "t", "--out", out, "--force"}); }},
      {"discover", [&] { return cli({"discover", "--from-trace", "t", "--out", out}); }},
      {"explore", [&] { return cli({"explore", "--from-trace", "t", "--out", out, "--goal", "sign in"}); }},
      {"import", [&] { return cli({"import", "flow-yaml", "flow.yaml", "--out", out}); }},
      {"init", [&] { return cli({"init", out}); }},
      {"init --app", [&] { return cli({"init", "--app", "--dir", "gone/app"}); }},
      {"run --discover-out",
       [&] {
         ProcResult r =
             vyx({"run", "smoke.json", "--adb", adb(), "--trace-dir", "rt", "--discover-out", out, "--json"});
         auto summary = vyx::json::parseValue(r.out);
         const vyx::json::Value* error = summary ? summary->get("discoveryError") : nullptr;
         return Outcome{error && error->isString() ? error->string : "", r.out + r.err};
       }},
      {"serve trace.discover", [&] { return served("trace.discover", R"({"out":")" + out + R"("})"); }},
      {"serve trace.export", [&] { return served("trace.export", R"({"out":"gone/t.vyxtrace"})"); }},
  };
  for (const auto& [name, write] : rows) {
    Outcome outcome = write();
    EXPECT_EQ(outcome.error, "FileNotFound") << name << ": " << outcome.detail;
  }
  EXPECT_EQ(fs::read_symlink(dir.file("gone")), "missing");
  EXPECT_FALSE(fs::exists(dir.file("missing")));
}

// A report or a bundle that would grow past the file-size limit (ulimit
// -f) is not written: the command names the cause and exits 1, and no
// temporary is left beside the output, which stays as it was.
TEST_F(Outputs, TheFileSizeLimitFailsTheWriteAndLeavesNoTemporary) {
  writeFile(dir.file("limited/old.vyxtrace"), "old bundle");
  const Argv commands[] = {
      {"report", "t", "--out", "limited/r.html"},
      {"report", "t", "--out", "limited/r.html", "--junit", "limited/j.xml"},
      {"export", "t", "--out", "limited/new.vyxtrace"},
      {"export", "t", "--out", "limited/old.vyxtrace"},
  };
  for (const Argv& args : commands) {
    SCOPED_TRACE(args[0] + " " + args.back());
    ProcResult r = vyxWithDescriptors(*this, "ulimit -f 1;", args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error[internal.error]: FileTooBig\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(listDir(dir.file("limited")), std::vector<std::string>{"old.vyxtrace"});
    EXPECT_EQ(readFile(dir.file("limited/old.vyxtrace")), "old bundle");
  }
}

// A ".." after a folder that does not exist names nothing, as in a shell:
// every writer refuses such an output with FileNotFound, and the link,
// FIFO, device and file beside the missing folder stay as they were.
TEST_F(Outputs, AMissingFolderThenDotDotNamesNothing) {
  const std::string folder = dir.file("n");
  writeFile(folder + "/target", "old");
  fs::create_symlink("target", folder + "/link");
  ASSERT_EQ(::mkfifo((folder + "/fifo").c_str(), 0666), 0);
  const bool device = ::mknod((folder + "/nul").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  const std::vector<std::string> before = listDir(folder);
  for (const Writer& w : writers(adb())) {
    for (const char* out : {"n/missing/../link", "n/missing/../fifo", "n/missing/../nul", "n/missing/../target",
                            "n/missing/a/../../t2.vyxtrace"}) {
      Outcome outcome = w.write(*this, out);
      EXPECT_EQ(outcome.error, "FileNotFound") << w.name << " " << out << ": " << outcome.detail;
    }
  }
  EXPECT_EQ(listDir(folder), before);
  EXPECT_EQ(fs::read_symlink(folder + "/link"), "target");
  EXPECT_EQ(readFile(folder + "/target"), "old");
  EXPECT_EQ(typeOf(folder + "/fifo"), S_IFIFO);
  if (device) {
    EXPECT_EQ(typeOf(folder + "/nul"), S_IFCHR);
  }
}

// Run from a working directory that was removed, a relative output fails
// as the kernel fails it; nothing lands at the root or anywhere else.
TEST_F(Outputs, ARemovedWorkingDirectoryTakesNoRelativeOutput) {
  const std::string name = "vyx-gone-" + std::to_string(::getpid());
  const std::vector<Argv> commands = {
      {"report", "../t", "--out", name + ".html"},
      {"export", "../t", "--out", name + ".vyxtrace"},
      {"draft", "--from-trace", "../t", "--out", name + "/d.json"},
      {"import", "flow-yaml", "../flow.yaml", "--out", name + ".json"},
  };
  for (const Argv& args : commands) {
    Argv argv{"/bin/sh", "-c", "mkdir w && cd w && rmdir ../w && exec \"$0\" \"$@\"", vyx::test::vyxBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    vyx::test::RunOptions o;
    o.cwd = dir.path();
    ProcResult r = vyx::test::runProgram(argv, o);
    EXPECT_EQ(fromExit(r).error, "FileNotFound") << args[0] << ": " << r.out << r.err;
    EXPECT_EQ(r.out, "") << args[0];
  }
  for (const char* ending : {".html", ".vyxtrace", "", ".json"}) {
    const std::string leaked = "/" + name + ending;
    EXPECT_FALSE(vyx::test::fileExists(leaked)) << leaked;
    std::error_code ignored;
    fs::remove_all(leaked, ignored);
  }
}

// The standard input and output of a stdio server carry its protocol: a
// client that names them as an output is refused, and the session goes on
// with nothing but replies on standard output.
TEST_F(Outputs, AStdioServersProtocolChannelIsNoOutput) {
  const std::vector<std::string> channel = {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "/dev/fd/0"};
  std::string rpc;
  std::string mcp;
  int id = 0;
  for (const std::string& out : channel) {
    ++id;
    rpc += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"trace.export","params":{"out":")" + out +
           "\"}}\n";
    mcp += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"trace_export","arguments":{"out":")" + out + "\"}}}\n";
  }
  rpc += R"({"jsonrpc":"2.0","id":9,"method":"runner.capabilities"})"
         "\n";
  mcp += R"({"jsonrpc":"2.0","id":9,"method":"tools/list"})"
         "\n";
  for (const auto& [server, input] : {std::pair<std::string, std::string>{"serve", rpc}, {"mcp", mcp}}) {
    ProcResult r = vyx({server, "--adb", adb(), "--trace-dir", server + "-trace"}, input);
    ASSERT_EQ(r.status, 0) << server << r.err;
    std::vector<std::string> replies = vyx::test::splitLines(r.out);
    ASSERT_EQ(replies.size(), channel.size() + 1) << r.out.substr(0, 300);
    for (size_t i = 0; i < channel.size(); ++i) {
      EXPECT_EQ(replyError(replies[i]), "OutputDescriptorNotInherited") << server << " " << channel[i];
    }
    EXPECT_EQ(replyError(replies.back()), "") << replies.back();
  }
}

// The rpc request, or the mcp tool call, that exports the session's trace
// into `out`.
std::string exportRequest(bool mcp, int id, const std::string& out) {
  if (mcp) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"trace_export","arguments":{"out":")" + out + "\"}}}\n";
  }
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"trace.export","params":{"out":")" + out +
         "\"}}\n";
}

// A server's own standard input, output and error are no output on either
// transport, however a client reaches them: /dev/stderr, /proc/self/fd/2,
// a duplicate such as the 3 of `3>&1`, the path of the file behind one.
// Each such request is refused as the protocol channel is, nothing lands
// in the streams, every reply parses, and the session goes on.
TEST_F(Outputs, AServersOwnStreamsAreNoOutputOnEitherTransport) {
  const std::vector<std::string> own = {"/dev/stderr", "/proc/self/fd/2", "/dev/fd/3", "/proc/self/fd/3", "err.log"};
  for (const std::string server : {"serve", "mcp"}) {
    std::string input;
    int id = 0;
    for (const std::string& out : own) input += exportRequest(server == "mcp", ++id, out);
    // An rpc draft is refused alike (once there is a snapshot to draft from).
    if (server == "serve") {
      input += R"({"jsonrpc":"2.0","id":7,"method":"observe.snapshot"})"
               "\n"
               R"({"jsonrpc":"2.0","id":8,"method":"trace.discover","params":{"out":"/dev/fd/3","force":true}})"
               "\n";
    }
    input += exportRequest(server == "mcp", 9, "kept.vyxtrace");
    ProcResult r = vyxWithDescriptors(*this, "exec 3>&1 2>err.log;",
                                      {server, "--adb", adb(), "--trace-dir", server + "-trace"}, input);
    ASSERT_EQ(r.status, 0) << server << readFile(dir.file("err.log"));
    std::vector<std::string> replies = vyx::test::splitLines(r.out);
    ASSERT_EQ(replies.size(), own.size() + (server == "serve" ? 3 : 1)) << r.out.substr(0, 300);
    if (server == "serve") {
      EXPECT_EQ(replyError(replies[own.size()]), "") << replies[own.size()].substr(0, 300);
      replies.erase(replies.begin() + static_cast<std::ptrdiff_t>(own.size()));
    }
    for (size_t i = 0; i + 1 < replies.size(); ++i) {
      EXPECT_EQ(replyError(replies[i]), "OutputDescriptorNotInherited") << server << " " << replies[i];
    }
    EXPECT_TRUE(vyx::json::parseValue(replies.back())) << replies.back().substr(0, 300);
    EXPECT_EQ(replyError(replies.back()), "") << replies.back().substr(0, 300);
    EXPECT_EQ(readFile(dir.file("err.log")).size(), 0u) << server;
    fs::remove(dir.file("kept.vyxtrace"));
  }

  // Over TCP: standard output and error are files here, descriptor 3 the
  // first again.
  fs::create_directories(dir.file("tcp"));
  vyx::test::Spawned::Options o;
  o.cwd = dir.path();
  o.env["VYX_FAKE_ANDROID_DIR"] = dir.file("device");
  vyx::test::Spawned tcp({"/bin/sh", "-c", "exec 3>&1; exec \"$0\" \"$@\"", vyx::test::vyxBinary(), "serve",
                          "--transport", "tcp", "--port", "0", "--adb", adb(), "--trace-dir", "tcp-trace"},
                         o, dir.file("tcp"));
  const uint16_t port = vyx::test::listeningPort(tcp.pid());
  ASSERT_NE(port, 0) << tcp.err();
  const std::vector<std::string> streams = {"/dev/stdout", "/dev/stderr", "/dev/fd/0",      "/dev/fd/1",
                                            "/dev/fd/3",   "tcp/stdout",  "/proc/self/fd/2"};
  std::string requests;
  int id = 0;
  for (const std::string& out : streams) requests += exportRequest(false, ++id, out);
  requests += exportRequest(false, ++id, "kept.vyxtrace");
  vyx::Fd client(vyx::test::connectLoopback(port));
  ASSERT_TRUE(client.valid()) << tcp.err();
  timeval limit{60, 0};
  ASSERT_EQ(::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
  ASSERT_TRUE(vyx::test::sendAll(client.get(), requests));
  std::string received;
  char buffer[65536];
  while (static_cast<size_t>(std::count(received.begin(), received.end(), '\n')) < streams.size() + 1) {
    ssize_t n = ::read(client.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  std::vector<std::string> replies = vyx::test::splitLines(received);
  ASSERT_EQ(replies.size(), streams.size() + 1) << received.substr(0, 300);
  for (size_t i = 0; i < streams.size(); ++i) {
    EXPECT_EQ(replyError(replies[i]), "OutputDescriptorNotInherited") << streams[i] << " " << replies[i];
  }
  EXPECT_EQ(replyError(replies.back()), "") << replies.back().substr(0, 300);
  EXPECT_TRUE(vyx::test::fileExists(dir.file("kept.vyxtrace")));
  EXPECT_TRUE(tcp.running());
  tcp.signal(SIGTERM);
  EXPECT_EQ(tcp.wait(), 128 + SIGTERM);
  EXPECT_EQ(tcp.out().size(), 0u);
  EXPECT_EQ(tcp.err().size(), 0u);
}

// A bundle never carries an output's unfinished temporary (a writer killed
// before it renamed one), redacted or not: the file that would have been
// scrubbed is not there in clear.
TEST_F(Outputs, BundlesLeaveOutUnfinishedFiles) {
  writeFile(dir.file("t/artifacts/snapshot-1.xml.vyx-tmp-3719"), "<node text=\"bob@example.com\"/> Bearer abc.def");
  writeFile(dir.file("t/artifacts/deep/snapshot-2.json.vyx-tmp-12-3"), R"({"password":"hunter2"})");
  writeFile(dir.file("t/artifacts/notes.vyx-tmp-x"), "kept: not a temporary of ours");
  const std::string tar = vyx::test::findProgram("tar");
  for (const Argv& extra : {Argv{}, Argv{"--redact"}}) {
    Argv args{"export", "t", "--out", "b.vyxtrace"};
    args.insert(args.end(), extra.begin(), extra.end());
    ProcResult r = vyx(args);
    ASSERT_EQ(r.status, 0) << r.err;
    ProcResult listing = vyx::test::runProgram({tar, "-tf", dir.file("b.vyxtrace")});
    ASSERT_EQ(listing.status, 0) << listing.err;
    EXPECT_EQ(listing.out.find(".vyx-tmp-3719"), std::string::npos) << listing.out;
    EXPECT_EQ(listing.out.find(".vyx-tmp-12-3"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("artifacts/notes.vyx-tmp-x"), std::string::npos) << listing.out;
    EXPECT_EQ(readFile(dir.file("b.vyxtrace")).find("bob@example.com"), std::string::npos);
  }
}

// Signalled from inside the very call that creates its temporary, before
// it can have taken note of the file, vyx still finds the temporary when it
// answers the signal: every writer ends with that signal's status and
// leaves nothing behind (tests/fakes/signal_on_create.cpp raises it).
TEST_F(Outputs, AStopSignalAsTheTemporaryAppearsLeavesNothing) {
  const std::vector<std::string> before = listDir(dir.path());
  env["LD_PRELOAD"] = VYX_FAKE_SIGNAL_ON_CREATE;
  env["VYX_FAKE_SIGNAL_ON_CREATE_PREFIX"] = "out.vyx-tmp-";
  // The sanitizers' runtime then does not come first among the loaded
  // libraries, which it otherwise insists on.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (const Writer& w : writers(adb())) {
      if (w.name == "run --discover-out" || w.name == "serve trace.export") continue;  // not ended by the signal
      SCOPED_TRACE(w.name + " " + std::to_string(sig));
      const std::string folder = dir.file("signalled");
      fs::create_directories(folder);
      env["VYX_FAKE_SIGNAL_ON_CREATE"] = std::to_string(sig);
      Outcome outcome = w.write(*this, folder + "/out");
      EXPECT_EQ(outcome.error, "unexpected exit " + std::to_string(128 + sig)) << outcome.detail;
      EXPECT_EQ(listDir(folder), std::vector<std::string>{});
      fs::remove_all(folder);
      fs::remove(dir.file("r.html"));  // the report --junit writes first
    }
  }
  EXPECT_EQ(listDir(dir.path()), before);
}

// An output that is vyx's own standard output, however it is named, gets
// standard output to itself: the command's "wrote" lines go to standard
// error, and the readers take what is left (xmllint the JUnit, tar the
// bundle, the JSON reader a draft or an import).
TEST_F(Outputs, StandardOutputHoldsTheOutputAlone) {
  const std::string xmllint = vyx::test::findProgram("xmllint");
  const std::string tar = vyx::test::findProgram("tar");
  ASSERT_FALSE(xmllint.empty());
  ASSERT_FALSE(tar.empty());
  auto judged = [&](const std::string& program, const Argv& args, const std::string& bytes) {
    writeFile(dir.file("judged"), bytes);
    Argv argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(dir.file("judged"));
    ProcResult r = vyx::test::runProgram(argv);
    return r.status == 0 && r.err.empty() ? std::string() : r.out + r.err;
  };
  auto json = [](const std::string& bytes) {
    return vyx::json::parseValue(bytes).has_value() ? std::string() : "not one JSON document";
  };
  struct Row {
    Argv args;
    std::string err;  // what standard error holds
    std::function<std::string(const std::string&)> judge;
  };
  const std::vector<Row> rows = {
      {{"report", "t", "--junit", "/dev/stdout", "--out", "r.html"},
       "wrote r.html\nwrote /dev/stdout\n",
       [&](const std::string& out) { return judged(xmllint, {"--noout"}, out); }},
      {{"report", "t", "--out", "/proc/self/fd/1"},
       "wrote /proc/self/fd/1\n",
       [](const std::string& out) {
         return out.rfind("<!doctype html>", 0) == 0 && out.ends_with("</html>\n") ? "" : out.substr(out.size() - 40);
       }},
      {{"export", "t", "--out", "/dev/stdout"},
       "wrote /dev/stdout\n",
       [&](const std::string& out) {
         if (out.size() % 512 != 0 || !out.ends_with(kTarEnd)) return std::string("bytes after the archive");
         return judged(tar, {"-tf"}, out);
       }},
      {{"draft", "--from-trace", "t", "--out", "/dev/fd/1", "--force"},
       "wrote /dev/fd/1\nnext: vyx validate --json /dev/fd/1\n",
       json},
      {{"import", "flow-yaml", "flow.yaml", "--out", "/dev/stdout", "--force"},
       "wrote /dev/stdout\nnext: vyx validate /dev/stdout\n",
       json},
  };
  for (const Row& row : rows) {
    ProcResult r = vyx(row.args);
    ASSERT_EQ(r.status, 0) << row.args[0] << ": " << r.err;
    EXPECT_EQ(r.err, row.err) << row.args[0];
    EXPECT_EQ(row.judge(r.out), "") << row.args[0];
  }
  // An output elsewhere leaves the lines where they were.
  ProcResult r = vyx({"report", "t", "--out", "r.html", "--junit", "/dev/stderr"});
  EXPECT_EQ(r.out, "wrote r.html\nwrote /dev/stderr\n");
}

// Two outputs of one command that land on one file are refused before
// either is written: by the same name, through a link, a second name or a
// descriptor, two descriptors the shell sent to one file, and for a file
// still to be made.
TEST_F(Outputs, OneFileIsNeverTwoOutputsOfOneCommand) {
  writeFile(dir.file("x.xml"), "old");
  fs::create_symlink("x.xml", dir.file("link.xml"));
  fs::create_hard_link(dir.file("x.xml"), dir.file("second.xml"));
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"x.xml", "x.xml"},       {"x.xml", "link.xml"},           {"second.xml", "x.xml"},
      {"new.xml", "./new.xml"}, {"d/new.xml", "d/../d/new.xml"},
  };
  fs::create_directories(dir.file("d"));
  for (const auto& [out, junit] : pairs) {
    ProcResult r = vyx({"report", "t", "--out", out, "--junit", junit});
    EXPECT_EQ(r.status, 1) << out << " " << junit;
    EXPECT_EQ(r.err, "error[internal.error]: PathAlreadyExists\n") << out << " " << junit;
    EXPECT_EQ(r.out, "") << out << " " << junit;
  }
  EXPECT_EQ(readFile(dir.file("x.xml")), "old");
  EXPECT_FALSE(vyx::test::fileExists(dir.file("new.xml")));
  EXPECT_FALSE(vyx::test::fileExists(dir.file("d/new.xml")));
  EXPECT_EQ(readFile(dir.file("t/trace.json")), kManifest);

  // Standard output and standard error sent to one file by the shell: two
  // descriptors, one file.
  Argv argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" > f.txt 2>&1", vyx::test::vyxBinary()};
  argv.insert(argv.end(), {"report", "t", "--out", "/dev/stdout", "--junit", "/dev/stderr"});
  vyx::test::RunOptions o;
  o.cwd = dir.path();
  ProcResult both = vyx::test::runProgram(argv, o);
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(readFile(dir.file("f.txt")), "error[internal.error]: PathAlreadyExists\n");

  // init's files alike: a link in .vyx/ that makes two of them one.
  writeFile(dir.file("app/.vyx/AGENTS.md"), "mine");
  fs::create_symlink("AGENTS.md", dir.file("app/.vyx/config.json"));
  ProcResult init = vyx({"init", "--app", "--dir", "app", "--app-id", "com.example.app"});
  EXPECT_EQ(init.status, 1);
  EXPECT_EQ(init.err, "error[internal.error]: PathAlreadyExists\n");
  EXPECT_EQ(readFile(dir.file("app/.vyx/AGENTS.md")), "mine");
  EXPECT_EQ(listDir(dir.file("app/.vyx")), (std::vector<std::string>{"AGENTS.md", "config.json"}));
}

// Two outputs on one stream are both written, the HTML first, then the
// JUnit: one descriptor however it is named, a FIFO named twice, and
// standard output sent to a file by the shell.
TEST_F(Outputs, TwoOutputsOnOneStreamAreBothWrittenInTurn) {
  auto inTurn = [](const std::string& bytes) {
    const size_t joint = bytes.find("</html>\n<?xml");
    return bytes.rfind("<!doctype html>", 0) == 0 && joint != std::string::npos && bytes.find("<?xml") == joint + 8 &&
           bytes.ends_with("</testsuite>\n");
  };
  for (const auto& [out, junit] : std::vector<std::pair<std::string, std::string>>{
           {"/dev/stdout", "/dev/stdout"}, {"/dev/stdout", "/dev/fd/1"}, {"/proc/self/fd/1", "/dev/stdout"}}) {
    ProcResult r = vyx({"report", "t", "--out", out, "--junit", junit});
    ASSERT_EQ(r.status, 0) << out << " " << junit << ": " << r.err;
    EXPECT_EQ(r.err, "wrote " + out + "\nwrote " + junit + "\n");
    EXPECT_TRUE(inTurn(r.out)) << r.out.substr(0, 60);
  }

  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0666), 0);
  FifoReader reader(dir.file("fifo"));
  ProcResult fifo = vyx({"report", "t", "--out", "fifo", "--junit", "./fifo"});
  ASSERT_EQ(fifo.status, 0) << fifo.err;
  EXPECT_EQ(fifo.out, "wrote fifo\nwrote ./fifo\n");
  EXPECT_TRUE(inTurn(reader.finish()));

  Argv argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" > both.txt", vyx::test::vyxBinary()};
  argv.insert(argv.end(), {"report", "t", "--out", "/dev/stdout", "--junit", "/dev/fd/1"});
  vyx::test::RunOptions o;
  o.cwd = dir.path();
  ProcResult redirected = vyx::test::runProgram(argv, o);
  ASSERT_EQ(redirected.status, 0) << redirected.err;
  EXPECT_TRUE(inTurn(readFile(dir.file("both.txt"))));
}

// A folder mounted a second time (a bind mount, made in a private mount
// namespace) is one folder: two outputs still to be made there under one
// name are one file, refused before either is written.
TEST_F(Outputs, ABindMountedFolderIsTheSameFolder) {
  const std::string unshare = vyx::test::findProgram("unshare");
  if (unshare.empty() || vyx::test::runProgram({unshare, "-rm", "true"}).status != 0) {
    GTEST_SKIP() << "no private mount namespace here";
  }
  fs::create_directories(dir.file("real"));
  fs::create_directories(dir.file("alias"));
  Argv argv{unshare, "-rm", "/bin/sh", "-c", "mount --bind real alias && exec \"$0\" \"$@\"", vyx::test::vyxBinary()};
  argv.insert(argv.end(), {"report", "t", "--out", "real/n.html", "--junit", "alias/n.html"});
  vyx::test::RunOptions o;
  o.cwd = dir.path();
  ProcResult r = vyx::test::runProgram(argv, o);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.err, "error[internal.error]: PathAlreadyExists\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(listDir(dir.file("real")), std::vector<std::string>{});
  EXPECT_EQ(readFile(dir.file("t/trace.json")), kManifest);
}

// `init` onto its own standard output, sent to a file: the file is the
// starter scenario alone, with the command's lines on standard error; with
// --json its JSON result follows the scenario there. A file of app mode
// linked to standard output holds it alike.
TEST_F(Outputs, InitOntoStandardOutputLeavesTheScenarioAlone) {
  ASSERT_EQ(vyx({"init", "starter.json"}).status, 0);
  const std::string starter = readFile(dir.file("starter.json"));
  ASSERT_TRUE(vyx::json::parseValue(starter)) << starter;
  auto init = [&](const Argv& extra) {
    Argv argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" > n.json", vyx::test::vyxBinary(), "init", "/dev/stdout", "--force"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    vyx::test::RunOptions o;
    o.cwd = dir.path();
    return vyx::test::runProgram(argv, o);
  };
  ProcResult text = init({});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "created /dev/stdout\nnext: vyx validate /dev/stdout\n");
  EXPECT_EQ(readFile(dir.file("n.json")), starter);

  ProcResult json = init({"--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.err, "");
  const std::string both = readFile(dir.file("n.json"));
  ASSERT_EQ(both.rfind(starter, 0), 0u) << both;
  auto result = vyx::json::parseValue(both.substr(starter.size()));
  ASSERT_TRUE(result) << both;
  EXPECT_EQ(result->get("created")->array.at(0).string, "/dev/stdout");

  fs::create_directories(dir.file("app/.vyx"));
  fs::create_symlink("/dev/stdout", dir.file("app/.vyx/AGENTS.md"));
  ProcResult app = vyx({"init", "--app", "--dir", "app"});
  ASSERT_EQ(app.status, 0) << app.err;
  EXPECT_EQ(app.out.rfind("# VYX Agent Instructions\n", 0), 0u) << app.out.substr(0, 60);
  EXPECT_TRUE(app.out.ends_with("```\n")) << app.out.substr(app.out.size() - 60);
  EXPECT_EQ(app.err.rfind("created app/.vyx/config.json\n", 0), 0u) << app.err;
  EXPECT_NE(app.err.find("\nnext: vyx doctor --strict --json --config app/.vyx/config.json\n"), std::string::npos);
}

// Only names vyx makes for its temporaries are taken for them: a user's
// files that merely look like one are kept beside an output, packed in a
// bundle and left by a trace's reset, while vyx's own leftovers there are
// swept, left out and removed.
TEST_F(Outputs, AUsersFilesNamedLikeTemporariesAreFilesLikeAnyOther) {
  const std::string dead = endedPid();
  writeFile(dir.file("r.html.tmp-" + dead), "mine");
  writeFile(dir.file("r.html.vyx-tmp-" + dead), "partial");
  writeFile(dir.file("t/artifacts/backup.tmp-20240101"), "mine");
  writeFile(dir.file("t/artifacts/cut.xml.vyx-tmp-" + dead), "partial");
  ASSERT_EQ(vyx({"report", "t", "--out", "r.html"}).status, 0);
  ASSERT_EQ(vyx({"export", "t", "--out", "b.vyxtrace"}).status, 0);
  EXPECT_TRUE(vyx::test::fileExists(dir.file("r.html.tmp-" + dead)));
  EXPECT_FALSE(vyx::test::fileExists(dir.file("r.html.vyx-tmp-" + dead)));
  const std::string tar = vyx::test::findProgram("tar");
  ASSERT_FALSE(tar.empty());
  ProcResult listing = vyx::test::runProgram({tar, "-tf", dir.file("b.vyxtrace")});
  EXPECT_NE(listing.out.find("artifacts/backup.tmp-20240101\n"), std::string::npos) << listing.out;
  EXPECT_EQ(listing.out.find("cut.xml"), std::string::npos) << listing.out;

  writeFile(dir.file("rt/trace.json.tmp-" + dead), "mine");
  writeFile(dir.file("rt/trace.json.vyx-tmp-" + dead), "{\"half\":");
  ASSERT_EQ(vyx({"run", "smoke.json", "--adb", adb(), "--trace-dir", "rt"}).status, 0);
  EXPECT_EQ(listDir(dir.file("rt")),
            (std::vector<std::string>{"artifacts", "events.jsonl", "trace.json", "trace.json.tmp-" + dead}));
}
