#pragma once
// Keeping outputs off traces. Commands and servers resolve every output
// here (resolve), which looks at the path (output::Target::resolveUnguarded)
// and checks the target before its first byte:
// - a command that reads a trace never writes its output into that trace:
//   a report, bundle or draft written over the manifest, the event log or an
//   artifact would lose the very data it was made from (PathAlreadyExists);
// - no command writes into a trace that a live writer holds
//   (trace/trace_lock.hpp): its trace.json, its events.jsonl and anything
//   under its artifacts/ are that writer's alone (TraceDirectoryInUse).
//   Other files beside them (a report.html, a junit.xml) stay allowed. A
//   file is checked for this once more just before it is published, through
//   the directory it lands in, so a trace that went live meanwhile refuses
//   it too; that check holds the lock of each trace directory it looked at
//   shared until the file has been renamed into place, so no run can take
//   the directory between the check and the rename. A command interrupted
//   by then (base/signals.hpp) publishes nothing.
// What each compares:
// - the source trace: nodes (device and inode), for files and streams
//   alike, so links, "..", second names (hard links) and descriptors open on
//   its files are all caught;
// - a live trace: directories by node (the trace directory, its artifacts
//   directory, as the kernel resolves links and ".."), and a file by the
//   name it has in the directory it stands in. A file output is published
//   by renaming it over that name, so only the name matters there; a stream
//   (a descriptor handed over, /dev/fd/<n>) is known by the path the kernel
//   gives its descriptor, which is the name it was opened by: a descriptor
//   opened on a live file through a second hard link elsewhere is not
//   caught.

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
// A trace directory not made yet is compared by where it will land
// (output::landingPath).
Status refuseTraceFile(const SourceTrace& source, const output::Target& target);

// Fails with TraceDirectoryInUse when the target is the trace.json or the
// events.jsonl of a directory, or lies under the artifacts directory of a
// directory, that a trace writer holds now (this process's own included).
Status refuseLiveTraceFile(const output::Target& target);
// The same for the file `name` in the open directory `dirFd` ("" for the
// directory alone).
Status refuseLiveTraceFileAt(int dirFd, std::string_view name);
// The same, keeping each trace directory it looked at locked shared (no
// writer can take it) until the returned descriptors are closed.
Expected<output::Target::PublishHold> holdLiveTraceFileAt(int dirFd, std::string_view name);

// Both guards, the source trace's first.
Status check(const output::Target& target, const std::optional<SourceTrace>& source = std::nullopt);

// The one way commands and servers reach an output: resolves `path`, checks
// it, and has the live guard run again just before a file is published
// (holdLiveTraceFileAt, held until the rename), after a check that the
// program has not been interrupted (else Interrupted, the file given up).
Expected<output::Target> resolve(std::string_view path, output::Options options,
                                 const std::optional<SourceTrace>& source = std::nullopt);

}  // namespace vyx::output_guard
