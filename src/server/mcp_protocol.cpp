/*
 * Writes the two MCP-only results. Each one passes a callback to json_rpc_protocol::writeResult,
 * and the object that callback writes becomes the reply's result.
 */
#include "server/mcp_protocol.hpp"

#include "base/version.hpp"
#include "json/json_writer.hpp"
#include "server/json_rpc_protocol.hpp"

namespace vyx::mcp_protocol {

Status writeInitializeResult(Writer& w, const json::Value* id, std::string_view protocolVersion) {
  return json_rpc_protocol::writeResult(w, id, [&](Writer& out) {
    JsonObjectWriter result(out);
    result.str("protocolVersion", protocolVersion);
    result.value("capabilities", [](Writer& c) {
      JsonObjectWriter capabilities(c);
      // The tools capability is announced as an empty object.
      capabilities.raw("tools", "{}");
      return capabilities.finish();
    });
    result.value("serverInfo", [](Writer& s) {
      JsonObjectWriter info(s);
      // The server's name and version come from the version constants, not from the client.
      info.str("name", version::kName).str("version", version::kRunner);
      return info.finish();
    });
    return result.finish();
  });
}

Status writeToolTextResult(Writer& w, const json::Value* id, std::string_view text) {
  return json_rpc_protocol::writeResult(w, id, [&](Writer& out) {
    JsonObjectWriter result(out);
    result.value("content", [&](Writer& c) {
      JsonArrayWriter content(c);
      content.value([&](Writer& item) {
        JsonObjectWriter part(item);
        // The tool's text, often itself JSON, is written as a JSON string value inside a single
        // text content item.
        part.str("type", "text").str("text", text);
        return part.finish();
      });
      return content.finish();
    });
    return result.finish();
  });
}

}  // namespace vyx::mcp_protocol
