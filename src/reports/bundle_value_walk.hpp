#pragma once
// The walk of the value of a quoted key that holds a sensitive word, in a
// text the free-text scrubber reads: every string of the value hidden, the
// members of an object in it answering to their own names, as in a file
// that parses; and what a text read line by line leaves open of such a
// value for the lines after it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vyx::bundle_redaction {

// Blanks around the colon of a quoted key, and between the parts of a value.
inline bool isJsonBlank(char c) {
  constexpr uint64_t kBlanks = 1ull << ' ' | 1ull << '\t' | 1ull << '\n' | 1ull << '\r';
  auto byte = static_cast<unsigned char>(c);
  return byte <= ' ' && (kBlanks >> byte & 1) != 0;
}

// At a colon: whether a string or an array may follow it, blanks between,
// or the text ends with blanks.
bool valueMayFollow(std::string_view text, size_t colon);

// Whether a key's bytes hold a sensitive word, as written or, where it has
// `escapes`, decoded ("\u0070assword").
bool keyHoldsSensitiveWord(std::string_view key, bool escapes);

// The value of a quoted sensitive key, as the scrubber walks it and as a
// text read line by line leaves it open for the lines after it: the key's
// colon still to come (the line ended with the key), the value not begun
// (it ended after the colon), or inside its arrays and the objects within
// them. Every string of its arrays is hidden; the members of an object in
// them answer to their own names, as in a file that parses: a member
// whose name holds a sensitive word has its strings hidden, the other
// names and strings are scrubbed as free text is, without the rule of
// quoted keys.
class OpenValue {
 public:
  // After a quoted key that holds a sensitive word: its colon comes next.
  static OpenValue afterKey() { return OpenValue(Next::KeyColon); }
  // After the colon of such a key: its value comes next.
  static OpenValue afterColon() { return OpenValue(Next::KeyValue); }

  OpenValue() = default;
  bool isOpen() const { return next_ != Next::Nothing; }

  // Walks the value from `at`, appending what it passes to `out`: blanks,
  // the key's colon, commas, brackets, numbers and literals as they stand,
  // every hidden string's content as "[REDACTED:secret]" (a hidden string
  // cut short by a line feed or the text's end loses the rest of its line
  // and ends the walk). Returns where the scrubber goes on: after the
  // value, or at the first byte that the value does not take there (an
  // object right under the key, a word that is no literal, a plain string
  // cut short, nesting deeper than kMaxDepth, ...), closed then; at the
  // text's end, what stays open there.
  size_t walk(std::string_view text, size_t at, std::string& out);

  // Whether a line goes on with the value: the walk takes something from
  // it besides blanks.
  bool continuesWith(std::string_view line) const;

  // The containers a value may nest; one deeper closes the walk.
  static constexpr unsigned kMaxDepth = 64;

 private:
  // What the value takes next: the key's colon, the key's value, an
  // element of the innermost array (or its end), a member's name (or the
  // object's end), a member's colon, a member's value, a comma between
  // members (or the object's end).
  enum class Next : uint8_t { Nothing, KeyColon, KeyValue, Element, MemberName, MemberColon, MemberValue, Comma };
  explicit OpenValue(Next next) : next_(next) {}

  // One step at a byte that is no blank; returns `at` when the value does
  // not take that byte.
  size_t step(std::string_view text, size_t at, std::string& out);
  // A value at `at` (a string, an array, an object, a number or a literal)
  // whose strings are hidden or not.
  size_t value(std::string_view text, size_t at, bool hidden, std::string& out);
  // The string at `at` as a value, hidden or scrubbed.
  size_t string(std::string_view text, size_t at, bool hidden, std::string& out);
  // A member's name at `at`, scrubbed, and whether it is sensitive.
  size_t memberName(std::string_view text, size_t at, std::string& out);
  bool enter(bool object, bool hidden);
  void leave();
  // A value was read whole, in the innermost container or as the key's.
  void valueRead();
  bool innermostIsObject() const { return (objects_ >> (depth_ - 1) & 1) != 0; }
  bool innermostHides() const { return (hidden_ >> (depth_ - 1) & 1) != 0; }

  Next next_ = Next::Nothing;
  uint8_t depth_ = 0;
  // The member being read has a sensitive name.
  bool secretMember_ = false;
  // Bit d - 1 for the container at depth d: an object; an array hiding its strings.
  uint64_t objects_ = 0;
  uint64_t hidden_ = 0;
};

}  // namespace vyx::bundle_redaction
