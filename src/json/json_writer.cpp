/*
 * Implements the object and array writers: each call places a comma where needed, writes key and
 * value straight to the Writer, and keeps the first failing Status so later calls return early.
 * Scalar members are assembled in a stack buffer and sent in one writeAll. Strings and raw JSON go
 * through writeString and writeRaw, which either write plainly or hand the value and its JsonPlace
 * to the JsonRedactor. Nested writers get their place from placeOf or element(), so selector
 * detection follows nesting one level at a time.
 */
#include "json/json_writer.hpp"

#include <charconv>
#include <cstring>

#include "json/json.hpp"
#include "json/json_output.hpp"

namespace vyx {

namespace {

// A string standing at `place`, redacted when a redaction is given.
Status writeString(Writer& w, const JsonRedactor* redaction, const JsonPlace& place, std::string_view value) {
  // Without a redactor the string is escaped plainly; otherwise the redactor writes it, quotes
  // included, and uses `place` to decide what to show.
  if (redaction == nullptr) return json_output::writeJsonString(w, value);
  return redaction->writeString(w, place, value);
}

// JSON text standing at `place`: copied (any byte that is not UTF-8
// replaced), or read back and written redacted (text that does not read as
// JSON becomes one redacted string). `outermost`: a member of the outermost
// object.
Status writeRaw(Writer& w, const JsonRedactor* redaction, const JsonPlace& place, std::string_view json,
                bool outermost) {
  // The plain path never parses: ill-formed UTF-8 is replaced and every other byte is copied, so
  // text that is not JSON passes through unchanged.
  if (redaction == nullptr) return json_output::writeValidUtf8(w, json);
  Expected<json::Value> parsed = json::parseValue(json);
  // Text that fails to parse is handed to the redactor whole, as one string value.
  if (!parsed) return redaction->writeString(w, place, json);
  // Only a member of the outermost object is reported, and only with the parsed string rather than
  // the raw text; arrays always pass false.
  if (outermost && parsed->isString()) redaction->topLevelString(place.key.value_or(""), parsed->string);
  return redaction->writeValue(w, *parsed, place);
}

}  // namespace

JsonObjectWriter::JsonObjectWriter(Writer& w) : JsonObjectWriter(w, nullptr) {}

JsonObjectWriter::JsonObjectWriter(Writer& w, const JsonRedactor* redaction) : JsonContainerWriter(w, redaction) {
  status_ = w_.writeByte('{');
}

JsonObjectWriter::JsonObjectWriter(Writer& w, const JsonRedactor* redaction, const JsonPlace& place)
    : JsonContainerWriter(w, redaction), outermost_(false), selector_(place.isSelector()) {
  status_ = w_.writeByte('{');
}

namespace {

// Bounds for the one-piece path in member(): the stack piece holds 48 + 24 bytes plus comma, two
// quotes and colon, 76 bytes in all.
constexpr size_t kShortKey = 48;
constexpr size_t kShortValue = 24;  // the longest 64-bit number, with its sign

// A number's decimal digits in `buf`.
template <class T>
std::string_view decimal(T value, char (&buf)[kShortValue]) {
  auto [end, ec] = std::to_chars(buf, buf + kShortValue, value);
  (void)ec;  // 24 bytes hold every 64-bit number
  return std::string_view(buf, static_cast<size_t>(end - buf));
}

// A key the string writer would copy as it is: printable ASCII without a
// double quote or backslash.
bool isPlainKey(std::string_view k) {
  for (char c : k) {
    const auto u = static_cast<unsigned char>(c);
    // DEL, bytes below 0x20, and every byte of 0x80 or above would be escaped or checked as UTF-8,
    // so such keys take the slower path through writeJsonString.
    if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

// This is member() with an empty value: it writes the comma if needed, the key and the colon, and
// leaves the value to the caller.
JsonObjectWriter& JsonObjectWriter::key(std::string_view k) { return member(k, {}); }

JsonObjectWriter& JsonObjectWriter::member(std::string_view k, std::string_view valueBytes) {
  if (!status_) return *this;
  // The common case, a short member name of plain ASCII and a short value,
  // reaches the writer in one piece with its comma, quotes and colon.
  if (k.size() <= kShortKey && valueBytes.size() <= kShortValue && isPlainKey(k)) {
    char piece[kShortKey + kShortValue + 4];
    size_t n = 0;
    // Example: a second member num("x", 3) builds ,"x":3, which is 6 bytes, and sends it in one
    // writeAll.
    if (!first_) piece[n++] = ',';
    piece[n++] = '"';
    if (!k.empty()) std::memcpy(piece + n, k.data(), k.size());
    n += k.size();
    piece[n++] = '"';
    piece[n++] = ':';
    if (!valueBytes.empty()) std::memcpy(piece + n, valueBytes.data(), valueBytes.size());
    n += valueBytes.size();
    first_ = false;
    status_ = w_.writeAll(std::string_view(piece, n));
    return *this;
  }
  if (!first_) {
    status_ = w_.writeByte(',');
    if (!status_) return *this;
  }
  // first_ is cleared before the key is written, so a failed key still counts as written; status_
  // then stops every later call.
  first_ = false;
  status_ = json_output::writeJsonString(w_, k);
  if (status_) status_ = w_.writeByte(':');
  if (status_ && !valueBytes.empty()) status_ = w_.writeAll(valueBytes);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::str(std::string_view k, std::string_view v) {
  if (!key(k).status_) return *this;
  // The redactor sees the value before escaping or redaction, and only for members of the
  // outermost object.
  if (outermost_ && redaction_ != nullptr) redaction_->topLevelString(k, v);
  status_ = writeString(w_, redaction_, placeOf(k), v);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::strOrNull(std::string_view k, std::optional<std::string_view> v) {
  return v ? str(k, *v) : null(k);
}

JsonObjectWriter& JsonObjectWriter::optStr(std::string_view k, std::optional<std::string_view> v) {
  return v ? str(k, *v) : *this;
}

JsonObjectWriter& JsonObjectWriter::num(std::string_view k, int64_t v) {
  char buf[kShortValue];
  return member(k, decimal(v, buf));
}

JsonObjectWriter& JsonObjectWriter::unum(std::string_view k, uint64_t v) {
  char buf[kShortValue];
  return member(k, decimal(v, buf));
}

JsonObjectWriter& JsonObjectWriter::numOrNull(std::string_view k, std::optional<int64_t> v) {
  return v ? num(k, *v) : null(k);
}

JsonObjectWriter& JsonObjectWriter::unumOrNull(std::string_view k, std::optional<uint64_t> v) {
  return v ? unum(k, *v) : null(k);
}

JsonObjectWriter& JsonObjectWriter::optNum(std::string_view k, std::optional<int64_t> v) {
  return v ? num(k, *v) : *this;
}

JsonObjectWriter& JsonObjectWriter::optUnum(std::string_view k, std::optional<uint64_t> v) {
  return v ? unum(k, *v) : *this;
}

JsonObjectWriter& JsonObjectWriter::flag(std::string_view k, bool v) { return member(k, v ? "true" : "false"); }

JsonObjectWriter& JsonObjectWriter::null(std::string_view k) { return member(k, "null"); }

JsonObjectWriter& JsonObjectWriter::error(std::string_view k, Error v) { return str(k, errorName(v)); }

JsonObjectWriter& JsonObjectWriter::raw(std::string_view k, std::string_view json) {
  if (key(k).status_) status_ = writeRaw(w_, redaction_, placeOf(k), json, outermost_);
  return *this;
}

Status JsonObjectWriter::finish() {
  // After a failure the closing brace is not written, so the output is left incomplete.
  if (status_) status_ = w_.writeByte('}');
  return status_;
}

JsonArrayWriter::JsonArrayWriter(Writer& w) : JsonArrayWriter(w, nullptr, JsonPlace{}) {}

JsonArrayWriter::JsonArrayWriter(Writer& w, const JsonRedactor* redaction)
    : JsonArrayWriter(w, redaction, JsonPlace{}) {}

JsonArrayWriter::JsonArrayWriter(Writer& w, const JsonRedactor* redaction, const JsonPlace& place)
    : JsonContainerWriter(w, redaction), place_(place) {
  status_ = w_.writeByte('[');
}

JsonArrayWriter& JsonArrayWriter::next() {
  if (!status_) return *this;
  // The comma goes before every item but the first.
  if (!first_) status_ = w_.writeByte(',');
  first_ = false;
  return *this;
}

JsonArrayWriter& JsonArrayWriter::str(std::string_view v) {
  // Each item stands under the same key as the array itself.
  if (next().status_) status_ = writeString(w_, redaction_, place_.element(), v);
  return *this;
}

JsonArrayWriter& JsonArrayWriter::num(int64_t v) {
  if (next().status_) status_ = w_.writeInt(v);
  return *this;
}

JsonArrayWriter& JsonArrayWriter::unum(uint64_t v) {
  if (next().status_) status_ = w_.writeUint(v);
  return *this;
}

JsonArrayWriter& JsonArrayWriter::flag(bool v) {
  if (next().status_) status_ = w_.writeAll(v ? "true" : "false");
  return *this;
}

JsonArrayWriter& JsonArrayWriter::null() {
  if (next().status_) status_ = w_.writeAll("null");
  return *this;
}

JsonArrayWriter& JsonArrayWriter::raw(std::string_view json) {
  // Array items are never members of the outermost object, so raw strings here never reach
  // topLevelString.
  if (next().status_) status_ = writeRaw(w_, redaction_, place_.element(), json, false);
  return *this;
}

Status JsonArrayWriter::finish() {
  if (status_) status_ = w_.writeByte(']');
  return status_;
}

}  // namespace vyx
