// The entry point through the real binary: usage, unknown commands, the
// standard-error line and exit statuses.
#include <gtest/gtest.h>

#include "cli/usage.hpp"
#include "vyx_test.hpp"

using vyx::test::runVyx;

TEST(Entry, NoArgumentAndHelpPrintUsage) {
  for (auto args : {std::vector<std::string>{}, {"help"}, {"--help"}}) {
    auto r = runVyx(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, vyx::usageText());
    EXPECT_EQ(r.err, "");
  }
}

TEST(Entry, UsageTextShape) {
  auto text = vyx::usageText();
  EXPECT_TRUE(text.starts_with("vyx - Orvan Mobile Runner\n\nCommands:\n  vyx version [--json]\n"));
  EXPECT_TRUE(text.ends_with("Any step may use \"optional\": true.\n"));
}

TEST(Entry, UnknownCommandIsCaseSensitive) {
  for (std::string word : {"Run", ""}) {
    auto r = runVyx({word});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, vyx::usageText());
    EXPECT_EQ(r.err, "unknown command: " + word + "\n\nerror[cli.unknown_command]: unknown command\n");
  }
}

TEST(Entry, ClosedStdoutExits141Silently) {
  vyx::test::RunOptions options;
  options.closeStdoutEarly = true;
  // An unknown command's usage text fails to print: that failure, not
  // unknownCommand, is the outcome.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"help"}, ""}, {{}, ""}, {{"version", "--json"}, ""}, {{"schemas"}, ""}, {{"Run"}, "unknown command: Run\n\n"},
  };
  for (const auto& [args, err] : cases) {
    auto r = runVyx(args, options);
    EXPECT_EQ(r.status, 141) << testing::PrintToString(args);
    EXPECT_EQ(r.err, err) << testing::PrintToString(args);
  }
}

// The error line is the last thing vyx says: written to a standard error
// whose reader has gone, it is lost, and vyx still exits with the error's
// status. A closed standard output still ends vyx with 141, whatever
// standard error is.
TEST(Entry, ClosedStderrKeepsTheErrorsStatus) {
  struct Case {
    std::vector<std::string> args;
    bool closeStdout;
    int status;
  };
  const Case cases[] = {
      {{"validate", "missing.json", "--bogus"}, false, 2},
      {{"validate", "missing.json"}, false, 1},
      {{"Run"}, false, 2},
      {{"schemas"}, true, 141},
      {{"Run"}, true, 141},
  };
  vyx::test::TempDir dir;
  for (const Case& c : cases) {
    vyx::test::RunOptions options;
    options.cwd = dir.path();
    options.closeStderrEarly = true;
    options.closeStdoutEarly = c.closeStdout;
    auto r = runVyx(c.args, options);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args) << (c.closeStdout ? " with stdout closed" : "");
  }
}
