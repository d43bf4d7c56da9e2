/*
 * Runs `serve` and `mcp` through one path: the command line is parsed, the configuration is loaded
 * and merged with it, and the resolved settings build the device and, when a trace directory is
 * set, a trace writer. A server::Session wraps both, and a line handler chosen by protocol hands
 * each request line to the JSON-RPC or MCP dispatcher. The session is served over a loopback TCP
 * listener or over the environment's input and output descriptors. The public entry points differ
 * only in the Protocol they pass and in whether they build the default Environment.
 */
#include "cli/cli_serve.hpp"

#include <unistd.h>

#include <memory>
#include <utility>
#include <vector>

#include "base/output.hpp"
#include "devices/device.hpp"
#include "devices/device_factory.hpp"
#include "server/json_rpc.hpp"
#include "server/mcp.hpp"
#include "server/session.hpp"
#include "server/transport.hpp"
#include "trace/trace.hpp"

namespace vyx::cli_serve {
namespace {

// The ten flags both commands take.
Status parseCommonArg(std::string_view flag, ArgIterator& args, ServeFlags& f) {
  // Anything not matched here, positional arguments included, ends with unknownFlag, so no stray
  // argument reaches the caller.
  ServeCliOptions& o = f.options;
  if (flag == "--device") return takeValue(args, Error::MissingDeviceSerial, o.device);
  if (flag == "--app-id") return takeValue(args, Error::MissingAppId, o.appId);
  if (flag == "--trace-dir") return takeValue(args, Error::MissingTraceDir, o.traceDir);
  if (flag == "--adb") return takeValue(args, Error::MissingAdbPath, o.adbPath);
  if (flag == "--android-shim") return takeValue(args, Error::MissingAndroidShimPath, o.androidShim);
  if (flag == "--xcrun") return takeValue(args, Error::MissingXcrunPath, o.xcrunPath);
  if (flag == "--ios-shim") return takeValue(args, Error::MissingIosShimPath, o.iosShim);
  if (flag == "--config") return takeValue(args, Error::MissingConfigPath, f.configPath);
  if (flag == "--platform") return takeParsed(args, Error::MissingPlatform, parsePlatform, o.platform);
  if (flag == "--ios-device-type") {
    return takeParsed(args, Error::MissingIosDeviceType, parseIosDeviceType, o.iosDeviceType);
  }
  return fail(Error::unknownFlag);
}

// --- The session ---------------------------------------------------------------

enum class Protocol { jsonRpc, mcp };

Status runCommand(ArgIterator& args, Environment& env, Protocol protocol) {
  // Only `serve` passes true, so `mcp` sees --transport and --port as unknown flags.
  VYX_TRY_ASSIGN(const ServeFlags flags, parseFlags(args, protocol == Protocol::jsonRpc));
  VYX_TRY_ASSIGN(const LoadedConfig loaded, run_options::loadConfig(flags.configPath));
  const ServeSettings settings = run_options::resolveServe(flags.options, loaded);

  std::unique_ptr<Device> device =
      device_factory::makeDevice(settings.deviceSettings(), settings.appId, env.runner, env.clock);

  std::optional<TraceWriter> trace;
  if (settings.traceDir) {
    VYX_TRY_ASSIGN(trace, TraceWriter::create(*settings.traceDir, settings.traceOptions, env.clock));
    // A session outlives what its event log can hold: once the log is full,
    // requests are answered as before and their events only counted.
    trace->setFullLog(FullLog::Skip);
    VYX_TRY(trace->startManifest(protocol == Protocol::jsonRpc ? "json-rpc session" : "mcp session", settings.appId));
  }

  // The device and the trace writer are declared above the session, so they outlive it; a null
  // trace pointer means no trace directory was given.
  server::Session session{*device, trace ? &*trace : nullptr, env.clock};
  transport::LineHandler handler;
  // Both handlers capture the session by reference and are used only within this call.
  if (protocol == Protocol::jsonRpc) {
    handler = [&session](std::string_view line, Writer& reply) {
      return json_rpc::dispatchLineWithTrace(session, line, reply);
    };
  } else {
    handler = [&session](std::string_view line, Writer& reply) { return mcp::dispatchLine(session, line, reply); };
  }

  // The server's own standard streams are no output a client may name, on
  // either transport: over stdio they carry the protocol, and a bundle or a
  // draft written into any of them would bury its replies or its log.
  const output::WithheldDescriptor requests(env.inFd);
  const output::WithheldDescriptor replies(env.outFd);
  const output::WithheldDescriptor errors(STDERR_FILENO);
  // An immediately invoked lambda: an early failure from VYX_TRY_ASSIGN inside it becomes `served`
  // instead of leaving runCommand, so the interrupt check below still runs.
  Status served = [&]() -> Status {
    if (flags.transport == "tcp") {
      VYX_TRY_ASSIGN(auto listener, env.sockets.listenLoopback(flags.port));
      return transport::serveTcp(*listener, handler, transport::kReplyTimeoutMs, env.clock);
    }
    FdWriter out(env.outFd);
    VYX_TRY_ASSIGN(transport::StreamEnd end, transport::serveStream(env.inFd, out, handler, false, false));
    // Any stream end other than readFailed counts as a normal finish.
    if (end == transport::StreamEnd::readFailed) return fail(Error::ReadFailed);
    return {};
  }();
  // Ended by a signal, the session leaves its manifest as of its last
  // request (the manifest of a session stays "running").
  if (!served && served.error() == Error::Interrupted && trace) (void)trace->writeManifest();
  return served;
}

}  // namespace

// The sign is stripped first, then each digit is folded into a 32-bit value checked after every
// step, so it never exceeds 655359 and cannot wrap. Examples: "65_535" gives 65535, "65536" fails
// with Overflow at its last digit, "-0_0" gives 0, "-5" fails with Overflow, and "+" and "_1" fail
// with InvalidCharacter.
Expected<uint16_t> parsePort(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '_' || text.back() == '_') return fail(Error::InvalidCharacter);
  uint32_t value = 0;
  for (char c : text) {
    if (c == '_') continue;
    if (c < '0' || c > '9') return fail(Error::InvalidCharacter);
    uint32_t digit = static_cast<uint32_t>(c - '0');
    if (negative) {
      if (digit != 0) return fail(Error::Overflow);
      continue;
    }
    value = value * 10 + digit;
    if (value > 65535) return fail(Error::Overflow);
  }
  return static_cast<uint16_t>(value);
}

