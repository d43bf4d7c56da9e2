/*
 * Checks the shell-quoting writers: which arguments may stay bare, how the single-quoted shell
 * form is built, and how that form is escaped again to sit inside a JSON string. Each case runs a
 * writer through capture and compares the whole text it produced with the expected string.
 */
#include "json/shell_words.hpp"

#include <gtest/gtest.h>

namespace vyx::shell_words {
namespace {

// Runs one writer call against a fresh StringWriter, expects the call to report success, and
// returns the text that was written. A failed write is flagged by the test but still returns what
// was written so far.
template <class F>
std::string capture(F&& write) {
  StringWriter w;
  EXPECT_TRUE(write(w));
  return w.take();
}

TEST(CliOutput, ShellSafeSet) {
  EXPECT_TRUE(isShellSafe("azAZ09%+,-./:=@_"));
  // The empty string counts as unsafe, so it is always written as the two quotes '' and never as
  // nothing. Whitespace, quotes, expansion and glob characters, bytes outside ASCII, a trailing
  // newline, '!' and '#' all force quoting.
  for (std::string_view unsafe : {"", " ", "a b", "it's", "\"", "$HOME", "a*", "~", "\xc3\xa9", "a\n", "!", "#"}) {
    EXPECT_FALSE(isShellSafe(unsafe)) << testing::PrintToString(std::string(unsafe));
  }
}

TEST(CliOutput, ShellForms) {
  struct Case {
    std::string_view arg;
    std::string_view shell;  // writeShellArg
    std::string_view json;   // writeShellArgJsonContent
  };
  // Worked trace for it's: the shell form closes the quote, writes an escaped quote, then reopens,
  // giving 'it'\''s'. The JSON form doubles that backslash. A double quote and a backslash pass
  // unchanged in the shell form but are escaped in the JSON form. A real tab stays raw inside the
  // shell quotes but becomes \t in JSON.
  const Case cases[] = {
      {"flows/smoke.json", "flows/smoke.json", "flows/smoke.json"},
      {"", "''", "''"},
      {"my flow.json", "'my flow.json'", "'my flow.json'"},
      {"it's", R"('it'\''s')", R"('it'\\''s')"},
      {"''", R"(''\'''\''')", R"(''\\'''\\''')"},
      {R"(a"b\c)", R"('a"b\c')", R"('a\"b\\c')"},
      {"tab\there", "'tab\there'", R"('tab\there')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.arg));
    EXPECT_EQ(capture([&](Writer& w) { return writeShellArg(w, c.arg); }), c.shell);
    EXPECT_EQ(capture([&](Writer& w) { return writeShellArgJsonContent(w, c.arg); }), c.json);
  }
  EXPECT_EQ(capture([](Writer& w) { return writeJsonStringContent(w, "a\"\x08"); }), R"(a\"\u0008)");
}

TEST(CliOutput, JoinedPathAndSuffix) {
  // A slash is added only when dir does not already end with one, so "traces/run/" and
  // "traces/run" give the same path. An empty dir gives just the file name. Quoting is decided on
  // the joined result, so a space or quote in dir quotes the whole path.
  const std::tuple<std::string_view, std::string_view, std::string_view> joined[] = {
      {"traces/run", "report.html", "traces/run/report.html"},
      {"traces/run/", "junit.xml", "traces/run/junit.xml"},
      {"", "report.html", "'report.html'"},
      {"my traces", "report.html", "'my traces/report.html'"},
      {"my traces/", "report.html", "'my traces/report.html'"},
      {"bob's", "junit.xml", R"('bob'\\''s/junit.xml')"},
      {R"(a"b)", "junit.xml", R"('a\"b/junit.xml')"},
  };
  for (const auto& [dir, file, expected] : joined) {
    EXPECT_EQ(capture([&](Writer& w) { return writeJoinedPathShellArgJsonContent(w, dir, file); }), expected) << dir;
  }
  // The fixed suffix .vyxtrace is appended straight to the path with no separator. An empty path
  // still yields a quoted result even though ".vyxtrace" holds only characters from the safe set,
  // matching the empty-dir case above.
  const std::pair<std::string_view, std::string_view> suffixed[] = {
      {"traces/run", "traces/run.vyxtrace"},
      {"", "'.vyxtrace'"},
      {"my run", "'my run.vyxtrace'"},
      {"it's", R"('it'\\''s.vyxtrace')"},
  };
  for (const auto& [path, expected] : suffixed) {
    EXPECT_EQ(capture([&](Writer& w) { return writePathWithSuffixShellArgJsonContent(w, path); }), expected) << path;
  }
}

}  // namespace
}  // namespace vyx::shell_words
