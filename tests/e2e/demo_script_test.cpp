// scripts/demo.sh as a user runs it, in a copy of the project whose build
// step is the fake cmake and whose vyx is the binary under test: the report
// and JUnit file it leaves always describe the run that just ended.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "spawned.hpp"
#include "vyx_test.hpp"

using vyx::test::ProcResult;
using vyx::test::readFile;
using vyx::test::TempDir;
namespace fs = std::filesystem;

namespace {

class DemoScript : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string source = vyx::test::sourceDir();
    fs::create_directories(dir.file("scripts"));
    fs::copy_file(source + "/scripts/demo.sh", dir.file("scripts/demo.sh"));
    fs::create_symlink(source + "/examples", dir.file("examples"));
    fs::create_symlink(source + "/tests", dir.file("tests"));
    fs::create_directories(dir.file("build/release"));
    fs::create_symlink(vyx::test::vyxBinary(), dir.file("build/release/vyx"));
  }

  ProcResult demo(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {"/usr/bin/env", "bash", dir.file("scripts/demo.sh")};
    argv.insert(argv.end(), args.begin(), args.end());
    vyx::test::RunOptions o;
    o.cwd = dir.path();
    o.env["PATH"] = vyx::test::fakesDir() + ":" + std::getenv("PATH");
    return vyx::test::runProgram(argv, o);
  }
  std::string junit() const { return dir.file("traces/demo/junit.xml"); }
  std::string report() const { return dir.file("traces/demo/report.html"); }

  TempDir dir;
};

}  // namespace

TEST_F(DemoScript, ReportsOnlyTheRunThatJustEnded) {
  ProcResult passed = demo();
  ASSERT_EQ(passed.status, 0) << passed.err;
  EXPECT_NE(readFile(junit()).find(R"(failures="0")"), std::string::npos);
  EXPECT_TRUE(vyx::test::fileExists(report()));
  const std::string manifest = readFile(dir.file("traces/demo/trace.json"));

  // A run that fails before writing a trace leaves the earlier trace, and
  // nothing that reports on it as if it were this run.
  ProcResult typo = demo({"typo.json"});
  EXPECT_EQ(typo.status, 1);
  EXPECT_NE(typo.err.find("no trace written by this run: no report made\n"), std::string::npos) << typo.err;
  EXPECT_FALSE(vyx::test::fileExists(junit()));
  EXPECT_FALSE(vyx::test::fileExists(report()));
  EXPECT_EQ(readFile(dir.file("traces/demo/trace.json")), manifest);

  // A run that fails with a trace is reported as failed.
  vyx::test::writeFile(dir.file("fails.json"),
                       R"({"name":"fails","steps":[{"action":"assertVisible","selector":{"text":"Nowhere"}}]})");
  ProcResult failed = demo({"fails.json"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(readFile(junit()).find(R"(failures="1")"), std::string::npos) << failed.err;
  EXPECT_NE(readFile(report()).find("failed"), std::string::npos);
}

// Ctrl-C once the scenario has passed, while the screen recording is pulled
// off the device (slowly, as a long recording is): the script fails with the
// run, and its JUnit file reports a failure, never a pass.
TEST_F(DemoScript, AnInterruptedRunLeavesNoPassingJUnit) {
  // A device of its own whose pull hangs, in a copy of the examples; the
  // script's copy of it is made in a temporary folder of the test's.
  fs::remove(dir.file("examples"));
  fs::copy(vyx::test::sourceDir() + "/examples", dir.file("examples"), fs::copy_options::recursive);
  vyx::test::writeFile(dir.file("examples/demo/device/hang-on"), "pull\n");
  fs::create_directories(dir.file("tmp"));
  fs::create_directories(dir.file("out"));
  vyx::test::Spawned::Options o;
  o.cwd = dir.path();
  o.env["PATH"] = vyx::test::fakesDir() + ":" + std::getenv("PATH");
  o.env["TMPDIR"] = dir.file("tmp");
  o.ownGroup = true;
  vyx::test::Spawned script({"/usr/bin/env", "bash", dir.file("scripts/demo.sh")}, o, dir.file("out"));
  auto pulling = [&] {
    for (const auto& entry : fs::directory_iterator(dir.file("tmp"))) {
      if (fs::exists(entry.path() / ".hung")) return true;
    }
    return false;
  };
  ASSERT_TRUE(vyx::test::waitUntil(pulling)) << script.err();
  script.signalGroup(SIGINT);
  EXPECT_EQ(script.wait(), 128 + SIGINT) << script.err();
  const std::string junitXml = readFile(junit());
  EXPECT_EQ(junitXml.find(R"(failures="0")"), std::string::npos) << junitXml;
  EXPECT_NE(junitXml.find(R"(failures="1")"), std::string::npos) << script.err();
  EXPECT_NE(junitXml.find(R"(message="Interrupted")"), std::string::npos) << junitXml;
}
