/*
 * Implements explore: like discover, but it also accepts a goal, echoes it in the report and marks
 * the result for review; a failed validation ends the process with status 1 after the report is
 * flushed.
 */
#include "cli/cli_explore.hpp"

#include <cstdlib>

#include "authoring/discover.hpp"
#include "base/writer.hpp"
#include "cli/draft_flags.hpp"

namespace vyx::cli_explore {

namespace {

Status writeText(Writer& w, const discover::OwnedDiscover& result, const std::optional<std::string>& goal) {
  VYX_TRY(w.writeAll("wrote "));
  VYX_TRY(w.writeAll(result.draft.out));
  VYX_TRY(w.writeByte('\n'));
  if (goal) {
    VYX_TRY(w.writeAll("goal: "));
    VYX_TRY(w.writeAll(*goal));
    VYX_TRY(w.writeByte('\n'));
  }
  // Printed for every result: explore output always needs review.
  VYX_TRY(w.writeAll("review required: true\n"));
  return discover::writeNextLine(w, result.draft.out);
}

}  // namespace

Status run(ArgIterator& args) {
  VYX_TRY_ASSIGN(auto flags, draft_flags::parse(args, {.validate = true, .goal = true}));
  VYX_TRY_ASSIGN(auto result, discover::discoverFromTrace(flags.options));

  Output out(draft_flags::resultFd(flags, result.draft));
  std::optional<std::string_view> goal;
  // A view into flags, which outlives the write.
  if (flags.goal) goal = *flags.goal;
  Status written = flags.options.json ? discover::writeJsonWithOptions(out, result, discover::exploreForm(goal))
                                      : writeText(out, result, flags.goal);
  // Any write error becomes WriteFailed.
  if (!written) return fail(Error::WriteFailed);
  VYX_TRY(out.flush());
  if (!result.ok) std::_Exit(1);
  return {};
}

}  // namespace vyx::cli_explore
