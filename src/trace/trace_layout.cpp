#include "trace/trace_layout.hpp"

#include "base/paths.hpp"

namespace vyx::trace_layout {

std::string manifestPath(std::string_view traceDir) { return paths::join(traceDir, kManifestFile); }

std::string eventsPath(std::string_view traceDir) { return paths::join(traceDir, kEventsFile); }

std::string reportPath(std::string_view traceDir) { return paths::join(traceDir, kReportFile); }

std::string artifactsPath(std::string_view traceDir) { return paths::join(traceDir, kArtifactsDir); }

std::string artifactPath(std::string_view traceDir, std::string_view name) {
  return paths::join(artifactsPath(traceDir), name);
}

bool isPartialFailure(std::string_view kind, std::optional<std::string_view> artifactStatus,
                      std::optional<std::string_view> semanticStatus) {
  return kind == event_kinds::kObserveSemanticExtraction && artifactStatus == "captured" &&
         semanticStatus == "failed";
}

}  // namespace vyx::trace_layout
