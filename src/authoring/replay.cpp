/*
 * Rebuilds draft scenario steps from a trace's event log. replayEventFile and replayTraceEvents
 * read the log, from a path or from beneath an open trace directory, and replayRead hands the text
 * to replayEventLog, which parses each non-blank line as a JSON event. Control events are passed
 * over, and events whose payload status is not "ok" are skipped. The rest go to build, which maps
 * the event kind to one compact step object written by StepText, or to a reason for skipping it.
 * Warnings gathers each distinct sentence once, the stats count events, steps and skips, and
 * writeReplayJson reports those stats.
 */
#include "authoring/replay.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "base/files.hpp"
#include "base/limits.hpp"
#include "base/text.hpp"
#include "json/json_output.hpp"
#include "json/json_writer.hpp"
#include "model/scenario.hpp"
#include "trace/trace_files.hpp"
#include "trace/trace_layout.hpp"

namespace vyx::replay {

namespace {

namespace ek = event_kinds;

// Event kinds that describe the run itself rather than an action on the app; isControlEvent looks
// kinds up here, and such events are neither counted nor replayed.
constexpr std::array<std::string_view, 15> kControlKinds = {
    ek::kScenarioStart,
    ek::kScenarioEnd,
    ek::kStepDone,
    ek::kStepError,
    ek::kStepOptional,
    ek::kStepWhenVisibleSkipped,
    ek::kStepRepeatIteration,
    ek::kObserveSnapshot,
    ek::kObserveSemanticSnapshot,
    ek::kObserveSemanticExtraction,
    ek::kObserveRetry,
    ek::kRpcRequest,
    ek::kRpcResponse,
    ek::kRpcError,
    ek::kTraceExport,
};

// Prefix that marks typed text as hidden; the typeText branch of build checks for it.
constexpr std::string_view kRedactionMarker = "[REDACTED:";

// Payload readers: a value of another type counts as absent.

std::optional<std::string_view> optionalString(const json::Value& payload, std::string_view key) {
  const json::Value* v = payload.get(key);
  // An empty string counts as absent too, so an openLink event with an empty "url" is reported as
  // missing fields.
  if (v == nullptr || !v->isString() || v->string.empty()) return std::nullopt;
  return std::string_view(v->string);
}

std::optional<int32_t> optionalI32(const json::Value& payload, std::string_view key) {
  const json::Value* v = payload.get(key);
  if (v == nullptr || !v->isInteger()) return std::nullopt;
  // Integers beyond the int32 range count as absent: a swipe with x1 of 3000000000 is skipped with
  // a missing-fields warning.
  if (v->integer < std::numeric_limits<int32_t>::min() || v->integer > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(v->integer);
}

std::optional<uint64_t> optionalUsize(const json::Value& payload, std::string_view key) {
  const json::Value* v = payload.get(key);
  // Negative integers count as absent: a timeoutMs of -1 leaves timeoutMs out of the step, and a
  // maxChars of -1 skips an eraseText event.
  if (v == nullptr || !v->isInteger() || v->integer < 0) return std::nullopt;
  return static_cast<uint64_t>(v->integer);
}

std::optional<std::string_view> optionalScrollDirection(const json::Value& payload) {
  auto direction = optionalString(payload, "direction");
  // Any other direction, such as "left", is dropped, and the scroll step is written without one.
  if (direction && (*direction == "down" || *direction == "up")) return direction;
  return std::nullopt;
}

const json::Value* optionalObject(const json::Value& payload, std::string_view key) {
  const json::Value* v = payload.get(key);
  return v != nullptr && v->isObject() ? v : nullptr;
}

const json::Value* optionalArray(const json::Value& payload, std::string_view key) {
  const json::Value* v = payload.get(key);
  return v != nullptr && v->isArray() ? v : nullptr;
}

// One step object under construction: {"action":<name of the kind>, members...}.
class StepText {
 public:
  // The action is written on construction, so it is always the object's first member.
  explicit StepText(StepKind kind) : object_(out_) { object_.str("action", stepKindName(kind)); }

  StepText& str(std::string_view key, std::string_view value) {
    object_.str(key, value);
    return *this;
  }
  StepText& num(std::string_view key, int64_t value) {
    object_.num(key, value);
    return *this;
  }
  StepText& unum(std::string_view key, uint64_t value) {
    object_.unum(key, value);
    return *this;
  }
  // Leaves the key out when the payload had no usable value.
  StepText& optUnum(std::string_view key, std::optional<uint64_t> value) {
    if (value) object_.unum(key, *value);
    return *this;
  }
  // A recorded value, written back exactly as it was parsed.
  StepText& value(std::string_view key, const json::Value& value) {
    object_.value(key, [&](Writer& w) { return json_output::writeJsonValue(w, value); });
    return *this;
  }

  // Writing goes to memory and cannot fail.
  std::string finish() {
    (void)object_.finish();
    return out_.take();
  }

 private:
  StringWriter out_;
  JsonObjectWriter object_;
};

// Step appends the text to the replay; each other outcome adds a warning naming the kind and
// counts the event as skipped.
enum class Outcome { Step, MissingFields, RedactedText, Unsupported };

struct Built {
  Outcome outcome;
  std::string text;
};

Built step(std::string text) { return {Outcome::Step, std::move(text)}; }
Built missing() { return {Outcome::MissingFields, {}}; }

// The selector-and-timeout steps of the visibility waits and assertions.
Built visibilityStep(StepKind action, const json::Value& payload) {
  const json::Value* selector = optionalObject(payload, "selector");
  if (selector == nullptr) return missing();
  return step(
      StepText(action).value("selector", *selector).optUnum("timeoutMs", optionalUsize(payload, "timeoutMs")).finish());
}

// Compares the kind against each replayable event kind in turn. Launch, hideKeyboard and pressBack
// take nothing from the payload, and any kind not listed here is Unsupported.
Built build(std::string_view kind, const json::Value& payload) {
  if (kind == ek::kAppLaunch) return step(StepText(StepKind::launch).finish());
  if (kind == ek::kAppOpenLink) {
    auto url = optionalString(payload, "url");
    if (!url) return missing();
    return step(StepText(StepKind::openLink).str("url", *url).finish());
  }
  if (kind == ek::kUiTap) {
    const json::Value* selector = optionalObject(payload, "selector");
    if (selector == nullptr) return missing();
    return step(StepText(StepKind::tap).value("selector", *selector).finish());
  }
  if (kind == ek::kUiType) {
    auto text = optionalString(payload, "text");
    if (!text) return missing();
    // Text the trace hid (a secret typed into a secret field among it) has
    // no step: the reviewer types it in by hand.
    if (text->starts_with(kRedactionMarker)) {
      return {Outcome::RedactedText, {}};
    }
    StepText s(StepKind::typeText);
    // The selector is optional here; without one the step carries only the text.
    if (const json::Value* selector = optionalObject(payload, "selector")) s.value("selector", *selector);
    return step(s.str("text", *text).finish());
  }
  if (kind == ek::kUiEraseText) {
    // maxChars is required; a selector is added only when one was recorded.
    auto maxChars = optionalUsize(payload, "maxChars");
    if (!maxChars) return missing();
    StepText s(StepKind::eraseText);
    if (const json::Value* selector = optionalObject(payload, "selector")) s.value("selector", *selector);
    return step(s.unum("maxChars", *maxChars).finish());
  }
  if (kind == ek::kUiHideKeyboard) return step(StepText(StepKind::hideKeyboard).finish());
  if (kind == ek::kUiPressBack) return step(StepText(StepKind::pressBack).finish());
  if (kind == ek::kUiSwipe) {
    auto x1 = optionalI32(payload, "x1");
    auto y1 = optionalI32(payload, "y1");
    auto x2 = optionalI32(payload, "x2");
    auto y2 = optionalI32(payload, "y2");
    // All four coordinates are required; durationMs is optional.
    if (!x1 || !y1 || !x2 || !y2) return missing();
    return step(StepText(StepKind::swipe)
                    .num("x1", *x1)
                    .num("y1", *y1)
                    .num("x2", *x2)
                    .num("y2", *y2)
                    .optUnum("durationMs", optionalUsize(payload, "durationMs"))
                    .finish());
  }
  if (kind == ek::kWaitVisible) return visibilityStep(StepKind::waitVisible, payload);
  if (kind == ek::kWaitNotVisible) return visibilityStep(StepKind::waitNotVisible, payload);
  if (kind == ek::kAssertVisible) return visibilityStep(StepKind::assertVisible, payload);
  if (kind == ek::kAssertNotVisible) return visibilityStep(StepKind::assertNotVisible, payload);
  // The selector that matched.
  if (kind == ek::kWaitAny) return visibilityStep(StepKind::waitVisible, payload);
  if (kind == ek::kUiScrollUntilVisible) {
    const json::Value* selector = optionalObject(payload, "selector");
    if (selector == nullptr) return missing();
    StepText s(StepKind::scrollUntilVisible);
    s.value("selector", *selector);
    if (auto direction = optionalScrollDirection(payload)) s.str("direction", *direction);
    return step(s.optUnum("timeoutMs", optionalUsize(payload, "timeoutMs")).finish());
  }
  if (kind == ek::kAssertNoneVisible) {
    // The recorded selectors array is copied whole, however many entries it has.
    const json::Value* selectors = optionalArray(payload, "selectors");
    if (selectors == nullptr) return missing();
    return step(StepText(StepKind::assertNoneVisible)
                    .value("selectors", *selectors)
                    .optUnum("timeoutMs", optionalUsize(payload, "timeoutMs"))
                    .finish());
  }
  if (kind == ek::kAssertHealthy) {
    // Needs nothing from the payload except an optional timeoutMs.
    return step(StepText(StepKind::assertHealthy).optUnum("timeoutMs", optionalUsize(payload, "timeoutMs")).finish());
  }
  return {Outcome::Unsupported, {}};
}

std::string sentence(std::string_view prefix, std::string_view kind) {
  // The prefix followed by the kind, so repeats of one kind with the same problem give one
  // sentence, which Warnings keeps only once.
  std::string out(prefix);
  out += kind;
  return out;
}

void replayLine(std::string_view line, Replay& replay, Warnings& warnings) {
  auto parsed = json::parseValue(line);
  // A line that is not JSON gets the invalid-event warning, added once however many such lines
  // there are, and is not counted in eventCount.
  if (!parsed) {
    warnings.add(kInvalidEvent);
    return;
  }
  const json::Value& event = *parsed;
  // Lines that are JSON but not an object, that lack a non-empty string kind, or that lack an
  // object payload are dropped without a warning or a count.
  if (!event.isObject()) return;
  const json::Value* kindValue = event.get("kind");
  if (kindValue == nullptr || !kindValue->isString() || kindValue->string.empty()) return;
  const json::Value* payload = event.get("payload");
  if (payload == nullptr || !payload->isObject()) return;
  std::string_view kind = kindValue->string;
  if (isControlEvent(kind)) return;

  // From here each counted event ends as exactly one step or one skip, so eventCount equals
  // stepCount plus skippedEventCount; for example, 5 events give 3 steps and 2 skipped.
  ++replay.stats.eventCount;
  // A missing status counts as success; a non-string status, or any text other than "ok", skips
  // the event without a warning.
  if (const json::Value* status = payload->get("status")) {
    if (!status->isString() || status->string != "ok") {
      ++replay.stats.skippedEventCount;
      return;
    }
  }

  // A step keeps its fields as recorded, even where the scenario reader
  // would refuse them: validating the draft is what tells the user.
  Built built = build(kind, *payload);
  switch (built.outcome) {
    case Outcome::Step:
      replay.steps.push_back(std::move(built.text));
      ++replay.stats.stepCount;
      return;
    case Outcome::MissingFields: warnings.add(sentence(kMissingFieldsPrefix, kind)); break;
    case Outcome::RedactedText: warnings.add(sentence(kRedactedTextPrefix, kind)); break;
    case Outcome::Unsupported: warnings.add(sentence(kUnsupportedPrefix, kind)); break;
  }
  ++replay.stats.skippedEventCount;
}

}  // namespace

void Warnings::add(std::string_view sentence) {
  // Linear search: a sentence already present is dropped, so the list keeps its first-seen order
  // without duplicates.
  if (std::find(list_.begin(), list_.end(), sentence) != list_.end()) return;
  list_.emplace_back(sentence);
}

bool isControlEvent(std::string_view kind) {
  return std::find(kControlKinds.begin(), kControlKinds.end(), kind) != kControlKinds.end();
}

Replay replayEventLog(std::string_view log, Warnings& warnings) {
  Replay replay;
  // Marked enabled even when the log is empty, so the report shows that replay ran.
  replay.stats.enabled = true;
  while (!log.empty()) {
    // Splits on line feeds; when find returns npos, the last line is taken whole even without a
    // line feed.
    size_t end = log.find('\n');
    std::string_view line = log.substr(0, end);
    log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
    // Lines that are empty after trimming are skipped.
    line = text::trimBlanks(line);
    if (!line.empty()) replayLine(line, replay, warnings);
  }
  return replay;
}

namespace {

Expected<Replay> replayRead(const Expected<std::string>& log, Warnings& warnings) {
  if (!log) {
    // Any read error other than FileNotFound fails the replay; a missing log only adds a warning
    // and yields an empty, enabled replay.
    if (log.error() != Error::FileNotFound) return fail(log.error());
    warnings.add(kEventsNotFound);
    Replay replay;
    replay.stats.enabled = true;
    return replay;
  }
  return replayEventLog(*log, warnings);
}

}  // namespace

Expected<Replay> replayEventFile(const std::string& path, Warnings& warnings) {
  // The read is capped at limits::kEventLogBytes.
  return replayRead(files::readFileLimited(path, limits::kEventLogBytes), warnings);
}

Expected<Replay> replayTraceEvents(int traceDir, std::string_view eventsPath, Warnings& warnings) {
  // The events path from the manifest is made relative and read beneath traceDir, with the same
  // cap as replayEventFile.
  return replayRead(
      trace_files::readFileBeneath(traceDir, trace_files::manifestRelative(eventsPath), limits::kEventLogBytes),
      warnings);
}

Status writeReplayJson(Writer& w, const ReplayStats& stats) {
  // Begins with a comma, so it must follow at least one member of an object that the caller has
  // opened and will close.
  VYX_TRY(w.writeAll(",\"replay\":"));
  JsonObjectWriter o(w);
  o.flag("enabled", stats.enabled)
      .unum("eventCount", stats.eventCount)
      .unum("stepCount", stats.stepCount)
      .unum("skippedEventCount", stats.skippedEventCount);
  return o.finish();
}

}  // namespace vyx::replay
