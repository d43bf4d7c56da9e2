#pragma once
// The platforms and iOS device kinds, as the command lines and the
// configuration name them.

#include <cstdint>
#include <string_view>

#include "base/errors.hpp"

namespace vyx {

enum class Platform : uint8_t { android, ios };
enum class IosDeviceType : uint8_t { simulator, physical };

// "android" or "ios", exact and case-sensitive; else UnsupportedPlatform.
Expected<Platform> parsePlatform(std::string_view text);
// "simulator" or "physical", exact and case-sensitive; else UnsupportedIosDeviceType.
Expected<IosDeviceType> parseIosDeviceType(std::string_view text);

std::string_view platformName(Platform platform);

}  // namespace vyx
