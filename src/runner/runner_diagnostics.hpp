#pragma once
// The failure diagnostics event: when an action, wait or assertion gives up,
// one event explains the failure from the last snapshot it looked at.
//
// What the trace's snapshot writer hides of a node stays hidden here: a node
// whose resource id the trace judges sensitive
// (TraceWriter::isSensitiveResourceId) has its label in "visibleTexts" and
// its text and contentDesc in the candidate lists written as the marker its
// snapshot holds (redaction::kSecretMarker, put in as it stands, never
// turned into another marker), and is left out of "nearestTextMatches".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/errors.hpp"
#include "base/writer.hpp"
#include "json/json_writer.hpp"
#include "model/types.hpp"
#include "trace/trace.hpp"

namespace vyx::runner_diagnostics {

enum class CandidateClass : uint8_t { hidden, disabled, offscreen };

// The field test of selector matching without the visibility condition.
bool nodeMatchesSelectorFields(const UiNode& node, const Selector& selector);

// Offscreen as the candidate lists judge it: no positive size, or (with a
// viewport of both dimensions non-zero) no overlap with the viewport.
bool isOffscreen(const UiNode& node, const Viewport& viewport);

// How far a label is from a query (lower is nearer), bytes compared with
// ASCII case folding.
uint64_t nearestScore(std::string_view query, std::string_view label);

// Writes one candidate list member: "<name>":[...]. `trace` judges whose
// texts are hidden.
void writeCandidateList(JsonObjectWriter& o, const TraceWriter& trace, std::string_view name,
                        std::span<const Selector> selectors, const ObservationSnapshot& snapshot, CandidateClass cls);

// The whole diagnostics payload, as recordWithOptions records it (before
// the trace's own redaction of the event).
Status writePayload(Writer& w, const TraceWriter& trace, std::string_view status,
                    std::optional<std::string_view> strategy, std::span<const Selector> selectors,
                    const ObservationSnapshot& snapshot, std::optional<uint64_t> timeoutMs);

// Builds the payload and records it under `kind`.
Status recordWithOptions(TraceWriter& trace, std::string_view kind, std::string_view status,
                         std::optional<std::string_view> strategy, std::span<const Selector> selectors,
                         const ObservationSnapshot& snapshot, std::optional<uint64_t> timeoutMs);

}  // namespace vyx::runner_diagnostics
