#pragma once
// Writing an output file: every file the program writes whole goes through
// here (reports, bundles, drafted and imported scenarios, the scaffold of
// `vyx init`, a trace's manifest and artifacts). Writing takes two steps, so
// that nothing is written before every output of a command has been looked
// at:
//
// 1. A Target looks once at what stands at the path and refuses what can
//    take no output (a directory, a socket, a block device, a dangling link,
//    a FIFO that nobody reads, a descriptor the program opened itself) before
//    anything is written. The kernel resolves the path: the directory of the
//    output is opened by the path as written and everything after is done
//    relative to it, so ".." and links mean what they mean to the kernel
//    ("missing/../x" fails as it fails in a shell). Commands and servers
//    reach a Target only through output_guard::resolve (trace layer), which
//    adds the guards that keep outputs off traces; Target::resolveUnguarded
//    is the bare step, for that guard and for tests. A command with several
//    outputs resolves all of them first.
// 2. File writes it the one way the target's kind and options say:
//    - a regular file is replaced whole (Existing::replace). The bytes go to
//      a temporary file beside it, renamed over it once complete, so a
//      reader sees the old file or the new one, never a part. The file keeps
//      its permission bits and, where the process may set them (as root),
//      its owner and group, as far as the file system allows; a new file
//      gets 0666 less the umask. A link is followed to its file, which is
//      replaced, and the link stays. A hard link to the file is split by the
//      rename, as with any atomic replace.
//    - a file that must not exist yet (Existing::refuse) is written to a
//      temporary file beside the name, which is published under it only
//      once complete and never over anything already there (renameat2 with
//      RENAME_NOREPLACE, else link): a name taken meanwhile fails with
//      PathAlreadyExists and is left untouched. On a file system that can do
//      neither, the name is created exclusively and the bytes copied into
//      it, so a reader may see it grow.
//    - a character device, a FIFO or a descriptor the caller handed over
//      (/dev/stdout, /dev/fd/<n>) is written straight into, as a shell
//      redirection would write it.
//    A check the target carries (Target::checkBeforePublishing) runs once
//    more just before a file is published, through its open directory; what
//    it holds (a lock) it holds until the file is published.
//
// Temporary files are removed when a write fails or is given up and when
// SIGINT, SIGTERM or SIGHUP ends the command (signals::RemovedOnSignal;
// the signals are held while a temporary is created and registered, so none
// finds one unregistered); the ones that writers ended by other means left
// beside an output are swept away before it is written. Write, close and
// rename failures are named by their cause (NoSpaceLeft, FileTooBig, ...),
// WriteFailed when there is none.

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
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
// too long to take the suffix within one path component is left out: the
// temporary's name then begins with kTempInfix. Only names of this form are
// ever taken for temporaries: a user's "r.html.tmp-77777" is a file like any
// other.
inline constexpr std::string_view kTempInfix = ".vyx-tmp-";

// What an output does with a file already at its name.
enum class Existing {
  replace,  // replaces it; a device or FIFO is written into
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

// Whether `name` is the name of a temporary file of this module (the target
// name or nothing, kTempInfix, a pid, optionally "-<n>"): an unfinished
// file, never part of what it stands beside.
bool isTemporaryName(std::string_view name);

// Where a file at `path` lands: the path of the deepest directory on it that
// exists, as the kernel resolves it (links and ".." included), then the
// names still to be made, as written. A ".." among the names still to be
// made, and a relative path once the working directory is gone, fail with
// FileNotFound, as the kernel fails them.
Expected<std::string> landingPath(std::string_view path);

// Records the descriptors open now as the ones the caller handed over. The
// entry calls it first, before the program opens any descriptor of its
// own; until it is called (as in unit tests) every descriptor counts as
// handed over. A descriptor counts as handed over while it still refers to
// the node it referred to when recorded.
void recordInheritedDescriptors();
// While one lives, the descriptor `fd` is no output even when it was handed
// over, and neither is the node it is open on now, however that is reached:
// another descriptor on it (/dev/stderr, /dev/fd/3 of a `3>&1`), a path to
// the file or device behind it. For a server's own standard streams, which
// a client's output would corrupt (its protocol channel) or flood.
class WithheldDescriptor {
 public:
  explicit WithheldDescriptor(int fd);
  ~WithheldDescriptor();
  WithheldDescriptor(const WithheldDescriptor&) = delete;
  WithheldDescriptor& operator=(const WithheldDescriptor&) = delete;

