#include "reports/bundle_redaction.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text.hpp"
#include "json/json_output.hpp"
#include "trace/redaction.hpp"

namespace vyx::bundle_redaction {

namespace {

constexpr unsigned char kPng[] = {
    // signature and IHDR: 1x1, 8-bit RGBA
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89,
    // IDAT: zlib of the one filtered row 00 00 00 00 00
    0x00, 0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0d,
    0x0a, 0x2d, 0xb4,
    // IEND
    0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
static_assert(sizeof(kPng) == 67);

// Where a bearer token ends: a quote or an angle bracket, or a backslash, so
// that an escaped quote inside a JSON string is never swallowed.
constexpr auto kTokenStop = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("\"'<>\\")) t[c] = true;
  return t;
}();

// Words of free text end where the trace writer's log words end.
inline bool isDelimiter(char c) { return redaction::isFreeTextDelimiter(c); }

// The bytes the free-text scrubber may act on, as bits: anywhere a
// backslash (a JSON escape, kept whole), an angle bracket (a tag's start or
// end) and the first letter of "bearer "; inside a sensitive tag also the
// first letters of its text and content-desc attributes. Every other byte
// is copied as it stands, unless an e-mail word starts there.
// In free text (not in the strings of a parsed document) a colon too: the
// value of a quoted sensitive key may follow it.
constexpr uint8_t kActsAnywhere = 1;
constexpr uint8_t kActsInSensitiveTag = 2;
constexpr uint8_t kActsWithQuotedKeys = 4;
constexpr auto kActsOn = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned char c : std::string_view("\\<>bB")) t[c] = kActsAnywhere | kActsInSensitiveTag;
  t['t'] = t['c'] = kActsInSensitiveTag;
  t[':'] = kActsWithQuotedKeys;
  return t;
}();

// Finds the bytes kActsOn marks for one set of `acts`: sixteen bytes at a
// time where SSE2 is at hand, comparing with "b" and "B" and with the N
// other bytes of the set.
template <size_t N>
class ActingBytes {
 public:
  ActingBytes(uint8_t acts, const std::array<char, N>& bytes) : acts_(acts) {
#if defined(__SSE2__)
    for (size_t k = 0; k < N; ++k) set_[k] = _mm_set1_epi8(bytes[k]);
#else
    (void)bytes;
#endif
  }

  // The first one from `from` on, before `end`; `end` when there is none.
  size_t find(std::string_view text, size_t from, size_t end) const {
    size_t i = from;
#if defined(__SSE2__)
    // With bit 5 set, "B" and "b" are "b" and no other byte is.
    const __m128i fold = _mm_set1_epi8(0x20);
    const __m128i b = _mm_set1_epi8('b');
    for (; i + 16 <= end; i += 16) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      __m128i hits = _mm_cmpeq_epi8(_mm_or_si128(bytes, fold), b);
      for (const __m128i& one : set_) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, one));
      if (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0) {
        return i + static_cast<size_t>(std::countr_zero(mask));
      }
    }
#endif
    while (i < end && (kActsOn[static_cast<unsigned char>(text[i])] & acts_) == 0) ++i;
    return i;
  }

 private:
  uint8_t acts_;
#if defined(__SSE2__)
  __m128i set_[N];
#endif
};

// The acting bytes outside a sensitive tag and inside one, with the colon
// of quoted keys or without it (a set not asked for compares with the
// backslash again).
ActingBytes<4> outsideTags(bool colon) {
  const auto acts = static_cast<uint8_t>(kActsAnywhere | (colon ? kActsWithQuotedKeys : 0));
  return {acts, {'\\', '<', '>', colon ? ':' : '\\'}};
}
ActingBytes<6> insideTags(bool colon) {
  const auto acts = static_cast<uint8_t>(kActsInSensitiveTag | (colon ? kActsWithQuotedKeys : 0));
  return {acts, {'\\', '<', '>', colon ? ':' : '\\', 't', 'c'}};
}

// Blanks around the colon of a quoted key.
inline bool isBlank(char c) {
  constexpr uint64_t kBlanks = 1ull << ' ' | 1ull << '\t' | 1ull << '\n' | 1ull << '\r';
  auto byte = static_cast<unsigned char>(c);
  return byte <= ' ' && (kBlanks >> byte & 1) != 0;
}

