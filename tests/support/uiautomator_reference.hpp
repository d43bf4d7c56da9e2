#pragma once
// A dump's element read one attribute at a time: the reference that the
// single scan of devices/uiautomator.hpp (scanNodes) is held to by its tests
// and its fuzz target.

#include <optional>
#include <string>
#include <string_view>

#include "base/errors.hpp"

namespace vyx::uiautomator {

// The decoded value of the attribute `name` in one element's text: the first
// whole attribute name (after a blank, outside quoted values) followed by
// `="`. Absent when there is none;
// MalformedAttribute when its value has no closing double quote.
Expected<std::optional<std::string>> attrOwned(std::string_view element, std::string_view name);

// True when the attribute's raw value is exactly "true", false for any other
// value, `fallback` when the attribute is absent or unterminated.
bool parseBoolAttr(std::string_view element, std::string_view name, bool fallback);

}  // namespace vyx::uiautomator
