#include "json/json_output.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>

#include "trace/redaction.hpp"

namespace vyx::json_output {
namespace {

std::string jsonString(std::string_view bytes) {
  StringWriter w;
  EXPECT_TRUE(writeJsonString(w, bytes));
  return w.take();
}

std::string floatText(double value) {
  StringWriter w;
  EXPECT_TRUE(writeFloat(w, value));
  return w.take();
}

TEST(TraceJsonString, Escapes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"\t\n\r", R"("\t\n\r")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\x08", R"("\u0008")"},
      {"\x1f", R"("\u001f")"},
      {"\x1b[0m", R"("\u001b[0m")"},
      {std::string_view("\0\x0b\x0c", 3), R"("\u0000\u000b\u000c")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xff\xfe", "\"caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd\""},
      {"/", R"("/")"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(jsonString(in), out) << testing::PrintToString(std::string(in));

  StringWriter w;
  ASSERT_TRUE(writeJsonStringContent(w, "a\"b\x01"));
  EXPECT_EQ(w.str(), R"(a\"b\u0001)");
  w.clear();
  ASSERT_TRUE(writeJsonStringContent(w, ""));
  EXPECT_EQ(w.str(), "");
}

#define R3 "\xef\xbf\xbd"  // U+FFFD as written

// Well-formed UTF-8 passes unchanged; each maximal ill-formed subpart
// becomes one U+FFFD.
TEST(TraceJsonString, Utf8) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      // well-formed, the edges of each length and of the excluded ranges
      {"\xc2\x80 \xdf\xbf", "\xc2\x80 \xdf\xbf"},
      {"\xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf", "\xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf"},
      {"\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf", "\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf"},
      {"\xe2\x82\xac\xf0\x9d\x84\x9e" R3, "\xe2\x82\xac\xf0\x9d\x84\x9e" R3},
      // stray continuation bytes, and bytes that never start a sequence
      {"\x80", R3},
      {"a\x80\xbf"
       "b",
       "a" R3 R3 "b"},
      {"\xc0\xaf \xc1\xbf", R3 R3 " " R3 R3},
      {"\xf5\x80\x80\x80 \xfe \xff", R3 R3 R3 R3 " " R3 " " R3},
      // overlong three- and four-byte forms
      {"\xe0\x80\xaf", R3 R3 R3},
      {"\xe0\x9f\xbf", R3 R3 R3},
      {"\xf0\x80\x80\xaf", R3 R3 R3 R3},
      {"\xf0\x8f\xbf\xbf", R3 R3 R3 R3},
      // surrogates, and code points above U+10FFFF
      {"\xed\xa0\x80", R3 R3 R3},
      {"\xed\xbf\xbf", R3 R3 R3},
      {"\xf4\x90\x80\x80", R3 R3 R3 R3},
      // cut short: at the end, before ASCII, before a new sequence
      {"\xc3", R3},
      {"\xe2\x82", R3},
      {"\xf0\x9d\x84", R3},
      {"\xe2\x82x", R3 "x"},
      {"\xf0\x9d\x84\xc3\xa9", R3 "\xc3\xa9"},
      {"\xe2\xe2\x82\xac", R3 "\xe2\x82\xac"},
      {"\xc3\"", R3 "\\\""},
      {"\xe1\x80\n", R3 "\\n"},
      // one U+FFFD per maximal subpart, as in Unicode's own example
      {"a\xf1\x80\x80\xe1\x80\xc2"
       "b\x80"
       "c\x80\xbf"
       "d",
       "a" R3 R3 R3 "b" R3 "c" R3 R3 "d"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(in)));
    std::string quoted = "\"";
    quoted.append(out).append("\"");
    EXPECT_EQ(jsonString(in), quoted);
    bool escapes = in.find_first_of("\"\n") != std::string_view::npos;
    if (escapes) continue;
    EXPECT_EQ(isValidUtf8(in), in == out);
    StringWriter copy;
    ASSERT_TRUE(writeValidUtf8(copy, in));
    EXPECT_EQ(copy.str(), out);
  }

  // Keys and strings of a parsed value, written plainly or redacted.
  auto doc = json::parse("{\"k\xff\":[\"v\xc0\",\"\\ud800\"]}");
  ASSERT_TRUE(doc.has_value());
  StringWriter plain;
  ASSERT_TRUE(writeJsonValue(plain, *doc));
  EXPECT_EQ(plain.str(), "{\"k" R3 "\":[\"v" R3 "\",\"" R3 "\"]}");
  StringWriter redacted;
  ASSERT_TRUE(redaction::writeJsonValueRedacted(redacted, *doc, "", redaction::TextRules{}));
  EXPECT_EQ(redacted.str(), plain.str());

  // The replacement loses what the stray bytes were: names that differ only
  // in them come out alike.
  auto twins = json::parse("{\"a\xff\":1,\"a\xfe\":2}");
  ASSERT_TRUE(twins.has_value());
  plain.clear();
  ASSERT_TRUE(writeJsonValue(plain, *twins));
  EXPECT_EQ(plain.str(), "{\"a" R3 "\":1,\"a" R3 "\":2}");
}

// Long inputs cross the writer's internal buffer and its eight-byte scan at
// every offset: random pieces, each with the bytes it must come out as.
TEST(TraceJsonString, LongInputsMatchPieceByPiece) {
  const std::pair<std::string_view, std::string_view> pieces[] = {
      {"x", "x"},
      {"abcdefgh", "abcdefgh"},
      {" ", " "},
      {"!", "!"},
      {"#", "#"},
      {"[", "["},
      {"]", "]"},
      {"\x7f", "\x7f"},
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\t", "\\t"},
      {"\n", "\\n"},
      {"\r", "\\r"},
      {std::string_view("\0", 1), "\\u0000"},
      {"\x1f", "\\u001f"},
      {"\x08", "\\u0008"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xe2\x82\xac", "\xe2\x82\xac"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\x80", R3},
      {"\xff", R3},
      {"\xc0\xaf", R3 R3},
      {"\xed\xa0\x80", R3 R3 R3},
      {"\xe2\x82z", R3 "z"},
      {"\xf0\x9f\x98z", R3 "z"},
      {"\xf4\x90z", R3 R3 "z"},
  };
  std::mt19937 rng(7);
  for (size_t size : {4095u, 4096u, 4097u, 70000u}) {
    std::string in;
    std::string expected = "\"";
    while (in.size() < size) {
      const auto& [piece, out] = pieces[rng() % std::size(pieces)];
      in += piece;
      expected += out;
    }
    expected += "\"";
    EXPECT_EQ(jsonString(in), expected) << size;
  }
}

TEST(TraceJsonFloat, ShortestFixedNotation) {
  const std::pair<double, std::string_view> cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1000000000000000000000"},
      {1.5e-7, "0.00000015"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(floatText(in), out);

  // Extremes read back exactly and stay plain decimals.
  for (double d : {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                   std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(), 123456.789e-300}) {
    std::string text = floatText(d);
    EXPECT_EQ(text.find_first_of("eEin"), std::string::npos) << text;
    double back = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(ec, std::errc());
    EXPECT_EQ(back, d) << text;
  }
}

#undef R3

}  // namespace
}  // namespace vyx::json_output
