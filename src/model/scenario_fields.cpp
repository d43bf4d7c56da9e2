/*
 * Reads typed fields out of a JSON step object and turns an absent key or a wrong type into a
 * specific Error. Each public reader looks the key up once and treats a null pointer as absent.
 * The integer readers check the range through integerIn. The selector readers hand the value to
 * selector::parseFromJson and pass its error on unchanged. No state is shared between calls.
 */
#include "model/scenario_fields.hpp"

#include <limits>

#include "model/selector.hpp"

namespace vyx::scenario_fields {

namespace {

// An integer written without fraction or exponent that fits int64.
bool integerIn(const json::Value& v, int64_t lo, int64_t hi, int64_t& out) {
  if (!v.isInteger()) return false;
  // Both bounds are inclusive: for optionalU32, 4294967295 passes and 4294967296 fails.
  if (v.integer < lo || v.integer > hi) return false;
  out = v.integer;
  return true;
}

// An optional non-negative integer up to `hi`, as T; `fallback` when absent.
template <class T>
Expected<T> optionalUnsigned(const json::Value& object, std::string_view key, T fallback, int64_t hi) {
  const json::Value* v = object.get(key);
  if (v == nullptr) return fallback;
  int64_t n = 0;
  // A wrong type and an out-of-range value give the same error, so -1 fails here just as "5" does.
  if (!integerIn(*v, 0, hi, n)) return fail(Error::OptionalFieldMustBeInteger);
  // The cast keeps the value because `hi` never exceeds T's maximum in the two callers.
  return static_cast<T>(n);
}

}  // namespace

Expected<std::string> requiredStringOrError(const json::Value& object, std::string_view key, Error missing) {
  const json::Value* v = object.get(key);
  if (v == nullptr) return fail(missing);
  if (!v->isString()) return fail(Error::RequiredFieldMustBeString);
  return v->string;
}

Expected<int32_t> requiredI32OrError(const json::Value& object, std::string_view key, Error missing) {
  const json::Value* v = object.get(key);
  if (v == nullptr) return fail(missing);
  int64_t n = 0;
  // A value of 2147483648 gives RequiredFieldMustBeInteger, not the `missing` error.
  if (!integerIn(*v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), n)) {
    return fail(Error::RequiredFieldMustBeInteger);
  }
  return static_cast<int32_t>(n);
}

Expected<uint64_t> optionalU64(const json::Value& object, std::string_view key, uint64_t fallback) {
  // The bound is int64's maximum because integerIn reads the value as int64.
  return optionalUnsigned<uint64_t>(object, key, fallback, std::numeric_limits<int64_t>::max());
}

Expected<uint32_t> optionalU32(const json::Value& object, std::string_view key, uint32_t fallback) {
  return optionalUnsigned<uint32_t>(object, key, fallback, std::numeric_limits<uint32_t>::max());
}

Expected<Selector> parseSelectorField(const json::Value& object, std::string_view key) {
  const json::Value* v = object.get(key);
  if (v == nullptr) return fail(Error::StepMissingSelector);
  // Errors come from the selector reader as they are; for example, a string value gives
  // SelectorMustBeObject.
  return selector::parseFromJson(*v);
}

Expected<std::optional<Selector>> parseOptionalSelectorField(const json::Value& object, std::string_view key) {
  const json::Value* v = object.get(key);
  // An absent key is a success holding no selector, which callers can tell apart from a failure.
  if (v == nullptr) return std::optional<Selector>{};
  VYX_TRY_ASSIGN(auto s, selector::parseFromJson(*v));
  return std::optional<Selector>{std::move(s)};
}

Expected<std::vector<Selector>> parseSelectorArrayField(const json::Value& object, std::string_view key) {
  const json::Value* v = object.get(key);
  if (v == nullptr) return fail(Error::StepMissingSelectors);
  if (!v->isArray()) return fail(Error::SelectorsMustBeArray);
  std::vector<Selector> out;
  out.reserve(v->array.size());
  // The first element that fails stops the loop, and its error is returned; later elements are
  // never read.
  for (const json::Value& element : v->array) {
    VYX_TRY_ASSIGN(auto s, selector::parseFromJson(element));
    out.push_back(std::move(s));
  }
  // A failing element has already returned, so only [] reaches this error; [5] fails with
  // SelectorMustBeObject instead.
  if (out.empty()) return fail(Error::SelectorsMustNotBeEmpty);
  return out;
}

}  // namespace vyx::scenario_fields
