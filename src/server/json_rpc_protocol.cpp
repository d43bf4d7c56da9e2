/*
 * Writes the reply lines shared by both servers: the id rule, the result and error envelopes,
 * failures as -32000 with a public code, and the device list result. Every envelope ends with a
 * line feed, so one reply is one line. trimTrailing strips trailing whitespace from text that is
 * embedded raw.
 */
#include "server/json_rpc_protocol.hpp"

#include "json/json_output.hpp"
#include "json/json_writer.hpp"

namespace vyx::json_rpc_protocol {

Status writeId(Writer& w, const json::Value* id) {
  // E.g. id 7 is written as 7 and id "a" as "a"; a boolean, an object or an absent id is written
  // as null.
  if (id != nullptr && id->isInteger()) return w.writeInt(id->integer);
  if (id != nullptr && id->isString()) return json_output::writeJsonString(w, id->string);
  return w.writeAll("null");
}

Status writeResultRaw(Writer& w, const json::Value* id, std::string_view result) {
  return writeResult(w, id, [&](Writer& out) { return out.writeAll(result); });
}

Status writeErrorWithPublicCode(Writer& w, const json::Value* id, int32_t code, std::string_view message,
                                std::optional<std::string_view> publicCode) {
  JsonObjectWriter reply(w);
  reply.str("jsonrpc", "2.0").value("id", [&](Writer& out) { return writeId(out, id); });
  reply.value("error", [&](Writer& out) {
    JsonObjectWriter error(out);
    // optStr leaves out publicCode entirely when none is given.
    error.num("code", code).str("message", message).optStr("publicCode", publicCode);
    return error.finish();
  });
  VYX_TRY(reply.finish());
  return w.writeByte('\n');
}

Status writeFailure(Writer& w, const json::Value* id, Error failure) {
  // The message is the error's name, and classify supplies the public code.
  return writeErrorWithPublicCode(w, id, kServerError, errorName(failure), classify(failure).code);
}

std::string_view trimTrailing(std::string_view text) {
  // E.g. "{}\r\n" becomes "{}"; an empty or all-whitespace text becomes an empty view.
  size_t last = text.find_last_not_of(" \t\r\n");
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

namespace {
bool isReadyState(std::string_view state) {
  // Only these four states count as ready; any other, e.g. "offline", gives ready false.
  return state == "device" || state == "Booted" || state == "connected" || state == "available";
}
}  // namespace

Status writeDevicesResult(Writer& w, const json::Value* id, std::span<const DeviceInfo> devices) {
  return writeResult(w, id, [&](Writer& out) {
    JsonArrayWriter list(out);
    for (const DeviceInfo& device : devices) {
      list.value([&](Writer& item) {
        JsonObjectWriter entry(item);
        entry.str("serial", device.serial).str("state", device.state).flag("ready", isReadyState(device.state));
        return entry.finish();
      });
    }
    return list.finish();
  });
}

}  // namespace vyx::json_rpc_protocol
