#pragma once
// A uiautomator dump for the fake Android device: the given nodes inside
// the full-screen frame of com.example.app.

#include <string>
#include <vector>

namespace vyx::test {

inline std::string androidScreen(const std::vector<std::string>& nodes) {
  std::string xml =
      R"(<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation="0"><node index="0" text="" )"
      R"(resource-id="" class="android.widget.FrameLayout" package="com.example.app" content-desc="" enabled="true" )"
      R"(selected="false" bounds="[0,0][1080,2400]">)";
  for (const std::string& n : nodes) xml += n;
  return xml + "</node></hierarchy>";
}

}  // namespace vyx::test
