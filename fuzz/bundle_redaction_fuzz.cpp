// The redaction of a bundle's text files on arbitrary bytes: the free-text
// scrubber and the JSON-or-text choice must never crash, the scrubber writes
// what the byte-by-byte reference writes, one JSON document comes out as its
// parsed value written by writeJsonValueScrubbed, what stands in a
// JSON file is valid UTF-8, and a text that is not one JSON document is
// scrubbed line by line: as many lines come back, a line that goes on with
// the value of a sensitive key that the lines before it left open (or with
// the colon of one that a line ended with) comes out
// as the reference scrubs it from there, and every other line as it does
// alone: a JSON line as a file holding only that line does, each line as it
// does beside nothing but a JSON line. And, needing no reference: a text
// that parses is written again with sentinel strings, laid out with flaws
// (sentinel_json.hpp), and whatever a file that parses hides stays hidden
// where the flawed text holds it inside a sensitive key's value or on a
// line of JSON of its own.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "base/writer.hpp"
#include "free_text_reference.hpp"
#include "json/json.hpp"
#include "json/json_output.hpp"
#include "reports/bundle_redaction.hpp"
#include "sentinel_json.hpp"

namespace {

std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string asValidUtf8(const std::string& text) {
  vyx::StringWriter w;
  (void)vyx::json_output::writeValidUtf8(w, text);
  return w.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace br = vyx::bundle_redaction;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (br::redactFreeText(input) != br::referenceRedactFreeText(input)) __builtin_trap();
  std::string redacted = br::redactJsonishText(input);
  if (!vyx::json_output::isValidUtf8(redacted)) __builtin_trap();
  if (auto value = vyx::json::parseValue(input)) {
    vyx::StringWriter w;
    if (!br::writeJsonValueScrubbed(w, *value) || redacted != w.str() + "\n") __builtin_trap();
    const auto layout = static_cast<uint32_t>(std::hash<std::string_view>{}(input));
    for (auto shape :
         {br::SentinelShape::AsItStands, br::SentinelShape::UnderASensitiveKey, br::SentinelShape::LinesOfALog}) {
      auto text = br::sentinelText(*value, shape, layout);
      if (text && br::firstShownSecret(*text)) __builtin_trap();
    }
    return 0;
  }

  std::vector<std::string_view> in = linesOf(input);
  std::vector<std::string_view> out = linesOf(redacted);
  if (in.size() != out.size()) __builtin_trap();
  br::ReferenceOpen open;
  for (size_t i = 0; i < in.size(); ++i) {
    if (vyx::text::trim(in[i], " \t\r").empty()) continue;
    if (br::referenceContinuesValue(in[i], open)) {
      // A line of JSON of its own is held to the rules of one there.
      open.lineIsDocument = vyx::json::parseValue(in[i]).has_value();
      if (asValidUtf8(br::referenceRedactLine(in[i], open)) != out[i]) __builtin_trap();
      open.lineIsDocument = false;
      continue;
    }
    open = {};
    const bool json = vyx::json::parseValue(in[i]).has_value();
    // A line of JSON comes out as a file holding only that line does.
    if (json && br::redactJsonishText(in[i]) != std::string(out[i]) + "\n") __builtin_trap();
    std::string alone = br::redactJsonishText("{}\n" + std::string(in[i]) + "\n");
    if (alone != "{}\n" + std::string(out[i]) + "\n") __builtin_trap();
    if (json) {
      open = br::referenceOpenAtEnd(in[i]);
    } else {
      (void)br::referenceRedactLine(in[i], open);
    }
  }
  return 0;
}
