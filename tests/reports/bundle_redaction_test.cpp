// Redaction of a bundle's files: the JSON string rule by key and shape, the
// free-text scrubber (e-mail words, bearer tokens, attributes of sensitive
// tags), the choice between the two, and JSON text that stays JSON when it
// is scrubbed as free text.
#include "reports/bundle_redaction.hpp"

#include <gtest/gtest.h>

#include <random>

#include "base/writer.hpp"
#include "free_text_reference.hpp"
#include "json/json.hpp"
#include "reports/bundle_scrub_common.hpp"
#include "sentinel_json.hpp"
#include "trace/redaction.hpp"
#include "vyx_test.hpp"

namespace br = vyx::bundle_redaction;

namespace {

std::string redactedJson(const std::string& text) {
  auto value = vyx::json::parseValue(text);
  EXPECT_TRUE(value.has_value()) << text;
  if (!value) return {};
  vyx::StringWriter w;
  EXPECT_TRUE(br::writeJsonValueRedacted(w, *value, std::nullopt).has_value());
  return w.str();
}

// Texts pieced together from what the scrubbers act on, so that tags,
// attributes, addresses, tokens and escapes meet and overlap.
std::vector<std::string> piecedTexts(size_t count, std::initializer_list<std::string_view> pieces) {
  std::mt19937 random(39);
  std::vector<std::string_view> all(pieces);
  std::vector<std::string> texts;
  for (size_t t = 0; t < count; ++t) {
    std::string text;
    size_t n = random() % 40;
    for (size_t i = 0; i < n; ++i) text += all[random() % all.size()];
    texts.push_back(std::move(text));
  }
  return texts;
}

// A JSON document, mostly valid, of the values, keys and strings the two
// ways of writing a document could tell apart.
std::string randomDocument(std::mt19937& random, int depth) {
  static const char* const kStrings[] = {R"("")",
                                         R"("plain")",
                                         R"("a@b.cd")",
                                         R"("mail a@b.cd now")",
                                         R"("Bearer abc")",
                                         R"("x\bearer y")",
                                         R"("<node password=\"1\" text=\"h\"/>")",
                                         R"("aaaaaaaaaaaaaaaaaaaa.bbbbbbbbbbbbbbbb.cc")",
                                         R"("aaaaaaaaaaaaaaaaaaaa.bbbbbbbbbbbbbbbb.c")",
                                         R"("\u00e9\n\t\"")",
                                         R"("\ud83d\ude00")",
                                         R"("\udc00")",
                                         "\"\xff a@b.cd\"",
                                         "\"\xc3\xa9t\xc3\xa9\"",
                                         R"("[REDACTED:email]")",
                                         R"("com.example.app.login.primaryActionButton")"};
  static const char* const kKeys[] = {R"("a")",        R"("b")",         R"("password")", R"("authorName")",
                                      R"("to")",       R"("a@b.cd")",    R"("x@y.zz")",   R"("k\u0041")",
                                      R"("kA")",       "\"\xff\"",       R"("bearer x")", R"("<t")",
                                      R"("selector")", R"("selectors")", R"("id")",       R"("className")"};
  // With an element id, whose "id" stays or goes by where the object stands.
  static const char* const kScalars[] = {"0",
                                         "-0",
                                         "7",
                                         "-12",
                                         "2.5",
                                         "1e3",
                                         "123456789012345678",
                                         "1234567890123456789",
                                         "true",
                                         "false",
                                         "null",
                                         R"({"id":"com.example.app.login.primaryActionButton"})"};
  auto blank = [&] { return random() % 4 == 0 ? std::string(" \n\t\r").substr(random() % 4, 1) : std::string(); };
  std::string out = blank();
  unsigned kind = depth > 4 ? random() % 2 : random() % 4;
  if (kind == 0) {
    out += kScalars[random() % std::size(kScalars)];
  } else if (kind == 1) {
    out += kStrings[random() % std::size(kStrings)];
  } else {
    bool object = kind == 2;
    out += object ? "{" : "[";
    size_t n = random() % 5;
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) out += "," + blank();
      if (object) out += std::string(kKeys[random() % std::size(kKeys)]) + blank() + ":";
      out += randomDocument(random, depth + 1);
    }
    out += object ? "}" : "]";
  }
  return out + blank();
}

}  // namespace

TEST(BundleRedaction, JsonStringRule) {
  const std::string dots39 = "aaaaaaaaaaaaaaaaaaaa.bbbbbbbbbbbbbbbb.c";  // 39 bytes
  ASSERT_EQ(dots39.size(), 39u);
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {R"({"apiKey":"k1","count":5,"apiKeyNumber":5,"authorName":"Ann"})",
       R"({"apiKey":"[REDACTED:secret]","count":5,"apiKeyNumber":5,"authorName":"[REDACTED:secret]"})"},
      {R"({"X-Api-Key":"k","api-key":"k"})", R"({"X-Api-Key":"[REDACTED:secret]","api-key":"[REDACTED:secret]"})"},
      {R"({"tokens":["a","b"],"secret":{"inner":"x","password":"y"},"cookie":null,"auth":true})",
       R"({"tokens":["[REDACTED:secret]","[REDACTED:secret]"],"secret":{"inner":"x","password":"[REDACTED:secret]"},)"
       R"("cookie":null,"auth":true})"},
      {R"("Bearer abc")", R"("[REDACTED:token]")"},
      {R"("xbEaReR q")", R"("[REDACTED:token]")"},
      {"\"" + dots39 + "\"", "\"" + dots39 + "\""},
      {"\"" + dots39 + "c\"", R"("[REDACTED:token]")"},
      {R"(["a@b.c","@bc.de","a b@c.de","joe@example.com"])",
       R"(["[REDACTED:email]","@bc.de","a b@c.de","[REDACTED:email]"])"},
      {"{\"ctl\":\"a\\bb\",\"n\":[1.5,-0.25,1e21,123456789012345678901234567890]}",
       "{\"ctl\":\"a\\u0008b\",\"n\":[1.5,-0.25,1000000000000000000000,123456789012345678901234567890]}"},
  };
  for (const Case& c : cases) EXPECT_EQ(redactedJson(c.in), c.out) << c.in;
}

