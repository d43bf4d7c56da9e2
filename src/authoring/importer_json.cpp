/*
 * Turns an imported scenario into the scenario file's text. writeScenarioJson lays out the outer
 * document by hand, with fixed indentation and one step per line, and calls writeStepJson for each
 * step in order. writeStepJson writes the action name from kindOf, then the fields the step's
 * alternative carries. Selectors go through writeSelectorJson, which copies the flow's selector
 * into a scenario Selector for the trace writer. The first writer failure ends the output and is
 * returned.
 */
#include "authoring/importer_json.hpp"

#include <type_traits>

#include "json/json_output.hpp"
#include "json/json_writer.hpp"
#include "model/scenario.hpp"
#include "trace/trace.hpp"

namespace vyx::importer_json {

namespace {

using namespace importer::imported;

// The scenario step kind an imported step becomes.
StepKind kindOf(const importer::ImportedStep& step) {
  // Picks by the exact alternative type held, giving one StepKind for each of the sixteen
  // alternatives of ImportedStep.
  return std::visit(
      [](const auto& s) -> StepKind {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, Launch>) return StepKind::launch;
        if constexpr (std::is_same_v<T, Stop>) return StepKind::stop;
        if constexpr (std::is_same_v<T, ClearState>) return StepKind::clearState;
        if constexpr (std::is_same_v<T, Snapshot>) return StepKind::snapshot;
        if constexpr (std::is_same_v<T, HideKeyboard>) return StepKind::hideKeyboard;
        if constexpr (std::is_same_v<T, PressBack>) return StepKind::pressBack;
        if constexpr (std::is_same_v<T, OpenLink>) return StepKind::openLink;
        if constexpr (std::is_same_v<T, Tap>) return StepKind::tap;
        if constexpr (std::is_same_v<T, TypeText>) return StepKind::typeText;
        if constexpr (std::is_same_v<T, EraseText>) return StepKind::eraseText;
        if constexpr (std::is_same_v<T, AssertVisible>) return StepKind::assertVisible;
        if constexpr (std::is_same_v<T, AssertNotVisible>) return StepKind::assertNotVisible;
        if constexpr (std::is_same_v<T, WaitVisible>) return StepKind::waitVisible;
        if constexpr (std::is_same_v<T, WaitNotVisible>) return StepKind::waitNotVisible;
        if constexpr (std::is_same_v<T, ScrollStep>) return StepKind::scrollUntilVisible;
        if constexpr (std::is_same_v<T, Sleep>) return StepKind::sleep;
      },
      step);
}

}  // namespace

Status writeSelectorJson(Writer& w, const importer::SelectorSpec& wanted) {
  Selector selector;
  // The flow's "id" becomes the resource id; fields unset in the flow stay unset.
  selector.resourceId = wanted.id;
  selector.text = wanted.text;
  selector.textContains = wanted.textContains;
  selector.contentDesc = wanted.contentDesc;
  return trace::writeSelectorJson(w, selector);
}

Status writeStepJson(Writer& w, const importer::ImportedStep& step) {
  JsonObjectWriter o(w);
  // Written before the visit, so "action" leads every step object.
  o.str("action", stepKindName(kindOf(step)));
  // Nests the selector as the "selector" member, built by writeSelectorJson.
  auto selector = [&](const importer::SelectorSpec& s) {
    o.value("selector", [&](Writer& out) { return writeSelectorJson(out, s); });
  };
  // Launch, Stop, ClearState, Snapshot, HideKeyboard and PressBack match no branch below, so their
  // object holds only "action".
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, OpenLink>) {
          o.str("url", s.url);
        } else if constexpr (std::is_same_v<T, TypeText>) {
          o.str("text", s.text);
        } else if constexpr (std::is_same_v<T, EraseText>) {
          o.unum("maxChars", s.maxChars);
        } else if constexpr (std::is_same_v<T, Tap> || std::is_same_v<T, AssertVisible> ||
                             std::is_same_v<T, AssertNotVisible>) {
          selector(s.selector);
        } else if constexpr (std::is_same_v<T, WaitVisible> || std::is_same_v<T, WaitNotVisible>) {
          selector(s.selector);
          // timeoutMs is written even when it is 0, because the imported step has no unset state
          // for it.
          o.unum("timeoutMs", s.timeoutMs);
        } else if constexpr (std::is_same_v<T, ScrollStep>) {
          selector(s.selector);
          o.str("direction", s.direction);
          o.unum("timeoutMs", s.timeoutMs);
        } else if constexpr (std::is_same_v<T, Sleep>) {
          o.unum("ms", s.ms);
        }
      },
      step);
  return o.finish();
}

Status writeScenarioJson(Writer& w, const importer::ImportedScenario& scenario) {
  // "name" is always written; "appId" only when set, so an unset app id leaves the member out.
  VYX_TRY(w.writeAll("{\n  \"name\": "));
  VYX_TRY(json_output::writeJsonString(w, scenario.name));
  if (scenario.appId) {
    VYX_TRY(w.writeAll(",\n  \"appId\": "));
    VYX_TRY(json_output::writeJsonString(w, *scenario.appId));
  }
  VYX_TRY(w.writeAll(",\n  \"steps\": [\n"));
  for (size_t i = 0; i < scenario.steps.size(); ++i) {
    // A separator comes before every step after the first, so there is no trailing comma; with no
    // steps the array holds only an empty line between its brackets.
    if (i > 0) VYX_TRY(w.writeAll(",\n"));
    VYX_TRY(w.writeAll("    "));
    VYX_TRY(writeStepJson(w, scenario.steps[i]));
  }
  // Closes the array and the object and ends the file with a line feed.
  return w.writeAll("\n  ]\n}\n");
}

}  // namespace vyx::importer_json
