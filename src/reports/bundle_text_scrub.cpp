#include "reports/bundle_text_scrub.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text.hpp"
#include "reports/bundle_redaction.hpp"
#include "reports/bundle_scrub_common.hpp"
#include "trace/redaction.hpp"

namespace vyx::bundle_redaction {

[[gnu::always_inline]] inline std::optional<bool> KeyMemo::shortKey(std::string_view text, size_t close) {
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
    const __m128i stored = _mm_load_si128(reinterpret_cast<const __m128i*>(e.key.data()));
    return e.at == at && _mm_movemask_epi8(_mm_cmpeq_epi8(stored, key)) == 0xffff;
  };
  if (same(last)) return last.sensitive;
  if (same(earlier)) {
    std::swap(last, earlier);
    return last.sensitive;
  }
  earlier = last;
  const size_t open = close - 16 + static_cast<size_t>(at);
  _mm_store_si128(reinterpret_cast<__m128i*>(last.key.data()), key);
  last.at = at;
  last.sensitive = redaction::isSensitiveKeyName(text.substr(open + 1, close - open - 1));
  return last.sensitive;
#else
  (void)text;
  (void)close;
  return std::nullopt;
#endif
}

namespace {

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

// Whether the quote at `at` is escaped: an odd run of backslashes before it.
bool isEscapedQuote(std::string_view text, size_t at) {
  size_t slashes = 0;
  while (slashes < at && text[at - 1 - slashes] == '\\') ++slashes;
  return slashes % 2 == 1;
}

// The last double quote or line feed before `end`, npos when there is none;
// `backslash` is set when a backslash stands after it. Sixteen bytes at a
// time where SSE2 is at hand.
[[gnu::always_inline]] inline size_t lastQuoteOrLineFeed(std::string_view text, size_t end, bool& backslash) {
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

// At a colon: whether a quoted key that holds a sensitive word stands
// before it, blanks between. The key runs from the quote before the colon
// back to the quote that opens it on the same line, the first one that no
// backslash escapes; it counts as written and with its escapes decoded.
[[gnu::always_inline]] inline bool sensitiveKeyBefore(std::string_view text, size_t colon, KeyMemo& judged) {
  size_t close = colon;
  while (close > 0 && isJsonBlank(text[close - 1])) --close;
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
  return keyHoldsSensitiveWord(key, escapes);
}

}  // namespace

namespace {

constexpr size_t kTagWindow = 240;

// One pass of the free-text scrubber over a text, or over a decoded
// string of a parsed document: plain bytes are crossed in runs up to the
// next byte a rule may act on (or the one place an e-mail word can start),
// and each rule there either moves on past what it replaced or leaves the
// byte to the next rule.
class FreeTextScrub {
 public:
  FreeTextScrub(std::string_view text, std::string& out, Read read, QuotedKeys* keys)
      : outsideTags_(outsideTags(read == Read::Text && keys != nullptr)),
        insideTags_(insideTags(read == Read::Text && keys != nullptr)),
        text_(text),
        out_(out),
        keys_(read == Read::Text ? keys : nullptr),
        read_(read) {}

  void run() {
    const size_t n = text_.size();
    out_.clear();
    out_.reserve(n);
    emailStart_ = nextEmailWordStart(text_, 0);
    if (keys_ != nullptr) {
      // Nothing is left open unless the text ends inside a value or with a
      // sensitive key (not where a tag's attribute drops the rest of the
      // text).
      if (keys_->open.isOpen()) moveTo(keys_->open.walk(text_, 0, out_));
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
    if (keys_ != nullptr) {
      // A key at the text's end may have its colon on the next line.
      if (!keys_->open.isOpen() && !restDropped_ && endsWithSensitiveKey(text_, keys_->judged)) {
        keys_->open.openAfterKey();
      }
    }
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
    if (closesSensitiveKey()) return true;
    size_t quote = text_.find('"', i_);
    if (quote == std::string_view::npos) {
      moveTo(text_.size());
      restDropped_ = true;
      return true;
    }
    out_.push_back('"');
    moveTo(quote + 1);
    return true;
  }

  // Just after an attribute's opening quote: whether that quote closes a
  // quoted sensitive key whose colon follows (blanks between), as in
  // "<b password text=": ["x"]. The value of that key is then walked, not
  // dropped as the attribute's: the scrub goes on at the colon.
  bool closesSensitiveKey() {
    if (keys_ == nullptr) return false;
    size_t colon = i_;
    while (colon < text_.size() && isJsonBlank(text_[colon])) ++colon;
    if (colon == text_.size() || text_[colon] != ':' || !valueMayFollow(text_, colon) ||
        !sensitiveKeyBefore(text_, colon, keys_->judged)) {
      return false;
    }
    out_.push_back('"');
    moveTo(colon);
    return true;
  }

  // At a colon after a quoted sensitive key: the content of the string
  // there, or of every string of the array there, goes; the rest stays.
  bool keyValue() {
    if (keys_ == nullptr || !valueMayFollow(text_, i_) || !sensitiveKeyBefore(text_, i_, keys_->judged)) {
      return false;
    }
    out_.append(text_.substr(run_, i_ + 1 - run_));
    keys_->open.openAfterColon();
    moveTo(keys_->open.walk(text_, i_ + 1, out_));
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

  // The colon acts in them only where the rule of quoted keys holds.
  const ActingBytes<4> outsideTags_;
  const ActingBytes<6> insideTags_;
  const std::string_view text_;
  std::string& out_;
  // The rule of quoted sensitive keys, for a text; null for a decoded string.
  QuotedKeys* const keys_;
  // Bytes from run_ up to i_ are written as they stand when something is
  // replaced or the text ends.
  size_t run_ = 0;
  size_t i_ = 0;
  // The next place at or after i_ where an e-mail word can start.
  size_t emailStart_ = 0;
  const Read read_;
  bool sensitiveTag_ = false;
  // A tag's attribute dropped the rest of the text.
  bool restDropped_ = false;
};

}  // namespace

void scrubFreeText(std::string_view text, std::string& out, Read read, QuotedKeys* keys) {
  FreeTextScrub(text, out, read, keys).run();
}

bool sensitiveKeyEndsAt(std::string_view text, size_t end, KeyMemo& judged) {
  return sensitiveKeyBefore(text, end, judged);
}

std::string scrubbedString(std::string_view text) {
  std::string out;
  scrubFreeText(text, out, Read::Decoded);
  return out;
}

bool mayScrub(std::string_view text) {
  for (char c : text) {
    if (c == '@' || c == '<') return true;
  }
  return text::containsAsciiFolded(text, "bearer ");
}

void redactFreeTextInto(std::string_view text, std::string& out) {
  QuotedKeys keys;
  scrubFreeText(text, out, Read::Text, &keys);
}

std::string redactFreeText(std::string_view text) {
  std::string out;
  redactFreeTextInto(text, out);
  return out;
}

}  // namespace vyx::bundle_redaction