TEST(BundleRedaction, EmailShape) {
  EXPECT_TRUE(br::looksLikeEmail("a@b.c"));
  EXPECT_TRUE(br::looksLikeEmail("mailto:joe@example.com"));
  EXPECT_FALSE(br::looksLikeEmail("@b.cd"));
  EXPECT_FALSE(br::looksLikeEmail("a@b.")) << "too short";
  EXPECT_FALSE(br::looksLikeEmail("a@bc"));
  EXPECT_FALSE(br::looksLikeEmail("a@bcd"));
  EXPECT_FALSE(br::looksLikeEmail("a b@c.de"));
  EXPECT_FALSE(br::looksLikeEmail("a'b@c.de"));
  EXPECT_FALSE(br::looksLikeEmail(std::string(250, 'a') + "@b.cd"));
}

TEST(BundleRedaction, FreeText) {
  const std::string far(241, ' ');
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {R"(<node text="Hunter2" password="true" content-desc="pw" class="E"/><node text="Hi" content-desc="x"/>)",
       R"(<node text="[REDACTED:secret]" password="true" content-desc="[REDACTED:secret]" class="E"/>)"
       R"(<node text="Hi" content-desc="x"/>)"},
      {R"(<node token="1" hint-text="a">text="b")", R"(<node token="1" hint-text="[REDACTED:secret]">text="b")"},
      {R"(<node resource-id="x:id/api-key" text="k"/>)",
       R"(<node resource-id="x:id/api-key" text="[REDACTED:secret]"/>)"},
      {R"(<node secret="1" text="never closed)", R"(<node secret="1" text="[REDACTED:secret])"},
      {"<node" + far + R"(password="1" text="kept">)", "<node" + far + R"(password="1" text="kept">)"},
      {"mail joe@example.com, or mailto:ann@example.org;", "mail [REDACTED:email], or [REDACTED:email];"},
      {"x @x:joe@example.com y", "x @x:joe@example.com y"},
      {"Authorization: bEaReR abc.def\"ghi", "Authorization: [REDACTED:token]\"ghi"},
      {"Authorization: Bearer abc.def", "Authorization: [REDACTED:token]"},
      {"xbearer y<b>", "x[REDACTED:token]<b>"},
      {"line one a@b.cd\nline two\n", "line one [REDACTED:email]\nline two\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(br::redactFreeText(c.in), c.out) << c.in;
}

// A JSON text the reader refuses keeps its key rule: the string after a
// quoted sensitive key and a colon, or every string of the array there (an
// object in it answering to its own names), is hidden whatever the rest of
// the text is, on the key's line or a later one, a line break before the
// colon or not, the key as written or with its escapes decoded. A file that parses
// is written as it was, strings and keys included.
TEST(BundleRedaction, FlawedJsonKeepsItsKeyRule) {
  struct Case {
    const char* why;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a repeated key", R"({"password":"pp8","password":"pp9"})",
       R"({"password":"[REDACTED:secret]","password":"[REDACTED:secret]"})"},
      {"a byte order mark",
       "\xef\xbb\xbf"
       R"({"apiKey": "k1", "to": "a@b.cd"})",
       "\xef\xbb\xbf"
       R"({"apiKey": "[REDACTED:secret]", "to": "[REDACTED:email]"})"},
      {"a trailing comma in pretty JSON", "{\n  \"X-Api-Key\" :\t\"k2\",\n  \"name\": \"n\",\n}\n",
       "{\n  \"X-Api-Key\" :\t\"[REDACTED:secret]\",\n  \"name\": \"n\",\n}\n"},
      {"a trailing NUL", std::string(R"({"Authorization":"Basic dXNlcjpwYXNz"})") + '\0',
       std::string(R"({"Authorization":"[REDACTED:secret]"})") + '\0'},
      {"two objects on one line", R"({"token":"t1"} {"token":"t\"2\\","n":"t3"})",
       R"({"token":"[REDACTED:secret]"} {"token":"[REDACTED:secret]","n":"t3"})"},
      {"numbers and objects under the key stay", R"({"password":5,"auth":{"pass":"p"},"secret":null,)",
       R"({"password":5,"auth":{"pass":"p"},"secret":null,)"},
      {"every string of an array", R"({"tokens":["a","b"],})",
       R"({"tokens":["[REDACTED:secret]","[REDACTED:secret]"],})"},
      {"nested arrays, numbers and literals", R"({"tokens": [ ["a", -1.5e3], true, null, "b\"c" ] , "n": "d",})",
       R"({"tokens": [ ["[REDACTED:secret]", -1.5e3], true, null, "[REDACTED:secret]" ] , "n": "d",})"},
      {"an object in the array has its own keys", R"({"tokens":["a",{"password":"b","n":"c"}],)",
       R"({"tokens":["[REDACTED:secret]",{"password":"[REDACTED:secret]","n":"c"}],)"},
      {"a word that is no literal ends the array; the bearer rule takes it", R"({"tokens":["a",Bearer xyz"],)",
       R"({"tokens":["[REDACTED:secret]",[REDACTED:token]"],)"},
      {"an array cut short", R"({"tokens":["a", "b)", R"({"tokens":["[REDACTED:secret]", "[REDACTED:secret])"},
      {"the value on a later line", "{\"password\":\n   \"x\",}", "{\"password\":\n   \"[REDACTED:secret]\",}"},
      {"blank lines before it", "{\"password\" :\r\n\r\n\t\"x\",\n\"b\": 1,}",
       "{\"password\" :\r\n\r\n\t\"[REDACTED:secret]\",\n\"b\": 1,}"},
      {"a pretty array", "{\n  \"tokens\": [\n    \"a\",\n    [\"b\"]\n  ],\n  \"c\": \"d\",\n}\n",
       "{\n  \"tokens\": [\n    \"[REDACTED:secret]\",\n    [\"[REDACTED:secret]\"]\n  ],\n  \"c\": \"d\",\n}\n"},
      {"a key with escapes", R"({"\u0070assword":"x","\u0041PI_KEY":"y","n\u0061me":"z",})",
       R"({"\u0070assword":"[REDACTED:secret]","\u0041PI_KEY":"[REDACTED:secret]","n\u0061me":"z",})"},
      {"a key with an escaped quote", R"({"token\"s":"x","a\\":"y",})",
       R"({"token\"s":"[REDACTED:secret]","a\\":"y",})"},
      {"a key as written, though decoded it is none", R"({"\bearer":"x",})", R"({"\bearer":"[REDACTED:secret]",})"},
      {"a value cut short ends at its line", "{\"secret\": \"abc\n\"b\": 1,",
       "{\"secret\": \"[REDACTED:secret]\n\"b\": 1,"},
      {"a key over two lines is none", "{\"pass\nword\": \"x\",", "{\"pass\nword\": \"x\","},
      {"a line break before the colon", "{\"token\"\n:\n\"x\",}", "{\"token\"\n:\n\"[REDACTED:secret]\",}"},
      {"the colon and the value on the next line", "{\"token\"\n: \"x\",}", "{\"token\"\n: \"[REDACTED:secret]\",}"},
      {"a blank line before the colon", "{\"token\"\n\n  :  \"x\",}", "{\"token\"\n\n  :  \"[REDACTED:secret]\",}"},
      {"the colon on the next line, then another document", "{\"password\"\n:\"x\"}\n{\"y\":1}",
       "{\"password\"\n:\"[REDACTED:secret]\"}\n{\"y\":1}"},
      {"CRLF line ends around the colon", "{\"token\"\r\n:\r\n\"x\",}", "{\"token\"\r\n:\r\n\"[REDACTED:secret]\",}"},
      {"blanks after the key at its line's end", "{\"token\"   \n: \"x\",}",
       "{\"token\"   \n: \"[REDACTED:secret]\",}"},
      {"a tab after the key at its line's end", "{\"password\"\t\n:\"x\",}",
       "{\"password\"\t\n:\"[REDACTED:secret]\",}"},
      {"a key alone on its line, a JSON string", "{\n\"password\"\n    : \"x\",\n}",
       "{\n\"password\"\n    : \"[REDACTED:secret]\",\n}"},
      {"a string after an object", R"({"tokens":[{"kind":"x"},"after"],})",
       R"({"tokens":[{"kind":"x"},"[REDACTED:secret]"],})"},
      {"strings around an object", R"({"password":["a",{"k":"v"},"b"],"x":1,})",
       R"({"password":["[REDACTED:secret]",{"k":"v"},"[REDACTED:secret]"],"x":1,})"},
      {"an object's members by their own names, at any depth",
       R"({"tokens":[{"a":{"b":"c@d.ef","auth":["x"]},"n":[1,"m"]},["y",{}],"z"],})",
       R"({"tokens":[{"a":{"b":"[REDACTED:email]","auth":["[REDACTED:secret]"]},"n":[1,"m"]},["[REDACTED:secret]",{}],"[REDACTED:secret]"],})"},
      {"a member's name is scrubbed", R"({"tokens":[{"a@b.cd":"x"},"y"],})",
       R"({"tokens":[{"[REDACTED:email]":"x"},"[REDACTED:secret]"],})"},
      {"an object over lines",
       "{\"tokens\":[\n  {\n    \"kind\": \"x\",\n    \"password\"\n      : \"p\"\n  },\n  \"after\"\n],}",
       "{\"tokens\":[\n  {\n    \"kind\": \"x\",\n    \"password\"\n      : \"[REDACTED:secret]\"\n  },\n  "
       "\"[REDACTED:secret]\"\n],}"},
      {"a byte no object takes ends the walk", R"({"tokens":[{"k" "v"},"after"],})",
       R"({"tokens":[{"k" "v"},"after"],})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(br::redactJsonishText(c.in), c.out) << c.why;
    EXPECT_EQ(br::redactFreeText(c.in), c.out) << c.why;
  }
  // Log and text files alike.
  EXPECT_EQ(br::redactFreeText(R"(POST /login body={"user":"ann","password" : "hunter2"} 200)"),
            R"(POST /login body={"user":"ann","password" : "[REDACTED:secret]"} 200)");
  // A document that parses comes out as it did: the rule is for free text only.
  EXPECT_EQ(br::redactJsonishText(R"({"note":"{\"password\":\"x\"}","password":"y"})"),
            R"({"note":"{\"password\":\"x\"}","password":"[REDACTED:secret]"})"
            "\n");
}

