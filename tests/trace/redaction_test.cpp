/*
 * Tests the trace redaction writers against expected JSON text.
 * writeRedactedJsonStringForKeyWithRules judges one string by its key, by deny and allow
 * TextRules, and by built-in token and e-mail shapes. It writes either the escaped string or a
 * "[REDACTED:kind]" marker. writeRedactedLogJsonString applies these rules line by line to a log,
 * and writeJsonValueRedacted walks a parsed document, handing each member's key down to its
 * strings. Values left alone are compared with jsonString, the unredacted escaper, and
 * FailingWriter checks that a writer's error comes back to the caller.
 */
#include "trace/redaction.hpp"

#include <gtest/gtest.h>

#include "json/json_output.hpp"

namespace vyx::redaction {
namespace {

using namespace json_output;

// Plain escaping with no rules, so a value the redactor keeps must come out byte for byte like
// this.
std::string jsonString(std::string_view bytes) {
  StringWriter w;
  EXPECT_TRUE(writeJsonString(w, bytes));
  return w.take();
}

// Accepts a limited number of bytes, then fails every write.
class FailingWriter final : public Writer {
 public:
  // budget_ is the number of bytes still accepted. A write larger than what is left fails without
  // spending any of it, and a write that fits is subtracted.
  explicit FailingWriter(size_t budget) : budget_(budget) {}
  Status writeAll(std::string_view bytes) override {
    if (bytes.size() > budget_) return fail(Error::BrokenPipe);
    budget_ -= bytes.size();
    return {};
  }

