#pragma once
// The two calls the trace writer's own files (trace/trace.cpp,
// trace/trace_reset.cpp) make by their former names, each one line over
// base/output.hpp. They go once those files call the output module
// directly; nothing else includes this header.

#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/output.hpp"

namespace vyx::atomic_file {

struct AtomicFile {
  // output::File::replaceBeneath.
  static Expected<output::File> createBeneath(int dirFd, std::string_view name, size_t buffer = 0) {
    return output::File::replaceBeneath(dirFd, name, buffer);
  }
};

// output::removeStaleTemporaries.
inline void removeStaleTemporaries(const std::string& path) { output::removeStaleTemporaries(path); }

}  // namespace vyx::atomic_file
