/*
 * Builds the `adb` argument lists for each device operation, quoting whatever the device shell
 * will parse. App ids are quoted only when not shell-safe, URLs are always single-quoted, typed
 * text gets `input text` escaping, and erasing becomes a `sh -c` loop script.
 */
#include "devices/android_shell.hpp"

#include "json/shell_words.hpp"

namespace vyx::android_shell {

namespace {

// Bytes the device shell takes literally, so `input text` gets them as typed.
bool passesUnescaped(char ch) { return static_cast<unsigned char>(ch) >= 0x80 || shell_words::isShellSafeByte(ch); }

}  // namespace

std::string escapeInputText(std::string_view text) {
  std::string out;
  // Leaves room for roughly one escape per four bytes.
  out.reserve(text.size() + text.size() / 4 + 1);
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // `input text` reads "%s" as a space, so "hi there" becomes "hi%sthere". Bytes at or above
    // 0x80 and shell-safe bytes pass as they are, and every other byte gets a backslash.
    if (c == ' ') {
      out += "%s";
    } else if (passesUnescaped(ch)) {
      out += ch;
    } else {
      out += '\\';
      out += ch;
    }
  }
  return out;
}

std::string singleQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char ch : text) {
    if (ch == '\'') {
      // Closes the quote, adds an escaped quote and reopens, so it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += ch;
    }
  }
  out += '\'';
  return out;
}

std::string shellAppId(std::string_view appId) {
  // Shell-safe ids pass unquoted; others are single-quoted.
  if (shell_words::isShellSafe(appId)) return std::string(appId);
  return singleQuote(appId);
}

std::string eraseScript(uint32_t maxChars) {
  // The whole script is one single-quoted word, so the device shell hands it intact to `sh -c`.
  // For maxChars 3, it moves the cursor to the end, then sends DEL three times; for 0, only the
  // move is sent.
  std::string script = "'input keyevent KEYCODE_MOVE_END; i=0; while [ $i -lt ";
  script += std::to_string(maxChars);
  script += " ]; do input keyevent KEYCODE_DEL; i=$((i+1)); done'";
  return script;
}

Args launch(std::string_view appId) {
  Args args{"shell", "monkey", "-p"};
  args.appendOwned(shellAppId(appId));
  args.append("-c");
  args.append("android.intent.category.LAUNCHER");
  // Asks monkey for one event in the launcher category, which starts the app.
  args.append("1");
  return args;
}

Args stop(std::string_view appId) {
  Args args{"shell", "am", "force-stop"};
  args.appendOwned(shellAppId(appId));
  return args;
}

Args clearState(std::string_view appId) {
  Args args{"shell", "pm", "clear"};
  args.appendOwned(shellAppId(appId));
  return args;
}

Args install(std::string_view apkPath) {
  // `adb install` reads the file on this machine; no device shell sees it.
  Args args{"install", "-r"};
  args.append(apkPath);
  return args;
}

Args openLink(std::string_view url, std::string_view appId) {
  Args args{"shell", "am", "start", "-a", "android.intent.action.VIEW", "-d"};
  // The URL is always single-quoted so characters such as '&' or '?' reach `am` instead of the
  // device shell. The app id follows as the target package.
  args.appendOwned(singleQuote(url));
  args.appendOwned(shellAppId(appId));
  return args;
}

Args typeText(std::string_view text) {
  Args args{"shell", "input", "text"};
  args.appendOwned(escapeInputText(text));
  return args;
}

Args eraseText(uint32_t maxChars) {
  Args args{"shell", "sh", "-c"};
  args.appendOwned(eraseScript(maxChars));
  return args;
}

Args pressBack() { return Args{"shell", "input", "keyevent", "BACK"}; }

Args swipe(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t durationMs) {
  Args args{"shell", "input", "swipe"};
  // Coordinates and duration are appended as decimal arguments; negative coordinates pass through
  // unchanged.
  args.appendFmt(x1);
  args.appendFmt(y1);
  args.appendFmt(x2);
  args.appendFmt(y2);
  args.appendFmt(durationMs);
  return args;
}

Args tap(int32_t x, int32_t y) {
  Args args{"shell", "input", "tap"};
  args.appendFmt(x);
  args.appendFmt(y);
  return args;
}

}  // namespace vyx::android_shell
