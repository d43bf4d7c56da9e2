#pragma once
// The free-text scrubber of a redacted bundle written one byte at a time,
// every rule tried at every byte: the reference that the scrubber of
// reports/bundle_redaction.hpp (redactFreeText), which crosses plain bytes
// in runs, is held to by its tests and its fuzz target.

#include <string>
#include <string_view>

namespace vyx::bundle_redaction {

std::string referenceRedactFreeText(std::string_view text);

// One line of a text read line by line. `open` is what the lines before it
// left open of the value of a quoted sensitive key, on the way in, and what
// this line leaves open, on the way out: -1 nothing, 0 the value not begun
// (the line ended after the key's colon), n > 0 inside n of its arrays.
std::string referenceRedactLine(std::string_view line, int& open);

// Whether the line goes on with the value that `open` says is open: the
// walk of that value takes something more than blanks from it.
bool referenceContinuesValue(std::string_view line, int open);

}  // namespace vyx::bundle_redaction
