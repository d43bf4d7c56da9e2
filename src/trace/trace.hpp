#pragma once
// The trace writer: one trace directory holding the run manifest
// (trace.json), the event log (events.jsonl) and the artifacts/ directory of
// snapshot JSON files, screenshots, UI trees and other device artifacts.
// Everything it stores except the manifest is redacted as it is written.
// File names, limits and event kinds: trace/trace_layout.hpp, base/limits.hpp.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/errors.hpp"
#include "base/writer.hpp"
#include "json/json_writer.hpp"
#include "model/types.hpp"
#include "trace/redaction.hpp"
#include "trace/trace_lock.hpp"

namespace vyx {

// What a trace may hold and how it is redacted; filled from the
// configuration's `redaction` and `artifacts` sections.
struct TraceOptions {
  std::vector<std::string> denylistText;
  std::vector<std::string> allowlistText;
  std::vector<std::string> denylistResourceIds;
  std::vector<std::string> allowlistResourceIds;
  bool screenshots = true;
  bool hierarchy = true;
  bool logs = true;
  bool screenRecording = false;
};

// The run manifest as the writer holds it.
struct Manifest {
  std::string scenarioName;
  std::optional<std::string> appId;
  std::string status;  // "running" after start, then what finishManifest was given
  int64_t startedAtMs = 0;
  std::optional<int64_t> endedAtMs;
  std::optional<size_t> failedStepIndex;
  std::optional<std::string> error;
  std::optional<std::string> reportPath;
};

// What becomes of events once the event log has refused one. An event
// whose line would take events.jsonl to limits::kEventLogBytes (the size its
// readers refuse) is not written and closes the log: the trace counts one
// partial failure and ends with one last event, kind "trace.events" and
// payload {"status":"failed","error":"StreamTooLong"}, when that still fits.
// Nothing is appended after it.
enum class FullLog {
  // The refused event and every later one fail with StreamTooLong (a run
  // ends with it).
  Fail,
  // The refused event and every later one take their seq and counts, and
  // rewrite trace.json, as if written (a server goes on serving).
  Skip,
};

class TraceWriter {
 public:
  // Prepares the directory: creates it (with parents) and locks it for the
  // writer's whole life (TraceDirectoryLock: another live writer fails this
  // with TraceDirectoryInUse before anything is removed), then removes the
  // previous events.jsonl, trace.json and report.html, the temporary
  // manifests of writers that no longer run, and empties artifacts/
  // (trace_reset). Other files in the directory are left alone. The clock
  // stamps the manifest and every event; it must outlive the writer.
  //
  // The writer holds the directory it locked, and artifacts/ in it, open:
  // every file it writes afterwards is created, appended to or replaced
  // relative to those descriptors, never by path. A trace directory renamed
  // while its writer runs goes on receiving that writer's events and files
  // under its new name; a new directory at the old path is no concern of
  // this writer's. traceDir() stays the path it was given, for what the
  // trace's events and readers print.
  static Expected<TraceWriter> create(const std::string& traceDir, TraceOptions options, Clock& clock = systemClock());
  // The same in a directory already locked.
  static Expected<TraceWriter> create(TraceDirectoryLock lock, TraceOptions options, Clock& clock = systemClock());

  TraceWriter(TraceWriter&&) noexcept = default;
  TraceWriter& operator=(TraceWriter&&) noexcept = default;
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  // Starts (or starts over) the manifest with status "running" and writes
  // trace.json, after creating the empty events.jsonl when there is none
  // yet (a trace without events is an empty session to its readers). The
  // counts, and the events already recorded, are kept.
  Status startManifest(std::string_view scenarioName, std::optional<std::string_view> appId);

  // Appends one line {"seq":..,"timestampMs":..,"kind":"..","payload":..} to
  // events.jsonl and rewrites trace.json (when a manifest was started). The
  // payload object is written by the callback into a redacting writer, so it
  // is serialised once and redacted as it is written. `seq` is taken even
  // when the call then fails. A line that does not fit below
  // limits::kEventLogBytes closes the log (see FullLog). An event that
  // trace_layout::isPartialFailure accepts (judged on the members as given)
  // counts as a partial failure.
  //
  //   trace.recordEvent(event_kinds::kUiSwipe, [&](JsonObjectWriter& p) {
  //     p.str("status", "ok").num("x1", x1);
  //   });
  //
  // Members written with raw() or value() are read back and written
  // redacted (raw text that is not JSON is stored as one redacted JSON
  // string). Every string, whichever way it is written, is judged as it is
  // stored (with ill-formed UTF-8 already replaced by U+FFFD).
  using EventPayload = std::function<void(JsonObjectWriter&)>;
  Status recordEvent(std::string_view kind, const EventPayload& payload);

  // "snapshot-<n>", n counting from 1.
  std::string nextSnapshotId();

  // Replaces <traceDir>/artifacts/<name> whole with the bytes (a temporary
  // renamed over it, never written through a link); returns the full path.
  // A failed write leaves no file.
  Expected<std::string> writeArtifact(std::string_view name, std::string_view bytes);

