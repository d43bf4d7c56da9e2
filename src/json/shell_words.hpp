#pragma once
// Shell quoting for suggested command lines, as plain text or as JSON string
// content, and JSON string content itself.

#include <string_view>

#include "base/writer.hpp"

namespace vyx {
namespace shell_words {

// True for an ASCII letter or digit and for % + , - . / : = @ _: the bytes a
// shell takes literally in a word.
bool isShellSafeByte(char c);
// True when every byte is shell-safe (and the text is non-empty).
bool isShellSafe(std::string_view arg);

Status writeJsonStringContent(Writer& w, std::string_view bytes);
Status writeShellArg(Writer& w, std::string_view arg);
Status writeShellArgJsonContent(Writer& w, std::string_view arg);
// The directory and a relative path joined with paths::joinOnce, as one
// shell word; always quoted when the directory is empty.
Status writeJoinedPathShellArgJsonContent(Writer& w, std::string_view dir, std::string_view file);
// The same word as plain text.
Status writeJoinedPathShellArg(Writer& w, std::string_view dir, std::string_view file);
Status writePathWithSuffixShellArgJsonContent(Writer& w, std::string_view path);

}  // namespace shell_words
}  // namespace vyx
