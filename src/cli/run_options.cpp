/*
 * Turns the command-line options of `run` and of `serve`/`mcp` into finished settings, using a
 * configuration that loadConfig reads first. loadConfig reads an explicit file, reads the default
 * file when it exists, or yields an empty LoadedConfig, so the resolvers must cope with no
 * configuration and pass null section pointers then. Each field goes through one small picker that
 * tries the command line, then the configuration, then a built-in value. Both settings types then
 * build a DeviceSettings through one shared helper.
 */
#include "cli/run_options.hpp"

#include <unistd.h>

#include <cerrno>

#include "model/config_paths.hpp"

namespace vyx {

namespace {

// Shared by both deviceSettings methods so they build DeviceSettings from the same seven fields;
// the arguments go into the braces in the order DeviceSettings takes them.
DeviceSettings deviceSettingsOf(Platform platform, IosDeviceType iosDeviceType,
                                const std::optional<std::string>& device, const std::string& adbPath,
                                const std::string& xcrunPath, const std::optional<std::string>& androidShimPath,
                                const std::optional<std::string>& iosShimPath) {
  return DeviceSettings{platform, iosDeviceType, device, adbPath, xcrunPath, androidShimPath, iosShimPath};
}

}  // namespace

DeviceSettings RunSettings::deviceSettings() const {
  return deviceSettingsOf(platform, iosDeviceType, device, adbPath, xcrunPath, androidShimPath, iosShimPath);
}

DeviceSettings ServeSettings::deviceSettings() const {
  return deviceSettingsOf(platform, iosDeviceType, device, adbPath, xcrunPath, androidShimPath, iosShimPath);
}

// Only a command-line app id beats the scenario's. E.g. configuration app id a.b, scenario app id
// x.y, no --app-id: appIdGiven is false, so x.y is returned; with --app-id c.d the result is c.d.
std::string RunSettings::appIdWith(const std::optional<std::string>& scenarioAppId) const {
  if (!appIdGiven && scenarioAppId) return *scenarioAppId;
  return appId;
}

namespace run_options {

namespace {

// The root comes from the same path that was parsed, which keeps appRoot present exactly when
// config is; a parse failure returns early through VYX_TRY_ASSIGN.
Expected<LoadedConfig> loadFrom(const std::string& path) {
  VYX_TRY_ASSIGN(auto config, config::parseFile(path));
  return LoadedConfig{std::move(config), config_paths::rootForPath(path)};
}

// The configured value comes by pointer so callers pass nullptr when there is no configuration or
// section; an empty configured value also gives nullopt.
std::optional<std::string> pick(const std::optional<std::string>& cli, const std::optional<std::string>* fromConfig) {
  if (cli) return cli;
  if (fromConfig != nullptr && *fromConfig) return *fromConfig;
  return std::nullopt;
}

// A file path: the command line's as given, else the configuration's joined
// onto the app root.
std::optional<std::string> pickPath(const std::optional<std::string>& cli, const std::optional<std::string>* fromConfig,
                                    const LoadedConfig& loaded) {
  std::optional<std::string> value = pick(cli, fromConfig);
  // Only a configured value is joined, and only when there is an app root. E.g. a configured
  // traceDir "traces" with root R becomes ownFilePath(R, "traces"), while --trace-dir traces stays
  // "traces".
  if (!cli && value && loaded.appRoot) return config_paths::ownFilePath(*loaded.appRoot, *value);
  return value;
}

std::string pickAppId(const std::optional<std::string>& cli, const Config* config) {
  if (cli) return *cli;
  if (config != nullptr && config->appId) return *config->appId;
  return std::string(kPlaceholderAppId);
}

bool pickBool(std::optional<bool> cli, const PlatformConfig* section, bool PlatformConfig::* field) {
  if (cli) return *cli;
  if (section != nullptr) return section->*field;
  return false;
}

}  // namespace

namespace {

// A tool value from the configuration, resolved like a command.
std::string configTool(const std::string& value, const std::optional<std::string>& appRoot) {
  return appRoot ? config_paths::ownCommandPath(*appRoot, value) : value;
}

// The configuration's value of a tool; none without a configuration.
const std::optional<std::string>& toolIn(const ToolsConfig* tools, std::optional<std::string> ToolsConfig::* field) {
  // A function-local static gives a lasting object to return by reference when tools is null; a
  // temporary would dangle.
  static const std::optional<std::string> kNone;
  return tools != nullptr ? tools->*field : kNone;
}

}  // namespace

std::string runTool(const std::optional<std::string>& given, const std::optional<std::string>& configured,
                    const std::optional<std::string>& appRoot, std::string_view name) {
  if (given) return *given;
  if (configured) return configTool(*configured, appRoot);
  return std::string(name);
}

std::string serveTool(const std::string& given, const std::optional<std::string>& configured,
                      const std::optional<std::string>& appRoot, std::string_view name) {
  // E.g. given "adb" with a configured adbPath: the configured tool resolved against the root;
  // given "/usr/bin/adb": returned unchanged. Because the default equals the name, an explicit
  // --adb adb cannot be told apart from the default here.
  if (given == name && configured) return configTool(*configured, appRoot);
  return given;
}

Expected<LoadedConfig> loadConfig(const std::optional<std::string>& configPath) {
  if (configPath) return loadFrom(*configPath);
  const std::string path(kDefaultConfigPath);
  // F_OK only tests existence; the errno it leaves decides whether a missing default file means no
  // configuration.
  if (::access(path.c_str(), F_OK) != 0) {
    Error e = errorFromErrno(errno);
    // Only FileNotFound becomes an empty LoadedConfig; every other error from the check is
    // returned.
    if (e == Error::FileNotFound) return LoadedConfig{};
    return fail(e);
  }
  return loadFrom(path);
}

const PlatformConfig& sectionFor(const Config& config, Platform platform) {
  return platform == Platform::ios ? config.ios : config.android;
}

TraceOptions traceOptionsFor(const Config* config) {
  TraceOptions options;
  if (config != nullptr) {
    options.denylistText = config->redaction.denylistText;
    options.allowlistText = config->redaction.allowlistText;
    options.denylistResourceIds = config->redaction.denylistResourceIds;
    options.allowlistResourceIds = config->redaction.allowlistResourceIds;
    options.screenshots = config->artifacts.screenshots;
    options.hierarchy = config->artifacts.hierarchy;
    options.logs = config->artifacts.logs;
    options.screenRecording = config->artifacts.screenRecording;
  }
  return options;
}

RunSettings resolveRun(const RunCliOptions& cli, const LoadedConfig& loaded) {
  const Config* config = loaded.get();
  // s and t stay null without a configuration, and each picker below then falls back to its
  // built-in value.
  const PlatformConfig* s = config != nullptr ? &sectionFor(*config, cli.platform) : nullptr;
  const ToolsConfig* t = config != nullptr ? &config->tools : nullptr;
  RunSettings r;
  r.scenarioPath = pickPath(cli.scenarioPath, s ? &s->smokeScenario : nullptr, loaded);
  r.device = pick(cli.device, s ? &s->defaultDevice : nullptr);
  r.traceDir = pickPath(cli.traceDir, s ? &s->traceDir : nullptr, loaded);
  r.androidShimPath = pickPath(cli.androidShimPath, t ? &t->androidShimPath : nullptr, loaded);
  r.iosShimPath = pickPath(cli.iosShimPath, t ? &t->iosShimPath : nullptr, loaded);
  r.adbPath = runTool(cli.adbPath, toolIn(t, &ToolsConfig::adbPath), loaded.appRoot, "adb");
  r.emulatorPath = runTool(cli.emulatorPath, toolIn(t, &ToolsConfig::emulatorPath), loaded.appRoot, "emulator");
  r.avdmanagerPath = runTool(cli.avdmanagerPath, toolIn(t, &ToolsConfig::avdmanagerPath), loaded.appRoot, "avdmanager");
  r.xcrunPath = runTool(cli.xcrunPath, toolIn(t, &ToolsConfig::xcrunPath), loaded.appRoot, "xcrun");
  r.avdName = pick(cli.avdName, s ? &s->avdName : nullptr);
  r.restoreSnapshot = pick(cli.snapshotName, s ? &s->restoreSnapshot : nullptr);
  r.avdSystemImage = pick(cli.avdSystemImage, s ? &s->avdSystemImage : nullptr);
  r.avdDeviceProfile = pick(cli.avdDeviceProfile, s ? &s->avdDeviceProfile : nullptr);
  r.createAvdIfMissing = pickBool(cli.createAvdIfMissing, s, &PlatformConfig::createAvdIfMissing);
  r.resetBeforeRun = pickBool(cli.resetEmulator, s, &PlatformConfig::resetBeforeRun);
  r.waitReady = pickBool(cli.waitEmulator, s, &PlatformConfig::waitReady);
  r.traceOptions = traceOptionsFor(config);
  // Applied after traceOptionsFor so the command line's recording switch overrides the
  // configuration's artifact setting.
  if (cli.screenRecord) r.traceOptions.screenRecording = *cli.screenRecord;
  r.platform = cli.platform;
  r.iosDeviceType = cli.iosDeviceType;
  r.appId = pickAppId(cli.appId, config);
  // Kept apart because appId alone cannot show its source, and appIdWith needs that.
  r.appIdGiven = cli.appId.has_value();
  return r;
}

ServeSettings resolveServe(const ServeCliOptions& cli, const LoadedConfig& loaded) {
  const Config* config = loaded.get();
  const PlatformConfig* s = config != nullptr ? &sectionFor(*config, cli.platform) : nullptr;
  const ToolsConfig* t = config != nullptr ? &config->tools : nullptr;
  ServeSettings r;
  r.device = pick(cli.device, s ? &s->defaultDevice : nullptr);
  r.appId = pickAppId(cli.appId, config);
  r.traceDir = pickPath(cli.traceDir, s ? &s->traceDir : nullptr, loaded);
  r.androidShimPath = pickPath(cli.androidShim, t ? &t->androidShimPath : nullptr, loaded);
  r.iosShimPath = pickPath(cli.iosShim, t ? &t->iosShimPath : nullptr, loaded);
  r.adbPath = serveTool(cli.adbPath, toolIn(t, &ToolsConfig::adbPath), loaded.appRoot, "adb");
  r.xcrunPath = serveTool(cli.xcrunPath, toolIn(t, &ToolsConfig::xcrunPath), loaded.appRoot, "xcrun");
  r.traceOptions = traceOptionsFor(config);
  r.platform = cli.platform;
  r.iosDeviceType = cli.iosDeviceType;
  return r;
}

}  // namespace run_options
}  // namespace vyx
