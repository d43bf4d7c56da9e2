/*
 * Reads typed request parameters out of a JSON object, each reader turning one member into a value
 * or a single error. Every reader but optionalDirection goes through member, and optionalDirection
 * makes the same check itself, so a null or non-object params makes every parameter absent.
 * Depending on the reader, absence then yields a default, none or a Missing error. The narrower
 * integer readers build on optionalU64 and add range checks. The selector readers hand the member
 * to selector::parseFromJson, whose errors pass through unchanged.
 */
#include "server/params.hpp"

#include <limits>

#include "model/selector.hpp"

namespace vyx::params {

const json::Value* member(const json::Value* params, std::string_view name) {
  if (params == nullptr || !params->isObject()) return nullptr;
  return params->get(name);
}

Expected<std::string_view> requiredString(const json::Value* params, std::string_view name) {
  const json::Value* v = member(params, name);
  if (v == nullptr) return fail(Error::MissingParam);
  if (!v->isString()) return fail(Error::ParamMustBeString);
  return std::string_view(v->string);
}

Expected<std::optional<std::string_view>> optionalString(const json::Value* params, std::string_view name) {
  const json::Value* v = member(params, name);
  if (v == nullptr) return std::optional<std::string_view>();
  if (!v->isString()) return fail(Error::ParamMustBeString);
  return std::optional<std::string_view>(v->string);
}

Expected<bool> optionalBool(const json::Value* params, std::string_view name) {
  const json::Value* v = member(params, name);
  if (v == nullptr) return false;
  if (!v->isBool()) return fail(Error::ParamMustBeBool);
  return v->boolean;
}

Expected<uint64_t> optionalU64(const json::Value* params, std::string_view name, uint64_t fallback) {
  const json::Value* v = member(params, name);
  if (v == nullptr) return fallback;
  // A negative integer fails here rather than wrapping to a huge unsigned value in the cast below.
  if (!v->isInteger() || v->integer < 0) return fail(Error::ParamMustBeInteger);
  return static_cast<uint64_t>(v->integer);
}

Expected<uint32_t> optionalU32(const json::Value* params, std::string_view name, uint32_t fallback) {
  // The fallback also passes the 32-bit check below, so a fallback above 4294967295 fails with
  // ParamMustBeInteger even when the member is absent.
  VYX_TRY_ASSIGN(uint64_t value, optionalU64(params, name, fallback));
  if (value > std::numeric_limits<uint32_t>::max()) return fail(Error::ParamMustBeInteger);
  return static_cast<uint32_t>(value);
}

Expected<int32_t> requiredI32(const json::Value* params, std::string_view name) {
  const json::Value* v = member(params, name);
  if (v == nullptr) return fail(Error::MissingParam);
  // The parser's integer is compared against both ends of the 32-bit range, so 2147483648 and
  // -2147483649 both fail rather than being truncated by the cast.
  if (!v->isInteger() || v->integer < std::numeric_limits<int32_t>::min() ||
      v->integer > std::numeric_limits<int32_t>::max()) {
    return fail(Error::ParamMustBeInteger);
  }
  return static_cast<int32_t>(v->integer);
}

Expected<uint64_t> timeoutMs(const json::Value* params, uint64_t fallback, int64_t nowMs) {
  VYX_TRY_ASSIGN(uint64_t value, optionalU64(params, "timeoutMs", fallback));
  // A negative clock counts as 0, so the limit never exceeds INT64_MAX; with now at 1000, any
  // value above INT64_MAX minus 1000 fails, and now plus the returned value always fits in a
  // signed 64-bit sum.
  int64_t now = nowMs < 0 ? 0 : nowMs;
  if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - now)) {
    return fail(Error::ParamMustBeInteger);
  }
  return value;
}

Expected<Selector> selectorParam(const json::Value* params) {
  const json::Value* v = member(params, "selector");
  if (v == nullptr) return fail(Error::MissingSelector);
  return selector::parseFromJson(*v);
}

Expected<std::optional<Selector>> optionalSelector(const json::Value* params) {
  const json::Value* v = member(params, "selector");
  // A member present as null is not absent here; it reaches parseFromJson, which decides whether
  // it parses.
  if (v == nullptr) return std::optional<Selector>();
  VYX_TRY_ASSIGN(Selector parsed, selector::parseFromJson(*v));
  return std::optional<Selector>(std::move(parsed));
}

Expected<std::vector<Selector>> selectors(const json::Value* params) {
  const json::Value* v = member(params, "selectors");
  if (v == nullptr) return fail(Error::MissingSelectors);
  if (!v->isArray()) return fail(Error::SelectorsMustBeArray);
  if (v->array.empty()) return fail(Error::SelectorsMustNotBeEmpty);
  std::vector<Selector> list;
  list.reserve(v->array.size());
  // Elements are parsed in input order, and the first one that fails makes the whole list fail
  // with that element's error.
  for (const json::Value& item : v->array) {
    VYX_TRY_ASSIGN(Selector parsed, selector::parseFromJson(item));
    list.push_back(std::move(parsed));
  }
  return list;
}

Expected<ScrollDirection> optionalDirection(const json::Value* params) {
  if (params == nullptr || !params->isObject()) return ScrollDirection::down;
  auto direction = scenario::optionalDirection(*params, "direction");
  // Only the scenario reader's string-type error is renamed to ParamMustBeString; any other error,
  // such as an unknown direction, passes through as it is.
  if (!direction && direction.error() == Error::OptionalFieldMustBeString) return fail(Error::ParamMustBeString);
  return direction;
}

}  // namespace vyx::params