// The two serve-only flags are tested before the shared ones; the transport must be "stdio" or
// "tcp", and a repeated --transport or --port keeps its last value.
Expected<ServeFlags> parseFlags(ArgIterator& args, bool serve) {
  ServeFlags f;
  while (auto arg = args.next()) {
    std::string_view flag = *arg;
    if (serve && flag == "--transport") {
      auto v = args.next();
      if (!v) return fail(Error::MissingTransport);
      if (*v != "stdio" && *v != "tcp") return fail(Error::UnsupportedTransport);
      f.transport = std::string(*v);
      continue;
    }
    if (serve && flag == "--port") {
      auto v = args.next();
      if (!v) return fail(Error::MissingPort);
      VYX_TRY_ASSIGN(f.port, parsePort(*v));
      continue;
    }
    VYX_TRY(parseCommonArg(flag, args, f));
  }
  return f;
}

Status runServe(ArgIterator& args) {
  // The default environment uses real child processes, the system clock and real sockets, with
  // descriptors 0 and 1 from the Environment defaults.
  Environment env{command::realProcessRunner(), systemClock(), net::realSockets()};
  return runServe(args, env);
}

Status runServe(ArgIterator& args, Environment& env) { return runCommand(args, env, Protocol::jsonRpc); }

Status runMcp(ArgIterator& args) {
  Environment env{command::realProcessRunner(), systemClock(), net::realSockets()};
  return runMcp(args, env);
}

Status runMcp(ArgIterator& args, Environment& env) { return runCommand(args, env, Protocol::mcp); }

}  // namespace vyx::cli_serve