 private:
  int fd_;
};

// Where an output goes, looked at once; moves as base/fd.hpp says.
class Target {
 public:
  // A check run just before a file is published under its name, with the
  // directory it lands in open (`dirFd`) and the name; its failure gives the
  // file up (the temporary removed). The descriptors it returns stay open
  // until the file has been published (or given up), so that a lock taken
  // on them covers the publishing itself.
  using PublishHold = std::vector<Fd>;
  using PublishCheck = std::function<Expected<PublishHold>(int dirFd, std::string_view name)>;

  // Looks at `path` (relative to the working directory) and opens what the
  // bytes will go into, changing nothing. The trace layer's guards are not
  // applied: commands call output_guard::resolve instead.
  // - /dev/stdout, /dev/stderr, /dev/fd/<n> or /proc/self/fd/<n> naming a
  //   descriptor the caller handed over (recordInheritedDescriptors): a
  //   stream, a duplicate of it. Any other number, or a withheld one, fails
  //   with OutputDescriptorNotInherited.
  // - the directory part is opened as the kernel resolves it: a missing
  //   directory fails with FileNotFound unless `makeDirectories`, and then
  //   only names that can be made (no ".." among them); a directory that is
  //   a dangling link, or that was removed (the working directory, say),
  //   fails with FileNotFound, as the kernel says.
  // - nothing at the name: a new file in that directory.
  // - with Existing::refuse, anything there fails with PathAlreadyExists.
  // - a regular file, also behind links: that file, replaced beside it.
  // - a character device or a FIFO, also behind links: a stream, opened
  //   without waiting; a FIFO that no process reads fails with
  //   FifoHasNoReader.
  // - a directory fails with IsDir, a socket with OutputIsSocket, a block
  //   device with OutputIsBlockDevice, a dangling link with DanglingSymLink,
  //   a loop of links with SymLinkLoop.
  // - a node that one of the program's own descriptors has open (reached as
  //   /proc/<pid>/fd/<n>, say), or that a WithheldDescriptor withholds, fails
  //   with OutputDescriptorNotInherited.
  // Other failures to look at the path come back as their errno's error.
  static Expected<Target> resolveUnguarded(std::string_view path, Options options = {});

  // The file `name` directly in the open directory `dirFd` (which the
  // target duplicates), to replace: a link at the name is replaced itself,
  // never followed.
  static Expected<Target> beneath(int dirFd, std::string_view name);

  Target(Target&&) noexcept = default;
  Target& operator=(Target&&) noexcept = default;
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  ~Target() = default;

  bool isStream() const { return stream_.valid(); }
  const Options& options() const { return options_; }
  // Where a file lands (landingPath); for a stream the node's own path, and
  // "" for a descriptor that no path names.
  const std::string& landing() const { return landing_; }
  // The node there now, after links (a stream's is its descriptor's); none
  // for a new file.
  const std::optional<NodeId>& node() const { return node_; }
  // The directory the output lands in, open (O_PATH), and its name there:
  // for a file whose directories are still to be made, the deepest one that
  // exists; for a stream, where its node stands when a path names it. -1
  // and "" when none is known.
  int directory() const { return dir_.get(); }
  const std::string& name() const { return name_; }
  // The directories still to be made beneath directory(), outermost first.
  const std::vector<std::string>& directoriesToMake() const { return toMake_; }

  // Whether the bytes go to the node the program's standard output (its
  // descriptor 1) is open on, however it is named: a command then keeps its
  // own lines off standard output.
  bool isStandardOutput() const;
  // Whether the second of the two written would replace or overwrite the
  // first: both land on one regular file, the same node by separate ways
  // (two paths, a path and a descriptor, two descriptors) or, for files
  // still to be made, the same name in one directory (the held directory's
  // device and inode, so a bind mount or a link to it is that directory).
  // A pipe, a terminal or another device, and one descriptor however it is
  // named (/dev/stdout and /dev/fd/1), take both in turn.
  bool sameFileAs(const Target& other) const;

  // Adds a check run just before the file is published (none for a stream).
  void checkBeforePublishing(PublishCheck check) { publishCheck_ = std::move(check); }

 private:
  friend class File;
  Target() = default;
  static Expected<Target> resolveAt(int at, const std::string& path, Options options, int links);
  static Expected<Target> fromDescriptor(int fd);
  static Expected<Target> stream(Target&& t, mode_t seen);

