#include "trace/output_guard.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/fd.hpp"
#include "base/paths.hpp"
#include "trace/trace_layout.hpp"
#include "trace/trace_lock.hpp"

namespace vyx::output_guard {

namespace {

bool sameNode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the directories at the landing paths `a` and `b` are one: by
// device and inode when both exist, else by their paths.
bool sameDirectory(const std::string& a, const std::string& b) {
  struct stat sa{};
  struct stat sb{};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) return sameNode(sa, sb);
  return a == b;
}

// Whether `dir` is `ancestor` or lies beneath it, as text.
bool beneathPath(std::string_view dir, std::string_view ancestor) {
  return dir == ancestor || (dir.starts_with(ancestor) && dir.size() > ancestor.size() && dir[ancestor.size()] == '/');
}

// Fails when a trace writer holds the directory `dir`; one that cannot be
// opened holds nothing.
Status refuseIfHeld(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return {};
  auto shared = trace_lock::tryShared(fd.get());
  if (!shared) return {};
  if (!*shared) return fail(Error::TraceDirectoryInUse);
  trace_lock::unlockShared(fd.get());
  return {};
}

}  // namespace

Status refuseTraceFile(const SourceTrace& source, const output::Target& target) {
  std::vector<std::string_view> names{trace_layout::kManifestFile, trace_layout::kEventsFile};
  names.insert(names.end(), source.alsoFiles.begin(), source.alsoFiles.end());
  const std::string traceDir = output::landingPath(source.dir);
  const std::string& landing = target.landing();
  const std::string landingDir(paths::directoryOf(landing));

  if (!landing.empty() && std::find(names.begin(), names.end(), paths::baseName(landing)) != names.end() &&
      sameDirectory(landingDir, traceDir)) {
    return fail(Error::PathAlreadyExists);
  }
  // The same file by another name.
  if (const auto& node = target.node()) {
    for (std::string_view file : names) {
      struct stat st{};
      if (::lstat(paths::join(traceDir, file).c_str(), &st) == 0 && node->dev == st.st_dev && node->ino == st.st_ino) {
        return fail(Error::PathAlreadyExists);
      }
    }
  }
  if (landing.empty()) return {};

  const std::string artifactsDir = trace_layout::artifactsPath(traceDir);
  struct stat artifacts{};
  if (::lstat(artifactsDir.c_str(), &artifacts) != 0) {
    // Still to be made: where it will be.
    if (errno == ENOENT && beneathPath(landingDir, artifactsDir)) return fail(Error::PathAlreadyExists);
    return {};
  }
  // The trace's readers never follow a link named artifacts.
  if (!S_ISDIR(artifacts.st_mode)) return {};
  for (std::string dir = landingDir;; dir = std::string(paths::directoryOf(dir))) {
    struct stat st{};
    if (::stat(dir.c_str(), &st) == 0 && sameNode(st, artifacts)) return fail(Error::PathAlreadyExists);
    if (dir == "/" || dir.find('/') == std::string::npos) return {};
  }
}

Status refuseLiveTraceFile(const output::Target& target) {
  const std::string& landing = target.landing();
  if (landing.empty()) return {};
  const std::string dir(paths::directoryOf(landing));
  const std::string_view name = paths::baseName(landing);
  if (name == trace_layout::kManifestFile || name == trace_layout::kEventsFile) VYX_TRY(refuseIfHeld(dir));
  for (std::string d = dir; d != "/" && d.find('/') != std::string::npos; d = std::string(paths::directoryOf(d))) {
    if (paths::baseName(d) == trace_layout::kArtifactsDir) VYX_TRY(refuseIfHeld(std::string(paths::directoryOf(d))));
  }
  return {};
}

Status check(const output::Target& target, const std::optional<SourceTrace>& source) {
  if (source) VYX_TRY(refuseTraceFile(*source, target));
  return refuseLiveTraceFile(target);
}

Expected<output::Target> resolve(std::string_view path, output::Options options,
                                 const std::optional<SourceTrace>& source) {
  VYX_TRY_ASSIGN(auto target, output::Target::resolve(path, options));
  VYX_TRY(check(target, source));
  return target;
}

}  // namespace vyx::output_guard
