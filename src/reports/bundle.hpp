#pragma once
// Trace bundles: one trace directory packed into a ustar archive
// (conventionally named <trace-dir>.vyxtrace), optionally redacted.
//
// Entries, in order: trace.json, events.jsonl, report.html when present, then
// every regular file below artifacts/ sorted bytewise by name, but for the
// output module's temporaries (unfinished files). Symbolic links are never
// followed and get no entry, nor do directories and other special files. The bundle is written to a temporary file
// beside the output path and renamed over it only when complete, so a failed export leaves nothing new behind and an
// earlier bundle at that path untouched.

#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"

namespace vyx::bundle {

struct BundleExportOptions {
  bool redact = false;
  // Acts only together with `redact`; callers set both.
  bool omitScreenshots = false;
};

// What an export wrote to.
struct Exported {
  // The output was the program's standard output (output::Target).
  bool toStandardOutput = false;
};

// Writes the bundle of `traceDir` to `outPath`; prints nothing. Fails with
// MissingTraceManifest or MissingTraceEvents when trace.json or events.jsonl
// is missing, UnsafeArchivePath for an entry name beginning with "/" or
// holding "..", ArchivePathTooLong for a name that does not fit the header,
// FileTooBig for a file of 8 GiB or more, UnexpectedEndOfStream for a file
// that shrank while it was copied, StreamTooLong for a file over 64 MiB that
// redaction must read, the JSON reader's error for a redacted trace.json
// that does not parse, or the file system's error.
Expected<Exported> exportTraceBundleWithOptions(std::string_view traceDir, std::string_view outPath,
                                                const BundleExportOptions& options);
// The same for the trace directory open as `traceFd` (a live writer's own,
// read through the descriptor it holds); `traceDir` names it for the output
// checks.
Expected<Exported> exportTraceBundleAt(std::string_view traceDir, int traceFd, std::string_view outPath,
                                       const BundleExportOptions& options);

}  // namespace vyx::bundle
