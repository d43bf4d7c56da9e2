#pragma once
// Rewrites the content of trace files for a redacted bundle, without any
// configuration: JSON is re-serialised with sensitive string values replaced
// by markers and its strings and keys scrubbed as text is; text (UI XML,
// HTML, logs) goes through a single-pass scrubber; a JSON text that does not
// parse is taken line by line. Also holds the image that stands in for
// screenshots.

#include <optional>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/writer.hpp"

namespace vyx::json {
struct Value;
}  // namespace vyx::json

namespace vyx::bundle_redaction {

// A 1x1 fully transparent RGBA PNG (67 bytes).
extern const std::string_view kRedactedScreenshotPng;

// Writes the value as compact JSON with every string through the string
// rule: under a sensitive key "[REDACTED:secret]"; else a bearer value or a
// value holding a dotted-token run (redaction::findDottedTokenRun; never
// under the name of an element or a screen, nor under the "id" of a
// selector object, redaction::judgesTokenShape) "[REDACTED:token]"; else an
// e-mail address "[REDACTED:email]". Array elements take the array's key,
// object members their own name; keys themselves are never replaced. `key`
// is absent for a top-level value, else the member the value stands under
// (in an object that is no selector).
Status writeJsonValueRedacted(Writer& w, const json::Value& value, std::optional<std::string_view> key);

// The same value scrubbed as every text file of a bundle is: the string
// rule first, then strings and keys through the free-text scrubber (e-mail
// words in keys and sentences, bearer tokens, tag attributes), keys as they
// will stand in UTF-8 and told apart by "#2", "#3", ... where they came out
// alike.
Status writeJsonValueScrubbed(Writer& w, const json::Value& value);

// The free-text scrubber: e-mail words (a word starts after a delimiter or
// a JSON escape such as "\n"), bearer tokens, the text and content-desc
// attribute values of tags that mention a sensitive word, and the value
// after a quoted key that holds one (as written or with its escapes
// decoded, "\u0070assword") and a colon, blanks and line breaks around it:
// the content of its JSON string, or of every string of its array (nested
// arrays, numbers and literals kept, NaN and Infinity among them, the
// members of an object in it answering to their own names as in a file
// that parses; any other byte ends the array; past 64 nested containers
// every string up to the value's end goes), whatever else the text is.
std::string redactFreeText(std::string_view text);
// The same into `out` (cleared first), so a caller can reuse its buffer.
void redactFreeTextInto(std::string_view text, std::string& out);

// One JSON document comes back compact and scrubbed by
// writeJsonValueScrubbed, with a line feed. Any other text is scrubbed line
// by line, each line by its own content whatever its neighbours, so a line
// comes out alike in every file: a line of JSON exactly as a file holding
// only that line would (compact, scrubbed by writeJsonValueScrubbed), then
// its line feed; a line that is not JSON is scrubbed as free text, then
// every byte of it that is not UTF-8 becomes U+FFFD; a blank line stays.
// Only the value of a quoted sensitive key reaches over lines: a line that
// goes on with a value that the lines before it left open (they ended with
// the key or after its colon, or inside its arrays and the objects within
// them) is scrubbed as free text from there, whether or not it is JSON.
std::string redactJsonishText(std::string_view text);
void redactJsonishTextInto(std::string_view text, std::string& out);

}  // namespace vyx::bundle_redaction
