#include "base/output.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/files.hpp"
#include "base/paths.hpp"

namespace vyx::output {

namespace {

// How many names are tried before a temporary file is given up on.
constexpr unsigned kAttempts = 100;
// The longest suffix: the infix, a pid and "-99".
constexpr size_t kLongestSuffix = kTempInfix.size() + 10 + 3;
// How many links a path may pass through, as the kernel allows.
constexpr int kMaxLinks = 40;
// Without a listing of the open descriptors, how far they are looked for.
constexpr rlim_t kHighestScannedDescriptor = 65536;
// What is copied at a time where a file is published by copying.
constexpr size_t kCopyBuffer = size_t{64} * 1024;

Error lastError() { return errorFromErrno(errno, Error::WriteFailed); }

int realOpenat(int dir, const char* path, int flags, mode_t mode) { return ::openat(dir, path, flags, mode); }

int realRenameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  return ::renameat2(fromDir, from, toDir, to, flags);
}

SystemCalls& calls() {
  static SystemCalls current = realSystemCalls();
  return current;
}

NodeId nodeOf(const struct stat& st) { return NodeId{st.st_dev, st.st_ino}; }

std::optional<NodeId> nodeOf(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return nodeOf(st);
}

// ---------------------------------------------------------------- paths

// Opens `path`, relative to the directory `at`, as a directory: O_PATH, so
// that a directory that may not be read can still take files.
int openDirectoryAt(int at, const char* path) {
  int fd;
  do {
    fd = ::openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Whether the open directory `fd` has been removed (an rmdir'd working
// directory, say): nothing can be made in it any more.
bool removedDirectory(int fd) {
  struct stat st{};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_nlink == 0;
}

// The path the kernel has for the open node `fd`, when it has one.
std::optional<std::string> kernelPath(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(PATH_MAX, '\0');
  ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<size_t>(n) >= target.size() || target[0] != '/') return std::nullopt;
  target.resize(static_cast<size_t>(n));
  return target;
}

// `path` as written, made absolute with the working directory: where the
// kernel has no path for a node to give.
std::string writtenPath(std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  return paths::joinOnce(paths::workingDirectory().value_or(""), path);
}

// A directory on an output's path, as the kernel resolves it: the deepest
// one that exists, open, and the names still to be made beneath it.
struct Located {
  Fd dir;
  std::vector<std::string> toMake;
};

// Opens the directory `dirPath` (relative to the directory `at`). With
// `allowMissing`, a missing part is looked for one name at a time: what
// exists is opened, and the rest are names to be made, none of them "..".
Expected<Located> locateDirectory(int at, const std::string& dirPath, bool allowMissing) {
  Located located;
  int fd = openDirectoryAt(at, dirPath.c_str());
  if (fd >= 0) {
    located.dir = Fd(fd);
  } else {
    if (errno != ENOENT || !allowMissing) return fail(lastError());
    const bool absolute = dirPath.starts_with('/');
    fd = openDirectoryAt(absolute ? AT_FDCWD : at, absolute ? "/" : ".");
    if (fd < 0) return fail(lastError());
    located.dir = Fd(fd);
    bool missing = false;
    for (size_t pos = 0; pos <= dirPath.size();) {
      size_t slash = dirPath.find('/', pos);
      if (slash == std::string::npos) slash = dirPath.size();
      std::string name = dirPath.substr(pos, slash - pos);
      pos = slash + 1;
      if (name.empty() || name == ".") continue;
      if (!missing) {
        int next = openDirectoryAt(located.dir.get(), name.c_str());
        if (next >= 0) {
          located.dir = Fd(next);
          continue;
        }
        if (errno != ENOENT) return fail(lastError());
        // Something stands there that leads nowhere (a dangling link): no
        // directory is made in its place, and the kernel's ENOENT stands.
        struct stat st{};
        if (::fstatat(located.dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
          return fail(Error::FileNotFound);
        }
        missing = true;
      }
      // Beneath a directory still to be made, ".." names nothing yet.
      if (name == "..") return fail(Error::FileNotFound);
      located.toMake.push_back(std::move(name));
    }
  }
  if (removedDirectory(located.dir.get())) return fail(Error::FileNotFound);
  return located;
}

// The landing path of the located directory, with `name` beneath it.
std::string landingOf(const Located& located, std::string_view name, std::string_view written) {
  std::string landing = kernelPath(located.dir.get()).value_or(writtenPath(paths::directoryOf(written)));
  for (const std::string& dir : located.toMake) landing = paths::joinOnce(landing, dir);
  if (!name.empty() && name != ".") landing = paths::joinOnce(landing, name);
  return landing;
}

// ---------------------------------------------------------------- descriptors

struct Inherited {
  int fd;
  NodeId node;
};

// A withheld descriptor and the node it was open on when withheld, if any.
struct Withheld {
  int fd;
  std::optional<NodeId> node;
};

struct InheritedRecord {
  bool made = false;
  std::vector<Inherited> descriptors;
  std::vector<Withheld> withheld;
};

InheritedRecord& inheritedRecord() {
  static InheritedRecord record;
  return record;
}

// The descriptors open now, from the system's listing when there is one.
std::vector<int> openDescriptors() {
  std::vector<int> open;
  for (const char* listing : {"/proc/self/fd", "/dev/fd"}) {
    DIR* dir = ::opendir(listing);
    if (dir == nullptr) continue;
    const int own = ::dirfd(dir);
    while (const struct dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      int fd = -1;
      auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
      if (ec == std::errc() && end == name.data() + name.size() && fd != own) open.push_back(fd);
    }
    ::closedir(dir);
    return open;
  }
  struct rlimit limit{};
  rlim_t highest = kHighestScannedDescriptor;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < highest) highest = limit.rlim_cur;
  for (rlim_t fd = 0; fd < highest; ++fd) {
    if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) open.push_back(static_cast<int>(fd));
  }
  return open;
}

// Whether `fd` is one the caller handed over, still on the same node, and
// not withheld.
bool handedOver(int fd) {
  const InheritedRecord& record = inheritedRecord();
  if (std::any_of(record.withheld.begin(), record.withheld.end(), [&](const Withheld& w) { return w.fd == fd; })) {
    return false;
  }
  if (!record.made) return true;
  auto node = nodeOf(fd);
  if (!node) return false;
  return std::any_of(record.descriptors.begin(), record.descriptors.end(),
                     [&](const Inherited& i) { return i.fd == fd && i.node == *node; });
}

// Whether `node` is one that a WithheldDescriptor withholds.
bool isWithheldNode(const NodeId& node) {
  const std::vector<Withheld>& withheld = inheritedRecord().withheld;
  return std::any_of(withheld.begin(), withheld.end(), [&](const Withheld& w) { return w.node == node; });
}

// Whether `dir` (a path the kernel gave) is this process's table of
// descriptors: /proc/<pid>/fd or /proc/<pid>/task/<tid>/fd, which /dev/fd,
// /proc/self/fd and /proc/thread-self/fd lead to.
bool isOwnDescriptorTable(std::string_view dir) {
  if (dir == "/dev/fd" || dir == "/proc/self/fd" || dir == "/proc/thread-self/fd") return true;
  const std::string process = "/proc/" + std::to_string(::getpid());
  if (!dir.starts_with(process) || !dir.ends_with("/fd")) return false;
  std::string_view between = dir.substr(process.size(), dir.size() - process.size() - 3);
  if (between.empty()) return true;
  if (!between.starts_with("/task/")) return false;
  between.remove_prefix(6);
  return !between.empty() && std::all_of(between.begin(), between.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The descriptor of this process that `name` in the open directory `dir`
// names, when `dir` is the process's table of descriptors.
std::optional<int> descriptorNamed(int dir, std::string_view name) {
  int fd = -1;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
  if (name.empty() || ec != std::errc() || end != name.data() + name.size() || fd < 0) return std::nullopt;
  auto table = kernelPath(dir);
  if (!table || !isOwnDescriptorTable(*table)) return std::nullopt;
  return fd;
}

// ---------------------------------------------------------------- kinds

// The kinds of node an output is never written into.
Status refuseKind(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR: return fail(Error::IsDir);
    case S_IFSOCK: return fail(Error::OutputIsSocket);
    case S_IFBLK: return fail(Error::OutputIsBlockDevice);
    default: return {};
  }
}

bool isStreamKind(mode_t mode) { return S_ISCHR(mode) || S_ISFIFO(mode); }

Expected<std::string> readLinkAt(int dir, const std::string& name) {
  std::string target(PATH_MAX, '\0');
  ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
  if (n < 0) return fail(lastError());
  if (static_cast<size_t>(n) >= target.size()) return fail(Error::NameTooLong);
  target.resize(static_cast<size_t>(n));
  return target;
}

// ---------------------------------------------------------------- temporaries

// What a temporary's name begins with for the target `name`: the name, or
// nothing when the suffix would not fit beside it.
std::string_view tempStem(std::string_view name) {
  return name.size() + kLongestSuffix <= NAME_MAX ? name : std::string_view();
}

std::string tempName(std::string_view name, unsigned attempt) {
  std::string temp(tempStem(name));
  temp += kTempInfix;
  temp += std::to_string(::getpid());
  if (attempt > 0) temp += "-" + std::to_string(attempt);
  return temp;
}

// A plain decimal number without sign or leading zero, as the writers make.
bool plainNumber(std::string_view digits, size_t longest) {
  return !digits.empty() && digits.size() <= longest && digits[0] != '0' &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The writer's pid in what follows kTempInfix in a temporary's name:
// "<pid>" or "<pid>-<n>", as tempName makes them; anything else (0, a
// leading zero, a sign) is not a writer's.
std::optional<pid_t> temporaryPid(std::string_view suffix) {
  if (size_t dash = suffix.find('-'); dash != std::string_view::npos) {
    if (!plainNumber(suffix.substr(dash + 1), 9)) return std::nullopt;
    suffix = suffix.substr(0, dash);
  }
  if (!plainNumber(suffix, 9)) return std::nullopt;
  pid_t pid = 0;
  for (char c : suffix) pid = pid * 10 + (c - '0');
  return pid;
}

// Whether a failed call means the file system cannot do it at all.
// (ENOTSUP is EOPNOTSUPP here.)
bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }
bool linksUnsupported(int error) { return error == EPERM || error == ENOSYS || error == EOPNOTSUPP; }

// Gives the temporary of a replaced file the file's permission bits, and
// its owner and group where the process may set them; the set-id and sticky
// bits only when the owner and group are the file's. A file system that
// refuses modes and owners altogether keeps its own.
Status keepMode(int fd, const struct stat& old) {
  bool same = old.st_uid == ::geteuid() && old.st_gid == ::getegid();
  if (!same) same = calls().fchown(fd, old.st_uid, old.st_gid) == 0;
  const mode_t bits = old.st_mode & (same ? 07777 : 0777);
  if (calls().fchmod(fd, bits) != 0 && errno != EPERM && !unsupported(errno)) return fail(lastError());
  return {};
}

// Whether `name` in `dir` is the temporary `temp` itself: a link that was
// made although the call said it failed (NFS may).
bool sameFile(int dir, const std::string& temp, const std::string& name) {
  struct stat a{};
  struct stat b{};
  return ::fstatat(dir, temp.c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstatat(dir, name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 && nodeOf(a) == nodeOf(b);
}

// Copies the temporary `temp` into `name`, created exclusively: for a file
// system that can neither rename without replacing nor link.
Status copyIntoNewName(int dir, const std::string& temp, const std::string& name) {
  Fd from(::openat(dir, temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!from.valid()) return fail(lastError());
  int raw;
  signals::RemovedOnSignal removed;
  {
    signals::HeldStopSignals held;
    do {
      raw = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (raw < 0 && errno == EINTR);
    if (raw >= 0) removed = signals::RemovedOnSignal(dir, name);
  }
  if (raw < 0) return fail(lastError());
  Fd to(raw);
  auto copy = [&]() -> Status {
    std::string buffer(kCopyBuffer, '\0');
    FdWriter out(to.get(), 0);
    for (;;) {
      ssize_t n = ::read(from.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(errorFromErrno(errno, Error::ReadFailed));
      if (n == 0) break;
      VYX_TRY(out.writeAll(std::string_view(buffer.data(), static_cast<size_t>(n))));
    }
    if (::close(to.release()) != 0 && errno != EINTR) return fail(lastError());
    return {};
  };
  if (Status copied = copy(); !copied) {
    to.reset();
    (void)::unlinkat(dir, name.c_str(), 0);
    return copied;
  }
  removed.release();
  (void)::unlinkat(dir, temp.c_str(), 0);
  return {};
}

// Publishes the temporary under `name` unless something is there already.
Status publishNew(int dir, const std::string& temp, const std::string& name) {
  if (calls().renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (!unsupported(errno)) return fail(lastError());
  // A file system without the flag: a second link never replaces a name.
  if (calls().linkat(dir, temp.c_str(), dir, name.c_str(), 0) == 0) {
    (void)::unlinkat(dir, temp.c_str(), 0);
    return {};
  }
  const int linkError = errno;
  if (linkError == EEXIST && sameFile(dir, temp, name)) {
    (void)::unlinkat(dir, temp.c_str(), 0);
    return {};
  }
  if (!linksUnsupported(linkError)) return fail(errorFromErrno(linkError, Error::WriteFailed));
  return copyIntoNewName(dir, temp, name);
}

bool validName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

// ---------------------------------------------------------------- names

bool isTemporaryName(std::string_view name) {
  size_t at = name.rfind(kTempInfix);
  return at != std::string_view::npos && temporaryPid(name.substr(at + kTempInfix.size())).has_value();
}

Expected<std::string> landingPath(std::string_view path) {
  const std::string p(path.empty() ? "." : path);
  int fd = ::open(p.c_str(), O_PATH | O_CLOEXEC);
  if (fd >= 0) {
    Fd node(fd);
    if (removedDirectory(fd)) return fail(Error::FileNotFound);
    return kernelPath(fd).value_or(writtenPath(p));
  }
  if (errno != ENOENT) return fail(lastError());
  std::string_view name = paths::baseName(p);
  if (name == "..") return fail(Error::FileNotFound);
  VYX_TRY_ASSIGN(auto located, locateDirectory(AT_FDCWD, std::string(paths::directoryOf(p)), true));
  return landingOf(located, name, p);
}

void recordInheritedDescriptors() {
  InheritedRecord& record = inheritedRecord();
  record.descriptors.clear();
  for (int fd : openDescriptors()) {
    if (auto node = nodeOf(fd)) record.descriptors.push_back({fd, *node});
  }
  record.made = true;
}

WithheldDescriptor::WithheldDescriptor(int fd) : fd_(fd) { inheritedRecord().withheld.push_back({fd, nodeOf(fd)}); }

WithheldDescriptor::~WithheldDescriptor() {
  std::vector<Withheld>& withheld = inheritedRecord().withheld;
  auto it = std::find_if(withheld.begin(), withheld.end(), [&](const Withheld& w) { return w.fd == fd_; });
  if (it != withheld.end()) withheld.erase(it);
}

// ---------------------------------------------------------------- Target

Expected<Target> Target::resolveUnguarded(std::string_view path, Options options) {
  if (path.empty()) return fail(Error::FileNotFound);
  VYX_TRY_ASSIGN(Target t, resolveAt(AT_FDCWD, std::string(path), options, 0));
  // A withheld node, by whatever name or descriptor it was reached.
  if (t.node_ && isWithheldNode(*t.node_)) return fail(Error::OutputDescriptorNotInherited);
  return t;
}

// Looks at `path` taken from the directory `at`; a link met at the last
// name is followed from the directory it stands in, one at a time, so that
// one leading into the table of descriptors is seen for what it names.
Expected<Target> Target::resolveAt(int at, const std::string& path, Options options, int links) {
  if (path == "/dev/stdout" || path == "/dev/stderr") {
    const int fd = path == "/dev/stdout" ? 1 : 2;
    if (!handedOver(fd)) return fail(Error::OutputDescriptorNotInherited);
    if (options.existing == Existing::refuse) return fail(Error::PathAlreadyExists);
    return fromDescriptor(fd);
  }
  const std::string name(paths::baseName(path));
  if (!validName(name)) {
    // Names a directory, if anything: "x/" does even while missing (the
    // kernel refuses to create a file there with EISDIR).
    if (name.empty()) return fail(Error::IsDir);
    Fd dir(::openat(at, path.c_str(), O_PATH | O_CLOEXEC));
    if (!dir.valid()) return fail(lastError());
    return fail(Error::IsDir);
  }
  auto located = locateDirectory(at, std::string(paths::directoryOf(path)), options.makeDirectories && links == 0);
  if (!located)
    return fail(links > 0 && located.error() == Error::FileNotFound ? Error::DanglingSymLink : located.error());
  Target t;
  t.options_ = options;
  t.name_ = name;
  if (!located->toMake.empty()) {
    t.landing_ = landingOf(*located, name, path);
    t.dir_ = std::move(located->dir);
    t.toMake_ = std::move(located->toMake);
    return t;
  }
  const int dir = located->dir.get();
  if (auto fd = descriptorNamed(dir, name)) {
    if (!handedOver(*fd)) return fail(Error::OutputDescriptorNotInherited);
    if (options.existing == Existing::refuse) return fail(Error::PathAlreadyExists);
    return fromDescriptor(*fd);
  }
  struct stat st{};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return fail(lastError());
    if (links > 0) return fail(Error::DanglingSymLink);
    t.landing_ = landingOf(*located, name, path);
    t.dir_ = std::move(located->dir);
    return t;
  }
  if (options.existing == Existing::refuse) return fail(Error::PathAlreadyExists);
  if (S_ISLNK(st.st_mode)) {
    if (links >= kMaxLinks) return fail(Error::SymLinkLoop);
    VYX_TRY_ASSIGN(std::string to, readLinkAt(dir, name));
    if (to.empty()) return fail(Error::DanglingSymLink);
    return resolveAt(dir, to, options, links + 1);
  }
  VYX_TRY(refuseKind(st.st_mode));
  t.landing_ = landingOf(*located, name, path);
  t.dir_ = std::move(located->dir);
  if (isStreamKind(st.st_mode)) return stream(std::move(t), st.st_mode);
  if (!S_ISREG(st.st_mode)) return fail(Error::WriteFailed);
  t.node_ = nodeOf(st);
  t.regular_ = true;
  return t;
}

Expected<Target> Target::beneath(int dirFd, std::string_view name) {
  if (!validName(name)) return fail(Error::FileNotFound);
  int raw = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (raw < 0) return fail(lastError());
  Target t;
  t.dir_ = Fd(raw);
  t.name_ = std::string(name);
  t.sweep_ = false;
  return t;
}

Expected<Target> Target::fromDescriptor(int fd) {
  int raw = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (raw < 0) return fail(errno == EBADF ? Error::OutputDescriptorNotInherited : lastError());
  Target t;
  t.stream_ = Fd(raw);
  t.descriptor_ = fd;
  struct stat seen{};
  if (::fstat(raw, &seen) == 0) {
    t.node_ = nodeOf(seen);
    t.regular_ = S_ISREG(seen.st_mode);
  }
  // Where the node stands, when a path names it still.
  if (auto path = kernelPath(raw); path && t.node_) {
    const std::string name(paths::baseName(*path));
    Fd dir(openDirectoryAt(AT_FDCWD, std::string(paths::directoryOf(*path)).c_str()));
    struct stat st{};
    if (validName(name) && dir.valid() && ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        nodeOf(st) == *t.node_) {
      t.dir_ = std::move(dir);
      t.name_ = name;
      t.landing_ = *path;
    }
  }
  return t;
}

// Opens the device or FIFO without waiting for a reader (O_NONBLOCK), then
// makes it blocking so that writes wait for the reader as usual.
Expected<Target> Target::stream(Target&& t, mode_t seen) {
  int raw;
  do {
    raw = ::openat(t.dir_.get(), t.name_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    if (errno == ENXIO && S_ISFIFO(seen)) return fail(Error::FifoHasNoReader);
    return fail(lastError());
  }
  Fd opened(raw);
  // The node may have been replaced since it was looked at: what was opened
  // decides (opening a regular file without truncating it changes nothing).
  struct stat st{};
  if (::fstat(raw, &st) != 0) return fail(lastError());
  t.node_ = nodeOf(st);
  t.regular_ = S_ISREG(st.st_mode);
  if (t.regular_) return std::move(t);
  VYX_TRY(refuseKind(st.st_mode));
  if (!isStreamKind(st.st_mode)) return fail(Error::WriteFailed);
  int flags = ::fcntl(raw, F_GETFL);
  if (flags < 0 || ::fcntl(raw, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(lastError());
  t.stream_ = std::move(opened);
  return std::move(t);
}

bool Target::isStandardOutput() const {
  if (!node_) return false;
  auto out = nodeOf(STDOUT_FILENO);
  return out && *out == *node_;
}

bool Target::sameFileAs(const Target& other) const {
  if (node_ || other.node_) {
    if (!node_ || !other.node_ || *node_ != *other.node_) return false;
    // Written in turn: one open descriptor, or a node without contents to
    // overwrite (a pipe, a terminal, a device).
    if (!regular_) return false;
    return descriptor_ < 0 || descriptor_ != other.descriptor_;
  }
  if (name_ != other.name_ || toMake_ != other.toMake_) return false;
  auto dir = nodeOf(dir_.get());
  auto otherDir = nodeOf(other.dir_.get());
  return dir && otherDir && *dir == *otherDir;
}

// ---------------------------------------------------------------- File

Status File::makeDirectories(Target& target) {
  for (const std::string& name : target.toMake_) {
    const bool made = ::mkdirat(target.dir_.get(), name.c_str(), 0777) == 0;
    if (!made && errno != EEXIST) return fail(lastError());
    // One made here is opened without following a link; one that another
    // made meanwhile is taken as the kernel resolves it.
    int next;
    do {
      next = ::openat(target.dir_.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | (made ? O_NOFOLLOW : 0));
    } while (next < 0 && errno == EINTR);
    if (next < 0) return fail(lastError());
    if (made) madeDirectories_.push_back({std::move(target.dir_), name});
    target.dir_ = Fd(next);
  }
  target.toMake_.clear();
  return {};
}

Status File::openTemporary(std::string_view name, size_t buffer, Publish publish, bool keepOldMode) {
  const int dir = this->dir();
  // A file replaced keeps its mode; its temporary is private until then.
  std::optional<struct stat> old;
  if (keepOldMode) {
    struct stat st{};
    if (::fstatat(dir, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) old = st;
  }
  for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
    std::string temp = tempName(name, attempt);
    int fd;
    {
      // No signal may end the process between creating the temporary and
      // registering it for removal.
      signals::HeldStopSignals held;
      do {
        fd = calls().openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, old ? 0600 : 0666);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0) removedOnSignal_ = signals::RemovedOnSignal(dir, temp);
    }
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(lastError());
    }
    fd_ = Fd(fd);
    temp_ = std::move(temp);
    name_ = std::string(name);
    publish_ = publish;
    out_ = std::make_unique<FdWriter>(fd, buffer);
    if (old) VYX_TRY(keepMode(fd, *old));
    return {};
  }
  return fail(Error::PathAlreadyExists);
}

Expected<File> File::temporary(Target&& target, size_t buffer, Publish publish, bool keepOldMode) {
  File file;
  if (Status made = file.makeDirectories(target); !made) return fail(made.error());
  file.dirOwned_ = std::move(target.dir_);
  file.publishCheck_ = std::move(target.publishCheck_);
  if (target.sweep_) removeStaleTemporaries(file.dir(), target.name_);
  VYX_TRY(file.openTemporary(target.name_, buffer, publish, keepOldMode));
  return file;
}

Expected<File> File::replaceFile(Target&& target, size_t buffer) {
  if (target.isStream() || !target.dir_.valid()) return fail(Error::WriteFailed);
  return temporary(std::move(target), buffer, Publish::rename, true);
}

Expected<File> File::createNewFile(Target&& target, size_t buffer) {
  if (target.isStream() || !target.dir_.valid()) return fail(Error::WriteFailed);
  return temporary(std::move(target), buffer, Publish::noReplace, false);
}

Expected<File> File::writeIntoStream(Target&& target, size_t buffer) {
  if (!target.isStream()) return fail(Error::WriteFailed);
  File file;
  file.fd_ = std::move(target.stream_);
  file.out_ = std::make_unique<FdWriter>(file.fd_.get(), buffer);
  return file;
}

Expected<File> File::replaceOrWriteInto(Target&& target, size_t buffer) {
  if (target.isStream()) return writeIntoStream(std::move(target), buffer);
  return replaceFile(std::move(target), buffer);
}

Expected<File> File::replaceBeneath(int dirFd, std::string_view name, size_t buffer) {
  VYX_TRY_ASSIGN(auto target, Target::beneath(dirFd, name));
  return replaceFile(std::move(target), buffer);
}

Expected<File> File::replaceOwnFile(int dirFd, std::string_view name, size_t buffer) {
  if (!validName(name)) return fail(Error::FileNotFound);
  File file;
  file.dirBorrowed_ = dirFd;
  VYX_TRY(file.openTemporary(name, buffer, Publish::rename, false));
  return file;
}

File::File(File&& other) noexcept
    : dirOwned_(std::move(other.dirOwned_)),
      dirBorrowed_(other.dirBorrowed_),
      fd_(std::move(other.fd_)),
      temp_(std::move(other.temp_)),
      name_(std::move(other.name_)),
      publish_(other.publish_),
      out_(std::move(other.out_)),
      removedOnSignal_(std::move(other.removedOnSignal_)),
      publishCheck_(std::move(other.publishCheck_)),
      madeDirectories_(std::move(other.madeDirectories_)) {
  other.dirBorrowed_ = -1;
  other.temp_.clear();
  other.publishCheck_ = nullptr;
  other.madeDirectories_.clear();
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    discard();
    dirOwned_ = std::move(other.dirOwned_);
    dirBorrowed_ = other.dirBorrowed_;
    fd_ = std::move(other.fd_);
    temp_ = std::move(other.temp_);
    name_ = std::move(other.name_);
    publish_ = other.publish_;
    out_ = std::move(other.out_);
    removedOnSignal_ = std::move(other.removedOnSignal_);
    publishCheck_ = std::move(other.publishCheck_);
    madeDirectories_ = std::move(other.madeDirectories_);
    other.dirBorrowed_ = -1;
    other.temp_.clear();
    other.publishCheck_ = nullptr;
    other.madeDirectories_.clear();
  }
  return *this;
}

File::~File() { discard(); }

void File::discard() {
  out_.reset();
  fd_.reset();
  if (!temp_.empty() && dir() >= 0) (void)::unlinkat(dir(), temp_.c_str(), 0);
  temp_.clear();
  removedOnSignal_.release();
  // The directories made for the file, deepest first.
  for (auto it = madeDirectories_.rbegin(); it != madeDirectories_.rend(); ++it) {
    (void)::unlinkat(it->parent.get(), it->name.c_str(), AT_REMOVEDIR);
  }
  madeDirectories_.clear();
  publishCheck_ = nullptr;
  dirOwned_.reset();
  dirBorrowed_ = -1;
}

Status File::failWith(Error e) {
  discard();
  return fail(e);
}

Status File::writeAll(std::string_view bytes) {
  if (!out_) return fail(Error::WriteFailed);
  return out_->writeAll(bytes);
}

Status File::publish() {
  // Whatever the check holds, it holds until the name is published.
  Target::PublishHold held;
  if (publishCheck_) {
    VYX_TRY_ASSIGN(held, publishCheck_(dir(), name_));
  }
  if (publish_ == Publish::rename) {
    // The rename replaces whatever the name holds by then, a link included,
    // and never writes through it.
    if (calls().renameat(dir(), temp_.c_str(), dir(), name_.c_str()) != 0) return fail(lastError());
    return {};
  }
  return publishNew(dir(), temp_, name_);
}

Status File::commit() {
  if (!out_) return fail(Error::WriteFailed);
  if (auto flushed = out_->flush(); !flushed) return failWith(flushed.error());
  out_.reset();
  if (::close(fd_.release()) != 0 && errno != EINTR) return failWith(lastError());
  if (publish_ != Publish::none) {
    if (Status published = publish(); !published) return failWith(published.error());
  }
  temp_.clear();
  removedOnSignal_.release();
  madeDirectories_.clear();
  discard();
  return {};
}

Status File::writeWhole(std::string_view bytes) {
  VYX_TRY(writeAll(bytes));
  return commit();
}

Status refuseOneFileTwice(const std::vector<const Target*>& targets) {
  for (size_t i = 0; i < targets.size(); ++i) {
    for (size_t j = i + 1; j < targets.size(); ++j) {
      if (targets[i]->sameFileAs(*targets[j])) return fail(Error::PathAlreadyExists);
    }
  }
  return {};
}

Status writeGeneratedFile(Target&& target, std::string_view bytes) {
  auto file = target.options().existing == Existing::refuse ? File::createNewFile(std::move(target), 0)
                                                            : File::replaceOrWriteInto(std::move(target));
  if (!file) return fail(file.error());
  return file->writeWhole(bytes);
}

void removeStaleTemporaries(int dirFd, std::string_view name) {
  const std::string prefix = std::string(tempStem(name)) + std::string(kTempInfix);
  int listing = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* raw = ::fdopendir(listing);
  if (raw == nullptr) {
    ::close(listing);
    return;
  }
  std::vector<std::string> stale;
  while (const struct dirent* entry = ::readdir(raw)) {
    std::string_view entryName = entry->d_name;
    if (entryName.size() <= prefix.size() || !entryName.starts_with(prefix)) continue;
    auto pid = temporaryPid(entryName.substr(prefix.size()));
    if (pid && ::kill(*pid, 0) != 0 && errno == ESRCH) stale.emplace_back(entryName);
  }
  ::closedir(raw);
  for (const std::string& entryName : stale) (void)::unlinkat(dirFd, entryName.c_str(), 0);
}

SystemCalls realSystemCalls() {
  return SystemCalls{realOpenat, realRenameat2, ::linkat, ::fchmod, ::fchown, ::renameat};
}

SystemCallsForTests::SystemCallsForTests(const SystemCalls& replacement) : previous_(calls()) { calls() = replacement; }

SystemCallsForTests::~SystemCallsForTests() { calls() = previous_; }

}  // namespace vyx::output
