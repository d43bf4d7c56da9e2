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

Error lastError() { return errorFromErrno(errno, Error::WriteFailed); }

// ---------------------------------------------------------------- paths

std::optional<std::string> realPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result(resolved);
  ::free(resolved);
  return result;
}

// `name` taken within the absolute directory `dir`, as text.
std::string within(const std::string& dir, std::string_view name) {
  if (name.empty() || name == ".") return dir;
  if (name == "..") return std::string(paths::directoryOf(dir));
  return paths::joinOnce(dir, name);
}

std::optional<NodeId> nodeOf(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return NodeId{st.st_dev, st.st_ino};
}

// ---------------------------------------------------------------- descriptors

struct Inherited {
  int fd;
  NodeId node;
};

struct InheritedRecord {
  bool made = false;
  std::vector<Inherited> descriptors;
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

// Whether `fd` is one the caller handed over, still on the same node.
bool handedOver(int fd) {
  const InheritedRecord& record = inheritedRecord();
  if (!record.made) return true;
  auto node = nodeOf(fd);
  if (!node) return false;
  return std::any_of(record.descriptors.begin(), record.descriptors.end(),
                     [&](const Inherited& i) { return i.fd == fd && i.node == *node; });
}

// Whether `dir` (a real path) is this process's table of descriptors:
// /dev/fd, /proc/self/fd, /proc/thread-self/fd and their real paths
// /proc/<pid>/fd and /proc/<pid>/task/<tid>/fd.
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

// The descriptor of this process that `path` names the way a shell
// redirection names one: /dev/stdout, /dev/stderr, or a number in the
// process's table of descriptors (/dev/fd/<n>, /proc/self/fd/<n>, or the
// same reached by another way).
std::optional<int> descriptorNamed(const std::string& path) {
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  std::string_view digits = paths::baseName(path);
  int fd = -1;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || fd < 0) return std::nullopt;
  if (!isOwnDescriptorTable(landingPath(paths::directoryOf(path)))) return std::nullopt;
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

Expected<std::string> readLink(const std::string& path) {
  std::string target(PATH_MAX, '\0');
  ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n < 0) return fail(lastError());
  if (static_cast<size_t>(n) >= target.size()) return fail(Error::NameTooLong);
  target.resize(static_cast<size_t>(n));
  return target;
}

// ---------------------------------------------------------------- temporaries

// What a temporary's name begins with for the target `name`.
std::string_view tempStem(std::string_view name) {
  return name.size() + kLongestSuffix <= NAME_MAX ? name : kShortStem;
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

// Removes the directories made for a file that was not written, deepest
// first.
void removeDirectories(std::vector<std::string>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
  made.clear();
}

// Gives the temporary of a replaced file the file's permission bits, and
// its owner and group where the process may set them; the set-id and sticky
// bits only when the owner and group are the file's.
Status keepMode(int fd, const struct stat& old) {
  bool same = old.st_uid == ::geteuid() && old.st_gid == ::getegid();
  if (!same) same = ::fchown(fd, old.st_uid, old.st_gid) == 0;
  const mode_t bits = old.st_mode & (same ? 07777 : 0777);
  if (::fchmod(fd, bits) != 0) return fail(lastError());
  return {};
}

// Publishes the temporary under `name` unless something is there already.
Status publishNew(int dir, const std::string& temp, const std::string& name) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail(lastError());
#endif
  // A file system without the flag: a second link never replaces a name.
  if (::linkat(dir, temp.c_str(), dir, name.c_str(), 0) != 0) return fail(lastError());
  (void)::unlinkat(dir, temp.c_str(), 0);
  return {};
}

}  // namespace

// ---------------------------------------------------------------- landing

std::string landingPath(std::string_view path) {
  std::string p(path.empty() ? "." : path);
  if (p.front() != '/') p = paths::joinOnce(paths::workingDirectory().value_or("/"), p);
  if (auto real = realPath(p)) return *real;
  // Not there (yet): its directory's landing, and the name as text.
  std::string_view dir = paths::directoryOf(p);
  if (dir == p) return p;
  return within(landingPath(dir), paths::baseName(p));
}

void recordInheritedDescriptors() {
  InheritedRecord& record = inheritedRecord();
  record.descriptors.clear();
  for (int fd : openDescriptors()) {
    if (auto node = nodeOf(fd)) record.descriptors.push_back({fd, *node});
  }
  record.made = true;
}

void forgetInheritedDescriptors() {
  InheritedRecord& record = inheritedRecord();
  record.descriptors.clear();
  record.made = false;
}

// ---------------------------------------------------------------- Target

