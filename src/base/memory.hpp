#pragma once
// How the program's heap treats memory it frees. The allocator's settings
// are process-wide; every change to them goes through here, so that what
// one part of the program sets another can put back. Also here: how running
// out of memory becomes the error OutOfMemory.

#include <new>
#include <utility>

#include "base/errors.hpp"

namespace vyx::memory {

// Runs `work` and hands back its result; memory running out inside it (the
// allocator's std::bad_alloc) comes back as OutOfMemory instead. The
// program's own code throws nothing, but every container allocates, so this
// is caught at the few boundaries after which the program can go on once
// the failed work's memory has been released by the unwinding: one step of
// the runner, one request of a server, and the entry. What such a boundary
// does next (finishing a trace, writing an error reply) takes little memory.
template <class F>
auto outOfMemoryAsError(F&& work) -> decltype(std::forward<F>(work)()) {
  try {
    return std::forward<F>(work)();
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

// The two allocator settings the program changes, in bytes. 0 stands for the
// allocator's own default.
struct HeapPolicy {
  int mmapThreshold = 0;  // blocks this large or larger get mappings of their own
  int trimThreshold = 0;  // free memory at the heap's top beyond this is given back
  bool operator==(const HeapPolicy&) const = default;
};

// The settings in force now (all defaults until something was set here).
HeapPolicy currentPolicy();

// Keeps freed memory in the process for later allocations instead of handing
// it back to the system. A run reads, parses and drops megabytes per
// observation; given back, every page would cost a page fault again on its
// next use, which in a virtual machine takes microseconds per page. The
// memory kept is at most what the process used at its peak.
void retainFreedMemory();

// While it lives, freed memory stays with the process (up to 1 GiB at the
// heap's top); when released, the settings in force before it are put back
// and free memory is given back to the system. Inactive, it does nothing.
class KeepFreedMemory {
 public:
  explicit KeepFreedMemory(bool active);
  ~KeepFreedMemory();
  KeepFreedMemory(const KeepFreedMemory&) = delete;
  KeepFreedMemory& operator=(const KeepFreedMemory&) = delete;

 private:
  bool active_;
  HeapPolicy saved_;
};

}  // namespace vyx::memory
