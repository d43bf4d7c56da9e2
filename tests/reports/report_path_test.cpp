// The report's "reportPath" update of trace.json beside the trace's writer:
// never a live writer's manifest, never a manifest of another run than the
// one reported, and never lost to another report.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fake_clock.hpp"
#include "reports/report.hpp"
#include "trace/trace.hpp"
#include "vyx_test.hpp"

namespace vyx {
namespace {

using test::listDir;

using test::readFile;
using test::TempDir;

// Fixture giving each test one trace directory inside a temporary directory, plus a fake clock
// shared by every writer it creates.
class ReportPath : public ::testing::Test {
 protected:
  // A finished run of `name` in the trace directory.
  void finishedRun(const std::string& name) {
    // The writer is destroyed when this function returns, so the run it recorded is finished and
    // no longer live.
    auto w = TraceWriter::create(dir(), {}, clock);
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE(w->startManifest(name, std::nullopt));
    ASSERT_TRUE(w->recordEvent("a", [](JsonObjectWriter&) {}));
    ASSERT_TRUE(w->finishManifest("passed", std::nullopt, std::nullopt, std::nullopt));
  }
  std::string dir() const { return tmp.file("trace"); }
  std::string manifest() const { return readFile(dir() + "/trace.json"); }

  TempDir tmp;
  FakeClock clock;
};

TEST_F(ReportPath, LiveWritersManifestIsLeftAlone) {
  auto w = TraceWriter::create(dir(), {}, clock);
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE(w->startManifest("live", std::nullopt));
  // The snapshot is taken after startManifest, so the comparison below isolates the report's
  // update from the writer's own writes.
  const std::string before = manifest();
  auto update = report::ReportPathUpdate::prepare(dir(), tmp.file("r.html"));
  ASSERT_TRUE(update.has_value());
  // No temporary in its trace.
  EXPECT_EQ(listDir(dir()), (std::vector<std::string>{"artifacts", "events.jsonl", "trace.json"}));
  // commit still reports success: leaving a live writer's manifest untouched is not an error.
  EXPECT_TRUE(update->commit().has_value());
  EXPECT_EQ(manifest(), before);
}

TEST_F(ReportPath, ATraceChangedWhileTheReportWasWrittenIsLeftAlone) {
  struct Case {
    std::string name;
    bool writerStillAlive;
  };
  // Both iterations reuse the same directory. The optional writer of the first iteration is
  // destroyed when that iteration ends, so the second iteration can start a new run there.
  for (const Case& c : {Case{"a writer started since", true}, Case{"a writer came and went", false}}) {
    finishedRun("reported");
    auto update = report::ReportPathUpdate::prepare(dir(), tmp.file("r.html"));
    ASSERT_TRUE(update.has_value()) << c.name;
    std::optional<TraceWriter> next;
    if (c.writerStillAlive) {
      auto w = TraceWriter::create(dir(), {}, clock);
      ASSERT_TRUE(w.has_value()) << c.name;
      next.emplace(std::move(*w));
      ASSERT_TRUE(next->startManifest("next", std::nullopt));
    } else {
      finishedRun("next");
    }
    const std::string before = manifest();
    // The manifest now belongs to the run named "next" rather than the reported one, so commit
    // succeeds without changing it.
    EXPECT_TRUE(update->commit().has_value()) << c.name;
    EXPECT_EQ(manifest(), before) << c.name;
  }
}

TEST_F(ReportPath, AnotherReportOfTheSameTraceDoesNotStopTheUpdate) {
  finishedRun("reported");
  auto first = report::ReportPathUpdate::prepare(dir(), tmp.file("a.html"));
  auto second = report::ReportPathUpdate::prepare(dir(), tmp.file("b.html"));
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  // The first commit rewrites the manifest, yet the second update, prepared before it, is still
  // applied afterwards.
  ASSERT_TRUE(first->commit().has_value());
  // reportPath is relative to the trace directory: from tmp/trace to tmp/a.html it is "../a.html".
  EXPECT_NE(manifest().find(R"("reportPath":"../a.html"})"), std::string::npos) << manifest();
  ASSERT_TRUE(second->commit().has_value());
  EXPECT_NE(manifest().find(R"("reportPath":"../b.html"})"), std::string::npos) << manifest();
  // Both updates keep the rest of the manifest intact.
  EXPECT_NE(manifest().find(R"("scenarioName":"reported")"), std::string::npos);
}

}  // namespace
}  // namespace vyx
