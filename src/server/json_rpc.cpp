/*
 * Serves one JSON-RPC request line. readRequest parses and checks the line, writing the protocol
 * error itself when the line is not a request. dispatchLineWithTrace then records rpc.request and
 * runs the method into a buffer. On success it copies the buffer out and records rpc.response; on
 * failure it records rpc.error and writes a -32000 reply. The parsed root owns the data the
 * Request points into, so root must outlive the Request.
 */
#include "server/json_rpc.hpp"

#include "base/memory.hpp"
#include "json/json_writer.hpp"
#include "server/json_rpc_methods.hpp"
#include "server/json_rpc_protocol.hpp"
#include "trace/trace_layout.hpp"

namespace vyx::json_rpc {
namespace {

using json_rpc_protocol::writeErrorWithPublicCode;

// The client's method and id are judged by the redaction as they are stored.
TraceWriter::EventPayload rpcPayload(std::string_view method, const json::Value* id, std::optional<Error> error) {
  return [=](JsonObjectWriter& payload) {
    payload.str("method", method);
    // The id follows the reply's id rule: an integer as digits, a string as a string, anything
    // else as null.
    payload.value("id", [&](Writer& w) { return json_rpc_protocol::writeId(w, id); });
    // Only rpc.error events carry the error key.
    if (error) payload.error("error", *error);
  };
}

}  // namespace

Expected<std::optional<Request>> readRequest(std::string_view line, json::Value& root, Writer& w) {
  auto parsed = json::parse(line);
  if (!parsed) {
    // No id could be read yet, so the reply carries a null id; the empty optional tells the caller
    // a reply was already written.
    VYX_TRY(writeErrorWithPublicCode(w, nullptr, json_rpc_protocol::kParseError, errorName(parsed.error().error),
                                     std::nullopt));
    return std::optional<Request>();
  }
  // Moving the document into the caller's root keeps the Request's pointers valid after this
  // function returns.
  root = std::move(*parsed);
  if (!root.isObject()) {
    VYX_TRY(writeErrorWithPublicCode(w, nullptr, json_rpc_protocol::kInvalidRequest, "request must be an object",
                                     std::nullopt));
    return std::optional<Request>();
  }
  Request request;
  // An absent id leaves a null pointer, which every reply writes as null.
  request.id = root.get("id");
  const json::Value* method = root.get("method");
  if (method == nullptr || !method->isString()) {
    VYX_TRY(writeErrorWithPublicCode(w, request.id, json_rpc_protocol::kInvalidRequest,
                                     method == nullptr ? "missing method" : "method must be a string", std::nullopt));
    return std::optional<Request>();
  }
  request.method = method->string;
  request.params = root.get("params");
  return std::optional<Request>(request);
}

Status recordRpcEvent(TraceWriter& trace, std::string_view kind, std::string_view method, const json::Value* id) {
  return trace.recordEvent(kind, rpcPayload(method, id, std::nullopt));
}

Status recordRpcErrorEvent(TraceWriter& trace, std::string_view method, const json::Value* id, Error error) {
  return trace.recordEvent(event_kinds::kRpcError, rpcPayload(method, id, error));
}

Status dispatchLineWithTrace(server::Session& session, std::string_view line, Writer& w) {
  json::Value root;
  VYX_TRY_ASSIGN(auto checked, readRequest(line, root, w));
  // An empty optional means readRequest already answered the line; there is nothing more to do.
  if (!checked) return {};
  const Request& request = *checked;

  if (session.trace != nullptr)
    VYX_TRY(recordRpcEvent(*session.trace, event_kinds::kRpcRequest, request.method, request.id));
  // A method that fails part-way must leave no partial reply behind. One
  // request is where running out of memory is caught: its reply is that
  // error, and the session goes on (see memory::outOfMemoryAsError).
  StringWriter reply;
  Status outcome =
      memory::outOfMemoryAsError([&] { return json_rpc_methods::dispatchMethod(session, request, reply); });
  // An unknown method also lands here, because dispatchMethod writes its -32601 reply and returns
  // success, so it is traced as rpc.response.
  if (outcome) {
    VYX_TRY(w.writeAll(reply.str()));
    if (session.trace != nullptr) {
      VYX_TRY(recordRpcEvent(*session.trace, event_kinds::kRpcResponse, request.method, request.id));
    }
    return {};
  }
  Error error = outcome.error();
  if (session.trace != nullptr) VYX_TRY(recordRpcErrorEvent(*session.trace, request.method, request.id, error));
  // The buffered partial reply is discarded; the failure reply carries the error's name and public
  // code.
  return json_rpc_protocol::writeFailure(w, request.id, error);
}

}  // namespace vyx::json_rpc
