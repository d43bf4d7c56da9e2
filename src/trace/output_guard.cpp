#include "trace/output_guard.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "base/fd.hpp"
#include "base/paths.hpp"
#include "base/signals.hpp"
#include "trace/trace_layout.hpp"
#include "trace/trace_lock.hpp"

namespace vyx::output_guard {

namespace {

// How far up a walk goes at most.
constexpr int kMaxDepth = 4096;

bool sameNode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `dir` is `ancestor` or lies beneath it, as text.
bool beneathPath(std::string_view dir, std::string_view ancestor) {
  return dir == ancestor || (dir.starts_with(ancestor) && dir.size() > ancestor.size() && dir[ancestor.size()] == '/');
}

// The artifacts directory directly in the open directory `dir`, when there
// is one (a link named so is none).
std::optional<struct stat> artifactsIn(int dir) {
  struct stat st{};
  if (::fstatat(dir, std::string(trace_layout::kArtifactsDir).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return std::nullopt;
  }
  return st;
}

// Calls visit(parentFd, parent, child) for each directory above the open
// directory `dir` (reached through "..", as the kernel goes up), with the
// directory below it on the way, nearest first, up to the root.
template <class Visit>
Status forEachAncestor(int dir, Visit visit) {
  Fd child(::openat(dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat childSt{};
  if (!child.valid() || ::fstat(child.get(), &childSt) != 0) return {};
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    Fd parent(::openat(child.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat parentSt{};
    if (!parent.valid() || ::fstat(parent.get(), &parentSt) != 0 || sameNode(parentSt, childSt)) return {};
    VYX_TRY(visit(parent.get(), parentSt, childSt));
    child = std::move(parent);
    childSt = parentSt;
  }
  return {};
}

// Fails when a trace writer holds the open directory `dir`; one that cannot
// be opened for reading holds nothing that can be told. With `held`, the
// directory's lock stays taken shared, on a descriptor added to it, so that
// no writer can take the directory until that descriptor is closed.
Status refuseIfHeld(int dir, output::Target::PublishHold* held = nullptr) {
  Fd fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return {};
  auto shared = trace_lock::tryShared(fd.get());
  if (!shared) return {};
  if (!*shared) return fail(Error::TraceDirectoryInUse);
  if (held != nullptr) {
    held->push_back(std::move(fd));
  } else {
    trace_lock::unlockShared(fd.get());
  }
  return {};
}

// refuseLiveTraceFileAt, keeping the locks of the directories it looked at
// in `held` when given.
Status refuseLiveAt(int dirFd, std::string_view name, output::Target::PublishHold* held) {
  if (name == trace_layout::kManifestFile || name == trace_layout::kEventsFile) VYX_TRY(refuseIfHeld(dirFd, held));
  return forEachAncestor(dirFd, [held](int parentFd, const struct stat&, const struct stat& child) -> Status {
    auto artifacts = artifactsIn(parentFd);
    if (artifacts && sameNode(*artifacts, child)) return refuseIfHeld(parentFd, held);
    return {};
  });
}

bool isOneOf(std::string_view name, const std::vector<std::string_view>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The source trace is not there yet (a run's, drafted from once written):
// compared by where it will land.
Status refuseUnwrittenTraceFile(std::string_view sourceDir, const std::vector<std::string_view>& names,
                                const output::Target& target) {
  auto traceDir = output::landingPath(sourceDir);
  const std::string& landing = target.landing();
  if (!traceDir || landing.empty()) return {};
  const std::string_view landingDir = paths::directoryOf(landing);
  if (landingDir == *traceDir && isOneOf(paths::baseName(landing), names)) return fail(Error::PathAlreadyExists);
  if (beneathPath(landingDir, trace_layout::artifactsPath(*traceDir))) return fail(Error::PathAlreadyExists);
  return {};
}

}  // namespace

Status refuseTraceFile(const SourceTrace& source, const output::Target& target) {
  std::vector<std::string_view> names{trace_layout::kManifestFile, trace_layout::kEventsFile};
  names.insert(names.end(), source.alsoFiles.begin(), source.alsoFiles.end());
  Fd trace(::open(std::string(source.dir.empty() ? "." : source.dir).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!trace.valid()) return refuseUnwrittenTraceFile(source.dir, names, target);
  struct stat traceSt{};
  if (::fstat(trace.get(), &traceSt) != 0) return {};

  // The same file by another name.
  if (const auto& node = target.node()) {
    for (std::string_view file : names) {
      struct stat st{};
      if (::fstatat(trace.get(), std::string(file).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && node->dev == st.st_dev &&
          node->ino == st.st_ino) {
        return fail(Error::PathAlreadyExists);
      }
    }
  }
  const int dir = target.directory();
  struct stat dirSt{};
  if (dir < 0 || ::fstat(dir, &dirSt) != 0) return {};
  const auto& toMake = target.directoriesToMake();
  if (sameNode(dirSt, traceSt)) {
    if (toMake.empty() && isOneOf(target.name(), names)) return fail(Error::PathAlreadyExists);
    // The trace's artifacts directory, still to be made.
    if (!toMake.empty() && toMake.front() == trace_layout::kArtifactsDir) return fail(Error::PathAlreadyExists);
  }
  auto artifacts = artifactsIn(trace.get());
  if (!artifacts) return {};
  if (sameNode(dirSt, *artifacts)) return fail(Error::PathAlreadyExists);
  return forEachAncestor(dir, [&](int, const struct stat& parent, const struct stat&) -> Status {
    if (sameNode(parent, *artifacts)) return fail(Error::PathAlreadyExists);
    return {};
  });
}

Status refuseLiveTraceFileAt(int dirFd, std::string_view name) { return refuseLiveAt(dirFd, name, nullptr); }

Expected<output::Target::PublishHold> holdLiveTraceFileAt(int dirFd, std::string_view name) {
  output::Target::PublishHold held;
  VYX_TRY(refuseLiveAt(dirFd, name, &held));
  return held;
}

Status refuseLiveTraceFile(const output::Target& target) {
  const int dir = target.directory();
  if (dir < 0) return {};
  const auto& toMake = target.directoriesToMake();
  if (toMake.empty()) return refuseLiveTraceFileAt(dir, target.name());
  // A directory still to be made holds no trace; the one it is made in may.
  if (toMake.front() == trace_layout::kArtifactsDir) VYX_TRY(refuseIfHeld(dir));
  return refuseLiveTraceFileAt(dir, "");
}

Status check(const output::Target& target, const std::optional<SourceTrace>& source) {
  if (source) VYX_TRY(refuseTraceFile(*source, target));
  return refuseLiveTraceFile(target);
}

Expected<output::Target> resolve(std::string_view path, output::Options options,
                                 const std::optional<SourceTrace>& source) {
  VYX_TRY_ASSIGN(auto target, output::Target::resolveUnguarded(path, options));
  VYX_TRY(check(target, source));
  target.checkBeforePublishing([](int dirFd, std::string_view name) -> Expected<output::Target::PublishHold> {
    // An interrupted command publishes nothing more: what it says failed
    // is not left behind as if it had not.
    if (signals::interrupted()) return fail(Error::Interrupted);
    return holdLiveTraceFileAt(dirFd, name);
  });
  return target;
}

}  // namespace vyx::output_guard
