#pragma once
// The free-text scrubber of a redacted bundle: one pass over a text (UI
// XML, HTML, a log, a JSON text the reader refuses) or over a string of a
// parsed document, hiding e-mail words, bearer tokens, the text and
// content-desc attributes of tags that mention a sensitive word and, in a
// text, the value of a quoted key that holds one (bundle_value_walk.hpp).
// Also what it carries from one line to the next of a text read line by
// line.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "reports/bundle_value_walk.hpp"

namespace vyx::bundle_redaction {

// Remembers which short keys hold a sensitive word: in a text dense with
// "key": "value" pairs the same keys come back again and again, and each
// is found and tested once.
class KeyMemo {
 public:
  // The judgement of the quoted key that closes at `close`, when it stands
  // whole, with no backslash near, in the sixteen bytes before `close` (a
  // line feed there instead of its opening quote: no key); none otherwise.
  // Defined beside its one caller, the scrubber, which it is inlined into.
  inline std::optional<bool> shortKey(std::string_view text, size_t close);

 private:
#if defined(__SSE2__)
  struct Entry {
    // The key's sixteen bytes, the bytes before its opening quote as zeros.
    alignas(16) std::array<uint64_t, 2> key{};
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

// Whether a text ends with a quoted key that holds a sensitive word
// (blanks aside), whose colon may then stand on the next line.
bool sensitiveKeyEndsAt(std::string_view text, size_t end, KeyMemo& judged);
inline bool endsWithSensitiveKey(std::string_view text, KeyMemo& judged) {
  // Asked of every line: most end otherwise.
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' || text[end - 1] == '\n'))
    --end;
  return end > 0 && text[end - 1] == '"' && sensitiveKeyEndsAt(text, end, judged);
}

}  // namespace vyx::bundle_redaction
