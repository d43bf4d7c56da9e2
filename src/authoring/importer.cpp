/*
 * Converts a line-based mobile flow file, a small YAML-like subset, into a scenario.
 * meaningfulLines drops blank and comment lines. parseFlow then walks what is left: header keys
 * come before the first "---" or item, and each "- " item takes the non-item lines after it as its
 * Block, handed to convertItem. convertItem maps command names to imported step types through the
 * colon, scalar, number, selector and direction helpers. convertFlowYaml serializes the result
 * with importer_json and enforces the size cap, and importFlowYamlFile adds the file read and the
 * guarded write. Errors carry the source line number, or 0 when no line applies.
 */
#include "authoring/importer.hpp"

#include <unistd.h>

#include <vector>

#include "authoring/importer_json.hpp"
#include "base/files.hpp"
#include "base/output.hpp"
#include "base/text.hpp"
#include "model/step_defaults.hpp"
#include "trace/output_guard.hpp"

namespace vyx::importer {

namespace {

// Used when neither the options nor the header give a name.
constexpr std::string_view kDefaultName = "Imported mobile flow";
constexpr uint64_t kDefaultEraseChars = step_defaults::kEraseMaxChars;
constexpr uint64_t kDefaultAnimationWaitMs = 1000;
constexpr uint64_t kDefaultTimeoutMs = step_defaults::kTimeoutMs;
// The largest uint32_t value. EraseText holds 32 bits, so a larger count is refused as out of
// range rather than truncated.
constexpr uint64_t kMaxEraseChars = 4'294'967'295ull;

// Requires the space: "-foo" is not an item.
bool isItem(std::string_view trimmed) { return trimmed.starts_with("- "); }

// Case folding is ASCII-only, through text::asciiLower; it is used to compare direction values.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (text::asciiLower(a[i]) != text::asciiLower(b[i])) return false;
  }
  return true;
}

