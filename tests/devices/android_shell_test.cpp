/*
 * Tests the helpers that turn text into words for the Android device shell, and the adb argument
 * vectors built from them. escapeInputText backslash-escapes shell characters and writes spaces as
 * %s for `input text`. singleQuote wraps a whole string in single quotes, and shellAppId quotes
 * only names that need it. Results are checked both literally and by handing them unquoted to a
 * real /bin/sh.
 */
#include "devices/android_shell.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vyx_test.hpp"

namespace vyx::android_shell {
namespace {

using Argv = std::vector<std::string>;

// What a POSIX shell makes of the word: `printf %s <word>` run by /bin/sh,
// the way the device's shell parses the command line adb joins.
std::string shellParses(const std::string& word) {
  // The word is appended unquoted, so the shell splits, expands and unescapes it. printf reuses %s
  // for every argument, so several resulting words print back to back.
  auto r = test::runProgram({"/bin/sh", "-c", "printf %s " + word});
  // A nonzero exit, such as a shell syntax error, fails the test and shows stderr.
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Each case shows a different rule. Spaces become %s. Shell metacharacters gain a backslash.
// Characters such as @/:=_-+,.% and UTF-8 bytes pass unchanged. Control bytes are escaped too: the
// 5 bytes a, tab, b, 0x01, 0x7f become 8, one backslash before each of the last three besides b.
TEST(AndroidShellTest, EscapeInputText) {
  struct Case {
    std::string text, escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"hello world", "hello%sworld"},
      {"it's", "it\\'s"},
      {"\"&'()*;<>\\|~", "\\\"\\&\\'\\(\\)\\*\\;\\<\\>\\\\\\|\\~"},
      {"user@example.com/a:b=c_d-e+f,g.h%", "user@example.com/a:b=c_d-e+f,g.h%"},
      {"$HOME `id` ?[]{}#!", "\\$HOME%s\\`id\\`%s\\?\\[\\]\\{\\}\\#\\!"},
      {"h\xc3\xa9llo \xe2\x82\xac", "h\xc3\xa9llo%s\xe2\x82\xac"},
      {std::string("a\tb\x01\x7f", 5), std::string("a\\\tb\\\x01\\\x7f", 8)},
  };
  for (const Case& c : cases) EXPECT_EQ(escapeInputText(c.text), c.escaped) << c.text;
}

// Each hostile string must come back from the shell as literal text, with no expansion, command or
// redirection.
TEST(AndroidShellTest, DeviceShellReadsEveryQuotedArgumentBackUnchanged) {
  const std::string nasty[] = {
      "$(touch /tmp/vyx-pwned)",
      "`reboot`",
      "a;b&&c||d|e",
      "'\"'\"",
      "*?[a-z]{1,2}~#!",
      "x > /tmp/f < /tmp/g",
      "tab\there",
      "h\xc3\xa9",
      "50% + 1,2.3/4:5=6@7_8-9",
  };
  for (const std::string& text : nasty) {
    std::string typed = text;
    // Builds what `input text` should receive: each space replaced by %s. The search resumes at
    // p+2 to step past the two inserted characters.
    for (size_t p = typed.find(' '); p != std::string::npos; p = typed.find(' ', p + 2)) typed.replace(p, 1, "%s");
    EXPECT_EQ(shellParses(escapeInputText(text)), typed) << text;
    EXPECT_EQ(shellParses(singleQuote(text)), text) << text;
    EXPECT_EQ(shellParses(shellAppId(text)), text) << text;
  }
  // A line feed is escaped too (the shell drops the pair as a continuation).
  EXPECT_EQ(escapeInputText("a\nb"), "a\\\nb");
  // The backslash-newline pair vanishes in the shell, so the ; that follows is literal, not a
  // command separator.
  EXPECT_EQ(shellParses(escapeInputText("a\n;id")), "a;id");
}

// An embedded ' closes the quotes, adds \' and reopens them. An empty string still yields '' so
// that it remains one argument. A plain dotted name stays bare, while one with ; is quoted.
TEST(AndroidShellTest, QuotingOfUrlsAndAppIds) {
  EXPECT_EQ(singleQuote("https://x.test/a?b=1&c=2"), "'https://x.test/a?b=1&c=2'");
  EXPECT_EQ(singleQuote("it's"), "'it'\\''s'");
  EXPECT_EQ(singleQuote(""), "''");
  EXPECT_EQ(shellAppId("com.example.app_1"), "com.example.app_1");
  EXPECT_EQ(shellAppId("com.example;reboot"), "'com.example;reboot'");
  EXPECT_EQ(shellAppId(""), "''");
}

// The erase script moves to the end of the field, then loops n times sending delete. With 0 the
// loop body never runs.
TEST(AndroidShellTest, EraseScriptIsOneSingleQuotedShellWord) {
  const std::string body =
      "input keyevent KEYCODE_MOVE_END; i=0; while [ $i -lt 0 ]; do input keyevent "
      "KEYCODE_DEL; i=$((i+1)); done";
  EXPECT_EQ(eraseScript(0), "'" + body + "'");
  // The largest 32-bit unsigned count is printed in full, without wrapping.
  EXPECT_EQ(shellParses(eraseScript(4294967295u)),
            "input keyevent KEYCODE_MOVE_END; i=0; while [ $i -lt 4294967295 ]; do input keyevent KEYCODE_DEL; "
            "i=$((i+1)); done");
}

// App ids pass through shellAppId and links through singleQuote. The install path is a separate
// argument and is left unquoted even with a space. Empty text keeps an empty argument, and swipe
// prints the int32 extremes.
TEST(AndroidShellTest, ArgumentVectors) {
  struct Case {
    Args args;
    Argv want;
  };
  const Case cases[] = {
      {launch("com.app"), {"shell", "monkey", "-p", "com.app", "-c", "android.intent.category.LAUNCHER", "1"}},
      {launch("a b"), {"shell", "monkey", "-p", "'a b'", "-c", "android.intent.category.LAUNCHER", "1"}},
      {stop("com.app"), {"shell", "am", "force-stop", "com.app"}},
      {clearState("$x"), {"shell", "pm", "clear", "'$x'"}},
      {install("/tmp/my app.apk"), {"install", "-r", "/tmp/my app.apk"}},
      {openLink("app://x'y", "com.app"),
       {"shell", "am", "start", "-a", "android.intent.action.VIEW", "-d", "'app://x'\\''y'", "com.app"}},
      {typeText(""), {"shell", "input", "text", ""}},
      {eraseText(3), {"shell", "sh", "-c", eraseScript(3)}},
      {pressBack(), {"shell", "input", "keyevent", "BACK"}},
      {swipe(-1, 2, 2147483647, -2147483647 - 1, 300),
       {"shell", "input", "swipe", "-1", "2", "2147483647", "-2147483648", "300"}},
      {tap(60, -45), {"shell", "input", "tap", "60", "-45"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.args.argv(), c.want);
}

}  // namespace
}  // namespace vyx::android_shell
