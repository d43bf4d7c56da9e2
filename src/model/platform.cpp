/*
 * Converts between the textual names of platforms and iOS device types and their enums; parsing
 * accepts exact spellings only, and platformName maps every value other than ios to "android".
 */
#include "model/platform.hpp"

namespace vyx {

Expected<Platform> parsePlatform(std::string_view text) {
  if (text == "android") return Platform::android;
  if (text == "ios") return Platform::ios;
  return fail(Error::UnsupportedPlatform);
}

Expected<IosDeviceType> parseIosDeviceType(std::string_view text) {
  if (text == "simulator") return IosDeviceType::simulator;
  if (text == "physical") return IosDeviceType::physical;
  return fail(Error::UnsupportedIosDeviceType);
}

std::string_view platformName(Platform platform) { return platform == Platform::ios ? "ios" : "android"; }

}  // namespace vyx