// The lines the walk and the blocks look at: blank lines and "#" lines are
// skipped everywhere. A trailing CR (of CRLF files) goes with the trimming.
std::vector<FlowLine> meaningfulLines(std::string_view text) {
  // `number` counts every physical line, including skipped ones, so FlowLine numbers are 1-based
  // positions in the file. For "# c\n\n- back" one line is kept, numbered 3. The kept views point
  // into `text`, which must outlive the result.
  std::vector<FlowLine> lines;
  size_t number = 0;
  size_t start = 0;
  for (;;) {
    ++number;
    size_t end = text.find('\n', start);
    // The last segment, which has no newline, runs to the end of the text. A trailing newline
    // leaves an empty final segment, which trimming then drops.
    std::string_view raw = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string_view t = text::trimBlanks(raw);
    if (!t.empty() && t.front() != '#') lines.push_back({number, t});
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// A number written inline on the item's line.
ImportExpected<uint64_t> inlineNumber(std::string_view value, size_t line) {
  // Errors from parseStepNumber are tagged with the item's own line.
  auto n = parseStepNumber(value);
  if (!n) return failAt(n.error(), line);
  return *n;
}

// The line that gave a block number, for the range check that follows.
size_t lineOfKey(Block block, std::string_view key, size_t fallback) {
  // The first block line with the key wins; parseOptionalU64FromBlock reads the same line, so the
  // range error points at it.
  for (const FlowLine& l : block) {
    auto kv = splitColon(l.text);
    if (kv && kv->first == key) return l.number;
  }
  return fallback;
}

// A count or duration: bare gives the default, a non-empty inline value is
// the number, an empty one defers to the block's key.
ImportExpected<uint64_t> numberOrDefault(bool bare, std::string_view inlineValue, Block block, std::string_view key,
                                         uint64_t fallback, size_t itemLine) {
  // "- eraseText" gives the default, and "- eraseText: 5" gives 5. "- eraseText:" with an empty
  // value reads the block's key, and falls back to the default when that key is absent.
  if (bare) return fallback;
  if (!inlineValue.empty()) return inlineNumber(inlineValue, itemLine);
  auto n = parseOptionalU64FromBlock(block, key);
  if (!n) return std::unexpected(n.error());
  return n->value_or(fallback);
}

// The command text is split at its first colon, and text without a colon is a bare item. "tapOn:
// Login" gives command tapOn with value "Login".
ImportExpected<ImportedStep> convertItem(std::string_view commandText, Block block, size_t line) {
  using namespace imported;
  std::string_view command = commandText;
  std::string_view value;
  bool bare = true;
  if (auto kv = splitColon(commandText)) {
    command = kv->first;
    value = kv->second;
    bare = false;
  }

  // These commands ignore any value or block: "launchApp: x" is still Launch.
  if (command == "launchApp") return Launch{};
  if (command == "stopApp") return Stop{};
  if (command == "clearState" || command == "clearAppState") return ClearState{};
  if (command == "takeScreenshot") return Snapshot{};
  if (command == "hideKeyboard") return HideKeyboard{};
  if (command == "back" || command == "pressBack") return PressBack{};
  if (command == "eraseText") {
    auto n = numberOrDefault(bare, value, block, "characters", kDefaultEraseChars, line);
    if (!n) return std::unexpected(n.error());
    if (*n > kMaxEraseChars) {
      // The error points at the item's line for an inline value, otherwise at the block's
      // "characters" line.
      return failAt(Error::ImportNumberOutOfRange, value.empty() ? lineOfKey(block, "characters", line) : line);
    }
    return EraseText{static_cast<uint32_t>(*n)};
  }
  if (command == "waitForAnimationToEnd") {
    auto n = numberOrDefault(bare, value, block, "timeout", kDefaultAnimationWaitMs, line);
    if (!n) return std::unexpected(n.error());
    // The value is in milliseconds and defaults to 1000.
    return Sleep{*n};
  }
  // The rest take a value or a block: the bare form is refused.
  if (bare) return failAt(Error::UnsupportedImportCommand, line);

  if (command == "tapOn" || command == "assertVisible" || command == "assertNotVisible") {
    // An inline value always becomes a text selector; only a block can give id, contentDesc or
    // textContains.
    auto selector = parseSelectorValueOrBlock(value, block, line);
    if (!selector) return std::unexpected(selector.error());
    if (command == "tapOn") return Tap{std::move(*selector)};
    if (command == "assertVisible") return AssertVisible{std::move(*selector)};
    return AssertNotVisible{std::move(*selector)};
  }
  if (command == "inputText" || command == "openLink") {
    bool input = command == "inputText";
    // inputText reads the block key "text" and openLink reads "link"; both also accept "value".
    auto text = parseRequiredScalarOrBlockValue(value, block, input ? "text" : "link", line);
    if (!text) return std::unexpected(text.error());
    if (input) return TypeText{std::move(*text)};
    return OpenLink{std::move(*text)};
  }
  if (command == "waitUntilVisible" || command == "waitUntilNotVisible") {
    auto selector = parseSelectorValueOrBlock(value, block, line);
    if (!selector) return std::unexpected(selector.error());
    // The timeout comes only from the block, since an inline value is taken as the selector.
    auto timeout = parseOptionalU64FromBlock(block, "timeout");
    if (!timeout) return std::unexpected(timeout.error());
    uint64_t ms = timeout->value_or(kDefaultTimeoutMs);
    if (command == "waitUntilVisible") return WaitVisible{std::move(*selector), ms};
    return WaitNotVisible{std::move(*selector), ms};
  }
  if (command == "scrollUntilVisible") {
    auto selector = parseSelectorValueOrBlock(value, block, line);
    if (!selector) return std::unexpected(selector.error());
    auto direction = parseDirectionFromBlock(block);
    if (!direction) return std::unexpected(direction.error());
    auto timeout = parseOptionalU64FromBlock(block, "timeout");
    if (!timeout) return std::unexpected(timeout.error());
    auto timeoutMs = parseOptionalU64FromBlock(block, "timeoutMs");
    if (!timeoutMs) return std::unexpected(timeoutMs.error());
    // timeoutMs takes precedence over timeout, and the default applies when both are absent. The
    // direction defaults to "down".
    uint64_t ms = timeoutMs->value_or(timeout->value_or(kDefaultTimeoutMs));
    return ScrollStep{std::move(*selector), direction->value_or("down"), ms};
  }
  // Any other command name fails at the item's line.
  return failAt(Error::UnsupportedImportCommand, line);
}

}  // namespace

// Double-quoted text maps \n, \r and \t escapes; any other escaped byte is kept as itself, so \"
// gives ". Single-quoted text is stripped of its quotes without escape handling. Anything else is
// returned trimmed. "\"a\\tb\"" gives a, tab, b.
std::string parseScalarString(std::string_view text) {
  std::string_view t = text::trimBlanks(text);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    std::string_view inner = t.substr(1, t.size() - 2);
    std::string out;
    out.reserve(inner.size());
    for (size_t i = 0; i < inner.size(); ++i) {
      char c = inner[i];
      // A lone backslash at the very end is kept as written.
      if (c != '\\' || i + 1 == inner.size()) {
        out.push_back(c);
        continue;
      }
      char next = inner[++i];
      switch (next) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        default: out.push_back(next); break;  // backslash, quote and any other byte
      }
    }
    return out;
  }
  if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') return std::string(t.substr(1, t.size() - 2));
  return std::string(t);
}

