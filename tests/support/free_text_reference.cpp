#include "free_text_reference.hpp"

#include <algorithm>
#include <string>

#include "base/text.hpp"
#include "json/json.hpp"

namespace vyx::bundle_redaction {

namespace {

bool isDelimiter(char c) { return std::string_view("\t\n\r \"'),;<=>").find(c) != std::string_view::npos; }

bool holdsSensitiveWord(std::string_view text) {
  for (std::string_view word :
       {"password", "token", "secret", "authorization", "auth", "cookie", "apikey", "api_key", "api-key", "bearer"}) {
    if (text::containsAsciiFolded(text, word)) return true;
  }
  return false;
}

bool looksLikeEmail(std::string_view word) {
  if (word.size() < 5 || word.size() > 254) return false;
  if (word.find_first_of(std::string_view("\t\n\r \"'<>")) != std::string_view::npos) return false;
  size_t at = word.find('@');
  if (at == std::string_view::npos || at == 0 || word.size() - at - 1 < 3) return false;
  return word.find('.', at + 1) != std::string_view::npos;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A JSON escape at the start of the text is kept whole.
size_t jsonEscapeLength(std::string_view text) {
  if (text.size() < 2 || text[0] != '\\') return 0;
  if (std::string_view("\"\\/bfnrt").find(text[1]) != std::string_view::npos) return 2;
  if (text[1] != 'u') return 0;
  size_t n = 2;
  while (n < text.size() && n < 6 && isHexDigit(text[n])) ++n;
  return n;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A JSON escape decoded as far as a key's words go: an ASCII character as
// itself, any other as a byte that is no letter.
std::string decodeKey(std::string_view key) {
  std::string out;
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c != '\\' || i + 1 == key.size()) {
      out.push_back(c);
      continue;
    }
    char e = key[i + 1];
    size_t simple = std::string_view("\"\\/bfnrt").find(e);
    if (simple != std::string_view::npos) {
      out.push_back("\"\\/\b\f\n\r\t"[simple]);
      ++i;
    } else if (e == 'u' && i + 6 <= key.size() && std::all_of(key.begin() + i + 2, key.begin() + i + 6, isHexDigit)) {
      unsigned long code = std::stoul(std::string(key.substr(i + 2, 4)), nullptr, 16);
      out.push_back(code < 0x80 ? static_cast<char>(code) : '\x80');
      i += 5;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A string's content with its escapes decoded as the JSON reader decodes
// them; a backslash that starts no escape stays.
std::string decodeString(std::string_view content) {
  std::string out;
  for (size_t i = 0; i < content.size();) {
    if (content[i] != '\\') {
      out.push_back(content[i++]);
      continue;
    }
    size_t at = i + 1;
    if (!vyx::json::decodeEscape(content, at, out)) {
      out.push_back('\\');
      ++i;
    } else {
      i = at;
    }
  }
  return out;
}

// A run of 40 or more letters, digits, "-", "_" and "." holding two full
// stops with a byte after the second.
bool holdsSignedToken(std::string_view value) {
  auto tokenByte = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  };
  for (size_t i = 0; i < value.size();) {
    size_t end = i;
    while (end < value.size() && tokenByte(value[end])) ++end;
    std::string_view run = value.substr(i, end - i);
    size_t first = run.find('.');
    size_t second = first == std::string_view::npos ? first : run.find('.', first + 1);
    if (run.size() >= 40 && second != std::string_view::npos && second + 1 < run.size()) return true;
    i = end == i ? i + 1 : end;
  }
  return false;
}

// The name of an element or a screen: the signed-token shape is never
// judged under it, nor under "id" in a selector object.
bool namesElement(std::string_view name, bool inSelector) {
  for (std::string_view element :
       {"className", "resourceId", "contentDesc", "contentDescContains", "activePackage", "activeActivity"}) {
    if (name == element) return true;
  }
  return inSelector && name == "id";
}

// The string rule of a file that parses for a string that no sensitive
// name hides: its marker, or nothing.
std::string stringRule(std::string_view decoded, bool tokenShape) {
  if (decoded.size() >= 7 && text::containsAsciiFolded(decoded, "bearer ")) return "[REDACTED:token]";
  if (tokenShape && holdsSignedToken(decoded)) return "[REDACTED:token]";
  if (looksLikeEmail(decoded)) return "[REDACTED:email]";
  return {};
}

// At a colon: a quoted key before it, blanks between, that holds a sensitive
// word as written or decoded; it opens at the nearest quote before it on its
// line after an even run of backslashes.
bool sensitiveKeyBefore(std::string_view text, size_t colon) {
  size_t close = colon;
  while (close > 0 && isBlank(text[close - 1])) --close;
  if (close == 0 || text[close - 1] != '"') return false;
  --close;
  for (size_t j = close; j-- > 0;) {
    if (text[j] == '\n') return false;
    if (text[j] != '"') continue;
    size_t slashes = 0;
    while (slashes < j && text[j - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 1) continue;
    std::string_view key = text.substr(j + 1, close - j - 1);
    return holdsSensitiveWord(key) || holdsSensitiveWord(decodeKey(key));
  }
  return false;
}

bool isScalar(std::string_view word) {
  if (word == "true" || word == "false" || word == "null") return true;
  if (word == "NaN" || word == "Infinity" || word == "-Infinity") return true;
  if (word.empty() || !(word[0] == '-' || (word[0] >= '0' && word[0] <= '9'))) return false;
  return word.find_first_not_of("0123456789+-.eE") == std::string_view::npos;
}

std::string redactLine(std::string_view text, ReferenceOpen& open, bool quotedKeys);

// The value is done; whether the line is a JSON document of its own stays
// for the rest of the line.
void closeValue(ReferenceOpen& open) {
  const bool document = open.lineIsDocument;
  open = {};
  open.lineIsDocument = document;
}

// The end of the string that opens at i: its closing quote, or the line
// feed or the text's end that cuts it short.
size_t stringEnd(std::string_view text, size_t i) {
  size_t end = i + 1;
  while (end < text.size() && text[end] != '"' && text[end] != '\n') {
    end += text[end] == '\\' && end + 1 < text.size() && text[end + 1] != '\n' ? 2 : 1;
  }
  return end;
}

// A string that is not hidden: its content as free text without the rule
// of quoted keys.
std::string scrubbedString(std::string_view content) {
  ReferenceOpen none;
  return "\"" + redactLine(content, none, false) + "\"";
}

void afterValue(ReferenceOpen& open) {
  if (open.frames.empty()) {
    closeValue(open);
  } else {
    open.next = open.frames.back() == 'o' || open.frames.back() == 's' ? ',' : 'e';
  }
}

// One step of the walk at a byte that is no blank: where it goes on, or i
// when the value does not take the byte.
size_t stepValue(std::string_view text, size_t i, ReferenceOpen& open, std::string& out) {
  const char c = text[i];
  const char next = open.next;
  if (next == 'd') {
    if (c == '"') {
      size_t end = stringEnd(text, i);
      bool closed = end < text.size() && text[end] == '"';
      out.append(closed ? "\"[REDACTED:secret]\"" : "\"[REDACTED:secret]");
      if (!closed) {
        closeValue(open);
        return end;
      }
      return end + 1;
    }
    if (c == '[' || c == '{') {
      open.frames.push_back('d');
    } else if (c == ']' || c == '}') {
      open.frames.pop_back();
      if (open.frames.empty()) closeValue(open);
    } else if (c != ',' && c != ':') {
      size_t end = text.find_first_of(std::string_view(" \t\n\r,[]}\""), i);
      std::string_view word = text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
      if (!isScalar(word)) return i;
      out.append(word);
      return i + word.size();
    }
    out.push_back(c);
    return i + 1;
  }
  if (next == ':' || next == 'c') {
    size_t value = text.find_first_not_of(" \t\n\r", i + 1);
    bool follows = value == std::string_view::npos || text[value] == '"' || text[value] == '[';
    if (c != ':' || (next == ':' && !follows)) return i;
    out.push_back(c);
    open.next = next == ':' ? 'v' : 'm';
    return i + 1;
  }
  if (next == 'n' || next == ',') {
    if (c == '}') {
      out.push_back(c);
      open.frames.pop_back();
      afterValue(open);
      return i + 1;
    }
    if (next == ',') {
      if (c != ',') return i;
      out.push_back(c);
      open.next = 'n';
      return i + 1;
    }
    size_t end = stringEnd(text, i);
    if (c != '"' || end == text.size() || text[end] != '"') return i;
    std::string_view name = text.substr(i + 1, end - i - 1);
    open.member = decodeString(name);
    open.secretMember = holdsSensitiveWord(name) || holdsSensitiveWord(decodeKey(name));
    std::string marker = open.lineIsDocument ? stringRule(decodeString(name), true) : std::string();
    out.append(marker.empty() ? scrubbedString(name) : "\"" + marker + "\"");
    open.next = 'c';
    return end + 1;
  }
  if (next == 'e' && (c == ',' || c == ']')) {
    out.push_back(c);
    if (c == ']') {
      open.frames.pop_back();
      afterValue(open);
    }
    return i + 1;
  }
  if (next == 'v' && c != '"' && c != '[') return i;
  // Where the value stands: hidden; under the name of an element; opening
  // a selector ('s') or a list of selectors ('l').
  bool hidden = next == 'v';
  bool element = false;
  char opens = 0;
  if (next == 'e') {
    hidden = open.frames.back() == 'h';
    element = open.frames.back() == 'n';
    if (open.frames.back() == 'l') opens = 's';
  } else if (next == 'm') {
    bool inSelector = open.frames.back() == 's';
    hidden = open.secretMember;
    element = namesElement(open.member, inSelector);
    if (open.member == "selector") opens = 's';
    if (open.member == "selectors") opens = 'l';
  }
  if (c == '"') {
    size_t end = stringEnd(text, i);
    bool closed = end < text.size() && text[end] == '"';
    if (hidden) {
      out.append(closed ? "\"[REDACTED:secret]\"" : "\"[REDACTED:secret]");
      if (!closed) {
        closeValue(open);
        return end;
      }
    } else {
      if (!closed) return i;
      std::string_view content = text.substr(i + 1, end - i - 1);
      std::string marker = stringRule(decodeString(content), open.lineIsDocument || !element);
      out.append(marker.empty() ? scrubbedString(content) : "\"" + marker + "\"");
    }
    afterValue(open);
    return end + 1;
  }
  if (c == '[' || c == '{') {
    if (open.frames.size() >= 64) {
      open.frames.push_back('d');
      open.next = 'd';
    } else if (c == '{') {
      open.frames.push_back(opens == 's' ? 's' : 'o');
      open.next = 'n';
    } else {
      open.frames.push_back(hidden ? 'h' : element ? 'n' : opens == 'l' ? 'l' : 'a');
      open.next = 'e';
    }
    out.push_back(c);
    return i + 1;
  }
  size_t end = text.find_first_of(std::string_view(" \t\n\r,[]}\""), i);
  std::string_view word = text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
  if (!isScalar(word)) return i;
  out.append(word);
  afterValue(open);
  return i + word.size();
}

// The value of a sensitive key walked from i as `open` says it stands:
// returns where the walk stops, `open` closed unless the text ended in it.
size_t walkValue(std::string_view text, size_t i, ReferenceOpen& open, std::string& out) {
  while (i < text.size() && open.isOpen()) {
    if (isBlank(text[i])) {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    size_t next = stepValue(text, i, open, out);
    if (next == i) {
      closeValue(open);
      break;
    }
    i = next;
  }
  return i;
}

// The e-mail word at i, when there is one: its end.
size_t emailWordEnd(std::string_view text, size_t i) {
  size_t end = i;
  while (end < text.size() && !isDelimiter(text[end]) && text[end] != '\\') ++end;
  return looksLikeEmail(text.substr(i, end - i)) ? end : std::string_view::npos;
}

}  // namespace

std::string referenceRedactFreeText(std::string_view text) {
  ReferenceOpen open;
  return redactLine(text, open, true);
}

bool referenceContinuesValue(std::string_view line, const ReferenceOpen& open) {
  size_t first = 0;
  while (first < line.size() && isBlank(line[first])) ++first;
  ReferenceOpen copy = open;
  std::string unused;
  return copy.isOpen() && walkValue(line, 0, copy, unused) > first;
}

ReferenceOpen referenceOpenAtEnd(std::string_view line) {
  ReferenceOpen open;
  if (sensitiveKeyBefore(line, line.size())) open.next = ':';
  return open;
}

std::string referenceRedactLine(std::string_view text, ReferenceOpen& open) { return redactLine(text, open, true); }

namespace {

std::string redactLine(std::string_view text, ReferenceOpen& open, bool quotedKeys) {
  std::string out;
  bool sensitiveTag = false;
  size_t i = open.isOpen() ? walkValue(text, 0, open, out) : 0;
  while (i < text.size()) {
    std::string_view rest = text.substr(i);
    char c = text[i];
    if (size_t escape = jsonEscapeLength(rest); escape > 0) {
      out.append(rest.substr(0, escape));
      i += escape;
      // A word starts after an escape.
      if (size_t end = emailWordEnd(text, i); end != std::string_view::npos) {
        out.append("[REDACTED:email]");
        i = end;
      }
      continue;
    }
    if (c == '>') {
      sensitiveTag = false;
    } else if (c == '<') {
      std::string_view window = rest.substr(0, 241);
      sensitiveTag = holdsSensitiveWord(window.substr(0, window.find('>')));
    } else if (sensitiveTag && (rest.starts_with("text=\"") || rest.starts_with("content-desc=\""))) {
      size_t opening = rest.find('"') + 1;
      out.append(rest.substr(0, opening));
      out.append("[REDACTED:secret]");
      // The quote may close a sensitive key: its colon and value follow.
      size_t colon = text.find_first_not_of(" \t\n\r", i + opening);
      if (quotedKeys && colon != std::string_view::npos && text[colon] == ':') {
        size_t value = text.find_first_not_of(" \t\n\r", colon + 1);
        if ((value == std::string_view::npos || text[value] == '"' || text[value] == '[') &&
            sensitiveKeyBefore(text, colon)) {
          out.push_back('"');
          i = colon;
          continue;
        }
      }
      size_t quote = text.find('"', i + opening);
      if (quote == std::string_view::npos) return out;
      out.push_back('"');
      i = quote + 1;
      continue;
    }
    if (c == ':' && quotedKeys) {
      // A string or an array follows, or nothing but blanks.
      size_t value = text.find_first_not_of(" \t\n\r", i + 1);
      if ((value == std::string_view::npos || text[value] == '"' || text[value] == '[') &&
          sensitiveKeyBefore(text, i)) {
        out.push_back(c);
        closeValue(open);
        open.next = 'v';
        i = walkValue(text, i + 1, open, out);
        continue;
      }
    }
    if (i == 0 || isDelimiter(text[i - 1])) {
      if (size_t end = emailWordEnd(text, i); end != std::string_view::npos) {
        out.append("[REDACTED:email]");
        i = end;
        continue;
      }
    }
    if (rest.size() >= 7 && text::containsAsciiFolded(rest.substr(0, 7), "bearer ")) {
      size_t stop = text.find_first_of(std::string_view("\"'<>\\"), i);
      out.append("[REDACTED:token]");
      i = stop == std::string_view::npos ? text.size() : stop;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  // A key at the end may have its colon on the next line.
  if (quotedKeys && !open.isOpen() && sensitiveKeyBefore(text, text.size())) open.next = ':';
  return out;
}

}  // namespace

}  // namespace vyx::bundle_redaction
