/*
 * Implements Selector::empty and the NodeText store: one adopted source string plus heap chunks
 * that pieces are carved from by moving a pointer forward. reserve opens a new chunk when the
 * current one lacks room. commit moves past the bytes used, and keep does both to copy bytes.
 */
#include "model/types.hpp"

#include <cstring>

namespace vyx {

bool Selector::empty() const {
  return !resourceId && !text && !textContains && !contentDesc && !contentDescContains && !className;
}

namespace {
// Pieces are cut from chunks of this size; a larger piece gets a chunk of
// its own.
constexpr size_t kNodeTextChunk = size_t{64} * 1024;
}  // namespace

std::string_view NodeText::adopt(std::string text) {
  source_ = std::move(text);
  return source_;
}

char* NodeText::reserve(size_t size) {
  if (size > left_ || free_ == nullptr) {
    // For example, reserving 100000 bytes gets a chunk of exactly 100000; whatever was left in the
    // previous chunk is not used again.
    const size_t chunk = size > kNodeTextChunk ? size : kNodeTextChunk;
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(chunk));
    free_ = chunks_.back().get();
    left_ = chunk;
  }
  return free_;
}

std::string_view NodeText::commit(size_t used) {
  std::string_view piece(free_, used);
  free_ += used;
  left_ -= used;
  return piece;
}

std::string_view NodeText::keep(std::string_view bytes) {
  // Returning early keeps an empty copy from opening a chunk when no chunk exists yet.
  if (bytes.empty()) return {};
  char* room = reserve(bytes.size());
  std::memcpy(room, bytes.data(), bytes.size());
  return commit(bytes.size());
}

}  // namespace vyx
