/*
 * Implements the string rule the bundle scrubbers share, choosing a marker in the order secret,
 * bearer or signed token, then e-mail, and turns text that is not valid UTF-8 into valid UTF-8.
 */
#include "reports/bundle_scrub_common.hpp"

#include "base/text.hpp"
#include "json/json_output.hpp"

namespace vyx::bundle_redaction {

bool looksLikeEmail(std::string_view bytes) {
  return redaction::looksLikeEmail(bytes, redaction::EmailQuotes::Refused);
}

std::string_view stringRuleMarker(std::string_view value, bool sensitiveKey, bool judgesTokenShape) {
  if (sensitiveKey) return kSecretMarker;
  // A value shorter than the 7 bytes of "bearer " cannot hold it, so the search is skipped.
  if (value.size() >= 7 && text::containsAsciiFolded(value, "bearer ")) return kTokenMarker;
  if (judgesTokenShape && redaction::looksLikeDottedToken(value)) return kTokenMarker;
  if (looksLikeEmail(value)) return kEmailMarker;
  return {};
}

std::string_view stringRuleMarker(std::string_view value, const JsonPlace& place) {
  const std::optional<std::string_view>& key = place.key;
  // A value with no key is always judged for the token shape.
  return stringRuleMarker(value, key && redaction::isSensitiveKeyName(*key),
                          !key || redaction::judgesTokenShape(*key, place.inSelector));
}

std::string asValidUtf8(std::string text) {
  // Valid text is returned as it came, with no rewrite.
  if (json_output::isValidUtf8(text)) return text;
  std::string valid;
  AppendWriter w(valid);
  (void)json_output::writeValidUtf8(w, text);
  return valid;
}

}  // namespace vyx::bundle_redaction
