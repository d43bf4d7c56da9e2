#pragma once
// The scrubber of a JSON document in a redacted bundle: the string rule of
// every value (a sensitive key, a bearer value, a signed token, an e-mail
// address) and, for the files of a bundle, the free-text scrub of strings
// and keys; in one pass over the text for the documents a trace holds, or
// over the parsed value (writeJsonValueScrubbed).

#include <string>
#include <string_view>
#include <vector>

namespace vyx::bundle_redaction {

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
