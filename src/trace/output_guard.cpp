#include "trace/output_guard.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/paths.hpp"
#include "trace/trace_layout.hpp"

namespace vyx::output_guard {

namespace {

bool sameNode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::optional<std::string> realPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result(resolved);
  ::free(resolved);
  return result;
}

// The absolute path without links or ".." where the output's file lands:
// the file a link there points to, or the output's name in the real path of
// its directory.
std::optional<std::string> landingPath(const std::string& out) {
  struct stat st{};
  if (::stat(out.c_str(), &st) == 0) return realPath(out);
  if (::lstat(out.c_str(), &st) == 0) return std::nullopt;  // a dangling link
  auto dir = realPath(std::string(paths::directoryOf(out)));
  if (!dir) return std::nullopt;
  return paths::joinOnce(*dir, paths::baseName(out));
}

}  // namespace

Status refuseTraceFile(std::string_view traceDir, std::string_view outPath,
                       std::initializer_list<std::string_view> alsoFiles) {
  struct stat trace{};
  const std::string traceDirPath(traceDir);
  if (::stat(traceDirPath.c_str(), &trace) != 0) return {};
  const std::string out(outPath);
  auto landing = landingPath(out);
  if (!landing) return {};
  const std::string landingDir(paths::directoryOf(*landing));
  const std::string_view name = paths::baseName(*landing);

  std::vector<std::string_view> traceFiles{trace_layout::kManifestFile, trace_layout::kEventsFile};
  traceFiles.insert(traceFiles.end(), alsoFiles.begin(), alsoFiles.end());
  struct stat st{};
  if (::stat(landingDir.c_str(), &st) == 0 && sameNode(st, trace)) {
    for (std::string_view file : traceFiles) {
      if (name == file) return fail(Error::PathAlreadyExists);
    }
  }
  // The same file by another name (a hard link).
  struct stat outStat{};
  if (::stat(out.c_str(), &outStat) == 0) {
    for (std::string_view file : traceFiles) {
      if (::lstat(paths::join(traceDirPath, file).c_str(), &st) == 0 && sameNode(st, outStat)) {
        return fail(Error::PathAlreadyExists);
      }
    }
  }

  // The trace's readers never follow a link named artifacts.
  struct stat artifacts{};
  if (::lstat(trace_layout::artifactsPath(traceDirPath).c_str(), &artifacts) != 0 || !S_ISDIR(artifacts.st_mode)) {
    return {};
  }
  for (std::string dir = landingDir;; dir = std::string(paths::directoryOf(dir))) {
    if (::stat(dir.c_str(), &st) == 0 && sameNode(st, artifacts)) return fail(Error::PathAlreadyExists);
    if (dir == "/" || dir.find('/') == std::string::npos) return {};
  }
}

}  // namespace vyx::output_guard
