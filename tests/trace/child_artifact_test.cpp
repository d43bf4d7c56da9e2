// A file that a child process writes for a trace lands in the trace writer's
// own artifacts/: the child runs there, in the directory as the writer holds
// it open, and is given the bare file name, so the file follows its trace
// when the trace directory is renamed (before the child starts or under it)
// and never reaches the trace that stands at the old name by then.
#include "trace/child_artifact.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/command.hpp"
#include "vyx_test.hpp"

namespace vyx {
namespace {

using test::fileExists;
using test::readFile;
using test::TempDir;

class ChildArtifactTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto w = TraceWriter::create(trace(), {});
    ASSERT_TRUE(w.has_value());
    writer.emplace(std::move(*w));
  }
  std::string trace() const { return tmp.file("t"); }
  // The shell commands that rename the trace and make another at its old name.
  std::string renameTrace() const {
    return "mv '" + trace() + "' '" + tmp.file("moved") + "' && mkdir -p '" + trace() + "/artifacts'";
  }
  // Runs `script` as the artifact's child is run: in its directory, with
  // its name as $1.
  Status child(const ChildArtifact& artifact, const std::string& script) const {
    return command::checkResult(
        command::runWithTimeoutIn(artifact.directory(), {"/bin/sh", "-c", script, "sh", artifact.name()}, 4096, 10000));
  }

  TempDir tmp;
  std::optional<TraceWriter> writer;
};

TEST_F(ChildArtifactTest, WrittenIntoTheTracesArtifacts) {
  auto video = ChildArtifact::prepare(*writer, "screenrecord.mp4");
  ASSERT_TRUE(video.has_value());
  EXPECT_EQ(video->name(), "screenrecord.mp4");
  ASSERT_TRUE(child(*video, "printf video > \"$1\""));
  auto kept = video->keep();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, trace() + "/artifacts/screenrecord.mp4");
  EXPECT_EQ(readFile(*kept), "video");

  // A failed child's cut-short copy goes; a child that wrote nothing leaves
  // nothing to keep.
  auto failed = ChildArtifact::prepare(*writer, "cut.mp4");
  ASSERT_TRUE(failed.has_value());
  ASSERT_FALSE(child(*failed, "printf 'cut sh' > \"$1\"; exit 1"));
  EXPECT_TRUE(fileExists(trace() + "/artifacts/cut.mp4"));
  failed->discard();
  EXPECT_FALSE(fileExists(trace() + "/artifacts/cut.mp4"));
  ASSERT_TRUE(child(*failed, "true"));
  EXPECT_EQ(failed->keep().error(), Error::FileNotFound);

  // A name is one file name of artifacts/, never a way out of it.
  for (const char* name : {"", ".", "..", "../trace.json", "sub/a.mp4"}) {
    auto bad = ChildArtifact::prepare(*writer, name);
    ASSERT_FALSE(bad.has_value()) << name;
    EXPECT_EQ(bad.error(), Error::FileNotFound) << name;
  }
}

// Renamed, and another trace made at the old name, before the child starts
// or by the child itself just before it writes: the file lands in the
// renamed trace, kept under the path the writer names its trace by, and the
// other trace's artifacts stay empty.
TEST_F(ChildArtifactTest, FollowsTheTraceWhenItIsRenamed) {
  for (bool underTheChild : {false, true}) {
    SCOPED_TRACE(underTheChild ? "under the child" : "before the child");
    writer.reset();
    std::filesystem::remove_all(trace());
    std::filesystem::remove_all(tmp.file("moved"));
    auto w = TraceWriter::create(trace(), {});
    ASSERT_TRUE(w.has_value());
    writer.emplace(std::move(*w));
    auto video = ChildArtifact::prepare(*writer, "screenrecord.mp4");
    ASSERT_TRUE(video.has_value());
    if (underTheChild) {
      ASSERT_TRUE(child(*video, renameTrace() + " && printf video > \"$1\""));
    } else {
      ASSERT_TRUE(child(*video, renameTrace()));
      ASSERT_TRUE(child(*video, "printf video > \"$1\""));
    }
    auto kept = video->keep();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, trace() + "/artifacts/screenrecord.mp4");
    EXPECT_EQ(readFile(tmp.file("moved/artifacts/screenrecord.mp4")), "video");
    EXPECT_TRUE(std::filesystem::is_empty(trace() + "/artifacts"));

    // A failed child's leftovers go from the renamed trace too.
    auto failed = ChildArtifact::prepare(*writer, "cut.mp4");
    ASSERT_TRUE(failed.has_value());
    ASSERT_FALSE(child(*failed, "printf 'cut sh' > \"$1\"; exit 1"));
    failed->discard();
    EXPECT_FALSE(fileExists(tmp.file("moved/artifacts/cut.mp4")));
    EXPECT_TRUE(std::filesystem::is_empty(trace() + "/artifacts"));
  }
}

}  // namespace
}  // namespace vyx