// The first place at or after `from` where the scrubber, reading from
// `from`, can meet an e-mail word: the start of the word that holds the
// next "@", where that word starts at or after `from` (at the text's start
// or after a delimiter) and holds no backslash before its "@"; npos when
// there is none. A word that started before `from` was judged already.
size_t nextEmailWordStart(std::string_view text, size_t from) {
  size_t floor = from;
  for (size_t at = text.find('@', from); at != std::string_view::npos; at = text.find('@', at + 1)) {
    size_t start = at;
    while (start > floor && !isDelimiter(text[start - 1]) && text[start - 1] != '\\') --start;
    if (start > floor) {
      if (isDelimiter(text[start - 1])) return start;
    } else if (floor == from && (from == 0 || isDelimiter(text[from - 1]))) {
      return from;
    }
    // The next "@" can only start a word of its own after this one.
    floor = at + 1;
  }
  return std::string_view::npos;
}

inline bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The length of the JSON escape at the start of `text` ("\n", "\u00e9",
// ...), 0 when there is none. A "\u" takes the hex digits that follow, at
// most four.
size_t jsonEscapeLength(std::string_view text) {
  if (text.size() < 2 || text[0] != '\\') return 0;
  if (std::string_view("\"\\/bfnrt").find(text[1]) != std::string_view::npos) return 2;
  if (text[1] != 'u') return 0;
  size_t n = 2;
  while (n < text.size() && n < 6 && isHexDigit(text[n])) ++n;
  return n;
}

// "bearer " in any letter case at the start of `text`.
bool startsWithBearer(std::string_view text) {
  static constexpr std::string_view kBearer = "bearer ";
  if (text.size() < kBearer.size()) return false;
  for (size_t i = 0; i < kBearer.size(); ++i) {
    if (text::asciiLower(text[i]) != kBearer[i]) return false;
  }
  return true;
}

// One of the trace writer's sensitive words anywhere in the text, in any
// letter case.
bool holdsSensitiveWord(std::string_view text) { return redaction::isSensitiveKeyName(text); }

// What a line leaves open for the lines after it, in a text read line by
// line: the value of a quoted sensitive key, not begun yet (the line ended
// after its colon) or inside arrays not closed yet.
struct OpenValue {
  bool awaited = false;
  size_t arrays = 0;
  bool isOpen() const { return awaited || arrays > 0; }
};

// Whether the quote at `at` is escaped: an odd run of backslashes before it.
bool isEscapedQuote(std::string_view text, size_t at) {
  size_t slashes = 0;
  while (slashes < at && text[at - 1 - slashes] == '\\') ++slashes;
  return slashes % 2 == 1;
}

// The key with its JSON escapes decoded ("\u0070" as "p"); a backslash that
// starts no escape stays as it is.
std::string decodedKey(std::string_view key) {
  std::string out;
  size_t i = 0;
  while (i < key.size()) {
    size_t slash = key.find('\\', i);
    out.append(key.substr(i, slash - i));
    if (slash == std::string_view::npos) break;
    i = slash + 1;
    if (!json::decodeEscape(key, i, out)) {
      out.push_back('\\');
      i = slash + 1;
    }
  }
  return out;
}

// The last double quote or line feed before `end`, npos when there is none;
// `backslash` is set when a backslash stands after it. Sixteen bytes at a
// time where SSE2 is at hand.
size_t lastQuoteOrLineFeed(std::string_view text, size_t end, bool& backslash) {
  size_t i = end;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i lineFeed = _mm_set1_epi8('\n');
  const __m128i slash = _mm_set1_epi8('\\');
  for (; i >= 16; i -= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i - 16));
    auto stops = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, lineFeed))));
    auto slashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, slash)));
    if (stops != 0) {
      int at = std::bit_width(stops) - 1;
      backslash |= (slashes >> at) != 0;
      return i - 16 + static_cast<size_t>(at);
    }
    backslash |= slashes != 0;
  }
#endif
  while (i > 0) {
    char c = text[--i];
    if (c == '"' || c == '\n') return i;
    backslash |= c == '\\';
  }
  return std::string_view::npos;
}

// At a colon: whether a string or an array may follow it, blanks between,
// or the text ends with blanks.
bool valueMayFollow(std::string_view text, size_t colon) {
  size_t at = colon + 1;
  // Most often no blank or one space stands between.
  if (at < text.size() && text[at] == ' ') ++at;
  while (at < text.size() && isBlank(text[at])) ++at;
  return at == text.size() || text[at] == '"' || text[at] == '[';
}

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
    last = {key, at, holdsSensitiveWord(text.substr(open + 1, close - open - 1))};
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

