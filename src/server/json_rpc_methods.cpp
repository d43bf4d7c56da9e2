/*
 * Puts the operation table behind JSON-RPC. dispatchMethod looks up a method by name, runs its
 * handler with the JSON-RPC server's settings, and writeOutcome renders the returned Outcome
 * variant as one result line. capabilitiesJson builds the capabilities document once, on first
 * use, and keeps it; its method list comes from operations::all().
 */
#include "server/json_rpc_methods.hpp"

#include <initializer_list>
#include <variant>

#include "base/version.hpp"
#include "json/json_writer.hpp"
#include "server/json_rpc_protocol.hpp"
#include "server/operations.hpp"
#include "server/semantic.hpp"
#include "trace/trace.hpp"

namespace vyx::json_rpc_methods {

using json_rpc::Request;
using server::Session;

namespace {

std::string buildCapabilities() {
  // Turns a list of literals into a callback that writes them as a JSON array of strings.
  auto strings = [](std::initializer_list<std::string_view> items) {
    return [items](Writer& w) {
      JsonArrayWriter list(w);
      for (std::string_view item : items) list.str(item);
      return list.finish();
    };
  };
  StringWriter out;
  JsonObjectWriter doc(out);
  doc.str("name", version::kName).str("version", version::kRunner);
  doc.str("protocolVersion", version::kProtocol);
  doc.value("protocol", [](Writer& w) {
    JsonObjectWriter o(w);
    o.str("version", version::kProtocol)
        .str("minimumCompatibleVersion", version::kMinimumCompatibleProtocol)
        .str("stability", version::kStability)
        .str("breakingChangePolicy", version::kBreakingChangePolicy);
    return o.finish();
  });
  doc.value("platforms", strings({"android", "ios"}));
  doc.value("platformSupport", [&](Writer& w) {
    JsonObjectWriter o(w);
    o.value("android", [&](Writer& a) {
      JsonObjectWriter android(a);
      android.str("status", "supported")
          .value("deviceTypes", strings({"emulator", "physical"}))
          .value("automation", strings({"adb", "uiautomator", "android-shim"}));
      return android.finish();
    });
    o.value("ios", [&](Writer& i) {
      JsonObjectWriter ios(i);
      ios.str("status", "supported")
          .value("deviceTypes", strings({"simulator", "physical"}))
          .value("automation", strings({"simctl", "devicectl", "xctest-shim"}))
          .flag("physicalDevices", true);
      return ios.finish();
    });
    return o.finish();
  });
  doc.flag("iosPreview", false);
  doc.value("transports", strings({"stdio", "tcp"}));
  doc.value("methods", [](Writer& w) {
    JsonArrayWriter list(w);
    // The advertised names come from operations::all() when the document is first built.
    for (const operations::Operation& operation : operations::all()) list.str(operation.method);
    return list.finish();
  });
  (void)doc.finish();  // memory never fails
  return out.take();
}

// The JSON-RPC result of an outcome.
Status writeOutcome(Writer& w, const json::Value* id, const operations::Outcome& result) {
  namespace outcome = operations::outcome;
  // Booleans go out as the raw JSON literals true and false.
  auto boolean = [&](bool value) { return json_rpc_protocol::writeResultRaw(w, id, value ? "true" : "false"); };
  return std::visit(
      [&](const auto& o) -> Status {
        using T = std::decay_t<decltype(o)>;
        // A completed action reports plain true.
        if constexpr (std::is_same_v<T, outcome::Done>) {
          return boolean(true);
        } else if constexpr (std::is_same_v<T, outcome::Visible>) {
          return boolean(o.visible);
        } else if constexpr (std::is_same_v<T, outcome::Gone>) {
          return boolean(o.gone);
        } else if constexpr (std::is_same_v<T, outcome::Matched>) {
          // No match is written as false; a match at index 2 becomes {"matchedIndex":2}.
          if (!o.index) return boolean(false);
          return json_rpc_protocol::writeResult(w, id, [&](Writer& out) {
            JsonObjectWriter matched(out);
            matched.unum("matchedIndex", *o.index);
            return matched.finish();
          });
        } else if constexpr (std::is_same_v<T, outcome::Document>) {
          // The text is embedded without escaping, so it must already be one JSON value.
          return json_rpc_protocol::writeResultRaw(w, id, o.text);
        } else if constexpr (std::is_same_v<T, outcome::Snapshot>) {
          return json_rpc_protocol::writeResult(w, id, [&](Writer& out) {
            // The semantic flag set by the handler chooses between the two renderers.
            return o.semantic ? semantic::writeSemanticSnapshotJson(out, o.snapshot)
                              : trace::writeSnapshotJson(out, o.snapshot);
          });
        } else {
          // Any alternative not named above lands here as a device list, so a new Outcome
          // alternative needs its own branch.
          return json_rpc_protocol::writeDevicesResult(w, id, o.devices);
        }
      },
      result);
}

}  // namespace

std::string_view capabilitiesJson() {
  // A function-local static is initialised once, on the first call; the returned view points into
  // it and stays valid for the rest of the program.
  static const std::string document = buildCapabilities();
  return document;
}

Status dispatchMethod(Session& session, const Request& request, Writer& w) {
  const operations::Operation* operation = operations::findMethod(request.method);
  // An unknown method still counts as served: the -32601 reply is written and success returned.
  if (operation == nullptr) {
    return json_rpc_protocol::writeErrorWithPublicCode(w, request.id, json_rpc_protocol::kMethodNotFound,
                                                       "method not found", std::nullopt);
  }
  // kJsonRpcServer supplies the per-server settings the handlers read, such as the snapshot record
  // rules and the wait selector's member name; a handler failure returns here with nothing
  // written.
  VYX_TRY_ASSIGN(auto result, operation->handler(session, request.params, operations::kJsonRpcServer));
  return writeOutcome(w, request.id, result);
}

}  // namespace vyx::json_rpc_methods
