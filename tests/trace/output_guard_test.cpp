// The guards that keep outputs off traces, on real directories: a live
// writer's files are known by their nodes however they are reached (a
// link, a descriptor open on them), and a trace that goes live while an
// output is written refuses it just before it is published.
#include "trace/output_guard.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/fd.hpp"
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

}  // namespace
}  // namespace vyx
