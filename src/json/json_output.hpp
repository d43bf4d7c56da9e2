#pragma once
// JSON output pieces: the string writer, UTF-8 checks, float formatting and
// parsed values written back.

#include <string>
#include <string_view>
#include <vector>

#include "base/writer.hpp"
#include "json/json.hpp"
#include "json/json_place.hpp"

namespace vyx::json_output {

// A quoted, escaped JSON string, always valid UTF-8: the double quote, the
// backslash, tab, line feed and carriage return as \", \\, \t, \n, \r;
// other bytes below 0x20 as \u00XX (lower-case hexadecimal); well-formed
// UTF-8 sequences copied unchanged; in place of each maximal ill-formed
// subpart (an overlong form, a surrogate, a code point above U+10FFFF, a
// cut-short sequence, a stray byte) one U+FFFD, written as its bytes
// EF BF BD. Valid UTF-8 input comes out as before, byte for byte.
Status writeJsonString(Writer& w, std::string_view bytes);

// The same escaping without the surrounding quotes. Pieces of one string
// written one after another give the same bytes as the whole string, as
// long as no piece ends inside a UTF-8 sequence.
Status writeJsonStringContent(Writer& w, std::string_view bytes);

// Bytes that already are JSON text (or text to stand in a JSON file),
// copied with the string writer's U+FFFD replacement but no escaping.
Status writeValidUtf8(Writer& w, std::string_view bytes);
// Whether the bytes are well-formed UTF-8 throughout.
bool isValidUtf8(std::string_view bytes);

// A double in its shortest fixed-notation form that reads back to the same
// value; "null" for infinities and NaN, which JSON cannot spell.
Status writeFloat(Writer& w, double value);

// Writes a parsed value compact, unchanged.
Status writeJsonValue(Writer& w, const json::Value& value);

// How writeJsonValue writes the strings and the member names of a value;
// by default each as it stands.
class ValueHooks {
 public:
  virtual ~ValueHooks() = default;
  // Writes a string value (quotes included) standing at `place`.
  virtual Status string(Writer& w, std::string_view value, const JsonPlace& place);
  // The names the members of `object` are written under, one per member in
  // their order; left empty, each member is written under its own key.
  virtual void memberNames(const json::Value& object, std::vector<std::string>& names);
};

// Writes a parsed value compact through the hooks; `place` is where the
// value itself stands (by default outside every object).
Status writeJsonValue(Writer& w, const json::Value& value, ValueHooks& hooks, const JsonPlace& place = {});

}  // namespace vyx::json_output
