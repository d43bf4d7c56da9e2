// A file that a child process writes for a trace ends in the trace writer's
// own artifacts/: in place while the trace directory keeps its name, moved in
// from a private directory once it has been renamed, and never in the trace
// that stands at the old name by then.
#include "trace/child_artifact.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "vyx_test.hpp"

namespace vyx {
namespace {

using test::fileExists;
using test::readFile;
using test::TempDir;
using test::writeFile;

class ChildArtifactTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto w = TraceWriter::create(trace(), {});
    ASSERT_TRUE(w.has_value());
    writer.emplace(std::move(*w));
    std::filesystem::create_directory(tmp.file("private"));
  }
  std::string trace() const { return tmp.file("t"); }
  // The trace renamed, and another one made at its old name.
  void renameTrace() {
    std::filesystem::rename(trace(), tmp.file("moved"));
    std::filesystem::create_directories(trace() + "/artifacts");
  }
  bool privateDirectoryEmpty() const { return std::filesystem::is_empty(tmp.file("private")); }

  TempDir tmp;
  std::optional<TraceWriter> writer;
};

TEST_F(ChildArtifactTest, WrittenInPlaceWhileTheTraceKeepsItsName) {
  auto video = ChildArtifact::prepare(*writer, "screenrecord.mp4", tmp.file("private"));
  ASSERT_TRUE(video.has_value());
  EXPECT_EQ(video->path(), trace() + "/artifacts/screenrecord.mp4");
  writeFile(video->path(), "video");
  auto kept = video->keep();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, trace() + "/artifacts/screenrecord.mp4");
  EXPECT_EQ(readFile(*kept), "video");

  // A failed child's leftovers go.
  auto failed = ChildArtifact::prepare(*writer, "cut.mp4", tmp.file("private"));
  ASSERT_TRUE(failed.has_value());
  writeFile(failed->path(), "cut sh");
  failed->discard();
  EXPECT_FALSE(fileExists(trace() + "/artifacts/cut.mp4"));
  EXPECT_TRUE(privateDirectoryEmpty());
}

TEST_F(ChildArtifactTest, MovedIntoTheRenamedTrace) {
  renameTrace();
  {
    auto video = ChildArtifact::prepare(*writer, "screenrecord.mp4", tmp.file("private"));
    ASSERT_TRUE(video.has_value());
    EXPECT_TRUE(video->path().starts_with(tmp.file("private") + "/vyx-artifact-")) << video->path();
    EXPECT_TRUE(video->path().ends_with("/screenrecord.mp4")) << video->path();
    writeFile(video->path(), "video");
    auto kept = video->keep();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, trace() + "/artifacts/screenrecord.mp4");  // named as the writer names its trace
    EXPECT_TRUE(privateDirectoryEmpty());
  }
  EXPECT_EQ(readFile(tmp.file("moved/artifacts/screenrecord.mp4")), "video");
  EXPECT_TRUE(std::filesystem::is_empty(trace() + "/artifacts"));

  // A child that failed, or never wrote, leaves nothing anywhere.
  for (bool wrote : {true, false}) {
    auto failed = ChildArtifact::prepare(*writer, "cut.mp4", tmp.file("private"));
    ASSERT_TRUE(failed.has_value());
    if (wrote) {
      writeFile(failed->path(), "cut sh");
      failed->discard();
    } else {
      EXPECT_FALSE(failed->keep().has_value());
    }
  }
  EXPECT_TRUE(privateDirectoryEmpty());
  EXPECT_FALSE(fileExists(tmp.file("moved/artifacts/cut.mp4")));
}

// Renamed after the child was given the in-place path but before it wrote:
// what it wrote went to the other trace and is not this one's.
TEST_F(ChildArtifactTest, RenamedUnderTheChild) {
  auto video = ChildArtifact::prepare(*writer, "screenrecord.mp4", tmp.file("private"));
  ASSERT_TRUE(video.has_value());
  renameTrace();
  writeFile(video->path(), "video");
  auto kept = video->keep();
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error(), Error::FileNotFound);
  EXPECT_FALSE(fileExists(tmp.file("moved/artifacts/screenrecord.mp4")));
}

// From a private directory on another file system the file is copied in
// whole. The other file system is a tmpfs mounted in a mount namespace of a
// child process; the test is skipped where that is not allowed.
TEST_F(ChildArtifactTest, CopiedInFromAnotherFileSystem) {
  renameTrace();
  const std::string mountPoint = tmp.file("private");
  const std::string video(300 * 1024, 'v');
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("vyx-private", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0) {
      ::_exit(97);
    }
    struct stat inside{};
    struct stat trace{};
    if (::stat(mountPoint.c_str(), &inside) != 0 || ::stat(tmp.path().c_str(), &trace) != 0 ||
        inside.st_dev == trace.st_dev) {
      ::_exit(97);
    }
    auto staged = ChildArtifact::prepare(*writer, "screenrecord.mp4", mountPoint);
    if (!staged) ::_exit(1);
    writeFile(staged->path(), video);
    auto kept = staged->keep();
    if (!kept) ::_exit(2);
    ::_exit(std::filesystem::is_empty(mountPoint) ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 97) GTEST_SKIP() << "cannot mount a tmpfs here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(tmp.file("moved/artifacts/screenrecord.mp4")), video);
  EXPECT_TRUE(std::filesystem::is_empty(trace() + "/artifacts"));
}

}  // namespace
}  // namespace vyx