// At a colon: whether a quoted key that holds a sensitive word stands
// before it, blanks between. The key runs from the quote before the colon
// back to the quote that opens it on the same line, the first one that no
// backslash escapes; it counts as written and with its escapes decoded.
bool sensitiveKeyBefore(std::string_view text, size_t colon, KeyMemo& judged) {
  size_t close = colon;
  while (close > 0 && isBlank(text[close - 1])) --close;
  if (close == 0 || text[close - 1] != '"') return false;
  --close;
  if (std::optional<bool> known = judged.shortKey(text, close)) return *known;
  size_t open = close;
  bool escapes = false;
  for (;;) {
    open = lastQuoteOrLineFeed(text, open, escapes);
    if (open == std::string_view::npos || text[open] != '"') return false;
    if (!isEscapedQuote(text, open)) break;
    escapes = true;
  }
  std::string_view key = text.substr(open + 1, close - open - 1);
  return holdsSensitiveWord(key) || (escapes && holdsSensitiveWord(decodedKey(key)));
}

// The first double quote, backslash or line feed from `from` on; the
// text's size when there is none. Sixteen bytes at a time where SSE2 is at
// hand.
size_t nextStringStop(std::string_view text, size_t from) {
  size_t i = from;
  const size_t n = text.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i lineFeed = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, slash)),
                                _mm_cmpeq_epi8(bytes, lineFeed));
    if (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0) {
      return i + static_cast<size_t>(std::countr_zero(mask));
    }
  }
#endif
  while (i < n && text[i] != '"' && text[i] != '\\' && text[i] != '\n') ++i;
  return i;
}

// Where the JSON string that opens at `quote` ends: its closing quote (found
// = true), else the line feed or the text's end that cuts it short.
struct StringEnd {
  size_t at = 0;
  bool closed = false;
};
StringEnd jsonStringEnd(std::string_view text, size_t quote) {
  size_t i = quote + 1;
  for (;;) {
    i = nextStringStop(text, i);
    if (i == text.size()) return {i, false};
    char c = text[i];
    if (c == '"') return {i, true};
    if (c == '\n') return {i, false};
    i += i + 1 < text.size() && text[i + 1] != '\n' ? 2 : 1;
  }
}

// The end of the number or the literal (true, false, null) at `at`, taken
// whole up to a blank, a comma, a bracket or a quote; `at` when the bytes
// there are neither.
size_t scalarEnd(std::string_view text, size_t at) {
  size_t end = at;
  while (end < text.size() && !isBlank(text[end]) && text[end] != ',' && text[end] != '[' && text[end] != ']' &&
         text[end] != '"') {
    ++end;
  }
  std::string_view word = text.substr(at, end - at);
  if (word == "true" || word == "false" || word == "null") return end;
  if (word.empty() || (word[0] != '-' && (word[0] < '0' || word[0] > '9'))) return at;
  for (char c : word) {
    if ((c < '0' || c > '9') && c != '-' && c != '+' && c != '.' && c != 'e' && c != 'E') return at;
  }
  return end;
}

// Walks the value of a sensitive key from `at`, as `open` says it stands (the
// value not begun yet, or inside its arrays), appending what it passes to
// `out`: blanks, commas, brackets, numbers and literals as they are, every
// string's content as "[REDACTED:secret]" (a string cut short by a line
// feed or the text's end loses the rest of its line and ends the walk).
// Returns where the scrubber goes on: after the value, or at the first byte
// that is not part of it (an object, a word that is no literal, ...) with
// `open` closed; at the text's end, `open` tells what stays open there.
size_t walkSensitiveValue(std::string_view text, size_t at, OpenValue& open, std::string& out) {
  const size_t n = text.size();
  size_t i = at;
  while (i < n) {
    char c = text[i];
    size_t next = i + 1;
    if (isBlank(c)) {
      while (next < n && isBlank(text[next])) ++next;
    } else if (c == '"') {
      StringEnd end = jsonStringEnd(text, i);
      out.push_back('"');
      out.append(kSecretMarker);
      if (end.closed) out.push_back('"');
      i = end.closed ? end.at + 1 : end.at;
      open.awaited = false;
      if (!end.closed || open.arrays == 0) {
        open = {};
        return i;
      }
      continue;
    } else if (c == '[') {
      open.awaited = false;
      ++open.arrays;
    } else if (open.awaited) {
      break;
    } else if (c == ']') {
      if (--open.arrays == 0) {
        out.push_back(']');
        open = {};
        return next;
      }
    } else if (c != ',') {
      next = scalarEnd(text, i);
      if (next == i) break;
    }
    out.append(text.substr(i, next - i));
    i = next;
  }
  if (i < n) open = {};
  return i;
}

