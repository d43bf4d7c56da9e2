#pragma once
// Writing a generated file (a drafted scenario) so that it is either there
// whole or not at all.

#include <optional>
#include <string>
#include <string_view>

#include "base/errors.hpp"

namespace vyx::output_file {

// Writes `bytes` to `path`, creating missing parent directories (0777 less
// the umask) and the file (0666 less the umask).
// - Without `replace` the file is created exclusively: an existing one fails
//   with PathAlreadyExists and is left untouched.
// - With `replace` the output is written as atomic_file::writeOutput does:
//   a regular file (or the one a link points to) through a new temporary
//   file beside it, renamed over it, so the previous file stays intact on
//   failure; a character device or FIFO straight into it.
// - With `sourceTrace`, the trace the bytes were made from: an output that
//   would land on that trace's own files (output_guard::refuseTraceFile)
//   fails with PathAlreadyExists, asked once the directories are made.
// Temporaries that ended writers left beside the file are removed first.
// Any failure removes what this call created (the file or the temporary
// file, and the directories), then returns the directory or file error; a
// failed write or close is named by its cause (NoSpaceLeft, FileTooBig, ...),
// WriteFailed when it has none.
Status writeWhole(const std::string& path, std::string_view bytes, bool replace,
                  std::optional<std::string_view> sourceTrace = std::nullopt);

}  // namespace vyx::output_file
