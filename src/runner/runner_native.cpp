#include "runner/runner_native.hpp"

#include "runner/runner_events.hpp"

namespace vyx::runner_native {

namespace {

// The selector is written through value(), so that the redaction reads it
// back and judges its strings as stored (trace::storedStringMember).
void storedSelectorMember(JsonObjectWriter& p, const Selector& selector) {
  p.value("selector", [&](Writer& w) { return trace::writeSelectorJson(w, selector); });
}

}  // namespace

Status recordSelectorAction(TraceWriter& trace, std::string_view kind, const Selector& selector,
                            std::optional<uint32_t> maxChars) {
  return trace.recordEvent(kind, [&](JsonObjectWriter& p) {
    p.str("status", "ok").str("strategy", "nativeSelector");
    storedSelectorMember(p, selector);
    if (maxChars) p.unum("maxChars", *maxChars);
  });
}

Status recordSelectorActionFailure(TraceWriter& trace, std::string_view kind, const Selector& selector,
                                   Error error) {
  return trace.recordEvent(kind, [&](JsonObjectWriter& p) {
    p.str("status", "failed").str("strategy", "nativeSelector").error("error", error);
    storedSelectorMember(p, selector);
  });
}

}  // namespace vyx::runner_native
