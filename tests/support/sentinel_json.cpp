/*
 * Builds the texts for the sentinel tests of JSON-ish redaction and checks what that redaction
 * shows. SentinelWriter walks a parsed value once, adding the same tokens to a compact document
 * and to a flawed copy, and records one Sentinel per string in writing order. sentinelText wraps
 * both texts for the chosen shape, scrubs the parsed document and keeps as mustHide the watched
 * sentinels that scrubbing removes. firstShownSecret redacts the flawed text and returns the first
 * such sentinel still in it; when the flawed text does not parse whole, it checks each line that
 * parses alone in the same way.
 */
#include "sentinel_json.hpp"

#include <algorithm>
#include <cstdio>
#include <random>

#include "base/writer.hpp"
#include "json/json_output.hpp"
#include "reports/bundle_redaction.hpp"
#include "trace/redaction.hpp"

namespace vyx::bundle_redaction {

namespace {

// One string of the value, in writing order. `id` is what replaced that string in both texts.
struct Sentinel {
  std::string id;
  // It stands inside the string or the array of a key holding a sensitive
  // word.
  bool underSensitiveKey = false;
};

// Writes a value twice: compact, and laid out with flaws; each string a
// sentinel.
class SentinelWriter {
 public:
  // Seeding with `layout` makes every pick, and so the whole flawed layout, the same for the same
  // layout. `layout` also shifts which of the four shapes each string takes.
  explicit SentinelWriter(uint32_t layout) : random_(layout), layout_(layout) {}

  // Returns false, leaving both texts partial, when a member name contains "Zq", so a scan for
  // "Zq" meets only sentinels. underSensitiveKey is handed down unchanged to every nested value.
  bool write(const json::Value& value, bool underSensitiveKey) {
    switch (value.kind) {
      case json::Kind::String: return string(underSensitiveKey);
      case json::Kind::Array: {
        both("[");
        flawed_ += blank();
        for (size_t i = 0; i < value.array.size(); ++i) {
          if (i > 0) comma();
          if (!write(value.array[i], underSensitiveKey)) return false;
          flawed_ += blank();
        }
        if (!value.array.empty() && pick(3) == 0) flawed_ += "," + blank();
        both("]");
        return true;
      }
      case json::Kind::Object: {
        both("{");
        flawed_ += blank();
        for (size_t i = 0; i < value.object.size(); ++i) {
          const json::Member& member = value.object[i];
          if (member.key.find("Zq") != std::string::npos) return false;
          if (i > 0) comma();
          StringWriter key;
          (void)json_output::writeJsonString(key, member.key);
          both(key.str());
          flawed_ += blank();
          both(":");
          flawed_ += blank();
          const json::Kind kind = member.value.kind;
          // A sensitive name marks its value only when that value is a string or an array. The
          // mark then stays on for everything below it, including objects inside the array.
          const bool walked =
              redaction::isSensitiveKeyName(member.key) && (kind == json::Kind::String || kind == json::Kind::Array);
          if (!write(member.value, underSensitiveKey || walked)) return false;
          flawed_ += blank();
        }
        if (!value.object.empty() && pick(3) == 0) flawed_ += "," + blank();
        both("}");
        return true;
      }
      case json::Kind::Integer:
      case json::Kind::Float:
      case json::Kind::NumberString:
        // For one number in four, the document keeps the number and the flawed text gets NaN,
        // Infinity or -Infinity in its place.
        if (pick(4) == 0) {
          StringWriter number;
          (void)json_output::writeJsonValue(number, value);
          document_ += number.str();
          static const char* const kWords[] = {"NaN", "Infinity", "-Infinity"};
          flawed_ += kWords[pick(3)];
          return true;
        }
        [[fallthrough]];
      default: {
        StringWriter scalar;
        (void)json_output::writeJsonValue(scalar, value);
        both(scalar.str());
        return true;
      }
    }
  }

  std::string document_;
  std::string flawed_;
  std::vector<Sentinel> sentinels_;

 private:
  unsigned pick(unsigned n) { return static_cast<unsigned>(random_() % n); }

  void both(std::string_view bytes) {
    document_ += bytes;
    flawed_ += bytes;
  }

  void comma() {
    both(",");
    flawed_ += blank();
  }

