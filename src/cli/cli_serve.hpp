#pragma once
// `vyx serve` (JSON-RPC 2.0 over standard input and output, or TCP on the
// loopback address) and `vyx mcp` (the Model Context Protocol over standard
// input and output): the flags, the configuration, the session's device and
// trace; the transport loops are in server/transport.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/command.hpp"
#include "base/errors.hpp"
#include "base/socket.hpp"
#include "base/writer.hpp"
#include "cli/args.hpp"
#include "cli/run_options.hpp"

namespace vyx::cli_serve {

inline constexpr uint16_t kDefaultPort = 8765;

// Everything the command line of `serve` or `mcp` says.
struct ServeFlags {
  ServeCliOptions options;  // the tool paths too
  std::optional<std::string> configPath;
  std::string transport = "stdio";  // "stdio" or "tcp"
  uint16_t port = kDefaultPort;
};

// The port value: an optional "+", decimal digits with "_" allowed between
// them; "-" only before zeros. InvalidCharacter or Overflow otherwise.
Expected<uint16_t> parsePort(std::string_view text);

// Parses the arguments after the command word. `serve` also takes
// --transport and --port; any unknown argument fails with unknownFlag.
Expected<ServeFlags> parseFlags(ArgIterator& args, bool serve);

// The outside world of the two commands.
struct Environment {
  command::ProcessRunner& runner;
  Clock& clock;
  net::Sockets& sockets;
  int inFd = 0;
  int outFd = 1;
};

Status runServe(ArgIterator& args);
Status runServe(ArgIterator& args, Environment& env);
Status runMcp(ArgIterator& args);
Status runMcp(ArgIterator& args, Environment& env);

}  // namespace vyx::cli_serve
