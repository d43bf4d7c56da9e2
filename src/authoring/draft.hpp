#pragma once
// Drafting a starter scenario from a recorded trace directory: the trace's
// latest snapshot gives up to three stable selectors to assert, the event
// log optionally gives the replayed user actions that lead there. The draft
// is written as a scenario file for a person to review; nothing is printed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "authoring/replay.hpp"
#include "base/errors.hpp"
#include "base/output.hpp"

namespace vyx::draft {

inline constexpr size_t kMaxSelectors = 3;

inline constexpr std::string_view kTextSelectorWarning =
    "text selectors can be less stable than resource IDs or accessibility labels";
inline constexpr std::string_view kClassOnlyWarning =
    "visible nodes with generated or class-only selectors were skipped";
inline constexpr std::string_view kReviewWarning = "draft requires human review before commit";
inline constexpr std::string_view kNoSelectorsWarning =
    "no stable visible selectors were found in the semantic snapshot";

// What to draft. Paths are relative to the current directory unless
// absolute. `json` is carried for the callers; drafting reads `validate`
// only to decide about a draft too large to validate (below).
struct DraftOptions {
  std::optional<std::string> traceDir{};  // absent: MissingTraceDir
  // The trace directory already open (the live trace of this process's own
  // writer): read through it, whatever stands at `traceDir` by now, which
  // then only names the trace in the result.
  std::optional<int> openTraceDir{};
  std::optional<std::string> out{};    // absent: MissingDraftOut
  std::optional<std::string> name{};   // absent: derived from the trace
  std::optional<std::string> appId{};  // absent: the manifest's app id
  bool includeActions = false;         // replay the event log's actions
  bool validate = false;
  bool force = false;  // replace an existing output file
  bool json = false;
};

// What was written.
struct OwnedDraft {
  bool ok = true;
  std::string out;
  // The draft went to the program's standard output (output::Target).
  bool outIsStandardOutput = false;
  std::string traceDir;
  std::string sourceSnapshot;  // trace directory, artifacts directory and file name joined
  std::string name;
  std::optional<std::string> appId;
  uint64_t selectorCount = 0;  // 0 to 3
  uint64_t stepCount = 0;      // replayed steps (or the launch step), the snapshot step, the assertions
  replay::ReplayStats replay;  // all zero and disabled without includeActions
  std::vector<std::string> warnings;
};

// The draft's output `out`, resolved and guarded as draftFromTrace does it
// before writing: without `force` anything at the path fails with
// PathAlreadyExists; missing parent directories are made only when the
// draft is written; an output that would land on the trace it is drafted
// from fails with PathAlreadyExists, one in a live trace with
// TraceDirectoryInUse (trace/output_guard.hpp). MissingTraceDir and
// MissingDraftOut as draftFromTrace.
Expected<output::Target> resolveOutput(const DraftOptions& options);

// Drafts a scenario from the trace and writes it to `out`. Nothing touches
// the disk until the document is complete; then the output is resolved
// (resolveOutput), or the one given, resolved before, is guarded again, and
// the file is written whole, missing parent directories made. Without
// `force` the file appears under its name only once complete and never
// replaces one that appeared meanwhile; with it the new content replaces
// the file whole, or goes into a device or FIFO (output::writeGeneratedFile,
// as the target's options say). A failure leaves neither a new file nor
// newly created directories behind. A document too large for the scenario
// reader (limits::kScenarioBytes) fails with StreamTooLong unless `validate`
// is set (the validation then reports it). Once the program is interrupted
// (signals::interrupted) it fails with Interrupted before writing.
Expected<OwnedDraft> draftFromTrace(const DraftOptions& options, std::optional<output::Target> out = std::nullopt);

}  // namespace vyx::draft
