// Emptying a trace directory for a new writer: a tree deeper than the
// open-file limit, and resets that cannot be done.
#include "trace/trace_reset.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "fake_clock.hpp"
#include "trace/trace.hpp"
#include "vyx_test.hpp"

namespace vyx {
namespace {

using test::listDir;

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

// While it lives, this process may hold no more than `count` descriptors.
class OpenFileLimit {
 public:
  explicit OpenFileLimit(rlim_t count) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    struct rlimit low = saved_;
    low.rlim_cur = count;
    ::setrlimit(RLIMIT_NOFILE, &low);
  }
  ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  OpenFileLimit(const OpenFileLimit&) = delete;
  OpenFileLimit& operator=(const OpenFileLimit&) = delete;

 private:
  struct rlimit saved_{};
};

// Makes `depth` nested directories "d" below `top`, a file in every
// hundredth, holding one descriptor at a time (the path is too long for
// one mkdir).
void makeDeepTree(const std::string& top, int depth) {
  int at = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  for (int level = 1; level <= depth; ++level) {
    ASSERT_EQ(::mkdirat(at, "d", 0777), 0) << level;
    int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY);
    ::close(at);
    ASSERT_GE(next, 0) << level;
    at = next;
    if (level % 100 == 0) {
      int f = ::openat(at, "snapshot.json", O_WRONLY | O_CREAT, 0666);
      ASSERT_GE(f, 0);
      ::close(f);
    }
  }
  ::close(at);
}

TEST(TraceReset, ArtifactsDeeperThanTheOpenFileLimitAreRemoved) {
  TempDir tmp;
  const std::string dir = tmp.file("trace");
  writeFile(dir + "/trace.json", "{}\n");
  writeFile(dir + "/events.jsonl", "{}\n");
  writeFile(tmp.file("outside/keep.txt"), "keep");
  fs::create_directories(dir + "/artifacts");
  makeDeepTree(dir + "/artifacts", 1100);
  fs::create_directory_symlink(tmp.file("outside"), dir + "/artifacts/link");

  FakeClock clock;
  {
    OpenFileLimit limit(64);
    auto w = TraceWriter::create(dir, {}, clock);
    ASSERT_TRUE(w.has_value()) << errorName(w.error());
  }
  EXPECT_EQ(listDir(dir), std::vector<std::string>{"artifacts"});
  EXPECT_TRUE(listDir(dir + "/artifacts").empty());
  EXPECT_EQ(readFile(tmp.file("outside/keep.txt")), "keep");

  // The same removal for any path: a file, a link (not followed), nothing.
  writeFile(tmp.file("plain"), "x");
  fs::create_directory_symlink(tmp.file("outside"), tmp.file("dirlink"));
  for (const char* name : {"plain", "dirlink", "missing"}) {
    EXPECT_TRUE(files::removeTree(tmp.file(name)).has_value()) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.file(name)))) << name;
  }
  EXPECT_EQ(readFile(tmp.file("outside/keep.txt")), "keep");
}

// Runs `body` in a child process as an unprivileged user (nobody, when this
// test runs as root, so that permissions count) and returns what it wrote.
std::string asUnprivileged(const std::string& tree, const std::function<std::string()>& body) {
  const bool root = ::geteuid() == 0;
  if (root) {
    ::chmod(fs::path(tree).parent_path().c_str(), 0755);
    ::lchown(tree.c_str(), 65534, 65534);
    for (const auto& entry : fs::recursive_directory_iterator(tree)) ::lchown(entry.path().c_str(), 65534, 65534);
  }
  int out[2];
  if (::pipe(out) != 0) return "pipe";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    std::string said = body();
    (void)!::write(out[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? said : "child failed";
}

TEST(TraceReset, AResetThatCannotBeDoneDeletesNothing) {
  struct Case {
    std::string name;
    std::function<void(const std::string&)> spoil;
    std::string error;
  };
  const Case cases[] = {
      {"trace.json is a directory",
       [](const std::string& d) {
         fs::remove(d + "/trace.json");
         fs::create_directories(d + "/trace.json/x");
       },
       "IsDir"},
      {"report.html is a directory", [](const std::string& d) { fs::create_directories(d + "/report.html"); }, "IsDir"},
      {"artifacts/ cannot be emptied", [](const std::string& d) { ::chmod((d + "/artifacts").c_str(), 0555); },
       "AccessDenied"},
      {"the directory lets nothing go", [](const std::string& d) { ::chmod(d.c_str(), 0555); }, "AccessDenied"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const std::string dir = tmp.file("trace");
    writeFile(dir + "/trace.json", "{}\n");
    writeFile(dir + "/events.jsonl", "{\"seq\":1}\n");
    writeFile(dir + "/artifacts/snapshot-1.json", "{}");
    c.spoil(dir);
    const std::vector<std::string> before = listDir(dir);
    std::string said = asUnprivileged(dir, [&] {
      FakeClock clock;
      auto w = TraceWriter::create(dir, {}, clock);
      return std::string(w ? "created" : errorName(w.error()));
    });
    EXPECT_EQ(said, c.error) << c.name;
    EXPECT_EQ(listDir(dir), before) << c.name;
    EXPECT_EQ(readFile(dir + "/events.jsonl"), "{\"seq\":1}\n") << c.name;
    EXPECT_EQ(readFile(dir + "/artifacts/snapshot-1.json"), "{}") << c.name;
    ::chmod(dir.c_str(), 0755);
    ::chmod((dir + "/artifacts").c_str(), 0755);
  }

  // A directory deep in artifacts/ that cannot be emptied is found only on
  // the way: the failure is returned, and what is left holds no manifest
  // and no event log, so nothing reads it as a trace.
  TempDir tmp;
  const std::string dir = tmp.file("trace");
  writeFile(dir + "/trace.json", "{}\n");
  writeFile(dir + "/events.jsonl", "{\"seq\":1}\n");
  writeFile(dir + "/artifacts/a/b/kept.png", "png");
  ::chmod((dir + "/artifacts/a/b").c_str(), 0555);
  std::string said = asUnprivileged(dir, [&] {
    FakeClock clock;
    auto w = TraceWriter::create(dir, {}, clock);
    return std::string(w ? "created" : errorName(w.error()));
  });
  EXPECT_EQ(said, "AccessDenied");
  EXPECT_EQ(listDir(dir), std::vector<std::string>{"artifacts"});
  EXPECT_EQ(readFile(dir + "/artifacts/a/b/kept.png"), "png");
  ::chmod((dir + "/artifacts/a/b").c_str(), 0755);
}

}  // namespace
}  // namespace vyx
