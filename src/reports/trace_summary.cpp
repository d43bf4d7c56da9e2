/*
 * Builds a Summary of one trace directory from the values of its trace.json and one pass over the
 * event log it names. Each parsed event line updates the last event's kind, the latest diagnostic
 * event, the latest partial failure and the latest "scenario.end" outcome. Once the log is read,
 * that outcome is merged over the manifest's status, error and failed step index. A missing log
 * leaves the summary with the manifest's values only.
 */
#include "reports/trace_summary.hpp"

#include "base/files.hpp"
#include "base/limits.hpp"
#include "trace/trace_files.hpp"
#include "trace/trace_layout.hpp"

namespace vyx::trace_summary {
namespace {

// A missing key and a value of another type both give nullopt, so a manifest field of the wrong
// type reads as absent.
std::optional<std::string> optString(const json::Value& object, std::string_view key) {
  const json::Value* v = object.get(key);
  if (v == nullptr || !v->isString()) return std::nullopt;
  return v->string;
}

std::optional<int64_t> optInteger(const json::Value& object, std::string_view key) {
  const json::Value* v = object.get(key);
  if (v == nullptr || !v->isInteger()) return std::nullopt;
  return v->integer;
}

// The partial-failure rule (trace_layout::isPartialFailure) over an event's
// payload as the log holds it.
bool isPartialFailureEvent(std::string_view kind, const json::Value& payload) {
  return trace_layout::isPartialFailure(kind, optString(payload, "artifactStatus"),
                                        optString(payload, "semanticStatus"));
}

// The outcome carried by the last "scenario.end" event.
struct TerminalEvent {
  std::optional<std::string> status;
  std::optional<std::string> error;
  std::optional<int64_t> failedStepIndex;
};

// Matches the text anywhere in the kind, not only as a prefix; an event of such a kind counts as
// diagnostic only when its payload also has a "snapshotId".
bool isDiagnosticKind(std::string_view kind) {
  return kind.find("wait.") != std::string_view::npos || kind.find("notFound") != std::string_view::npos ||
         kind.find("scrollUntilVisible") != std::string_view::npos;
}

// A line that does not parse, is not an object or has no string "kind" is skipped with no effect.
// The kind is recorded before the payload is checked, so an event without an object payload still
// becomes the last event.
void scanLine(std::string_view line, Summary& summary, std::optional<TerminalEvent>& terminal) {
  auto parsed = json::parseValue(line);
  if (!parsed || !parsed->isObject()) return;
  const json::Value* kindValue = parsed->get("kind");
  if (kindValue == nullptr || !kindValue->isString()) return;
  const std::string& kind = kindValue->string;
  summary.lastEvent = kind;
  const json::Value* payload = parsed->get("payload");
  if (payload == nullptr || !payload->isObject()) return;

  // Each "scenario.end" replaces the outcome held so far, so the last one in the log wins; it is
  // never taken as a diagnostic event.
  if (kind == event_kinds::kScenarioEnd) {
    TerminalEvent t;
    t.status = optString(*payload, "status");
    t.error = optString(*payload, "error");
    t.failedStepIndex = optInteger(*payload, "failedStepIndex");
    terminal = std::move(t);
    return;
  }
  bool partial = isPartialFailureEvent(kind, *payload);
  bool diagnostic = partial || (payload->get("snapshotId") != nullptr && isDiagnosticKind(kind));
  if (!diagnostic) return;
  // Overwritten by every later diagnostic event, so the last one in the log is kept; a partial
  // failure also sets partialFailure.
  summary.diagnostic = DiagnosticEvent::fromPayload(kind, *payload);
  if (partial) summary.partialFailure = DiagnosticEvent::fromPayload(kind, *payload);
}

}  // namespace

Expected<Summary> read(const std::string& traceDir) {
  VYX_TRY_ASSIGN(auto dir, trace_files::openDirectory(traceDir));
  return readAt(dir.get());
}

Expected<Summary> readAt(int traceDir) {
  // Both files are opened beneath the directory: a link, or an event-log
  // path that leads out of the trace, reads as a missing file.
  VYX_TRY_ASSIGN(auto manifest, trace_files::readManifestObjectBeneath(traceDir));

  Summary summary;
  if (auto v = optString(manifest, "scenarioName")) summary.scenario = std::move(*v);
  // A missing or non-string status gives "", which the terminal event's status may replace.
  std::string manifestStatus = optString(manifest, "status").value_or("");
  summary.appId = optString(manifest, "appId");
  std::optional<std::string> manifestError = optString(manifest, "error");
  if (auto v = optString(manifest, "eventsPath")) summary.eventsPath = std::move(*v);
  if (auto v = optString(manifest, "artifactsDir")) summary.artifactsDir = std::move(*v);
  summary.reportPath = optString(manifest, "reportPath");
  std::optional<int64_t> manifestFailedStep = optInteger(manifest, "failedStepIndex");
  summary.durationMs = optInteger(manifest, "durationMs");
  summary.eventCount = optInteger(manifest, "eventCount");
  summary.snapshotCount = optInteger(manifest, "snapshotCount");
  summary.partialFailureCount = optInteger(manifest, "partialFailureCount");

  std::optional<TerminalEvent> terminal;
  // The manifest's eventsPath is made relative to the trace directory before it is opened beneath
  // it. FileNotFound is tolerated and any other read error fails the whole read.
  auto log =
      trace_files::readFileBeneath(traceDir, trace_files::manifestRelative(summary.eventsPath), limits::kEventLogBytes);
  if (log) {
    trace_layout::forEachJsonLine(*log, [&](std::string_view line) {
      scanLine(line, summary, terminal);
      return true;
    });
  } else if (log.error() != Error::FileNotFound) {
    return fail(log.error());
  }

  std::string status = manifestStatus;
  if (terminal && terminal->status) status = *terminal->status;
  // A manifest marked "partial" outweighs a terminal "passed". For example, manifest "partial"
  // with terminal "passed" gives "partial", but terminal "failed" gives "failed".
  if (manifestStatus == "partial" && status == "passed") status = "partial";
  summary.status = std::move(status);
  // Each field falls back to the manifest on its own, so a terminal event with an error but no
  // step index still takes the manifest's failedStepIndex.
  summary.failedStepIndex = terminal && terminal->failedStepIndex ? terminal->failedStepIndex : manifestFailedStep;
  summary.error = terminal && terminal->error ? terminal->error : manifestError;
  return summary;
}

}  // namespace vyx::trace_summary