  Options options_;
  std::string landing_;
  Fd dir_;
  std::string name_;
  std::vector<std::string> toMake_;
  Fd stream_;
  std::optional<NodeId> node_;
  bool regular_ = false;  // node_ is a regular file
  int descriptor_ = -1;   // the handed-over descriptor it came from
  PublishCheck publishCheck_;
  bool sweep_ = true;  // remove the temporaries of ended writers first
};

// An output being written; moves as base/fd.hpp says. Released without a
// commit, or on any failure, a file's temporary is removed (with the
// directories made for it), so its name is either written whole or left as
// it was.
class File final : public Writer {
 public:
  // What a shell's `>` does: a stream is written into, a file replaced.
  // Writes are buffered `buffer` bytes at a time (0: each write goes
  // straight to the file).
  static Expected<File> replaceOrWriteInto(Target&& target, size_t buffer = 0);
  // Replaces the file `name` of the open directory `dirFd` (Target::beneath):
  // a file another writer made, such as a trace's manifest.
  static Expected<File> replaceBeneath(int dirFd, std::string_view name, size_t buffer = 0);
  // Replaces a file that the caller made itself in the directory `dirFd` it
  // holds (a trace writer's own files), through a temporary as a file is
  // replaced, with the mode a new file gets and no sweep. The directory is
  // borrowed: it stays open until the file is committed or released.
  static Expected<File> replaceOwnFile(int dirFd, std::string_view name, size_t buffer = 0);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() override;

  Status writeAll(std::string_view bytes) override;
  // Flushes and closes; a file's temporary is then published under its name.
  Status commit();
  // writeAll, then commit.
  Status writeWhole(std::string_view bytes);

 private:
  enum class Publish { rename, noReplace, none };
  struct MadeDirectory {
    Fd parent;
    std::string name;
  };
  File() = default;
  // The three ways to write a target. Each fails with WriteFailed on a
  // target of the other kind (a stream for the first two, a file for the
  // third).
  static Expected<File> replaceFile(Target&& target, size_t buffer);
  static Expected<File> createNewFile(Target&& target, size_t buffer);
  static Expected<File> writeIntoStream(Target&& target, size_t buffer);
  friend Status writeGeneratedFile(Target&& target, std::string_view bytes);
  static Expected<File> temporary(Target&& target, size_t buffer, Publish publish, bool keepOldMode);
  Status makeDirectories(Target& target);
  Status openTemporary(std::string_view name, size_t buffer, Publish publish, bool keepOldMode);
  Status publish();
  Status failWith(Error e);
  void discard();
  int dir() const { return dirOwned_.valid() ? dirOwned_.get() : dirBorrowed_; }

  Fd dirOwned_;
  int dirBorrowed_ = -1;
  Fd fd_;
  std::string temp_;
  std::string name_;
  Publish publish_ = Publish::none;
  std::unique_ptr<FdWriter> out_;
  signals::RemovedOnSignal removedOnSignal_;
  Target::PublishCheck publishCheck_;
  std::vector<MadeDirectory> madeDirectories_;  // parents first
};

// Fails with PathAlreadyExists when two of one command's outputs land on
// one file (Target::sameFileAs): the second written would replace the first.
Status refuseOneFileTwice(const std::vector<const Target*>& targets);

// Writes `bytes` whole into a file made for a person (generatedFile), as
// its target's options say: created new where it was resolved with
// Existing::refuse, else replaced as a shell's `>` does
// (File::replaceOrWriteInto).
Status writeGeneratedFile(Target&& target, std::string_view bytes);

// Removes the temporary files that writers left beside the file `name` of
// the open directory `dirFd` for processes that no longer exist (a writer
// killed between writing and publishing), in either name form (without the
// target name for a long one). Files of running processes, this one
// included, are kept, and so is every name not of a temporary's form.
void removeStaleTemporaries(int dirFd, std::string_view name);

// The calls through which a temporary is created, a file published and its
// mode kept, for tests to make them fail as some file systems do (FUSE,
// shared folders, NFS) or to act at the moment a temporary appears.
struct SystemCalls {
  int (*openat)(int, const char*, int, mode_t) = nullptr;
  int (*renameat2)(int, const char*, int, const char*, unsigned) = nullptr;
  int (*linkat)(int, const char*, int, const char*, int) = nullptr;
  int (*fchmod)(int, mode_t) = nullptr;
  int (*fchown)(int, uid_t, gid_t) = nullptr;
  int (*renameat)(int, const char*, int, const char*) = nullptr;  // a replaced file's publishing
};
// The real calls.
SystemCalls realSystemCalls();
// Puts `calls` in place of the real ones for its life.
class SystemCallsForTests {
 public:
  explicit SystemCallsForTests(const SystemCalls& replacement);
  ~SystemCallsForTests();
  SystemCallsForTests(const SystemCallsForTests&) = delete;
  SystemCallsForTests& operator=(const SystemCallsForTests&) = delete;

 private:
  SystemCalls previous_;
};

}  // namespace vyx::output