// Whether a line continues the value that the lines before it left open: it
// begins, after blanks, with a byte of that value.
bool continuesValue(std::string_view line, const OpenValue& open) {
  size_t at = 0;
  while (at < line.size() && isBlank(line[at])) ++at;
  if (at == line.size()) return false;
  char c = line[at];
  if (c == '"' || c == '[') return true;
  if (open.awaited) return false;
  return c == ']' || c == ',' || scalarEnd(line, at) > at;
}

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
std::string scrubbedString(std::string_view text) {
  std::string out;
  scrubFreeText(text, out, Read::Decoded);
  return out;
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

// The string rule of a JSON string value.
std::string_view redactedMarker(std::string_view value, std::optional<std::string_view> key) {
  if (key && redaction::isSensitiveKeyName(*key)) return kSecretMarker;
  if (value.size() >= 7 && text::containsAsciiFolded(value, "bearer ")) return kTokenMarker;
  if ((!key || redaction::judgesTokenShape(*key)) && redaction::looksLikeDottedToken(value)) return kTokenMarker;
  if (looksLikeEmail(value)) return kEmailMarker;
  return {};
}

constexpr size_t kTagWindow = 240;

// Text as it will stand in a JSON file: stray bytes as U+FFFD.
std::string asValidUtf8(std::string text) {
  if (json_output::isValidUtf8(text)) return text;
  std::string valid;
  AppendWriter w(valid);
  (void)json_output::writeValidUtf8(w, text);
  return valid;
}

inline bool isBlankLine(std::string_view line) { return text::trim(line, " \t\r").empty(); }

// Whether the free-text scrubber can change the text at all: it replaces
// only around an "@", a "bearer " or inside a tag.
bool mayScrub(std::string_view text) {
  for (char c : text) {
    if (c == '@' || c == '<') return true;
  }
  return text::containsAsciiFolded(text, "bearer ");
}

// How a value is written: as it stands (the string rule only), or scrubbed
// alike in every file: strings after the string rule, and keys, through the
// free-text scrubber too, keys as they will stand (U+FFFD for stray bytes),
// a key equal to an earlier one of its object told apart by "#2", "#3", ...,
// nothing dropped.
enum class Keys { AsTheyStand, ApartScrubbed };

Status writeRedacted(Writer& w, const json::Value& value, std::optional<std::string_view> key, Keys keys);

// The name under which a member is written, told apart from the names
// already written in its object.
std::string memberName(const std::string& key, const std::unordered_set<std::string>& written) {
  std::string name = asValidUtf8(mayScrub(key) ? scrubbedString(key) : key);
  if (!written.contains(name)) return name;
  for (int n = 2;; ++n) {
    std::string numbered = name + "#" + std::to_string(n);
    if (!written.contains(numbered)) return numbered;
  }
}

// Whether some key of the object changes once written; only then can two of
// them come out alike.
bool someKeyChanges(const json::Value& object) {
  for (const json::Member& member : object.object) {
    if (mayScrub(member.key) || !json_output::isValidUtf8(member.key)) return true;
  }
  return false;
}

}  // namespace

const std::string_view kRedactedScreenshotPng(reinterpret_cast<const char*>(kPng), sizeof(kPng));

namespace {

// A string value as a scrubbed file holds it: the string rule, then the
// free-text scrubber.
Status writeScrubbedString(Writer& w, std::string_view value, std::optional<std::string_view> key) {
  std::string_view marker = redactedMarker(value, key);
  if (!marker.empty()) return json_output::writeJsonString(w, marker);
  if (mayScrub(value)) return json_output::writeJsonString(w, scrubbedString(value));
  return json_output::writeJsonString(w, value);
}

class RedactionHooks final : public json_output::ValueHooks {
 public:
  explicit RedactionHooks(Keys keys) : keys_(keys) {}

  Status string(Writer& w, std::string_view value, std::optional<std::string_view> key) override {
    if (keys_ == Keys::ApartScrubbed) return writeScrubbedString(w, value, key);
    std::string_view marker = redactedMarker(value, key);
    return json_output::writeJsonString(w, marker.empty() ? value : marker);
  }

  void memberNames(const json::Value& object, std::vector<std::string>& names) override {
    if (keys_ == Keys::AsTheyStand || !someKeyChanges(object)) return;
    std::unordered_set<std::string> written;
    for (const json::Member& member : object.object) {
      std::string name = memberName(member.key, written);
      written.insert(name);
      names.push_back(std::move(name));
    }
  }

 private:
  Keys keys_;
};

Status writeRedacted(Writer& w, const json::Value& value, std::optional<std::string_view> key, Keys keys) {
  RedactionHooks hooks(keys);
  return json_output::writeJsonValue(w, value, hooks, key);
}

// What the document scrubber learns of a string's bytes on its way to the
// closing quote, as bits.
constexpr uint8_t kStringEnds = 1;  // a double quote, a backslash, a control byte
constexpr uint8_t kNonAscii = 2;    // 0x80 and above: UTF-8 to check
constexpr uint8_t kRuleMayAct = 4;  // "@", "<", "b", "B": an e-mail, a tag, "bearer "
constexpr uint8_t kFullStop = 8;    // ".": a dotted token, in a string of kDottedTokenBytes or more
constexpr auto kStringByte = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<size_t>(c)] = kStringEnds;
  t['"'] = t['\\'] = kStringEnds;
  for (int c = 0x80; c < 0x100; ++c) t[static_cast<size_t>(c)] = kNonAscii;
  for (unsigned char c : std::string_view("@<bB")) t[c] = kRuleMayAct;
  t['.'] = kFullStop;
  return t;
}();

