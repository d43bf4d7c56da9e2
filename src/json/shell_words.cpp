/*
 * Writes shell words, either straight to a Writer or as the inside of a JSON string. An argument
 * made only of safe bytes goes out bare. Any other argument, the empty one included, is wrapped in
 * single quotes, and each single quote inside it becomes '\''. Text pieces pass through emit,
 * which picks the target.
 */
#include "json/shell_words.hpp"

#include <string>

#include "base/paths.hpp"
#include "json/json_output.hpp"

namespace vyx::shell_words {

// Letters, digits and these ten punctuation bytes need no quoting; any other byte, non-ASCII
// included, sends the argument to quoting.
bool isShellSafeByte(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '%':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case '=':
    case '@':
    case '_': return true;
    default: return false;
  }
}

namespace {

bool allShellSafe(std::string_view text) {
  for (char c : text) {
    if (!isShellSafeByte(c)) return false;
  }
  return true;
}

// Where the shell forms go: straight to the writer, or as JSON string content.
enum class Target { Raw, JsonContent };

Status emit(Writer& w, Target target, std::string_view bytes) {
  if (target == Target::Raw) return w.writeAll(bytes);
  return json_output::writeJsonStringContent(w, bytes);
}

// The text for use between single quotes: every single quote closes the
// quoting, adds an escaped quote and reopens it.
Status emitQuotedBody(Writer& w, Target target, std::string_view text) {
  size_t start = 0;
  for (;;) {
    // Example: it's comes out as it, then '\'', then s, which the outer quotes turn into
    // 'it'\''s'.
    size_t quote = text.find('\'', start);
    if (quote == std::string_view::npos) break;
    if (quote > start) VYX_TRY(emit(w, target, text.substr(start, quote - start)));
    VYX_TRY(emit(w, target, "'\\''"));
    start = quote + 1;
  }
  if (start < text.size()) VYX_TRY(emit(w, target, text.substr(start)));
  return {};
}

Status emitShellArg(Writer& w, Target target, std::string_view arg, std::string_view suffix) {
  if (isShellSafe(arg)) {
    VYX_TRY(emit(w, target, arg));
    // The suffix is emitted as given: bare here, and inside the quotes below; the only suffix
    // passed in this file is .vyxtrace.
    return suffix.empty() ? Status{} : emit(w, target, suffix);
  }
  VYX_TRY(emit(w, target, "'"));
  VYX_TRY(emitQuotedBody(w, target, arg));
  if (!suffix.empty()) VYX_TRY(emit(w, target, suffix));
  return emit(w, target, "'");
}

// Directory and file joined with one "/" as one word; with no directory
// the word is quoted all the same.
Status emitJoinedPathShellArg(Writer& w, Target target, std::string_view dir, std::string_view file) {
  std::string joined = paths::joinOnce(dir, file);
  // With an empty directory the word is quoted even when every byte is safe.
  if (!dir.empty() && isShellSafe(joined)) return emit(w, target, joined);
  // The quotes go straight to the writer for both targets; a single quote needs no JSON escaping,
  // so the bytes are the same either way.
  VYX_TRY(w.writeAll("'"));
  VYX_TRY(emitQuotedBody(w, target, joined));
  return w.writeAll("'");
}

}  // namespace

// An empty argument is never safe, so it is written as two single quotes.
bool isShellSafe(std::string_view arg) { return !arg.empty() && allShellSafe(arg); }

Status writeJsonStringContent(Writer& w, std::string_view bytes) {
  return json_output::writeJsonStringContent(w, bytes);
}

Status writeShellArg(Writer& w, std::string_view arg) { return emitShellArg(w, Target::Raw, arg, {}); }

Status writeShellArgJsonContent(Writer& w, std::string_view arg) {
  return emitShellArg(w, Target::JsonContent, arg, {});
}

Status writeJoinedPathShellArgJsonContent(Writer& w, std::string_view dir, std::string_view file) {
  return emitJoinedPathShellArg(w, Target::JsonContent, dir, file);
}

Status writeJoinedPathShellArg(Writer& w, std::string_view dir, std::string_view file) {
  return emitJoinedPathShellArg(w, Target::Raw, dir, file);
}

Status writePathWithSuffixShellArgJsonContent(Writer& w, std::string_view path) {
  return emitShellArg(w, Target::JsonContent, path, ".vyxtrace");
}

}  // namespace vyx::shell_words
