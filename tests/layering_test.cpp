// The layering of src/ holds: each folder's library is compiled with the
// include path of the folders it may use and no other, as the build gives it,
// so a source that includes a higher folder's header does not compile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vyx_test.hpp"

namespace {

using vyx::test::ProcResult;

// The include path the build gives the folder's library, as it wrote it.
std::vector<std::string> includePathOf(const std::string& folder) {
  std::vector<std::string> flags;
  for (const std::string& dir :
       vyx::test::splitLines(vyx::test::readFile(VYX_LAYERING_DIR "/" + folder + ".include"))) {
    if (!dir.empty()) flags.push_back("-I" + dir);
  }
  return flags;
}

// Compiles a scratch source of the one include as the folder's library would.
ProcResult compileInclude(const std::string& folder, const std::string& header) {
  vyx::test::TempDir dir;
  const std::string source = dir.file("scratch.cpp");
  vyx::test::writeFile(source, "#include \"" + header + "\"\n");
  std::vector<std::string> argv{VYX_CXX_COMPILER, "-std=c++23", "-fsyntax-only"};
  const std::vector<std::string> path = includePathOf(folder);
  EXPECT_FALSE(path.empty()) << folder;
  argv.insert(argv.end(), path.begin(), path.end());
  argv.push_back(source);
  return vyx::test::runProgram(argv);
}

TEST(Layering, WrongIncludesFailTheBuild) {
  struct Case {
    const char* folder;
    const char* header;
    bool compiles;
  };
  const Case cases[] = {
      {"base", "trace/trace.hpp", false},
      {"model", "devices/device.hpp", false},
      {"runner", "authoring/discover.hpp", false},
      {"runner", "reports/trace_summary.hpp", false},
      // Allowed includes compile with the same path.
      {"base", "base/errors.hpp", true},
      {"model", "json/json.hpp", true},
      {"runner", "devices/device.hpp", true},
  };
  for (const Case& c : cases) {
    ProcResult r = compileInclude(c.folder, c.header);
    EXPECT_EQ(r.status == 0, c.compiles) << c.folder << " -> " << c.header << "\n" << r.err;
    if (!c.compiles) {
      // Refused because the header is not found, not for another fault.
      bool notFound = r.err.find("No such file") != std::string::npos || r.err.find("not found") != std::string::npos;
      EXPECT_TRUE(notFound && r.err.find(c.header) != std::string::npos) << r.err;
    }
  }
}

}  // namespace