// What the document scrubber keeps from one document to the next: the
// string it unescaped last and the keys of the objects open at each depth.
struct ScrubBuffers {
  std::string decoded;
  std::vector<std::vector<std::string_view>> keys;
};

// A JSON document written as writeJsonValueScrubbed writes its parsed value,
// in one pass over the text and without building the value, for the
// documents a trace holds: white space, plain keys, integers of up to 18
// digits, strings with or without escapes. It gives up (run() is false,
// `out` partly written) at everything else, where the document is parsed
// instead: a syntax error, a float, -0, a longer integer, a key with an
// escape, a key the scrub would change, a repeated key, an object of more
// than kMaxKeys members, nesting deeper than kMaxDepth. Where it gave up at
// a syntax error that the parser meets too (after everything before it was
// read alike), surelyNotJson() says so and the parse is spared: a text that
// ends too early, a byte where JSON allows no such byte (a value's first
// byte, a key's quote, a colon, a comma or a closing bracket), text after a
// whole value.
class DocumentScrubber {
 public:
  DocumentScrubber(std::string_view text, std::string& out, ScrubBuffers& buffers)
      : p_(text.data()), n_(text.size()), out_(out), decoded_(buffers.decoded), keys_(buffers.keys) {}

  bool run() {
    skipBlanks();
    if (!value(std::nullopt, false, 0)) return false;
    skipBlanks();
    return pos_ == n_ || syntaxError();
  }

  bool surelyNotJson() const { return surelyNotJson_; }

 private:
  static constexpr size_t kMaxDepth = 128;
  static constexpr size_t kMaxKeys = 32;

  // Gives up at a syntax error the parser meets too.
  bool syntaxError() {
    surelyNotJson_ = true;
    return false;
  }

  void skipBlanks() {
    while (pos_ < n_ && (p_[pos_] == ' ' || p_[pos_] == '\n' || p_[pos_] == '\r' || p_[pos_] == '\t')) ++pos_;
  }

  bool value(std::optional<std::string_view> key, bool secret, size_t depth) {
    if (pos_ >= n_) return syntaxError();
    switch (p_[pos_]) {
      case '{': return object(depth + 1);
      case '[': return array(key, secret, depth + 1);
      case '"': return string(key, secret);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return integer();
    }
  }

  bool literal(std::string_view word) {
    if (std::string_view(p_ + pos_, n_ - pos_).substr(0, word.size()) != word) return syntaxError();
    out_.append(word);
    pos_ += word.size();
    return true;
  }

  // An integer the parser keeps as a 64-bit integer and writes back as it
  // stands: no "-0", no fraction or exponent, at most 18 digits.
  bool integer() {
    size_t start = pos_;
    if (p_[pos_] == '-') ++pos_;
    size_t digits = pos_;
    while (pos_ < n_ && p_[pos_] >= '0' && p_[pos_] <= '9') ++pos_;
    size_t count = pos_ - digits;
    if (count == 0) return syntaxError();
    if (count > 18 || (p_[digits] == '0' && (count > 1 || digits > start))) return false;
    if (pos_ < n_ && (p_[pos_] == '.' || p_[pos_] == 'e' || p_[pos_] == 'E')) return false;
    out_.append(p_ + start, pos_ - start);
    return true;
  }

  // At an opening quote: the string's bytes up to its closing quote, with
  // what kStringByte says of them; `decoded` holds them unescaped when the
  // string has escapes. False at a raw control byte or a bad escape.
  struct Scanned {
    std::string_view raw;
    uint8_t seen = 0;
    bool escaped = false;
  };
  bool scanString(Scanned& s, std::string& decoded) {
    size_t start = ++pos_;
    uint8_t seen = 0;
    for (;;) {
      while (pos_ < n_ && (kStringByte[static_cast<unsigned char>(p_[pos_])] & kStringEnds) == 0) {
        seen |= kStringByte[static_cast<unsigned char>(p_[pos_])];
        ++pos_;
      }
      if (pos_ >= n_) return syntaxError();
      char c = p_[pos_];
      if (c == '"') break;
      if (c != '\\') return false;
      if (!s.escaped) decoded.assign(p_ + start, pos_ - start);
      s.escaped = true;
      if (!unescape(decoded)) return false;
      // Bytes after the first escape are judged from the decoded string.
      size_t runStart = pos_;
      while (pos_ < n_ && (kStringByte[static_cast<unsigned char>(p_[pos_])] & kStringEnds) == 0) ++pos_;
      decoded.append(p_ + runStart, pos_ - runStart);
      if (pos_ >= n_) return syntaxError();
      if (p_[pos_] != '"' && p_[pos_] != '\\') return false;
      if (p_[pos_] == '"') break;
    }
    s.raw = std::string_view(p_ + start, pos_ - start);
    s.seen = seen;
    ++pos_;
    return true;
  }

