#pragma once
// What a trace directory holds and how its parts are named, shared by the
// trace writer (trace/trace.hpp) and everything that reads a trace back
// (summaries, reports and bundles, drafting, the servers' trace operations):
//
//   <traceDir>/trace.json               the run manifest
//   <traceDir>/events.jsonl             one event per line
//   <traceDir>/artifacts/               snapshots, screenshots, UI trees
//   <traceDir>/artifacts/screenrecord.mp4   the Android screen recording
//   <traceDir>/report.html              written by `vyx report`
//
// Also here: the event kinds that more than one module writes or reads, how
// an event log is read line by line, and the rule that makes an event a
// partial visual-capture failure. The size
// limits of these files are in base/limits.hpp, the versions written into
// trace.json in base/version.hpp.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.hpp"

namespace vyx::trace_layout {

inline constexpr std::string_view kManifestFile = "trace.json";
inline constexpr std::string_view kEventsFile = "events.jsonl";
inline constexpr std::string_view kArtifactsDir = "artifacts";
inline constexpr std::string_view kReportFile = "report.html";
// The JUnit file that the run's suggested `vyx report` command names.
inline constexpr std::string_view kJUnitFile = "junit.xml";
// The Android screen recording, inside the artifacts directory.
inline constexpr std::string_view kScreenRecordingFile = "screenrecord.mp4";
// The same, relative to the trace directory (as event payloads name it).
inline constexpr std::string_view kScreenRecordingArtifact = "artifacts/screenrecord.mp4";
static_assert(kScreenRecordingArtifact.substr(0, kArtifactsDir.size()) == kArtifactsDir &&
              kScreenRecordingArtifact[kArtifactsDir.size()] == '/' &&
              kScreenRecordingArtifact.substr(kArtifactsDir.size() + 1) == kScreenRecordingFile);

// The manifest's "schemaVersion".
inline constexpr int kSchemaVersion = 1;

// Paths inside a trace directory, joined with paths::join (the directory, one
// "/" and the name, exactly as given).
std::string manifestPath(std::string_view traceDir);
std::string eventsPath(std::string_view traceDir);
std::string reportPath(std::string_view traceDir);
std::string artifactsPath(std::string_view traceDir);
// <traceDir>/artifacts/<name>
std::string artifactPath(std::string_view traceDir, std::string_view name);

// Reads an event log (or another JSON-lines file read the same way) line by
// line: the text is cut at every line feed, the piece after the last one
// being a line too; each line is trimmed (text::trimBlanks) and empty ones are
// skipped. fn(std::string_view line) returns false to stop early.
template <class F>
void forEachJsonLine(std::string_view lines, F&& fn) {
  while (true) {
    size_t at = lines.find('\n');
    std::string_view line = text::trimBlanks(lines.substr(0, at));
    if (!line.empty() && !fn(line)) return;
    if (at == std::string_view::npos) return;
    lines.remove_prefix(at + 1);
  }
}

// A snapshot whose screenshot was captured but whose semantic extraction
// failed: the kind is "observe.snapshot.semanticExtraction", the payload's
// "artifactStatus" is the string "captured" and its "semanticStatus" the
// string "failed". The one rule for partial failures: the writer counts these
// from the payload's members as written ("partialFailureCount", and a passed
// run is written "partial"); the summary reports the last one from the log.
// Absent arguments stand for members that are missing or not strings.
bool isPartialFailure(std::string_view kind, std::optional<std::string_view> artifactStatus,
                      std::optional<std::string_view> semanticStatus);

}  // namespace vyx::trace_layout

// The event kinds of events.jsonl ("kind" of each line), one constant each
// from the list in trace/event_kind_list.hpp.
namespace vyx::event_kinds {

#define VYX_EVENT_KIND(name, kind) inline constexpr std::string_view name = kind;
#include "trace/event_kind_list.hpp"
#undef VYX_EVENT_KIND

// Every kind, in the list's order.
inline constexpr std::string_view kAll[] = {
#define VYX_EVENT_KIND(name, kind) name,
#include "trace/event_kind_list.hpp"
#undef VYX_EVENT_KIND
};

}  // namespace vyx::event_kinds
