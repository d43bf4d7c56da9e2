#include "base/output_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>

namespace vyx::output_path {

namespace {

Error lastError() { return errorFromErrno(errno, Error::WriteFailed); }

// The kinds of node an output is never written into.
Status refuseKind(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR: return fail(Error::IsDir);
    case S_IFSOCK: return fail(Error::OutputIsSocket);
    case S_IFBLK: return fail(Error::OutputIsBlockDevice);
    default: return {};
  }
}

bool isStream(mode_t mode) { return S_ISCHR(mode) || S_ISFIFO(mode); }

Expected<std::string> realPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return fail(lastError());
  std::string result(resolved);
  ::free(resolved);
  return result;
}

// The regular file at `path`, or the one its link finally points to.
Expected<Destination> regularFile(const std::string& path, bool link) {
  Destination d;
  if (link) {
    VYX_TRY_ASSIGN(d.file, realPath(path));
  } else {
    d.file = path;
  }
  return d;
}

// Opens the device or FIFO without waiting for a reader (O_NONBLOCK), then
// makes it blocking so that writes wait for the reader as usual.
Expected<Destination> openStream(const std::string& path, mode_t seen, bool link) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    if (errno == ENXIO && S_ISFIFO(seen)) return fail(Error::FifoHasNoReader);
    return fail(lastError());
  }
  Destination d;
  d.stream = Fd(raw);
  // The node may have been replaced since it was looked at: what was opened
  // decides (opening a regular file without truncating it changes nothing).
  struct stat st{};
  if (::fstat(raw, &st) != 0) return fail(lastError());
  if (S_ISREG(st.st_mode)) return regularFile(path, link);
  VYX_TRY(refuseKind(st.st_mode));
  if (!isStream(st.st_mode)) return fail(Error::WriteFailed);
  int flags = ::fcntl(raw, F_GETFL);
  if (flags < 0 || ::fcntl(raw, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(lastError());
  return d;
}

// The descriptor of this process that `path` names the way a shell
// redirection names one: /dev/stdout, /dev/stderr, /dev/fd/<n> or
// /proc/self/fd/<n>.
std::optional<int> ownDescriptor(std::string_view path) {
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (std::string_view prefix : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/")}) {
    if (!path.starts_with(prefix)) continue;
    std::string_view digits = path.substr(prefix.size());
    int fd = -1;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return fd;
  }
  return std::nullopt;
}

}  // namespace

Expected<Destination> resolve(std::string_view path) {
  // One of our own descriptors is written into as it stands, whatever it
  // leads to: replacing the file behind it would leave the descriptor on a
  // deleted file (and an appending redirection would lose what it held).
  if (auto own = ownDescriptor(path)) {
    int raw = ::fcntl(*own, F_DUPFD_CLOEXEC, 0);
    if (raw >= 0) {
      Destination d;
      d.stream = Fd(raw);
      return d;
    }
    if (errno != EBADF) return fail(lastError());
  }
  const std::string p(path);
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(lastError());
    Destination d;
    d.file = p;
    return d;
  }
  const bool link = S_ISLNK(st.st_mode);
  if (link && ::stat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) return fail(Error::DanglingSymLink);
    return fail(lastError());
  }
  VYX_TRY(refuseKind(st.st_mode));
  if (isStream(st.st_mode)) return openStream(p, st.st_mode, link);
  if (!S_ISREG(st.st_mode)) return fail(Error::WriteFailed);
  return regularFile(p, link);
}

}  // namespace vyx::output_path
