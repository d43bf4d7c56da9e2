/*
 * Writes a file by creating a uniquely named temporary beside the target, buffering writes into it
 * through an FdWriter, and renaming it over the target on commit; until then the target is
 * untouched. open chooses the temporary's name, and create and createBeneath differ only in the
 * directory the names are relative to. createOutput may instead wrap a stream, for which commit
 * only flushes and closes. discard runs from the destructor, from move assignment and from each
 * failed commit step; it closes the descriptor and unlinks any temporary still held in temp_.
 */
#include "base/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <vector>

#include "base/output_path.hpp"
#include "base/paths.hpp"

namespace vyx::atomic_file {

namespace {

// How many names are tried before a temporary file is given up on.
constexpr unsigned kAttempts = 100;
// The longest suffix: the infix, a pid and "-99".
constexpr size_t kLongestSuffix = kTempInfix.size() + 10 + 3;

// What a temporary's name begins with for the target `name`.
std::string_view tempStem(std::string_view name) {
  // Target names too long to take the suffix within NAME_MAX all share kShortStem. A sweep for one
  // such name therefore also removes dead writers' temporaries of other long names in the same
  // directory.
  return name.size() + kLongestSuffix <= NAME_MAX ? name : kShortStem;
}

// Attempt 0 gives stem + infix + pid, and attempt 7 appends "-7". open tries at most 100 names, so
// the suffix never passes the "-99" that kLongestSuffix allows for.
std::string tempName(std::string_view name, unsigned attempt) {
  std::string temp(tempStem(name));
  temp += kTempInfix;
  temp += std::to_string(::getpid());
  if (attempt > 0) temp += "-" + std::to_string(attempt);
  return temp;
}

// A plain decimal number without sign or leading zero, as the writers make.
bool plainNumber(std::string_view digits, size_t longest) {
  // With longest 9, the largest value is 999999999, which fits a pid_t when the sweep accumulates
  // it. The strings "", "0", "012" and "+5" are all rejected.
  return !digits.empty() && digits.size() <= longest && digits[0] != '0' &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

AtomicFile::AtomicFile(int dirFd, Fd fd, std::string temp, std::string target, size_t buffer)
    : dirFd_(dirFd),
      fd_(std::move(fd)),
      temp_(std::move(temp)),
      target_(std::move(target)),
      out_(std::make_unique<FdWriter>(fd_.get(), buffer)),
      removedOnSignal_(dirFd_, temp_) {}

// This object has no temp_ and no target_, so commit stops after the close and discard has nothing
// to unlink.
AtomicFile::AtomicFile(Fd stream, size_t buffer)
    : dirFd_(AT_FDCWD), fd_(std::move(stream)), out_(std::make_unique<FdWriter>(fd_.get(), buffer)), stream_(true) {}

Expected<AtomicFile> AtomicFile::open(int dirFd, std::string_view dir, std::string_view name, size_t buffer) {
  for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
    std::string temp = std::string(dir) + tempName(name, attempt);
    int fd;
    do {
      // O_EXCL makes creation fail with EEXIST instead of opening an existing file, and that
      // failure moves the loop on to the next name; EINTR retries the same name.
      fd = ::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return AtomicFile(dirFd, Fd(fd), std::move(temp), std::string(dir) + std::string(name), buffer);
    // Any error other than EEXIST ends the search at once; only 100 names all in use give
    // PathAlreadyExists.
    if (errno != EEXIST) return fail(errorFromErrno(errno, Error::WriteFailed));
  }
  return fail(Error::PathAlreadyExists);
}

Expected<AtomicFile> AtomicFile::create(std::string_view path, size_t buffer) {
  const std::string_view name = paths::baseName(path);
  // The name is the tail of the path, so everything before it, separator included, is the prefix
  // that open puts before both the temporary's name and the target's.
  return open(AT_FDCWD, path.substr(0, path.size() - name.size()), name, buffer);
}

Expected<AtomicFile> AtomicFile::createOutput(std::string_view path, size_t buffer) {
  VYX_TRY_ASSIGN(auto destination, output_path::resolve(path));
  if (destination.stream.valid()) return AtomicFile(std::move(destination.stream), buffer);
  removeStaleTemporaries(destination.file);
  return create(destination.file, buffer);
}

Expected<AtomicFile> AtomicFile::createBeneath(int dirFd, std::string_view name, size_t buffer) {
  return open(dirFd, "", name, buffer);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : dirFd_(other.dirFd_),
      fd_(std::move(other.fd_)),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      out_(std::move(other.out_)),
      stream_(other.stream_),
      removedOnSignal_(std::move(other.removedOnSignal_)) {
  // Clearing other.temp_ keeps the moved-from object's destructor from unlinking the temporary
  // that now belongs to this object.
  other.temp_.clear();
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    // The file this object held is given up, and its temporary unlinked, before it takes over
    // other's.
    discard();
    dirFd_ = other.dirFd_;
    fd_ = std::move(other.fd_);
    temp_ = std::move(other.temp_);
    target_ = std::move(other.target_);
    out_ = std::move(other.out_);
    stream_ = other.stream_;
    removedOnSignal_ = std::move(other.removedOnSignal_);
    other.temp_.clear();
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  out_.reset();
  fd_.reset();
  if (!temp_.empty()) (void)::unlinkat(dirFd_, temp_.c_str(), 0);
  temp_.clear();
  removedOnSignal_.release();
}

Status AtomicFile::failWith(Error e) {
  discard();
  return fail(e);
}

Status AtomicFile::writeAll(std::string_view bytes) {
  if (!out_) return fail(Error::WriteFailed);
  return out_->writeAll(bytes);
}

Status AtomicFile::commit() {
  if (!out_) return fail(Error::WriteFailed);
  if (auto flushed = out_->flush(); !flushed) return failWith(flushed.error());
  out_.reset();
  // release hands the descriptor to close, so Fd does not close it a second time. A close that
  // reports EINTR is treated as done.
  if (::close(fd_.release()) != 0 && errno != EINTR) return failWith(errorFromErrno(errno, Error::WriteFailed));
  if (stream_) return {};
  // The rename replaces whatever the target is by then, a link included,
  // and never writes through it.
  if (::renameat(dirFd_, temp_.c_str(), dirFd_, target_.c_str()) != 0) {
    return failWith(errorFromErrno(errno, Error::WriteFailed));
  }
  // After the rename the temporary's name belongs to the target, so temp_ is cleared; otherwise
  // the destructor's discard would unlink the committed file.
  temp_.clear();
  removedOnSignal_.release();
  return {};
}

Status writeWhole(std::string_view path, std::string_view bytes) {
  VYX_TRY_ASSIGN(auto file, AtomicFile::create(path));
  VYX_TRY(file.writeAll(bytes));
  return file.commit();
}

Status writeOutput(std::string_view path, std::string_view bytes) {
  VYX_TRY_ASSIGN(auto file, AtomicFile::createOutput(path));
  VYX_TRY(file.writeAll(bytes));
  return file.commit();
}

void removeStaleTemporaries(const std::string& path) {
  const std::string dir(paths::directoryOf(path));
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) removeStaleTemporariesBeneath(fd.get(), paths::baseName(path));
}

void removeStaleTemporariesBeneath(int dirFd, std::string_view name) {
  const std::string prefix = std::string(tempStem(name)) + std::string(kTempInfix);
  // A listing of its own: the caller's descriptor keeps its position.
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
    if (entryName.size() <= prefix.size() || entryName.substr(0, prefix.size()) != prefix) continue;
    std::string_view digits = entryName.substr(prefix.size());
    // <pid> or <pid>-<n>, as tempName makes them: anything else (0, a
    // leading zero, a sign) is not a writer's.
    if (size_t dash = digits.find('-'); dash != std::string_view::npos) {
      // For "<pid>-12", the "12" is checked and dropped, which leaves only the pid digits.
      if (!plainNumber(digits.substr(dash + 1), 9)) continue;
      digits = digits.substr(0, dash);
    }
    if (!plainNumber(digits, 9)) continue;
    pid_t pid = 0;
    for (char c : digits) pid = pid * 10 + (c - '0');
    // Signal 0 only probes for the process. ESRCH means no process has that pid; EPERM means one
    // exists under another user, so its temporary is kept.
    if (::kill(pid, 0) != 0 && errno == ESRCH) stale.emplace_back(entryName);
  }
  ::closedir(raw);
  // Names are gathered first and unlinked after closedir, so the directory does not change while
  // readdir walks it.
  for (const std::string& staleName : stale) ::unlinkat(dirFd, staleName.c_str(), 0);
}

}  // namespace vyx::atomic_file