Expected<Target> Target::resolve(std::string_view path, Options options) {
  if (path.empty()) return fail(Error::FileNotFound);
  std::string p(path);
  // Links are followed one at a time, so that one leading into the table of
  // descriptors is seen for what it names.
  for (int links = 0;; ++links) {
    if (auto fd = descriptorNamed(p)) {
      if (!handedOver(*fd)) return fail(Error::OutputDescriptorNotInherited);
      if (options.existing == Existing::refuse) return fail(Error::PathAlreadyExists);
      return fromDescriptor(*fd);
    }
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno != ENOENT) return fail(lastError());
      if (links > 0) return fail(Error::DanglingSymLink);
      return newFile(p, options);
    }
    if (options.existing == Existing::refuse) return fail(Error::PathAlreadyExists);
    if (!S_ISLNK(st.st_mode)) {
      VYX_TRY(refuseKind(st.st_mode));
      if (isStreamKind(st.st_mode)) return stream(p, st.st_mode, options);
      if (!S_ISREG(st.st_mode)) return fail(Error::WriteFailed);
      return existingFile(p, st, options);
    }
    if (links >= kMaxLinks) return fail(Error::SymLinkLoop);
    VYX_TRY_ASSIGN(std::string to, readLink(p));
    p = to.starts_with('/') ? to : paths::joinOnce(paths::directoryOf(p), to);
  }
}

Expected<Target> Target::beneath(int dirFd, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return fail(Error::FileNotFound);
  }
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
  t.node_ = nodeOf(raw);
  return t;
}

Expected<Target> Target::newFile(const std::string& path, Options options) {
  std::string_view name = paths::baseName(path);
  if (name.empty() || name == "." || name == "..") return fail(Error::IsDir);
  Target t;
  t.options_ = options;
  t.directory_ = landingPath(paths::directoryOf(path));
  t.name_ = std::string(name);
  t.landing_ = paths::joinOnce(t.directory_, name);
  int raw = ::open(t.directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw >= 0) {
    t.dir_ = Fd(raw);
  } else if (!options.makeDirectories || errno != ENOENT) {
    return fail(lastError());
  }
  return t;
}