// An escape ends a word as a blank does: the address after it is found. A
// backslash that starts no escape does not, in a text; in a JSON string
// every backslash was an escape in the file.
TEST(BundleRedaction, EscapeEndsAWord) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {R"(hi\nbob@example.com)", R"(hi\n[REDACTED:email])"},
      {R"(C:\\Users\\bob@example.com)", R"(C:\\Users\\[REDACTED:email])"},
      {R"(name \u00e9bob@example.com, \"ann@example.org\")", R"(name \u00e9[REDACTED:email], \"[REDACTED:email]\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(br::redactFreeText(c.in), c.out) << c.in;
  EXPECT_EQ(br::redactFreeText(R"(x\qbob@example.com)"), R"(x\qbob@example.com)");
  EXPECT_EQ(br::redactJsonishText(R"({"log":"see C:\\Users\\bob@example.com","q":"x\\qbob@example.com now"})"),
            R"({"log":"see C:\\Users\\[REDACTED:email]","q":"x\\[REDACTED:email] now"})"
            "\n");
}

// A class name under "className" is no token in either way of writing a
// document; under another key it is.
TEST(BundleRedaction, ClassNamesAreNoTokens) {
  const std::string material = "com.google.android.material.textfield.TextInputEditText";
  for (std::string tail : {"", R"(,"f":1.5)"}) {
    std::string in = R"({"selector":{"className":")" + material + R"("},"text":")" + material + "\"" + tail + "}";
    std::string out = R"({"selector":{"className":")" + material + R"("},"text":"[REDACTED:token]")" + tail + "}\n";
    EXPECT_EQ(br::redactJsonishText(in), out);
  }
  EXPECT_EQ(redactedJson(R"({"className":"a@b.cd"})"), R"({"className":"[REDACTED:email]"})");
}

