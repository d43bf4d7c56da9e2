#pragma once
// Where the bytes of an output a person named go (a report, a bundle, a
// drafted or imported scenario): what stands at the path decides, so that
// writing an output never turns a device, a FIFO or a link into a regular
// file. Used by atomic_file::AtomicFile::createOutput; the files a trace
// writer keeps in its own directory never go through here.

#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/fd.hpp"

namespace vyx::output_path {

struct Destination {
  // A character device or a FIFO, open for writing (blocking): the bytes go
  // straight into it, as a shell redirection would send them.
  Fd stream;
  // Otherwise the regular file to create or replace: the path itself, or
  // the file that a symbolic link there finally points to.
  std::string file;
};

// Looks at `path` without changing anything:
// - /dev/stdout, /dev/stderr, /dev/fd/<n> or /proc/self/fd/<n> naming an
//   open descriptor of this process: `stream` is a duplicate of it, written
//   where it stands, as a shell redirection would write it;
// - nothing there, or a regular file: `file` is the path;
// - a symbolic link (also one to another link) to a regular file: `file` is
//   that file's real path; a dangling link fails with DanglingSymLink, a
//   loop with SymLinkLoop;
// - a character device or a FIFO (also behind links): `stream` is opened,
//   never waiting; a FIFO that no process reads fails with FifoHasNoReader;
// - a directory fails with IsDir, a socket with OutputIsSocket, a block
//   device with OutputIsBlockDevice.
// Other failures to look at or open the path come back as their errno's
// error.
Expected<Destination> resolve(std::string_view path);

}  // namespace vyx::output_path
