#pragma once
// What the scrubbers of a redacted bundle share: the markers they write, the
// string rule of a JSON string value, the e-mail shape, a writer that
// appends to a string, and text made valid UTF-8.

#include <string>
#include <string_view>

#include "base/writer.hpp"
#include "json/json_place.hpp"
#include "trace/redaction.hpp"

namespace vyx::bundle_redaction {

inline constexpr std::string_view kSecretMarker = redaction::kSecretMarker;
inline constexpr std::string_view kTokenMarker = "[REDACTED:token]";
inline constexpr std::string_view kEmailMarker = "[REDACTED:email]";

// The e-mail shape of the trace writer's rule with quotes refused too
// (redaction::looksLikeEmail): 5 to 254 bytes, none of them white space, a
// quote or an angle bracket, a first "@" after the first byte with three or
// more bytes after it, and a "." somewhere after it.
bool looksLikeEmail(std::string_view bytes);

// The string rule of a JSON string value: the marker that replaces it (under
// a key that holds a sensitive word "[REDACTED:secret]", else a bearer
// value's or, where the shape is judged, a signed token's
// "[REDACTED:token]", else an e-mail address's "[REDACTED:email]"), or an
// empty view when it stays.
std::string_view stringRuleMarker(std::string_view value, bool sensitiveKey, bool judgesTokenShape);
// The same for a value standing at `place`: its key says both
// (redaction::judgesTokenShape).
std::string_view stringRuleMarker(std::string_view value, const JsonPlace& place);

// Appends to a string the caller owns (and reuses).
class AppendWriter final : public Writer {
 public:
  explicit AppendWriter(std::string& out) : out_(out) {}
  Status writeAll(std::string_view bytes) override {
    out_.append(bytes);
    return {};
  }

 private:
  std::string& out_;
};

// Text as it will stand in a JSON file: stray bytes as U+FFFD.
std::string asValidUtf8(std::string text);

}  // namespace vyx::bundle_redaction
