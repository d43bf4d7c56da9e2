/*
 * Resolves where the trace report goes, writes it there, then commits that update, stopping at the
 * first step that fails.
 */
#include "trace_report.hpp"

#include "reports/report.hpp"

namespace vyx::report {

Status writeTraceReport(std::string_view traceDir, std::string_view outPath) {
  VYX_TRY_ASSIGN(auto target, resolveTraceOutput(traceDir, outPath));
  VYX_TRY_ASSIGN(auto update, writeTraceReportFile(traceDir, outPath, std::move(target)));
  return update.commit();
}

}  // namespace vyx::report