// Nor are the names of elements and screens, by either way of writing a
// document; every other rule still holds for them, and under "target" the
// shape still counts.
TEST(BundleRedaction, ElementNamesAreNoTokens) {
  const std::string id = "com.example.app.login.primaryActionButton";  // 41 bytes
  struct Case {
    std::string in;
    std::string out;
  };
  std::vector<Case> cases;
  for (const char* key : {"resourceId", "contentDesc", "contentDescContains", "activePackage", "activeActivity"}) {
    const std::string member = std::string(R"({")") + key + R"(":)";
    cases.push_back({member + '"' + id + "\"}", member + '"' + id + "\"}"});
    cases.push_back({member + R"("mail a@b.cd")" + "}", member + R"("mail [REDACTED:email]")" + "}"});
    cases.push_back({member + R"("a@b.cd")" + "}", member + R"("[REDACTED:email]")" + "}"});
    cases.push_back({member + R"("Bearer x")" + "}", member + R"("[REDACTED:token]")" + "}"});
  }
  cases.push_back({R"({"target":")" + id + R"("})", R"({"target":"[REDACTED:token]"})"});
  cases.push_back({R"({"selector":{"id":")" + id + R"("},"ids":[")" + id + R"("]})",
                   R"({"selector":{"id":")" + id + R"("},"ids":["[REDACTED:token]"]})"});
  for (const Case& c : cases) {
    EXPECT_EQ(br::redactJsonishText(c.in), c.out + "\n") << c.in;
    // A float sends the document to the parser and the value writer.
    const std::string parsed = c.in.substr(0, c.in.size() - 1) + R"(,"f":1.5})";
    EXPECT_EQ(br::redactJsonishText(parsed), c.out.substr(0, c.out.size() - 1) + R"(,"f":1.5})" + "\n") << c.in;
  }
  EXPECT_EQ(redactedJson(R"({"resourceId":")" + id + R"("})"), R"({"resourceId":")" + id + R"("})");
}

// An "id" names an element only as a member of a selector object (the value
// of "selector", or an object right in an array under "selectors"); any
// other "id" is judged by the token shape, and the six other names are not,
// wherever they stand. The trace writer's value writer, the bundle's and its
// one-pass scrubber agree. KEPT stands for an element id that stays, TOKEN
// for one that becomes the marker.
TEST(BundleRedaction, AnIdNamesAnElementOnlyInASelector) {
  const std::string id = R"("com.example.app.login.primaryActionButton")";  // 41 bytes and its quotes
  const std::string templates[] = {
      R"({"selector":{"id":KEPT,"text":TOKEN}})",
      R"({"selectors":[{"id":KEPT},{"className":KEPT,"id":KEPT}]})",
      R"({"payload":{"selector":{"id":KEPT},"selectors":[{"id":KEPT}]}})",
      R"({"selector":{"selector":{"id":KEPT},"id":[KEPT]}})",
      R"({"id":TOKEN})",
      R"({"session":{"id":TOKEN},"ids":[TOKEN]})",
      R"({"items":[{"id":TOKEN}],"target":{"id":TOKEN}})",
      R"({"selector":{"inner":{"id":TOKEN}}})",
      R"({"selectors":[[{"id":TOKEN}]],"selector":[{"id":TOKEN}]})",
      R"({"selectors":{"id":TOKEN},"list":{"selectors":[{"id":KEPT}]}})",
      R"([{"id":TOKEN},{"selector":{"id":KEPT}}])",
      R"({"className":KEPT,"node":{"resourceId":KEPT,"contentDesc":KEPT},"list":[{"contentDescContains":KEPT}],)"
      R"("snapshot":{"activePackage":KEPT,"activeActivity":KEPT}})",
  };
  auto fill = [&](std::string text, const std::string& token) {
    for (size_t at; (at = text.find("KEPT")) != std::string::npos;) text.replace(at, 4, id);
    for (size_t at; (at = text.find("TOKEN")) != std::string::npos;) text.replace(at, 5, token);
    return text;
  };
  for (const std::string& t : templates) {
    const std::string in = fill(t, id);
    const std::string out = fill(t, R"("[REDACTED:token]")");
    SCOPED_TRACE(in);
    auto value = vyx::json::parseValue(in);
    ASSERT_TRUE(value.has_value());
    vyx::StringWriter traced;
    ASSERT_TRUE(vyx::redaction::writeJsonValueRedacted(traced, *value, "", {}));
    EXPECT_EQ(traced.str(), out);
    EXPECT_EQ(redactedJson(in), out);
    vyx::StringWriter scrubbed;
    ASSERT_TRUE(br::writeJsonValueScrubbed(scrubbed, *value));
    EXPECT_EQ(scrubbed.str(), out);
    EXPECT_EQ(br::redactJsonishText(in), out + "\n");
  }
}

// The scrubber crosses plain bytes in runs; it writes what the same rules
// tried at every byte write.
TEST(BundleRedaction, FreeTextIsTheByteByByteScrub) {
  const std::vector<std::string> texts = piecedTexts(4000, {"<node ",
                                                            "<",
                                                            ">",
                                                            "/>",
                                                            " ",
                                                            "\"",
                                                            "'",
                                                            "=",
                                                            ",",
                                                            ";",
                                                            ")",
                                                            "\n",
                                                            "\t",
                                                            "text=\"",
                                                            "content-desc=\"",
                                                            "hint-text=\"",
                                                            "PassWord",
                                                            "auth",
                                                            "tok",
                                                            "en",
                                                            "x",
                                                            "Item 7 of the list",
                                                            "@",
                                                            "a@b.cd",
                                                            "joe@example.com",
                                                            "mailto:",
                                                            ".",
                                                            "@x.",
                                                            "Bearer ",
                                                            "bEaReR",
                                                            "r ",
                                                            "\\",
                                                            "\\u00e9",
                                                            "\\uBe",
                                                            "\\n",
                                                            "\\\"",
                                                            ":",
                                                            " : ",
                                                            "\"Api-Key\"",
                                                            "\"password\":\"",
                                                            "\"note\"",
                                                            "\"tokens\":[",
                                                            "[",
                                                            "]",
                                                            "{",
                                                            "}",
                                                            "\"k\":",
                                                            "true",
                                                            "-1.5e3",
                                                            "\"\\u0070assword\"",
                                                            "\xff",
                                                            "\xc3\xa9",
                                                            std::string(120, 'a'),
                                                            std::string(60, ' ')});
  for (const std::string& text : texts) {
    ASSERT_EQ(br::redactFreeText(text), br::referenceRedactFreeText(text)) << text;
  }
}

// A JSON file is written from one pass over its text where it can be; it
// comes out as its parsed value written by writeJsonValueScrubbed.
TEST(BundleRedaction, DocumentIsWrittenAsItsParsedValue) {
  std::vector<std::string> documents = {
      R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})",
      " {\n \"a\" : [ 1 , -2 ] ,\t\"b\":{ } , \"c\":[]}\r\n",
      R"([0,-0,1.5,1e3,-12,123456789012345678,1234567890123456789,99999999999999999999,01])",
      R"({"s":"a\"b\\c\/d\b\f\n\r\t\u00e9\u0041\u20ac","t":"\ud83d\ude00","u":"\udc00x","v":"\ud800"})",
      R"({"k\u0041":1,"kA":2})",
      R"({"a":1,"a":2})",
      R"({"a@b.cd":1,"x@y.zz":2})",
      R"({"bearer x":"v","<t":"w"})",
      "{\"\xff\":1,\"\xfe\":2}",
      "{\"t\":\"\xff a@b.cd\",\"u\":\"\xc3\xa9\"}",
      R"({"password":["x",{"y":"z"},["a@b.cd"]],"tokens":"Bearer q","n":5})",
      R"({"m":"mail a@b.cd now","x":"<node password=\"1\" text=\"h\"/>","j":"aaaaaaaaaaaaaaaaaaaa.bbbbbbbbbbbbbbbb.cc"})",
      "\"top a@b.cd\"",
      "\"ctl \x01\"",
      "[1,]",
      "{\"a\":1}{}",
      "nul",
      "",
  };
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "[";
  for (int i = 0; i < 200; ++i) deep += "]";
  documents.push_back(deep);
  std::string wide = "{";
  for (int i = 0; i < 40; ++i) wide += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  documents.push_back(wide + "}");
  std::mt19937 random(39);
  for (int i = 0; i < 3000; ++i) documents.push_back(randomDocument(random, 0));
  size_t parsed = 0;
  for (const std::string& text : documents) {
    auto value = vyx::json::parseValue(text);
    if (!value) continue;
    ++parsed;
    vyx::StringWriter w;
    ASSERT_TRUE(br::writeJsonValueScrubbed(w, *value).has_value());
    ASSERT_EQ(br::redactJsonishText(text), w.str() + "\n") << text;
  }
  EXPECT_GT(parsed, 2000u);
}

