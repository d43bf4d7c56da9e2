#include "base/file_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fd.hpp"

namespace vyx::file_tree {
namespace {

Error lastError() { return errorFromErrno(errno, Error::Unexpected); }

int openDirectoryAt(int at, const char* name, int extraFlags) {
  int fd;
  do {
    fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extraFlags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

struct DirectoryId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const DirectoryId&) const = default;
};

Expected<DirectoryId> idOf(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(lastError());
  return DirectoryId{st.st_dev, st.st_ino};
}

// One pass over the open directory `dir`: every entry that is not a
// directory is removed, up to the first directory, whose name is returned.
struct Pass {
  std::optional<std::string> directory;
  bool removedAny = false;
};

Expected<Pass> removeFilesUpToADirectory(int dir) {
  int listing = openDirectoryAt(dir, ".", 0);
  if (listing < 0) return fail(lastError());
  DIR* raw = ::fdopendir(listing);
  if (raw == nullptr) {
    Error e = lastError();
    ::close(listing);
    return fail(e);
  }
  std::unique_ptr<DIR, int (*)(DIR*)> stream(raw, ::closedir);
  Pass pass;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(lastError());
      return pass;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool directory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st{};
      if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return fail(lastError());
      }
      directory = S_ISDIR(st.st_mode);
    }
    if (!directory) {
      if (::unlinkat(dir, entry->d_name, 0) == 0) {
        pass.removedAny = true;
        continue;
      }
      if (errno == ENOENT) continue;
      if (errno != EISDIR) return fail(lastError());  // EISDIR: a directory by now
    }
    pass.directory = std::string(name);
    return pass;
  }
}

// Removes everything below the open directory `top`, which itself stays.
// Only the directory being emptied is held open; the way back up is ".."
// checked against the identities noted on the way down.
Status emptyDirectory(Fd top) {
  VYX_TRY_ASSIGN(DirectoryId topId, idOf(top.get()));
  std::vector<DirectoryId> ids{topId};
  std::vector<std::string> names;  // each level's entry name in the level above
  Fd current = std::move(top);
  for (;;) {
    VYX_TRY_ASSIGN(Pass pass, removeFilesUpToADirectory(current.get()));
    if (pass.directory) {
      int child = openDirectoryAt(current.get(), pass.directory->c_str(), O_NOFOLLOW);
      if (child < 0) {
        // Gone, or no longer a directory: the next pass sees what is there.
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) continue;
        return fail(lastError());
      }
      Fd down(child);
      VYX_TRY_ASSIGN(DirectoryId id, idOf(down.get()));
      ids.push_back(id);
      names.push_back(std::move(*pass.directory));
      current = std::move(down);
      continue;
    }
    // Entries removed while the directory was read may have hidden others
    // from that same reading: it is read again until a pass finds nothing.
    if (pass.removedAny) continue;
    if (names.empty()) return {};
    int parent = openDirectoryAt(current.get(), "..", 0);
    if (parent < 0) return fail(lastError());
    Fd up(parent);
    VYX_TRY_ASSIGN(DirectoryId upId, idOf(up.get()));
    if (upId != ids[ids.size() - 2]) return fail(Error::Unexpected);
    current.reset();
    if (::unlinkat(up.get(), names.back().c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return fail(lastError());
    names.pop_back();
    ids.pop_back();
    current = std::move(up);
  }
}

}  // namespace

Status removeAt(int at, const std::string& name) {
  struct stat st{};
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return fail(lastError());
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(at, name.c_str(), 0) != 0 && errno != ENOENT) return fail(lastError());
    return {};
  }
  int fd = openDirectoryAt(at, name.c_str(), O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return fail(lastError());
  }
  VYX_TRY(emptyDirectory(Fd(fd)));
  if (::unlinkat(at, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return fail(lastError());
  return {};
}

}  // namespace vyx::file_tree
