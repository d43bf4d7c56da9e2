#include "trace/redaction.hpp"

#include <algorithm>
#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text.hpp"
#include "base/writer.hpp"
#include "json/json_output.hpp"
#include "json/json_sink.hpp"

namespace vyx::redaction {

namespace {

using namespace json_output;

constexpr std::string_view kSensitiveKeyWords[] = {"password", "token",  "secret",  "authorization", "auth",
                                                   "cookie",   "apikey", "api_key", "api-key",       "bearer"};

// For each byte, the words (as bits of kSensitiveKeyWords) that have it, in
// either letter case, as their first and as their second letter.
constexpr auto wordsWithLetterAt(size_t at) {
  std::array<uint16_t, 256> t{};
  for (size_t w = 0; w < std::size(kSensitiveKeyWords); ++w) {
    auto c = static_cast<unsigned char>(kSensitiveKeyWords[w][at]);
    t[c] = static_cast<uint16_t>(t[c] | (1u << w));
    t[c - 32] = static_cast<uint16_t>(t[c - 32] | (1u << w));
  }
  return t;
}
constexpr auto kWordsStartingWith = wordsWithLetterAt(0);
constexpr auto kWordsWithSecond = wordsWithLetterAt(1);
constexpr size_t kShortestWord = 4;  // "auth"

// The first two letters of the words, each pair once.
constexpr std::string_view kWordPairs[] = {"pa", "to", "se", "au", "co", "ap", "be"};
static_assert([] {
  for (std::string_view word : kSensitiveKeyWords) {
    if (word.size() < kShortestWord || std::ranges::find(kWordPairs, word.substr(0, 2)) == std::end(kWordPairs)) {
      return false;
    }
  }
  return true;
}());

// Whether one of the words begins at `at` (at least kShortestWord bytes
// before the key's end), trying only those that begin with the two bytes
// there.
inline bool wordStartsAt(std::string_view key, size_t at) {
  unsigned words = kWordsStartingWith[static_cast<unsigned char>(key[at])] &
                   kWordsWithSecond[static_cast<unsigned char>(key[at + 1])];
  while (words != 0) {
    std::string_view word = kSensitiveKeyWords[std::countr_zero(words)];
    words &= words - 1;
    if (key.size() - at < word.size()) continue;
    size_t j = 2;
    while (j < word.size() && text::asciiLower(key[at + j]) == word[j]) ++j;
    if (j == word.size()) return true;
  }
  return false;
}

// Whether any of the words occurs in the key: one pass over the key, trying
// words only where two bytes begin one. Keys are short, but the bundle
// redaction asks it of the first 240 bytes of every tag: sixteen positions
// at a time where SSE2 is at hand.
bool isSensitiveKey(std::string_view key) {
  if (key.size() < kShortestWord) return false;
  const size_t lastStart = key.size() - kShortestWord;
  size_t i = 0;
#if defined(__SSE2__)
  // Both bytes of a pair, with bit 5 set: A-Z become a-z, and no other byte
  // becomes a lower-case letter.
  const char* p = key.data();
  const __m128i fold = _mm_set1_epi8(0x20);
  for (; i + 17 <= key.size() && i <= lastStart; i += 16) {
    __m128i first = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), fold);
    __m128i second = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1)), fold);
    __m128i hits = _mm_setzero_si128();
    for (std::string_view pair : kWordPairs) {
      hits = _mm_or_si128(hits, _mm_and_si128(_mm_cmpeq_epi8(first, _mm_set1_epi8(pair[0])),
                                              _mm_cmpeq_epi8(second, _mm_set1_epi8(pair[1]))));
    }
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0; mask &= mask - 1) {
      size_t at = i + static_cast<size_t>(std::countr_zero(mask));
      if (at <= lastStart && wordStartsAt(key, at)) return true;
    }
  }
#endif
  for (; i <= lastStart; ++i) {
    if (wordStartsAt(key, i)) return true;
  }
  return false;
}

