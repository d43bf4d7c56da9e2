// Loaded into vyx (LD_PRELOAD) by the tests that signal it the moment a
// file appears: once an exclusive creation (openat with O_CREAT and O_EXCL)
// of a file whose name begins with VYX_FAKE_SIGNAL_ON_CREATE_PREFIX has
// succeeded, the process raises the signal VYX_FAKE_SIGNAL_ON_CREATE to
// itself, before the call returns to vyx. It does so once per process.
// Without both variables every call is passed on unchanged.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

using OpenAt = int (*)(int, const char*, int, ...);

bool raised = false;
// The calls this one stands in front of, found on first use.
OpenAt nextOpenat = nullptr;
OpenAt nextOpenat64 = nullptr;

OpenAt next(OpenAt& found, const char* symbol) {
  if (found == nullptr) found = reinterpret_cast<OpenAt>(::dlsym(RTLD_NEXT, symbol));
  return found;
}

void signalIfWatched(const char* path, int flags, int fd) {
  constexpr int kExclusive = O_CREAT | O_EXCL;
  if (raised || fd < 0 || (flags & kExclusive) != kExclusive) return;
  const char* prefix = std::getenv("VYX_FAKE_SIGNAL_ON_CREATE_PREFIX");
  const char* sig = std::getenv("VYX_FAKE_SIGNAL_ON_CREATE");
  if (prefix == nullptr || sig == nullptr) return;
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  if (std::strncmp(name, prefix, std::strlen(prefix)) != 0) return;
  raised = true;
  ::raise(std::atoi(sig));
}

int openWatched(OpenAt call, int dir, const char* path, int flags, mode_t mode) {
  const int fd = call(dir, path, flags, mode);
  signalIfWatched(path, flags, fd);
  return fd;
}

mode_t modeArgument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
}

}  // namespace

extern "C" int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  return openWatched(next(nextOpenat, "openat"), dir, path, flags, mode);
}

extern "C" int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  return openWatched(next(nextOpenat64, "openat64"), dir, path, flags, mode);
}
