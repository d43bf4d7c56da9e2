/*
 * Drives one iOS simulator or physical device for one app. App life-cycle commands go to simctl
 * for a simulator or devicectl for a physical device, and judge lets a known harmless
 * standard-error text count as success. Input, native selector requests and the UI tree go to the
 * shim, one process per request, with the request JSON on its standard input and the reply on its
 * standard output. runShimWithTimeout is the single road to the shim: it fails with
 * IosXCTestShimRequired when no shim path is set, and it retries once when the shim's server was
 * not ready. snapshot combines a screenshot, a simulator log and the shim's tree into one
 * observation, and it still succeeds without the tree when a screenshot was stored.
 */
#include "devices/ios.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "base/writer.hpp"
#include "devices/ios_devices.hpp"
#include "devices/png.hpp"
#include "json/json.hpp"
#include "trace/trace.hpp"
#include "trace/trace_layout.hpp"

namespace vyx {

using shim_protocol::ShimCmd;
using shim_protocol::ShimCommand;

namespace {

// Standard-error texts of a shim that exited before its server was ready;
// such a run is tried once more.
constexpr std::array<std::string_view, 3> kShimNotReady = {
    "iOS shim server exited before it became ready",
    "Early unexpected exit",
    "operation never finished bootstrapping",
};

// Texts that stop and clearState tolerate: terminating an app that is not running, or uninstalling
// one that is not installed, counts as success.
constexpr std::string_view kNothingToTerminate = "found nothing to terminate";
constexpr std::string_view kNotInstalled = "No installed application with bundle identifier";

// Only a process that ran to its end and exited with a non-zero code qualifies; a time-out or a
// signal does not, so those stay failures even with a tolerated text.
bool exitedNonZero(const command::ExecResult& result) {
  return !result.timedOut && result.term.kind == command::Term::Kind::Exited && result.term.value != 0;
}

// The caller convention, except that a normal non-zero exit whose standard
// error holds the tolerated text counts as success.
Status judge(const Expected<command::ExecResult>& result, std::optional<std::string_view> tolerated) {
  // A runner error, a time-out, a signal or a zero exit goes to checkResult unchanged. Example:
  // `simctl terminate` exiting non-zero with "found nothing to terminate" in its standard error
  // makes stop succeed.
  if (result && tolerated && exitedNonZero(*result) && result->stderrBytes.find(*tolerated) != std::string::npos) {
    return {};
  }
  return command::checkResult(result);
}

// The reply parsed as an object whose "status" is the string "ok", else none.
std::optional<json::Value> okReplyDocument(std::string_view reply) {
  // A parse failure, a non-object, or a missing or non-ok status all give nullopt, which callers
  // treat as "no answer" rather than as an error.
  auto doc = json::parseValue(reply);
  if (!doc || !doc->isObject()) return std::nullopt;
  auto status = ios_devices::fieldString(*doc, "status");
  if (!status || *status != "ok") return std::nullopt;
  return std::move(*doc);
}

// A screenshot reply needs an ok object, a "format" of "png" and a "base64" field that decodes;
// any missing piece gives nullopt, so the snapshot goes on without a screenshot.
std::optional<std::string> decodePngReply(std::string_view reply) {
  auto doc = okReplyDocument(reply);
  if (!doc) return std::nullopt;
  auto format = ios_devices::fieldString(*doc, "format");
  if (!format || *format != "png") return std::nullopt;
  auto encoded = ios_devices::fieldString(*doc, "base64");
  if (!encoded) return std::nullopt;
  auto bytes = base64::decode(*encoded);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// "observe.snapshot.semanticExtraction": the UI tree was lost after the
// screenshot was stored.
Status recordSemanticFailure(TraceWriter& trace, Error error, std::string_view screenshotArtifact) {
  // The event marks the screenshot as captured and the semantic extraction as failed, with the
  // error and the artifact path, so the trace shows a partial observation.
  return trace.recordEvent(event_kinds::kObserveSemanticExtraction, [&](JsonObjectWriter& p) {
    p.str("status", "failed").str("artifactStatus", "captured").str("semanticStatus", "failed").error("error", error);
    p.str("screenshotArtifact", screenshotArtifact);
    p.str("source", "ios-xctest-shim");
  });
}

}  // namespace

namespace ios {

// An unset variable gives the default at once; a parse failure or 0 also falls back to it, so a
// zero time-out can never be configured.
uint64_t shimTimeoutFromEnv(const char* value) {
  if (value == nullptr) return IosDevice::kDefaultShimTimeoutMs;
  const std::optional<uint64_t> result = text::parseGroupedUnsigned(value);
  return !result || *result == 0 ? IosDevice::kDefaultShimTimeoutMs : *result;
}

}  // namespace ios

IosDevice::IosDevice(std::string xcrunPath, std::optional<std::string> deviceId, std::string appId, bool physical,
                     std::optional<std::string> shimPath, command::ProcessRunner& runner, Clock& clock)
    : xcrunPath_(std::move(xcrunPath)),
      deviceId_(std::move(deviceId)),
      appId_(std::move(appId)),
      shimPath_(std::move(shimPath)),
      physical_(physical),
      runner_(&runner),
      clock_(&clock) {}

// ---- tools ----

Status IosDevice::runSimctl(const std::vector<std::string>& args, std::optional<std::string_view> tolerated) {
  // runSimctlCommand may repeat transient CoreSimulator failures before judge applies the
  // tolerated text to the final result.
  return judge(ios_devices::runSimctlCommand(*runner_, *clock_, xcrunPath_, args, kSimctlCap), tolerated);
}

// devicectl runs are made once, with no retry.
Status IosDevice::runDevicectl(const std::vector<std::string>& args, std::optional<std::string_view> tolerated) {
  return judge(ios_devices::runDevicectlCommand(*runner_, xcrunPath_, args), tolerated);
}

Status IosDevice::launchPhysical(std::optional<std::string_view> url) {
  // --terminate-existing restarts an app that is already running; with a URL the same launch
  // carries it as payload, which is how openLink reaches a physical device.
  std::vector<std::string> args = {
      "device", "process", "launch", "--device", std::string(device()), "--terminate-existing"};
  if (url) {
    args.emplace_back("--payload-url");
    args.emplace_back(*url);
  }
  args.push_back(appId_);
  return runDevicectl(args);
}

Status IosDevice::launch() {
  if (physical_) return launchPhysical(std::nullopt);
  Status launched = runSimctl({"launch", std::string(device()), appId_});
  if (launched) return launched;
  // A launch that timed out or failed may still have started the app, so with a shim the app state
  // decides; other errors, or no shim, return the launch failure.
  Error e = launched.error();
  if ((e == Error::CommandTimedOut || e == Error::CommandFailed) && shimPath_ && appReportedRunning()) return {};
  return launched;
}

bool IosDevice::appReportedRunning() {
  // Uses the fixed short time-out instead of the environment one; a failed run, a non-ok reply or
  // a missing state all answer false.
  auto reply = runShimWithTimeout(shim_protocol::request(ShimCmd::appState), kShortShimTimeoutMs);
  if (!reply) return false;
  auto doc = okReplyDocument(*reply);
  if (!doc) return false;
  const json::Value* state = doc->get("state");
  if (state == nullptr) return false;
  // An integer state counts as running from 3 up; a string state must be one of the three running
  // names; any other type is not running.
  if (state->isInteger()) return state->integer >= 3;
  if (state->isString()) {
    return state->string == "running" || state->string == "runningForeground" || state->string == "runningBackground";
  }
  return false;
}

Status IosDevice::openLink(std::string_view url) {
  if (physical_) return launchPhysical(url);
  // The URL opens through simctl first; only after that succeeds is an alert accepted, and the
  // alert step can never make openLink fail.
  if (auto s = runSimctl({"openurl", std::string(device()), std::string(url)}); !s) return s;
  if (shimPath_) acceptOpenAlerts();
  return {};
}

void IosDevice::acceptOpenAlerts() {
  ShimCommand accept = shim_protocol::request(ShimCmd::acceptSystemAlert);
  accept.text = "Open";
  // Stops at the first failed run or non-ok reply, or when the shim reports "accepted" as true.
  // Example: no alert ever appears, so 8 requests run with 7 one-second pauses between them, then
  // it returns.
  for (int attempt = 1;; ++attempt) {
    auto reply = runShimWithTimeout(accept, kShortShimTimeoutMs);
    if (!reply) return;
    auto doc = okReplyDocument(*reply);
    if (!doc) return;
    const json::Value* accepted = doc->get("accepted");
    if (accepted != nullptr && accepted->isBool() && accepted->boolean) return;
    if (attempt == kAlertAttempts) return;
    clock_->sleepMs(kAlertPauseMs);
  }
}

Status IosDevice::stop() {
  if (physical_) return stopPhysical();
  return runSimctl({"terminate", std::string(device()), appId_}, kNothingToTerminate);
}

Status IosDevice::stopPhysical() {
  // The app's pid comes from devicectl's process listing; a failed listing, unparseable JSON or no
  // pid found all count as success, as there is then no known process to terminate.
  auto listing = ios_devices::runDevicectlJsonCommand(
      *runner_, xcrunPath_, {"device", "info", "processes", "--device", std::string(device())});
  if (!listing) return {};
  auto doc = json::parseValue(*listing);
  if (!doc) return {};
  auto pid = ios_devices::findPidInValue(*doc, appId_);
  if (!pid) return {};
  return runDevicectl(
      {"device", "process", "terminate", "--device", std::string(device()), "--pid", std::to_string(*pid)});
}

Status IosDevice::clearState() {
  if (physical_) {
    // Clearing state uninstalls the app, and an app that is not installed already has none, so
    // that error text is tolerated.
    return runDevicectl({"device", "uninstall", "app", "--device", std::string(device()), appId_}, kNotInstalled);
  }
  return runSimctl({"uninstall", std::string(device()), appId_}, kNotInstalled);
}

Status IosDevice::install(std::string_view appPath) {
  if (physical_) {
    return runDevicectl({"device", "install", "app", "--device", std::string(device()), std::string(appPath)});
  }
  return runSimctl({"install", std::string(device()), std::string(appPath)});
}

// ---- shim ----

Expected<std::string> IosDevice::runShim(const ShimCommand& command) {
  return runShimWithTimeout(command, ios::shimTimeoutFromEnv(std::getenv("VYX_IOS_SHIM_TIMEOUT_MS")));
}

Expected<std::string> IosDevice::runShimWithTimeout(const ShimCommand& command, uint64_t timeoutMs) {
  // Every shim-backed operation fails here when there is no shim path; that is why typeText, swipe
  // and the other input methods fail on a driver without a shim.
  if (!shimPath_) return fail(Error::IosXCTestShimRequired);
  StringWriter request;
  // The request is serialized once before the loop, so a retry sends exactly the same bytes.
  VYX_TRY(shim_protocol::writeCommandJson(request, command));
  const std::vector<std::string> argv = {*shimPath_};
  for (int attempt = 1;; ++attempt) {
    // A runner error returns at once, and a timed-out or signal-ended shim is never retried.
    VYX_TRY_ASSIGN(auto result, runner_->runWithInputTimeout(argv, request.str(), kShimCap, timeoutMs));
    if (result.timedOut) return fail(Error::CommandTimedOut);
    if (result.term.kind != command::Term::Kind::Exited) return fail(Error::CommandFailed);
    // A zero exit returns the raw standard output; the reply's own status is judged by the caller.
    if (result.term.value == 0) return std::move(result.stdoutBytes);
    bool notReady = false;
    for (std::string_view text : kShimNotReady) {
      if (result.stderrBytes.find(text) != std::string::npos) notReady = true;
    }
    // Only the first run may be repeated, and only for a not-ready text; a second non-zero exit is
    // CommandFailed whatever its text, so at most two shim processes run per request.
    if (attempt > 1 || !notReady) return fail(Error::CommandFailed);
    clock_->sleepMs(kShimRetryPauseMs);
  }
}

// A failed run passes through unchanged; otherwise the reply must parse as an ok response.
Status IosDevice::shimOk(const ShimCommand& command) {
  VYX_TRY_ASSIGN(auto reply, runShim(command));
  return shim_protocol::parseOkResponse(reply);
}

Status IosDevice::settle() {
  // Unlike the other input operations, settle succeeds without a shim by just waiting.
  if (!shimPath_) {
    clock_->sleepMs(kSettleMs);
    return {};
  }
  ShimCommand c = shim_protocol::request(ShimCmd::settle);
  c.durationMs = kSettleMs;
  return shimOk(c);
}

Status IosDevice::typeText(std::string_view text) {
  ShimCommand c = shim_protocol::request(ShimCmd::type);
  c.text = text;
  return shimOk(c);
}

Status IosDevice::eraseText(uint32_t maxChars) {
  ShimCommand c = shim_protocol::request(ShimCmd::eraseText);
  c.maxChars = maxChars;
  return shimOk(c);
}

Status IosDevice::pressBack() { return shimOk(shim_protocol::request(ShimCmd::pressBack)); }

Status IosDevice::hideKeyboard() { return shimOk(shim_protocol::request(ShimCmd::hideKeyboard)); }

Status IosDevice::swipe(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t durationMs) {
  return shimOk(shim_protocol::swipeRequest(x1, y1, x2, y2, durationMs));
}

Status IosDevice::tapPoint(int32_t x, int32_t y) {
  ShimCommand c = shim_protocol::request(ShimCmd::tap);
  c.x = x;
  c.y = y;
  return shimOk(c);
}

Expected<NativeAction> IosDevice::nativeSelectorAction(const SelectorAction& action, const Selector& selector) {
  if (!shimPath_) return NativeAction::unavailable;
  std::optional<std::string> selectorText = shim_protocol::selectorString(selector);
  if (!selectorText) return NativeAction::unavailable;
  ShimCommand request;
  // Each action kind maps to the matching shim command; text and maxChars travel only with the
  // kind that uses them.
  switch (action.kind) {
    case SelectorAction::Kind::tap: request.cmd = ShimCmd::tap; break;
    case SelectorAction::Kind::typeText:
      request.cmd = ShimCmd::type;
      request.text = action.text;
      break;
    case SelectorAction::Kind::eraseText:
      request.cmd = ShimCmd::eraseText;
      request.maxChars = action.maxChars;
      break;
  }
  request.selector = *selectorText;
  // Uses the environment time-out; run failures and replies that parseSelectorActionResponse
  // rejects come back as errors, while a false result becomes unavailable so the caller goes
  // through a snapshot.
  VYX_TRY_ASSIGN(auto reply, runShim(request));
  VYX_TRY_ASSIGN(auto performed, shim_protocol::parseSelectorActionResponse(reply));
  return performed ? NativeAction::performed : NativeAction::unavailable;
}

Expected<std::optional<bool>> IosDevice::nativeVisible(const Selector& selector, uint64_t timeoutMs) {
  if (!shimPath_) return std::optional<bool>();
  std::optional<std::string> selectorText = shim_protocol::selectorString(selector);
  if (!selectorText) return std::optional<bool>();
  ShimCommand query = shim_protocol::request(ShimCmd::query);
  query.selector = *selectorText;
  // The max keeps the time-out at 1 ms or more: a remaining wait of 0 ms runs the shim with a 1 ms
  // time-out.
  VYX_TRY_ASSIGN(auto reply, runShimWithTimeout(query, std::max<uint64_t>(timeoutMs, 1)));
  // A failed or timed-out shim run comes back as an error, not as false.
  VYX_TRY_ASSIGN(auto exists, shim_protocol::parseQueryResponse(reply));
  return std::optional<bool>(exists);
}

Expected<std::vector<DeviceInfo>> IosDevice::listDevices() {
  if (physical_) return ios_devices::listPhysical(*runner_, xcrunPath_);
  return ios_devices::listSimulators(*runner_, *clock_, xcrunPath_);
}

// ---- observation ----

std::optional<std::string> IosDevice::captureScreenshot() {
  // A physical device takes its screenshot through the shim, which returns it base64-encoded; any
  // failure yields no screenshot.
  if (physical_) {
    auto reply = runShim(shim_protocol::request(ShimCmd::screenshot));
    if (!reply) return std::nullopt;
    return decodePngReply(*reply);
  }
  // The simulator writes into a freshly claimed temporary file; if the name already exists nothing
  // is captured, and the file is removed when it goes out of scope.
  ios_devices::TempFile file(ios_devices::timestampedPath("/tmp/vyx-ios-screenshot-", ".png"));
  if (!file.claimed()) return std::nullopt;
  auto result = ios_devices::runSimctlCommand(*runner_, *clock_, xcrunPath_,
                                              {"io", std::string(device()), "screenshot", file.path()}, kSimctlCap);
  if (!command::checkResult(result)) return std::nullopt;
  auto bytes = files::readFileLimited(file.path(), kScreenshotFileLimit);
  // The file is created empty before the tool runs, so an empty file means
  // the tool wrote nothing: no screenshot, as if the file were missing.
  if (!bytes || bytes->empty()) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> IosDevice::captureSimulatorLog() {
  // Only the last 30 seconds of the simulator's log in compact style, capped at kLogCap; any
  // failure leaves the log delta empty.
  auto out = command::stdoutOrError(ios_devices::runSimctlCommand(
      *runner_, *clock_, xcrunPath_,
      {"spawn", std::string(device()), "log", "show", "--style", "compact", "--last", "30s"}, kLogCap));
  if (!out) return std::nullopt;
  return std::move(*out);
}

Expected<ObservationSnapshot> IosDevice::snapshot(TraceWriter* trace) {
  ObservationSnapshot snap;
  // Without a trace the id is "snapshot-" followed by the wall-clock time in milliseconds.
  snap.id = trace != nullptr ? trace->nextSnapshotId() : "snapshot-" + std::to_string(clock_->wallClockMs());

  Viewport pngSize;
  // Screenshots are taken only with a trace whose options ask for them; a capture failure leaves
  // no artifact and the default viewport, but a failure to write the artifact aborts the snapshot.
  if (trace != nullptr && trace->options().screenshots) {
    if (std::optional<std::string> bytes = captureScreenshot()) {
      pngSize = png::size(*bytes);
      VYX_TRY_ASSIGN(auto path, trace->writeArtifact(snap.id + ".png", *bytes));
      snap.screenshotArtifact = std::move(path);
    }
  }

  // Logs are collected without a trace or with one that asks for them, and only on a simulator.
  if (!physical_ && (trace == nullptr || trace->options().logs)) snap.logDelta = captureSimulatorLog();

  snap.activePackage = appId_;
  snap.viewport = pngSize;

  // Without a shim the snapshot has no nodes and keeps the PNG size as its viewport.
  if (shimPath_) {
    auto tree = [&]() -> Expected<shim_protocol::SnapshotReply> {
      VYX_TRY_ASSIGN(auto reply, runShim(shim_protocol::request(ShimCmd::snapshot)));
      return shim_protocol::parseSnapshotResponse(reply);
    }();
    if (tree) {
      snap.nodes = std::move(tree->nodes);
      snap.nodeText = std::move(tree->nodeText);
      // The shim's viewport replaces the PNG size only when both of its dimensions are non-zero.
      if (tree->viewportWidth != 0 && tree->viewportHeight != 0) {
        snap.viewport = Viewport{tree->viewportWidth, tree->viewportHeight};
      }
    } else if (snap.screenshotArtifact) {
      // The screenshot alone still makes an observation: record the lost
      // UI tree as a partial failure and go on without nodes.
      if (trace != nullptr) VYX_TRY(recordSemanticFailure(*trace, tree.error(), *snap.screenshotArtifact));
    } else {
      // With neither a tree nor a screenshot there is nothing to observe, so the shim's error
      // fails the snapshot.
      return fail(tree.error());
    }
  }

  // The timestamp is taken after all capture, so it marks the end of the observation.
  snap.timestampMs = clock_->wallClockMs();
  return snap;
}

}  // namespace vyx
