/*
 * Turns a JSON object into a Selector and tests a Selector against one UiNode. parseFromJson fills
 * each optional field through readField and stops at the first value that is not a string. matches
 * checks each set field in turn and tests visibility last, so an empty selector accepts any
 * visible node.
 */
#include "model/selector.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vyx::selector {

namespace {

// Copies a present string member; a present member of another type (null
// included) is a fault.
Status readField(const json::Value& object, std::string_view key, std::optional<std::string>& out) {
  const json::Value* v = object.get(key);
  // An absent key leaves `out` untouched, so that field of the selector stays unset.
  if (v == nullptr) return {};
  if (!v->isString()) return fail(Error::SelectorFieldMustBeString);
  out = v->string;
  return {};
}

bool equalsPresent(const std::optional<std::string>& want, std::optional<std::string_view> have) {
  // A node without the attribute fails any set condition, even an empty string. `want` is read
  // unchecked because matches calls this only for set fields.
  return have && *have == *want;
}

bool containsPresent(const std::optional<std::string>& want, std::optional<std::string_view> have) {
  // An empty wanted string is found at position 0, so it accepts any node that has the attribute.
  return have && have->find(*want) != std::string_view::npos;
}

}  // namespace

Expected<Selector> parseFromJson(const json::Value& value) {
  if (!value.isObject()) return fail(Error::SelectorMustBeObject);
  Selector s;
  // "id" wins; "resourceId" is not looked at when "id" is present.
  std::string_view idKey = value.get("id") != nullptr ? "id" : "resourceId";
  VYX_TRY(readField(value, idKey, s.resourceId));
  VYX_TRY(readField(value, "text", s.text));
  VYX_TRY(readField(value, "textContains", s.textContains));
  VYX_TRY(readField(value, "contentDesc", s.contentDesc));
  VYX_TRY(readField(value, "contentDescContains", s.contentDescContains));
  VYX_TRY(readField(value, "className", s.className));
  return s;
}

bool matches(const Selector& s, const UiNode& node) {
  if (s.resourceId && !equalsPresent(s.resourceId, node.resourceId)) return false;
  if (s.text && !equalsPresent(s.text, node.text)) return false;
  if (s.textContains && !containsPresent(s.textContains, node.text)) return false;
  if (s.contentDesc && !equalsPresent(s.contentDesc, node.contentDesc)) return false;
  if (s.contentDescContains && !containsPresent(s.contentDescContains, node.contentDesc)) {
    return false;
  }
  if (s.className && *s.className != node.className) return false;
  // A node that passes every field check is still rejected when it is hidden.
  return node.visible;
}

}  // namespace vyx::selector
