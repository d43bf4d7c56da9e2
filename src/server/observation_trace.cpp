#include "server/observation_trace.hpp"

#include "json/json_writer.hpp"

namespace vyx::observation_trace {

Status recordArtifact(TraceWriter& trace, std::string_view kind, const ObservationSnapshot& snapshot) {
  VYX_TRY_ASSIGN(std::optional<std::string> path, trace.writeSnapshot(snapshot));
  // A snapshot left out for its size has been recorded as such.
  if (!path) return {};
  return trace.recordEvent(kind, [&](JsonObjectWriter& o) {
    o.str("path", *path);
    o.str("snapshotId", snapshot.id);
  });
}

}  // namespace vyx::observation_trace
