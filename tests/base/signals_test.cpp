// The signal answers: what the interrupting answer ends (sleeps, waits for
// input, children in flight, children not yet started) and what a clean-up
// scope lets run; and the exiting answer, which removes the temporary files
// of an atomic write and ends the child in flight. Signals are raised for
// real, at the test process itself or at a forked copy of it.
#include "base/signals.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "base/command.hpp"
#include "base/output.hpp"
#include "base/stdio.hpp"
#include "spawned.hpp"
#include "vyx_test.hpp"

namespace {

namespace signals = vyx::signals;
using vyx::Error;
using vyx::test::readFile;
using vyx::test::TempDir;

// Whether the process has ended (gone, or a zombie nobody reaped yet).
bool ended(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

pid_t pidIn(const std::string& path) {
  std::string text = readFile(path);
  return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

TEST(Signals, WithoutHandlersNothingIsInterrupted) {
  EXPECT_FALSE(signals::interrupted());
  EXPECT_EQ(signals::received(), 0u);
  auto r = vyx::command::runWithTimeout({"/bin/sh", "-c", "echo hi"}, 1024, 10000);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->stdoutBytes, "hi\n");
}

TEST(Signals, InterruptCountsTheSignalsAndACleanupScopeToleratesTheFirst) {
  {
    signals::Handlers handlers(signals::Answer::interrupt);
    EXPECT_FALSE(signals::interrupted());
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(signals::interrupted());
    EXPECT_EQ(signals::firstSignal(), SIGTERM);
    // An interrupted program sleeps no more.
    signals::sleepMs(600000);
    {
      signals::CleanupScope cleanup;
      EXPECT_FALSE(signals::interrupted());
      ASSERT_EQ(::raise(SIGINT), 0);
      EXPECT_TRUE(signals::interrupted());
    }
    EXPECT_EQ(signals::received(), 2u);
    EXPECT_EQ(signals::firstSignal(), SIGTERM);  // the first one counts
  }
  // Released, the handlers end the interruption; the first signal stays known.
  EXPECT_FALSE(signals::interrupted());
  EXPECT_EQ(signals::firstSignal(), SIGTERM);
  signals::Handlers again(signals::Answer::interrupt);
  EXPECT_EQ(signals::firstSignal(), 0);
}

// A child in flight that leads its own group is ended with all of its group
// (the grandchild here), and the call fails with Interrupted; once
// interrupted, no child starts at all, unless a clean-up scope tolerates the
// first signal.
TEST(Signals, InterruptEndsTheChildInFlightAndStartsNoOther) {
  TempDir dir;
  const std::string grandchild = dir.file("grandchild");
  const std::string script =
      "sleep 60 & echo $! > '" + grandchild + "'; kill -TERM " + std::to_string(::getpid()) + "; wait";
  for (bool ownGroup : {true, false}) {
    signals::Handlers handlers(signals::Answer::interrupt);
    auto r = ownGroup ? vyx::command::runWithTimeout({"/bin/sh", "-c", script}, 1024, 60000)
                      : vyx::command::run({"/bin/sh", "-c", script}, 1024);
    ASSERT_FALSE(r.has_value()) << ownGroup;
    EXPECT_EQ(r.error(), Error::Interrupted);
    pid_t sleeper = pidIn(grandchild);
    ASSERT_GT(sleeper, 0);
    if (ownGroup) {
      EXPECT_TRUE(ended(sleeper));
    } else {
      // A child in the program's own group is ended alone; its group is the
      // program's, which a terminal's signal reaches as a whole.
      ::kill(sleeper, SIGKILL);
    }
  }

  signals::Handlers handlers(signals::Answer::interrupt);
  ASSERT_EQ(::raise(SIGINT), 0);
  const std::string marker = dir.file("started");
  auto later = vyx::command::runWithTimeout({"/bin/sh", "-c", "touch '" + marker + "'"}, 1024, 10000);
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error(), Error::Interrupted);
  EXPECT_FALSE(vyx::test::fileExists(marker));
  EXPECT_FALSE(vyx::command::BackgroundChild::spawn({"/bin/sleep", "60"}).has_value());

  signals::CleanupScope cleanup;
  auto tolerated = vyx::command::runWithTimeout({"/bin/sh", "-c", "echo pulled"}, 1024, 10000);
  ASSERT_TRUE(tolerated.has_value());
  EXPECT_EQ(tolerated->stdoutBytes, "pulled\n");
}

// Within a clean-up scope a further signal ends the wait for a background
// child at once: it is reported as still running, for the caller to kill.
TEST(Signals, ASecondSignalEndsTheWaitForABackgroundChild) {
  signals::Handlers handlers(signals::Answer::interrupt);
  ASSERT_EQ(::raise(SIGINT), 0);
  signals::CleanupScope cleanup;
  auto child = vyx::command::BackgroundChild::spawn(
      {"/bin/sh", "-c", "kill -HUP " + std::to_string(::getpid()) + "; exec sleep 60"});
  ASSERT_TRUE(child.has_value());
  ASSERT_TRUE(vyx::test::waitUntil([] { return signals::interrupted(); }));
  auto waited = child->waitFor(600000);
  ASSERT_TRUE(waited.has_value());
  EXPECT_FALSE(waited->has_value());
  ASSERT_TRUE(child->kill());
  EXPECT_TRUE(child->wait().has_value());
}

// A wait for a request line ends with Interrupted; the line reader is what
// both servers read through.
TEST(Signals, InterruptEndsAWaitForInput) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  signals::Handlers handlers(signals::Answer::interrupt);
  pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    // The parent is blocked in its read by the time this lands, or about to be.
    ::kill(::getppid(), SIGHUP);
    ::_exit(0);
  }
  vyx::stdio::LineReader reader(fds[0]);
  auto line = reader.readLine();
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error(), Error::Interrupted);
  ::waitpid(helper, nullptr, 0);
  ::close(fds[0]);
  ::close(fds[1]);
}