// Only the first colon splits, so "text: a:b" gives key "text" and value "a:b". Both halves are
// trimmed.
std::optional<std::pair<std::string_view, std::string_view>> splitColon(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{text::trimBlanks(line.substr(0, colon)), text::trimBlanks(line.substr(colon + 1))};
}

// Accepts an optional sign and underscores between digits: "1_000" is 1000, while "_1", "1_" and
// "1.5" fail with InvalidCharacter. All characters are checked before any value is built, so a bad
// character is reported ahead of overflow. "-0" is 0; any other negative number is Overflow.
Expected<uint64_t> parseU64(std::string_view text) {
  std::string_view t = text::trimBlanks(text);
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty() || t.front() == '_' || t.back() == '_') return fail(Error::InvalidCharacter);
  bool nonZero = false;
  for (char c : t) {
    if (c == '_') continue;
    if (c < '0' || c > '9') return fail(Error::InvalidCharacter);
    if (c != '0') nonZero = true;
  }
  if (negative) return nonZero ? Expected<uint64_t>(fail(Error::Overflow)) : Expected<uint64_t>(0);
  uint64_t value = 0;
  for (char c : t) {
    if (c == '_') continue;
    auto digit = static_cast<uint64_t>(c - '0');
    // value * 10 + digit fits exactly when value <= (UINT64_MAX - digit) / 10. With value
    // 1844674407370955161, digit 5 passes and yields UINT64_MAX, while digit 6 fails.
    if (value > (UINT64_MAX - digit) / 10) return fail(Error::Overflow);
    value = value * 10 + digit;
  }
  return value;
}

// A parsed value above kMaxStepNumber is reported as Overflow, the same error as a value past 64
// bits.
Expected<uint64_t> parseStepNumber(std::string_view text) {
  auto n = parseU64(text);
  if (n && *n > kMaxStepNumber) return fail(Error::Overflow);
  return n;
}

// Later keys overwrite earlier ones for the same field. "element" is read as text only when its
// value is non-empty and found.empty() still holds.
ImportExpected<SelectorSpec> parseSelectorValueOrBlock(std::string_view inlineValue, Block block, size_t itemLine) {
  SelectorSpec found;
  if (!inlineValue.empty()) {
    found.text = parseScalarString(inlineValue);
    return found;
  }
  for (const FlowLine& l : block) {
    auto kv = splitColon(l.text);
    if (!kv) continue;
    auto [key, value] = *kv;
    if (key == "id") {
      found.id = parseScalarString(value);
    } else if (key == "text" || (key == "element" && !value.empty() && found.empty())) {
      found.text = parseScalarString(value);
    } else if (key == "textContains" || key == "contains") {
      found.textContains = parseScalarString(value);
    } else if (key == "contentDescription" || key == "contentDesc") {
      found.contentDesc = parseScalarString(value);
    }
  }
  // The error points at the item's line, since no block line is at fault.
  if (found.empty()) return failAt(Error::ImportMissingSelector, itemLine);
  return found;
}

ImportExpected<std::string> parseRequiredScalarOrBlockValue(std::string_view inlineValue, Block block,
                                                            std::string_view key, size_t itemLine) {
  if (!inlineValue.empty()) return parseScalarString(inlineValue);
  for (const FlowLine& l : block) {
    auto kv = splitColon(l.text);
    // The first line whose key is either `key` or "value" wins.
    if (kv && (kv->first == key || kv->first == "value")) return parseScalarString(kv->second);
  }
  return failAt(Error::ImportMissingValue, itemLine);
}

// Only the first line with the key is read. A malformed number fails at that line, and an absent
// key gives an empty optional rather than an error.
ImportExpected<std::optional<uint64_t>> parseOptionalU64FromBlock(Block block, std::string_view key) {
  for (const FlowLine& l : block) {
    auto kv = splitColon(l.text);
    if (!kv || kv->first != key) continue;
    auto n = parseStepNumber(kv->second);
    if (!n) return failAt(n.error(), l.number);
    return std::optional<uint64_t>(*n);
  }
  return std::optional<uint64_t>();
}