TEST(BundleRedaction, JsonishChoosesJsonOrFreeText) {
  EXPECT_EQ(br::redactJsonishText("{ \"password\" : \"x\",\n \"to\": \"a@b.cd\" }\n"),
            "{\"password\":\"[REDACTED:secret]\",\"to\":\"[REDACTED:email]\"}\n");
  // A line of an event log is scrubbed as it would be as a document alone.
  EXPECT_EQ(br::redactJsonishText("{\"to\":\"a@b.cd\"}\n{\"password\":\"x\"}\n"),
            "{\"to\":\"[REDACTED:email]\"}\n{\"password\":\"[REDACTED:secret]\"}\n");
  EXPECT_EQ(br::redactJsonishText("not json a@b.cd"), "not json [REDACTED:email]");
  // Stray bytes leave as U+FFFD from either path; free text files keep them.
  EXPECT_EQ(br::redactJsonishText("{\"t\":\"\xff\"}"), "{\"t\":\"\xef\xbf\xbd\"}\n");
  EXPECT_EQ(br::redactJsonishText("{\"t\":\"\xe2\x82\"}\n{\"u\":\"a@b.cd\"}\n"),
            "{\"t\":\"\xef\xbf\xbd\"}\n{\"u\":\"[REDACTED:email]\"}\n");
  EXPECT_EQ(br::redactFreeText("log \xff a@b.cd"), "log \xff [REDACTED:email]");
  // Keys that differ only in stray bytes are told apart, values still redacted.
  EXPECT_EQ(br::redactJsonishText("{\"p\xff\":1,\"p\xfe\":\"a@b.cd\",\"p\xef\xbf\xbd#2\":3}"),
            "{\"p\xef\xbf\xbd\":1,\"p\xef\xbf\xbd#2\":\"[REDACTED:email]\",\"p\xef\xbf\xbd#2#2\":3}\n");
}

