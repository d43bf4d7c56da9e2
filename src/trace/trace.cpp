/*
 * Writes a trace directory through the descriptors TraceWriter holds open for it and for its
 * artifacts directory. Each event is built in memory as one JSON line, redacted while its payload
 * is written, and then appended to the event log below a size limit. Snapshots are serialised
 * redacted and stored whole as artifacts, unless they are too large. Event, snapshot and
 * partial-failure counts are shared state: recordEvent, writeSnapshot and closeLog advance them,
 * and every manifest rewrite reports them. startManifest must run before writeManifest or
 * finishManifest write anything.
 */
#include "trace/trace.hpp"

#include <fcntl.h>

#include <limits>
#include <utility>

#include "base/files.hpp"
#include "base/limits.hpp"
#include "base/output.hpp"
#include "base/version.hpp"
#include "json/json_output.hpp"
#include "json/json_writer.hpp"
#include "trace/redaction.hpp"
#include "trace/secret_field.hpp"
#include "trace/trace_files.hpp"
#include "trace/trace_layout.hpp"
#include "trace/trace_reset.hpp"

namespace vyx {

namespace {

constexpr std::string_view kRedactedResourceId = "[REDACTED:resourceId]";

// What the trace's copy of a snapshot hides; absent for the plain writer.
struct SnapshotRedaction {
  // A reference, which holds because the struct lives only for one writeSnapshot call on the
  // writer that owns the options.
  const TraceOptions& options;
  redaction::TextRules rules;
};

// The spans view the options' vectors, so they stay valid only while those options live unchanged.
secret_field::ResourceIdLists listsOf(const TraceOptions& options) {
  return {options.denylistResourceIds, options.allowlistResourceIds};
}

// sensitive redacts the node's text and contentDesc, while hideId replaces the resource id itself.
// Only a denied entry hides the id, so an id matched only by a sensitive word is still written
// while its texts are redacted. Without redaction or without an id, both stay false.
void writeNodeMembers(JsonObjectWriter& o, const UiNode& node, const SnapshotRedaction* redaction) {
  bool sensitive = false;
  bool hideId = false;
  if (redaction && node.resourceId) {
    const secret_field::NameRule rule = secret_field::judgeName(listsOf(redaction->options), *node.resourceId);
    sensitive = rule.secret;
    hideId = rule.denied;
  }

  o.str("stableId", node.stableId).str("className", node.className);
  if (hideId) {
    o.str("resourceId", kRedactedResourceId);
  } else {
    o.strOrNull("resourceId", node.resourceId);
  }
  // A null value, or the plain writer, writes the value as it is. Otherwise the value goes to the
  // redaction module together with its key, the node's sensitivity and the text rules, and that
  // module writes the JSON string.
  auto text = [&](std::string_view key, std::optional<std::string_view> value) {
    if (!value || !redaction) {
      o.strOrNull(key, value);
      return;
    }
    o.value(key, [&](Writer& w) {
      return redaction::writeRedactedJsonStringForKeyWithRules(w, key, *value, sensitive, redaction->rules);
    });
  };
  text("text", node.text);
  text("contentDesc", node.contentDesc);
  o.object("bounds", [&](JsonObjectWriter& b) { trace::writeBoundsMembers(b, node.bounds); });
  o.flag("enabled", node.enabled).flag("visible", node.visible).flag("selected", node.selected);
}

// Shared by the plain and the redacting writer. Only logDelta and the nodes' ids and texts differ
// between the two outputs; every other member is written as stored.
Status writeSnapshotDocument(Writer& w, const ObservationSnapshot& s, const SnapshotRedaction* redaction) {
  JsonObjectWriter o(w);
  o.str("id", s.id).num("timestampMs", s.timestampMs).object("viewport", [&](JsonObjectWriter& v) {
    v.unum("width", s.viewport.width).unum("height", s.viewport.height);
  });
  o.unumOrNull("displayDensityDpi", s.displayDensityDpi)
      .strOrNull("activePackage", s.activePackage)
      .strOrNull("activeActivity", s.activeActivity)
      .strOrNull("screenshotArtifact", s.screenshotArtifact)
      .strOrNull("treeArtifact", s.treeArtifact)
      .strOrNull("focusedNodeId", s.focusedNodeId);
  // A log delta goes through the log redaction rather than the key-based one. A missing delta is
  // written as null in both cases.
  if (redaction && s.logDelta) {
    o.value("logDelta",
            [&](Writer& out) { return redaction::writeRedactedLogJsonString(out, *s.logDelta, redaction->rules); });
  } else {
    o.strOrNull("logDelta", s.logDelta);
  }
  o.array("nodes", [&](JsonArrayWriter& nodes) {
    for (const UiNode& node : s.nodes) {
      nodes.object([&](JsonObjectWriter& n) { writeNodeMembers(n, node, redaction); });
    }
  });
  return o.finish();
}

// Replaces the writer's own file `name` of the open directory `dir` whole:
// a reader sees the old file or the new one, and a failed write leaves the
// old one.
Status writeWholeBeneath(int dir, std::string_view name, std::string_view bytes) {
  VYX_TRY_ASSIGN(auto file, output::File::replaceOwnFile(dir, name));
  return file.writeWhole(bytes);
}

// Clamps the difference to the int64 range instead of wrapping. On overflow, a negative b means
// the true result lies above the maximum, and a positive b means it lies below the minimum. For
// example, INT64_MAX minus -1 gives INT64_MAX.
int64_t saturatingSub(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return out;
}

}  // namespace

namespace trace {

// With no redaction, ids, texts and the log delta are written exactly as the snapshot holds them.
Status writeSnapshotJson(Writer& w, const ObservationSnapshot& snapshot) {
  return writeSnapshotDocument(w, snapshot, nullptr);
}

void writeBoundsMembers(JsonObjectWriter& o, const Bounds& bounds) {
  o.num("x", bounds.x).num("y", bounds.y).num("width", bounds.width).num("height", bounds.height);
}

void writeSelectorMembers(JsonObjectWriter& o, const Selector& selector) {
  o.optStr("id", selector.resourceId)
      .optStr("text", selector.text)
      .optStr("textContains", selector.textContains)
      .optStr("contentDesc", selector.contentDesc)
      .optStr("contentDescContains", selector.contentDescContains)
      .optStr("className", selector.className);
}

Status writeSelectorJson(Writer& w, const Selector& selector) {
  JsonObjectWriter o(w);
  writeSelectorMembers(o, selector);
  return o.finish();
}

Status writeSelectorListJson(Writer& w, std::span<const Selector> selectors) {
  JsonArrayWriter a(w);
  writeSelectorItems(a, selectors);
  return a.finish();
}

void writeSelectorItems(JsonArrayWriter& a, std::span<const Selector> selectors) {
  for (const Selector& selector : selectors) {
    a.object([&](JsonObjectWriter& o) { writeSelectorMembers(o, selector); });
  }
}

void selectorMember(JsonObjectWriter& o, std::string_view key, const Selector& selector) {
  o.object(key, [&](JsonObjectWriter& inner) { writeSelectorMembers(inner, selector); });
}

void selectorListMember(JsonObjectWriter& o, std::string_view key, std::span<const Selector> selectors) {
  o.array(key, [&](JsonArrayWriter& a) { writeSelectorItems(a, selectors); });
}

Status writeManifestJson(Writer& w, const Manifest& m, uint64_t eventCount, uint64_t snapshotCount,
                         uint64_t partialFailureCount) {
  // A run that passed with failed semantic extractions only partly passed.
  std::string_view status = m.status;
  // Only the reported status changes. A run stored as "passed" with two failed extractions is
  // written as "partial", while the stored status stays "passed", so every rewrite decides again
  // from the current count.
  if (status == "passed" && partialFailureCount > 0) status = "partial";
  std::optional<int64_t> duration;
  // Only a finished manifest has a duration. A clock that went backwards gives a negative value,
  // and extreme stamps saturate rather than overflow.
  if (m.endedAtMs) duration = saturatingSub(*m.endedAtMs, m.startedAtMs);

  JsonObjectWriter o(w);
  o.num("schemaVersion", trace_layout::kSchemaVersion)
      .str("runnerVersion", version::kRunner)
      .str("protocolVersion", version::kProtocol)
      .str("scenarioName", m.scenarioName)
      .strOrNull("appId", m.appId)
      .str("status", status)
      .num("startedAtMs", m.startedAtMs)
      .numOrNull("endedAtMs", m.endedAtMs)
      .numOrNull("durationMs", duration)
      .unumOrNull("failedStepIndex", m.failedStepIndex)
      .strOrNull("error", m.error)
      .str("eventsPath", trace_layout::kEventsFile)
      .str("artifactsDir", trace_layout::kArtifactsDir)
      .unum("eventCount", eventCount)
      .unum("snapshotCount", snapshotCount)
      .unum("partialFailureCount", partialFailureCount)
      .strOrNull("reportPath", m.reportPath);
  VYX_TRY(o.finish());
  // The line feed is written only after the object has finished successfully.
  return w.writeByte('\n');
}

}  // namespace trace

// traceDir_ reads lock_ after lock_ has been moved in. This works only because lock_ is declared
// before traceDir_, and reordering those members would make it read a moved-from lock.
TraceWriter::TraceWriter(TraceDirectoryLock lock, Fd artifacts, TraceOptions options, Clock& clock)
    : lock_(std::move(lock)),
      artifacts_(std::move(artifacts)),
      traceDir_(lock_.path()),
      options_(std::move(options)),
      clock_(&clock) {}

Expected<TraceWriter> TraceWriter::create(const std::string& traceDir, TraceOptions options, Clock& clock) {
  // An empty path names no directory; joined with "/" it would turn every
  // file below into one at the file-system root.
  if (traceDir.empty()) return fail(Error::FileNotFound);
  VYX_TRY_ASSIGN(auto lock, TraceDirectoryLock::acquire(traceDir, clock));
  return create(std::move(lock), std::move(options), clock);
}

Expected<TraceWriter> TraceWriter::create(TraceDirectoryLock lock, TraceOptions options, Clock& clock) {
  // The reset runs only once the lock is held, so it never removes files of a live writer. Any
  // failure here fails the whole creation.
  VYX_TRY(trace_reset::reset(lock));
  // The artifacts directory the reset has just made, held as the trace
  // directory is.
  VYX_TRY_ASSIGN(auto artifacts,
                 trace_files::openBeneath(lock.fd(), trace_layout::kArtifactsDir, O_RDONLY | O_DIRECTORY));
  return TraceWriter(std::move(lock), std::move(artifacts), std::move(options), clock);
}

Status TraceWriter::startManifest(std::string_view scenarioName, std::optional<std::string_view> appId) {
  Manifest m;
  m.scenarioName = std::string(scenarioName);
  if (appId) m.appId = std::string(*appId);
  m.status = "running";
  m.startedAtMs = clock_->wallClockMs();
  manifest_ = std::move(m);
  // The event log exists from the start, so that a trace that never gets an
  // event still reads as an empty session. Appending nothing creates it and
  // keeps the events of an earlier start.
  if (!logClosed_) VYX_TRY(appendToLog(""));
  return writeManifest();
}

bool TraceWriter::isSensitiveResourceId(std::optional<std::string_view> id) const {
  // Only the secret verdict counts here. Whether the id itself is denied matters only when
  // snapshots are written.
  return id && secret_field::judgeName(listsOf(options_), *id).secret;
}

bool TraceWriter::isSecretField(const Selector* selector, const UiNode* node) const {
  return secret_field::isSecretField(listsOf(options_), selector, node);
}

redaction::TextRules TraceWriter::textRules() const { return {options_.denylistText, options_.allowlistText}; }

Status TraceWriter::recordEvent(std::string_view kind, const EventPayload& payload) {
  // Incremented before anything can fail, so a failed build or append still consumes its seq. Seqs
  // start at 1, and the log can show gaps.
  uint64_t seq = ++eventCount_;
  std::optional<std::string> artifactStatus;
  std::optional<std::string> semanticStatus;
  JsonRedaction redaction{textRules(), nullptr};
  // Only semantic extraction events watch their top-level strings, capturing the two statuses that
  // isPartialFailure judges, with their values as given.
  if (kind == event_kinds::kObserveSemanticExtraction) {
    redaction.onTopLevelString = [&](std::string_view key, std::string_view value) {
      if (key == "artifactStatus") artifactStatus = std::string(value);
      if (key == "semanticStatus") semanticStatus = std::string(value);
    };
  }
  // The payload is written while the line is built, before anything reaches
  // the file: the partial failure counts even when the append then fails.
  return appendEvent(seq, kind, [&](Writer& w) -> Status {
    JsonObjectWriter o(w, &redaction);
    payload(o);
    VYX_TRY(o.finish());
    // Counted only after the payload object has closed successfully, so a payload that fails to
    // serialise adds no partial failure.
    if (trace_layout::isPartialFailure(kind, artifactStatus, semanticStatus)) ++partialFailureCount_;
    return {};
  });
}

Expected<std::string> TraceWriter::eventLine(uint64_t seq, std::string_view kind,
                                             const std::function<Status(Writer&)>& writePayload) {
  StringWriter line;
  JsonObjectWriter o(line);
  // Kinds are fixed dotted identifiers, which the string writer leaves as
  // they are; escaping still keeps the line valid JSON whatever a caller
  // passes.
  o.unum("seq", seq).num("timestampMs", clock_->wallClockMs()).str("kind", kind).value("payload", writePayload);
  VYX_TRY(o.finish());
  VYX_TRY(line.writeByte('\n'));
  return line.take();
}

Status TraceWriter::appendEvent(uint64_t seq, std::string_view kind,
                                const std::function<Status(Writer&)>& writePayload) {
  // The line is built even for a closed log, so that what it counts is
  // counted whether it is written or not.
  VYX_TRY_ASSIGN(auto line, eventLine(seq, kind, writePayload));
  if (!logClosed_) {
    Status appended = appendToLog(line);
    // Every stored line is followed by a manifest rewrite, so trace.json reflects the new counts.
    if (appended) return writeManifest();
    // Any failure other than the size limit is returned as it is and leaves the log open, so later
    // events try to append again.
    if (appended.error() != Error::StreamTooLong) return appended;
    closeLog();
    // The manifest is rewritten after closing so that it shows the new partial failure. Under
    // Skip, its outcome is the call's result; under Fail, the call fails even when that rewrite
    // succeeded.
    Status noted = writeManifest();
    if (fullLog_ == FullLog::Skip) return noted;
    return fail(Error::StreamTooLong);
  }
  // Once closed, Skip keeps counting and rewriting the manifest while nothing more reaches the
  // file.
  if (fullLog_ == FullLog::Skip) return writeManifest();
  return fail(Error::StreamTooLong);
}

Status TraceWriter::appendToLog(std::string_view bytes) {
  return files::appendBelowLimit(lock_.fd(), std::string(trace_layout::kEventsFile), bytes, limits::kEventLogBytes);
}

void TraceWriter::closeLog() {
  // The flag is set first, so nothing can append after the closing line. The partial failure
  // counts even when that line does not fit.
  logClosed_ = true;
  ++partialFailureCount_;
  // The closing line's seq follows the refused event, whose seq eventCount_ already holds. The
  // count advances only if this line is stored.
  auto last = eventLine(eventCount_ + 1, event_kinds::kTraceEvents, [](Writer& w) -> Status {
    return w.writeAll(R"({"status":"failed","error":"StreamTooLong"})");
  });
  // Without room for it the partial failure alone tells of the lost events.
  if (last && appendToLog(*last)) {
    ++eventCount_;
  }
}

std::string TraceWriter::nextSnapshotId() {
  // Counts ids handed out, not snapshots stored: an id never written, or one left out for its
  // size, still counts.
  ++snapshotCount_;
  return "snapshot-" + std::to_string(snapshotCount_);
}

Expected<std::string> TraceWriter::writeArtifact(std::string_view name, std::string_view bytes) {
  VYX_TRY(writeWholeBeneath(artifacts_.get(), name, bytes));
  // The returned path is built from the path given at creation, even though the bytes went through
  // the held descriptor.
  return trace_layout::artifactPath(traceDir_, name);
}

Expected<std::optional<std::string>> TraceWriter::writeSnapshot(const ObservationSnapshot& snapshot) {
  SnapshotRedaction redaction{options_, textRules()};
  StringWriter doc;
  VYX_TRY(writeSnapshotDocument(doc, snapshot, &redaction));
  // Drafting reads snapshots back only below this size: a larger one is
  // left out, and the run goes on as one that partly failed.
  if (doc.str().size() >= limits::kSnapshotReadBytes) {
    doc = StringWriter();
    ++partialFailureCount_;
    VYX_TRY(recordEvent(event_kinds::kTraceSnapshot, [&](JsonObjectWriter& p) {
      p.str("status", "failed").str("error", "StreamTooLong").str("snapshotId", snapshot.id);
    }));
    // An empty path rather than an error, so the caller goes on without this snapshot.
    return std::optional<std::string>();
  }
  std::string name = snapshot.id + ".json";
  VYX_TRY(writeWholeBeneath(artifacts_.get(), name, doc.str()));
  return std::optional<std::string>(trace_layout::artifactPath(traceDir_, name));
}

Status TraceWriter::finishManifest(std::string_view status, std::optional<size_t> failedStepIndex,
                                   std::optional<std::string_view> errorName,
                                   std::optional<std::string_view> reportPath) {
  // Finishing without a started manifest succeeds and writes nothing.
  if (!manifest_) return {};
  Manifest& m = *manifest_;
  m.status = std::string(status);
  m.endedAtMs = clock_->wallClockMs();
  m.failedStepIndex = failedStepIndex;
  if (errorName) {
    m.error = std::string(*errorName);
  } else {
    // A finish without an error name clears the error left by an earlier finish. The report path,
    // by contrast, is kept when none is given.
    m.error.reset();
  }
  if (reportPath) m.reportPath = std::string(*reportPath);
  return writeManifest();
}

Status TraceWriter::writeManifest() {
  if (!manifest_) return {};
  StringWriter doc;
  VYX_TRY(trace::writeManifestJson(doc, *manifest_, eventCount_, snapshotCount_, partialFailureCount_));
  // Refused before anything is written, so the previous trace.json stays in place.
  if (doc.str().size() >= limits::kManifestReadBytes) return fail(Error::StreamTooLong);
  return writeWholeBeneath(lock_.fd(), trace_layout::kManifestFile, doc.str());
}

}  // namespace vyx
