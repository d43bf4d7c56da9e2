#pragma once
// Rewrites the content of trace files for a redacted bundle, without any
// configuration: JSON is re-serialised with sensitive string values replaced
// by markers and its strings and keys scrubbed as text is
// (bundle_json_scrub.hpp); text (UI XML, HTML, logs) goes through a
// single-pass scrubber (bundle_text_scrub.hpp); a JSON text that does not
// parse is taken line by line. Also holds the image that stands in for
// screenshots.

#include <string>
#include <string_view>

#include "reports/bundle_json_scrub.hpp"
#include "reports/bundle_text_scrub.hpp"

namespace vyx::bundle_redaction {

// A 1x1 fully transparent RGBA PNG (67 bytes).
extern const std::string_view kRedactedScreenshotPng;

// One JSON document comes back compact and scrubbed by
// writeJsonValueScrubbed, with a line feed. Any other text is scrubbed line
// by line, each line by its own content whatever its neighbours, so a line
// comes out alike in every file: a line of JSON exactly as a file holding
// only that line would (compact, scrubbed by writeJsonValueScrubbed), then
// its line feed; a line that is not JSON is scrubbed as free text, then
// every byte of it that is not UTF-8 becomes U+FFFD; a blank line stays.
// Only the value of a quoted sensitive key reaches over lines: a line that
// goes on with a value that the lines before it left open (they ended with
// the key or after its colon, or inside its array) is scrubbed as free text
// from there, whether or not it is JSON.
std::string redactJsonishText(std::string_view text);
void redactJsonishTextInto(std::string_view text, std::string& out);

}  // namespace vyx::bundle_redaction
