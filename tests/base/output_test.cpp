// The output module against real nodes made in a temporary folder: regular
// files, links, dangling links, FIFOs with and without a reader, a device
// made with mknod and a socket. Nothing here touches the machine's own /dev.
#include "base/output.hpp"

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
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "base/signals.hpp"
#include "vyx_test.hpp"

namespace vyx {
namespace {

using test::listDir;

using output::Existing;
using output::File;
using output::Target;

const std::string kPid = std::to_string(::getpid());

// The pid of a process that has ended.
std::string endedPid() {
  pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  return std::to_string(ended);
}

// Resolves `path` and writes `bytes` whole into it, as a shell's `>` would.
Status writeOutput(const std::string& path, std::string_view bytes, output::Options options = {}) {
  VYX_TRY_ASSIGN(auto target, Target::resolveUnguarded(path, options));
  VYX_TRY_ASSIGN(auto file, File::replaceOrWriteInto(std::move(target)));
  return file.writeWhole(bytes);
}

Expected<File> replacing(const std::string& path, size_t buffer = 0) {
  VYX_TRY_ASSIGN(auto target, Target::resolveUnguarded(path));
  return File::replaceOrWriteInto(std::move(target), buffer);
}

mode_t modeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

mode_t currentUmask() {
  mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// Binds a Unix socket at `path`; false when the path is too long for one.
bool makeSocket(const std::string& path) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  struct sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return false;
  std::copy(path.begin(), path.end(), addr.sun_path);
  return ::bind(fd.get(), reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0;
}

// Names already taken beside the target (a file, a link to a file the
// writer must not touch) are passed over, never written through.
TEST(Output, PassesOverTakenTemporaryNames) {
  test::TempDir dir;
  const std::string target = dir.file("doc.txt");
  test::writeFile(target, "old");
  test::writeFile(dir.file("victim"), "victim");
  test::writeFile(dir.file("doc.txt.vyx-tmp-" + kPid), "taken");
  std::filesystem::create_symlink(dir.file("victim"), dir.file("doc.txt.vyx-tmp-" + kPid + "-1"));

  ASSERT_TRUE(writeOutput(target, "new"));

  EXPECT_EQ(test::readFile(target), "new");
  EXPECT_EQ(test::readFile(dir.file("victim")), "victim");
  EXPECT_EQ(test::readFile(dir.file("doc.txt.vyx-tmp-" + kPid)), "taken");
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"doc.txt", "doc.txt.vyx-tmp-" + kPid,
                                                           "doc.txt.vyx-tmp-" + kPid + "-1", "victim"}));
}

// Whatever fails (the write, the rename, or the caller giving up), the old
// file stays whole and no temporary file is left.
TEST(Output, FailureKeepsTheOldFileAndLeavesNoTemporary) {
  test::TempDir dir;
  const std::string target = dir.file("doc.txt");
  test::writeFile(target, "old");

  Status tooBig = [&] {
    test::FileSizeLimit limit(100);
    return writeOutput(target, std::string(5000, 'x'));
  }();
  ASSERT_FALSE(tooBig);
  EXPECT_EQ(tooBig.error(), Error::FileTooBig);

  {
    auto released = replacing(target, 4096);
    ASSERT_TRUE(released);
    ASSERT_TRUE(released->writeAll("never committed"));
  }

  std::filesystem::create_directory(dir.file("sub"));
  test::writeFile(dir.file("sub/inside"), "x");
  Status overDirectory = writeOutput(dir.file("sub"), "new");
  EXPECT_FALSE(overDirectory);

  EXPECT_EQ(test::readFile(target), "old");
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"doc.txt", "sub"}));
}

