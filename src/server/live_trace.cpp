/*
 * Serves the session's trace to both servers: it pages the event log, explains the trace, drafts a
 * scenario from it and exports it as a bundle. Every read goes through the directory descriptor
 * the TraceWriter holds. The explain, draft and export paths each rewrite the manifest before
 * reading or exporting. Replies are built in memory with StringWriter and JSON writers and
 * returned as strings, and each failure returns at once through VYX_TRY. Explain and draft record
 * their own trace event only after the work they describe has succeeded.
 */
#include "server/live_trace.hpp"

#include <algorithm>

#include "authoring/discover.hpp"
#include "base/limits.hpp"
#include "base/text.hpp"
#include "json/json.hpp"
#include "json/json_writer.hpp"
#include "reports/bundle.hpp"
#include "reports/explanation.hpp"
#include "reports/trace_summary.hpp"
#include "runner/runner_events.hpp"
#include "server/json_rpc_protocol.hpp"
#include "server/params.hpp"
#include "trace/trace_files.hpp"
#include "trace/trace_layout.hpp"

namespace vyx::live_trace {
namespace {

// The line's "seq" when it is an object with an integer "seq" of 1 or more.
std::optional<uint64_t> lineSeq(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed || !parsed->isObject()) return std::nullopt;
  const json::Value* seq = parsed->get("seq");
  // A zero or negative seq counts as missing, so such a line never reaches a page and never moves
  // nextSeq.
  if (seq == nullptr || !seq->isInteger() || seq->integer < 1) return std::nullopt;
  return static_cast<uint64_t>(seq->integer);
}

}  // namespace

Status recordSimplePayload(TraceWriter& trace, std::string_view kind, std::string_view key, std::string_view value) {
  return trace.recordEvent(kind, [&](JsonObjectWriter& o) { o.str(key, value); });
}

Expected<std::string> eventsPage(const TraceWriter* trace, uint64_t afterSeq, uint64_t limit) {
  // A requested limit of 5000 yields at most 1000 events. A limit of 0 skips the loop and gives an
  // empty page whose nextSeq equals afterSeq.
  limit = std::min(limit, kMaxPageEvents);
  // Starting from afterSeq means a page with no new lines hands back the same position to ask from
  // again.
  uint64_t nextSeq = afterSeq;
  StringWriter events;
  std::string log;
  if (trace != nullptr) {
    // The read is capped at limits::kEventLogBytes. FileNotFound is not an error here and leaves
    // log empty, while any other read error fails the page.
    auto text = trace_files::readFileBeneath(trace->directoryFd(), trace_layout::kEventsFile, limits::kEventLogBytes);
    if (text) {
      log = std::move(*text);
    } else if (text.error() != Error::FileNotFound) {
      return fail(text.error());
    }
  }
  JsonArrayWriter list(events);
  uint64_t count = 0;
  std::string_view rest = log;
  // Without a trace the loop never runs, so the events array stays empty.
  bool more = trace != nullptr;
  while (more && count < limit) {
    size_t end = rest.find('\n');
    std::string_view line = text::trimBlanks(rest.substr(0, end));
    // A last line with no newline is still taken: find returns npos, substr keeps the rest, and
    // clearing more stops the loop after this line.
    if (end == std::string_view::npos) {
      more = false;
    } else {
      rest.remove_prefix(end + 1);
    }
    // Blank lines are skipped before counting, so they never use up the limit.
    if (line.empty()) continue;
    std::optional<uint64_t> seq = lineSeq(line);
    if (!seq || *seq <= afterSeq) continue;
    // The line text goes into the array unchanged, and lineSeq has just confirmed that it parses
    // as a JSON object.
    list.raw(line);
    ++count;
    // nextSeq follows the last line put on the page, so passing it back as afterSeq continues
    // right after that line.
    nextSeq = *seq;
  }
  VYX_TRY(list.finish());

  StringWriter out;
  JsonObjectWriter page(out);
  if (trace != nullptr) {
    page.str("traceDir", trace->traceDir());
  } else {
    page.null("traceDir");
  }
  page.unum("afterSeq", afterSeq).unum("nextSeq", nextSeq);
  // latestSeq is the writer's own event count, not anything read from the log.
  page.unum("latestSeq", trace != nullptr ? trace->eventCount() : 0);
  page.raw("events", events.str());
  VYX_TRY(page.finish());
  return out.take();
}