 private:
  size_t budget_;
};

// force set to true redacts even a harmless value such as "hello" under "text".
TEST(TraceJsonRedaction, StringRules) {
  struct Case {
    std::string_view key;
    std::string_view value;
    std::string_view expected;
    bool force = false;
  };
  // The deny entry longer than every value in the cases can never match. The plain "hello" case
  // shows that an empty entry marks nothing.
  const std::string deny[] = {"", "Acme", "a very long deny entry that cannot fit"};
  const std::string allow[] = {"", "acme public"};
  // Deny entries match without regard to ASCII case, so "Acme" catches "welcome to ACME". A
  // matching allow entry such as "acme public" keeps the text, yet "ACME PUBLIC: bearer abc" still
  // falls to the token rule.
  const TextRules rules{deny, allow};
  const Case cases[] = {
      {"text", "hello", R"("hello")"},
      {"text", "hello", R"("[REDACTED:secret]")", true},
      {"Password", "x", R"("[REDACTED:secret]")"},
      {"X-Access-TOKEN", "", R"("[REDACTED:secret]")"},
      {"author", "Jane", R"("[REDACTED:secret]")"},
      {"tokens", "a", R"("[REDACTED:secret]")"},
      {"Set-Cookie", "a", R"("[REDACTED:secret]")"},
      {"my_API_KEY", "a", R"("[REDACTED:secret]")"},
      {"apiKey", "a", R"("[REDACTED:secret]")"},
      {"api-key", "a", R"("[REDACTED:secret]")"},
      {"X-Api-Key", "a", R"("[REDACTED:secret]")"},
      {"api key", "a", R"("a")"},
      // A class name has the shape of a signed token; under "className"
      // only that rule is off.
      {"className", "com.google.android.material.textfield.TextInputEditText",
       R"("com.google.android.material.textfield.TextInputEditText")"},
      {"classNames", "com.google.android.material.textfield.TextInputEditText", R"("[REDACTED:token]")"},
      {"className", "a@b.c", R"("[REDACTED:email]")"},
      {"className", "Bearer x", R"("[REDACTED:token]")"},
      {"className", "welcome to ACME", R"("[REDACTED:custom]")"},
      // So do the names of elements and screens; under "target" the shape
      // still counts, and under "id" too outside a selector object.
      {"id", "com.example.app.login.primaryActionButton", R"("[REDACTED:token]")"},
      {"resourceId", "com.example.app.login.primaryActionButton", R"("com.example.app.login.primaryActionButton")"},
      {"contentDesc", "com.example.app.login.primaryActionButton", R"("com.example.app.login.primaryActionButton")"},
      {"contentDescContains", "com.example.app.login.primaryAction", R"("com.example.app.login.primaryAction")"},
      {"activePackage", "com.example.enterprise.application.debug", R"("com.example.enterprise.application.debug")"},
      {"activeActivity", "com.example.app.login.SignInActivity.Main", R"("com.example.app.login.SignInActivity.Main")"},
      {"target", "com.example.app.login.primaryActionButton", R"("[REDACTED:token]")"},
      {"ids", "com.example.app.login.primaryActionButton", R"("[REDACTED:token]")"},
      {"id", "ann@example.com", R"("[REDACTED:email]")"},
      {"resourceId", "Bearer x", R"("[REDACTED:token]")"},
      {"contentDesc", "welcome to ACME", R"("[REDACTED:custom]")"},
      {"text", "welcome to ACME", R"("[REDACTED:custom]")"},
      {"text", "welcome to ACME Public", R"("welcome to ACME Public")"},
      {"text", "ACME PUBLIC: bearer abc", R"("[REDACTED:token]")"},
      {"text", "Bearer x", R"("[REDACTED:token]")"},
      {"text", "bearer ", R"("[REDACTED:token]")"},
      {"text", "Bearer", R"("Bearer")"},
      {"text", "bearerX", R"("bearerX")"},
      {"text", "aaaaaaaaaaaaaaaaaaaa.bbbbbbbbbbbbbbbbb.c", R"("[REDACTED:token]")"},
      {"text", "aaaaaaaaaaaaaaaaaaa.bbbbbbbbbbbbbbbbb.c", R"("aaaaaaaaaaaaaaaaaaa.bbbbbbbbbbbbbbbbb.c")"},
      {"text", "aaaaaaaaaaaaaaaaaaaaa.bbbbbbbbbbbbbbbbbb.", R"("aaaaaaaaaaaaaaaaaaaaa.bbbbbbbbbbbbbbbbbb.")"},
      {"text", "a@b.c", R"("[REDACTED:email]")"},
      {"text", "a@bc.", R"("[REDACTED:email]")"},
      {"text", "@ab.c", R"("@ab.c")"},
      {"text", "a@b.", R"("a@b.")"},
      {"text", "ab@c.", R"("ab@c.")"},
      {"text", "a.b@cd", R"("a.b@cd")"},
      {"text", "a @b.c", R"("a @b.c")"},
      {"text", "<a@b.c>", R"("<a@b.c>")"},
      {"text", "a@b.c\n", R"("a@b.c\n")"},
      // Quotes do not stop the trace writer's e-mail shape (the bundle's do).
      {"text", "o'neil@example.com", R"("[REDACTED:email]")"},
      {"text", "say \"hi\"", R"("say \"hi\"")"},
  };
  // SCOPED_TRACE names the failing key and value, because the table has dozens of rows.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " / " + std::string(c.value));
    StringWriter w;
    // ASSERT stops the case if the write failed, before the output is compared.
    ASSERT_TRUE(writeRedactedJsonStringForKeyWithRules(w, c.key, c.value, c.force, rules));
    EXPECT_EQ(w.str(), c.expected);
  }

