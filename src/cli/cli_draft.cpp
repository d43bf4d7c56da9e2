/*
 * Implements draft: parses the draft flags without validation, drafts a scenario from a trace, and
 * reports its path and the next command as JSON or text.
 */
#include "cli/cli_draft.hpp"

#include "authoring/discover.hpp"
#include "base/writer.hpp"
#include "cli/draft_flags.hpp"

namespace vyx::cli_draft {

Status run(ArgIterator& args) {
  VYX_TRY_ASSIGN(auto flags, draft_flags::parse(args, {}));
  VYX_TRY_ASSIGN(auto drafted, draft::draftFromTrace(flags.options));

  Output out(draft_flags::resultFd(flags, drafted));
  Status written;
  if (flags.options.json) {
    written = discover::writeDraftJson(out, drafted);
  } else {
    written = out.writeAll("wrote ");
    if (written) written = out.writeAll(drafted.out);
    if (written) written = out.writeByte('\n');
    if (written) written = discover::writeNextLine(out, drafted.out);
  }
  // Any failed write becomes WriteFailed.
  if (!written) return fail(Error::WriteFailed);
  return out.flush();
}

}  // namespace vyx::cli_draft