// The exiting answer, in a forked copy of the test: SIGTERM while an atomic
// write is under way and a child is in flight ends the process with 143, the
// temporary file removed and the child's group ended.
TEST(Signals, ExitRemovesTemporariesAndEndsTheChildInFlight) {
  TempDir dir;
  const std::string target = dir.file("bundle.vyxtrace");
  const std::string sleeper = dir.file("sleeper");
  pid_t copy = ::fork();
  ASSERT_GE(copy, 0);
  if (copy == 0) {
    signals::Handlers handlers(signals::Answer::exit);
    auto replace = [](const std::string& path) -> vyx::Expected<vyx::output::File> {
      VYX_TRY_ASSIGN(auto found, vyx::output::Target::resolveUnguarded(path));
      return vyx::output::File::replaceOrWriteInto(std::move(found));
    };
    auto file = replace(target);
    if (!file || !file->writeAll("partial")) ::_exit(2);
    auto other = replace(dir.file("report.html"));
    if (!other) ::_exit(2);
    (void)vyx::command::runWithTimeout({"/bin/sh", "-c", "sleep 60 & echo $! > '" + sleeper + "'; wait"}, 1024, 120000);
    ::_exit(3);
  }
  ASSERT_TRUE(vyx::test::waitUntil([&] { return pidIn(sleeper) > 0; }));
  const std::string temp = target + ".vyx-tmp-" + std::to_string(copy);
  EXPECT_TRUE(vyx::test::fileExists(temp));
  ::kill(copy, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(copy, &status, 0), copy);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_FALSE(vyx::test::fileExists(temp));
  EXPECT_FALSE(vyx::test::fileExists(target));
  EXPECT_FALSE(vyx::test::fileExists(dir.file("report.html.vyx-tmp-" + std::to_string(copy))));
  EXPECT_TRUE(vyx::test::waitUntil([&] { return ended(pidIn(sleeper)); }));
}

