#include "reports/bundle_redaction.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_set>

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

constexpr auto kEmailForbidden = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("\t\n\r \"'<>")) t[c] = true;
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

// Blanks around the colon of a quoted key.
inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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

// At a colon: where the JSON string value of a quoted sensitive key opens
// (the position of its opening quote), npos when there is none. The key is
// the bytes between the two quotes before the colon (blanks may stand
// between them and the colon, and between the colon and the value), on one
// line.
size_t sensitiveValueAt(std::string_view text, size_t colon) {
  size_t value = colon + 1;
  while (value < text.size() && isBlank(text[value])) ++value;
  if (value >= text.size() || text[value] != '"') return std::string_view::npos;
  size_t close = colon;
  while (close > 0 && isBlank(text[close - 1])) --close;
  if (close == 0 || text[close - 1] != '"') return std::string_view::npos;
  --close;
  size_t open = close;
  while (open > 0 && text[open - 1] != '"' && text[open - 1] != '\n') --open;
  if (open == 0 || text[open - 1] != '"') return std::string_view::npos;
  return holdsSensitiveWord(text.substr(open, close - open)) ? value : std::string_view::npos;
}

// Where the JSON string that opens at `quote` ends: its closing quote (found
// = true), else the line feed or the text's end that cuts it short.
struct StringEnd {
  size_t at = 0;
  bool closed = false;
};
StringEnd jsonStringEnd(std::string_view text, size_t quote) {
  size_t i = quote + 1;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') return {i, true};
    if (c == '\n') return {i, false};
    i += c == '\\' && i + 1 < text.size() && text[i + 1] != '\n' ? 2 : 1;
  }
  return {text.size(), false};
}

// What the free-text scrubber reads: a text as a file holds it, or a string
// or key of a parsed document, its escapes already decoded. A text has the
// rule of quoted sensitive keys, and its JSON escapes ("\n", "\\",
// "\u00e9") are kept whole, each ending a word. In a decoded string every
// backslash was the escape "\\" in the file: it ends a word alone.
enum class Read { Text, Decoded };

void scrubFreeText(std::string_view text, std::string& out, Read read);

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

bool looksLikeEmail(std::string_view bytes) {
  if (bytes.size() < 5 || bytes.size() > 254) return false;
  for (char c : bytes) {
    if (kEmailForbidden[static_cast<unsigned char>(c)]) return false;
  }
  size_t at = bytes.find('@');
  if (at == std::string_view::npos || at == 0 || bytes.size() - at - 1 < 3) return false;
  return bytes.find('.', at + 1) != std::string_view::npos;
}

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
constexpr uint8_t kFullStop = 8;    // ".": a dotted token, in a string of 40 bytes or more
constexpr auto kStringByte = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<size_t>(c)] = kStringEnds;
  t['"'] = t['\\'] = kStringEnds;
  for (int c = 0x80; c < 0x100; ++c) t[static_cast<size_t>(c)] = kNonAscii;
  for (unsigned char c : std::string_view("@<bB")) t[c] = kRuleMayAct;
  t['.'] = kFullStop;
  return t;
}();

constexpr size_t kDottedTokenBytes = 40;

// A JSON document written as writeJsonValueScrubbed writes its parsed value,
// in one pass over the text and without building the value, for the
// documents a trace holds: white space, plain keys, integers of up to 18
// digits, strings with or without escapes. It gives up (run() is false,
// `out` partly written) at everything else, where the document is parsed
// instead: a syntax error, a float, -0, a longer integer, a key with an
// escape, a key the scrub would change, a repeated key, an object of more
// than kMaxKeys members, nesting deeper than kMaxDepth.
// What the document scrubber keeps from one document to the next: the
// string it unescaped last and the keys of the objects open at each depth.
struct ScrubBuffers {
  std::string decoded;
  std::vector<std::vector<std::string_view>> keys;
};

class DocumentScrubber {
 public:
  DocumentScrubber(std::string_view text, std::string& out, ScrubBuffers& buffers)
      : p_(text.data()), n_(text.size()), out_(out), decoded_(buffers.decoded), keys_(buffers.keys) {}

  bool run() {
    skipBlanks();
    if (!value(std::nullopt, false, 0)) return false;
    skipBlanks();
    return pos_ == n_;
  }

 private:
  static constexpr size_t kMaxDepth = 128;
  static constexpr size_t kMaxKeys = 32;

  void skipBlanks() {
    while (pos_ < n_ && (p_[pos_] == ' ' || p_[pos_] == '\n' || p_[pos_] == '\r' || p_[pos_] == '\t')) ++pos_;
  }

