#pragma once
// The redaction of what a trace stores: the redacting writers of strings,
// parsed values and device logs, the rules they share with the bundle
// redaction, and the redaction a JSON writer applies to event payloads.

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/writer.hpp"
#include "json/json.hpp"
#include "json/json_writer.hpp"

namespace vyx::redaction {

// What stands in place of a hidden value: a string under a sensitive key,
// a sensitive node's texts, text typed into a secret field. The same as a
// JSON string, for writers that put it in place as it stands.
inline constexpr std::string_view kSecretMarkerJson = "\"[REDACTED:secret]\"";
inline constexpr std::string_view kSecretMarker = kSecretMarkerJson.substr(1, kSecretMarkerJson.size() - 2);

// The configuration's text rules, referred to (not copied).
struct TextRules {
  std::span<const std::string> denylistText;
  std::span<const std::string> allowlistText;
};

// Writes the value, or a redaction marker, as a JSON string: a string under
// the member `key` of an object that is no selector.
Status writeRedactedJsonStringForKeyWithRules(Writer& w, std::string_view key, std::string_view value, bool force,
                                              const TextRules& rules);

// Writes a parsed value compact, every string through the rules above; the
// value stands under the member `key` ("" for none) of an object that is no
// selector.
Status writeJsonValueRedacted(Writer& w, const json::Value& value, std::string_view key, const TextRules& rules);

// Writes a device log as one JSON string, redacted line by line with its
// line feeds kept: a line holding one of the sensitive words becomes
// "[REDACTED:secret]"; else a line holding a deny-list entry and no
// allow-list entry "[REDACTED:custom]"; else, within the line, each word
// (split at the free-text delimiters) of the e-mail shape becomes
// "[REDACTED:email]" and each dotted-token run "[REDACTED:token]". Every
// other byte stays as the device printed it.
Status writeRedactedLogJsonString(Writer& w, std::string_view log, const TextRules& rules);

// The redaction rules shared with the bundle redaction: a member name that
// holds one of the ten sensitive words ("password", "token", "secret",
// "authorization", "auth", "cookie", "apikey", "api_key", "api-key",
// "bearer"), the shape of a signed token and the shape of an e-mail address.
bool isSensitiveKeyName(std::string_view key);

// Where a dotted-token run stands in a text: bytes [begin, end).
struct TextSpan {
  size_t begin = 0;
  size_t end = 0;
};
// The fewest bytes a dotted-token run has.
inline constexpr size_t kDottedTokenBytes = 40;
// The first dotted-token run at or after `from`: a run of kDottedTokenBytes
// or more made only of ASCII letters, digits, "-", "_" and ".", holding a full stop,
// a second one after it and at least one byte after the second (a signed
// web token, alone or inside a longer text). Full stops in different runs,
// split by ":", "/", blanks or any other byte, make no token.
std::optional<TextSpan> findDottedTokenRun(std::string_view text, size_t from = 0);
// Whether the value holds a dotted-token run anywhere.
bool looksLikeDottedToken(std::string_view value);

// Whether the bytes have the shape of an e-mail address: 5 to 254 bytes,
// none of them a blank, a tab, a line feed, a carriage return, "<" or ">"
// (nor, with EmailQuotes::Refused, a double or a single quote: the bundle
// redaction's rule), a first "@" after the first byte with three or more
// bytes after it, and a "." somewhere after that "@".
enum class EmailQuotes { Allowed, Refused };
bool looksLikeEmail(std::string_view bytes, EmailQuotes quotes);

// The names of elements and screens have the shape of a signed token: a
// class name (a Material text field's is 55 bytes of letters and full
// stops), an iOS accessibility identifier in reverse-domain form, a package
// or an activity. A string under a member named exactly one of
// kElementNameKeys (a node's, a selector's or a snapshot's), wherever it
// stands, is never judged by that shape; nor is one under the member "id"
// of a selector object (`inSelector`, JsonPlace), the one place where an
// "id" names an element: any other "id" (a request's, a session's) is judged
// like every other value. Every other rule still applies to them. Both the
// trace writer and the bundle redaction ask this.
inline constexpr std::string_view kElementNameKeys[] = {"className",           "resourceId",    "contentDesc",
                                                        "contentDescContains", "activePackage", "activeActivity"};
inline constexpr std::string_view kSelectorIdKey = "id";
inline bool judgesTokenShape(std::string_view key, bool inSelector) {
  if (inSelector && key == kSelectorIdKey) return false;
  for (std::string_view name : kElementNameKeys) {
    if (key == name) return false;
  }
  return true;
}

// The bytes that end a word of free text: tab, line feed, carriage return,
// space, the double and the single quote, ")", ",", ";", "<", "=", ">".
// Inline: scrubbers ask it of every byte.
inline constexpr std::array<bool, 256> kFreeTextDelimiter = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("\t\n\r \"'),;<=>")) t[c] = true;
  return t;
}();
inline bool isFreeTextDelimiter(char c) { return kFreeTextDelimiter[static_cast<unsigned char>(c)]; }

}  // namespace vyx::redaction

namespace vyx {

// How a redacting JSON writer treats what it writes: every string value goes
// through the text rules, and one under a key holding a sensitive word (or
// inside an array under such a key) is hidden ("[REDACTED:secret]").
struct JsonRedaction final : JsonRedactor {
  JsonRedaction(redaction::TextRules textRules,
                std::function<void(std::string_view key, std::string_view value)> onTopLevel)
      : rules(textRules), onTopLevelString(std::move(onTopLevel)) {}

  Status writeString(Writer& w, const JsonPlace& place, std::string_view value) const override;
  Status writeValue(Writer& w, const json::Value& value, const JsonPlace& place) const override;
  void topLevelString(std::string_view key, std::string_view value) const override;

  redaction::TextRules rules;
  // Shown each string member of the outermost object (key and value as
  // given, before redaction); may be empty.
  std::function<void(std::string_view key, std::string_view value)> onTopLevelString;
};

}  // namespace vyx
