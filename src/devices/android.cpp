/*
 * Drives one Android device for one app, turning each operation into an `adb` child process run
 * through the injected ProcessRunner, or into a request piped to the shim executable when a shim
 * path is set. Every `adb` call goes through adbArgv, which prefixes the adb path and any "-s
 * serial", and runAdbChecked turns the outcome into a Status. Shim calls serialize a ShimCommand,
 * run the shim once with it on standard input, and judge the reply with parseOkResponse. snapshot
 * combines the UI tree, optional trace artifacts, the active window, display size, density and a
 * log tail into one ObservationSnapshot.
 */
#include "devices/android.hpp"

#include "base/writer.hpp"
#include "devices/android_devices.hpp"
#include "devices/uiautomator.hpp"
#include "trace/trace.hpp"

namespace vyx {

namespace shell = android_shell;
using shim_protocol::ShimCmd;
using shim_protocol::ShimCommand;

AndroidDevice::AndroidDevice(std::string adbPath, std::optional<std::string> serial, std::string appId,
                             std::optional<std::string> shimPath, command::ProcessRunner& runner, Clock& clock)
    : adbPath_(std::move(adbPath)),
      serial_(std::move(serial)),
      appId_(std::move(appId)),
      shimPath_(std::move(shimPath)),
      runner_(&runner),
      clock_(&clock) {}

std::vector<std::string> AndroidDevice::adbArgv(const shell::Args& args) const {
  std::vector<std::string> argv;
  // Three extra slots cover the adb path, "-s" and the serial. With serial "emulator-5554" and
  // args ["shell","input","tap","10","20"], the result is [adbPath, "-s", "emulator-5554",
  // "shell", "input", "tap", "10", "20"].
  argv.reserve(args.size() + 3);
  argv.push_back(adbPath_);
  if (serial_) {
    argv.emplace_back("-s");
    argv.push_back(*serial_);
  }
  argv.insert(argv.end(), args.argv().begin(), args.argv().end());
  return argv;
}

Expected<command::ExecResult> AndroidDevice::runAdbWithTimeout(const shell::Args& args, size_t maxBytes,
                                                               uint64_t timeoutMs) {
  // A time-out or non-zero exit is not an error here, so callers that can tolerate failure, such
  // as the screenshot, wm and logcat reads, decide for themselves.
  return runner_->runWithTimeout(adbArgv(args), maxBytes, timeoutMs);
}

Status AndroidDevice::runAdbChecked(const shell::Args& args, size_t maxBytes, uint64_t timeoutMs) {
  return command::checkResult(runAdbWithTimeout(args, maxBytes, timeoutMs));
}

Expected<std::string> AndroidDevice::runShim(const ShimCommand& command) {
  // Fails before any request is serialized or any process starts.
  if (!shimPath_) return fail(Error::AndroidShimRequired);
  StringWriter request;
  VYX_TRY(shim_protocol::writeCommandJson(request, command));
  // A single run with the shim's own 4 MiB cap and 5000 ms time-out; a failed run becomes the
  // error, otherwise the raw reply text is returned.
  return command::stdoutOrError(runner_->runWithInputTimeout({*shimPath_}, request.str(), kShimCap, kShimTimeoutMs));
}

Status AndroidDevice::shimOk(const ShimCommand& command) {
  VYX_TRY_ASSIGN(auto reply, runShim(command));
  return shim_protocol::parseOkResponse(reply);
}

Status AndroidDevice::launch() { return runAdbChecked(shell::launch(appId_)); }

Status AndroidDevice::stop() { return runAdbChecked(shell::stop(appId_)); }

Status AndroidDevice::clearState() { return runAdbChecked(shell::clearState(appId_)); }

Status AndroidDevice::install(std::string_view apkPath) {
  return runAdbChecked(shell::install(apkPath), kOutputCap, kInstallTimeoutMs);
}

Status AndroidDevice::openLink(std::string_view url) {
  const shell::Args args = shell::openLink(url, appId_);
  // Each attempt reissues `am start`, then checks the foreground package. An adb failure returns
  // at once without retrying, and an activeWindow error counts as not yet open. With 3 attempts
  // there are at most two 500 ms pauses before AppDidNotOpen.
  for (int attempt = 1; attempt <= kOpenLinkAttempts; ++attempt) {
    if (auto s = runAdbChecked(args); !s) return s;
    auto window = activeWindow();
    if (window && window->package && *window->package == appId_) return {};
    if (attempt < kOpenLinkAttempts) clock_->sleepMs(kOpenLinkPauseMs);
  }
  return fail(Error::AppDidNotOpen);
}

Status AndroidDevice::typeText(std::string_view text) {
  if (shimPath_) {
    ShimCommand c = shim_protocol::request(ShimCmd::type);
    c.text = text;
    return shimOk(c);
  }
  return runAdbChecked(shell::typeText(text));
}

Status AndroidDevice::eraseText(uint32_t maxChars) {
  if (shimPath_) {
    ShimCommand c = shim_protocol::request(ShimCmd::eraseText);
    c.maxChars = maxChars;
    return shimOk(c);
  }
  return runAdbChecked(shell::eraseText(maxChars));
}

Status AndroidDevice::pressBack() {
  if (shimPath_) return shimOk(shim_protocol::request(ShimCmd::pressBack));
  return runAdbChecked(shell::pressBack());
}

Status AndroidDevice::hideKeyboard() {
  if (shimPath_) return shimOk(shim_protocol::request(ShimCmd::hideKeyboard));
  // Without a shim, hiding the keyboard sends the same BACK key event as pressBack.
  return runAdbChecked(shell::pressBack());
}

Status AndroidDevice::swipe(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t durationMs) {
  if (shimPath_) {
    return shimOk(shim_protocol::swipeRequest(x1, y1, x2, y2, durationMs));
  }
  return runAdbChecked(shell::swipe(x1, y1, x2, y2, durationMs));
}

Status AndroidDevice::settle() {
  if (shimPath_) {
    ShimCommand c = shim_protocol::request(ShimCmd::settle);
    c.durationMs = kSettleMs;
    return shimOk(c);
  }
  // Without a shim, settling is only a local 500 ms sleep, with no check of the device.
  clock_->sleepMs(kSettleMs);
  return {};
}

Status AndroidDevice::tapPoint(int32_t x, int32_t y) {
  if (shimPath_) {
    ShimCommand c = shim_protocol::request(ShimCmd::tap);
    c.x = x;
    c.y = y;
    return shimOk(c);
  }
  return runAdbChecked(shell::tap(x, y));
}

Expected<std::vector<DeviceInfo>> AndroidDevice::listDevices() {
  return android_devices::listDevices(*runner_, adbPath_);
}

Expected<ActiveWindow> AndroidDevice::activeWindow() {
  VYX_TRY_ASSIGN(auto out, command::stdoutOrError(runAdbWithTimeout(shell::Args{"shell", "dumpsys", "window"},
                                                                    kOutputCap, kAdbTimeoutMs)));
  return android_device_info::parseActiveWindow(out);
}

Expected<ObservationSnapshot> AndroidDevice::snapshot(TraceWriter* trace) {
  ObservationSnapshot snap;
  // Without a trace, the id is "snapshot-" followed by the current wall-clock milliseconds.
  snap.id = trace != nullptr ? trace->nextSnapshotId() : "snapshot-" + std::to_string(clock_->wallClockMs());

  // The UI tree: from the shim, or from a uiautomator dump. The dump stays
  // in the snapshot: its nodes' strings refer to it.
  std::string_view xml;
  // In the shim branch, xml stays empty; it is read later only when no shim is set.
  if (shimPath_) {
    VYX_TRY_ASSIGN(auto reply, runShim(shim_protocol::request(ShimCmd::snapshot)));
    VYX_TRY_ASSIGN(auto parsed, shim_protocol::parseSnapshotResponse(reply));
    snap.nodes = std::move(parsed.nodes);
    snap.nodeText = std::move(parsed.nodeText);
  } else {
    VYX_TRY_ASSIGN(auto dump,
                   command::stdoutOrError(runAdbWithTimeout(shell::Args{"exec-out", "uiautomator", "dump", "/dev/tty"},
                                                            kOutputCap, kAdbTimeoutMs)));
    auto text = std::make_shared<NodeText>();
    // xml views the buffer owned by the shared NodeText. Moving the shared_ptr into the snapshot
    // keeps that same buffer alive, so xml is still valid when it is written out as an artifact.
    xml = text->adopt(std::move(dump));
    VYX_TRY_ASSIGN(auto nodes, uiautomator::scanNodes(xml, *text));
    snap.nodes = std::move(nodes);
    snap.nodeText.store = std::move(text);
  }

  if (trace != nullptr && trace->options().screenshots) {
    // A failed screenshot is skipped and the snapshot goes on, but a failed artifact write aborts
    // the whole snapshot.
    auto png = command::stdoutOrError(
        runAdbWithTimeout(shell::Args{"exec-out", "screencap", "-p"}, kOutputCap, kAdbTimeoutMs));
    if (png) {
      VYX_TRY_ASSIGN(auto path, trace->writeArtifact(snap.id + ".png", *png));
      snap.screenshotArtifact = std::move(path);
    }
  }

  if (trace != nullptr && trace->options().hierarchy && !shimPath_) {
    VYX_TRY_ASSIGN(auto path, trace->writeArtifact(snap.id + ".xml", xml));
    snap.treeArtifact = std::move(path);
  }

  // Unlike the size, density and log reads, a failure here fails the snapshot.
  VYX_TRY_ASSIGN(auto window, activeWindow());
  snap.activePackage = std::move(window.package);
  snap.activeActivity = std::move(window.activity);

  // A failed size or density command leaves the field at its default.
  if (auto size =
          command::stdoutOrError(runAdbWithTimeout(shell::Args{"shell", "wm", "size"}, kWmCap, kAdbTimeoutMs))) {
    snap.viewport = android_device_info::parseWmSize(*size);
  }
  if (auto density =
          command::stdoutOrError(runAdbWithTimeout(shell::Args{"shell", "wm", "density"}, kWmCap, kAdbTimeoutMs))) {
    snap.displayDensityDpi = android_device_info::parseWmDensity(*density);
  }

  // Logs are gathered when there is no trace, or when the trace asks for them. `logcat -d -t 80`
  // dumps the last 80 lines and exits.
  if (trace == nullptr || trace->options().logs) {
    if (auto log = command::stdoutOrError(
            runAdbWithTimeout(shell::Args{"logcat", "-d", "-t", "80"}, kLogCap, kAdbTimeoutMs))) {
      snap.logDelta = std::move(*log);
    }
  }

  // Stamped after all device commands, so it marks the end of the capture.
  snap.timestampMs = clock_->wallClockMs();
  return snap;
}

}  // namespace vyx
