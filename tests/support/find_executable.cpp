/*
 * Resolves a program name as the child-process runner would: a name with a slash is returned
 * unchanged, otherwise each search-path directory is tried in order for a regular file that is
 * executable.
 */
#include "find_executable.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "base/command.hpp"
#include "base/paths.hpp"

namespace vyx::command {

Expected<std::string> findExecutable(std::string_view name) {
  if (name.empty()) return fail(Error::FileNotFound);
  if (name.find('/') != std::string_view::npos) return std::string(name);
  bool sawAccessDenied = false;
  for (const std::string& dir : searchPath()) {
    std::string candidate = paths::joinOnce(dir, name);
    struct stat st{};
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    // A regular file that is not executable does not stop the search; it only turns the final
    // failure into AccessDenied instead of FileNotFound.
    sawAccessDenied = true;
  }
  return fail(sawAccessDenied ? Error::AccessDenied : Error::FileNotFound);
}

}  // namespace vyx::command
