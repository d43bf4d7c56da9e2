#pragma once
// The trace record of an observation method: the snapshot stored as a
// (redacted) artifact and an event naming it.

#include <string_view>

#include "base/errors.hpp"
#include "model/types.hpp"
#include "trace/trace.hpp"

namespace vyx::observation_trace {

// Writes the snapshot artifact, then records `kind` with
// {"path":<artifact path>,"snapshotId":<id>}; a snapshot that the trace
// leaves out for its size (TraceWriter::writeSnapshot) records no event of
// its own.
Status recordArtifact(TraceWriter& trace, std::string_view kind, const ObservationSnapshot& snapshot);

}  // namespace vyx::observation_trace