TEST(BundleRedaction, ScrubbedEventLinesStayJson) {
  // A line of JSON is scrubbed from its value, as it would be alone: a string
  // holding "bearer " is replaced whole, escapes are written as the string
  // writer writes them.
  const std::string log =
      R"({"seq":1,"payload":{"text":"He said \"Bearer abc123\" twice","to":"joe@example.com\"x"}})"
      "\n"
      R"({"seq":2,"payload":{"log":"auth: bearer tok\\en\nnext a@b.cd\\"}})"
      "\n"
      R"({"seq":3,"payload":{"xml":"<node password=\"1\" text=\"x\"/>"}})"
      "\n"
      R"({"seq":4,"payload":{"a":"x\bearer y","b":"\uBeBearer z","c":"\u0Bearer \\bearer w"}})"
      "\n"
      // In a line that is not JSON, escaped quotes and
      // backslashes end a token or an e-mail word, so the
      // scrubber never eats the backslash of an escape; no
      // token starts inside an escape either ("\bearer" is
      // a backspace and "earer").
      R"({"seq":5,"payload":{"log":"auth: bearer tok\\en\nnext a@b.cd\\","a":"x\bearer y","b":"\uBeBearer)"
      "\n";
  std::string out = br::redactJsonishText(log);
  EXPECT_EQ(
      out,
      R"({"seq":1,"payload":{"text":"[REDACTED:token]","to":"[REDACTED:email]\"x"}})"
      "\n"
      R"({"seq":2,"payload":{"log":"[REDACTED:token]"}})"
      "\n"
      R"({"seq":3,"payload":{"xml":"<node password=\"1\" text=\"[REDACTED:secret]\"/>"}})"
      "\n"
      R"({"seq":4,"payload":{"a":"x\u0008earer y","b":")"
      "\xeb\xba\xbe"
      R"(arer z","c":"[REDACTED:token]"}})"
      "\n"
      R"({"seq":5,"payload":{"log":"auth: [REDACTED:token]\\en\nnext [REDACTED:email]\\","a":"x\bearer y","b":"\uBeBearer)"
      "\n");
  std::vector<std::string> lines = vyx::test::splitLines(out);
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(vyx::json::parseValue(lines[i]).has_value()) << lines[i];
}

TEST(BundleRedaction, EventLinesTheScrubberWouldBreakAreWrittenAgain) {
  struct Case {
    const char* why;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"two e-mail keys scrubbed alike are told apart",
       "{\"seq\":1}\n{\"a@b.cd\":1,\"x@y.zz\":\"mail x@y.zz now\",\"[REDACTED:email]#2\":3}\n",
       "{\"seq\":1}\n{\"[REDACTED:email]\":1,\"[REDACTED:email]#2\":\"mail [REDACTED:email] now\","
       "\"[REDACTED:email]#2#2\":3}\n"},
      {"keys equal once their stray bytes are U+FFFD", "{\"k\":1}\n{\"\xff\":1,\"\xfe\":\"a@b.cd\"}\n",
       "{\"k\":1}\n{\"\xef\xbf\xbd\":1,\"\xef\xbf\xbd#2\":\"[REDACTED:email]\"}\n"},
      {"a tag's attribute rule over the end of a string; the line is written compact, string rule first",
       "{\"m\":\"<node password=1\", \"a\":\"text=\",\"token\":\"v\"}\n{}\n",
       "{\"m\":\"<node password=1\",\"a\":\"text=\",\"token\":\"[REDACTED:secret]\"}\n{}\n"},
      {"a last line cut short is scrubbed as free text", "{\"a@b.cd\":1,\"c@d.ef\":2}\n{\"to\":\"a@b.cd\",\"pa",
       "{\"[REDACTED:email]\":1,\"[REDACTED:email]#2\":2}\n{\"to\":\"[REDACTED:email]\",\"pa"},
  };
  for (const Case& c : cases) {
    std::string out = br::redactJsonishText(c.in);
    EXPECT_EQ(out, c.out) << c.why;
    std::vector<std::string> lines = vyx::test::splitLines(out);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      if (lines[i].empty()) continue;
      EXPECT_TRUE(vyx::json::parseValue(lines[i]).has_value()) << c.why << ": " << lines[i];
    }
  }
  // A line that is not JSON leaves the JSON lines beside it as they would be alone.
  EXPECT_EQ(br::redactJsonishText("log a@b.cd\n{\"a@b.cd\":1,\"c@d.ef\":2}\n"),
            "log [REDACTED:email]\n{\"[REDACTED:email]\":1,\"[REDACTED:email]#2\":2}\n");
}

TEST(BundleRedaction, ALineComesOutAlikeInEveryFile) {
  const std::string lines[] = {
      R"({"password":"x","to":"a@b.cd"})",
      R"({"a@b.cd":1,"c@d.ef":2})",
      R"({"m":"<node password=1", "a":"text=","token":"v"})",
      "<node password=\"1\" text=\"hunter2\"/> a@b.cd",
      "plain log line",
      "{\"torn\":\"a@b.cd\",\"pa",
      "\xff stray a@b.cd",
  };
  // Each line's scrub alone, beside a JSON line.
  std::vector<std::string> alone;
  for (const std::string& line : lines) {
    std::string out = br::redactJsonishText("{}\n" + line + "\n");
    ASSERT_TRUE(out.starts_with("{}\n")) << out;
    alone.push_back(out.substr(3));
  }
  // Every line among all the others, in two orders.
  for (bool reversed : {false, true}) {
    std::string in;
    std::string expected;
    for (size_t k = 0; k < std::size(lines); ++k) {
      size_t i = reversed ? std::size(lines) - 1 - k : k;
      in += lines[i] + "\n";
      expected += alone[i];
    }
    EXPECT_EQ(br::redactJsonishText(in), expected);
  }
  EXPECT_EQ(alone[0], "{\"password\":\"[REDACTED:secret]\",\"to\":\"[REDACTED:email]\"}\n");
  EXPECT_EQ(alone[3], "<node password=\"1\" text=\"[REDACTED:secret]\"/> [REDACTED:email]\n");
}

