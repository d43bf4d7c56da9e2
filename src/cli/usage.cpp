/*
 * Holds the command-line help as one static string and writes it to standard output. usageText
 * returns a view of a static constexpr literal, so the view stays valid for the whole program and
 * callers may keep it. printUsage writes that same text through a local Output and then flushes
 * it, returning the first failure. Because both functions share the one string, the help text and
 * the printed usage cannot differ.
 */
#include "cli/usage.hpp"

#include "base/writer.hpp"

namespace vyx {

std::string_view usageText() {
  // Adjacent literals are joined at compile time into one string; they are split only to keep
  // source lines short. Each command ends with its own line feed, so one left out would run two
  // commands together on one printed line.
  static constexpr std::string_view kText =
      "vyx - Orvan Mobile Runner\n"
      "\n"
      "Commands:\n"
      "  vyx version [--json]\n"
      "  vyx schemas [--json]\n"
      "  vyx devices [--json] [--platform android|ios] [--ios-device-type simulator|physical|all] [--adb <path>] "
      "[--xcrun <path>]\n"
      "  vyx doctor [--json] [--strict] [--config <path>] [--zig <path>] [--adb <path>] [--android-shim <path>] "
      "[--xcrun <path>] [--ios-shim <path>]\n"
      "  vyx discover --from-trace <trace-dir> --out <scenario.json> [--include-actions] [--validate] [--name <name>] "
      "[--app-id <id>] [--force] [--json]\n"
      "  vyx draft --from-trace <trace-dir> --out <scenario.json> [--include-actions] [--name <name>] [--app-id <id>] "
      "[--force] [--json]\n"
      "  vyx explore --from-trace <trace-dir> --out <scenario.json> [--goal <goal>] [--include-actions] [--validate] "
      "[--name <name>] [--app-id <id>] [--force] [--json]\n"
      "  vyx validate <scenario.json> [--json]\n"
      "  vyx init [scenario.json] [--app-id <id>] [--force] [--json]\n"
      "  vyx init --app [--dir <app-root>] [--app-id <id>] [--force] [--json]\n"
      "  vyx import flow-yaml <flow.yaml> --out <scenario.json> [--name <name>] [--app-id <id>] [--force] [--json]\n"
      "  vyx inspect [--json] [--dir <app-root>] [--config <path>]\n"
      "  vyx run [scenario.json] [--json] [--config <path>] [--platform android|ios] [--ios-device-type "
      "simulator|physical] [--device <serial>] [--app-id <id>] [--trace-dir <path>] [--discover-out <scenario.json>] "
      "[--android-avd <name>] [--create-avd-if-missing] [--avd-system-image <pkg>] [--avd-device <profile>] "
      "[--restore-snapshot <name>] [--reset-emulator] [--wait-emulator] [--screen-record] [--no-screen-record] [--adb "
      "<path>] [--emulator <path>] [--avdmanager <path>] [--android-shim <path>] [--xcrun <path>] [--ios-shim <path>]\n"
      "  vyx report <trace-or-benchmark-dir> --out <report.html> [--junit <report.xml>]\n"
      "  vyx explain <trace-dir> [--json]\n"
      "  vyx export <trace-dir> --out <bundle.vyxtrace> [--redact] [--omit-screenshots]\n"
      "  vyx serve --transport stdio [--config <path>] [--platform android|ios] [--ios-device-type simulator|physical] "
      "[--device <serial>] [--app-id <id>] [--trace-dir <path>] [--adb <path>] [--android-shim <path>] [--xcrun "
      "<path>] [--ios-shim <path>]\n"
      "  vyx serve --transport tcp [--port <port>] [--config <path>] [--platform android|ios] [--ios-device-type "
      "simulator|physical] [--device <serial>] [--app-id <id>] [--trace-dir <path>] [--adb <path>] [--android-shim "
      "<path>] [--xcrun <path>] [--ios-shim <path>]\n"
      "  vyx mcp [--config <path>] [--platform android|ios] [--ios-device-type simulator|physical] [--device <serial>] "
      "[--app-id <id>] [--trace-dir <path>] [--adb <path>] [--android-shim <path>] [--xcrun <path>] [--ios-shim "
      "<path>]\n"
      "\n"
      "Scenario actions: launch, stop, clearState, openLink, tap, typeText,\n"
      "eraseText, hideKeyboard, swipe, pressBack, waitVisible, waitNotVisible,\n"
      "waitAny, whenVisible, repeat, scrollUntilVisible, assertVisible,\n"
      "assertNotVisible, assertNoneVisible, assertHealthy, snapshot, sleep. Any step may use \"optional\": true.\n";
  return kText;
}

// If writeAll fails, VYX_TRY returns its error and the flush is skipped; otherwise the flush's own
// status is the result.
Status printUsage() {
  Output out;
  VYX_TRY(out.writeAll(usageText()));
  return out.flush();
}

}  // namespace vyx