Expected<std::string> explainLiveTrace(TraceWriter& trace) {
  // The manifest is rewritten first so the summary read next reflects the session so far.
  VYX_TRY(trace.writeManifest());
  VYX_TRY_ASSIGN(auto summary, trace_summary::readAt(trace.directoryFd()));
  StringWriter out;
  VYX_TRY(explanation::writeExplanationJson(out, trace.traceDir(), summary));
  std::string text = out.take();
  // Only trailing white space goes: the string is cut to the length of its trimmed view.
  text.resize(json_rpc_protocol::trimTrailing(text).size());
  // The event is recorded after the explanation is built, so the explanation never includes it.
  VYX_TRY(runner_events::recordStatusOk(trace, event_kinds::kTraceExplain));
  return text;
}

namespace {
// Copies a borrowed view into owned text, so DraftOptions does not point into the request's
// parameters.
std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}
}  // namespace

Expected<DraftRequest> readDraftRequest(const json::Value* p, bool explore, bool strictNames) {
  DraftRequest draft;
  VYX_TRY_ASSIGN(draft.out, params::requiredString(p, "out"));
  if (explore) {
    // goal is read only when exploring, so a discover request ignores any goal it carries.
    VYX_TRY_ASSIGN(draft.goal, params::requiredString(p, "goal"));
  }
  for (auto [name, flag] : {std::pair{"includeActions", &draft.includeActions}, std::pair{"validate", &draft.validate},
                            std::pair{"force", &draft.force}}) {
    // A flag of the wrong type fails the whole request, whatever strictNames says.
    VYX_TRY_ASSIGN(*flag, params::optionalBool(p, name));
  }
  for (auto [name, field] : {std::pair{"name", &draft.name}, std::pair{"appId", &draft.appId}}) {
    auto value = params::optionalString(p, name);
    if (value) {
      *field = *value;
    } else if (strictNames) {
      // With strictNames off, a non-string name or appId is dropped and the field stays nullopt.
      return fail(value.error());
    }
  }
  return draft;
}

Expected<std::string> draftFromLiveTrace(TraceWriter& trace, const DraftRequest& request) {
  VYX_TRY(trace.writeManifest());
  discover::DraftOptions options;
  options.traceDir = trace.traceDir();
  options.openTraceDir = trace.directoryFd();
  options.out = std::string(request.out);
  options.name = owned(request.name);
  options.appId = owned(request.appId);
  options.includeActions = request.includeActions;
  options.validate = request.validate;
  options.force = request.force;
  // The draft is asked for in its JSON form, which writeJsonWithOptions emits below.
  options.json = true;
  VYX_TRY_ASSIGN(auto result, discover::discoverFromTrace(options));
  // A result with ok false is still recorded and written as a document. Only an error from
  // discoverFromTrace aborts, and then no event is recorded.
  std::string_view status = result.ok ? "ok" : "failed";
  if (request.goal) {
    VYX_TRY(runner_events::recordTraceExplore(trace, status, result.draft.out, *request.goal, request.includeActions,
                                              result.validated));
  } else {
    VYX_TRY(
        runner_events::recordTraceDiscover(trace, status, result.draft.out, request.includeActions, result.validated));
  }
  StringWriter out;
  VYX_TRY(discover::writeJsonWithOptions(out, result,
                                         request.goal ? discover::exploreForm(request.goal) : discover::kDiscoverForm));
  std::string text = out.take();
  text.resize(json_rpc_protocol::trimTrailing(text).size());
  return text;
}

Expected<std::string> exportLiveTrace(TraceWriter& trace, std::string_view out, bool redact, bool omitScreenshots,
                                      bool recordStart) {
  if (recordStart) {
    // The start event is written before the manifest is rewritten and before the bundle is built.
    VYX_TRY(trace.recordEvent(event_kinds::kTraceExport, [](JsonObjectWriter& p) { p.str("status", "started"); }));
  }
  VYX_TRY(trace.writeManifest());
  bundle::BundleExportOptions options;
  // Omitting screenshots forces redaction: redact false with omitScreenshots true exports redacted
  // and reports "redacted":true.
  options.redact = redact || omitScreenshots;
  options.omitScreenshots = omitScreenshots;
  // A client's output is never the server's standard output: where the
  // bundle went needs no telling.
  VYX_TRY(bundle::exportTraceBundleAt(trace.traceDir(), trace.directoryFd(), out, options));
  StringWriter text;
  JsonObjectWriter o(text);
  // The reply reports the redaction actually applied, not the flag the caller passed.
  o.str("traceDir", trace.traceDir()).str("out", out).flag("redacted", options.redact);
  o.flag("omitScreenshots", omitScreenshots);
  VYX_TRY(o.finish());
  return text.take();
}

}  // namespace vyx::live_trace
