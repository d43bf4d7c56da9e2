#pragma once
// A check of a redacted bundle's JSON text that needs no reference
// scrubber: a parsed document is written again with each string replaced
// by a sentinel unique in the text (shaped, in turn, plainly, as a signed
// token, as an e-mail address and as a bearer value), laid out over lines
// with the flaws a JSON reader refuses (line breaks and blanks anywhere
// between tokens, CRLF line ends, trailing commas, NaN and Infinity in
// place of numbers). Whatever a file that parses hides must stay hidden
// there, wherever the flawed text still holds it inside the string or the
// array of a key holding a sensitive word; and whatever a line of it that
// parses on its own would hide as a file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace vyx::bundle_redaction {

enum class SentinelShape {
  // The document itself, laid out and flawed.
  AsItStands,
  // The document in an array under "tokens", a member "name":"kept" after
  // it: every string of it stands inside a sensitive key's value.
  UnderASensitiveKey,
  // The document on one line of its own, twice, as lines of a log.
  LinesOfALog,
};

struct SentinelText {
  // What a file that parses holds: compact JSON.
  std::string document;
  // The same, laid out over lines with flaws.
  std::string flawed;
  // The sentinels that the redaction of `document` hides and that `flawed`
  // holds inside a sensitive key's string or array (or on a line of JSON
  // of its own).
  std::vector<std::string> mustHide;
};

// None when a key of the value holds what a sentinel is made of ("Zq"),
// or when the document does not parse again (nested too deep).
std::optional<SentinelText> sentinelText(const json::Value& value, SentinelShape shape, uint32_t layout);

// The first sentinel that the redaction of the flawed text shows, of
// mustHide or of those that a line parsing on its own hides as a file;
// none when every one is hidden.
std::optional<std::string> firstShownSecret(const SentinelText& text);

}  // namespace vyx::bundle_redaction