// Read line by line, a text lets only the value of a quoted sensitive key
// reach over lines: a line that goes on with it is hidden as far as it
// does, JSON or not; a line that does not (an event line) is scrubbed as it
// would be alone.
TEST(BundleRedaction, AValueLeftOpenGoesOnOnTheNextLines) {
  struct Case {
    const char* why;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a torn event line", "{\"seq\":1,\"payload\":{\"token\":\n\"abc\"}}\n{\"seq\":2}\n",
       "{\"seq\":1,\"payload\":{\"token\":\n\"[REDACTED:secret]\"}}\n{\"seq\":2}\n"},
      {"an event line after it is its own", "{\"seq\":1,\"token\":\n\n{\"seq\":2,\"to\" : \"a@b.cd\"}\n",
       "{\"seq\":1,\"token\":\n\n{\"seq\":2,\"to\":\"[REDACTED:email]\"}\n"},
      {"lines of JSON inside an array", "{\"tokens\": [\n  \"a\"\n, [\"b\"]]\n  \"c\"\n",
       "{\"tokens\": [\n  \"[REDACTED:secret]\"\n, [\"[REDACTED:secret]\"]]\n\"c\"\n"},
      {"a value that is no string or array", "{\"token\":\n  12\n", "{\"token\":\n12\n"},
      {"a sensitive tag's attribute drops the rest of the line, the array too",
       "{\"tokens\": [\n\"a\", <n password text=\"\n\"b\"\n",
       "{\"tokens\": [\n\"[REDACTED:secret]\", <n password text=\"[REDACTED:secret]\n\"b\"\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(br::redactJsonishText(c.in), c.out) << c.why;
}

namespace {

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

}  // namespace

// The walk of a sensitive key's value in a flawed JSON text hides no less
// than a file that parses: past the containers it keeps, every string up
// to the end of the value is hidden (and the text after the value is
// scrubbed as before); NaN and Infinity are numbers; a string of an object
// in it gets the string rule of a parsed file, the element names' exemption
// where a parsed file has it.
TEST(BundleRedaction, AValueHidesNoLessThanAParsedFile) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhbm4ifQ.c2lnbmF0dXJlLW9mLXRoZS10b2tlbg";
  const std::string id = "com.example.app.login.primaryActionButton";
  const std::string hidden = R"("[REDACTED:secret]")";
  auto nested = [&](size_t depth, const std::string& inner) { return repeat("[", depth) + inner + repeat("]", depth); };
  struct Case {
    std::string why;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"arrays one deeper than the walk keeps", R"({"tokens":)" + nested(65, R"("s1")") + R"(,"name":"kept",})",
       R"({"tokens":)" + nested(65, hidden) + R"(,"name":"kept",})"},
      {"arrays a thousand deep", R"({"tokens":)" + nested(1000, R"("s2", 3)") + R"(,"name":"kept",})",
       R"({"tokens":)" + nested(1000, hidden + ", 3") + R"(,"name":"kept",})"},
      {"objects past the limit: names too, and every string after them up to the value's end",
       R"({"tokens":[{"k":"p1",)" + repeat(R"("a":{)", 64) + "\"b\":1" + repeat("}", 64) + R"(,"k2":"p2"},"s3"],)" +
           R"("name":"kept",})",
       R"({"tokens":[{"k":"p1",)" + repeat(R"("a":{)", 62) + R"("a":)" + "{" + hidden + ":{" + hidden + ":1" +
           repeat("}", 64) + "," + hidden + ":" + hidden + "}," + hidden + R"(],"name":"kept",})"},
      {"a sound document deeper than the reader takes", R"({"tokens":)" + nested(600, R"("s4")") + R"(,"name":"kept"})",
       R"({"tokens":)" + nested(600, hidden) + R"(,"name":"kept"})"},
      {"NaN and Infinity in place of numbers", R"({"tokens":[NaN,"s5",Infinity,-Infinity,"s6"],"name":"kept"})",
       R"({"tokens":[NaN,)" + hidden + ",Infinity,-Infinity," + hidden + R"(],"name":"kept"})"},
      {"a token alone on its line, a member's value", "{\"tokens\":[{\"kind\":\n\"" + jwt + "\"\n},\"after\"],}",
       "{\"tokens\":[{\"kind\":\n\"[REDACTED:token]\"\n}," + hidden + "],}"},
      {"the object alone on its line", "{\"tokens\":[\n{\"kind\":\"" + jwt + "\"}\n,\"after\"],}",
       "{\"tokens\":[\n{\"kind\":\"[REDACTED:token]\"}\n," + hidden + "],}"},
      {"pretty, in an array of the object",
       "{\n  \"tokens\": [ { \"kind\": \"refresh\", \"values\": [ \"" + jwt + "\" ] } ],\n  \"name\": \"kept\",\n}",
       "{\n  \"tokens\": [ { \"kind\": \"refresh\", \"values\": [ \"[REDACTED:token]\" ] } ],\n  \"name\": "
       "\"kept\",\n}"},
      {"a bearer value and an address as a parsed file has them", R"({"tokens":[{"h":"x Bearer y","m":"a@b.cd"}],})",
       R"({"tokens":[{"h":"[REDACTED:token]","m":"[REDACTED:email]"}],})"},
      {"element names keep their shape where a parsed file keeps it",
       R"({"tokens":[{"className":")" + id + R"(","selector":{"id":")" + id + R"("},"selectors":[{"id":")" + id +
           R"("}],"id":")" + id + R"(","ids":[")" + id + R"("]}],})",
       R"({"tokens":[{"className":")" + id + R"(","selector":{"id":")" + id + R"("},"selectors":[{"id":")" + id +
           R"("}],"id":"[REDACTED:token]","ids":["[REDACTED:token]"]}],})"},
      {"a tag's attribute quote that closes a sensitive key", R"({"<b password text=":["s7"],"n":"kept",})",
       R"({"<b password text="[REDACTED:secret]":[)" + hidden + R"(],"n":"kept",})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(br::redactJsonishText(c.in), c.out) << c.why;
    EXPECT_EQ(br::redactFreeText(c.in), c.out) << c.why;
    EXPECT_EQ(br::referenceRedactFreeText(c.in), c.out) << c.why;
  }
  // A line of a JSON file that the value goes on through, and that is a
  // JSON document of its own, hides what that document hides: an element's
  // name alone on its line loses its exemption there, and a member name
  // alone on its line is judged as the string it is alone.
  EXPECT_EQ(br::redactJsonishText("{\"tokens\":[{\"className\":\n\"" + id + "\"\n}],}"),
            "{\"tokens\":[{\"className\":\n\"[REDACTED:token]\"\n}],}");
  EXPECT_EQ(br::redactJsonishText("{\"tokens\":[{\n\"" + jwt + "\"\n: 1}],}"),
            "{\"tokens\":[{\n\"[REDACTED:token]\"\n: 1}],}");
  EXPECT_EQ(br::redactFreeText("{\"tokens\":[{\"className\":\n\"" + id + "\"\n}],}"),
            "{\"tokens\":[{\"className\":\n\"" + id + "\"\n}],}");
}

