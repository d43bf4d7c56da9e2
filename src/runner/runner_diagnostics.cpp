/*
 * Builds the failure diagnostics payload from one snapshot and the selectors that were looked for:
 * status, strategy, timeout, snapshot id and selectors, the active package and activity, up to 20
 * visible labels, three candidate lists and a ranked list of near text matches. writePayload
 * writes it as a standalone JSON object and recordWithOptions as the payload of a trace event.
 * Both go through writePayloadMembers, so the members and their order are the same either way.
 * Every part asks the trace whether a node's resource id is sensitive and, if so, writes the
 * secret marker in place of its texts or leaves the node out of the nearest matches.
 */
#include "runner/runner_diagnostics.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "base/text.hpp"
#include "json/json_writer.hpp"
#include "trace/redaction.hpp"

namespace vyx::runner_diagnostics {
namespace {

// Caps on payload size: visibleTexts stops after 20 labels, each candidate list after 10 nodes,
// each selector keeps its 5 lowest scores, and nearestTextMatches stops after 10 entries across
// all selectors.
constexpr size_t kMaxVisibleTexts = 20;
constexpr size_t kMaxCandidates = 10;
constexpr size_t kNearestPerSelector = 5;
constexpr size_t kMaxNearest = 10;

// An absent wanted value matches anything; a present one needs the node's field present and
// byte-equal, so want "OK" against an absent field fails.
bool fieldEquals(const std::optional<std::string>& want, std::optional<std::string_view> have) {
  return !want || (have && *have == *want);
}

// Same absent-matches-anything rule as fieldEquals, but a present value only has to occur as a
// substring of the node's field.
bool fieldContains(const std::optional<std::string>& want, std::optional<std::string_view> have) {
  return !want || (have && have->find(*want) != std::string_view::npos);
}

// The node's text when it has one (even empty), else its contentDesc; absent
// or empty means no label.
std::optional<std::string_view> labelOf(const UiNode& node) {
  // A present but empty text does not fall back to contentDesc, so such a node has no label even
  // when its contentDesc is filled.
  const std::optional<std::string_view> label = node.text ? node.text : node.contentDesc;
  if (!label || label->empty()) return std::nullopt;
  return label;
}

// The first of text, textContains, contentDesc and contentDescContains that is set; a selector
// with only resourceId or className yields an absent query and is skipped by writeNearest.
const std::optional<std::string>& queryOf(const Selector& sel) {
  if (sel.text) return sel.text;
  if (sel.textContains) return sel.textContains;
  if (sel.contentDesc) return sel.contentDesc;
  return sel.contentDescContains;
}

bool fieldMatchesAny(const UiNode& node, std::span<const Selector> selectors) {
  return std::any_of(selectors.begin(), selectors.end(),
                     [&](const Selector& s) { return nodeMatchesSelectorFields(node, s); });
}

// The classes are disjoint: hidden takes invisible nodes, disabled only visible ones, offscreen
// only visible and enabled ones, so a node lands in at most one candidate list.
bool inClass(const UiNode& node, const Viewport& viewport, CandidateClass cls) {
  switch (cls) {
    case CandidateClass::hidden: return !node.visible;
    case CandidateClass::disabled: return node.visible && !node.enabled;
    case CandidateClass::offscreen: return node.visible && node.enabled && isOffscreen(node, viewport);
  }
  return false;
}

// Whether the trace hides the node's text and contentDesc: its snapshot
// writer writes the secret marker for each of them.
bool secretNode(const TraceWriter& trace, const UiNode& node) { return trace.isSensitiveResourceId(node.resourceId); }

// The marker as it stands, past the payload's text rules (which could make
// another marker of it), as the snapshot has it.
void markerMember(JsonObjectWriter& o, std::string_view key) {
  // The raw marker bytes go out only if writing the key succeeded, and their status is handed to
  // track so a failed write still shows in the object's final status.
  if (o.key(key).status()) o.track(o.writer().writeAll(redaction::kSecretMarkerJson));
}

void markerItem(JsonArrayWriter& a) {
  if (a.next().status()) a.track(a.writer().writeAll(redaction::kSecretMarkerJson));
}

// With `secret`, a present text or contentDesc becomes the marker while an absent one stays null,
// so presence still shows; resourceId, bounds and flags are written unchanged.
void writeCandidate(JsonObjectWriter& o, const UiNode& node, bool secret) {
  auto text = [&](std::string_view key, std::optional<std::string_view> value) {
    if (secret && value) {
      markerMember(o, key);
    } else {
      o.strOrNull(key, value);
    }
  };
  o.str("stableId", node.stableId).str("className", node.className);
  text("text", node.text);
  text("contentDesc", node.contentDesc);
  o.strOrNull("resourceId", node.resourceId)
      .object("bounds", [&](JsonObjectWriter& b) { trace::writeBoundsMembers(b, node.bounds); })
      .flag("enabled", node.enabled)
      .flag("visible", node.visible);
}

// One ranked label; `label` and `node` point into the snapshot and live only as long as it.
struct Nearest {
  const UiNode* node = nullptr;
  std::string_view label;
  uint64_t score = 0;
};

// A node whose texts the trace hides takes no part: its score would tell
// how near its text is to the query.
void writeNearest(JsonArrayWriter& a, const TraceWriter& trace, std::span<const Selector> selectors,
                  const ObservationSnapshot& snapshot) {
  size_t written = 0;
  for (const Selector& sel : selectors) {
    if (written >= kMaxNearest) break;
    const std::optional<std::string>& query = queryOf(sel);
    if (!query) continue;
    // `kept[0..count)` stays sorted by ascending score; a new entry goes after equal scores, so
    // ties keep snapshot order.
    std::array<Nearest, kNearestPerSelector> kept{};
    size_t count = 0;
    for (const UiNode& node : snapshot.nodes) {
      std::optional<std::string_view> label = labelOf(node);
      if (!label || nodeMatchesSelectorFields(node, sel) || secretNode(trace, node)) continue;
      Nearest entry{&node, *label, nearestScore(*query, *label)};
      // When all five slots are full, an entry no better than the worst is dropped, so an equal
      // score never pushes out an earlier node.
      if (count == kNearestPerSelector && entry.score >= kept[count - 1].score) continue;
      // After every kept entry whose score is lower or equal.
      size_t pos = 0;
      while (pos < count && kept[pos].score <= entry.score) ++pos;
      // If full, the worst entry falls off the end. Example: scores [1,3,4,6,9] and a new 4 give
      // pos 3, 6 shifts to index 4 and 9 is lost, leaving [1,3,4,4,6].
      if (count < kNearestPerSelector) ++count;
      for (size_t i = count - 1; i > pos; --i) kept[i] = kept[i - 1];
      kept[pos] = entry;
    }
    // `written` runs across selectors, so once 10 entries are out later selectors add none.
    for (size_t i = 0; i < count && written < kMaxNearest; ++i, ++written) {
      a.object([&](JsonObjectWriter& o) {
        o.str("stableId", kept[i].node->stableId)
            .str("text", kept[i].label)
            .unum("score", kept[i].score)
            .flag("enabled", kept[i].node->enabled)
            .flag("visible", kept[i].node->visible);
      });
    }
  }
}

}  // namespace

// Every field the selector sets must hold, className by exact comparison; visibility and enabled
// are not looked at here.
bool nodeMatchesSelectorFields(const UiNode& node, const Selector& sel) {
  return fieldEquals(sel.resourceId, node.resourceId) && fieldEquals(sel.text, node.text) &&
         fieldContains(sel.textContains, node.text) && fieldEquals(sel.contentDesc, node.contentDesc) &&
         fieldContains(sel.contentDescContains, node.contentDesc) &&
         (!sel.className || *sel.className == node.className);
}

// The edge sums are done in 64 bits. Example with a 720 by 1280 viewport: x 720 is offscreen, and
// x -100 with width 100 gives x + w = 0, offscreen too; with a zero viewport dimension only the
// size counts.
bool isOffscreen(const UiNode& node, const Viewport& viewport) {
  const int64_t x = node.bounds.x;
  const int64_t y = node.bounds.y;
  const int64_t w = node.bounds.width;
  const int64_t h = node.bounds.height;
  if (w <= 0 || h <= 0) return true;
  if (viewport.width == 0 || viewport.height == 0) return false;
  return x + w <= 0 || y + h <= 0 || x >= static_cast<int64_t>(viewport.width) ||
         y >= static_cast<int64_t>(viewport.height);
}

// Containment either way, case folded, scores the length difference: query "Sign in" against label
// "sign in now" gives 11 - 7 = 4.
uint64_t nearestScore(std::string_view query, std::string_view label) {
  if (text::containsAsciiFolded(label, query) || text::containsAsciiFolded(query, label)) {
    return query.size() > label.size() ? query.size() - label.size() : label.size() - query.size();
  }
  // Otherwise the score is the longer length minus the shared case-folded prefix: "Login" against
  // "Logout" shares "Log", so 6 - 3 = 3.
  size_t prefix = 0;
  while (prefix < query.size() && prefix < label.size() &&
         text::asciiLower(query[prefix]) == text::asciiLower(label[prefix]))
    ++prefix;
  return std::max(query.size(), label.size()) - prefix;
}

namespace {

// The member is written in both cases, as null when the value is absent.
void stringOrNull(JsonObjectWriter& o, std::string_view key, const std::optional<std::string>& value) {
  if (value) {
    o.str(key, *value);
  } else {
    o.null(key);
  }
}

// The payload's members.
void writePayloadMembers(JsonObjectWriter& o, const TraceWriter& trace, std::string_view status,
                         std::optional<std::string_view> strategy, std::span<const Selector> selectors,
                         const ObservationSnapshot& snapshot, std::optional<uint64_t> timeoutMs) {
  o.str("status", status)
      .optStr("strategy", strategy)
      .optUnum("timeoutMs", timeoutMs)
      .str("snapshotId", snapshot.id)
      .value("selectors", [&](Writer& out) { return trace::writeSelectorListJson(out, selectors); });
  stringOrNull(o, "activePackage", snapshot.activePackage);
  stringOrNull(o, "activeActivity", snapshot.activeActivity);
  // Only visible nodes with a label count, in snapshot order; a secret node still uses one of the
  // 20 places, written as the marker.
  o.array("visibleTexts", [&](JsonArrayWriter& a) {
    size_t texts = 0;
    for (const UiNode& node : snapshot.nodes) {
      if (texts >= kMaxVisibleTexts) break;
      if (!node.visible) continue;
      std::optional<std::string_view> label = labelOf(node);
      if (!label) continue;
      if (secretNode(trace, node)) {
        markerItem(a);
      } else {
        a.str(*label);
      }
      ++texts;
    }
  });
  writeCandidateList(o, trace, "hiddenCandidates", selectors, snapshot, CandidateClass::hidden);
  writeCandidateList(o, trace, "disabledCandidates", selectors, snapshot, CandidateClass::disabled);
  writeCandidateList(o, trace, "offscreenCandidates", selectors, snapshot, CandidateClass::offscreen);
  o.array("nearestTextMatches", [&](JsonArrayWriter& a) { writeNearest(a, trace, selectors, snapshot); });
}

}  // namespace

void writeCandidateList(JsonObjectWriter& o, const TraceWriter& trace, std::string_view name,
                        std::span<const Selector> selectors, const ObservationSnapshot& snapshot, CandidateClass cls) {
  o.array(name, [&](JsonArrayWriter& a) {
    // No selectors leave the array empty without scanning the nodes.
    if (selectors.empty()) return;
    size_t count = 0;
    for (const UiNode& node : snapshot.nodes) {
      if (count >= kMaxCandidates) break;
      if (!inClass(node, snapshot.viewport, cls) || !fieldMatchesAny(node, selectors)) continue;
      a.object([&](JsonObjectWriter& c) { writeCandidate(c, node, secretNode(trace, node)); });
      ++count;
    }
  });
}

// Writes a complete object to `w` and returns its finish status, which carries any write failure
// tracked along the way.
Status writePayload(Writer& w, const TraceWriter& trace, std::string_view status,
                    std::optional<std::string_view> strategy, std::span<const Selector> selectors,
                    const ObservationSnapshot& snapshot, std::optional<uint64_t> timeoutMs) {
  JsonObjectWriter o(w);
  writePayloadMembers(o, trace, status, strategy, selectors, snapshot, timeoutMs);
  return o.finish();
}

// Same members as writePayload, but written inside the trace's own event object for `kind`.
Status recordWithOptions(TraceWriter& trace, std::string_view kind, std::string_view status,
                         std::optional<std::string_view> strategy, std::span<const Selector> selectors,
                         const ObservationSnapshot& snapshot, std::optional<uint64_t> timeoutMs) {
  return trace.recordEvent(kind, [&](JsonObjectWriter& p) {
    writePayloadMembers(p, trace, status, strategy, selectors, snapshot, timeoutMs);
  });
}

}  // namespace vyx::runner_diagnostics