  // At a backslash: one escape, appended decoded as the parser decodes it.
  bool unescape(std::string& decoded) {
    ++pos_;
    return json::decodeEscape(std::string_view(p_, n_), pos_, decoded);
  }

  bool string(std::optional<std::string_view> key, bool secret) {
    Scanned s;
    if (!scanString(s, decoded_)) return false;
    if (secret) {
      appendQuoted(kSecretMarker);
      return true;
    }
    if (!s.escaped) {
      // A string no rule can act on, in UTF-8 throughout, is written as it
      // stands.
      bool quiet =
          (s.seen & kRuleMayAct) == 0 && (s.raw.size() < redaction::kDottedTokenBytes || (s.seen & kFullStop) == 0);
      if (quiet && ((s.seen & kNonAscii) == 0 || json_output::isValidUtf8(s.raw))) {
        appendQuoted(s.raw);
        return true;
      }
    }
    AppendWriter w(out_);
    (void)writeScrubbedString(w, s.escaped ? std::string_view(decoded_) : s.raw, key);
    return true;
  }

  void appendQuoted(std::string_view bytes) {
    out_.push_back('"');
    out_.append(bytes);
    out_.push_back('"');
  }

  bool object(size_t depth) {
    if (depth > kMaxDepth) return false;
    // Deeper objects may grow keys_: this one's keys are reached by index.
    if (keys_.size() < depth) keys_.resize(depth);
    keys_[depth - 1].clear();
    ++pos_;
    out_.push_back('{');
    skipBlanks();
    if (pos_ < n_ && p_[pos_] == '}') {
      ++pos_;
      out_.push_back('}');
      return true;
    }
    for (;;) {
      if (pos_ >= n_ || p_[pos_] != '"') return syntaxError();
      Scanned k;
      std::string unused;
      if (!scanString(k, unused) || k.escaped) return false;
      if ((k.seen & kNonAscii) != 0 && !json_output::isValidUtf8(k.raw)) return false;
      if ((k.seen & kRuleMayAct) != 0 && mayScrub(k.raw)) return false;
      std::vector<std::string_view>& keys = keys_[depth - 1];
      if (keys.size() == kMaxKeys) return false;
      for (std::string_view other : keys) {
        if (other == k.raw) return false;
      }
      keys.push_back(k.raw);
      appendQuoted(k.raw);
      skipBlanks();
      if (pos_ >= n_ || p_[pos_] != ':') return syntaxError();
      ++pos_;
      out_.push_back(':');
      skipBlanks();
      if (!value(k.raw, redaction::isSensitiveKeyName(k.raw), depth)) return false;
      skipBlanks();
      if (pos_ >= n_) return syntaxError();
      if (p_[pos_] == '}') {
        ++pos_;
        out_.push_back('}');
        return true;
      }
      if (p_[pos_] != ',') return syntaxError();
      ++pos_;
      out_.push_back(',');
      skipBlanks();
    }
  }

  bool array(std::optional<std::string_view> key, bool secret, size_t depth) {
    if (depth > kMaxDepth) return false;
    ++pos_;
    out_.push_back('[');
    skipBlanks();
    if (pos_ < n_ && p_[pos_] == ']') {
      ++pos_;
      out_.push_back(']');
      return true;
    }
    for (;;) {
      if (!value(key, secret, depth)) return false;
      skipBlanks();
      if (pos_ >= n_) return syntaxError();
      if (p_[pos_] == ']') {
        ++pos_;
        out_.push_back(']');
        return true;
      }
      if (p_[pos_] != ',') return syntaxError();
      ++pos_;
      out_.push_back(',');
      skipBlanks();
    }
  }

  const char* p_;
  size_t n_;
  size_t pos_ = 0;
  std::string& out_;
  std::string& decoded_;
  // The keys read so far of the object open at each depth.
  std::vector<std::vector<std::string_view>>& keys_;
  bool surelyNotJson_ = false;
};