// A stop signal ignored when the handlers come (nohup's SIGHUP, the SIGINT
// of a shell's background job) stays ignored and is never counted; the
// others are answered, and released, the handlers leave each as it was.
TEST(Signals, ASignalIgnoredOnEntryStaysIgnored) {
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old{};
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &old), 0);
  {
    signals::Handlers handlers(signals::Answer::interrupt);
    EXPECT_TRUE(signals::ignored(SIGHUP));
    EXPECT_FALSE(signals::ignored(SIGTERM));
    ASSERT_EQ(::raise(SIGHUP), 0);
    EXPECT_EQ(signals::received(), 0u);
    EXPECT_FALSE(signals::interrupted());
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(signals::interrupted());
    EXPECT_EQ(signals::firstSignal(), SIGTERM);
  }
  EXPECT_TRUE(signals::ignored(SIGHUP));
  struct sigaction term{};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &term), 0);
  EXPECT_EQ(term.sa_handler, SIG_DFL);
  ::sigaction(SIGHUP, &old, nullptr);
}

// Where the start hook of the next test waits for the child's own child
// before it raises the signal ("" when it does not wait).
std::string grandchildReady;

// A child is the child in flight from the moment it exists: a SIGTERM that
// comes right as it starts (raised by the start hook, while the program
// still holds signals back) ends it with the program, in its own group or
// in ours. A copy of the test is the program; the child carries a marker in
// its environment by which a survivor would be found. The system's death
// signal would end a child the program missed all the same, but only that
// child: so the child leading its own group has a child of its own, up
// before the signal comes, which only the program's ending of the whole
// group reaches.
TEST(Signals, ExitEndsAChildThatHasJustStarted) {
  TempDir dir;
  for (bool ownGroup : {true, false}) {
    SCOPED_TRACE(ownGroup ? "own group" : "our group");
    const std::string marker = "VYX_SIGNALS_TEST_CHILD=" + std::to_string(::getpid()) + "-" + std::to_string(ownGroup);
    grandchildReady = ownGroup ? dir.file("grandchild-ready") : "";
    pid_t copy = ::fork();
    ASSERT_GE(copy, 0);
    if (copy == 0) {
      ::putenv(const_cast<char*>(marker.c_str()));
      signals::Handlers handlers(signals::Answer::exit);
      vyx::command::setStartHookForTests([] {
        if (!grandchildReady.empty()) {
          (void)vyx::test::waitUntil([] { return vyx::test::fileExists(grandchildReady); });
        }
        ::raise(SIGTERM);
      });
      if (ownGroup) {
        (void)vyx::command::runWithTimeout({"/bin/sh", "-c", "/bin/sleep 60 & : > " + grandchildReady + "; wait"}, 1024,
                                           120000);
      } else {
        (void)vyx::command::run({"/bin/sleep", "60"}, 1024);
      }
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(copy, &status, 0), copy);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    if (ownGroup) {
      EXPECT_TRUE(vyx::test::fileExists(grandchildReady));
    }
    EXPECT_TRUE(vyx::test::waitUntil([&] { return vyx::test::processesWithEnvironment(marker).empty(); }));
    for (pid_t left : vyx::test::processesWithEnvironment(marker)) ::kill(left, SIGKILL);
  }
}

TEST(Signals, TemporariesBeyondTheTableOrTooLongAreNotRegistered) {
  std::vector<signals::RemovedOnSignal> held;
  for (size_t i = 0; i < signals::RemovedOnSignal::kTemporaries; ++i) {
    held.emplace_back(AT_FDCWD, "t" + std::to_string(i));
    EXPECT_TRUE(held.back().registered());
  }
  EXPECT_FALSE(signals::RemovedOnSignal(AT_FDCWD, "one-too-many").registered());
  held.pop_back();
  signals::RemovedOnSignal moved(AT_FDCWD, "again");
  EXPECT_TRUE(moved.registered());
  signals::RemovedOnSignal into = std::move(moved);
  EXPECT_TRUE(into.registered());
  EXPECT_FALSE(moved.registered());
  held.clear();
  EXPECT_FALSE(
      signals::RemovedOnSignal(AT_FDCWD, std::string(signals::RemovedOnSignal::kLongestPath, 'x')).registered());
  EXPECT_FALSE(signals::RemovedOnSignal(AT_FDCWD, "").registered());
}

}  // namespace
