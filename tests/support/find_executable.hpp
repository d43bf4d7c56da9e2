#pragma once
// Where a program name would be run from, for the tests of the child-process
// runner (base/command.hpp searches the same path when it starts one).

#include <string>
#include <string_view>

#include "base/errors.hpp"

namespace vyx::command {

// Where argv[0] would be run from: a name with a "/" as it is, otherwise the
// first executable regular file of that name on the search path. Fails with
// FileNotFound, or AccessDenied when only non-executable matches exist.
Expected<std::string> findExecutable(std::string_view name);

}  // namespace vyx::command