// Appends the document scrubbed as writeJsonValueScrubbed writes it, without
// a line feed; false, with `out` as it was, when the text is not one JSON
// document.
bool scrubDocumentInto(std::string_view text, std::string& out, ScrubBuffers& buffers) {
  size_t mark = out.size();
  DocumentScrubber scrubber(text, out, buffers);
  if (scrubber.run()) return true;
  out.resize(mark);
  if (scrubber.surelyNotJson()) return false;
  auto parsed = json::parseValue(text);
  if (!parsed) return false;
  AppendWriter w(out);
  (void)writeJsonValueScrubbed(w, *parsed);
  return true;
}

}  // namespace

Status writeJsonValueRedacted(Writer& w, const json::Value& value, std::optional<std::string_view> key) {
  return writeRedacted(w, value, key, Keys::AsTheyStand);
}

namespace {

// One pass of the free-text scrubber over a text, or over a decoded
// string of a parsed document: plain bytes are crossed in runs up to the
// next byte a rule may act on (or the one place an e-mail word can start),
// and each rule there either moves on past what it replaced or leaves the
// byte to the next rule.
class FreeTextScrub {
 public:
  FreeTextScrub(std::string_view text, std::string& out, Read read, QuotedKeys* keys)
      : text_(text),
        out_(out),
        read_(read),
        keys_(read == Read::Text ? keys : nullptr),
        outsideTags_(outsideTags(keys_ != nullptr)),
        insideTags_(insideTags(keys_ != nullptr)) {}

  void run() {
    const size_t n = text_.size();
    out_.clear();
    out_.reserve(n);
    emailStart_ = nextEmailWordStart(text_, 0);
    if (keys_ != nullptr) {
      // Nothing is left open unless the text ends inside a value (not where
      // a tag's attribute drops the rest of the text).
      value_ = std::exchange(keys_->open, {});
      if (value_.isOpen()) moveTo(walkSensitiveValue(text_, 0, value_, out_));
    }
    while (i_ < n) {
      if (emailStart_ < i_) emailStart_ = nextEmailWordStart(text_, i_);
      const size_t plainEnd = std::min(n, emailStart_);
      i_ = sensitiveTag_ ? insideTags_.find(text_, i_, plainEnd) : outsideTags_.find(text_, i_, plainEnd);
      if (i_ == n) break;
      const char c = text_[i_];
      if (c == '\\') {
        if (escape()) continue;
      } else if (c == '<' || c == '>') {
        tagBoundary(c);
      } else if (sensitiveTag_ && (c == 't' || c == 'c') && attributeValue()) {
        continue;
      }
      if (c == ':' && keyValue()) continue;
      if (i_ == emailStart_ && emailWord()) continue;
      if ((c == 'b' || c == 'B') && bearerToken()) continue;
      ++i_;
    }
    out_.append(text_.substr(run_));
    if (keys_ != nullptr) keys_->open = value_;
  }

 private:
  static constexpr std::string_view kTextAttribute = "text=\"";
  static constexpr std::string_view kContentDescAttribute = "content-desc=\"";

  // The bytes since run_ go out as they stand, then the marker.
  void replaceWith(std::string_view marker) {
    out_.append(text_.substr(run_, i_ - run_));
    out_.append(marker);
  }

  // The scrub goes on at `at`, the bytes before it written.
  void moveTo(size_t at) {
    i_ = at;
    run_ = at;
  }

  // At a backslash: an escape of a JSON string in a text (a decoded string
  // holds only the escape "\\", one byte) is kept whole, since a token that
  // seemed to start within one ("\bearer ", "\uBeBearer ") would cut it in
  // two; it ends a word as a blank does, so an e-mail word may follow it.
  // False at a backslash that starts no escape.
  bool escape() {
    size_t length = read_ == Read::Text ? jsonEscapeLength(text_.substr(i_)) : 1;
    if (length == 0) return false;
    i_ += length;
    emailWord();
    return true;
  }

  // At "<" or ">": a tag whose first kTagWindow bytes (up to its ">") hold
  // a sensitive word is sensitive up to its ">".
  void tagBoundary(char c) {
    if (c == '>') {
      sensitiveTag_ = false;
      return;
    }
    std::string_view window = text_.substr(i_, kTagWindow + 1);
    size_t close = window.find('>');
    if (close != std::string_view::npos) window = window.substr(0, close);
    sensitiveTag_ = holdsSensitiveWord(window);
  }

  // Inside a sensitive tag, at the start of a text or content-desc
  // attribute: its name, "=" and opening quote stay, its value goes up to
  // the next double quote; with none, so does the rest of the text.
  bool attributeValue() {
    std::string_view rest = text_.substr(i_);
    std::string_view opening;
    if (rest.starts_with(kTextAttribute)) {
      opening = kTextAttribute;
    } else if (rest.starts_with(kContentDescAttribute)) {
      opening = kContentDescAttribute;
    } else {
      return false;
    }
    i_ += opening.size();
    replaceWith(kSecretMarker);
    size_t quote = text_.find('"', i_);
    if (quote == std::string_view::npos) {
      moveTo(text_.size());
      return true;
    }
    out_.push_back('"');
    moveTo(quote + 1);
    return true;
  }

