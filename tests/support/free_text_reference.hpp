#pragma once
// The free-text scrubber of a redacted bundle written one byte at a time,
// every rule tried at every byte: the reference that the scrubber of
// reports/bundle_redaction.hpp (redactFreeText), which crosses plain bytes
// in runs, is held to by its tests and its fuzz target.

#include <string>
#include <string_view>

namespace vyx::bundle_redaction {

std::string referenceRedactFreeText(std::string_view text);

}  // namespace vyx::bundle_redaction
