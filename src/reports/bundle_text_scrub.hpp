#pragma once
// The free-text scrubber of a redacted bundle: one pass over a text (UI
// XML, HTML, a log, a JSON text the reader refuses) or over a string of a
// parsed document, hiding e-mail words, bearer tokens, the text and
// content-desc attributes of tags that mention a sensitive word and, in a
// text, the value of a quoted key that holds one. Also what it carries from
// one line to the next of a text read line by line, and the pieces the
// other scrubbers share with it.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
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
// arrays, numbers and literals kept, the members of an object in it
// answering to their own names; any other byte ends the array), whatever
// else the text is. The strings and keys of a parsed
// document are scrubbed without that last rule.
std::string redactFreeText(std::string_view text);
// The same into `out` (cleared first), so a caller can reuse its buffer.
void redactFreeTextInto(std::string_view text, std::string& out);

// The value of a quoted sensitive key, as the scrubber walks it and as a
// text read line by line leaves it open for the lines after it: the key's
// colon still to come (the line ended with the key), the value not begun
// (it ended after the colon), or inside its arrays and the objects within
// them. Every string of its arrays is hidden; the members of an object in
// them answer to their own names, as in a file that parses: a member
// whose name holds a sensitive word has its strings hidden, the other
// names and strings are scrubbed as free text is, without the rule of
// quoted keys.
class OpenValue {
 public:
  // After a quoted key that holds a sensitive word: its colon comes next.
  static OpenValue afterKey() { return OpenValue(Next::KeyColon); }
  // After the colon of such a key: its value comes next.
  static OpenValue afterColon() { return OpenValue(Next::KeyValue); }

  OpenValue() = default;
  bool isOpen() const { return next_ != Next::Nothing; }

  // Walks the value from `at`, appending what it passes to `out`: blanks,
  // the key's colon, commas, brackets, numbers and literals as they stand,
  // every hidden string's content as "[REDACTED:secret]" (a hidden string
  // cut short by a line feed or the text's end loses the rest of its line
  // and ends the walk). Returns where the scrubber goes on: after the
  // value, or at the first byte that the value does not take there (an
  // object right under the key, a word that is no literal, a plain string
  // cut short, nesting deeper than kMaxDepth, ...), closed then; at the
  // text's end, what stays open there.
  size_t walk(std::string_view text, size_t at, std::string& out);

  // Whether a line goes on with the value: the walk takes something from
  // it besides blanks.
  bool continuesWith(std::string_view line) const;

  // The containers a value may nest; one deeper closes the walk.
  static constexpr unsigned kMaxDepth = 64;

 private:
  // What the value takes next: the key's colon, the key's value, an
  // element of the innermost array (or its end), a member's name (or the
  // object's end), a member's colon, a member's value, a comma between
  // members (or the object's end).
  enum class Next : uint8_t { Nothing, KeyColon, KeyValue, Element, MemberName, MemberColon, MemberValue, Comma };
  explicit OpenValue(Next next) : next_(next) {}

  // One step at a byte that is no blank; returns `at` when the value does
  // not take that byte.
  size_t step(std::string_view text, size_t at, std::string& out);
  // A value at `at` (a string, an array, an object, a number or a literal)
  // whose strings are hidden or not.
  size_t value(std::string_view text, size_t at, bool hidden, std::string& out);
  // The string at `at` as a value, hidden or scrubbed.
  size_t string(std::string_view text, size_t at, bool hidden, std::string& out);
  // A member's name at `at`, scrubbed, and whether it is sensitive.
  size_t memberName(std::string_view text, size_t at, std::string& out);
  bool enter(bool object, bool hidden);
  void leave();
  // A value was read whole, in the innermost container or as the key's.
  void valueRead();
  bool innermostIsObject() const { return (objects_ >> (depth_ - 1) & 1) != 0; }
  bool innermostHides() const { return (hidden_ >> (depth_ - 1) & 1) != 0; }

  Next next_ = Next::Nothing;
  uint8_t depth_ = 0;
  // The member being read has a sensitive name.
  bool secretMember_ = false;
  // Bit d - 1 for the container at depth d: an object; an array hiding its strings.
  uint64_t objects_ = 0;
  uint64_t hidden_ = 0;
};

// Remembers which short keys hold a sensitive word: in a text dense with
// "key": "value" pairs the same keys come back again and again, and each
// is found and tested once.
class KeyMemo {
 public:
  // The judgement of the quoted key that closes at `close`, when it stands
  // whole, with no backslash near, in the sixteen bytes before `close` (a
  // line feed there instead of its opening quote: no key); none otherwise.
  std::optional<bool> shortKey(std::string_view text, size_t close) {
#if defined(__SSE2__)
    if (close < 16) return std::nullopt;
    const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + close - 16));
    auto marks = [&](char c) {
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(window, _mm_set1_epi8(c))));
    };
    const unsigned quotes = marks('"');
    const unsigned stops = quotes | marks('\n');
    if (stops == 0 || marks('\\') != 0 || (close > 16 && text[close - 17] == '\\')) return std::nullopt;
    const int at = std::bit_width(stops) - 1;
    if ((quotes >> at & 1) == 0) return false;
    // The key's bytes, the bytes before them as zeros.
    const __m128i places = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i key = _mm_and_si128(window, _mm_cmpgt_epi8(places, _mm_set1_epi8(static_cast<char>(at))));
    const auto low = static_cast<uint64_t>(_mm_cvtsi128_si64(key));
    const auto high = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(key, key)));
    // Two places a key may stand, the one used last first.
    auto& [last, earlier] = sets_[((low * 0x9e3779b97f4a7c15 + high) * 0xc2b2ae3d27d4eb4f) >> 57];
    auto same = [&](const Entry& e) {
      return e.at == at && _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(&e.key), key)) == 0xffff;
    };
    if (same(last)) return last.sensitive;
    if (same(earlier)) {
      std::swap(last, earlier);
      return last.sensitive;
    }
    earlier = last;
    const size_t open = close - 16 + static_cast<size_t>(at);
    last = {key, at, redaction::isSensitiveKeyName(text.substr(open + 1, close - open - 1))};
    return last.sensitive;
#else
    (void)text;
    (void)close;
    return std::nullopt;
#endif
  }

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

// What a text that is done leaves open for the text after it: the colon
// of a quoted key that holds a sensitive word, when the text ends with one
// (blanks aside), so that a line break may stand between a key and its
// colon.
OpenValue keyAtEnd(std::string_view text, size_t end, KeyMemo& judged);
inline OpenValue openAtEnd(std::string_view text, KeyMemo& judged) {
  // Asked of every line: most end otherwise.
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' || text[end - 1] == '\n'))
    --end;
  if (end == 0 || text[end - 1] != '"') return {};
  return keyAtEnd(text, end, judged);
}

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
