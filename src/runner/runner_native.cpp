/*
 * Writes the success and failure events of an action the driver performs on a selector itself,
 * each built as the payload callback of TraceWriter::recordEvent, with the same status, strategy
 * and selector keys in both.
 */
#include "runner/runner_native.hpp"

#include "runner/runner_events.hpp"

namespace vyx::runner_native {

namespace {}  // namespace

Status recordSelectorAction(TraceWriter& trace, std::string_view kind, const Selector& selector,
                            std::optional<uint32_t> maxChars) {
  return trace.recordEvent(kind, [&](JsonObjectWriter& p) {
    p.str("status", "ok").str("strategy", "nativeSelector");
    trace::selectorMember(p, "selector", selector);
    // Only actions that carry a character count set maxChars; when it is absent the key is left
    // out, not written as zero.
    if (maxChars) p.unum("maxChars", *maxChars);
  });
}

Status recordSelectorActionFailure(TraceWriter& trace, std::string_view kind, const Selector& selector, Error error) {
  return trace.recordEvent(kind, [&](JsonObjectWriter& p) {
    p.str("status", "failed").str("strategy", "nativeSelector").error("error", error);
    trace::selectorMember(p, "selector", selector);
  });
}

}  // namespace vyx::runner_native
