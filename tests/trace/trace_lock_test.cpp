// The lock that makes one writer the owner of a trace directory: a second
// writer fails at once, readers that rewrite a file are waited for, and the
// lock always lies on the directory the path names.
#include "trace/trace_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "fake_clock.hpp"
#include "trace/trace.hpp"
#include "trace/trace_files.hpp"
#include "vyx_test.hpp"

namespace vyx {
namespace {

using test::readFile;
using test::TempDir;

// A fake clock that runs a step of the test whenever the code sleeps on it.
class SteppingClock final : public Clock {
 public:
  int64_t monotonicMs() override { return clock.monotonicMs(); }
  int64_t wallClockMs() override { return clock.wallClockMs(); }
  void sleepMs(uint64_t ms) override {
    clock.sleepMs(ms);
    if (onSleep) onSleep();
  }
  FakeClock clock;
  std::function<void()> onSleep;
};

Fd openDir(const std::string& path) { return std::move(*trace_files::openDirectory(path)); }

// What a reader finds: true when no writer holds the directory.
bool freeForReaders(const std::string& path) {
  Fd fd = openDir(path);
  return *trace_lock::tryShared(fd.get());
}

TEST(TraceLock, SecondWriterFailsAtOnceAndLeavesTheFirstTraceAlone) {
  TempDir tmp;
  const std::string dir = tmp.file("a/trace");  // made with its parents
  FakeClock clock;
  std::filesystem::create_directories(tmp.file("links"));
  std::filesystem::create_directory_symlink(tmp.file("a"), tmp.file("links/a"));
  {
    auto first = TraceWriter::create(dir, {}, clock);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(first->startManifest("first", std::nullopt));
    ASSERT_TRUE(first->recordEvent("a", [](JsonObjectWriter&) {}));
    ASSERT_TRUE(first->writeArtifact("a.xml", "<x/>"));
    const std::string manifest = readFile(dir + "/trace.json");
    const std::string events = readFile(dir + "/events.jsonl");
    EXPECT_FALSE(freeForReaders(dir));

    // However the directory is named.
    for (const std::string& path : {dir, dir + "/", tmp.file("a/./trace"), tmp.file("links/a/trace")}) {
      auto second = TraceWriter::create(path, {}, clock);
      ASSERT_FALSE(second.has_value()) << path;
      EXPECT_EQ(second.error(), Error::TraceDirectoryInUse) << path;
    }
    EXPECT_EQ(clock.sleeps(), 0u);  // no waiting on a writer
    EXPECT_EQ(readFile(dir + "/trace.json"), manifest);
    EXPECT_EQ(readFile(dir + "/events.jsonl"), events);
    EXPECT_EQ(readFile(dir + "/artifacts/a.xml"), "<x/>");
    ASSERT_TRUE(first->recordEvent("b", [](JsonObjectWriter&) {}));  // the first goes on
  }
  // Free again once the writer is gone.
  EXPECT_TRUE(freeForReaders(dir));
  EXPECT_TRUE(TraceWriter::create(dir, {}, clock).has_value());
}

TEST(TraceLock, WriterWaitsForReadersOnly) {
  TempDir tmp;
  const std::string dir = tmp.file("trace");
  std::filesystem::create_directories(dir);
  Fd reader = openDir(dir);
  ASSERT_TRUE(*trace_lock::tryShared(reader.get()));
  EXPECT_TRUE(freeForReaders(dir));  // readers share it

  // A reader done within the wait: the writer takes the directory.
  SteppingClock clock;
  clock.onSleep = [&] { trace_lock::unlockShared(reader.get()); };
  auto taken = TraceDirectoryLock::acquire(dir, clock);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(clock.clock.sleeps(), 1u);
  EXPECT_FALSE(*trace_lock::tryShared(reader.get()));
  taken = fail(Error::Unexpected);

  // A reader that never lets go: the writer gives up after the wait.
  ASSERT_TRUE(*trace_lock::tryShared(reader.get()));
  FakeClock plain;
  auto refused = TraceDirectoryLock::acquire(dir, plain);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Error::TraceDirectoryInUse);
  EXPECT_EQ(plain.sleptMs(), static_cast<uint64_t>(TraceDirectoryLock::kReaderWaitMs));
}

TEST(TraceLock, DirectoryReplacedBeforeTheLockIsOpenedAgain) {
  TempDir tmp;
  const std::string dir = tmp.file("trace");
  std::filesystem::create_directories(dir);
  Fd reader = openDir(dir);
  ASSERT_TRUE(*trace_lock::tryShared(reader.get()));

  // The writer opens the directory, waits on the reader, and meanwhile the
  // directory is moved away and another made in its place.
  SteppingClock clock;
  clock.onSleep = [&] {
    std::filesystem::rename(dir, tmp.file("old"));
    std::filesystem::create_directories(dir);
    trace_lock::unlockShared(reader.get());
  };
  auto lock = TraceDirectoryLock::acquire(dir, clock);
  ASSERT_TRUE(lock.has_value());
  EXPECT_FALSE(freeForReaders(dir));
  EXPECT_TRUE(freeForReaders(tmp.file("old")));
}

}  // namespace
}  // namespace vyx