  // Length bounds of the e-mail shape.
  std::string longMail = "a@b." + std::string(250, 'c');
  StringWriter w;
  // With an empty key only the shape rules apply. "a@b." plus 250 bytes is 254 bytes long and
  // still counts as an e-mail.
  ASSERT_TRUE(writeRedactedJsonStringForKeyWithRules(w, "", longMail, false, rules));
  EXPECT_EQ(w.str(), R"("[REDACTED:email]")");
  // At 255 bytes the e-mail shape no longer holds, and the value is written unchanged.
  longMail += "c";
  w.clear();
  ASSERT_TRUE(writeRedactedJsonStringForKeyWithRules(w, "", longMail, false, rules));
  EXPECT_EQ(w.str(), "\"" + longMail + "\"");
}

// The deny entry has non-ASCII letters around an ASCII "t".
TEST(TraceJsonRedaction, NonAsciiIsNotFolded) {
  // Only A-Z fold: an upper-case non-ASCII letter does not match its lower case.
  const std::string deny[] = {"\xc3\xa9t\xc3\xa9"};  // "été"
  const TextRules rules{deny, {}};
  StringWriter w;
  ASSERT_TRUE(writeRedactedJsonStringForKeyWithRules(w, "", "\xc3\x89T\xc3\x89", false, rules));  // "ÉTÉ"
  EXPECT_EQ(w.str(), "\"\xc3\x89T\xc3\x89\"");
  w.clear();
  // Here only the ASCII "T" differs in case from the entry, and that fold is enough for a match.
  ASSERT_TRUE(writeRedactedJsonStringForKeyWithRules(w, "", "\xc3\xa9T\xc3\xa9", false, rules));  // "éTé"
  EXPECT_EQ(w.str(), R"("[REDACTED:custom]")");
}

// A signed web token (three dotted parts of letters, digits, "-" and "_").
const std::string kJwt =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4ifQ."
    "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";

// Uses key "text" and empty rules, so only the built-in shapes can redact the value.
std::string redactedString(std::string_view value) {
  StringWriter w;
  EXPECT_TRUE(writeRedactedJsonStringForKeyWithRules(w, "text", value, false, TextRules{}));
  return w.take();
}

// A token is a run of letters, digits, "-" and "_" in three parts split by two full stops, at
// least 40 bytes long. It is found anywhere in a longer text, such as inside a URL or after
// "token=".
TEST(TraceJsonRedaction, TokenIsARunOfTokenBytes) {
  const std::string run40 = "aaaaaaaaaaaaaaaaaaaa.bbbbbbbbbbbbbbbbb.c";
  const std::string run39 = run40.substr(1);
  ASSERT_EQ(run40.size(), 40u);
  struct Case {
    std::string value;
    bool token;
  };
  const Case cases[] = {
      {kJwt, true},
      {"token=" + kJwt, true},
      {"https://api.example.com/v1/session/" + kJwt + "?next=/home", true},
      {"Your session " + kJwt + " has expired.", true},
      {run40, true},
      {"id " + run40 + " seen", true},
      {run39, false},
      {"an id " + run39 + " in a longer text", false},
      // The run's second full stop is its last byte; the bytes after it are another run.
      {"aaaaaaaaaaaaaaaaaaaa.bbbbbbbbbbbbbbbbbbb.:x", false},
      {"com.example.shopping.debug:id/email_address_input", false},
      {"node:android.widget.FrameLayout:0:0:1080:2400:0", false},
      {"com.example.ui:SettingsFragmentContainerView.Inner", false},
      {"Welcome back. Your order has shipped. Thank you for shopping.", false},
      {"12-10 09:00:00.000  4242  4242 I ActivityManager: Displayed com.example.app/.SignInActivity", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Every case is at least as long as a token would need to be, so a non-token fails by its
    // shape and not by its length.
    ASSERT_GE(c.value.size(), c.token ? 40u : 39u);
    // The shape test and the writer must agree on each value.
    EXPECT_EQ(looksLikeDottedToken(c.value), c.token);
    EXPECT_EQ(redactedString(c.value), c.token ? R"("[REDACTED:token]")" : jsonString(c.value));
  }
  // The 39-byte run at offset 2 is too short and is skipped. The token begins after "x ", run39
  // and a space, at 3 + 39 = 42, and it ends before "!", which is no token byte.
  auto run = findDottedTokenRun("x " + run39 + " " + kJwt + "!");
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->begin, 3 + run39.size());
  EXPECT_EQ(run->end, run->begin + kJwt.size());
}

TEST(TraceJsonRedaction, LogIsRedactedLineByLine) {
  const std::string deny[] = {"ACME"};
  const std::string allow[] = {"acme public"};
  const TextRules rules{deny, allow};
  const std::string head = "04-28 10:15:32.123  1234  5678 ";
  struct Line {
    std::string in;
    std::string out;
  };
  const Line lines[] = {
      {head + "I ActivityManager: Displayed com.example.app/.MainActivity",
       head + "I ActivityManager: Displayed com.example.app/.MainActivity"},
      {head + "I Mail: sent to joe@example.com, cc <ann@example.org>",
       head + "I Mail: sent to [REDACTED:email], cc <[REDACTED:email]>"},
      {head + "D Http: Authorization: Bearer abc.def", "[REDACTED:secret]"},
      {head + "D Login: password=hunter2", "[REDACTED:secret]"},
      {head + "D Login: PassWord=hunter2", "[REDACTED:secret]"},
      {head + "D Http: X-Api-Key: k3y", "[REDACTED:secret]"},
      {head + "I Session: restored jwt=" + kJwt + "; ok", head + "I Session: restored jwt=[REDACTED:token]; ok"},
      {head + "I Session: url https://x.example/" + kJwt + "/y",
       head + "I Session: url https://x.example/[REDACTED:token]/y"},
      {head + "I Billing: charged the Acme card", "[REDACTED:custom]"},
      {head + "I Billing: ACME Public price list", head + "I Billing: ACME Public price list"},
      {"", ""},
      {"say \"hi\"\t\\ ok\r", "say \"hi\"\t\\ ok\r"},
      {"stray \xff byte", "stray \xef\xbf\xbd byte"},
  };
  // Each line ends in "\n", so the expected text keeps the line breaks in the same places.
  std::string log;
  std::string expected;
  for (const Line& line : lines) {
    log += line.in + "\n";
    expected += line.out + "\n";
  }
  // The second pass adds a last line with no newline, which must still be redacted.
  for (const std::string& ending : {std::string(), std::string("last line a@b.cd")}) {
    SCOPED_TRACE(ending);
    StringWriter w;
    ASSERT_TRUE(writeRedactedLogJsonString(w, log + ending, rules));
    // The expected value is the escaped redacted text, so quotes, tabs and "\r" escape as usual,
    // and the invalid byte becomes the three bytes shown in the last line of the table.
    EXPECT_EQ(w.str(), jsonString(expected + (ending.empty() ? "" : "last line [REDACTED:email]")));
  }
  StringWriter empty;
  ASSERT_TRUE(writeRedactedLogJsonString(empty, "", rules));
  EXPECT_EQ(empty.str(), R"("")");
}

// writeJsonValue keeps numbers as written, including 1e400 and the 30-digit integer.
TEST(TraceJsonValue, RedactedAndPlainRewrites) {
  auto doc = json::parse(R"({
    "password": "hunter2",
    "cookies": ["a", ["b", {"name": "c", "value": 1}]],
    "nodes": [{"text": "mail me at a@b.co", "contact": "x@y.org", "token": 5}],
    "n": [1, -2, 2.5, 1e400, 123456789012345678901234567890, true, false, null],
    "empty": {}, "list": []
  })");
  ASSERT_TRUE(doc.has_value());
  const TextRules none{};

