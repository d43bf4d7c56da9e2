#pragma once
// The scenario model: a named, ordered list of steps of 23 kinds, and the
// strict reader that turns a scenario document into it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/errors.hpp"
#include "json/json.hpp"
#include "model/step_defaults.hpp"
#include "model/types.hpp"

namespace vyx {

enum class ScrollDirection : uint8_t { down, up };

// Every kind of step, once: X(name, Type) for each, in order. `name` is the
// action as written in scenario files and the StepKind enumerator; `Type`
// is the payload in namespace step. The list makes StepKind, the names of
// stepKindName and the alternatives of Step::Payload, in this order, so
// that Step::kind() can read the kind off the alternative's index; a
// compile-time check below Step ties the two.
#define VYX_STEP_KINDS(X)                   \
  X(launch, Launch)                         \
  X(stop, Stop)                             \
  X(clearState, ClearState)                 \
  X(snapshot, Snapshot)                     \
  X(openLink, OpenLink)                     \
  X(tap, Tap)                               \
  X(typeText, TypeText)                     \
  X(pressBack, PressBack)                   \
  X(hideKeyboard, HideKeyboard)             \
  X(swipe, Swipe)                           \
  X(eraseText, EraseText)                   \
  X(waitVisible, WaitVisible)               \
  X(waitNotVisible, WaitNotVisible)         \
  X(waitAny, WaitAny)                       \
  X(assertVisible, AssertVisible)           \
  X(assertNotVisible, AssertNotVisible)     \
  X(assertNoneVisible, AssertNoneVisible)   \
  X(assertHealthy, AssertHealthy)           \
  X(optional, Optional)                     \
  X(whenVisible, WhenVisible)               \
  X(repeat, Repeat)                         \
  X(scrollUntilVisible, ScrollUntilVisible) \
  X(sleep, Sleep)

// The kinds, in the order of Step::Payload's alternatives.
enum class StepKind : uint8_t {
#define VYX_STEP_KIND_ENUMERATOR(name, Type) name,
  VYX_STEP_KINDS(VYX_STEP_KIND_ENUMERATOR)
#undef VYX_STEP_KIND_ENUMERATOR
};

#define VYX_STEP_KIND_ONE(name, Type) +1
inline constexpr size_t kStepKindCount = 0 VYX_STEP_KINDS(VYX_STEP_KIND_ONE);
#undef VYX_STEP_KIND_ONE

struct Step;

namespace step {

struct Launch {};
struct Stop {};
struct ClearState {};
struct Snapshot {};
struct OpenLink {
  std::string url{};
};
struct Tap {
  Selector selector{};
};
struct TypeText {
  std::optional<Selector> selector{};
  std::string text{};
};
struct PressBack {};
struct HideKeyboard {};
struct Swipe {
  int32_t x1 = 0;
  int32_t y1 = 0;
  int32_t x2 = 0;
  int32_t y2 = 0;
  uint32_t durationMs = step_defaults::kSwipeDurationMs;
};
struct EraseText {
  std::optional<Selector> selector{};
  uint32_t maxChars = step_defaults::kEraseMaxChars;
};
struct WaitVisible {
  Selector selector{};
  uint64_t timeoutMs = step_defaults::kTimeoutMs;
};
struct WaitNotVisible {
  Selector selector{};
  uint64_t timeoutMs = step_defaults::kTimeoutMs;
};
struct WaitAny {
  std::vector<Selector> selectors{};  // never empty
  uint64_t timeoutMs = step_defaults::kTimeoutMs;
};
struct AssertVisible {
  Selector selector{};
  std::optional<uint64_t> timeoutMs{};  // absent: the runner's default
};
struct AssertNotVisible {
  Selector selector{};
  std::optional<uint64_t> timeoutMs{};
};
struct AssertNoneVisible {
  std::vector<Selector> selectors{};  // never empty
  uint64_t timeoutMs = 0;
};
struct AssertHealthy {
  uint64_t timeoutMs = 0;
};
// Holds one inner step in its own cell; copies are deep.
struct Optional {
  Optional();
  explicit Optional(Step inner);
  Optional(const Optional& other);
  Optional(Optional&& other) noexcept;
  Optional& operator=(const Optional& other);
  Optional& operator=(Optional&& other) noexcept;
  ~Optional();

