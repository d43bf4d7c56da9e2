#pragma once
// Removing a directory with everything below it, whatever its depth. A
// walk that keeps one descriptor open per level runs out of descriptors
// (ProcessFdQuotaExceeded) in a tree deeper than the open-file limit; this
// one, as rm -rf does, holds at most three at any depth.

#include <string>

#include "base/errors.hpp"

namespace vyx::file_tree {

// Removes the entry `name` of the directory `at` (AT_FDCWD: `name` is a path
// from the working directory) and, when it is a directory, everything below
// it. Symbolic links are removed, never followed; an entry that is missing
// (or vanishes meanwhile) is not an error. The walk goes down one directory
// at a time, removes what each holds, and climbs back through "..", checking
// that every parent is the directory it came down from: a tree moved while
// it is being removed fails with Unexpected rather than removing elsewhere.
// The first failure is returned; what was removed before it stays removed.
Status removeAt(int at, const std::string& name);

}  // namespace vyx::file_tree
