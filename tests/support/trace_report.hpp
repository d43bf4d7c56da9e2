#pragma once
// The trace HTML report written and recorded in one call, for the tests of
// reports/report.hpp (`vyx report` writes its other documents in between).

#include <string_view>

#include "base/errors.hpp"

namespace vyx::report {

// Writes the trace HTML report to `outPath`, then records its path relative
// to the trace directory as "reportPath" in trace.json (a missing trace.json
// is left alone).
Status writeTraceReport(std::string_view traceDir, std::string_view outPath);

}  // namespace vyx::report
