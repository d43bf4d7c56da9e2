#pragma once
// `vyx version` and `vyx schemas`. The name, version numbers and stability
// they report are in base/version.hpp.

#include <string_view>

#include "base/errors.hpp"
#include "cli/args.hpp"

namespace vyx::cli_info {

// Takes every remaining argument; each must be "--json". Returns the switch.
Expected<bool> parseArgIterator(ArgIterator& args);

Status runVersion(ArgIterator& args);
Status runSchemas(ArgIterator& args);

}  // namespace vyx::cli_info
