// Emulator preparation: the option checks, the exact tool command lines with
// their caps, time-outs and input, the detached start and the boot wait.
#include "runner/android_emulator.hpp"

#include <gtest/gtest.h>

#include "fake_clock.hpp"
#include "fake_process_runner.hpp"
#include "vyx_test.hpp"

using vyx::Error;
using vyx::FakeClock;
using vyx::android_emulator::EmulatorOptions;
using vyx::test::FakeProcessRunner;
using Argv = std::vector<std::string>;

namespace {

// Runs prepare against a fake runner and a fake clock, so each test can check the exact commands,
// their limits and the sleeps without a device.
class AndroidEmulator : public ::testing::Test {
 protected:
  vyx::Status prepare(const EmulatorOptions& o) { return vyx::android_emulator::prepare(o, runner, clock); }
  // The detached starts, in order.
  std::vector<Argv> spawned() const {
    std::vector<Argv> out;
    for (const auto& s : runner.started) {
      EXPECT_TRUE(s.detached);
      out.push_back(s.argv);
    }
    return out;
  }
  // Only the awaited commands, in the order they ran; detached starts are not included.
  std::vector<Argv> argvs() const {
    std::vector<Argv> out;
    for (const auto& c : runner.calls) out.push_back(c.argv);
    return out;
  }
  FakeProcessRunner runner;
  FakeClock clock;
};

// Options naming an AVD, with everything else at its default.
EmulatorOptions named(std::string avd) {
  EmulatorOptions o;
  o.avdName = std::move(avd);
  return o;
}

}  // namespace

// Every option check runs before any command. A snapshot, reset or create without an AVD name
// fails with MissingAndroidAvdName, and a create without a system image fails with
// MissingAndroidAvdSystemImage. The checks prove no command was run or started.
TEST_F(AndroidEmulator, ChecksComeFirst) {
  EmulatorOptions snapshotOnly;
  snapshotOnly.snapshotName = "s";
  EmulatorOptions resetOnly;
  resetOnly.reset = true;
  EmulatorOptions createOnly;
  createOnly.create = true;
  createOnly.systemImage = "img";
  EmulatorOptions createNoImage = named("A");
  createNoImage.create = true;
  const std::pair<EmulatorOptions, Error> cases[] = {
      {snapshotOnly, Error::MissingAndroidAvdName},
      {resetOnly, Error::MissingAndroidAvdName},
      {createOnly, Error::MissingAndroidAvdName},
      {createNoImage, Error::MissingAndroidAvdSystemImage},
  };
  for (const auto& [options, expected] : cases) {
    EXPECT_EQ(prepare(options).error(), expected);
  }
  EXPECT_TRUE(runner.calls.empty());
  EXPECT_TRUE(spawned().empty());
}

// Without a snapshot name the start passes -no-snapshot-load; with one it passes -snapshot and the
// name. The network flags are always added, and emulatorPath replaces the default "emulator".
TEST_F(AndroidEmulator, StartVectors) {
  ASSERT_TRUE(prepare(named("Pixel_7")));
  EmulatorOptions withSnapshot = named("Pixel_7");
  withSnapshot.snapshotName = "clean";
  withSnapshot.emulatorPath = "/sdk/emulator";
  ASSERT_TRUE(prepare(withSnapshot));
  ASSERT_EQ(spawned().size(), 2u);
  EXPECT_EQ(spawned()[0],
            (Argv{"emulator", "-avd", "Pixel_7", "-no-snapshot-load", "-netdelay", "none", "-netspeed", "full"}));
  EXPECT_EQ(spawned()[1],
            (Argv{"/sdk/emulator", "-avd", "Pixel_7", "-snapshot", "clean", "-netdelay", "none", "-netspeed", "full"}));
  EXPECT_TRUE(runner.calls.empty());  // nothing is awaited without create, reset or wait

  // A start that cannot be spawned returns its error unchanged.
  runner.startError = Error::FileNotFound;
  EXPECT_EQ(prepare(named("Pixel_7")).error(), Error::FileNotFound);
}

// Creation first lists AVDs through the emulator binary, not avdmanager, with a 1 MiB output cap
// and a 15 s time-out. A line matches only when, trimmed, it equals the name.
TEST_F(AndroidEmulator, CreatesOnlyWhenTheListLacksTheAvd) {
  EmulatorOptions o = named("Pixel 7");
  o.create = true;
  o.systemImage = "system-images;android-34;google_apis;x86_64";
  o.avdmanagerPath = "/sdk/avdmanager";
  // A line holding the name between blanks and ending in a carriage return matches.
  runner.push(FakeProcessRunner::exited(0, "Other\n \tPixel 7 \r\n"));
  ASSERT_TRUE(prepare(o));
  ASSERT_EQ(runner.calls.size(), 1u);
  EXPECT_EQ(runner.calls[0].argv, (Argv{"emulator", "-list-avds"}));
  EXPECT_EQ(runner.calls[0].entry, FakeProcessRunner::Entry::RunWithTimeout);
  EXPECT_EQ(runner.calls[0].maxBytes, 1024u * 1024u);
  EXPECT_EQ(runner.calls[0].timeoutMs, 15000u);

  runner.calls.clear();
  // Neither "Pixel 7a" nor "Pixel" equals the name, so avdmanager runs, forcing the creation and
  // answering "no" on its input. The deviceProfile becomes --device.
  runner.push(FakeProcessRunner::exited(0, "Pixel 7a\nPixel\n"));
  o.deviceProfile = "pixel_7";
  ASSERT_TRUE(prepare(o));
  ASSERT_EQ(runner.calls.size(), 2u);
  const auto& create = runner.calls[1];
  EXPECT_EQ(create.argv, (Argv{"/sdk/avdmanager", "create", "avd", "--name", "Pixel 7", "--package",
                               "system-images;android-34;google_apis;x86_64", "--device", "pixel_7", "--force"}));
  EXPECT_EQ(create.entry, FakeProcessRunner::Entry::RunWithInputTimeout);
  EXPECT_EQ(create.input, "no\n");
  EXPECT_EQ(create.maxBytes, 1024u * 1024u);
  EXPECT_EQ(create.timeoutMs, 15000u);
  EXPECT_EQ(spawned().size(), 2u);
}

