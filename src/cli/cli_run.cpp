#include "cli/cli_run.hpp"

#include <memory>
#include <string_view>
#include <utility>

#include "authoring/discover.hpp"
#include "base/files.hpp"
#include "base/limits.hpp"
#include "base/output.hpp"
#include "base/signals.hpp"
#include "base/writer.hpp"
#include "cli/run_summary.hpp"
#include "devices/device.hpp"
#include "devices/device_factory.hpp"
#include "model/scenario.hpp"
#include "reports/trace_summary.hpp"
#include "runner/android_emulator.hpp"
#include "runner/android_screen_recording.hpp"
#include "runner/runner.hpp"
#include "trace/trace.hpp"

namespace vyx::cli_run {
namespace {

bool wantsEmulator(const RunSettings& settings) {
  return settings.avdName || settings.restoreSnapshot || settings.createAvdIfMissing || settings.resetBeforeRun ||
         settings.waitReady;
}

android_emulator::EmulatorOptions emulatorOptions(const RunSettings& settings) {
  android_emulator::EmulatorOptions o;
  o.adbPath = settings.adbPath;
  o.emulatorPath = settings.emulatorPath;
  o.avdmanagerPath = settings.avdmanagerPath;
  o.serial = settings.device;
  o.avdName = settings.avdName;
  o.snapshotName = settings.restoreSnapshot;
  o.systemImage = settings.avdSystemImage;
  o.deviceProfile = settings.avdDeviceProfile;
  o.create = settings.createAvdIfMissing;
  o.reset = settings.resetBeforeRun;
  o.wait = settings.waitReady;
  return o;
}

// Runs the scenario into a fresh trace, with the screen recorded around it
// when asked (Android only).
Status runTraced(Device& device, const Scenario& scenario, TraceWriter& trace, bool record, Environment& env,
                 const std::string& adb, const std::optional<std::string>& serial) {
  std::optional<android_screen_recording::AndroidScreenRecording> recording;
  if (record) recording = android_screen_recording::AndroidScreenRecording::start(env.runner, adb, serial);
  Status outcome = runner::runScenario(device, scenario, &trace, env.clock);
  if (recording) {
    // After an interruption the recording is still stopped and pulled; only
    // a second signal cuts that short (the recorder's group is killed then).
    signals::CleanupScope cleanup;
    // Neither a failed stop or pull nor a failed announcement changes the
    // run's outcome.
    if (recording->stopAndPull(trace)) {
      (void)android_screen_recording::recordRecordingEvent(trace);
    }
    recording.reset();
  }
  // A run interrupted once its scenario had passed (while the recording
  // was stopped and pulled, say) is no pass: its trace ends failed.
  if (outcome && signals::received() != 0) {
    (void)runner::recordLateInterruption(trace, scenario);
    outcome = fail(Error::Interrupted);
  }
  return outcome;
}

// How `--discover-out` drafts from the run's trace into `out`: actions
// replayed, the file validated, an older draft replaced.
discover::DraftOptions discoverOptions(const std::string& traceDir, const std::string& out) {
  discover::DraftOptions options;
  options.traceDir = traceDir;
  options.out = out;
  options.includeActions = true;
  options.validate = true;
  options.force = true;
  options.json = true;
  return options;
}

// Drafts a scenario from the run's trace into the output resolved from
// `out` before the run. A failure is only named: an output refused then,
// a trace directory this run could not write (it holds an older run's trace,
// so it is not drafted from: the writer's failure is named), or a signal,
// which cuts the drafting (Interrupted), whether it came before the drafting
// began or while it went on: a draft file is then not published (the
// output's publishing step gives it up), so an older one at its name stays
// as it was. Only rendering the result can fail the command.
Expected<run_summary::Discovery> discoverFromNewTrace(const std::string& traceDir, const std::string& out,
                                                      Expected<output::Target> target, const TraceWriter* trace,
                                                      const Status& outcome) {
  run_summary::Discovery discovery;
  if (!target) {
    discovery.errorName = std::string(errorName(target.error()));
    return discovery;
  }
  if (trace == nullptr) {
    discovery.errorName = std::string(errorName(outcome ? Error::Unexpected : outcome.error()));
    return discovery;
  }
  Expected<discover::OwnedDiscover> result = fail(Error::Interrupted);
  if (signals::received() == 0) {
    // The trace is read through the directory its writer holds, wherever
    // it stands by now.
    discover::DraftOptions options = discoverOptions(traceDir, out);
    options.openTraceDir = trace->directoryFd();
    result = discover::discoverFromTrace(options, std::move(*target));
  }
  // Drafting during which a signal came was cut short, whatever it wrote.
  if (signals::received() != 0) result = fail(Error::Interrupted);
  if (!result) {
    discovery.errorName = std::string(errorName(result.error()));
    return discovery;
  }
  StringWriter rendered;
  VYX_TRY(discover::writeJsonWithOptions(rendered, *result, discover::kDiscoverForm));
  std::string document = rendered.take();
  while (!document.empty() && std::string_view(" \t\r\n").find(document.back()) != std::string_view::npos) {
    document.pop_back();
  }
  discovery.document = std::move(document);
  return discovery;
}

Status printSummary(const Status& outcome, const Scenario& scenario, std::string_view appId,
                    const std::optional<std::string>& traceDir, const TraceWriter* trace,
                    const run_summary::Discovery& discovery) {
  Output out;
  Status written;
  std::optional<trace_summary::Summary> summary;
  // A trace directory this run could not write holds an older run's trace:
  // never report that as this run's result. The run's own is read through
  // the directory its writer holds.
  if (traceDir && trace != nullptr) {
    if (auto s = trace_summary::readAt(trace->directoryFd())) summary = std::move(*s);
  }
  if (summary) {
    written = run_summary::writeLong(out, *summary, *traceDir, outcome, discovery);
  } else {
    written = run_summary::writeShort(out, outcome, scenario.name, appId, discovery);
  }
  if (!written) return written;
  return out.flush();
}

}  // namespace

Expected<RunFlags> parseFlags(ArgIterator& args) {
  RunFlags f;
  RunCliOptions& o = f.options;
  bool scenarioGiven = false;
  while (auto next = args.next()) {
    std::string_view a = *next;
    Status s;
    if (a == "--device") {
      s = takeValue(args, Error::MissingDeviceSerial, o.device);
    } else if (a == "--trace-dir") {
      s = takeValue(args, Error::MissingTraceDir, o.traceDir);
    } else if (a == "--app-id") {
      s = takeValue(args, Error::MissingAppId, o.appId);
    } else if (a == "--adb") {
      s = takeValue(args, Error::MissingAdbPath, o.adbPath);
    } else if (a == "--emulator") {
      s = takeValue(args, Error::MissingEmulatorPath, o.emulatorPath);
    } else if (a == "--avdmanager") {
      s = takeValue(args, Error::MissingAvdmanagerPath, o.avdmanagerPath);
    } else if (a == "--android-shim") {
      s = takeValue(args, Error::MissingAndroidShimPath, o.androidShimPath);
    } else if (a == "--xcrun") {
      s = takeValue(args, Error::MissingXcrunPath, o.xcrunPath);
    } else if (a == "--ios-shim") {
      s = takeValue(args, Error::MissingIosShimPath, o.iosShimPath);
    } else if (a == "--platform") {
      s = takeParsed(args, Error::MissingPlatform, parsePlatform, o.platform);
    } else if (a == "--ios-device-type") {
      s = takeParsed(args, Error::MissingIosDeviceType, parseIosDeviceType, o.iosDeviceType);
    } else if (a == "--config") {
      s = takeValue(args, Error::MissingConfigPath, f.configPath);
    } else if (a == "--discover-out") {
      s = takeValue(args, Error::MissingDiscoverOut, f.discoverOut);
    } else if (a == "--screen-record") {
      o.screenRecord = true;
    } else if (a == "--no-screen-record") {
      o.screenRecord = false;
    } else if (a == "--android-avd") {
      s = takeValue(args, Error::MissingAndroidAvdName, o.avdName);
    } else if (a == "--restore-snapshot") {
      s = takeValue(args, Error::MissingAndroidSnapshotName, o.snapshotName);
    } else if (a == "--create-avd-if-missing") {
      o.createAvdIfMissing = true;
    } else if (a == "--avd-system-image") {
      s = takeValue(args, Error::MissingAndroidAvdSystemImage, o.avdSystemImage);
    } else if (a == "--avd-device") {
      s = takeValue(args, Error::MissingAndroidAvdDeviceProfile, o.avdDeviceProfile);
    } else if (a == "--reset-emulator") {
      o.resetEmulator = true;
    } else if (a == "--wait-emulator") {
      o.waitEmulator = true;
    } else if (a == "--json") {
      f.json = true;
    } else if (a.starts_with("--") || scenarioGiven) {
      return fail(Error::unknownFlag);
    } else {
      o.scenarioPath = std::string(a);
      scenarioGiven = true;
    }
    VYX_TRY(s);
  }
  return f;
}

Status run(ArgIterator& args) {
  Environment env{command::realProcessRunner(), systemClock()};
  return run(args, env);
}

Status run(ArgIterator& args, Environment& env) {
  VYX_TRY_ASSIGN(auto parsed, parseFlags(args));
  RunFlags& flags = parsed;

  VYX_TRY_ASSIGN(auto loaded, run_options::loadConfig(flags.configPath));
  const RunSettings settings = run_options::resolveRun(flags.options, loaded);

  if (!settings.scenarioPath) return fail(Error::MissingScenarioPath);
  if (flags.discoverOut && !settings.traceDir) return fail(Error::MissingTraceDir);

  Scenario scenario;
  {
    VYX_TRY_ASSIGN(auto text, files::readFileLimited(*settings.scenarioPath, limits::kScenarioBytes));
    VYX_TRY_ASSIGN(auto s, scenario::parseSlice(text));
    scenario = std::move(s);
  }

  const std::string appId = settings.appIdWith(scenario.appId);

  // The draft's output is resolved and guarded before the run writes
  // anything, and held until the draft is written into it. An output
  // refused here is no reason not to run: the refusal is kept and named in
  // the summary, as a draft that fails later is.
  std::optional<Expected<output::Target>> discoverTarget;
  if (flags.discoverOut) {
    discoverTarget.emplace(draft::resolveOutput(discoverOptions(*settings.traceDir, *flags.discoverOut)));
  }

  // The writer keeps its trace directory until the summary has been read
  // from it.
  Status outcome;
  std::optional<TraceWriter> trace;
  bool android = settings.platform == Platform::android;
  bool emulator = android && wantsEmulator(settings);
  // Preparing an emulator can take minutes and reset the device: an
  // existing trace directory is taken first, so that a second run on it
  // fails at once. A new one is made where the writer is created.
  std::optional<TraceDirectoryLock> traceLock;
  if (settings.traceDir && emulator && files::isDirectory(*settings.traceDir)) {
    auto locked = TraceDirectoryLock::acquire(*settings.traceDir, env.clock);
    if (locked) {
      traceLock.emplace(std::move(*locked));
    } else {
      outcome = fail(locked.error());
    }
  }

  if (outcome && emulator) {
    Status prepared = android_emulator::prepare(emulatorOptions(settings), env.runner, env.clock);
    // An interruption ends the run as other failures before its trace do,
    // with its summary; any other failure of the preparation ends it at once.
    if (!prepared && prepared.error() != Error::Interrupted) return prepared;
    outcome = prepared;
  }
  if (outcome) {
    std::unique_ptr<Device> device =
        device_factory::makeDevice(settings.deviceSettings(), appId, env.runner, env.clock);
    if (!settings.traceDir) {
      outcome = runner::runScenario(*device, scenario, nullptr, env.clock);
    } else {
      auto created = traceLock ? TraceWriter::create(std::move(*traceLock), settings.traceOptions, env.clock)
                               : TraceWriter::create(*settings.traceDir, settings.traceOptions, env.clock);
      if (!created) {
        outcome = fail(created.error());
      } else {
        trace.emplace(std::move(*created));
        outcome = runTraced(*device, scenario, *trace, android && settings.traceOptions.screenRecording, env,
                            settings.adbPath, settings.device);
      }
    }
  }
  // A signal that came once the scenario was over (say while the recording
  // was pulled) still ends the command as interrupted.
  if (outcome && signals::received() != 0) outcome = fail(Error::Interrupted);

  run_summary::Discovery discovery;
  if (flags.discoverOut) {
    VYX_TRY_ASSIGN(auto drafted, discoverFromNewTrace(*settings.traceDir, *flags.discoverOut,
                                                      std::move(*discoverTarget), trace ? &*trace : nullptr, outcome));
    discovery = std::move(drafted);
  }

  Status printed;
  if (flags.json) {
    printed = printSummary(outcome, scenario, appId, settings.traceDir, trace ? &*trace : nullptr, discovery);
  }
  // A signal ends the command as interrupted, whenever it came: while the
  // draft was made or the summary printed too. The summary and the trace
  // keep the run's own result.
  if (signals::received() != 0) return fail(Error::Interrupted);
  VYX_TRY(printed);
  return outcome;
}

}  // namespace vyx::cli_run
