/*
 * Implements the path joins and the partial-failure rule declared in the header, and checks the
 * event kind list while compiling. The static_asserts run isWellFormedKind and allDistinct over
 * event_kinds::kAll, so a malformed or repeated kind in trace/event_kind_list.hpp stops the build
 * instead of reaching a trace.
 */
#include "trace/trace_layout.hpp"

#include <algorithm>
#include <span>

#include "base/paths.hpp"

namespace vyx::trace_layout {

namespace {

constexpr bool isAsciiLower(char c) { return c >= 'a' && c <= 'z'; }

constexpr bool isAsciiLetterOrDigit(char c) {
  return isAsciiLower(c) || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Two or more words joined by full stops, each an ASCII lower-case letter
// followed by ASCII letters and digits: the string writer copies such a kind
// as it is, and every reader compares it byte for byte.
constexpr bool isWellFormedKind(std::string_view kind) {
  size_t words = 0;
  size_t i = 0;
  while (true) {
    // Each word must start with a lower-case letter, so "a..b", ".a" and a trailing "a.b." all
    // fail here; "observe.snapshot" passes this twice, ending with words == 2.
    if (i == kind.size() || !isAsciiLower(kind[i])) return false;
    ++i;
    while (i < kind.size() && isAsciiLetterOrDigit(kind[i])) ++i;
    ++words;
    // Ending after one word, as in "run", gives words == 1 and is refused.
    if (i == kind.size()) return words >= 2;
    if (kind[i] != '.') return false;
    ++i;
  }
}

// Compares every pair, quadratic but evaluated only at compile time.
constexpr bool allDistinct(std::span<const std::string_view> kinds) {
  for (size_t i = 0; i < kinds.size(); ++i) {
    for (size_t j = i + 1; j < kinds.size(); ++j) {
      if (kinds[i] == kinds[j]) return false;
    }
  }
  return true;
}

static_assert(std::ranges::all_of(event_kinds::kAll, isWellFormedKind),
              "an event kind in trace/event_kind_list.hpp is not dotted words of ASCII letters and digits");
static_assert(allDistinct(event_kinds::kAll), "two event kinds in trace/event_kind_list.hpp are the same");

}  // namespace

std::string manifestPath(std::string_view traceDir) { return paths::join(traceDir, kManifestFile); }

std::string eventsPath(std::string_view traceDir) { return paths::join(traceDir, kEventsFile); }

std::string reportPath(std::string_view traceDir) { return paths::join(traceDir, kReportFile); }

std::string artifactsPath(std::string_view traceDir) { return paths::join(traceDir, kArtifactsDir); }

std::string artifactPath(std::string_view traceDir, std::string_view name) {
  return paths::join(artifactsPath(traceDir), name);
}

bool isPartialFailure(std::string_view kind, std::optional<std::string_view> artifactStatus,
                      std::optional<std::string_view> semanticStatus) {
  // An absent optional compares unequal to the literals, so a missing or non-string member always
  // gives false.
  return kind == event_kinds::kObserveSemanticExtraction && artifactStatus == "captured" && semanticStatus == "failed";
}

}  // namespace vyx::trace_layout