// A parsed document written again with sentinel strings and laid out with
// flaws over lines: whatever a file that parses hides stays hidden where
// the text holds it inside a sensitive key's string or array, or on a line
// of JSON of its own.
TEST(BundleRedaction, FlawedTextHidesWhatAParsedFileHides) {
  std::vector<std::string> documents;
  std::mt19937 random(54);
  for (int i = 0; i < 1500; ++i) documents.push_back(randomDocument(random, 0));
  documents.push_back(R"({"tokens":[)" + repeat(R"({"a":[)", 70) + R"("x",{"k":"y"})" + repeat("]}", 70) + "]}");
  documents.push_back(R"({"password":[{"selectors":[{"id":"x","text":"y"}],"selector":{"id":"z"}}]})");
  size_t checked = 0;
  for (const std::string& document : documents) {
    auto value = vyx::json::parseValue(document);
    if (!value) continue;
    for (auto shape :
         {br::SentinelShape::AsItStands, br::SentinelShape::UnderASensitiveKey, br::SentinelShape::LinesOfALog}) {
      for (uint32_t layout : {1u, 2u, 3u}) {
        auto text = br::sentinelText(*value, shape, layout);
        if (!text) continue;
        checked += text->mustHide.size();
        ASSERT_EQ(br::firstShownSecret(*text), std::nullopt) << text->flawed;
        if (shape == br::SentinelShape::UnderASensitiveKey) {
          ASSERT_TRUE(br::redactJsonishText(text->flawed).ends_with("\"name\":\"kept\",}")) << text->flawed;
        }
      }
    }
  }
  EXPECT_GT(checked, 5000u);
  // A laid-out text that happens to parse whole is held to the rules of the
  // whole file, not to those of its lines: a selector's id alone on its
  // line stays, as the parsed file keeps it.
  br::SentinelText whole;
  whole.flawed = "{\"selectors\":[{\"id\":\n\"eyJhbGciOiJIUzI1NiJ9.Zq000002Q.c2lnbmF0dXJl\"\n}]}";
  EXPECT_EQ(br::firstShownSecret(whole), std::nullopt);
}

TEST(BundleRedaction, StringRuleTakesTheTraceWritersTokenRuns) {
  const std::string jwt =
      "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";
  EXPECT_EQ(redactedJson(R"({"url":"https://api.example.com/cb?code=)" + jwt + R"("})"),
            R"({"url":"[REDACTED:token]"})");
  const std::string kept = R"({"selector":{"id":"com.example.shopping.debug:id/email_address_input"},)"
                           R"("stableId":"node:android.widget.FrameLayout:0:0:1080:2400:0"})";
  EXPECT_EQ(redactedJson(kept), kept);
  EXPECT_EQ(br::redactJsonishText(kept), kept + "\n");
}

TEST(BundleRedaction, OneDocumentIsScrubbedAsALineOfALogIs) {
  struct Case {
    const char* why;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"an e-mail key", R"({"kind":"x","payload":{"a@b.co":1}})", R"({"kind":"x","payload":{"[REDACTED:email]":1}})"},
      {"an e-mail in a sentence, keys scrubbed alike told apart",
       R"({"text":"Signed in as s@example.com","u@example.com":1,"v@example.com":2,"[REDACTED:email]#2":3})",
       R"({"text":"Signed in as [REDACTED:email]","[REDACTED:email]":1,"[REDACTED:email]#2":2,)"
       R"("[REDACTED:email]#2#2":3})"},
      {"the string rule first", R"({"password":"a@b.co","h":"Authorization: Bearer abc","n":"x"})",
       R"({"password":"[REDACTED:secret]","h":"[REDACTED:token]","n":"x"})"},
      {"a sensitive tag inside a string", R"({"xml":"<node password=\"1\" text=\"hunter2\"/>"})",
       R"({"xml":"<node password=\"1\" text=\"[REDACTED:secret]\"/>"})"},
  };
  for (const Case& c : cases) {
    // Alone, with or without a line feed, and as a line among others.
    EXPECT_EQ(br::redactJsonishText(c.in), c.out + "\n") << c.why;
    EXPECT_EQ(br::redactJsonishText(c.in + "\n"), c.out + "\n") << c.why;
    EXPECT_EQ(br::redactJsonishText("{\"seq\":1}\n" + c.in + "\n{\"seq\":3}\n"),
              "{\"seq\":1}\n" + c.out + "\n{\"seq\":3}\n")
        << c.why;
  }
}

TEST(BundleRedaction, PlaceholderScreenshotIsAOnePixelPng) {
  ASSERT_EQ(br::kRedactedScreenshotPng.size(), 67u);
  EXPECT_EQ(br::kRedactedScreenshotPng.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(br::kRedactedScreenshotPng.substr(55), std::string_view("\0\0\0\0IEND\xae\x42\x60\x82", 12));
}
