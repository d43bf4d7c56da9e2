#pragma once
// The scenarios and screens of the tests that hold a live trace writer open:
// a run waiting for "Done" on the fake device's screen, released when the
// test writes that screen to ui.next, so nothing depends on how fast the
// machine is.

#include <string>

namespace vyx::test {

// One text view holding `text`, as the fake device's ui.xml or ui.next.
inline std::string heldScreen(const std::string& text) {
  return R"(<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation="0">)"
         R"(<node index="0" text=")" +
         text +
         R"(" resource-id="com.example.app:id/title" class="android.widget.TextView" package="com.example.app" )"
         R"(content-desc="" enabled="true" selected="false" bounds="[0,0][1080,200]" /></hierarchy>)";
}

// Launches, takes a snapshot and waits for "Done": up to ten minutes, far
// longer than any test may run, so the test alone ends the wait.
inline constexpr const char* kHeldScenario = R"({"name":"Slow","appId":"com.example.app","steps":[
  {"action":"launch"},
  {"action":"snapshot"},
  {"action":"waitVisible","selector":{"text":"Done"},"timeoutMs":600000},
  {"action":"snapshot"}]})";

inline constexpr const char* kSmokeScenario =
    R"({"name":"Smoke","appId":"com.example.app","steps":[{"action":"launch"},{"action":"snapshot"}]})";

inline const std::string kTraceInUse = "error[internal.error]: TraceDirectoryInUse\n";

}  // namespace vyx::test
