#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "vyx_test.hpp"

namespace vyx {
namespace {

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const std::string kPid = std::to_string(::getpid());

// The pid of a process that has ended.
std::string endedPid() {
  pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  return std::to_string(ended);
}

// Names already taken beside the target (a file, a link to a file the
// writer must not touch) are passed over, never written through.
TEST(AtomicFile, PassesOverTakenTemporaryNames) {
  test::TempDir dir;
  const std::string target = dir.file("doc.txt");
  test::writeFile(target, "old");
  test::writeFile(dir.file("victim"), "victim");
  test::writeFile(dir.file("doc.txt.tmp-" + kPid), "taken");
  std::filesystem::create_symlink(dir.file("victim"), dir.file("doc.txt.tmp-" + kPid + "-1"));

  ASSERT_TRUE(atomic_file::writeWhole(target, "new"));

  EXPECT_EQ(test::readFile(target), "new");
  EXPECT_EQ(test::readFile(dir.file("victim")), "victim");
  EXPECT_EQ(test::readFile(dir.file("doc.txt.tmp-" + kPid)), "taken");
  EXPECT_EQ(listDir(dir.path()),
            (std::vector<std::string>{"doc.txt", "doc.txt.tmp-" + kPid, "doc.txt.tmp-" + kPid + "-1", "victim"}));
}

// Whatever fails (the write, the rename, or the caller giving up), the old
// file stays whole and no temporary file is left.
TEST(AtomicFile, FailureKeepsTheOldFileAndLeavesNoTemporary) {
  test::TempDir dir;
  const std::string target = dir.file("doc.txt");
  test::writeFile(target, "old");

  Status tooBig = [&] {
    test::FileSizeLimit limit(100);
    return atomic_file::writeWhole(target, std::string(5000, 'x'));
  }();
  ASSERT_FALSE(tooBig);
  EXPECT_EQ(tooBig.error(), Error::FileTooBig);

  {
    auto released = atomic_file::AtomicFile::create(target, 4096);
    ASSERT_TRUE(released);
    ASSERT_TRUE(released->writeAll("never committed"));
  }

  std::filesystem::create_directory(dir.file("sub"));
  test::writeFile(dir.file("sub/inside"), "x");
  Status overDirectory = atomic_file::writeWhole(dir.file("sub"), "new");
  EXPECT_FALSE(overDirectory);

  EXPECT_EQ(test::readFile(target), "old");
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"doc.txt", "sub"}));
}

// A move leaves the source with nothing to write or commit; a move
// assignment first discards the target's own temporary file.
TEST(AtomicFile, AMoveDiscardsTheTargetsFileAndEmptiesTheSource) {
  test::TempDir dir;
  auto first = atomic_file::AtomicFile::create(dir.file("first.txt"));
  auto second = atomic_file::AtomicFile::create(dir.file("second.txt"));
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->writeAll("first"));
  ASSERT_TRUE(second->writeAll("second"));
  *first = std::move(*second);
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"second.txt.tmp-" + kPid});
  EXPECT_EQ(second->writeAll("x").error(), Error::WriteFailed);
  EXPECT_EQ(second->commit().error(), Error::WriteFailed);
  atomic_file::AtomicFile moved(std::move(*first));
  EXPECT_EQ(first->commit().error(), Error::WriteFailed);
  ASSERT_TRUE(moved.commit());
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"second.txt"});
  EXPECT_EQ(test::readFile(dir.file("second.txt")), "second");
}

// Beneath an open directory a link named as the target is replaced, and the
// file it points at is left alone; a name too long to take the suffix is
// written through a short temporary name.
TEST(AtomicFile, BeneathReplacesALinkAndLongNamesWork) {
  test::TempDir dir;
  test::writeFile(dir.file("victim"), "victim");
  std::filesystem::create_symlink(dir.file("victim"), dir.file("trace.json"));
  Fd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  auto file = atomic_file::AtomicFile::createBeneath(fd.get(), "trace.json");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->writeAll("{}\n"));
  ASSERT_TRUE(file->commit());
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("trace.json")));
  EXPECT_EQ(test::readFile(dir.file("trace.json")), "{}\n");
  EXPECT_EQ(test::readFile(dir.file("victim")), "victim");

  const std::string longName = std::string(250, 'n');
  ASSERT_TRUE(atomic_file::writeWhole(dir.file(longName), "long"));
  EXPECT_EQ(test::readFile(dir.file(longName)), "long");
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{longName, "trace.json", "victim"}));
}

// Temporary files of writers that ended are removed whichever name form
// they took; those of running processes and other names stay.
TEST(AtomicFile, RemovesStaleTemporariesOfEitherNameForm) {
  const std::string dead = endedPid();

  test::TempDir dir;
  const std::vector<std::string> kept = {
      "m.json.tmp-" + kPid,        "m.json.tmp-" + kPid + "-2", "m.json.tmp-" + dead + "-",
      "m.json.tmp-" + dead + "-0", "m.json.tmp-" + dead + "-x", "m.json.tmp--" + dead,
  };
  for (const std::string& name : kept) test::writeFile(dir.file(name), "{}");
  test::writeFile(dir.file("m.json.tmp-" + dead), "{");
  test::writeFile(dir.file("m.json.tmp-" + dead + "-3"), "{");

  // A name too long for the suffix took the short stem.
  test::writeFile(dir.file(".vyx.tmp-" + dead), "{");

  atomic_file::removeStaleTemporaries(dir.file("m.json"));
  atomic_file::removeStaleTemporaries(dir.file(std::string(250, 'n')));

  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listDir(dir.path()), expected);
}