// A move leaves the source with nothing to write or commit; a move
// assignment first discards the target's own temporary file.
TEST(Output, AMoveDiscardsTheTargetsFileAndEmptiesTheSource) {
  test::TempDir dir;
  auto first = replacing(dir.file("first.txt"));
  auto second = replacing(dir.file("second.txt"));
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->writeAll("first"));
  ASSERT_TRUE(second->writeAll("second"));
  *first = std::move(*second);
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"second.txt.vyx-tmp-" + kPid});
  EXPECT_EQ(second->writeAll("x").error(), Error::WriteFailed);
  EXPECT_EQ(second->commit().error(), Error::WriteFailed);
  File moved(std::move(*first));
  EXPECT_EQ(first->commit().error(), Error::WriteFailed);
  ASSERT_TRUE(moved.commit());
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"second.txt"});
  EXPECT_EQ(test::readFile(dir.file("second.txt")), "second");
}

// Beneath an open directory a link named as the target is replaced, and the
// file it points at is left alone; a regular file there keeps its mode; a
// name too long to take the suffix is written through a short temporary
// name.
TEST(Output, BeneathReplacesALinkAndLongNamesWork) {
  test::TempDir dir;
  test::writeFile(dir.file("victim"), "victim");
  std::filesystem::create_symlink(dir.file("victim"), dir.file("trace.json"));
  test::writeFile(dir.file("events.jsonl"), "old\n");
  ASSERT_EQ(::chmod(dir.file("events.jsonl").c_str(), 0640), 0);
  Fd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  for (const char* name : {"trace.json", "events.jsonl"}) {
    auto file = File::replaceBeneath(fd.get(), name);
    ASSERT_TRUE(file) << name;
    ASSERT_TRUE(file->writeAll("{}\n"));
    ASSERT_TRUE(file->commit());
  }
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("trace.json")));
  EXPECT_EQ(test::readFile(dir.file("trace.json")), "{}\n");
  EXPECT_EQ(test::readFile(dir.file("victim")), "victim");
  EXPECT_EQ(modeOf(dir.file("events.jsonl")), 0640u);
  EXPECT_EQ(File::replaceBeneath(fd.get(), "../escape").error(), Error::FileNotFound);

  const std::string longName = std::string(250, 'n');
  ASSERT_TRUE(writeOutput(dir.file(longName), "long"));
  EXPECT_EQ(test::readFile(dir.file(longName)), "long");
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"events.jsonl", longName, "trace.json", "victim"}));
}

// Temporary files of writers that ended are removed whichever name form
// they took; those of running processes stay, and so does every name that
// is not a temporary's, however much it looks like one.
TEST(Output, RemovesStaleTemporariesOfEitherNameForm) {
  const std::string dead = endedPid();

  test::TempDir dir;
  const std::vector<std::string> kept = {
      "m.json.vyx-tmp-" + kPid,
      "m.json.vyx-tmp-" + kPid + "-2",
      "m.json.vyx-tmp-" + dead + "-",
      "m.json.vyx-tmp-" + dead + "-0",
      "m.json.vyx-tmp-" + dead + "-x",
      "m.json.vyx-tmp--" + dead,
      "m.json.tmp-" + dead,
      "m.json.tmp-" + dead + "-3",
      ".vyx.tmp-" + dead,
  };
  for (const std::string& name : kept) test::writeFile(dir.file(name), "{}");
  test::writeFile(dir.file("m.json.vyx-tmp-" + dead), "{");
  test::writeFile(dir.file("m.json.vyx-tmp-" + dead + "-3"), "{");

  // A name too long for the suffix took none.
  test::writeFile(dir.file(".vyx-tmp-" + dead), "{");

  Fd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  output::removeStaleTemporaries(fd.get(), "m.json");
  output::removeStaleTemporaries(fd.get(), std::string(250, 'n'));

  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listDir(dir.path()), expected);
}

