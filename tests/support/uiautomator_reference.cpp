#include "uiautomator_reference.hpp"

#include <cstring>
#include <span>
#include <vector>

#include "devices/uiautomator.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vyx::uiautomator {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One attribute as it stands in the element: the name, and the raw value
// between `="` and the next double quote (when there is one).
struct RawAttr {
  std::string_view name;
  std::string_view value;
  bool terminated = false;
};

bool isNameStop(char c) { return c == '=' || c == '"' || isBlank(c); }

// The first double quote at or after `from`, or `n` when there is none.
size_t findQuote(const char* p, size_t from, size_t n) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  for (; from + 16 <= n; from += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, quote)));
    if (mask != 0) return from + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  const void* q = std::memchr(p + from, '"', n - from);
  return q == nullptr ? n : static_cast<size_t>(static_cast<const char*>(q) - p);
}

// The offsets of the element's double quotes, in order.
std::vector<size_t> quotesOf(std::string_view element) {
  std::vector<size_t> quotes;
  for (size_t q = findQuote(element.data(), 0, element.size()); q < element.size();
       q = findQuote(element.data(), q + 1, element.size())) {
    quotes.push_back(q);
  }
  return quotes;
}

// Shows `visit` each quoted value of an element of `n` bytes in text order,
// from the offsets of its double quotes: the positions of its opening and
// closing double quotes (`n` when the value is not closed), until `visit`
// returns false. The double quotes pair up; an unclosed value is the last
// one shown.
template <class Visit>
void forEachQuoted(std::span<const size_t> quotes, size_t n, Visit&& visit) {
  for (size_t k = 0; k < quotes.size(); k += 2) {
    const size_t close = k + 1 < quotes.size() ? quotes[k + 1] : n;
    if (!visit(quotes[k], close) || close == n) return;
  }
}

// Shows `visit` each attribute of the element in text order, until it
// returns false. Only a whole attribute name counts: one that starts after a
// blank and lies outside every quoted value, followed by `="`; so neither the
// tail of a longer name ("hint-text") nor a value ending in a name ("see
// bounds=") is taken for one. An unterminated value is the last attribute
// shown: everything after it lies inside it.
template <class Visit>
void forEachAttr(std::string_view element, Visit&& visit) {
  const char* p = element.data();
  const size_t n = element.size();
  forEachQuoted(quotesOf(element), n, [&](size_t open, size_t close) {
    if (open == 0 || p[open - 1] != '=') return true;
    size_t nameStart = open - 1;
    while (nameStart > 0 && !isNameStop(p[nameStart - 1])) --nameStart;
    if (nameStart == 0 || !isBlank(p[nameStart - 1])) return true;
    RawAttr attr{element.substr(nameStart, open - 1 - nameStart), {}, close < n};
    if (close < n) attr.value = element.substr(open + 1, close - open - 1);
    return visit(attr);
  });
}

// The first whole attribute called `name`; `found` tells whether there is one.
struct FoundAttr {
  bool found = false;
  RawAttr attr;
};

FoundAttr findRawAttr(std::string_view element, std::string_view name) {
  FoundAttr out;
  if (name.empty()) return out;
  forEachAttr(element, [&](const RawAttr& attr) {
    if (attr.name != name) return true;
    out = FoundAttr{true, attr};
    return false;
  });
  return out;
}

}  // namespace

Expected<std::optional<std::string>> attrOwned(std::string_view element, std::string_view name) {
  const FoundAttr raw = findRawAttr(element, name);
  if (!raw.found) return std::optional<std::string>();
  if (!raw.attr.terminated) return fail(Error::MalformedAttribute);
  return std::optional<std::string>(decodeEntities(raw.attr.value));
}

bool parseBoolAttr(std::string_view element, std::string_view name, bool fallback) {
  const FoundAttr raw = findRawAttr(element, name);
  if (!raw.found || !raw.attr.terminated) return fallback;
  return raw.attr.value == "true";
}

}  // namespace vyx::uiautomator
