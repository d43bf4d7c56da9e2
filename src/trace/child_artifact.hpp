#pragma once
// An artifact of a trace that a child process writes (the screen recording
// that `adb pull` copies off the device). The trace writer writes its own
// files through the directories it holds open (trace/trace.hpp); a child can
// only be handed a path, and a path can lead elsewhere once the trace
// directory has been renamed. So the path a child gets is one that ends in
// the writer's own artifacts/, or one of its own from which the file is
// then moved there.

#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "trace/trace.hpp"

namespace vyx {

class ChildArtifact {
 public:
  // Where private directories are made by default.
  static constexpr std::string_view kPrivateParent = "/tmp";

  // While <traceDir>/artifacts still names the writer's artifacts
  // directory, the child writes the file in place: path() is
  // <traceDir>/artifacts/<name>. When it names another directory or none
  // (the trace directory was renamed, and another trace may stand at its
  // old path), the child writes into a directory made for it alone in
  // `privateParent` ("vyx-artifact-XXXXXX"), from which keep() moves the
  // file into the writer's artifacts.
  static Expected<ChildArtifact> prepare(const TraceWriter& trace, std::string_view name,
                                         std::string_view privateParent = kPrivateParent);

  ChildArtifact(ChildArtifact&& other) noexcept;
  ChildArtifact& operator=(ChildArtifact&& other) noexcept;
  ChildArtifact(const ChildArtifact&) = delete;
  ChildArtifact& operator=(const ChildArtifact&) = delete;
  // Removes the private directory with whatever is left in it.
  ~ChildArtifact();

  // The path to hand the child.
  const std::string& path() const { return path_; }

  // Once the child has written the file: sees that it lies in the writer's
  // artifacts as `name` (moved there from the private directory, copied
  // when that is on another file system) and returns
  // <traceDir>/artifacts/<name>. A file written in place while the trace
  // directory was renamed under the child went to the old path and is not
  // the trace's: FileNotFound.
  Expected<std::string> keep();

  // After the child failed: removes what it may have left of the file (a
  // cut-short copy) in the writer's artifacts or the private directory.
  void discard();

 private:
  ChildArtifact(const TraceWriter& trace, std::string name, std::string path, std::string privateDir);
  // Whether <traceDir>/artifacts names the writer's artifacts directory.
  bool inPlace() const;
  void removePrivateDirectory();

  const TraceWriter* trace_;
  std::string name_;
  std::string path_;
  std::string privateDir_;  // empty when the file is written in place
};

}  // namespace vyx