// An output behind links (a chain, relative to each link's own folder) is
// replaced beside the file at its end, where the temporaries of ended
// writers are swept first; the links stay as they were.
TEST(Output, LinksLeadToTheFileTheyPointTo) {
  test::TempDir dir;
  const std::string dead = endedPid();
  std::filesystem::create_directories(dir.file("a"));
  std::filesystem::create_directories(dir.file("b"));
  test::writeFile(dir.file("b/report.html"), "old");
  test::writeFile(dir.file("b/report.html.vyx-tmp-" + dead), "partial");
  test::writeFile(dir.file("a/link.vyx-tmp-" + dead), "not beside the target");
  std::filesystem::create_symlink("../b/report.html", dir.file("a/inner"));
  std::filesystem::create_symlink("inner", dir.file("a/link"));

  ASSERT_TRUE(writeOutput(dir.file("a/link"), "new"));

  EXPECT_EQ(test::readFile(dir.file("b/report.html")), "new");
  EXPECT_EQ(std::filesystem::read_symlink(dir.file("a/link")), "inner");
  EXPECT_EQ(std::filesystem::read_symlink(dir.file("a/inner")), "../b/report.html");
  EXPECT_EQ(listDir(dir.file("a")), (std::vector<std::string>{"inner", "link", "link.vyx-tmp-" + dead}));
  EXPECT_EQ(listDir(dir.file("b")), std::vector<std::string>{"report.html"});
}

// What cannot take an output is refused before anything is written, with
// an error naming it; nothing beside it changes.
TEST(Output, RefusedNodesAreLeftAlone) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.file("folder"));
  std::filesystem::create_symlink("folder", dir.file("to-folder"));
  std::filesystem::create_symlink("loop-b", dir.file("loop-a"));
  std::filesystem::create_symlink("loop-a", dir.file("loop-b"));
  std::filesystem::create_symlink("gone/none", dir.file("dangling"));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0666), 0);
  std::filesystem::create_symlink("fifo", dir.file("to-fifo"));
  const bool socket = makeSocket(dir.file("socket"));
  // A block device of numbers no driver has: never opened.
  const bool block = ::mknod(dir.file("block").c_str(), S_IFBLK | 0600, ::makedev(4095, 4095)) == 0;
  const std::vector<std::string> before = listDir(dir.path());

  struct Case {
    std::string name;
    Error error;
  };
  std::vector<Case> cases = {
      {"folder", Error::IsDir},
      {"to-folder", Error::IsDir},
      {"loop-a", Error::SymLinkLoop},
      {"dangling", Error::DanglingSymLink},
      {"fifo", Error::FifoHasNoReader},
      {"to-fifo", Error::FifoHasNoReader},
      {"folder/missing/x", Error::FileNotFound},
      {"folder/", Error::IsDir},
  };
  if (socket) cases.push_back({"socket", Error::OutputIsSocket});
  if (block) cases.push_back({"block", Error::OutputIsBlockDevice});
  for (const Case& c : cases) {
    auto target = Target::resolveUnguarded(dir.file(c.name));
    ASSERT_FALSE(target) << c.name;
    EXPECT_EQ(target.error(), c.error) << c.name;
  }
  EXPECT_EQ(listDir(dir.path()), before);
  EXPECT_TRUE(listDir(dir.file("folder")).empty());
}

// A FIFO is written straight into, and only a commit makes the bytes whole:
// nothing is renamed and the FIFO stays.
TEST(Output, FifoIsWrittenStraightInto) {
  test::TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  Fd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader.valid());

  auto target = Target::resolveUnguarded(fifo);
  ASSERT_TRUE(target);
  EXPECT_TRUE(target->isStream());
  auto file = File::replaceOrWriteInto(std::move(*target), 4096);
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

// A character device made in the test's folder (the null device's numbers)
// is written into where it stands, directly and through a link.
TEST(Output, CharacterDeviceIsWrittenIntoWhereItStands) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may make a device node";
  test::TempDir dir;
  const std::string device = dir.file("null");
  ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  std::filesystem::create_symlink("null", dir.file("to-null"));
  for (const std::string& path : {device, dir.file("to-null")}) {
    ASSERT_TRUE(writeOutput(path, "discarded")) << path;
  }
  struct stat st{};
  ASSERT_EQ(::lstat(device.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_rdev, ::makedev(1, 3));
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"null", "to-null"}));
}