  // At a colon after a quoted sensitive key: the content of the string
  // there, or of every string of the array there, goes; the rest stays.
  bool keyValue() {
    if (keys_ == nullptr || !valueMayFollow(text_, i_) || !sensitiveKeyBefore(text_, i_, keys_->judged)) {
      return false;
    }
    out_.append(text_.substr(run_, i_ + 1 - run_));
    value_ = {.awaited = true};
    moveTo(walkSensitiveValue(text_, i_ + 1, value_, out_));
    return true;
  }

  // At the start of a word (up to a delimiter or a backslash): the word
  // goes when it has the e-mail shape.
  bool emailWord() {
    size_t end = i_;
    while (end < text_.size() && !isDelimiter(text_[end]) && text_[end] != '\\') ++end;
    if (!looksLikeEmail(text_.substr(i_, end - i_))) return false;
    replaceWith(kEmailMarker);
    moveTo(end);
    return true;
  }

  // At "bearer " in any letter case, within a word or not: everything up
  // to a quote, an angle bracket or a backslash goes.
  bool bearerToken() {
    if (!startsWithBearer(text_.substr(i_))) return false;
    size_t stop = i_;
    while (stop < text_.size() && !kTokenStop[static_cast<unsigned char>(text_[stop])]) ++stop;
    replaceWith(kTokenMarker);
    moveTo(stop);
    return true;
  }

  const std::string_view text_;
  std::string& out_;
  const Read read_;
  // The rule of quoted sensitive keys, for a text; null for a decoded string.
  QuotedKeys* const keys_;
  const ActingBytes<4> outsideTags_;
  const ActingBytes<6> insideTags_;
  bool sensitiveTag_ = false;
  // Bytes from run_ up to i_ are written as they stand when something is
  // replaced or the text ends.
  size_t run_ = 0;
  size_t i_ = 0;
  // The next place at or after i_ where an e-mail word can start.
  size_t emailStart_ = 0;
  // What the text leaves open of a sensitive key's value at its end.
  OpenValue value_;
};

void scrubFreeText(std::string_view text, std::string& out, Read read, QuotedKeys* keys) {
  FreeTextScrub(text, out, read, keys).run();
}

}  // namespace

void redactFreeTextInto(std::string_view text, std::string& out) {
  QuotedKeys keys;
  scrubFreeText(text, out, Read::Text, &keys);
}

std::string redactFreeText(std::string_view text) {
  std::string out;
  redactFreeTextInto(text, out);
  return out;
}

Status writeJsonValueScrubbed(Writer& w, const json::Value& value) {
  return writeRedacted(w, value, std::nullopt, Keys::ApartScrubbed);
}

namespace {

// A text of many lines scrubbed line by line, each by its own content
// whatever stands beside it, so a line comes out alike in every file: a
// line of JSON as a file holding only that line comes out (compact, by
// writeJsonValueScrubbed), a line that is not JSON (one cut short, a stray
// log line) as free text with every byte that is not UTF-8 as U+FFFD, a
// blank line as it stands; each keeps its line feed. Only the value of a
// quoted sensitive key reaches over lines: a line that continues a value
// the lines before it left open (after a line ending in the key's colon,
// or inside its arrays) is scrubbed as free text from there, JSON or not.
void redactLinesInto(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  std::string scrubbed;
  ScrubBuffers buffers;
  QuotedKeys keys;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (isBlankLine(line)) {
      out.append(line);
    } else {
      if (keys.open.isOpen() && !continuesValue(line, keys.open)) keys.open = {};
      if (keys.open.isOpen() || !scrubDocumentInto(line, out, buffers)) {
        scrubFreeText(line, scrubbed, Read::Text, &keys);
        if (!json_output::isValidUtf8(scrubbed)) scrubbed = asValidUtf8(std::move(scrubbed));
        out.append(scrubbed);
      }
    }
    if (end == std::string_view::npos) break;
    out.push_back('\n');
    text.remove_prefix(end + 1);
  }
}

}  // namespace

void redactJsonishTextInto(std::string_view text, std::string& out) {
  out.clear();
  ScrubBuffers buffers;
  if (scrubDocumentInto(text, out, buffers)) {
    out.push_back('\n');
    return;
  }
  redactLinesInto(text, out);
}

std::string redactJsonishText(std::string_view text) {
  std::string out;
  redactJsonishTextInto(text, out);
  return out;
}

}  // namespace vyx::bundle_redaction
