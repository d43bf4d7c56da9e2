#pragma once
// The scrubber of a JSON document in a redacted bundle: the string rule of
// every value (a sensitive key, a bearer value, a signed token, an e-mail
// address) and, for the files of a bundle, the free-text scrub of strings
// and keys; in one pass over the text for the documents a trace holds, or
// over the parsed value.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/writer.hpp"
#include "json/json.hpp"

namespace vyx::bundle_redaction {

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

// What the document scrubber keeps from one document to the next: the
// string it unescaped last and the keys of the objects open at each depth.
struct ScrubBuffers {
  std::string decoded;
  std::vector<std::vector<std::string_view>> keys;
};

// Appends the document scrubbed as writeJsonValueScrubbed writes it, without
// a line feed; false, with `out` as it was, when the text is not one JSON
// document.
bool scrubDocumentInto(std::string_view text, std::string& out, ScrubBuffers& buffers);

}  // namespace vyx::bundle_redaction