// A replaced file keeps its permission bits, directly and through a link,
// and as root its owner and group; a new file gets 0666 less the umask.
TEST(Output, ReplacedFileKeepsItsMode) {
  test::TempDir dir;
  test::writeFile(dir.file("private"), "old");
  ASSERT_EQ(::chmod(dir.file("private").c_str(), 0600), 0);
  test::writeFile(dir.file("shared"), "old");
  ASSERT_EQ(::chmod(dir.file("shared").c_str(), 0664), 0);
  std::filesystem::create_symlink("private", dir.file("link"));

  for (const char* name : {"private", "shared", "link", "new"}) ASSERT_TRUE(writeOutput(dir.file(name), "new")) << name;

  EXPECT_EQ(modeOf(dir.file("private")), 0600u);
  EXPECT_EQ(modeOf(dir.file("shared")), 0664u);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link")));
  EXPECT_EQ(modeOf(dir.file("new")), 0666u & ~currentUmask());
  EXPECT_EQ(test::readFile(dir.file("private")), "new");

  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.file("shared").c_str(), 1234, 5678), 0);
    ASSERT_TRUE(writeOutput(dir.file("shared"), "again"));
    struct stat st{};
    ASSERT_EQ(::stat(dir.file("shared").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
  }
}

// A new file appears under its name only once it is whole, never over
// anything there: whatever stands at the name (even a dangling link or a
// FIFO) refuses it, and a name taken while the file was written fails the
// publication and is left as it was. Directories made for it go again when
// it is not written.
TEST(Output, NewFileAppearsWholeAndNeverReplaces) {
  test::TempDir dir;
  const output::Options fresh{Existing::refuse, true};
  test::writeFile(dir.file("file"), "old");
  std::filesystem::create_symlink("missing", dir.file("dangling"));
  std::filesystem::create_symlink("file", dir.file("link"));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0666), 0);
  for (const char* name : {"file", "dangling", "link", "fifo"}) {
    auto target = Target::resolveUnguarded(dir.file(name), fresh);
    ASSERT_FALSE(target) << name;
    EXPECT_EQ(target.error(), Error::PathAlreadyExists) << name;
  }

  // Published only once whole: the check just before publishing finds the
  // temporary complete and the name still free.
  auto target = Target::resolveUnguarded(dir.file("a/b/draft.json"), fresh);
  ASSERT_TRUE(target);
  std::vector<std::string> seen;
  target->checkBeforePublishing([&](int, std::string_view) -> Expected<Target::PublishHold> {
    seen = listDir(dir.file("a/b"));
    return {};
  });
  ASSERT_TRUE(output::writeGeneratedFile(std::move(*target), "{\"name\":\"draft\"}\n"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].rfind("draft.json.vyx-tmp-" + kPid, 0), 0u);
  EXPECT_EQ(test::readFile(dir.file("a/b/draft.json")), "{\"name\":\"draft\"}\n");
  EXPECT_EQ(listDir(dir.file("a/b")), std::vector<std::string>{"draft.json"});

  // A name taken by the time the file is published stays as it was.
  target = Target::resolveUnguarded(dir.file("c/d/late.json"), fresh);
  ASSERT_TRUE(target);
  target->checkBeforePublishing([&](int, std::string_view) -> Expected<Target::PublishHold> {
    test::writeFile(dir.file("c/d/late.json"), "theirs");
    return {};
  });
  EXPECT_EQ(output::writeGeneratedFile(std::move(*target), "mine").error(), Error::PathAlreadyExists);
  EXPECT_EQ(test::readFile(dir.file("c/d/late.json")), "theirs");
  EXPECT_EQ(listDir(dir.file("c/d")), std::vector<std::string>{"late.json"});

  // Given up, it takes the directories made for it along.
  target = Target::resolveUnguarded(dir.file("e/f/given-up.json"), fresh);
  ASSERT_TRUE(target);
  bool made = false;
  target->checkBeforePublishing([&](int, std::string_view) -> Expected<Target::PublishHold> {
    made = test::fileExists(dir.file("e/f"));
    return fail(Error::Interrupted);
  });
  EXPECT_EQ(output::writeGeneratedFile(std::move(*target), "x").error(), Error::Interrupted);
  EXPECT_TRUE(made);
  EXPECT_FALSE(test::fileExists(dir.file("e")));
}

