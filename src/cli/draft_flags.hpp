#pragma once
// The command line shared by `draft`, `discover` and `explore`.

#include <optional>
#include <string>

#include "authoring/draft.hpp"
#include "base/errors.hpp"
#include "cli/args.hpp"

namespace vyx::draft_flags {

// Which of the optional flags the command takes.
struct Accepted {
  bool validate = false;  // --validate (discover, explore)
  bool goal = false;      // --goal <goal> (explore)
};

struct DraftFlags {
  draft::DraftOptions options;
  std::optional<std::string> goal;
};

// Takes every remaining argument. A value flag takes the next argument
// whatever it looks like; a repeated flag keeps its last value; anything
// else, positional arguments included, fails with unknownFlag. No arguments
// at all, or no --from-trace, fail with MissingTraceDir; no --out with
// MissingDraftOut.
Expected<DraftFlags> parse(ArgIterator& args, Accepted accepted);

// Where the command prints its result: standard output, but for text lines
// after a draft written to standard output, which then holds the draft
// alone (they go to standard error).
int resultFd(const DraftFlags& flags, const draft::OwnedDraft& drafted);

}  // namespace vyx::draft_flags
