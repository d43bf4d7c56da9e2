#include "reports/bundle_value_walk.hpp"

#include <bit>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/json.hpp"
#include "reports/bundle_scrub_common.hpp"
#include "reports/bundle_text_scrub.hpp"
#include "trace/redaction.hpp"

namespace vyx::bundle_redaction {

namespace {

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
// whole up to a blank, a comma, a bracket, a closing brace or a quote; `at`
// when the bytes there are neither.
size_t scalarEnd(std::string_view text, size_t at) {
  size_t end = at;
  while (end < text.size() && !isJsonBlank(text[end]) && text[end] != ',' && text[end] != '[' && text[end] != ']' &&
         text[end] != '}' && text[end] != '"') {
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

// A string's content as free text scrubs it, without the rule of quoted
// keys, between its quotes.
void appendScrubbedString(std::string_view content, std::string& out) {
  out.push_back('"');
  if (mayScrub(content)) {
    std::string scrubbed;
    scrubFreeText(content, scrubbed, Read::Text);
    out.append(scrubbed);
  } else {
    out.append(content);
  }
  out.push_back('"');
}

}  // namespace

bool valueMayFollow(std::string_view text, size_t colon) {
  size_t at = colon + 1;
  // Most often no blank or one space stands between.
  if (at < text.size() && text[at] == ' ') ++at;
  while (at < text.size() && isJsonBlank(text[at])) ++at;
  return at == text.size() || text[at] == '"' || text[at] == '[';
}

bool keyHoldsSensitiveWord(std::string_view key, bool escapes) {
  return redaction::isSensitiveKeyName(key) || (escapes && redaction::isSensitiveKeyName(decodedKey(key)));
}

size_t OpenValue::walk(std::string_view text, size_t at, std::string& out) {
  const size_t n = text.size();
  size_t i = at;
  while (i < n && isOpen()) {
    if (isJsonBlank(text[i])) {
      size_t next = i + 1;
      while (next < n && isJsonBlank(text[next])) ++next;
      out.append(text.substr(i, next - i));
      i = next;
      continue;
    }
    const size_t next = step(text, i, out);
    if (next == i) {
      *this = {};
      break;
    }
    i = next;
  }
  return i;
}

size_t OpenValue::step(std::string_view text, size_t at, std::string& out) {
  const char c = text[at];
  switch (next_) {
    case Next::Nothing: return at;
    case Next::KeyColon:
      if (c != ':' || !valueMayFollow(text, at)) return at;
      out.push_back(':');
      next_ = Next::KeyValue;
      return at + 1;
    case Next::KeyValue:
      // An object right under the key is left to the scrubber: its members
      // answer to their own names there.
      if (c != '"' && c != '[') return at;
      return value(text, at, true, out);
    case Next::Element:
      if (c == ',') {
        out.push_back(',');
        return at + 1;
      }
      if (c == ']') {
        out.push_back(']');
        leave();
        return at + 1;
      }
      return value(text, at, innermostHides(), out);
    case Next::MemberName:
      if (c == '}') {
        out.push_back('}');
        leave();
        return at + 1;
      }
      return c == '"' ? memberName(text, at, out) : at;
    case Next::MemberColon:
      if (c != ':') return at;
      out.push_back(':');
      next_ = Next::MemberValue;
      return at + 1;
    case Next::MemberValue: return value(text, at, secretMember_, out);
    case Next::Comma:
      if (c != ',' && c != '}') return at;
      out.push_back(c);
      if (c == '}') {
        leave();
      } else {
        next_ = Next::MemberName;
      }
      return at + 1;
  }
  return at;
}

size_t OpenValue::value(std::string_view text, size_t at, bool hidden, std::string& out) {
  const char c = text[at];
  if (c == '"') return string(text, at, hidden, out);
  if (c == '[' || c == '{') {
    if (!enter(c == '{', hidden)) return at;
    out.push_back(c);
    return at + 1;
  }
  const size_t end = scalarEnd(text, at);
  if (end == at) return at;
  out.append(text.substr(at, end - at));
  valueRead();
  return end;
}

size_t OpenValue::string(std::string_view text, size_t at, bool hidden, std::string& out) {
  const StringEnd end = jsonStringEnd(text, at);
  if (!hidden) {
    if (!end.closed) return at;
    appendScrubbedString(text.substr(at + 1, end.at - at - 1), out);
    valueRead();
    return end.at + 1;
  }
  out.push_back('"');
  out.append(kSecretMarker);
  if (!end.closed) {
    *this = {};
    return end.at;
  }
  out.push_back('"');
  valueRead();
  return end.at + 1;
}

size_t OpenValue::memberName(std::string_view text, size_t at, std::string& out) {
  const StringEnd end = jsonStringEnd(text, at);
  if (!end.closed) return at;
  const std::string_view name = text.substr(at + 1, end.at - at - 1);
  secretMember_ = keyHoldsSensitiveWord(name, name.find('\\') != std::string_view::npos);
  appendScrubbedString(name, out);
  next_ = Next::MemberColon;
  return end.at + 1;
}

bool OpenValue::enter(bool object, bool hidden) {
  if (depth_ == kMaxDepth) return false;
  const uint64_t bit = uint64_t{1} << depth_;
  ++depth_;
  objects_ = object ? objects_ | bit : objects_ & ~bit;
  // An object's members answer to their own names.
  hidden_ = hidden && !object ? hidden_ | bit : hidden_ & ~bit;
  next_ = object ? Next::MemberName : Next::Element;
  return true;
}

void OpenValue::leave() {
  --depth_;
  valueRead();
}

void OpenValue::valueRead() {
  if (depth_ == 0) {
    *this = {};
  } else {
    next_ = innermostIsObject() ? Next::Comma : Next::Element;
  }
}

bool OpenValue::continuesWith(std::string_view line) const {
  size_t at = 0;
  while (at < line.size() && isJsonBlank(line[at])) ++at;
  if (at == line.size() || !isOpen()) return false;
  // The walk takes the first byte that is no blank, or nothing.
  OpenValue trial = *this;
  std::string scratch;
  return trial.step(line, at, scratch) > at;
}

}  // namespace vyx::bundle_redaction