// Where a file lands: the kernel resolves what exists, links and ".."
// alike, and the names still to be made follow as written; a ".." beneath
// a missing directory names nothing, as in a shell.
TEST(Output, LandingPathResolvesWhatExists) {
  test::TempDir dir;
  const std::string real = std::filesystem::canonical(dir.path()).string();
  std::filesystem::create_directories(dir.file("real/sub"));
  std::filesystem::create_symlink("real/sub", dir.file("alias"));
  EXPECT_EQ(output::landingPath(dir.file("alias/x.json")), real + "/real/sub/x.json");
  // ".." after a link goes up from where the link leads.
  EXPECT_EQ(output::landingPath(dir.file("alias/../new/deeper/x")), real + "/real/new/deeper/x");
  EXPECT_EQ(output::landingPath("/"), "/");
  for (const char* missing : {"new/../real", "new/../real/x", "real/new/../x", "new/.."}) {
    auto landing = output::landingPath(dir.file(missing));
    ASSERT_FALSE(landing) << missing;
    EXPECT_EQ(landing.error(), Error::FileNotFound) << missing;
  }
  const std::string cwd = std::filesystem::current_path().string();
  ASSERT_EQ(::chdir(dir.file("real").c_str()), 0);
  EXPECT_EQ(output::landingPath("sub/x"), real + "/real/sub/x");
  EXPECT_EQ(output::landingPath(""), real + "/real");
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
}

