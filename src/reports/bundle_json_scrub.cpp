#include "reports/bundle_json_scrub.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "json/json.hpp"
#include "json/json_output.hpp"
#include "json/json_place.hpp"
#include "reports/bundle_redaction.hpp"
#include "reports/bundle_scrub_common.hpp"
#include "reports/bundle_text_scrub.hpp"
#include "trace/redaction.hpp"

namespace vyx::bundle_redaction {

namespace {

// How a value is written: as it stands (the string rule only), or scrubbed
// alike in every file: strings after the string rule, and keys, through the
// free-text scrubber too, keys as they will stand (U+FFFD for stray bytes),
// a key equal to an earlier one of its object told apart by "#2", "#3", ...,
// nothing dropped.
enum class Keys { AsTheyStand, ApartScrubbed };

Status writeRedacted(Writer& w, const json::Value& value, const JsonPlace& place, Keys keys);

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

// A string value as a scrubbed file holds it: the string rule, then the
// free-text scrubber.
Status writeScrubbedString(Writer& w, std::string_view value, const JsonPlace& place) {
  std::string_view marker = stringRuleMarker(value, place);
  if (!marker.empty()) return json_output::writeJsonString(w, marker);
  if (mayScrub(value)) return json_output::writeJsonString(w, scrubbedString(value));
  return json_output::writeJsonString(w, value);
}

class RedactionHooks final : public json_output::ValueHooks {
 public:
  explicit RedactionHooks(Keys keys) : keys_(keys) {}

  Status string(Writer& w, std::string_view value, const JsonPlace& place) override {
    if (keys_ == Keys::ApartScrubbed) return writeScrubbedString(w, value, place);
    std::string_view marker = stringRuleMarker(value, place);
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

Status writeRedacted(Writer& w, const json::Value& value, const JsonPlace& place, Keys keys) {
  RedactionHooks hooks(keys);
  return json_output::writeJsonValue(w, value, hooks, place);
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

// A JSON document written as writeJsonValueScrubbed writes its parsed value,
// in one pass over the text and without building the value, for the
// documents a trace holds (each value knowing where it stands, JsonPlace, as
// the value writer's do): white space, plain keys, integers of up to 18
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
    if (!value(JsonPlace{}, false, 0)) return false;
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

  bool value(const JsonPlace& place, bool secret, size_t depth) {
    if (pos_ >= n_) return syntaxError();
    switch (p_[pos_]) {
      case '{': return object(depth + 1, place.isSelector());
      case '[': return array(place, secret, depth + 1);
      case '"': return string(place, secret);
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

  bool string(const JsonPlace& place, bool secret) {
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
    (void)writeScrubbedString(w, s.escaped ? std::string_view(decoded_) : s.raw, place);
    return true;
  }

  void appendQuoted(std::string_view bytes) {
    out_.push_back('"');
    out_.append(bytes);
    out_.push_back('"');
  }

  // `selector`: whether this is a selector object.
  bool object(size_t depth, bool selector) {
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
      if (!value(JsonPlace::member(k.raw, selector), redaction::isSensitiveKeyName(k.raw), depth)) return false;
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

  bool array(const JsonPlace& place, bool secret, size_t depth) {
    const JsonPlace element = place.element();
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
      if (!value(element, secret, depth)) return false;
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

}  // namespace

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

Status writeJsonValueRedacted(Writer& w, const json::Value& value, std::optional<std::string_view> key) {
  return writeRedacted(w, value, key ? JsonPlace::member(*key, false) : JsonPlace{}, Keys::AsTheyStand);
}

Status writeJsonValueScrubbed(Writer& w, const json::Value& value) {
  return writeRedacted(w, value, JsonPlace{}, Keys::ApartScrubbed);
}

}  // namespace vyx::bundle_redaction