bool matchesDenylist(std::string_view value, const TextRules& rules) {
  for (const std::string& deny : rules.denylistText) {
    if (deny.empty() || deny.size() > value.size()) continue;
    if (!text::containsAsciiFolded(value, deny)) continue;
    for (const std::string& allow : rules.allowlistText) {
      if (!allow.empty() && text::containsAsciiFolded(value, allow)) return false;
    }
    return true;
  }
  return false;
}

// The bytes a signed web token is made of: ASCII letters, digits, "-", "_"
// and the full stops between its parts.
constexpr auto kTokenByte = [] {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<size_t>(c)] = true;
  t['-'] = t['_'] = t['.'] = true;
  return t;
}();

inline bool isTokenByte(char c) { return kTokenByte[static_cast<unsigned char>(c)]; }

// The bytes an e-mail address never holds, as bits: kNeverInEmail for
// every caller, kQuote where quotes are refused.
constexpr uint8_t kNeverInEmail = 1;
constexpr uint8_t kQuote = 2;
constexpr auto kEmailByte = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned char c : std::string_view(" \t\n\r<>")) t[c] = kNeverInEmail;
  t['"'] = t['\''] = kQuote;
  return t;
}();

// Whether a whole run of token bytes has the token's shape: long enough,
// and a second full stop that is not its last byte.
bool isTokenRun(std::string_view run) {
  if (run.size() < kDottedTokenBytes) return false;
  size_t first = run.find('.');
  if (first == std::string_view::npos) return false;
  size_t second = run.find('.', first + 1);
  return second != std::string_view::npos && second + 1 < run.size();
}

// A string is judged as it is stored: with every ill-formed UTF-8 subpart
// already replaced by U+FFFD, so that the marker a value gets does not
// depend on which writer stored it.
Status putRedactedString(Sink& s, std::string_view key, bool inSelector, bool secret, std::string_view value,
                         const TextRules& rules) {
  if (secret) return s.put(kSecretMarkerJson);
  StringWriter stored;
  if (!isValidUtf8(value)) {
    VYX_TRY(writeValidUtf8(stored, value));
    value = stored.str();
  }
  if (matchesDenylist(value, rules)) return s.put("\"[REDACTED:custom]\"");
  if (value.size() >= 7 && text::containsAsciiFolded(value, "bearer ")) return s.put("\"[REDACTED:token]\"");
  if (judgesTokenShape(key, inSelector) && looksLikeDottedToken(value)) return s.put("\"[REDACTED:token]\"");
  if (looksLikeEmail(value, EmailQuotes::Allowed)) return s.put("\"[REDACTED:email]\"");
  return putString(s, value);
}

// One word of a log line: the e-mail marker for an address, else the word
// with each dotted-token run replaced.
Status putLogWord(Sink& s, std::string_view word) {
  if (looksLikeEmail(word, EmailQuotes::Allowed)) return s.put("[REDACTED:email]");
  size_t done = 0;
  while (auto run = findDottedTokenRun(word, done)) {
    VYX_TRY(putStringContent(s, word.substr(done, run->begin - done)));
    VYX_TRY(s.put("[REDACTED:token]"));
    done = run->end;
  }
  return putStringContent(s, word.substr(done));
}

// One log line, without its line feed.
Status putLogLine(Sink& s, std::string_view line, const TextRules& rules) {
  if (isSensitiveKey(line)) return s.put(kSecretMarker);
  if (matchesDenylist(line, rules)) return s.put("[REDACTED:custom]");
  size_t i = 0;
  while (i < line.size()) {
    size_t end = i;
    while (end < line.size() && !isFreeTextDelimiter(line[end])) ++end;
    if (end > i) {
      VYX_TRY(putLogWord(s, line.substr(i, end - i)));
      i = end;
      continue;
    }
    // A run of delimiters is copied as it stands.
    while (end < line.size() && isFreeTextDelimiter(line[end])) ++end;
    VYX_TRY(putStringContent(s, line.substr(i, end - i)));
    i = end;
  }
  return {};
}

