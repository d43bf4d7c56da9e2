#pragma once
// The walk of the value of a quoted key that holds a sensitive word, in a
// text the free-text scrubber reads: every string of the value hidden, the
// members of an object in it answering to their own names, as in a file
// that parses; and what a text read line by line leaves open of such a
// value for the lines after it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/json_place.hpp"

namespace vyx::bundle_redaction {

// Blanks around the colon of a quoted key, and between the parts of a value.
inline bool isJsonBlank(char c) {
  constexpr uint64_t kBlanks = 1ull << ' ' | 1ull << '\t' | 1ull << '\n' | 1ull << '\r';
  auto byte = static_cast<unsigned char>(c);
  return byte <= ' ' && (kBlanks >> byte & 1) != 0;
}

// At a colon: whether a string or an array may follow it, blanks between,
// or the text ends with blanks. Asked at every colon of a text.
inline bool valueMayFollow(std::string_view text, size_t colon) {
  size_t at = colon + 1;
  // Most often no blank or one space stands between.
  if (at < text.size() && text[at] == ' ') ++at;
  while (at < text.size() && isJsonBlank(text[at])) ++at;
  return at == text.size() || text[at] == '"' || text[at] == '[';
}

// Whether a key's bytes hold a sensitive word, as written or, where it has
// `escapes`, decoded ("\u0070assword").
bool keyHoldsSensitiveWord(std::string_view key, bool escapes);

// The value of a quoted sensitive key, as the scrubber walks it and as a
// text read line by line leaves it open for the lines after it: the key's
// colon still to come (the line ended with the key), the value not begun
// (it ended after the colon), or inside its arrays and the objects within
// them. Every string of its arrays is hidden; the members of an object in
// them answer to their own names, as in a file that parses: a member
// whose name holds a sensitive word has its strings hidden, and every
// other string gets the string rule of a parsed file (a bearer value, a
// signed token where its name is no element's, an e-mail address), then
// is scrubbed as free text is, without the rule of quoted keys; member
// names are scrubbed so too.
//
// The walk keeps what it knows of kMaxDepth containers. Past them it hides
// more, never less: from the first container deeper than that to the end
// of the key's value, every string is hidden, member names too, and the
// brackets are only counted.
class OpenValue {
 public:
  // Opens the value after a quoted key that holds a sensitive word: its
  // colon comes next.
  void openAfterKey() { open(Next::KeyColon); }
  // Opens it after the colon of such a key: its value comes next.
  void openAfterColon() { open(Next::KeyValue); }
  void close() { open(Next::Nothing); }
  bool isOpen() const { return next_ != Next::Nothing; }

  // Walks the value from `at`, appending what it passes to `out`: blanks,
  // the key's colon, commas, brackets, numbers and literals (NaN and
  // Infinity among them) as they stand, every hidden string's content as
  // "[REDACTED:secret]" (a hidden string cut short by a line feed or the
  // text's end loses the rest of its line and ends the walk). Returns where
  // the scrubber goes on: after the value, or at the first byte that the
  // value does not take there (an object right under the key, a word that
  // is no literal, a plain string cut short, ...), closed then; at the
  // text's end, what stays open there.
  size_t walk(std::string_view text, size_t at, std::string& out);

  // Whether a line goes on with the value: the walk takes something from
  // it besides blanks.
  bool continuesWith(std::string_view line) const;

  // While the line being walked is a JSON document of its own, which the
  // value merely goes on through: its strings, member names too, are held
  // to the string rule of that document or more, the signed-token shape
  // judged in every one (the element names' exemption comes only from a
  // document that parses whole). Set for one line, whatever the walk opens
  // and closes in it.
  void setLineIsADocument(bool document) { lineIsADocument_ = document; }

  // The containers whose kind the walk keeps; inside a deeper one, it hides
  // every string up to the end of the value.
  static constexpr size_t kMaxDepth = 64;

 private:
  // What the value takes next: the key's colon, the key's value, an
  // element of the innermost array (or its end), a member's name (or the
  // object's end), a member's colon, a member's value, a comma between
  // members (or the object's end); past kMaxDepth, anything of a value.
  enum class Next : uint8_t {
    Nothing,
    KeyColon,
    KeyValue,
    Element,
    MemberName,
    MemberColon,
    MemberValue,
    Comma,
    Deeper
  };
  // What is kept of a value goes with the value: a new one starts with no
  // container open (the kinds kept of an old one are never read again).
  void open(Next next) {
    next_ = next;
    depth_ = 0;
  }

  // What a container is, as bits: an object (else an array); an array
  // whose strings are hidden; an array whose strings the signed-token shape
  // never judges (it stands under the name of an element); a selector
  // object, or an array of selectors.
  static constexpr uint8_t kObject = 1;
  static constexpr uint8_t kHides = 2;
  static constexpr uint8_t kNamesElements = 4;
  static constexpr uint8_t kSelectors = 8;

  // Where a value stands, as far as its strings are judged.
  struct Place {
    bool hidden = false;
    bool namesElement = false;
    JsonPlace::Opens opens = JsonPlace::Opens::Nothing;
  };

  // One step at a byte that is no blank; returns `at` when the value does
  // not take that byte.
  size_t step(std::string_view text, size_t at, std::string& out);
  // The same past kMaxDepth.
  size_t stepDeeper(std::string_view text, size_t at, std::string& out);
  // A value at `at` (a string, an array, an object, a number or a literal).
  size_t value(std::string_view text, size_t at, const Place& place, std::string& out);
  // The string at `at` as a value: hidden, or judged and scrubbed.
  size_t string(std::string_view text, size_t at, const Place& place, std::string& out);
  // A hidden string at `at`; closes the walk when the string is cut short.
  size_t hiddenString(std::string_view text, size_t at, std::string& out);
  // A member's name at `at`, scrubbed, and what its value is.
  size_t memberName(std::string_view text, size_t at, std::string& out);
  void enter(uint8_t kind);
  void leave();
  // A value was read whole, in the innermost container or as the key's.
  void valueRead();
  uint8_t innermost() const { return frames_[depth_ - 1]; }
  // Where an element of the innermost array stands.
  Place elementPlace() const;

  Next next_ = Next::Nothing;
  // The containers open, the key's value first.
  size_t depth_ = 0;
  // What the member being read is: its name holds a sensitive word; its
  // name is an element's; its value is a selector or a list of them.
  bool secretMember_ = false;
  bool memberNamesElement_ = false;
  JsonPlace::Opens memberOpens_ = JsonPlace::Opens::Nothing;
  // The line being walked is a JSON document of its own.
  bool lineIsADocument_ = false;
  // The kind of each container up to kMaxDepth, outermost first.
  std::array<uint8_t, kMaxDepth> frames_{};
};

}  // namespace vyx::bundle_redaction
