#pragma once
// The usage text and the printing of it.

#include <string_view>

#include "base/errors.hpp"

namespace vyx {

// The usage text, as `vyx help` prints it.
std::string_view usageText();

// Writes the usage text to standard output and flushes it.
Status printUsage();

}  // namespace vyx