  bool value(std::optional<std::string_view> key, bool secret, size_t depth) {
    if (pos_ >= n_) return false;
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
    if (std::string_view(p_ + pos_, n_ - pos_).substr(0, word.size()) != word) return false;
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
    if (count == 0 || count > 18 || (p_[digits] == '0' && (count > 1 || digits > start))) return false;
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
      if (pos_ >= n_) return false;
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
      if (pos_ >= n_) return false;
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
      bool quiet = (s.seen & kRuleMayAct) == 0 && (s.raw.size() < kDottedTokenBytes || (s.seen & kFullStop) == 0);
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
      if (pos_ >= n_ || p_[pos_] != '"') return false;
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
      if (pos_ >= n_ || p_[pos_] != ':') return false;
      ++pos_;
      out_.push_back(':');
      skipBlanks();
      if (!value(k.raw, redaction::isSensitiveKeyName(k.raw), depth)) return false;
      skipBlanks();
      if (pos_ >= n_) return false;
      if (p_[pos_] == '}') {
        ++pos_;
        out_.push_back('}');
        return true;
      }
      if (p_[pos_] != ',') return false;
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
      if (pos_ >= n_) return false;
      if (p_[pos_] == ']') {
        ++pos_;
        out_.push_back(']');
        return true;
      }
      if (p_[pos_] != ',') return false;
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
};

// Appends the document scrubbed as writeJsonValueScrubbed writes it, without
// a line feed; false, with `out` as it was, when the text is not one JSON
// document.
bool scrubDocumentInto(std::string_view text, std::string& out, ScrubBuffers& buffers) {
  size_t mark = out.size();
  if (DocumentScrubber(text, out, buffers).run()) return true;
  out.resize(mark);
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

void scrubFreeText(std::string_view text, std::string& out, Read read) {
  static constexpr std::string_view kTextAttribute = "text=\"";
  static constexpr std::string_view kContentDescAttribute = "content-desc=\"";
  out.clear();
  out.reserve(text.size());
  const size_t n = text.size();
  bool sensitiveTag = false;
  // Bytes from `run` up to `i` are copied unchanged when something is
  // replaced or the text ends.
  size_t run = 0;
  size_t i = 0;
  // The next place at or after i where an e-mail word can start.
  size_t emailStart = nextEmailWordStart(text, 0);
  auto replace = [&](std::string_view marker) {
    out.append(text.substr(run, i - run));
    out.append(marker);
  };
  // An e-mail word at i: replaced, and true.
  auto emailWord = [&] {
    size_t end = i;
    while (end < n && !isDelimiter(text[end]) && text[end] != '\\') ++end;
    if (!looksLikeEmail(text.substr(i, end - i))) return false;
    replace(kEmailMarker);
    i = end;
    run = i;
    return true;
  };
  const bool quotedKeys = read == Read::Text;
  const uint8_t keys = quotedKeys ? kActsWithQuotedKeys : 0;
  while (i < n) {
    if (emailStart < i) emailStart = nextEmailWordStart(text, i);
    // Plain bytes up to the next one the scrubber may act on.
    const size_t plainEnd = std::min(n, emailStart);
    const uint8_t acts = (sensitiveTag ? kActsInSensitiveTag : kActsAnywhere) | keys;
    // On a copy of i, which the lambdas above hold by reference: the
    // compiler keeps it in a register.
    size_t plain = i;
    while (plain < plainEnd && (kActsOn[static_cast<unsigned char>(text[plain])] & acts) == 0) ++plain;
    i = plain;
    if (i == n) break;

    char c = text[i];
    // An escape inside a JSON string is kept whole: a token that seems to
    // start within one ("\bearer ", "\uBeBearer ") would cut it in two. It
    // ends a word as a blank does: an e-mail word may follow it.
    size_t escape = 0;
    if (c == '\\') escape = quotedKeys ? jsonEscapeLength(text.substr(i)) : 1;
    if (escape > 0) {
      i += escape;
      emailWord();
      continue;
    }
    if (c == '>') {
      sensitiveTag = false;
    } else if (c == '<') {
      std::string_view window = text.substr(i, kTagWindow + 1);
      size_t close = window.find('>');
      if (close != std::string_view::npos) window = window.substr(0, close);
      sensitiveTag = holdsSensitiveWord(window);
    } else if (sensitiveTag && (c == 't' || c == 'c')) {
      std::string_view rest = text.substr(i);
      std::string_view opening;
      if (rest.starts_with(kTextAttribute)) {
        opening = kTextAttribute;
      } else if (rest.starts_with(kContentDescAttribute)) {
        opening = kContentDescAttribute;
      }
      if (!opening.empty()) {
        // The attribute's name, "=" and opening quote stay; its value goes.
        i += opening.size();
        replace(kSecretMarker);
        size_t quote = text.find('"', i);
        if (quote == std::string_view::npos) return;
        out.push_back('"');
        i = quote + 1;
        run = i;
        continue;
      }
    }

    // The JSON string after a quoted sensitive key and a colon: its
    // content goes, its quotes stay.
    if (c == ':' && quotedKeys) {
      if (size_t value = sensitiveValueAt(text, i); value != std::string_view::npos) {
        StringEnd end = jsonStringEnd(text, value);
        i = value + 1;
        replace(kSecretMarker);
        if (end.closed) out.push_back('"');
        i = end.closed ? end.at + 1 : end.at;
        run = i;
        continue;
      }
    }

    // Plain text: an e-mail word at a word start, a bearer token anywhere.
    if (i == emailStart && emailWord()) continue;
    if ((c == 'b' || c == 'B') && startsWithBearer(text.substr(i))) {
      size_t stop = i;
      while (stop < n && !kTokenStop[static_cast<unsigned char>(text[stop])]) ++stop;
      replace(kTokenMarker);
      i = stop;
      run = i;
      continue;
    }
    ++i;
  }
  out.append(text.substr(run));
}

}  // namespace

void redactFreeTextInto(std::string_view text, std::string& out) { scrubFreeText(text, out, Read::Text); }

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
// blank line as it stands; each keeps its line feed.
void redactLinesInto(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  std::string scrubbed;
  ScrubBuffers buffers;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (isBlankLine(line)) {
      out.append(line);
    } else if (!scrubDocumentInto(line, out, buffers)) {
      redactFreeTextInto(line, scrubbed);
      if (!json_output::isValidUtf8(scrubbed)) scrubbed = asValidUtf8(std::move(scrubbed));
      out.append(scrubbed);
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
