/*
 * Holds fixed error and crash overlay texts, turns each into a text-containing selector once, and
 * reports whether any of them matches any node in the given list.
 */
#include "runner/health.hpp"

#include <array>
#include <string_view>

#include "model/selector.hpp"

namespace vyx::health {
namespace {

constexpr std::array<std::string_view, kDefaultSelectorCount> kOverlayTexts = {
    "Uncaught Error",
    "Application has crashed",
    "This development build encountered the following error",
    "There was a problem loading the project",
    "Failed to connect",
    "Could not connect to development server",
    "Unable to load script",
    "Invariant Violation",
    "ReferenceError",
    "TypeError",
    "SyntaxError",
};

std::array<Selector, kDefaultSelectorCount> buildSelectors() {
  std::array<Selector, kDefaultSelectorCount> out;
  // Only textContains is set; every other field keeps its default from Selector.
  for (size_t i = 0; i < kOverlayTexts.size(); ++i) out[i].textContains = std::string(kOverlayTexts[i]);
  return out;
}

}  // namespace

std::span<const Selector> defaultSelectors() {
  // Built on the first call and kept for the life of the program; the returned span points into
  // this static array.
  static const std::array<Selector, kDefaultSelectorCount> selectors = buildSelectors();
  return selectors;
}

bool hasUnhealthyOverlay(const std::vector<UiNode>& nodes) {
  for (const Selector& sel : defaultSelectors()) {
    for (const UiNode& node : nodes) {
      if (selector::matches(sel, node)) return true;
    }
  }
  return false;
}

}  // namespace vyx::health
