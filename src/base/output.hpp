#pragma once
// Writing an output file: every file the program writes whole goes through
// here (reports, bundles, drafted and imported scenarios, the scaffold of
// `vyx init`, a trace's manifest). Writing takes two steps, so that nothing
// is written before every output of a command has been looked at:
//
// 1. A Target looks once at what stands at the path and refuses what can
//    take no output (a directory, a socket, a block device, a dangling link,
//    a FIFO that nobody reads, a descriptor the program opened itself) before
//    anything is written. A command with several outputs resolves all of
//    them first; the trace layer guards them (trace/output_guard.hpp).
// 2. One of three entry points of File writes it:
//    - File::replaceFile: a regular file replaced whole. The bytes go to a
//      temporary file beside it, renamed over it once complete, so a reader
//      sees the old file or the new one, never a part. The file keeps its
//      permission bits and, where the process may set them (as root), its
//      owner and group; a new file gets 0666 less the umask. A link is
//      followed to its file, which is replaced, and the link stays. A hard
//      link to the file is split by the rename, as with any atomic replace.
//    - File::createNewFile: a file that must not exist yet. The bytes go to
//      a temporary file beside the name, which is published under it only
//      once complete and never over anything already there (link or
//      renameat2 with RENAME_NOREPLACE): a name taken meanwhile fails with
//      PathAlreadyExists and is left untouched.
//    - File::writeIntoStream: a character device, a FIFO or a descriptor
//      the caller handed over (/dev/stdout, /dev/fd/<n>), written straight
//      into, as a shell redirection would write it.
//
// Temporary files are removed when a write fails or is given up and when
// SIGINT, SIGTERM or SIGHUP ends the command (signals::RemovedOnSignal);
// the ones that writers ended by other means left beside an output are
// swept away before it is written. Write, close and rename failures are
// named by their cause (NoSpaceLeft, FileTooBig, ...), WriteFailed when
// there is none.

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/fd.hpp"
#include "base/signals.hpp"
#include "base/writer.hpp"

namespace vyx::output {

// Temporary files are named <target name><kTempInfix><pid of the writer>, or
// <target name><kTempInfix><pid>-<n> when that name is taken. A target name
// too long to take the suffix within one path component is replaced by
// kShortStem in the temporary's name.
inline constexpr std::string_view kTempInfix = ".tmp-";
inline constexpr std::string_view kShortStem = ".vyx";

// What an output does with a file already at its name.
enum class Existing {
  replace,  // replaces it (File::replaceFile); a device or FIFO is written into
  refuse,   // fails with PathAlreadyExists, whatever stands there
};

struct Options {
  Existing existing = Existing::replace;
  // Missing parent directories are made (0777 less the umask) when the file
  // is written, and removed again when it is not. Without it a missing
  // directory fails the resolution with FileNotFound.
  bool makeDirectories = false;
};

// A file made for a person (a drafted or imported scenario, the scaffold of
// `vyx init`): one already at the name is replaced only when asked, and
// missing directories are made.
constexpr Options generatedFile(bool replace) { return {replace ? Existing::replace : Existing::refuse, true}; }

// The device and inode of a node.
struct NodeId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const NodeId&) const = default;
};

// Where a file at `path` lands: its absolute path with every link and ".."
// resolved as far as the path exists, the rest (names still to be made)
// joined as text. The working directory stands before a relative path.
std::string landingPath(std::string_view path);

// Records the descriptors open now as the ones the caller handed over. The
// entry calls it first, before the program opens any descriptor of its
// own; until it is called (as in unit tests) every descriptor counts as
// handed over. A descriptor counts as handed over while it still refers to
// the node it referred to when recorded.
void recordInheritedDescriptors();
// Forgets the record: every descriptor counts as handed over again.
void forgetInheritedDescriptors();

