#pragma once
// Where a value stands in the JSON document it is written in, as far as the
// redaction of its strings asks: the member it is under and whether that
// member is one of a selector object's. The redacting writers and the value
// writer carry it one step per object and array, never per byte.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vyx {

// The members whose objects are selectors: an object under "selector", and
// each object standing directly in an array under "selectors".
inline constexpr std::string_view kSelectorMember = "selector";
inline constexpr std::string_view kSelectorListMember = "selectors";

struct JsonPlace {
  // What an object or an array standing here is.
  enum class Opens : uint8_t { Nothing, Selector, SelectorList };

  // The key of the innermost member the value stands in, through any
  // arrays; none outside every object.
  std::optional<std::string_view> key;
  // Whether that member is one of a selector object's.
  bool inSelector = false;
  Opens opens = Opens::Nothing;

  // The value of the member `name` of an object, itself a selector object
  // (`inSelector`) or not.
  static JsonPlace member(std::string_view name, bool inSelector) {
    Opens opens = Opens::Nothing;
    if (name == kSelectorMember) {
      opens = Opens::Selector;
    } else if (name == kSelectorListMember) {
      opens = Opens::SelectorList;
    }
    return {name, inSelector, opens};
  }

  // An element of an array standing here: under the array's member, and a
  // selector object when the array is a list of selectors.
  JsonPlace element() const {
    return {key, inSelector, opens == Opens::SelectorList ? Opens::Selector : Opens::Nothing};
  }

  // Whether an object standing here is a selector object.
  bool isSelector() const { return opens == Opens::Selector; }
};

}  // namespace vyx
