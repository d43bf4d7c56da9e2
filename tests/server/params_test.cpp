// The request parameter readers: absent, wrong kind and out-of-range values.
#include "server/params.hpp"

#include <gtest/gtest.h>

#include <climits>

namespace {

using vyx::Error;
namespace params = vyx::params;

// Every text the tests pass is well-formed JSON, because the parse result is dereferenced without
// a check.
vyx::json::Value parse(std::string_view text) { return *vyx::json::parseValue(text); }

// Renders a reader's result as one comparable string: the error's name on failure, otherwise "="
// and the value. Strings are appended as they are, and numbers and bools go through
// std::to_string, so true gives "=1", false "=0", and a default of 5000 gives "=5000".
template <class T>
std::string outcome(const vyx::Expected<T>& r) {
  if (!r) return std::string(vyx::errorName(r.error()));
  std::string text = "=";
  if constexpr (std::is_same_v<T, std::string_view>) {
    text += *r;
  } else {
    text += std::to_string(*r);
  }
  return text;
}

// An array, a string, a number, null and an empty object are all read as if the key were absent.
// Required readers fail with MissingParam, optional ones return their default (5000, false, the
// down direction), and the selector readers fail with their own missing errors.
TEST(Params, AbsentOrNotAnObjectMeansAbsent) {
  for (const char* text : {"[1]", "\"x\"", "7", "null", "{}"}) {
    auto p = parse(text);
    EXPECT_EQ(outcome(params::requiredString(&p, "path")), "MissingParam") << text;
    EXPECT_EQ(outcome(params::optionalU64(&p, "timeoutMs", 5000)), "=5000") << text;
    EXPECT_EQ(outcome(params::optionalBool(&p, "force")), "=0") << text;
    EXPECT_EQ(params::selectorParam(&p).error(), Error::MissingSelector) << text;
    EXPECT_EQ(params::selectors(&p).error(), Error::MissingSelectors) << text;
    EXPECT_EQ(*params::optionalDirection(&p), vyx::ScrollDirection::down) << text;
  }
  // A null params pointer counts as absent too.
  EXPECT_EQ(outcome(params::requiredI32(nullptr, "x1")), "MissingParam");
}

// Each JSON value is read as u64, u32 and i32. Every rejection, whether of kind or of range, is
// reported as ParamMustBeInteger. For example, 4294967296 (2^32) fits u64 but not u32, -1 fits
// only i32, 2.0 and 1e3 are refused although their values are whole, and 18446744073709551616
// (2^64) overflows even u64.
TEST(Params, IntegerKindsAndRanges) {
  struct Case {
    const char* value;
    const char* u64;
    const char* u32;
    const char* i32;
  };
  const Case cases[] = {
      {"0", "=0", "=0", "=0"},
      {"-1", "ParamMustBeInteger", "ParamMustBeInteger", "=-1"},
      {"2.0", "ParamMustBeInteger", "ParamMustBeInteger", "ParamMustBeInteger"},
      {"1e3", "ParamMustBeInteger", "ParamMustBeInteger", "ParamMustBeInteger"},
      {"\"5\"", "ParamMustBeInteger", "ParamMustBeInteger", "ParamMustBeInteger"},
      {"4294967295", "=4294967295", "=4294967295", "ParamMustBeInteger"},
      {"4294967296", "=4294967296", "ParamMustBeInteger", "ParamMustBeInteger"},
      {"2147483647", "=2147483647", "=2147483647", "=2147483647"},
      {"-2147483648", "ParamMustBeInteger", "ParamMustBeInteger", "=-2147483648"},
      {"-2147483649", "ParamMustBeInteger", "ParamMustBeInteger", "ParamMustBeInteger"},
      {"18446744073709551616", "ParamMustBeInteger", "ParamMustBeInteger", "ParamMustBeInteger"},
  };
  for (const Case& c : cases) {
    // Wraps the value under the key "v", e.g. {"v":-1}.
    auto p = parse(std::string("{\"v\":") + c.value + "}");
    EXPECT_EQ(outcome(params::optionalU64(&p, "v", 1)), c.u64) << c.value;
    EXPECT_EQ(outcome(params::optionalU32(&p, "v", 1)), c.u32) << c.value;
    EXPECT_EQ(outcome(params::requiredI32(&p, "v")), c.i32) << c.value;
  }
}

// timeoutMs is given the current time and refuses a timeout that would push now + timeout past
// INT64_MAX. INT64_MAX - now is the largest accepted value, and one more fails. Zero is kept as 0
// rather than replaced by the default.
TEST(Params, TimeoutWhoseDeadlineWouldOverflow) {
  const int64_t now = 1700000000000;
  auto fits = parse("{\"timeoutMs\":" + std::to_string(INT64_MAX - now) + "}");
  EXPECT_TRUE(params::timeoutMs(&fits, 5000, now));
  auto over = parse("{\"timeoutMs\":" + std::to_string(INT64_MAX - now + 1) + "}");
  EXPECT_EQ(params::timeoutMs(&over, 5000, now).error(), Error::ParamMustBeInteger);
  auto zero = parse(R"({"timeoutMs":0})");
  EXPECT_EQ(*params::timeoutMs(&zero, 5000, now), 0u);
}

// One object holds every key, and each reader looks only at its own. The selector's "id" is read
// into resourceId. "Up" is refused while "up" below is accepted, so direction names are
// case-sensitive. selectors fails on the second entry, whose text is a number.
TEST(Params, StringsBoolsSelectorsDirections) {
  auto p = parse(R"({"s":"a","n":1,"b":true,"sel":null,"selector":{"id":"x","text":"y"},)"
                 R"("direction":"Up","selectors":[{"text":"a"},{"text":3}]})");
  EXPECT_EQ(outcome(params::requiredString(&p, "s")), "=a");
  EXPECT_EQ(outcome(params::requiredString(&p, "n")), "ParamMustBeString");
  EXPECT_EQ(params::optionalString(&p, "n").error(), Error::ParamMustBeString);
  EXPECT_FALSE(*params::optionalString(&p, "absent"));
  EXPECT_EQ(outcome(params::optionalBool(&p, "b")), "=1");
  EXPECT_EQ(outcome(params::optionalBool(&p, "s")), "ParamMustBeBool");
  auto selector = params::selectorParam(&p);
  ASSERT_TRUE(selector);
  EXPECT_EQ(selector->resourceId.value_or(""), "x");
  EXPECT_EQ(params::optionalDirection(&p).error(), Error::unknownScrollDirection);
  EXPECT_EQ(params::selectors(&p).error(), Error::SelectorFieldMustBeString);

  // A null selector is a wrong kind (SelectorMustBeObject), not an absent one. A numeric direction
  // fails as a non-string, and an object where an array is expected fails as SelectorsMustBeArray.
  auto other = parse(R"({"selector":null,"direction":3,"selectors":{}})");
  EXPECT_EQ(params::optionalSelector(&other).error(), Error::SelectorMustBeObject);
  EXPECT_EQ(params::optionalDirection(&other).error(), Error::ParamMustBeString);
  EXPECT_EQ(params::selectors(&other).error(), Error::SelectorsMustBeArray);
  // An empty selectors array is refused, but an empty selector object is accepted and yields a
  // selector with nothing set.
  auto empty = parse(R"({"selectors":[],"direction":"up","selector":{}})");
  EXPECT_EQ(params::selectors(&empty).error(), Error::SelectorsMustNotBeEmpty);
  EXPECT_EQ(*params::optionalDirection(&empty), vyx::ScrollDirection::up);
  EXPECT_TRUE(params::selectorParam(&empty)->empty());
}

}  // namespace
