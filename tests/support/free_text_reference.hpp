#pragma once
// The free-text scrubber of a redacted bundle written one byte at a time,
// every rule tried at every byte: the reference that the scrubber of
// reports/bundle_redaction.hpp (redactFreeText), which crosses plain bytes
// in runs, is held to by its tests and its fuzz target.

#include <string>
#include <string_view>

namespace vyx::bundle_redaction {

std::string referenceRedactFreeText(std::string_view text);

// What a line leaves open of the value of a quoted sensitive key for the
// lines after it.
struct ReferenceOpen {
  // What the value takes next: 0 nothing; ':' the key's colon; 'v' the
  // key's value; 'e' an element of the innermost array, or its end; 'n' a
  // member's name, or the object's end; 'c' a member's colon; 'm' a
  // member's value; ',' a comma between members, or the object's end;
  // 'd' anything of a value, deeper than 64 containers.
  char next = 0;
  // The containers open, outermost first: 'h' an array whose strings are
  // hidden, 'n' an array under the name of an element (its strings are
  // never judged by the signed-token shape), 'l' an array of selectors, 'a'
  // another array, 's' a selector object, 'o' another object; past the
  // 64th, 'd' for each, every string hidden up to the value's end ('d' is
  // then what comes next too).
  std::string frames;
  // The name of the member being read, its escapes decoded; whether it
  // holds a sensitive word, as written or decoded.
  std::string member;
  bool secretMember = false;
  // The line walked is a JSON document of its own: its strings and member
  // names get the string rule with the token shape judged in every one.
  // Set by the caller for one line.
  bool lineIsDocument = false;
  bool isOpen() const { return next != 0; }
};

// One line of a text read line by line; `open` is what the lines before
// it left open, on the way in, and what this line leaves open, on the way
// out.
std::string referenceRedactLine(std::string_view line, ReferenceOpen& open);

// Whether the line goes on with the value that `open` says is open: the
// walk of that value takes something more than blanks from it.
bool referenceContinuesValue(std::string_view line, const ReferenceOpen& open);

// What a line of JSON leaves open: the colon of a quoted sensitive key
// that it ends with.
ReferenceOpen referenceOpenAtEnd(std::string_view line);

}  // namespace vyx::bundle_redaction
