/*
 * Empties a locked trace directory with calls relative to the lock's descriptor, so the path is
 * never looked up again. reset first runs checkRemovable, which stats each entry without following
 * links and checks access, and only then removes anything. Files are unlinked with a missing one
 * counting as done, stale temporary manifests are swept, the artifacts tree is removed, and
 * artifacts/ is made again.
 */
#include "trace/trace_reset.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "base/file_tree.hpp"
#include "base/output.hpp"
#include "trace/trace_layout.hpp"

namespace vyx::trace_reset {
namespace {

Error lastError() { return errorFromErrno(errno, Error::Unexpected); }

// The entry's status without following a link; false when there is none.
Expected<bool> statEntry(int dir, std::string_view name, struct stat& st) {
  // The *at calls need a NUL-terminated name, hence the copy.
  const std::string n(name);
  if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(lastError());
}

Status checkRemovable(int dir) {
  bool anything = false;
  struct stat st{};
  for (std::string_view file : {trace_layout::kEventsFile, trace_layout::kManifestFile, trace_layout::kReportFile}) {
    VYX_TRY_ASSIGN(bool present, statEntry(dir, file, st));
    if (!present) continue;
    // unlinkat without AT_REMOVEDIR cannot remove a directory, so one standing under a file's name
    // is refused before anything is deleted.
    if (S_ISDIR(st.st_mode)) return fail(Error::IsDir);
    anything = true;
  }
  VYX_TRY_ASSIGN(bool artifacts, statEntry(dir, trace_layout::kArtifactsDir, st));
  if (artifacts) {
    anything = true;
    const std::string name(trace_layout::kArtifactsDir);
    // A non-directory artifacts entry skips this check; AT_EACCESS tests with the effective IDs.
    if (S_ISDIR(st.st_mode) && ::faccessat(dir, name.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) != 0) {
      return fail(lastError());
    }
  }
  // Removing entries needs write and search permission on the directory itself, checked only when
  // something will be removed.
  if (anything && ::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0) return fail(lastError());
  return {};
}

Status removeFile(int dir, std::string_view name) {
  const std::string n(name);
  // ENOENT is tolerated, so a file already absent is no failure.
  if (::unlinkat(dir, n.c_str(), 0) != 0 && errno != ENOENT) return fail(lastError());
  return {};
}

Status makeArtifactsDirectory(int dir) {
  const std::string name(trace_layout::kArtifactsDir);
  // The mode is narrowed by the process umask.
  if (::mkdirat(dir, name.c_str(), 0777) == 0) return {};
  if (errno != EEXIST) return fail(lastError());
  struct stat st{};
  // An existing entry is stat'd following links, so a link to a directory is accepted; anything
  // else fails with NotDir.
  if (::fstatat(dir, name.c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode)) return fail(Error::NotDir);
  return {};
}

}  // namespace

Status reset(const TraceDirectoryLock& lock) {
  const int dir = lock.fd();
  VYX_TRY(checkRemovable(dir));
  // Events and manifest go first, so a later failure leaves nothing that reads as a trace.
  VYX_TRY(removeFile(dir, trace_layout::kEventsFile));
  VYX_TRY(removeFile(dir, trace_layout::kManifestFile));
  // Rewrites cut off by a killed writer (this one's or a report's).
  output::removeStaleTemporaries(dir, trace_layout::kManifestFile);
  VYX_TRY(removeFile(dir, trace_layout::kReportFile));
  VYX_TRY(file_tree::removeAt(dir, std::string(trace_layout::kArtifactsDir)));
  return makeArtifactsDirectory(dir);
}

}  // namespace vyx::trace_reset
