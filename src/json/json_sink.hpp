#pragma once
// The buffer the JSON string writer writes through, and the string writer's
// pieces that write into it, for writers that build on the string writer
// (the trace's redaction). Everything else uses json/json_output.hpp.

#include <cstring>
#include <string_view>

#include "base/errors.hpp"
#include "base/writer.hpp"

namespace vyx::json_output {

// Collects small pieces in front of a Writer so that a document made of many
// short strings and punctuation reaches the writer in few large writes.
// Hooks write through it as a Writer.
class Sink final : public Writer {
 public:
  explicit Sink(Writer& w) : w_(w) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  Status writeAll(std::string_view bytes) override { return put(bytes); }

  Status put(std::string_view s) {
    if (s.size() > kCapacity - len_) {
      VYX_TRY(flush());
      if (s.size() >= kCapacity) return w_.writeAll(s);
    }
    std::memcpy(buf_ + len_, s.data(), s.size());
    len_ += s.size();
    return {};
  }

  Status putByte(char c) {
    if (len_ == kCapacity) {
      VYX_TRY(flush());
    }
    buf_[len_++] = c;
    return {};
  }

  Status flush() {
    if (len_ == 0) return {};
    size_t n = len_;
    len_ = 0;
    return w_.writeAll(std::string_view(buf_, n));
  }

 private:
  static constexpr size_t kCapacity = 4096;
  Writer& w_;
  size_t len_ = 0;
  char buf_[kCapacity];
};

// The string writer's escaping, without and with the surrounding quotes.
Status putStringContent(Sink& s, std::string_view bytes);
Status putString(Sink& s, std::string_view bytes);

}  // namespace vyx::json_output
