#pragma once
// Emptying a trace directory for the writer that has just locked it.

#include "base/errors.hpp"
#include "trace/trace_lock.hpp"

namespace vyx::trace_reset {

// Removes the previous trace from the locked directory: events.jsonl, then
// trace.json and the temporary manifests of writers that no longer run,
// report.html, and artifacts/ with everything below it (at any depth); then
// makes artifacts/ anew. Other files in the directory are left alone.
//
// What can be checked without walking the tree is checked before anything
// is removed, so that such a failure deletes nothing: that none of the three
// files is a directory, that the directory lets its entries be removed, and
// that artifacts/, when it is a directory, can be read and emptied. A
// failure found only on the way through artifacts/ (a directory in it that
// cannot be emptied) is returned with trace.json and events.jsonl already
// gone: what is left is never read as a trace.
Status reset(const TraceDirectoryLock& lock);

}  // namespace vyx::trace_reset
