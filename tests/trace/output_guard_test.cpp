// The guards that keep outputs off traces, on real directories: a live
// writer's files are known by their nodes however they are reached (a
// link, a descriptor open on them), and a trace that goes live while an
// output is written refuses it just before it is published; from that check
// to the rename no writer can take the directory. An interrupted program
// publishes nothing.
#include "trace/output_guard.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "base/signals.hpp"
#include "fake_clock.hpp"
#include "trace/trace_lock.hpp"
#include "vyx_test.hpp"

namespace vyx {
namespace {

using test::listDir;

using test::readFile;
using test::TempDir;

// An output resolved while B was an ordinary directory is refused once B
// has gone live, through the directory it lands in; the live log is left
// as its writer has it and no temporary stays.
TEST(OutputGuard, ATraceThatWentLiveMeanwhileRefusesThePublication) {
  TempDir dir;
  test::writeFile(dir.file("B/events.jsonl"), "earlier\n");
  for (const char* name : {"events.jsonl", "trace.json", "artifacts/x.json", "artifacts/new/x.json"}) {
    auto target = output_guard::resolve(dir.file(std::string("B/") + name), output::generatedFile(true));
    ASSERT_TRUE(target) << name;
    auto file = output::File::replaceOrWriteInto(std::move(*target));
    ASSERT_TRUE(file) << name;
    ASSERT_TRUE(file->writeAll("tar bytes")) << name;

    FakeClock clock;
    auto live = TraceDirectoryLock::acquire(dir.file("B"), clock);
    ASSERT_TRUE(live);
    std::filesystem::create_directories(dir.file("B/artifacts"));
    EXPECT_EQ(file->commit().error(), Error::TraceDirectoryInUse) << name;
  }
  EXPECT_EQ(readFile(dir.file("B/events.jsonl")), "earlier\n");
  EXPECT_EQ(listDir(dir.file("B")), (std::vector<std::string>{"artifacts", "events.jsonl"}));
  EXPECT_TRUE(listDir(dir.file("B/artifacts")).empty());
}

// The live guard compares nodes: a descriptor open on a live trace's event
// log, and a link to its artifacts, are that trace's; a file beside them
// is not.
TEST(OutputGuard, LiveFilesAreKnownHoweverTheyAreReached) {
  TempDir dir;
  test::writeFile(dir.file("live/events.jsonl"), "earlier\n");
  std::filesystem::create_directories(dir.file("live/artifacts/deep"));
  std::filesystem::create_symlink(dir.file("live/artifacts/deep"), dir.file("arts"));
  FakeClock clock;
  auto live = TraceDirectoryLock::acquire(dir.file("live"), clock);
  ASSERT_TRUE(live);
  Fd appending(::open(dir.file("live/events.jsonl").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_TRUE(appending.valid());

  const std::string fd = std::to_string(appending.get());
  for (const std::string& path : {"/dev/fd/" + fd, "/proc/self/fd/" + fd, dir.file("arts/x.json"),
                                  dir.file("arts/../x.json"), dir.file("live/artifacts/deep/../../trace.json")}) {
    auto target = output_guard::resolve(path, {});
    ASSERT_FALSE(target) << path;
    EXPECT_EQ(target.error(), Error::TraceDirectoryInUse) << path;
  }
  EXPECT_TRUE(output_guard::resolve(dir.file("live/report.html"), {}));
  EXPECT_EQ(readFile(dir.file("live/events.jsonl")), "earlier\n");
}

// The trace directory that a writer tries to take at the moment a file is
// renamed into place, and what the try gave (success: it took it).
std::string folderAtRename;
std::optional<Status> triedAtRename;

void tryToTakeAtRename() {
  FakeClock clock;  // the writer's wait for readers passes at once
  auto taken = TraceDirectoryLock::acquire(folderAtRename, clock);
  triedAtRename = taken ? Status{} : Status(fail(taken.error()));
}

// From the last live check to the rename, the directory an output lands in
// as a trace's trace.json or events.jsonl, or the trace whose artifacts it
// lands in, is held shared: a run that starts then cannot take it (it waits
// for readers, then gives up), so the file never lands over a log a run has
// begun. Either way of publishing (replacing, creating new).
TEST(OutputGuard, NoWriterTakesTheDirectoryBetweenTheCheckAndTheRename) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("B/artifacts/deep"));
  output::SystemCalls calls = output::realSystemCalls();
  calls.renameat = [](int a, const char* b, int c, const char* d) {
    tryToTakeAtRename();
    return output::realSystemCalls().renameat(a, b, c, d);
  };
  calls.renameat2 = [](int a, const char* b, int c, const char* d, unsigned flags) {
    tryToTakeAtRename();
    return output::realSystemCalls().renameat2(a, b, c, d, flags);
  };
  output::SystemCallsForTests seam(calls);
  folderAtRename = dir.file("B");
  for (const char* name : {"events.jsonl", "trace.json", "artifacts/deep/x.json"}) {
    for (bool replace : {true, false}) {
      SCOPED_TRACE(std::string(name) + (replace ? " replaced" : " created"));
      if (replace) test::writeFile(dir.file(std::string("B/") + name), "earlier\n");
      triedAtRename.reset();
      auto target = output_guard::resolve(dir.file(std::string("B/") + name), output::generatedFile(replace));
      ASSERT_TRUE(target);
      ASSERT_TRUE(output::writeGeneratedFile(std::move(*target), "mine\n"));
      ASSERT_TRUE(triedAtRename);
      ASSERT_FALSE(*triedAtRename);
      EXPECT_EQ(triedAtRename->error(), Error::TraceDirectoryInUse);
      EXPECT_EQ(readFile(dir.file(std::string("B/") + name)), "mine\n");
      std::filesystem::remove(dir.file(std::string("B/") + name));
    }
  }
  // Released once published: a run takes the directory then.
  FakeClock clock;
  EXPECT_TRUE(TraceDirectoryLock::acquire(dir.file("B"), clock));
}

// Once the program is interrupted, an output resolved before is given up
// just before it would be published: the old file stays, no temporary.
TEST(OutputGuard, AnInterruptedProgramPublishesNothing) {
  TempDir dir;
  test::writeFile(dir.file("draft.json"), "older\n");
  for (bool replace : {true, false}) {
    const std::string out = dir.file(replace ? "draft.json" : "new.json");
    auto target = output_guard::resolve(out, output::generatedFile(replace));
    ASSERT_TRUE(target);
    signals::Handlers handlers(signals::Answer::interrupt);
    ASSERT_EQ(::raise(SIGTERM), 0);
    Status committed = output::writeGeneratedFile(std::move(*target), "drafted\n");
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(), Error::Interrupted);
  }
  EXPECT_EQ(readFile(dir.file("draft.json")), "older\n");
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"draft.json"});
}

}  // namespace
}  // namespace vyx