// An output behind links (a chain, relative to each link's own folder) is
// replaced beside the file at its end, where the temporaries of ended
// writers are swept first; the links stay as they were.
TEST(AtomicFileOutput, LinksLeadToTheFileTheyPointTo) {
  test::TempDir dir;
  const std::string dead = endedPid();
  std::filesystem::create_directories(dir.file("a"));
  std::filesystem::create_directories(dir.file("b"));
  test::writeFile(dir.file("b/report.html"), "old");
  test::writeFile(dir.file("b/report.html.tmp-" + dead), "partial");
  test::writeFile(dir.file("a/link.tmp-" + dead), "not beside the target");
  std::filesystem::create_symlink("../b/report.html", dir.file("a/inner"));
  std::filesystem::create_symlink("inner", dir.file("a/link"));

  ASSERT_TRUE(atomic_file::writeOutput(dir.file("a/link"), "new"));

  EXPECT_EQ(test::readFile(dir.file("b/report.html")), "new");
  EXPECT_EQ(std::filesystem::read_symlink(dir.file("a/link")), "inner");
  EXPECT_EQ(std::filesystem::read_symlink(dir.file("a/inner")), "../b/report.html");
  EXPECT_EQ(listDir(dir.file("a")), (std::vector<std::string>{"inner", "link", "link.tmp-" + dead}));
  EXPECT_EQ(listDir(dir.file("b")), std::vector<std::string>{"report.html"});
}

// What cannot take an output is refused before anything is written, with
// an error naming it; nothing beside it changes.
TEST(AtomicFileOutput, RefusedNodesAreLeftAlone) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.file("folder"));
  std::filesystem::create_symlink("folder", dir.file("to-folder"));
  std::filesystem::create_symlink("loop-b", dir.file("loop-a"));
  std::filesystem::create_symlink("loop-a", dir.file("loop-b"));
  std::filesystem::create_symlink("gone/none", dir.file("dangling"));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0666), 0);
  // A block device of numbers no driver has: never opened.
  const bool block = ::mknod(dir.file("block").c_str(), S_IFBLK | 0600, ::makedev(4095, 4095)) == 0;
  const std::vector<std::string> before = listDir(dir.path());

  struct Case {
    std::string name;
    Error error;
  };
  std::vector<Case> cases = {
      {"folder", Error::IsDir},         {"to-folder", Error::IsDir},
      {"loop-a", Error::SymLinkLoop},   {"dangling", Error::DanglingSymLink},
      {"fifo", Error::FifoHasNoReader}, {"folder/missing/x", Error::FileNotFound},
  };
  if (block) cases.push_back({"block", Error::OutputIsBlockDevice});
  for (const Case& c : cases) {
    auto file = atomic_file::AtomicFile::createOutput(dir.file(c.name));
    ASSERT_FALSE(file) << c.name;
    EXPECT_EQ(file.error(), c.error) << c.name;
  }
  EXPECT_EQ(listDir(dir.path()), before);
  EXPECT_TRUE(listDir(dir.file("folder")).empty());
}

// A FIFO is written straight into, and only a commit makes the bytes whole:
// nothing is renamed and the FIFO stays.
TEST(AtomicFileOutput, FifoIsWrittenStraightInto) {
  test::TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  Fd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader.valid());

  auto file = atomic_file::AtomicFile::createOutput(fifo, 4096);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->writeAll("bytes"));
  char buffer[16];
  EXPECT_LT(::read(reader.get(), buffer, sizeof buffer), 0);  // still buffered
  ASSERT_TRUE(file->commit());
  ASSERT_EQ(::read(reader.get(), buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "bytes");
  struct stat st{};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"fifo"});
}

// A descriptor of our own named as a shell names one (/dev/fd/<n>) is
// written into where it stands, as `>>` left it: the file behind it is
// neither replaced nor truncated.
TEST(AtomicFileOutput, OwnDescriptorIsWrittenWhereItStands) {
  test::TempDir dir;
  const std::string log = dir.file("log");
  test::writeFile(log, "earlier\n");
  Fd appending(::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_TRUE(appending.valid());
  struct stat before{};
  ASSERT_EQ(::stat(log.c_str(), &before), 0);

  ASSERT_TRUE(atomic_file::writeOutput("/dev/fd/" + std::to_string(appending.get()), "report\n"));
  EXPECT_EQ(test::readFile(log), "earlier\nreport\n");
  struct stat after{};
  ASSERT_EQ(::stat(log.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"log"});
}

}  // namespace
}  // namespace vyx
