/*
 * Runs the MCP server: each request line is parsed as JSON-RPC, routed by method and answered on
 * w. tools/call looks up the named tool in the shared operation table and runs its handler with
 * the kMcpServer settings. It then turns the handler's Outcome into a single text content reply.
 * The tools/list document is built once from the same table and cached. Tool replies are staged in
 * memory, so a failure part-way produces an error reply instead of half a result.
 */
#include "server/mcp.hpp"

#include <string>
#include <variant>

#include "base/memory.hpp"
#include "json/json_writer.hpp"
#include "server/json_rpc.hpp"
#include "server/json_rpc_protocol.hpp"
#include "server/mcp_protocol.hpp"
#include "server/operations.hpp"
#include "server/params.hpp"
#include "server/semantic.hpp"
#include "trace/trace.hpp"

namespace vyx::mcp {

using server::Session;

namespace {

// The fixed reply text of an operation that succeeded with nothing to report.
constexpr std::string_view kOk = R"({"ok":true})";

// The tool text reply of an outcome.
Status writeOutcome(Writer& w, const json::Value* id, const operations::Outcome& result) {
  namespace outcome = operations::outcome;
  // Each Outcome alternative becomes the JSON text of one tool reply. A device list has no tool
  // form and is reported as Error::Unexpected.
  return std::visit(
      [&](const auto& o) -> Status {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, outcome::Done>) {
          return mcp_protocol::writeToolTextResult(w, id, kOk);
        } else if constexpr (std::is_same_v<T, outcome::Visible>) {
          return writeVisibleToolResult(w, id, o.visible);
        } else if constexpr (std::is_same_v<T, outcome::Gone>) {
          // Gone is reported as visibility, inverted: gone true becomes {"visible":false}.
          return writeVisibleToolResult(w, id, !o.gone);
        } else if constexpr (std::is_same_v<T, outcome::Matched>) {
          return writeMatchedIndexToolResult(w, id, o.index);
        } else if constexpr (std::is_same_v<T, outcome::Document>) {
          return mcp_protocol::writeToolTextResult(w, id, o.text);
        } else if constexpr (std::is_same_v<T, outcome::Snapshot>) {
          StringWriter text;
          // The semantic flag chooses the serializer, and the snapshot JSON is then sent as the
          // tool's text.
          VYX_TRY(o.semantic ? semantic::writeSemanticSnapshotJson(text, o.snapshot)
                             : trace::writeSnapshotJson(text, o.snapshot));
          return mcp_protocol::writeToolTextResult(w, id, text.str());
        } else {
          // No tool lists devices.
          return fail(Error::Unexpected);
        }
      },
      result);
}

// Lists the tools in position order from operations::tools(), each with a closed object schema,
// meaning additionalProperties is false.
std::string buildToolsDocument() {
  StringWriter out;
  JsonObjectWriter doc(out);
  doc.value("tools", [](Writer& w) {
    JsonArrayWriter tools(w);
    for (const operations::Operation* operation : operations::tools()) {
      const operations::Tool& tool = operation->tool;
      tools.value([&](Writer& t) {
        JsonObjectWriter o(t);
        o.str("name", tool.name).str("description", tool.description);
        o.value("inputSchema", [&](Writer& s) {
          JsonObjectWriter schema(s);
          schema.str("type", "object").flag("additionalProperties", false);
          // A tool with no required arguments gets no "required" key at all, not an empty array.
          if (tool.required.size() > 0) {
            schema.value("required", [&](Writer& r) {
              JsonArrayWriter names(r);
              for (std::string_view name : tool.required) names.str(name);
              return names.finish();
            });
          }
          schema.value("properties", [&](Writer& p) {
            JsonObjectWriter properties(p);
            // Each property schema is a ready JSON fragment and is inserted verbatim.
            for (const operations::Property& property : tool.properties) properties.raw(property.name, property.schema);
            return properties.finish();
          });
          return schema.finish();
        });
        return o.finish();
      });
    }
    return tools.finish();
  });
  (void)doc.finish();  // memory never fails
  return out.take();
}

// tools/call: the tool's reply, or the failure that the caller answers.
Status callTool(Session& session, const json::Value* id, const json::Value* callParams, Writer& w) {
  const json::Value* name = params::member(callParams, "name");
  // A missing or non-string name is returned as a failure, which dispatchLine answers with
  // writeFailure.
  if (name == nullptr) return fail(Error::MissingParam);
  if (!name->isString()) return fail(Error::ParamMustBeString);
  const json::Value* args = params::member(callParams, "arguments");
  const operations::Operation* operation = operations::findTool(name->string);
  // An unknown tool is answered here with an invalid-params error reply. The call still returns
  // success, so dispatchLine passes that reply through.
  if (operation == nullptr) {
    return json_rpc_protocol::writeErrorWithPublicCode(w, id, json_rpc_protocol::kInvalidParams, "unknown tool",
                                                       std::nullopt);
  }
  // A handler error is returned before anything is written to w, so no partial reply is left
  // behind.
  VYX_TRY_ASSIGN(auto result, operation->handler(session, args, operations::kMcpServer));
  return writeOutcome(w, id, result);
}

}  // namespace

