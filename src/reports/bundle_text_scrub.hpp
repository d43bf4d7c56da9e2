#pragma once
// The free-text scrubber of a redacted bundle: one pass over a text (UI
// XML, HTML, a log, a JSON text the reader refuses) or over a string of a
// parsed document, hiding e-mail words, bearer tokens, the text and
// content-desc attributes of tags that mention a sensitive word and, in a
// text, the value of a quoted key that holds one. Also what it carries from
// one line to the next of a text read line by line, and the pieces the
// other scrubbers share with it.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/writer.hpp"
#include "trace/redaction.hpp"

namespace vyx::bundle_redaction {

inline constexpr std::string_view kSecretMarker = redaction::kSecretMarker;
inline constexpr std::string_view kTokenMarker = "[REDACTED:token]";
inline constexpr std::string_view kEmailMarker = "[REDACTED:email]";

// The e-mail shape of the trace writer's rule with quotes refused too
// (redaction::looksLikeEmail): 5 to 254 bytes, none of them white space, a
// quote or an angle bracket, a first "@" after the first byte with three or
// more bytes after it, and a "." somewhere after it.
inline bool looksLikeEmail(std::string_view bytes) {
  return redaction::looksLikeEmail(bytes, redaction::EmailQuotes::Refused);
}

// The free-text scrubber: e-mail words (a word starts after a delimiter or
// a JSON escape such as "\n"), bearer tokens, the text and content-desc
// attribute values of tags that mention a sensitive word, and the value
// after a quoted key that holds one (as written or with its escapes
// decoded, "\u0070assword") and a colon, blanks and line breaks around it:
// the content of its JSON string, or of every string of its array (nested
// arrays, numbers and literals kept; an object or any other byte ends the
// array), whatever else the text is. The strings and keys of a parsed
// document are scrubbed without that last rule.
std::string redactFreeText(std::string_view text);
// The same into `out` (cleared first), so a caller can reuse its buffer.
void redactFreeTextInto(std::string_view text, std::string& out);

// What a line leaves open for the lines after it, in a text read line by
// line: the value of a quoted sensitive key, not begun yet (the line ended
// after its colon) or inside arrays not closed yet.
struct OpenValue {
  bool awaited = false;
  size_t arrays = 0;
  bool isOpen() const { return awaited || arrays > 0; }
};

// Remembers which short keys hold a sensitive word: in a text dense with
// "key": "value" pairs the same keys come back again and again, and each
// is found and tested once.
class KeyMemo {
 public:
  // The judgement of the quoted key that closes at `close`, when it stands
  // whole, with no backslash near, in the sixteen bytes before `close` (a
  // line feed there instead of its opening quote: no key); none otherwise.
  std::optional<bool> shortKey(std::string_view text, size_t close);

 private:
#if defined(__SSE2__)
  struct Entry {
    __m128i key = _mm_setzero_si128();
    int at = -1;  // where its opening quote stood among the sixteen; -1 for an empty entry
    bool sensitive = false;
  };
  std::array<std::array<Entry, 2>, 128> sets_{};
#endif
};

// What the rule of quoted sensitive keys carries through a text, and from
// one line to the next of a text read line by line: the value left open
// and the keys judged.
struct QuotedKeys {
  OpenValue open;
  KeyMemo judged;
};

// What the free-text scrubber reads: a text as a file holds it, or a string
// or key of a parsed document, its escapes already decoded. A text has the
// rule of quoted sensitive keys, and its JSON escapes ("\n", "\\",
// "\u00e9") are kept whole, each ending a word. In a decoded string every
// backslash was the escape "\\" in the file: it ends a word alone.
enum class Read { Text, Decoded };

// `keys` (for a text, not a decoded string): what the text before left
// open on the way in, what this one leaves open on the way out, and the
// keys judged so far.
void scrubFreeText(std::string_view text, std::string& out, Read read, QuotedKeys* keys = nullptr);

// A string or key of a parsed document, scrubbed.
std::string scrubbedString(std::string_view text);

// Whether the free-text scrubber can change the text at all: it replaces
// only around an "@", a "bearer " or inside a tag.
bool mayScrub(std::string_view text);

// Whether a line continues the value that the lines before it left open: it
// begins, after blanks, with a byte of that value.
bool continuesValue(std::string_view line, const OpenValue& open);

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