  // Nothing most often; else blanks, line breaks (CRLF ones too) or both.
  std::string blank() {
    static const char* const kBlanks[] = {" ", "\n", "\r\n", "\n    ", "\t", "  \n", "\r\n\r\n  "};
    return pick(2) == 0 ? std::string() : std::string(kBlanks[pick(std::size(kBlanks))]);
  }

  bool string(bool underSensitiveKey) {
    char id[16];
    // The id is "Zq", six zero-padded digits and "Q". The fourth sentinel is Zq000003Q: nine
    // characters, the length that firstShownSecret cuts.
    std::snprintf(id, sizeof id, "Zq%06zuQ", sentinels_.size());
    sentinels_.push_back({id, underSensitiveKey});
    std::string text;
    // size() already counts this sentinel. With layout 0, the first sentinel takes case 1 (the
    // signed token) and the second takes case 2 (the e-mail address).
    switch ((sentinels_.size() + layout_) % 4) {
      case 0: text = id; break;
      case 1: text = "eyJhbGciOiJIUzI1NiJ9." + std::string(id) + ".c2lnbmF0dXJl"; break;
      case 2: text = std::string(id) + "@example.com"; break;
      default: text = "Bearer " + std::string(id); break;
    }
    both("\"" + text + "\"");
    return true;
  }

  std::mt19937 random_;
  uint32_t layout_;
};

bool has(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

}  // namespace

std::optional<SentinelText> sentinelText(const json::Value& value, SentinelShape shape, uint32_t layout) {
  SentinelWriter writer(layout);
  const bool wrapped = shape == SentinelShape::UnderASensitiveKey;
  if (!writer.write(value, wrapped)) return std::nullopt;
  SentinelText out;
  switch (shape) {
    case SentinelShape::AsItStands:
      out.document = writer.document_;
      out.flawed = writer.flawed_;
      break;
    case SentinelShape::UnderASensitiveKey:
      out.document = R"({"tokens":[)" + writer.document_ + "]}";
      out.flawed = "{\"tokens\" :\n[" + writer.flawed_ + "],\r\n\"name\":\"kept\",}";
      break;
    case SentinelShape::LinesOfALog:
      out.document = writer.document_;
      out.flawed = writer.document_ + "\r\n" + writer.document_ + "\n";
      break;
  }
  auto parsed = json::parseValue(out.document);
  if (!parsed) return std::nullopt;
  StringWriter scrubbed;
  (void)writeJsonValueScrubbed(scrubbed, *parsed);
  for (const Sentinel& s : writer.sentinels_) {
    // A sentinel is checked only when the flawed text holds it inside a sensitive key's value, or
    // always when the text is log lines. Each checked one that scrubbing removes must stay hidden.
    const bool read = s.underSensitiveKey || shape == SentinelShape::LinesOfALog;
    if (read && !has(scrubbed.str(), s.id)) out.mustHide.push_back(s.id);
  }
  return out;
}

std::optional<std::string> firstShownSecret(const SentinelText& text) {
  const std::string redacted = redactJsonishText(text.flawed);
  for (const std::string& id : text.mustHide) {
    if (has(redacted, id)) return id;
  }
  // Read line by line (it does not parse whole), a line that is a JSON
  // document of its own: what its rules hide.
  if (json::parseValue(text.flawed)) return std::nullopt;
  std::string_view rest = text.flawed;
  while (!rest.empty()) {
    const std::string_view line = rest.substr(0, rest.find('\n'));
    // Clamped so that the last line, which has no '\n' after it, empties rest.
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    auto parsed = json::parseValue(line);
    if (!parsed) continue;
    StringWriter scrubbed;
    (void)writeJsonValueScrubbed(scrubbed, *parsed);
    // Each sentinel on a line that parses alone: if scrubbing that line hides it but the redaction
    // of the whole text still shows it, that sentinel is returned.
    for (size_t at = line.find("Zq"); at != std::string_view::npos; at = line.find("Zq", at + 1)) {
      const std::string id(line.substr(at, 9));
      if (!has(scrubbed.str(), id) && has(redacted, id)) return id;
    }
  }
  return std::nullopt;
}

}  // namespace vyx::bundle_redaction