Expected<Target> Target::existingFile(const std::string& path, const struct stat& st, Options options) {
  Target t;
  t.options_ = options;
  t.landing_ = landingPath(path);
  t.directory_ = std::string(paths::directoryOf(t.landing_));
  t.name_ = std::string(paths::baseName(t.landing_));
  t.node_ = NodeId{st.st_dev, st.st_ino};
  int raw = ::open(t.directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return fail(lastError());
  t.dir_ = Fd(raw);
  return t;
}

// Opens the device or FIFO without waiting for a reader (O_NONBLOCK), then
// makes it blocking so that writes wait for the reader as usual.
Expected<Target> Target::stream(const std::string& path, mode_t seen, Options options) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
  if (S_ISREG(st.st_mode)) return existingFile(path, st, options);
  VYX_TRY(refuseKind(st.st_mode));
  if (!isStreamKind(st.st_mode)) return fail(Error::WriteFailed);
  int flags = ::fcntl(raw, F_GETFL);
  if (flags < 0 || ::fcntl(raw, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(lastError());
  Target t;
  t.options_ = options;
  t.landing_ = landingPath(path);
  t.stream_ = std::move(opened);
  t.node_ = NodeId{st.st_dev, st.st_ino};
  return t;
}

Status Target::openDirectory(std::vector<std::string>& made) {
  if (dir_.valid()) return {};
  VYX_TRY(files::makeDirectories(directory_, made));
  int raw = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return fail(lastError());
  dir_ = Fd(raw);
  return {};
}

// ---------------------------------------------------------------- File

Expected<File> File::temporary(Target&& target, size_t buffer, Publish publish) {
  std::vector<std::string> made;
  if (Status opened = target.openDirectory(made); !opened) {
    removeDirectories(made);
    return fail(opened.error());
  }
  const int dir = target.dir_.get();
  if (target.sweep_) removeStaleTemporaries(dir, target.name_);
  // A file replaced keeps its mode; its temporary is private until then.
  std::optional<struct stat> old;
  if (publish == Publish::rename) {
    struct stat st{};
    if (::fstatat(dir, target.name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) old = st;
  }
  File file;
  file.madeDirectories_ = std::move(made);
  for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
    std::string temp = tempName(target.name_, attempt);
    int fd;
    do {
      fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, old ? 0600 : 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      Error e = lastError();
      file.discard();
      return fail(e);
    }
    file.dir_ = std::move(target.dir_);
    file.fd_ = Fd(fd);
    file.temp_ = std::move(temp);
    file.name_ = std::move(target.name_);
    file.publish_ = publish;
    file.removedOnSignal_ = signals::RemovedOnSignal(file.dir_.get(), file.temp_);
    file.out_ = std::make_unique<FdWriter>(fd, buffer);
    if (old) {
      if (Status kept = keepMode(fd, *old); !kept) {
        file.discard();
        return fail(kept.error());
      }
    }
    return file;
  }
  file.discard();
  return fail(Error::PathAlreadyExists);
}

Expected<File> File::replaceFile(Target&& target, size_t buffer) {
  if (target.isStream()) return fail(Error::WriteFailed);
  return temporary(std::move(target), buffer, Publish::rename);
}

Expected<File> File::createNewFile(Target&& target, size_t buffer) {
  if (target.isStream()) return fail(Error::WriteFailed);
  return temporary(std::move(target), buffer, Publish::noReplace);
}

Expected<File> File::writeIntoStream(Target&& target, size_t buffer) {
  if (!target.isStream()) return fail(Error::WriteFailed);
  File file;
  file.fd_ = std::move(target.stream_);
  file.out_ = std::make_unique<FdWriter>(file.fd_.get(), buffer);
  return file;
}

Expected<File> File::open(Target&& target, size_t buffer) {
  if (target.isStream()) return writeIntoStream(std::move(target), buffer);
  if (target.options().existing == Existing::refuse) return createNewFile(std::move(target), buffer);
  return replaceFile(std::move(target), buffer);
}

Expected<File> File::replaceBeneath(int dirFd, std::string_view name, size_t buffer) {
  VYX_TRY_ASSIGN(auto target, Target::beneath(dirFd, name));
  return replaceFile(std::move(target), buffer);
}

File::File(File&& other) noexcept
    : dir_(std::move(other.dir_)),
      fd_(std::move(other.fd_)),
      temp_(std::move(other.temp_)),
      name_(std::move(other.name_)),
      publish_(other.publish_),
      out_(std::move(other.out_)),
      removedOnSignal_(std::move(other.removedOnSignal_)),
      madeDirectories_(std::move(other.madeDirectories_)) {
  other.temp_.clear();
  other.madeDirectories_.clear();
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    discard();
    dir_ = std::move(other.dir_);
    fd_ = std::move(other.fd_);
    temp_ = std::move(other.temp_);
    name_ = std::move(other.name_);
    publish_ = other.publish_;
    out_ = std::move(other.out_);
    removedOnSignal_ = std::move(other.removedOnSignal_);
    madeDirectories_ = std::move(other.madeDirectories_);
    other.temp_.clear();
    other.madeDirectories_.clear();
  }
  return *this;
}

File::~File() { discard(); }

void File::discard() {
  out_.reset();
  fd_.reset();
  if (!temp_.empty() && dir_.valid()) (void)::unlinkat(dir_.get(), temp_.c_str(), 0);
  temp_.clear();
  removedOnSignal_.release();
  removeDirectories(madeDirectories_);
  dir_.reset();
}

Status File::failWith(Error e) {
  discard();
  return fail(e);
}

Status File::writeAll(std::string_view bytes) {
  if (!out_) return fail(Error::WriteFailed);
  return out_->writeAll(bytes);
}

Status File::commit() {
  if (!out_) return fail(Error::WriteFailed);
  if (auto flushed = out_->flush(); !flushed) return failWith(flushed.error());
  out_.reset();
  if (::close(fd_.release()) != 0 && errno != EINTR) return failWith(lastError());
  if (publish_ == Publish::rename) {
    // The rename replaces whatever the name holds by then, a link included,
    // and never writes through it.
    if (::renameat(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str()) != 0) return failWith(lastError());
  } else if (publish_ == Publish::noReplace) {
    if (Status published = publishNew(dir_.get(), temp_, name_); !published) return failWith(published.error());
  }
  temp_.clear();
  removedOnSignal_.release();
  madeDirectories_.clear();
  dir_.reset();
  return {};
}

Status writeWhole(Target&& target, std::string_view bytes) {
  VYX_TRY_ASSIGN(auto file, File::open(std::move(target)));
  VYX_TRY(file.writeAll(bytes));
  return file.commit();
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
    std::string_view digits = entryName.substr(prefix.size());
    // <pid> or <pid>-<n>, as tempName makes them: anything else (0, a
    // leading zero, a sign) is not a writer's.
    if (size_t dash = digits.find('-'); dash != std::string_view::npos) {
      if (!plainNumber(digits.substr(dash + 1), 9)) continue;
      digits = digits.substr(0, dash);
    }
    if (!plainNumber(digits, 9)) continue;
    pid_t pid = 0;
    for (char c : digits) pid = pid * 10 + (c - '0');
    if (::kill(pid, 0) != 0 && errno == ESRCH) stale.emplace_back(entryName);
  }
  ::closedir(raw);
  for (const std::string& entryName : stale) (void)::unlinkat(dirFd, entryName.c_str(), 0);
}

void removeStaleTemporaries(const std::string& path) {
  Fd dir(::open(std::string(paths::directoryOf(path)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return;
  removeStaleTemporaries(dir.get(), paths::baseName(path));
}

}  // namespace vyx::output