ImportExpected<std::optional<std::string_view>> parseDirectionFromBlock(Block block) {
  for (const FlowLine& l : block) {
    auto kv = splitColon(l.text);
    if (!kv || kv->first != "direction") continue;
    // Matching ignores case, so "Down" and "UP" are accepted and returned as lower-case literals.
    // Any other value, including an empty one, fails at that line.
    if (equalsIgnoringAsciiCase(kv->second, "down")) return std::optional<std::string_view>("down");
    if (equalsIgnoringAsciiCase(kv->second, "up")) return std::optional<std::string_view>("up");
    return failAt(Error::UnsupportedImportDirection, l.number);
  }
  return std::optional<std::string_view>();
}

ImportExpected<ImportedScenario> parseFlow(std::string_view text, const ImportOptions& options) {
  const std::vector<FlowLine> lines = meaningfulLines(text);
  std::optional<std::string> headerName;
  std::optional<std::string> headerAppId;
  ImportedScenario scenario;
  bool body = false;
  size_t i = 0;
  while (i < lines.size()) {
    const FlowLine& line = lines[i];
    // "---" switches to the body, after which header keys are refused.
    if (line.text == "---") {
      body = true;
      ++i;
      continue;
    }
    // The block runs until the next item or "---". The lines "- tapOn:", "id: login", "- back"
    // give a tapOn whose block is the single id line, followed by a back step.
    if (isItem(line.text)) {
      body = true;
      size_t end = i + 1;
      while (end < lines.size() && !isItem(lines[end].text) && lines[end].text != "---") ++end;
      Block block(lines.data() + i + 1, end - i - 1);
      // substr(2) drops the "- " marker.
      auto step = convertItem(text::trimBlanks(line.text.substr(2)), block, line.number);
      if (!step) return std::unexpected(step.error());
      scenario.steps.push_back(std::move(*step));
      i = end;
      continue;
    }
    // In the body every line is an item, a block line or "---". A stray line, which can only
    // follow "---" directly, fails with ImportExpectedCommand.
    if (body) return failAt(Error::ImportExpectedCommand, line.number);
    // In the header, unknown keys and lines without a colon are ignored, and a repeated key takes
    // its last value.
    if (auto kv = splitColon(line.text)) {
      if (kv->first == "appId") headerAppId = parseScalarString(kv->second);
      if (kv->first == "name") headerName = parseScalarString(kv->second);
    }
    ++i;
  }
  // Options override the header values.
  if (options.name) {
    scenario.name = std::string(*options.name);
  } else {
    scenario.name = headerName ? std::move(*headerName) : std::string(kDefaultName);
  }
  if (options.appId) {
    scenario.appId = std::string(*options.appId);
  } else {
    scenario.appId = std::move(headerAppId);
  }
  return scenario;
}

ImportExpected<ConvertedFlow> convertFlowYaml(std::string_view text, const ImportOptions& options) {
  auto scenario = parseFlow(text, options);
  if (!scenario) return std::unexpected(scenario.error());
  StringWriter w;
  (void)importer_json::writeScenarioJson(w, *scenario);  // a string writer never fails
  if (w.str().size() >= kMaxScenarioBytes) return failAt(Error::StreamTooLong, 0);
  ConvertedFlow out;
  out.json = w.take();
  out.name = std::move(scenario->name);
  out.appId = std::move(scenario->appId);
  out.stepCount = scenario->steps.size();
  return out;
}

ImportExpected<ImportResult> importFlowYamlFile(const std::string& flowPath, const std::string& outPath,
                                                const ImportOptions& options) {
  // Fails early, before reading the flow, when the output already exists and force is not set.
  if (!options.force && ::access(outPath.c_str(), F_OK) == 0) return failAt(Error::ImportOutputExists, 0);
  auto text = files::readFileLimited(flowPath, kMaxFlowBytes + 1);
  if (!text) return failAt(text.error(), 0);
  auto converted = convertFlowYaml(*text, options);
  if (!converted) return std::unexpected(converted.error());
  // Without --force the file is created only when absent, so one that
  // appeared since the check above is never replaced.
  auto target = output_guard::resolve(outPath, output::generatedFile(options.force));
  // Read before the target is moved into the write.
  const bool toStandardOutput = target && target->isStandardOutput();
  Status written = target ? output::writeGeneratedFile(std::move(*target), converted->json) : fail(target.error());
  if (!written) {
    // A PathAlreadyExists from the write becomes ImportOutputExists, so both existence failures
    // report the same code.
    return failAt(written.error() == Error::PathAlreadyExists ? Error::ImportOutputExists : written.error(), 0);
  }
  ImportResult result;
  result.out = outPath;
  result.outIsStandardOutput = toStandardOutput;
  result.name = std::move(converted->name);
  result.appId = std::move(converted->appId);
  result.stepCount = converted->stepCount;
  return result;
}

}  // namespace vyx::importer
