/*
 * Text-only path helpers: two joins, splitting a path into its directory and last component, and
 * reading the working directory through getcwd with a buffer that grows until the name fits.
 */
#include "base/paths.hpp"

#include <unistd.h>

#include <cerrno>

namespace vyx::paths {

std::string join(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  out.push_back('/');
  out.append(name);
  return out;
}

std::string joinOnce(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out;
  out.reserve(a.size() + 1 + b.size());
  out.append(a);
  // Both sides are non-empty here, so back() and front() are valid: a "/" at the end of a drops
  // b's leading "/", so joinOnce("a/", "/b") gives "a/b".
  if (out.back() == '/') {
    if (b.front() == '/') b.remove_prefix(1);
  } else if (b.front() != '/') {
    out.push_back('/');
  }
  out.append(b);
  return out;
}

std::string_view directoryOf(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string_view baseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> workingDirectory() {
  std::string buffer(4096, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.data()));
      return buffer;
    }
    // ERANGE means the buffer was too short, so it doubles (4096, 8192, up to 1048576) and gives
    // up at 1 MiB; any other errno fails at once.
    if (errno != ERANGE || buffer.size() >= (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace vyx::paths