// Runs `body` in a forked copy of the test and returns its exit status, or
// 128 + the signal that ended it; for what changes the process (its working
// directory, its signal handlers).
int inChild(const std::function<int()>& body) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Recorded at start-up, the descriptors the caller handed over may be named
// as outputs, written where they stand as a `>>` redirection left them; a
// number the program opened itself is refused however it is named, with
// nothing written.
TEST(Output, OnlyHandedOverDescriptorsMayBeNamed) {
  test::TempDir dir;
  const std::string log = dir.file("log");
  test::writeFile(log, "earlier\n");
  Fd appending(::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_TRUE(appending.valid());
  struct stat before{};
  ASSERT_EQ(::stat(log.c_str(), &before), 0);
  // The record is made once, at start-up: here in a copy of the test.
  EXPECT_EQ(inChild([&] {
              output::recordInheritedDescriptors();
              Fd own(::open(dir.file("own").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
              if (!own.valid()) return 2;
              const std::string number = std::to_string(own.get());
              std::filesystem::create_symlink("/proc/self/fd/" + number, dir.file("to-own"));

              const std::string handed = std::to_string(appending.get());
              for (const std::string& path : {"/dev/fd/" + handed, "/proc/self/fd/" + handed}) {
                EXPECT_TRUE(writeOutput(path, "report\n")) << path;
              }
              for (const std::string& path : {"/dev/fd/" + number, "/proc/self/fd/" + number,
                                              "/proc/" + std::to_string(::getpid()) + "/fd/" + number,
                                              dir.file("to-own"), std::string("/dev/fd/999")}) {
                auto target = Target::resolveUnguarded(path);
                EXPECT_EQ(target ? Error::Unexpected : target.error(), Error::OutputDescriptorNotInherited) << path;
              }
              return ::testing::Test::HasFailure() ? 1 : 0;
            }),
            0);

  EXPECT_EQ(test::readFile(log), "earlier\nreport\nreport\n");
  EXPECT_EQ(test::readFile(dir.file("own")), "");
  struct stat after{};
  ASSERT_EQ(::stat(log.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"log", "own", "to-own"}));
}

// A ".." after a directory that does not exist names nothing, as in a
// shell: whatever stands beside the missing directory is left alone, with
// or without directories to make, and nothing is made. A ".." among names
// that exist is the kernel's to resolve.
TEST(Output, MissingDirectoryThenDotDotNamesNothing) {
  test::TempDir dir;
  test::writeFile(dir.file("target"), "old");
  std::filesystem::create_symlink("target", dir.file("link"));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0666), 0);
  std::filesystem::create_directories(dir.file("real"));
  const bool device = ::mknod(dir.file("nul").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  const std::vector<std::string> before = listDir(dir.path());

  for (const output::Options& options :
       {output::Options{}, output::generatedFile(true), output::generatedFile(false)}) {
    for (const char* path : {"missing/../link", "missing/../fifo", "missing/../nul", "missing/../target",
                             "missing/a/../../t2.vyxtrace", "real/missing/../../target", "missing/.."}) {
      auto target = Target::resolveUnguarded(dir.file(path), options);
      ASSERT_FALSE(target) << path;
      EXPECT_EQ(target.error(), Error::FileNotFound) << path;
    }
  }
  // Names still to be made may not climb back out of themselves.
  auto climbing = Target::resolveUnguarded(dir.file("real/new/../x.json"), output::generatedFile(true));
  ASSERT_FALSE(climbing);
  EXPECT_EQ(climbing.error(), Error::FileNotFound);
  EXPECT_EQ(listDir(dir.path()), before);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link")));
  EXPECT_EQ(test::readFile(dir.file("target")), "old");
  if (device) {
    struct stat st{};
    ASSERT_EQ(::lstat(dir.file("nul").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }

  ASSERT_TRUE(writeOutput(dir.file("real/../target"), "new"));
  EXPECT_EQ(test::readFile(dir.file("target")), "new");
}

// Once the working directory is removed, a relative output has nowhere to
// go: it fails as the kernel fails it, and nothing is written anywhere.
TEST(Output, RemovedWorkingDirectoryTakesNoRelativeOutput) {
  test::TempDir dir;
  const std::string gone = dir.file("gone");
  const std::string name = "vyx-removed-cwd-" + kPid;
  EXPECT_EQ(inChild([&] {
              if (::mkdir(gone.c_str(), 0777) != 0 || ::chdir(gone.c_str()) != 0 || ::rmdir(gone.c_str()) != 0) {
                return 10;
              }
              for (const output::Options& options : {output::Options{}, output::generatedFile(false)}) {
                for (const std::string& path : {name + ".html", name + "/d.json", "./" + name}) {
                  auto target = Target::resolveUnguarded(path, options);
                  if (target || target.error() != Error::FileNotFound) return 11;
                }
              }
              auto landing = output::landingPath(name);
              return landing || landing.error() != Error::FileNotFound ? 12 : 0;
            }),
            0);
  EXPECT_FALSE(test::fileExists("/" + name + ".html"));
  EXPECT_FALSE(test::fileExists("/" + name));
}

// A check the target carries runs once more through the directory the file
// lands in, just before it is published: its refusal leaves the old file
// and no temporary.
TEST(Output, CheckBeforePublishingRunsWhereTheFileLands) {
  test::TempDir dir;
  test::writeFile(dir.file("d/doc.txt"), "old");
  auto target = Target::resolveUnguarded(dir.file("d/doc.txt"));
  ASSERT_TRUE(target);
  bool refuse = true;
  std::string seen;
  target->checkBeforePublishing([&](int dirFd, std::string_view name) -> vyx::Expected<Target::PublishHold> {
    struct stat at{};
    struct stat d{};
    EXPECT_EQ(::fstat(dirFd, &at), 0);
    EXPECT_EQ(::stat(dir.file("d").c_str(), &d), 0);
    EXPECT_TRUE(at.st_dev == d.st_dev && at.st_ino == d.st_ino);
    seen = std::string(name);
    if (refuse) return fail(Error::TraceDirectoryInUse);
    return Target::PublishHold{};
  });
  auto file = File::replaceOrWriteInto(std::move(*target));
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->writeAll("new"));
  EXPECT_EQ(file->commit().error(), Error::TraceDirectoryInUse);
  EXPECT_EQ(seen, "doc.txt");
  EXPECT_EQ(test::readFile(dir.file("d/doc.txt")), "old");
  EXPECT_EQ(listDir(dir.file("d")), std::vector<std::string>{"doc.txt"});

  refuse = false;
  target = Target::resolveUnguarded(dir.file("d/new/doc.txt"), output::generatedFile(false));
  ASSERT_TRUE(target);
  target->checkBeforePublishing([&](int, std::string_view name) -> vyx::Expected<Target::PublishHold> {
    seen = std::string(name) + " in " + (test::fileExists(dir.file("d/new")) ? "made" : "missing");
    return Target::PublishHold{};
  });
  ASSERT_TRUE(output::writeGeneratedFile(std::move(*target), "x"));
  EXPECT_EQ(seen, "doc.txt in made");
}

// Where a file system cannot publish or keep modes our way, the output
// still lands: a link that says EEXIST but was made counts as made; with
// neither renameat2's RENAME_NOREPLACE nor links the name is created
// exclusively and filled; a refused chmod or chown keeps the file system's
// mode. Any other failure still fails, the old file kept.
TEST(Output, PublishesWhereTheFileSystemCannotDoItOurWay) {
  using Calls = output::SystemCalls;
  auto noFlag = [](int, const char*, int, const char*, unsigned) {
    errno = EINVAL;
    return -1;
  };
  auto noLinks = [](int, const char*, int, const char*, int) {
    errno = EPERM;
    return -1;
  };
  auto linkSaysExists = [](int a, const char* b, int c, const char* d, int e) {
    if (::linkat(a, b, c, d, e) != 0) return -1;
    errno = EEXIST;
    return -1;
  };
  auto refused = [](int, mode_t) {
    errno = EPERM;
    return -1;
  };
  auto notSupported = [](int, mode_t) {
    errno = ENOTSUP;
    return -1;
  };
  auto ioError = [](int, mode_t) {
    errno = EIO;
    return -1;
  };
  auto noChown = [](int, uid_t, gid_t) {
    errno = EPERM;
    return -1;
  };
  const Calls real = output::realSystemCalls();
  struct Case {
    const char* name;
    Calls calls;
    Error error;  // Error::OutOfMemory: none expected
  };
  Calls copying = real;
  copying.renameat2 = noFlag;
  copying.linkat = noLinks;
  Calls nfs = real;
  nfs.renameat2 = noFlag;
  nfs.linkat = linkSaysExists;
  Calls noModes = real;
  noModes.fchmod = refused;
  noModes.fchown = noChown;
  Calls unsupportedModes = real;
  unsupportedModes.fchmod = notSupported;
  Calls failingModes = real;
  failingModes.fchmod = ioError;
  const Case cases[] = {{"copying", copying, Error::OutOfMemory},
                        {"nfs", nfs, Error::OutOfMemory},
                        {"no modes", noModes, Error::OutOfMemory},
                        {"unsupported modes", unsupportedModes, Error::OutOfMemory},
                        {"failing modes", failingModes, Error::InputOutput}};
  for (const Case& c : cases) {
    test::TempDir dir;
    const std::string fresh = dir.file("fresh.json");
    const std::string old = dir.file("old.json");
    test::writeFile(old, "old");
    ASSERT_EQ(::chmod(old.c_str(), 0640), 0);
    output::SystemCallsForTests seam(c.calls);

    auto created = [&](const std::string& path, std::string_view bytes, bool takenMeanwhile) -> Status {
      VYX_TRY_ASSIGN(auto target, Target::resolveUnguarded(path, output::generatedFile(false)));
      if (takenMeanwhile) {
        target.checkBeforePublishing([path](int, std::string_view) -> Expected<Target::PublishHold> {
          test::writeFile(path, "theirs");
          return {};
        });
      }
      return output::writeGeneratedFile(std::move(target), bytes);
    };
    ASSERT_TRUE(created(fresh, "fresh", false)) << c.name;
    EXPECT_EQ(test::readFile(fresh), "fresh") << c.name;
    // A name taken by the time the file is published stays as it was.
    EXPECT_EQ(created(dir.file("late.json"), "mine", true).error(), Error::PathAlreadyExists) << c.name;
    EXPECT_EQ(test::readFile(dir.file("late.json")), "theirs") << c.name;

    Status replaced = writeOutput(old, "new");
    if (c.error == Error::OutOfMemory) {
      ASSERT_TRUE(replaced) << c.name;
      EXPECT_EQ(test::readFile(old), "new") << c.name;
    } else {
      ASSERT_FALSE(replaced) << c.name;
      EXPECT_EQ(replaced.error(), c.error) << c.name;
      EXPECT_EQ(test::readFile(old), "old") << c.name;
    }
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"fresh.json", "late.json", "old.json"})) << c.name;
  }
}

