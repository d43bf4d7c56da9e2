#pragma once
// Keeping a command that reads a trace from writing its output into that
// trace: a report, bundle or draft written over the manifest, the event log
// or an artifact would lose the very data it was made from.

#include <initializer_list>
#include <string_view>

#include "base/errors.hpp"

namespace vyx::output_guard {

// Fails with PathAlreadyExists, whatever stands at `outPath` and with or
// without --force, when writing it would land on the trace at `traceDir`:
// - on its trace.json, its events.jsonl or a file named in `alsoFiles`
//   (names directly in the trace directory), there already or not;
// - anywhere under its artifacts directory, at any depth.
// Paths are compared by device and inode after every link and ".." on the
// way is resolved, so "./t/../t/trace.json" and links into the trace are
// caught. The output's directory must exist by then (a caller that makes
// missing directories asks after making them); an output whose directory
// does not exist, or a dangling link, guards nothing (writing it fails),
// nor does a trace directory that cannot be looked at (its readers report
// that).
Status refuseTraceFile(std::string_view traceDir, std::string_view outPath,
                       std::initializer_list<std::string_view> alsoFiles = {});

}  // namespace vyx::output_guard
