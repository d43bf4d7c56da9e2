#include <optional>
#include <string>
#include <string_view>

#include "json/json_writer.hpp"
#include "server/live_trace.hpp"
#include "server/operation_handlers.hpp"
#include "server/params.hpp"

namespace vyx::operations::handlers {

namespace {

constexpr uint64_t kDefaultPageSize = 100;

// The reply of a trace operation in a session without a trace directory:
// {["ok":false,"mode":<mode>,]"traceDir":null,"message":"start vyx <command>
// with --trace-dir to enable <what>"}.
std::string noTraceReply(const Server& server, std::optional<std::string_view> mode, std::string_view what) {
  std::string message = "start vyx ";
  message += server.command;
  message += " with --trace-dir to enable ";
  message += what;
  StringWriter out;
  JsonObjectWriter o(out);
  if (mode) o.flag("ok", false).str("mode", *mode);
  o.null("traceDir").str("message", message);
  (void)o.finish();  // memory never fails
  return out.take();
}

// Every parameter is read before the trace is looked at. "name" and "appId"
// that are not strings fail or count as absent by the server's rule.
Expected<Outcome> draft(Session& session, const json::Value* p, const Server& server, bool explore) {
  VYX_TRY_ASSIGN(auto request, live_trace::readDraftRequest(p, explore, server.strictDraftNames));
  if (session.trace == nullptr) {
    return outcome::Document{explore ? noTraceReply(server, "explore", "live trace exploration")
                                     : noTraceReply(server, "discover", "live trace discovery")};
  }
  VYX_TRY_ASSIGN(std::string document, live_trace::draftFromLiveTrace(*session.trace, request));
  return outcome::Document{std::move(document)};
}

struct ExportRequest {
  std::string_view out;
  bool redact = false;
  bool omitScreenshots = false;
};

// "out", then the two flags (either failing alike, with ParamMustBeBool).
Expected<ExportRequest> readExportRequest(const json::Value* p) {
  ExportRequest request;
  VYX_TRY_ASSIGN(request.out, params::requiredString(p, "out"));
  VYX_TRY_ASSIGN(request.redact, params::optionalBool(p, "redact"));
  VYX_TRY_ASSIGN(request.omitScreenshots, params::optionalBool(p, "omitScreenshots"));
  return request;
}

}  // namespace

Expected<Outcome> traceEvents(Session& session, const json::Value* p, const Server&) {
  VYX_TRY_ASSIGN(uint64_t afterSeq, params::optionalU64(p, "afterSeq", 0));
  VYX_TRY_ASSIGN(uint64_t limit, params::optionalU64(p, "limit", kDefaultPageSize));
  VYX_TRY_ASSIGN(std::string page, live_trace::eventsPage(session.trace, afterSeq, limit));
  return outcome::Document{std::move(page)};
}

Expected<Outcome> traceExplore(Session& session, const json::Value* p, const Server& server) {
  return draft(session, p, server, true);
}

Expected<Outcome> traceDiscover(Session& session, const json::Value* p, const Server& server) {
  return draft(session, p, server, false);
}

Expected<Outcome> traceExplain(Session& session, const json::Value*, const Server& server) {
  if (session.trace == nullptr) {
    return outcome::Document{noTraceReply(server, std::nullopt, server.explainWithoutTrace)};
  }
  VYX_TRY_ASSIGN(std::string text, live_trace::explainLiveTrace(*session.trace));
  return outcome::Document{std::move(text)};
}

// Looks at the trace before or after reading the parameters, and records the
// start or not, by the server's rules.
Expected<Outcome> traceExport(Session& session, const json::Value* p, const Server& server) {
  const ExportRules& rules = server.traceExport;
  if (rules.traceFirst && session.trace == nullptr) {
    return outcome::Document{noTraceReply(server, std::nullopt, rules.withoutTrace)};
  }
  VYX_TRY_ASSIGN(ExportRequest request, readExportRequest(p));
  if (session.trace == nullptr) return outcome::Document{noTraceReply(server, std::nullopt, rules.withoutTrace)};
  VYX_TRY_ASSIGN(std::string summary, live_trace::exportLiveTrace(*session.trace, request.out, request.redact,
                                                                  request.omitScreenshots, rules.recordStart));
  return outcome::Document{std::move(summary)};
}

}  // namespace vyx::operations::handlers