TEST_F(AndroidEmulator, CreationFailuresEndThePreparation) {
  EmulatorOptions o = named("A");
  o.create = true;
  o.systemImage = "img";
  // A listing that times out, exits non-zero or overflows ends preparation, as does an empty
  // listing followed by a failed create; the emulator is never started.
  const std::pair<std::vector<vyx::Expected<vyx::command::ExecResult>>, Error> cases[] = {
      {{FakeProcessRunner::timedOut()}, Error::CommandTimedOut},
      {{FakeProcessRunner::exited(1)}, Error::CommandFailed},
      {{vyx::fail(Error::StreamTooLong)}, Error::StreamTooLong},
      {{FakeProcessRunner::exited(0, ""), FakeProcessRunner::exited(1)}, Error::CommandFailed},
  };
  for (const auto& [answers, expected] : cases) {
    runner.calls.clear();
    for (const auto& a : answers) runner.push(a);
    EXPECT_EQ(prepare(o).error(), expected);
  }
  EXPECT_TRUE(spawned().empty());
}

// The kill through adb with the serial runs first, and its failure is ignored, so the start still
// follows.
TEST_F(AndroidEmulator, ResetIgnoresEveryOutcome) {
  EmulatorOptions o = named("A");
  o.reset = true;
  o.serial = "emulator-5556";
  runner.push(vyx::fail(Error::FileNotFound));
  ASSERT_TRUE(prepare(o));
  EXPECT_EQ(argvs(), (std::vector<Argv>{{"adb", "-s", "emulator-5556", "emu", "kill"}}));
  EXPECT_EQ(spawned().size(), 1u);
}

// With no AVD name nothing is started. The preparation waits for the device, then polls boot
// completion until the trimmed output is "1", sleeping 2 s after each other answer: three polls
// give 2 sleeps, 4000 ms.
TEST_F(AndroidEmulator, WaitAloneOnlyWaits) {
  EmulatorOptions o;
  o.wait = true;
  o.adbPath = "/sdk/adb";
  runner.push(FakeProcessRunner::exited(0));
  runner.push(FakeProcessRunner::exited(0, "\n"));
  runner.push(FakeProcessRunner::exited(0, "0\n"));
  runner.push(FakeProcessRunner::exited(0, " 1\r\n"));
  ASSERT_TRUE(prepare(o));
  Argv getprop{"/sdk/adb", "shell", "getprop", "sys.boot_completed"};
  EXPECT_EQ(argvs(), (std::vector<Argv>{{"/sdk/adb", "wait-for-device"}, getprop, getprop, getprop}));
  EXPECT_EQ(clock.sleeps(), 2u);
  EXPECT_EQ(clock.sleptMs(), 4000u);
  EXPECT_TRUE(spawned().empty());
}

// One wait-for-device plus 120 polls make 121 calls, and each poll that is not "1" sleeps 2 s: 120
// × 2000 = 240000 ms.
TEST_F(AndroidEmulator, BootWaitFailures) {
  EmulatorOptions o;
  o.wait = true;
  // Never "1": 120 polls two seconds apart, then the time-out.
  runner.fallback = FakeProcessRunner::exited(0, "0\n");
  EXPECT_EQ(prepare(o).error(), Error::AndroidEmulatorBootTimedOut);
  EXPECT_EQ(runner.calls.size(), 121u);
  EXPECT_EQ(clock.sleeps(), 120u);
  EXPECT_EQ(clock.sleptMs(), 240000u);

  // The device must appear; a failing poll is not retried.
  runner.calls.clear();
  // A wait-for-device that times out ends at once, and a poll exiting 255 ends preparation after
  // three calls.
  runner.push(FakeProcessRunner::timedOut());
  EXPECT_EQ(prepare(o).error(), Error::CommandTimedOut);
  EXPECT_EQ(runner.calls.size(), 1u);
  runner.calls.clear();
  runner.push(FakeProcessRunner::exited(0));
  runner.push(FakeProcessRunner::exited(0, "0"));
  runner.push(FakeProcessRunner::exited(255));
  EXPECT_EQ(prepare(o).error(), Error::CommandFailed);
  EXPECT_EQ(runner.calls.size(), 3u);
}

// Each command's arguments are joined by spaces and logged, one line per command, with the default
// tool names.
TEST_F(AndroidEmulator, CommandLog) {
  vyx::test::TempDir dir;
  EmulatorOptions o = named("A");
  o.commandLogPath = dir.file("tools.log");
  o.wait = true;
  runner.push(FakeProcessRunner::exited(0));
  runner.push(FakeProcessRunner::exited(0, "1"));
  ASSERT_TRUE(prepare(o));
  EXPECT_EQ(vyx::test::readFile(dir.file("tools.log")),
            "emulator -avd A -no-snapshot-load -netdelay none -netspeed full\n"
            "adb wait-for-device\n"
            "adb shell getprop sys.boot_completed\n");
  // A log that cannot be written stops the step that wanted to log.
  o.commandLogPath = dir.file("missing/tools.log");
  EXPECT_EQ(prepare(o).error(), Error::FileNotFound);
}