  // Writes <traceDir>/artifacts/<id>.json whole, redacted, as writeArtifact
  // does; returns the full path. A failed write leaves no file. A document that would reach
  // limits::kSnapshotReadBytes (which its readers refuse) is left out
  // instead, as a partial failure: nothing is written, the event
  // "trace.snapshot" {"status":"failed","error":"StreamTooLong",
  // "snapshotId":<id>} is recorded, and no path is returned.
  Expected<std::optional<std::string>> writeSnapshot(const ObservationSnapshot& snapshot);

  // Finishes the manifest and writes trace.json. Without a started manifest
  // it succeeds and writes nothing. A report path already set is kept when
  // none is given.
  Status finishManifest(std::string_view status, std::optional<size_t> failedStepIndex,
                        std::optional<std::string_view> errorName, std::optional<std::string_view> reportPath);

  // Rewrites trace.json from the current state (atomically: a temporary file
  // renamed over it). Nothing when no manifest was started. A manifest that
  // would reach limits::kManifestReadBytes fails with StreamTooLong.
  Status writeManifest();

  // Whether a node with this resource id is sensitive: its snapshot texts
  // are hidden, and so are what is typed into it and its texts in the
  // failure diagnostics. The id holds one of the sensitive words or a
  // denylistResourceIds entry, and no allowlistResourceIds entry (ASCII
  // letters compared without case).
  bool isSensitiveResourceId(std::optional<std::string_view> id) const;
  // Whether text typed into the field that the selector picks (nullptr:
  // the focused one) and, when seen, the node it went into is secret, with
  // this trace's resource-id lists (secret_field::isSecretField).
  bool isSecretField(const Selector* selector, const UiNode* node) const;

  // FullLog::Fail unless set.
  void setFullLog(FullLog policy) { fullLog_ = policy; }
  // Whether the event log has refused an event and takes no more.
  bool logClosed() const { return logClosed_; }

  // The path the writer was created with (not followed after a rename).
  const std::string& traceDir() const { return traceDir_; }
  // The trace directory as the writer holds it open: what reads the
  // writer's own trace reads through it (trace_files' *Beneath readers), so
  // that it never reaches another trace that stands at the path by then.
  int directoryFd() const { return lock_.fd(); }
  const TraceOptions& options() const { return options_; }
  const std::optional<Manifest>& manifest() const { return manifest_; }
  uint64_t eventCount() const { return eventCount_; }
  uint64_t snapshotCount() const { return snapshotCount_; }
  uint64_t partialFailureCount() const { return partialFailureCount_; }

 private:
  TraceWriter(TraceDirectoryLock lock, Fd artifacts, TraceOptions options, Clock& clock);
  redaction::TextRules textRules() const;
  Status appendEvent(uint64_t seq, std::string_view kind, const std::function<Status(Writer&)>& writePayload);
  Expected<std::string> eventLine(uint64_t seq, std::string_view kind,
                                  const std::function<Status(Writer&)>& writePayload);
  // Appends to events.jsonl below limits::kEventLogBytes.
  Status appendToLog(std::string_view bytes);
  void closeLog();

  TraceDirectoryLock lock_;
  Fd artifacts_;
  std::string traceDir_;
  TraceOptions options_;
  Clock* clock_;
  uint64_t eventCount_ = 0;
  uint64_t snapshotCount_ = 0;
  uint64_t partialFailureCount_ = 0;
  std::optional<Manifest> manifest_;
  FullLog fullLog_ = FullLog::Fail;
  bool logClosed_ = false;
};

namespace trace {

// The snapshot JSON without redaction (compact, no line feed).
Status writeSnapshotJson(Writer& w, const ObservationSnapshot& snapshot);

// A node's bounds as the members x, y, width and height of an object being
// written.
void writeBoundsMembers(JsonObjectWriter& o, const Bounds& bounds);

// The selector as an object of its set fields only: id (the resourceId),
// text, textContains, contentDesc, contentDescContains, className; "{}" when
// none is set.
Status writeSelectorJson(Writer& w, const Selector& selector);
// The same fields as members of an object being written.
void writeSelectorMembers(JsonObjectWriter& o, const Selector& selector);
// A member holding the selector's JSON.
void selectorMember(JsonObjectWriter& o, std::string_view key, const Selector& selector);
// An array of selector objects, and the same as a member or as the items of
// an array being written.
Status writeSelectorListJson(Writer& w, std::span<const Selector> selectors);
void selectorListMember(JsonObjectWriter& o, std::string_view key, std::span<const Selector> selectors);
void writeSelectorItems(JsonArrayWriter& a, std::span<const Selector> selectors);

// The manifest document trace.json holds (one compact object and a line feed).
Status writeManifestJson(Writer& w, const Manifest& manifest, uint64_t eventCount, uint64_t snapshotCount,
                         uint64_t partialFailureCount);

}  // namespace trace

}  // namespace vyx