// Every string through the configuration's text rules, a string under a
// sensitive key as the secret marker.
class RuleHooks final : public ValueHooks {
 public:
  explicit RuleHooks(const TextRules& rules) : rules_(rules) {}
  // Strings are only ever written into the Sink that putValue holds.
  Status string(Writer& w, std::string_view value, const JsonPlace& place) override {
    std::string_view name = place.key.value_or(std::string_view());
    return putRedactedString(static_cast<Sink&>(w), name, place.inSelector, isSensitiveKey(name), value, rules_);
  }

 private:
  const TextRules& rules_;
};

Status writeRedactedString(Writer& w, std::string_view key, bool inSelector, bool force, std::string_view value,
                           const TextRules& rules) {
  Sink s(w);
  VYX_TRY(putRedactedString(s, key, inSelector, force || isSensitiveKey(key), value, rules));
  return s.flush();
}

Status writeValueRedacted(Writer& w, const json::Value& value, const JsonPlace& place, const TextRules& rules) {
  RuleHooks hooks(rules);
  return writeJsonValue(w, value, hooks, place);
}

}  // namespace

Status writeRedactedJsonStringForKeyWithRules(Writer& w, std::string_view key, std::string_view value, bool force,
                                              const TextRules& rules) {
  return writeRedactedString(w, key, false, force, value, rules);
}

Status writeRedactedLogJsonString(Writer& w, std::string_view log, const TextRules& rules) {
  Sink s(w);
  VYX_TRY(s.putByte('"'));
  for (;;) {
    size_t end = log.find('\n');
    VYX_TRY(putLogLine(s, log.substr(0, end), rules));
    if (end == std::string_view::npos) break;
    VYX_TRY(s.put("\\n"));
    log.remove_prefix(end + 1);
  }
  VYX_TRY(s.putByte('"'));
  return s.flush();
}

bool isSensitiveKeyName(std::string_view key) { return isSensitiveKey(key); }

std::optional<TextSpan> findDottedTokenRun(std::string_view text, size_t from) {
  size_t i = from;
  while (i < text.size()) {
    if (!isTokenByte(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && isTokenByte(text[end])) ++end;
    if (isTokenRun(text.substr(i, end - i))) return TextSpan{i, end};
    i = end;
  }
  return std::nullopt;
}

bool looksLikeEmail(std::string_view bytes, EmailQuotes quotes) {
  if (bytes.size() < 5 || bytes.size() > 254) return false;
  const uint8_t refused = quotes == EmailQuotes::Refused ? kNeverInEmail | kQuote : kNeverInEmail;
  for (char c : bytes) {
    if ((kEmailByte[static_cast<unsigned char>(c)] & refused) != 0) return false;
  }
  size_t at = bytes.find('@');
  if (at == std::string_view::npos || at == 0 || at + 3 >= bytes.size()) return false;
  return bytes.find('.', at + 1) != std::string_view::npos;
}

bool looksLikeDottedToken(std::string_view value) {
  // A shorter value cannot hold a run long enough.
  return value.size() >= kDottedTokenBytes && findDottedTokenRun(value).has_value();
}

Status writeJsonValueRedacted(Writer& w, const json::Value& value, std::string_view key, const TextRules& rules) {
  return writeValueRedacted(w, value, JsonPlace::member(key, false), rules);
}

}  // namespace vyx::redaction

namespace vyx {

Status JsonRedaction::writeString(Writer& w, const JsonPlace& place, std::string_view value) const {
  return redaction::writeRedactedString(w, place.key.value_or(""), place.inSelector, false, value, rules);
}

Status JsonRedaction::writeValue(Writer& w, const json::Value& value, const JsonPlace& place) const {
  return redaction::writeValueRedacted(w, value, place, rules);
}

void JsonRedaction::topLevelString(std::string_view key, std::string_view value) const {
  if (onTopLevelString) onTopLevelString(key, value);
}

}  // namespace vyx