std::string_view toolsJson() {
  // Built on first use and kept for the life of the program, so the returned view stays valid.
  static const std::string document = buildToolsDocument();
  return document;
}

Status writeVisibleToolResult(Writer& w, const json::Value* id, bool visible) {
  return mcp_protocol::writeToolTextResult(w, id, visible ? R"({"visible":true})" : R"({"visible":false})");
}

Status writeMatchedIndexToolResult(Writer& w, const json::Value* id, std::optional<size_t> index) {
  StringWriter text;
  JsonObjectWriter o(text);
  if (index) {
    o.unum("matchedIndex", *index);
  } else {
    o.null("matchedIndex");
  }
  VYX_TRY(o.finish());
  return mcp_protocol::writeToolTextResult(w, id, text.str());
}

Status dispatchLine(Session& session, std::string_view line, Writer& w) {
  json::Value root;
  // root owns the parsed tree that request refers to. An empty result means there is no request to
  // dispatch, and nothing more is written here.
  VYX_TRY_ASSIGN(auto checked, json_rpc::readRequest(line, root, w));
  if (!checked) return {};
  const json_rpc::Request& request = *checked;

  // A client's notifications (no id, "notifications/...") are not requests:
  // answering them breaks MCP clients, so they get no reply.
  if (request.id == nullptr && request.method.starts_with("notifications/")) return {};
  if (request.method == "initialize") {
    const json::Value* version = params::member(request.params, "protocolVersion");
    // The client's protocolVersion is echoed when it is a string; otherwise
    // kDefaultProtocolVersion is sent.
    return mcp_protocol::writeInitializeResult(
        w, request.id, version != nullptr && version->isString() ? version->string : kDefaultProtocolVersion);
  }
  // ping answers with an empty result object.
  if (request.method == "ping") return json_rpc_protocol::writeResultRaw(w, request.id, "{}");
  if (request.method == "tools/list") return json_rpc_protocol::writeResultRaw(w, request.id, toolsJson());
  if (request.method == "tools/call") {
    // A tool that fails part-way must leave no partial reply behind; one
    // that runs out of memory is answered with that error (see
    // memory::outOfMemoryAsError).
    StringWriter reply;
    Status outcome = memory::outOfMemoryAsError([&] { return callTool(session, request.id, request.params, reply); });
    // The staged reply is copied to w only when the whole call succeeded.
    if (outcome) return w.writeAll(reply.str());
    // Any failure, including running out of memory, becomes an error reply for the same id, and
    // nothing from the staged reply is written.
    return json_rpc_protocol::writeFailure(w, request.id, outcome.error());
  }
  return json_rpc_protocol::writeErrorWithPublicCode(w, request.id, json_rpc_protocol::kMethodNotFound,
                                                     "method not found", std::nullopt);
}

}  // namespace vyx::mcp