// Where an output goes, looked at once; moves as base/fd.hpp says.
class Target {
 public:
  // Looks at `path` (relative to the working directory) and opens what the
  // bytes will go into, changing nothing:
  // - /dev/stdout, /dev/stderr, /dev/fd/<n> or /proc/self/fd/<n> naming a
  //   descriptor the caller handed over (recordInheritedDescriptors): a
  //   stream, a duplicate of it. Any other number fails with
  //   OutputDescriptorNotInherited.
  // - nothing there: a new file in the directory, which must exist unless
  //   `makeDirectories`.
  // - with Existing::refuse, anything there fails with PathAlreadyExists.
  // - a regular file, also behind links: that file, replaced beside it.
  // - a character device or a FIFO, also behind links: a stream, opened
  //   without waiting; a FIFO that no process reads fails with
  //   FifoHasNoReader.
  // - a directory fails with IsDir, a socket with OutputIsSocket, a block
  //   device with OutputIsBlockDevice, a dangling link with DanglingSymLink,
  //   a loop of links with SymLinkLoop.
  // - a node that one of the program's own descriptors has open (reached as
  //   /proc/<pid>/fd/<n>, say) fails with OutputDescriptorNotInherited.
  // Other failures to look at the path come back as their errno's error.
  static Expected<Target> resolve(std::string_view path, Options options = {});

  // The file `name` directly in the open directory `dirFd` (which the
  // target duplicates), to replace: a link at the name is replaced itself,
  // never followed. For the files a trace writer keeps in its directory.
  static Expected<Target> beneath(int dirFd, std::string_view name);

  Target(Target&&) noexcept = default;
  Target& operator=(Target&&) noexcept = default;
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  ~Target() = default;

  bool isStream() const { return stream_.valid(); }
  const Options& options() const { return options_; }
  // Where a file lands (landingPath); for a stream the node's own path, and
  // "" for a descriptor named by its number.
  const std::string& landing() const { return landing_; }
  // The node there now, after links (a stream's is its descriptor's); none
  // for a new file.
  const std::optional<NodeId>& node() const { return node_; }

 private:
  friend class File;
  Target() = default;
  static Expected<Target> fromDescriptor(int fd);
  static Expected<Target> newFile(const std::string& path, Options options);
  static Expected<Target> existingFile(const std::string& path, const struct stat& st, Options options);
  static Expected<Target> stream(const std::string& path, mode_t seen, Options options);
  // Opens (and with makeDirectories first makes) the directory of a file.
  Status openDirectory(std::vector<std::string>& made);

  Options options_;
  std::string landing_;
  std::string directory_;  // a file's directory, absolute
  std::string name_;       // a file's name in it
  Fd dir_;                 // that directory, open; not yet while still to be made
  Fd stream_;
  std::optional<NodeId> node_;
  bool sweep_ = true;  // remove the temporaries of ended writers first
};

// An output being written; moves as base/fd.hpp says. Released without a
// commit, or on any failure, a file's temporary is removed (with the
// directories made for it), so its name is either written whole or left as
// it was.
class File final : public Writer {
 public:
  // The three ways to write a target; writes are buffered `buffer` bytes at
  // a time (0: each write goes straight to the file). Each fails with
  // WriteFailed on a target of the other kind (a stream for the first two,
  // a file for the third).
  static Expected<File> replaceFile(Target&& target, size_t buffer = 0);
  static Expected<File> createNewFile(Target&& target, size_t buffer = 0);
  static Expected<File> writeIntoStream(Target&& target, size_t buffer = 0);
  // The one the target asks for: a stream is written into; a file is
  // created new with Existing::refuse, replaced otherwise.
  static Expected<File> open(Target&& target, size_t buffer = 0);
  // Replaces the file `name` of the open directory `dirFd` (Target::beneath).
  static Expected<File> replaceBeneath(int dirFd, std::string_view name, size_t buffer = 0);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() override;

  Status writeAll(std::string_view bytes) override;
  // Flushes and closes; a file's temporary is then published under its name.
  Status commit();

 private:
  enum class Publish { rename, noReplace, none };
  File() = default;
  static Expected<File> temporary(Target&& target, size_t buffer, Publish publish);
  Status failWith(Error e);
  void discard();

  Fd dir_;
  Fd fd_;
  std::string temp_;
  std::string name_;
  Publish publish_ = Publish::none;
  std::unique_ptr<FdWriter> out_;
  signals::RemovedOnSignal removedOnSignal_;
  std::vector<std::string> madeDirectories_;  // parents first
};

// Writes `bytes` whole to the target through File::open.
Status writeWhole(Target&& target, std::string_view bytes);

// Removes the temporary files that writers left beside the file `name` of
// the open directory `dirFd` (or beside `path`) for processes that no longer
// exist (a writer killed between writing and publishing), in either name
// form (kShortStem for a long name). Files of running processes, this one
// included, are kept.
void removeStaleTemporaries(int dirFd, std::string_view name);
void removeStaleTemporaries(const std::string& path);

}  // namespace vyx::output
