#include "reports/bundle_value_walk.hpp"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/json.hpp"
#include "reports/bundle_scrub_common.hpp"
#include "reports/bundle_text_scrub.hpp"
#include "trace/redaction.hpp"

namespace vyx::bundle_redaction {

namespace {

// A key or a string with its JSON escapes decoded ("\u0070" as "p"); a
// backslash that starts no escape stays as it is.
std::string decodedString(std::string_view key) {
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

// The end of the number or the literal at `at`, taken whole up to a blank,
// a comma, a bracket, a closing brace or a quote; `at` when the bytes there
// are neither. The literals are JSON's (true, false, null) and the words
// that common JSON writers put in place of a number that has no JSON form
// (NaN, Infinity, -Infinity).
size_t scalarEnd(std::string_view text, size_t at) {
  size_t end = at;
  while (end < text.size() && !isJsonBlank(text[end]) && text[end] != ',' && text[end] != '[' && text[end] != ']' &&
         text[end] != '}' && text[end] != '"') {
    ++end;
  }
  std::string_view word = text.substr(at, end - at);
  for (std::string_view literal : {"true", "false", "null", "NaN", "Infinity", "-Infinity"}) {
    if (word == literal) return end;
  }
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

// A string that no sensitive name hides: the string rule of a parsed file,
// judged by its decoded bytes as a parsed file judges it, the signed-token
// shape where `judgesTokenShape`; else its content scrubbed.
void appendJudgedString(std::string_view content, bool judgesTokenShape, std::string& out) {
  const std::string decoded = content.find('\\') != std::string_view::npos ? decodedString(content) : std::string();
  const std::string_view marker = stringRuleMarker(decoded.empty() ? content : decoded, false, judgesTokenShape);
  if (marker.empty()) {
    appendScrubbedString(content, out);
    return;
  }
  out.push_back('"');
  out.append(marker);
  out.push_back('"');
}

}  // namespace

bool keyHoldsSensitiveWord(std::string_view key, bool escapes) {
  return redaction::isSensitiveKeyName(key) || (escapes && redaction::isSensitiveKeyName(decodedString(key)));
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
      close();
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
      return value(text, at, Place{.hidden = true}, out);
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
      return value(text, at, elementPlace(), out);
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
    case Next::MemberValue: return value(text, at, Place{secretMember_, memberNamesElement_, memberOpens_}, out);
    case Next::Comma:
      if (c != ',' && c != '}') return at;
      out.push_back(c);
      if (c == '}') {
        leave();
      } else {
        next_ = Next::MemberName;
      }
      return at + 1;
    case Next::Deeper: return stepDeeper(text, at, out);
  }
  return at;
}

size_t OpenValue::stepDeeper(std::string_view text, size_t at, std::string& out) {
  const char c = text[at];
  switch (c) {
    case '"': return hiddenString(text, at, out);
    case '[':
    case '{': ++depth_; break;
    case ']':
    case '}':
      if (--depth_ == 0) close();
      break;
    case ',':
    case ':': break;
    default: {
      const size_t end = scalarEnd(text, at);
      out.append(text.substr(at, end - at));
      return end;
    }
  }
  out.push_back(c);
  return at + 1;
}

OpenValue::Place OpenValue::elementPlace() const {
  const uint8_t array = innermost();
  return {(array & kHides) != 0, (array & kNamesElements) != 0,
          (array & kSelectors) != 0 ? JsonPlace::Opens::Selector : JsonPlace::Opens::Nothing};
}

size_t OpenValue::value(std::string_view text, size_t at, const Place& place, std::string& out) {
  const char c = text[at];
  if (c == '"') return string(text, at, place, out);
  if (c == '{') {
    // An object's members answer to their own names.
    enter(kObject | (place.opens == JsonPlace::Opens::Selector ? kSelectors : 0));
  } else if (c == '[') {
    enter((place.hidden ? kHides : 0) | (place.namesElement ? kNamesElements : 0) |
          (place.opens == JsonPlace::Opens::SelectorList ? kSelectors : 0));
  } else {
    const size_t end = scalarEnd(text, at);
    if (end == at) return at;
    out.append(text.substr(at, end - at));
    valueRead();
    return end;
  }
  out.push_back(c);
  return at + 1;
}

size_t OpenValue::string(std::string_view text, size_t at, const Place& place, std::string& out) {
  if (place.hidden) return hiddenString(text, at, out);
  const StringEnd end = jsonStringEnd(text, at);
  if (!end.closed) return at;
  appendJudgedString(text.substr(at + 1, end.at - at - 1), lineIsADocument_ || !place.namesElement, out);
  valueRead();
  return end.at + 1;
}

size_t OpenValue::hiddenString(std::string_view text, size_t at, std::string& out) {
  const StringEnd end = jsonStringEnd(text, at);
  out.push_back('"');
  out.append(kSecretMarker);
  if (!end.closed) {
    close();
    return end.at;
  }
  out.push_back('"');
  if (next_ != Next::Deeper) valueRead();
  return end.at + 1;
}

size_t OpenValue::memberName(std::string_view text, size_t at, std::string& out) {
  const StringEnd end = jsonStringEnd(text, at);
  if (!end.closed) return at;
  const std::string_view raw = text.substr(at + 1, end.at - at - 1);
  const bool escapes = raw.find('\\') != std::string_view::npos;
  const std::string decoded = escapes ? decodedString(raw) : std::string();
  const std::string_view name = escapes ? std::string_view(decoded) : raw;
  const bool inSelector = (innermost() & kSelectors) != 0;
  secretMember_ = keyHoldsSensitiveWord(raw, escapes);
  memberNamesElement_ = !redaction::judgesTokenShape(name, inSelector);
  memberOpens_ = JsonPlace::member(name, inSelector).opens;
  // On a line that is a JSON document of its own, a name may be that
  // document's string value.
  if (lineIsADocument_) {
    appendJudgedString(raw, true, out);
  } else {
    appendScrubbedString(raw, out);
  }
  next_ = Next::MemberColon;
  return end.at + 1;
}

void OpenValue::enter(uint8_t kind) {
  if (depth_ >= kMaxDepth) {
    // Deeper than the walk keeps: every string hidden up to the value's end.
    next_ = Next::Deeper;
    ++depth_;
    return;
  }
  frames_[depth_++] = kind;
  next_ = (kind & kObject) != 0 ? Next::MemberName : Next::Element;
}

void OpenValue::leave() {
  --depth_;
  valueRead();
}

void OpenValue::valueRead() {
  if (depth_ == 0) {
    close();
  } else {
    next_ = (innermost() & kObject) != 0 ? Next::Comma : Next::Element;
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