  const Step& inner() const { return *step; }
  Step& inner() { return *step; }

  std::unique_ptr<Step> step;  // never null
};
// Step is still incomplete here: the nested lists get no default member
// initializer, so nothing of std::vector<Step> is instantiated before Step is
// complete (a value-initialised vector starts empty all the same).
struct WhenVisible {
  Selector selector{};
  uint64_t timeoutMs = 0;
  std::vector<Step> steps;
};
struct Repeat {
  uint32_t times = 1;
  std::vector<Step> steps;
};
struct ScrollUntilVisible {
  Selector selector{};
  uint64_t timeoutMs = step_defaults::kTimeoutMs;
  ScrollDirection direction = ScrollDirection::down;
};
struct Sleep {
  uint64_t ms = 500;
};

// std::variant<Ts...>: the leading placeholder lets a generated list of
// alternatives start each entry with its comma (", A, B").
template <class Placeholder, class... Ts>
struct VariantAfterFirst {
  using type = std::variant<Ts...>;
};

}  // namespace step

#define VYX_STEP_ALTERNATIVE(name, Type) , step::Type
struct Step {
  // step::Launch, step::Stop... in the order of StepKind.
  using Payload = step::VariantAfterFirst<void VYX_STEP_KINDS(VYX_STEP_ALTERNATIVE)>::type;

  Payload payload;

  StepKind kind() const { return static_cast<StepKind>(payload.index()); }

  template <class T>
  const T* as() const {
    return std::get_if<T>(&payload);
  }
  template <class T>
  T* as() {
    return std::get_if<T>(&payload);
  }
};
#undef VYX_STEP_ALTERNATIVE

// The kind of each alternative of Step::Payload is the StepKind at its
// index, and there are as many alternatives as kinds.
static_assert(std::variant_size_v<Step::Payload> == kStepKindCount);
#define VYX_STEP_KIND_CHECK(name, Type) \
  static_assert(std::is_same_v<std::variant_alternative_t<size_t(StepKind::name), Step::Payload>, step::Type>);
VYX_STEP_KINDS(VYX_STEP_KIND_CHECK)
#undef VYX_STEP_KIND_CHECK

struct Scenario {
  std::string name{};                  // may be empty
  std::optional<std::string> appId{};  // may be empty when present
  std::vector<Step> steps{};           // document order; may be empty
};

// The action name of a kind, as written in scenario files ("launch", "tap"...).
std::string_view stepKindName(StepKind kind);
std::string_view scrollDirectionName(ScrollDirection direction);

namespace scenario {

// Parses a scenario document. Malformed JSON fails with the JSON reader's
// error (SyntaxError, UnexpectedEndOfInput, DuplicateField); the rest with
// the scenario error of the first fault.
Expected<Scenario> parseSlice(std::string_view text);

// A scenario document's name, app id and number of top-level steps.
struct Outline {
  std::string name{};
  std::optional<std::string> appId{};
  size_t stepCount = 0;
};

// Checks a scenario document as parseSlice does, with the same errors,
// keeping no step: each is read, checked and dropped in turn.
Expected<Outline> checkSlice(std::string_view text);

// Reads one step value (an object with "action").
Expected<Step> parseStep(const json::Value& value);

// Reads the "steps" member of a step object (StepBlockMissingSteps,
// StepBlockStepsMustBeArray, or the first nested step's error).
Expected<std::vector<Step>> parseStepsField(const json::Value& stepObject);

// Reads every element of a JSON array as a step, appending in order and
// stopping at the first failure.
Status appendParsedSteps(const json::Value& array, std::vector<Step>& out);

// The "timeoutMs"-style member: absent gives no value; a non-negative integer
// is taken; anything else OptionalFieldMustBeInteger.
Expected<std::optional<uint64_t>> optionalTimeoutMs(const json::Value& object, std::string_view key);

// The "direction" member: absent gives down; "down"/"up"; another string
// unknownScrollDirection; another type OptionalFieldMustBeString.
Expected<ScrollDirection> optionalDirection(const json::Value& object, std::string_view key);

}  // namespace scenario
}  // namespace vyx