// The signal the test's creation of a temporary raises.
int raisedSignal = SIGTERM;

// A stop signal that arrives while a temporary is being created waits until
// it is registered, so the exiting answer finds it and removes it.
TEST(Output, StopSignalAsTheTemporaryAppearsStillRemovesIt) {
  test::TempDir dir;
  for (int sig : signals::kSignals) {
    int status = inChild([&] {
      signals::Handlers handlers(signals::Answer::exit);
      raisedSignal = sig;
      output::SystemCalls calls = output::realSystemCalls();
      calls.openat = [](int at, const char* path, int flags, mode_t mode) {
        int fd = output::realSystemCalls().openat(at, path, flags, mode);
        ::raise(raisedSignal);
        return fd;
      };
      output::SystemCallsForTests seam(calls);
      auto target = Target::resolveUnguarded(dir.file("b.vyxtrace"));
      if (!target) return 2;
      (void)File::replaceOrWriteInto(std::move(*target));
      return 3;
    });
    EXPECT_EQ(status, 128 + sig);
    EXPECT_TRUE(listDir(dir.path()).empty()) << sig;
  }
}

// Temporaries of this module are known by name wherever they stand.
TEST(Output, KnowsItsTemporariesByName) {
  for (const char* name :
       {"snapshot-1.xml.vyx-tmp-3719", "a.json.vyx-tmp-12-3", ".vyx-tmp-99", "x.vyx-tmp-1.vyx-tmp-2"}) {
    EXPECT_TRUE(output::isTemporaryName(name)) << name;
  }
  // A user's names that only look like ours are files like any other.
  for (const char* name : {"snapshot-1.xml", "snapshot-1.xml.tmp-3719", "backup.tmp-20240101", ".vyx.tmp-99",
                           "a.vyx-tmp-", "a.vyx-tmp-0", "a.vyx-tmp-012", "a.vyx-tmp-1-", "a.vyx-tmp-x", "a.vyx-tmp-1-0",
                           "a.vyx-tmp-+1", "a.vyx-tmp-1234567890", "a.vyx-tmp-1.tmp-2"}) {
    EXPECT_FALSE(output::isTemporaryName(name)) << name;
  }
}

}  // namespace
}  // namespace vyx
