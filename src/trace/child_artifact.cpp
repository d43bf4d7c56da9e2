/*
 * Names a file directly inside a trace's directory, then either keeps or removes it. prepare
 * rejects names that could leave the directory, keep checks that the name is a regular file before
 * returning its artifact path, and discard unlinks it, ignoring failure.
 */
#include "trace/child_artifact.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "trace/trace_layout.hpp"

namespace vyx {

Expected<ChildArtifact> ChildArtifact::prepare(const TraceWriter& trace, std::string_view name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return fail(Error::FileNotFound);
  }
  return ChildArtifact(trace, std::string(name));
}

Expected<std::string> ChildArtifact::keep() const {
  struct stat st{};
  // AT_SYMLINK_NOFOLLOW makes a symlink fail as NotRegularFile instead of being judged by its
  // target.
  if (::fstatat(directory(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(errorFromErrno(errno, Error::FileNotFound));
  }
  if (!S_ISREG(st.st_mode)) return fail(Error::NotRegularFile);
  return trace_layout::artifactPath(trace_->traceDir(), name_);
}

void ChildArtifact::discard() const { (void)::unlinkat(directory(), name_.c_str(), 0); }

}  // namespace vyx