  StringWriter plain;
  ASSERT_TRUE(writeJsonValue(plain, *doc));
  EXPECT_EQ(plain.str(),
            R"({"password":"hunter2","cookies":["a",["b",{"name":"c","value":1}]],)"
            R"("nodes":[{"text":"mail me at a@b.co","contact":"x@y.org","token":5}],)"
            R"("n":[1,-2,2.5,1e400,123456789012345678901234567890,true,false,null],"empty":{},"list":[]})");

  StringWriter redacted;
  ASSERT_TRUE(writeJsonValueRedacted(redacted, *doc, "", none));
  // The key reaches down through arrays, so every string under "cookies" is secret, but a nested
  // object's own keys take over and "name":"c" stays. Non-strings such as "token":5 are never
  // redacted, and "contact" is redacted because its whole value is an e-mail.
  EXPECT_EQ(redacted.str(),
            R"({"password":"[REDACTED:secret]","cookies":["[REDACTED:secret]",["[REDACTED:secret]",)"
            R"({"name":"c","value":1}]],)"
            R"("nodes":[{"text":"mail me at a@b.co","contact":"[REDACTED:email]","token":5}],)"
            R"("n":[1,-2,2.5,1e400,123456789012345678901234567890,true,false,null],"empty":{},"list":[]})");

