#pragma once
// An artifact of a trace that a child process writes (the screen recording
// that `adb pull` copies off the device). The trace writer writes its own
// files through the directories it holds open (trace/trace.hpp); a child
// can only be handed a path, and a path taken from the trace directory's
// name can lead elsewhere once that directory has been renamed (into
// another trace made at the old name, say). So the child is started in the
// writer's artifacts directory as the writer holds it open
// (command::ProcessRunner::runWithTimeoutIn with directory()) and given the
// bare file name (name()): what it writes lands in the writer's own trace,
// whatever the trace directory is named by then.

#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "trace/trace.hpp"

namespace vyx {

class ChildArtifact {
 public:
  // The artifact `name` of the writer's trace. A name that is not one file
  // name ("", ".", "..", or one holding a "/" or a NUL byte) names nothing
  // in artifacts/: FileNotFound.
  static Expected<ChildArtifact> prepare(const TraceWriter& trace, std::string_view name);

  // The directory to start the child in: the writer's artifacts/, held open.
  int directory() const { return trace_->artifactsFd(); }
  // The path to hand the child, relative to directory(): the file name.
  const std::string& name() const { return name_; }

  // Once the child has written the file: sees that it lies in the writer's
  // artifacts as a regular file (FileNotFound when the child left none,
  // NotRegularFile for anything else) and returns
  // <traceDir>/artifacts/<name>, named as the writer names its trace.
  Expected<std::string> keep() const;

  // After the child failed: removes what it may have left of the file (a
  // cut-short copy) in the writer's artifacts.
  void discard() const;

 private:
  ChildArtifact(const TraceWriter& trace, std::string name) : trace_(&trace), name_(std::move(name)) {}

  const TraceWriter* trace_;
  std::string name_;
};

}  // namespace vyx
