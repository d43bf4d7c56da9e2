// The front end of `serve` and `mcp`: flags and the port rule, and start-up
// with its trace.
#include "cli/cli_serve.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <new>

#include "base/limits.hpp"
#include "base/signals.hpp"
#include "base/stdio.hpp"
#include "fake_clock.hpp"
#include "fake_process_runner.hpp"
#include "fake_sockets.hpp"
#include "vyx_test.hpp"

namespace {

using vyx::Error;
using vyx::test::readFile;
using vyx::test::TempDir;
using vyx::test::writeFile;
namespace cli = vyx::cli_serve;

// Turns a parse result into one string, the port in decimal or the error's name, so a single table
// can hold both kinds of outcome.
std::string outcome(const vyx::Expected<uint16_t>& r) {
  return r ? std::to_string(*r) : std::string(vyx::errorName(r.error()));
}

TEST(ServeFlags, PortValues) {
  // Port text follows the grouped-unsigned rule, with a plus or inner underscores, and also takes
  // a minus sign, which only zero survives: "-0" and "-0_0" give 0, while "-1" is an overflow
  // rather than a bad character. Values above 65535 overflow; a hex prefix, a leading space or a
  // trailing letter is a bad character.
  const std::pair<const char*, const char*> cases[] = {
      {"8765", "8765"},
      {"+80", "80"},
      {"0", "0"},
      {"65535", "65535"},
      {"1_000", "1000"},
      {"-0", "0"},
      {"-0_0", "0"},
      {"65536", "Overflow"},
      {"70000", "Overflow"},
      {"-1", "Overflow"},
      {"", "InvalidCharacter"},
      {"+", "InvalidCharacter"},
      {"-", "InvalidCharacter"},
      {"_1", "InvalidCharacter"},
      {"1_", "InvalidCharacter"},
      {"+_1", "InvalidCharacter"},
      {"80a", "InvalidCharacter"},
      {" 80", "InvalidCharacter"},
      {"0x50", "InvalidCharacter"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(outcome(cli::parsePort(text)), expected) << text;
}

TEST(ServeFlags, FlagsAndTheirErrors) {
  struct Case {
    std::vector<std::string_view> args;
    // true parses for serve, which knows --transport and --port; false parses for mcp, where those
    // two flags are unknown.
    bool serve;
    const char* error;  // nullptr: accepted
  };
  // In the third case --device takes "--x" as its value, since a value is taken whatever it looks
  // like. Transport names match case-sensitively, and with "--bogus" first the unknown flag is
  // reported before the missing port.
  const Case cases[] = {
      {{}, true, nullptr},
      {{"--port", "9000"}, true, nullptr},
      {{"--transport", "tcp", "--port", "0", "--device", "--x"}, true, nullptr},
      {{"--transport"}, false, "unknownFlag"},
      {{"--port", "1"}, false, "unknownFlag"},
      {{"--port"}, true, "MissingPort"},
      {{"--port", "70000"}, true, "Overflow"},
      {{"--port", "8o"}, true, "InvalidCharacter"},
      {{"--transport", "TCP"}, true, "UnsupportedTransport"},
      {{"--transport"}, true, "MissingTransport"},
      {{"serve"}, true, "unknownFlag"},
      {{"--device"}, false, "MissingDeviceSerial"},
      {{"--app-id"}, false, "MissingAppId"},
      {{"--trace-dir"}, false, "MissingTraceDir"},
      {{"--adb"}, false, "MissingAdbPath"},
      {{"--android-shim"}, false, "MissingAndroidShimPath"},
      {{"--xcrun"}, false, "MissingXcrunPath"},
      {{"--ios-shim"}, false, "MissingIosShimPath"},
      {{"--config"}, false, "MissingConfigPath"},
      {{"--platform"}, false, "MissingPlatform"},
      {{"--platform", "windows"}, false, "UnsupportedPlatform"},
      {{"--ios-device-type"}, false, "MissingIosDeviceType"},
      {{"--ios-device-type", "tablet"}, false, "UnsupportedIosDeviceType"},
      {{"--bogus", "--port"}, true, "unknownFlag"},
  };
  // The first word labels each failure; a case with no words prints an empty label.
  for (const Case& c : cases) {
    vyx::ArgIterator args(c.args);
    auto flags = cli::parseFlags(args, c.serve);
    std::string got = flags ? "accepted" : std::string(vyx::errorName(flags.error()));
    EXPECT_EQ(got, c.error ? c.error : "accepted") << (c.args.empty() ? "" : c.args[0]);
  }
  // The later --transport wins, and --device swallows "--config" as its value, so --config is
  // never read as a flag while the --platform after it still applies.
  vyx::ArgIterator args(std::vector<std::string_view>{"--transport", "tcp", "--port", "9", "--transport", "stdio",
                                                      "--device", "--config", "--platform", "ios"});
  auto flags = cli::parseFlags(args, true);
  ASSERT_TRUE(flags);
  EXPECT_EQ(flags->transport, "stdio");
  EXPECT_EQ(flags->port, 9);
  EXPECT_EQ(flags->options.device.value_or(""), "--config");
  EXPECT_EQ(flags->options.platform, vyx::Platform::ios);
}

// Start-up through runServe/runMcp with fake sockets and a fake process runner.
struct Startup {
  // Each run writes the given input to a file opened as standard input and truncates the file
  // "out" for the replies, so reading "out" shows only the latest run.
  TempDir dir;
  vyx::test::FakeProcessRunner runner;
  vyx::FakeClock clock;
  vyx::test::FakeSockets sockets;

  vyx::Status run(std::vector<std::string_view> args, bool serve, const std::string& input = "") {
    writeFile(dir.file("in"), input);
    int in = ::open(dir.file("in").c_str(), O_RDONLY);
    int out = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    cli::Environment env{runner, clock, sockets, in, out};
    vyx::ArgIterator it(std::move(args));
    // Both descriptors are closed after the command returns, whatever its status.
    vyx::Status s = serve ? cli::runServe(it, env) : cli::runMcp(it, env);
    ::close(in);
    ::close(out);
    return s;
  }
};

TEST(ServeStartup, TraceManifestAndConfigurationPaths) {
  Startup s;
  std::string trace = s.dir.file("trace");
  // One app.launch request on the standard streams: the manifest is written with the session name
  // and a running status, the reply is a true result, and the launch reached the fake runner as an
  // adb call.
  ASSERT_TRUE(s.run({"--trace-dir", trace}, true, "{\"id\":1,\"method\":\"app.launch\"}\n"));
  std::string manifest = readFile(trace + "/trace.json");
  EXPECT_NE(manifest.find(R"("scenarioName":"json-rpc session")"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(R"("status":"running")"), std::string::npos) << manifest;
  EXPECT_EQ(readFile(s.dir.file("out")), R"({"jsonrpc":"2.0","id":1,"result":true})"
                                         "\n");
  ASSERT_FALSE(s.runner.calls.empty());
  EXPECT_EQ(s.runner.calls[0].argv[0], "adb");

  // Configuration: a relative traceDir lands under the app root; "--adb adb"
  // still takes the configuration's tool.
  writeFile(s.dir.file("app/.vyx/config.json"),
            R"({"schemaVersion":1,"android":{"traceDir":"traces/live"},"tools":{"adbPath":"tools/adb"}})");
  // Calls are cleared so that index 0 is the first command of the mcp run.
  s.runner.calls.clear();
  ASSERT_TRUE(s.run({"--config", s.dir.file("app/.vyx/config.json"), "--adb", "adb"}, false,
                    "{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"launch_app\"}}\n"));
  manifest = readFile(s.dir.file("app/traces/live/trace.json"));
  EXPECT_NE(manifest.find(R"("scenarioName":"mcp session")"), std::string::npos) << manifest;
  ASSERT_FALSE(s.runner.calls.empty());
  // The configuration's relative adbPath is resolved against the directory that holds .vyx.
  EXPECT_EQ(s.runner.calls[0].argv[0], s.dir.file("app") + "/tools/adb");
}

TEST(ServeStartup, EarlyFailures) {
  Startup s;
  std::string trace = s.dir.file("trace");
  // The fake listener fails with AddressInUse; the port it was asked for shows that "+8_766" was
  // parsed to 8766 before listening.
  s.sockets.listenError = Error::AddressInUse;
  auto served = s.run({"--transport", "tcp", "--port", "+8_766", "--trace-dir", trace}, true);
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), Error::AddressInUse);
  EXPECT_EQ(s.sockets.listenedPort.value_or(0), 8766);
  // The trace was started before the listener was opened.
  EXPECT_NE(readFile(trace + "/trace.json").find("json-rpc session"), std::string::npos);

  // A configuration path that does not exist ends start-up with FileNotFound.
  served = s.run({"--config", s.dir.file("missing.json")}, true);
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), Error::FileNotFound);

  // A port given with the standard streams is checked and then not used.
  s.sockets.listenedPort.reset();
  // A single empty line of input is enough for the stdio session to return success, and no
  // listener is opened.
  EXPECT_TRUE(s.run({"--port", "1"}, true, "\n"));
  EXPECT_FALSE(s.sockets.listenedPort);
}

TEST(ServeStartup, ReadFailureOnStandardInputEndsTheCommand) {
  Startup s;
  // A directory opened as standard input makes the first read fail. The mcp command answers with a
  // JSON-RPC parse error (code -32700) carrying a null id and the error name, then ends with
  // ReadFailed.
  int dirFd = ::open(s.dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  int out = ::open(s.dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  cli::Environment env{s.runner, s.clock, s.sockets, dirFd, out};
  vyx::ArgIterator args;
  auto served = cli::runMcp(args, env);
  ::close(dirFd);
  ::close(out);
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), Error::ReadFailed);
  EXPECT_EQ(readFile(s.dir.file("out")), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"ReadFailed"}})"
                                         "\n");
}

}  // namespace
