#pragma once
// Keeping outputs off traces, checked on an output's target
// (base/output.hpp) once it is resolved and before its first byte:
// - a command that reads a trace never writes its output into that trace:
//   a report, bundle or draft written over the manifest, the event log or an
//   artifact would lose the very data it was made from (PathAlreadyExists);
// - no command writes into a trace that a live writer holds
//   (trace/trace_lock.hpp): its trace.json, its events.jsonl and anything
//   under its artifacts/ are that writer's alone (TraceDirectoryInUse).
//   Other files beside them (a report.html, a junit.xml) stay allowed.

#include <optional>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/output.hpp"

namespace vyx::output_guard {

// The trace an output is made from.
struct SourceTrace {
  std::string_view dir;
  // Further names directly in the trace directory that the output must not
  // land on.
  std::vector<std::string_view> alsoFiles{};
};

// Fails with PathAlreadyExists when the target would land on the trace at
// `source.dir`, whatever stands there and with or without --force:
// - on its trace.json, its events.jsonl or a file of `alsoFiles`, there
//   already or not, or on the same file by another name (a hard link, a
//   descriptor open on it);
// - anywhere under its artifacts directory, at any depth (the trace's
//   readers never follow a link named artifacts, so neither does this).
// Directories are compared by device and inode where they exist, and by
// their landing paths (links and ".." resolved) where they are still to be
// made, so "./t/../t/trace.json", links into the trace and a trace not yet
// written are all caught.
Status refuseTraceFile(const SourceTrace& source, const output::Target& target);

// Fails with TraceDirectoryInUse when the target is the trace.json or the
// events.jsonl of a directory, or lies under the artifacts directory of a
// directory, that a trace writer holds now (this process's own included).
Status refuseLiveTraceFile(const output::Target& target);

// Both guards, the source trace's first.
Status check(const output::Target& target, const std::optional<SourceTrace>& source = std::nullopt);

// Resolves `path` (output::Target::resolve) and checks it.
Expected<output::Target> resolve(std::string_view path, output::Options options,
                                 const std::optional<SourceTrace>& source = std::nullopt);

}  // namespace vyx::output_guard
