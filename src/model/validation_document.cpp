/*
 * Writes a validation Result as one JSON object followed by a newline. ok and path are always
 * written. A success adds name, appId, stepCount and a suggested run command; a failure adds the
 * error code, message and any field path, line and column.
 */
#include "model/validation_document.hpp"

#include <string>

#include "json/json_writer.hpp"
#include "json/shell_words.hpp"
#include "model/validation.hpp"

namespace vyx::validation_document {

using shell_words::writeShellArgJsonContent;

Status writeValidationJson(Writer& w, std::string_view scenarioPath, const validation::Result& result) {
  JsonObjectWriter o(w);
  o.flag("ok", result.ok).str("path", scenarioPath);
  if (result.ok) {
    // A successful Result without a name writes an empty string.
    o.str("name", result.name.value_or(std::string()))
        .optStr("appId", result.appId)
        .unum("stepCount", result.stepCount);
    o.array("nextCommands", [&](JsonArrayWriter& a) {
      a.value([&](Writer& out) -> Status {
        VYX_TRY(out.writeAll("\"vyx run "));
        // The scenario path sits inside a JSON string built by hand here, so it goes through
        // writeShellArgJsonContent instead of o.str.
        VYX_TRY(writeShellArgJsonContent(out, scenarioPath));
        return out.writeAll(" --json --trace-dir traces/vyx-run\"");
      });
    });
  } else {
    o.str("errorCode", result.code)
        .str("message", result.message)
        .optStr("fieldPath", result.path)
        .optUnum("line", result.line)
        .optUnum("column", result.column);
  }
  VYX_TRY(o.finish());
  return w.writeByte('\n');
}

}  // namespace vyx::validation_document