  // The key given to the call applies to a top-level string or array.
  auto list = json::parse(R"(["a", "b"])");
  ASSERT_TRUE(list.has_value());
  StringWriter top;
  ASSERT_TRUE(writeJsonValueRedacted(top, *list, "authToken", none));
  EXPECT_EQ(top.str(), R"(["[REDACTED:secret]","[REDACTED:secret]"])");
}

// A class name, in a selector of a list or in a node, stays whole; the same
// string under any other key is a token.
TEST(TraceJsonValue, ClassNamesAreNoTokens) {
  const std::string material = "com.google.android.material.textfield.TextInputEditText";
  // The same class name sits under "className" in a selectors list, under "className" in a node,
  // and under "text".
  auto doc = json::parse(R"({"selectors":[{"className":")" + material + R"("}],"node":{"className":")" + material +
                         R"(","text":")" + material + R"("}})");
  ASSERT_TRUE(doc.has_value());
  StringWriter w;
  ASSERT_TRUE(writeJsonValueRedacted(w, *doc, "", TextRules{}));
  EXPECT_EQ(w.str(), R"({"selectors":[{"className":")" + material + R"("}],"node":{"className":")" + material +
                         R"(","text":"[REDACTED:token]"}})");
  // A top-level string under the key, as the payload writer gives it.
  StringWriter top;
  // Parses the escaped name back, so the document is a single top-level string.
  auto string = json::parse(jsonString(material));
  ASSERT_TRUE(string.has_value());
  ASSERT_TRUE(writeJsonValueRedacted(top, *string, "className", TextRules{}));
  EXPECT_EQ(top.str(), jsonString(material));
}

TEST(TraceJsonValue, WriterErrorIsReturned) {
  std::string big = "[";
  // Each element takes 37 bytes, about 74,000 bytes in all, so even the 50000 budget runs out
  // partway through.
  for (int i = 0; i < 2000; ++i) big += R"({"text":"some node text","id":12345},)";
  big += "0]";
  auto doc = json::parse(big);
  ASSERT_TRUE(doc.has_value());
  // The budgets make the failure come on the first write, early, and deep in the array.
  for (size_t budget : {0u, 10u, 5000u, 50000u}) {
    FailingWriter w(budget);
    auto st = writeJsonValueRedacted(w, *doc, "", TextRules{});
    ASSERT_FALSE(st.has_value()) << budget;
    EXPECT_EQ(st.error(), Error::BrokenPipe);
    FailingWriter w2(budget);
    EXPECT_FALSE(writeJsonValue(w2, *doc).has_value());
  }
  // Three bytes cannot hold the eight bytes of "abcdef" in quotes.
  FailingWriter small(3);
  EXPECT_FALSE(writeJsonString(small, "abcdef").has_value());
  EXPECT_FALSE(writeRedactedJsonStringForKeyWithRules(small, "k", "abcdef", false, TextRules{}).has_value());
}

}  // namespace
}  // namespace vyx::redaction
