#include "free_text_reference.hpp"

#include "base/text.hpp"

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

// The e-mail word at i, when there is one: its end.
size_t emailWordEnd(std::string_view text, size_t i) {
  size_t end = i;
  while (end < text.size() && !isDelimiter(text[end]) && text[end] != '\\') ++end;
  return looksLikeEmail(text.substr(i, end - i)) ? end : std::string_view::npos;
}

}  // namespace

std::string referenceRedactFreeText(std::string_view text) {
  std::string out;
  bool sensitiveTag = false;
  size_t i = 0;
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
      size_t quote = text.find('"', i + opening);
      if (quote == std::string_view::npos) return out;
      out.push_back('"');
      i = quote + 1;
      continue;
    }
    if (c == ':') {
      // "<key with a sensitive word>" <blanks> : <blanks> "<value>"
      size_t keyEnd = i;
      while (keyEnd > 0 && isBlank(text[keyEnd - 1])) --keyEnd;
      size_t value = i + 1;
      while (value < text.size() && isBlank(text[value])) ++value;
      if (keyEnd >= 2 && text[keyEnd - 1] == '"' && value < text.size() && text[value] == '"') {
        size_t keyStart = text.find_last_of("\"\n", keyEnd - 2);
        if (keyStart != std::string_view::npos && text[keyStart] == '"' &&
            holdsSensitiveWord(text.substr(keyStart + 1, keyEnd - 2 - keyStart))) {
          out.append(text.substr(i, value + 1 - i));
          out.append("[REDACTED:secret]");
          size_t end = value + 1;
          while (end < text.size() && text[end] != '"' && text[end] != '\n') {
            end += text[end] == '\\' && end + 1 < text.size() && text[end + 1] != '\n' ? 2 : 1;
          }
          if (end < text.size() && text[end] == '"') out.push_back('"');
          i = end < text.size() && text[end] == '"' ? end + 1 : end;
          continue;
        }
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
  return out;
}

}  // namespace vyx::bundle_redaction
