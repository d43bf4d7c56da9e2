#include "trace/child_artifact.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/file_tree.hpp"
#include "base/files.hpp"
#include "base/output.hpp"
#include "trace/trace_files.hpp"
#include "trace/trace_layout.hpp"

namespace vyx {
namespace {

// Copies the file at `from` into the directory `dir` as `name`, whole or
// not at all.
Status copyInto(const std::string& from, int dir, const std::string& name) {
  VYX_TRY_ASSIGN(auto source, files::openForReading(from));
  VYX_TRY_ASSIGN(auto copy, output::File::replaceBeneath(dir, name));
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(source.fd.get(), chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errorFromErrno(errno, Error::ReadFailed));
    if (n == 0) break;
    VYX_TRY(copy.writeAll(std::string_view(chunk, static_cast<size_t>(n))));
  }
  return copy.commit();
}

}  // namespace

ChildArtifact::ChildArtifact(const TraceWriter& trace, std::string name, std::string path, std::string privateDir)
    : trace_(&trace), name_(std::move(name)), path_(std::move(path)), privateDir_(std::move(privateDir)) {}

Expected<ChildArtifact> ChildArtifact::prepare(const TraceWriter& trace, std::string_view name,
                                               std::string_view privateParent) {
  ChildArtifact artifact(trace, std::string(name), trace_layout::artifactPath(trace.traceDir(), name), "");
  if (artifact.inPlace()) return artifact;
  std::string pattern(privateParent);
  pattern += "/vyx-artifact-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return fail(errorFromErrno(errno, Error::Unexpected));
  artifact.path_ = pattern + "/" + artifact.name_;
  artifact.privateDir_ = std::move(pattern);
  return artifact;
}

ChildArtifact::ChildArtifact(ChildArtifact&& other) noexcept
    : trace_(other.trace_),
      name_(std::move(other.name_)),
      path_(std::move(other.path_)),
      privateDir_(std::exchange(other.privateDir_, std::string())) {}

ChildArtifact& ChildArtifact::operator=(ChildArtifact&& other) noexcept {
  if (this != &other) {
    removePrivateDirectory();
    trace_ = other.trace_;
    name_ = std::move(other.name_);
    path_ = std::move(other.path_);
    privateDir_ = std::exchange(other.privateDir_, std::string());
  }
  return *this;
}

ChildArtifact::~ChildArtifact() { removePrivateDirectory(); }

void ChildArtifact::removePrivateDirectory() {
  if (!privateDir_.empty()) (void)file_tree::removeAt(AT_FDCWD, privateDir_);
  privateDir_.clear();
}

bool ChildArtifact::inPlace() const {
  return trace_files::namesOpenDirectory(trace_layout::artifactsPath(trace_->traceDir()), trace_->artifactsFd());
}

Expected<std::string> ChildArtifact::keep() {
  const int artifacts = trace_->artifactsFd();
  if (privateDir_.empty()) {
    // Renamed while the child wrote: the file is the trace's only when the
    // child had opened it before the rename.
    struct stat st{};
    if (!inPlace() && (::fstatat(artifacts, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))) {
      return fail(Error::FileNotFound);
    }
    return trace_layout::artifactPath(trace_->traceDir(), name_);
  }
  struct stat st{};
  if (::lstat(path_.c_str(), &st) != 0) return fail(errorFromErrno(errno, Error::FileNotFound));
  if (!S_ISREG(st.st_mode)) return fail(Error::NotRegularFile);
  if (::renameat(AT_FDCWD, path_.c_str(), artifacts, name_.c_str()) != 0) {
    if (errno != EXDEV) return fail(errorFromErrno(errno, Error::WriteFailed));
    VYX_TRY(copyInto(path_, artifacts, name_));
  }
  removePrivateDirectory();
  return trace_layout::artifactPath(trace_->traceDir(), name_);
}

void ChildArtifact::discard() {
  if (privateDir_.empty()) {
    (void)::unlinkat(trace_->artifactsFd(), name_.c_str(), 0);
  } else {
    removePrivateDirectory();
  }
}

}  // namespace vyx
