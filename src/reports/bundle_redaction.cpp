#include "reports/bundle_redaction.hpp"

#include <string>
#include <utility>

#include "json/json_output.hpp"
#include "reports/bundle_json_scrub.hpp"
#include "reports/bundle_scrub_common.hpp"
#include "reports/bundle_text_scrub.hpp"

namespace vyx::bundle_redaction {

namespace {

constexpr unsigned char kPng[] = {
    // signature and IHDR: 1x1, 8-bit RGBA
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89,
    // IDAT: zlib of the one filtered row 00 00 00 00 00
    0x00, 0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0d,
    0x0a, 0x2d, 0xb4,
    // IEND
    0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
static_assert(sizeof(kPng) == 67);

// A line of nothing but blanks (its line feed aside). Most lines of a
// pretty JSON text start with a few spaces, then something else.
bool isBlankLine(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r') return false;
  }
  return true;
}

}  // namespace

const std::string_view kRedactedScreenshotPng(reinterpret_cast<const char*>(kPng), sizeof(kPng));

namespace {

// Whether a line may be one JSON document: it ends as one may (most lines
// of a value that goes on over lines end with a comma or a colon).
bool mayBeDocument(std::string_view line) {
  size_t end = line.size();
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r')) --end;
  return end > 0 && line[end - 1] != ',' && line[end - 1] != ':' && line[end - 1] != '[' && line[end - 1] != '{';
}

// A text of many lines scrubbed line by line, each by its own content
// whatever stands beside it, so a line comes out alike in every file: a
// line of JSON as a file holding only that line comes out (compact, by
// writeJsonValueScrubbed), a line that is not JSON (one cut short, a stray
// log line) as free text with every byte that is not UTF-8 as U+FFFD, a
// blank line as it stands; each keeps its line feed. Only the value of a
// quoted sensitive key reaches over lines: a line that continues a value
// the lines before it left open (after a line ending in the key or in its
// colon, or inside its arrays and the objects within them) is scrubbed as
// free text from there, JSON or not.
void redactLinesInto(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  std::string scrubbed;
  std::string document;
  ScrubBuffers buffers;
  QuotedKeys keys;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (isBlankLine(line)) {
      out.append(line);
    } else {
      if (keys.open.isOpen() && !keys.open.continuesWith(line)) keys.open.close();
      if (!keys.open.isOpen() && scrubDocumentInto(line, out, buffers)) {
        if (endsWithSensitiveKey(line, keys.judged)) keys.open.openAfterKey();
      } else {
        // A line that goes on with an open value and is a JSON document of
        // its own is held to what that document's rules hide, or more.
        keys.open.setLineIsADocument(keys.open.isOpen() && mayBeDocument(line) &&
                                     scrubDocumentInto(line, document, buffers));
        document.clear();
        scrubFreeText(line, scrubbed, Read::Text, &keys);
        keys.open.setLineIsADocument(false);
        if (!json_output::isValidUtf8(scrubbed)) scrubbed = asValidUtf8(std::move(scrubbed));
        out.append(scrubbed);
      }
    }
    if (end == std::string_view::npos) break;
    out.push_back('\n');
    text.remove_prefix(end + 1);
  }
}

}  // namespace

void redactJsonishTextInto(std::string_view text, std::string& out) {
  out.clear();
  ScrubBuffers buffers;
  if (scrubDocumentInto(text, out, buffers)) {
    out.push_back('\n');
    return;
  }
  redactLinesInto(text, out);
}

std::string redactJsonishText(std::string_view text) {
  std::string out;
  redactJsonishTextInto(text, out);
  return out;
}

}  // namespace vyx::bundle_redaction
