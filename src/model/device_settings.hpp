#pragma once
// The settings of the one device of a run or a server session, as the
// command line and the configuration decide them.

#include <optional>
#include <string>

#include "model/platform.hpp"

namespace vyx {

// What picks and drives the one device of a run or a server session.
struct DeviceSettings {
  Platform platform = Platform::android;
  IosDeviceType iosDeviceType = IosDeviceType::simulator;
  std::optional<std::string> device{};
  std::string adbPath = "adb";
  std::string xcrunPath = "xcrun";
  std::optional<std::string> androidShimPath{};
  std::optional<std::string> iosShimPath{};
};

}  // namespace vyx
