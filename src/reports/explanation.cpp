/*
 * Turns a recorded trace's summary into its explanation, in two forms: one compact JSON object, or
 * "name: value" lines for people. The two entry points at the end first read the summary through
 * trace_summary::read and write only once it is in hand, so a failed read leaves the writer
 * untouched. The JSON form nests the diagnostic object and the follow-up command array through
 * value callbacks on JsonObjectWriter. The text form adds a line only for each optional field that
 * is present.
 */
#include "reports/explanation.hpp"

#include <optional>
#include <string>

#include "json/json_writer.hpp"
#include "json/shell_words.hpp"
#include "trace/trace_layout.hpp"

namespace vyx::explanation {
namespace {

using trace_summary::DiagnosticEvent;
using trace_summary::Summary;

// The view points into the optional's own string, so it is usable only while the summary that
// holds it lives.
std::optional<std::string_view> view(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return std::string_view(*value);
}

// Each optStr is given the view of one diagnostic field. The two text lists hold one stored string
// each, the same string the text form prints as it stands; here trace_summary's joined-array
// writer writes it as an array.
Status writeDiagnosticJson(Writer& w, const DiagnosticEvent& d) {
  JsonObjectWriter o(w);
  o.optStr("kind", view(d.kind))
      .optStr("status", view(d.status))
      .optStr("snapshotId", view(d.snapshotId))
      .optStr("artifactStatus", view(d.artifactStatus))
      .optStr("semanticStatus", view(d.semanticStatus))
      .optStr("error", view(d.error))
      .optStr("screenshotArtifact", view(d.screenshotArtifact))
      .optStr("source", view(d.source))
      .optStr("activePackage", view(d.activePackage))
      .optStr("activeActivity", view(d.activeActivity));
  // When absent the key is left out entirely rather than written as null.
  if (d.visibleTexts) {
    o.value("visibleTexts",
            [&](Writer& out) { return trace_summary::writeJoinedStringArrayJson(out, *d.visibleTexts); });
  }
  if (d.nearestTextMatches) {
    o.value("nearestTextMatches",
            [&](Writer& out) { return trace_summary::writeJoinedStringArrayJson(out, *d.nearestTextMatches); });
  }
  return o.finish();
}

// "vyx report D --out D/report.html --junit D/junit.xml" and
// "vyx export D --out D.vyxtrace --redact", paths quoted for the shell.
Status writeNextCommands(Writer& w, std::string_view traceDir) {
  using namespace shell_words;
  JsonArrayWriter a(w);
  // Each command is one JSON string written by hand: the opening quote here, the shell-quoted
  // parts escaped as JSON string content, and the closing quote in the last write. The steps must
  // stay in this order or the string is left unclosed.
  a.value([&](Writer& out) -> Status {
    VYX_TRY(out.writeAll("\"vyx report "));
    VYX_TRY(writeShellArgJsonContent(out, traceDir));
    VYX_TRY(out.writeAll(" --out "));
    VYX_TRY(writeJoinedPathShellArgJsonContent(out, traceDir, trace_layout::kReportFile));
    VYX_TRY(out.writeAll(" --junit "));
    VYX_TRY(writeJoinedPathShellArgJsonContent(out, traceDir, trace_layout::kJUnitFile));
    return out.writeByte('"');
  });
  a.value([&](Writer& out) -> Status {
    VYX_TRY(out.writeAll("\"vyx export "));
    VYX_TRY(writeShellArgJsonContent(out, traceDir));
    VYX_TRY(out.writeAll(" --out "));
    VYX_TRY(writePathWithSuffixShellArgJsonContent(out, traceDir));
    return out.writeAll(" --redact\"");
  });
  return a.finish();
}

// One "name: value" line.
Status line(Writer& w, std::string_view name, std::string_view value) {
  // The value is written as it stands, with no quoting or escaping.
  VYX_TRY(w.writeAll(name));
  VYX_TRY(w.writeAll(": "));
  VYX_TRY(w.writeAll(value));
  return w.writeByte('\n');
}

Status optionalLine(Writer& w, std::string_view name, const std::optional<std::string>& value) {
  // An absent value writes nothing and succeeds.
  return value ? line(w, name, *value) : Status{};
}

Status optionalNumberLine(Writer& w, std::string_view name, const std::optional<int64_t>& value) {
  // Same rule as optionalLine, with the value written through writeInt.
  if (!value) return {};
  VYX_TRY(w.writeAll(name));
  VYX_TRY(w.writeAll(": "));
  VYX_TRY(w.writeInt(*value));
  return w.writeByte('\n');
}

}  // namespace

// Keys come in a fixed order. "ok" is always true, and nextCommands is always present. The counts
// appear only when the summary has them. The result of finish is the only one checked here, and
// the line feed follows the closed object.
Status writeExplanationJson(Writer& w, std::string_view traceDir, const Summary& s) {
  JsonObjectWriter o(w);
  o.flag("ok", true)
      .str("traceDir", traceDir)
      .str("scenario", s.scenario)
      .str("status", s.status)
      .optStr("appId", view(s.appId));
  if (s.durationMs) o.num("durationMs", *s.durationMs);
  if (s.eventCount) o.num("eventCount", *s.eventCount);
  if (s.snapshotCount) o.num("snapshotCount", *s.snapshotCount);
  if (s.failedStepIndex) o.num("failedStepIndex", *s.failedStepIndex);
  o.optStr("error", view(s.error));
  // The diagnostic object is written only when its kind is set, so a diagnostic that has other
  // fields but no kind is left out whole.
  if (s.diagnostic.kind) o.value("diagnostic", [&](Writer& out) { return writeDiagnosticJson(out, s.diagnostic); });
  o.optStr("lastEvent", view(s.lastEvent));
  o.value("nextCommands", [&](Writer& out) { return writeNextCommands(out, traceDir); });
  VYX_TRY(o.finish());
  return w.writeByte('\n');
}

// The labels differ from the JSON keys in places: "events", "snapshots", and "snapshot" for
// snapshotId.
Status writeExplanationText(Writer& w, const Summary& s) {
  const DiagnosticEvent& d = s.diagnostic;
  VYX_TRY(w.writeAll("VYX trace explanation\n"));
  VYX_TRY(line(w, "scenario", s.scenario));
  VYX_TRY(optionalLine(w, "appId", s.appId));
  VYX_TRY(line(w, "status", s.status));
  VYX_TRY(optionalNumberLine(w, "durationMs", s.durationMs));
  VYX_TRY(optionalNumberLine(w, "events", s.eventCount));
  VYX_TRY(optionalNumberLine(w, "snapshots", s.snapshotCount));
  VYX_TRY(optionalNumberLine(w, "failedStepIndex", s.failedStepIndex));
  VYX_TRY(optionalLine(w, "error", s.error));
  // Kind "tap" with status "failed" gives "diagnostic: tap failed". The diagnostic lines that
  // follow are written whether or not a kind is set.
  if (d.kind) {
    VYX_TRY(w.writeAll("diagnostic: "));
    VYX_TRY(w.writeAll(*d.kind));
    if (d.status) {
      VYX_TRY(w.writeByte(' '));
      VYX_TRY(w.writeAll(*d.status));
    }
    VYX_TRY(w.writeByte('\n'));
  }
  VYX_TRY(optionalLine(w, "artifactStatus", d.artifactStatus));
  VYX_TRY(optionalLine(w, "semanticStatus", d.semanticStatus));
  VYX_TRY(optionalLine(w, "snapshot", d.snapshotId));
  VYX_TRY(optionalLine(w, "activePackage", d.activePackage));
  VYX_TRY(optionalLine(w, "activeActivity", d.activeActivity));
  VYX_TRY(optionalLine(w, "visibleTexts", d.visibleTexts));
  VYX_TRY(optionalLine(w, "nearestTextMatches", d.nearestTextMatches));
  return optionalLine(w, "lastEvent", s.lastEvent);
}

Status writeTraceExplanationJson(std::string_view traceDir, Writer& w) {
  // The summary is read whole before the first byte goes out, so a read error leaves the writer
  // empty.
  VYX_TRY_ASSIGN(auto summary, trace_summary::read(std::string(traceDir)));
  return writeExplanationJson(w, traceDir, summary);
}

Status writeTraceExplanationText(std::string_view traceDir, Writer& w) {
  VYX_TRY_ASSIGN(auto summary, trace_summary::read(std::string(traceDir)));
  return writeExplanationText(w, summary);
}

}  // namespace vyx::explanation
