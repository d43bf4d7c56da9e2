// The short and long JSON summaries of `vyx run --json`, byte for byte.
#include "cli/run_summary.hpp"

#include <gtest/gtest.h>

#include "base/writer.hpp"

using vyx::Error;
using vyx::Status;
namespace rs = vyx::run_summary;
namespace ts = vyx::trace_summary;

namespace {

// Writes the short summary with a fixed scenario name that holds double quotes and a fixed app id,
// so every expectation also checks that the quotes come out escaped. A false return from
// writeShort fails the test, and the text written so far is still returned.
std::string shortOf(const Status& outcome, const rs::Discovery& d = {}) {
  vyx::StringWriter w;
  EXPECT_TRUE(rs::writeShort(w, outcome, "smoke \"one\"", "com.example.app", d));
  return w.str();
}

// Same as shortOf for the long form. The dir argument appears both as the "traceDir" member and
// inside every next command.
std::string longOf(const ts::Summary& s, std::string_view dir, const Status& outcome, const rs::Discovery& d = {}) {
  vyx::StringWriter w;
  EXPECT_TRUE(rs::writeLong(w, s, dir, outcome, d));
  return w.str();
}

// The tail every long summary ends with when the trace directory is "traces/run": four follow-up
// commands, the closing brace and a line feed. Both tests that append it set the scenario to
// "smoke".
const std::string kNextPlain =
    R"("nextCommands":["vyx report traces/run --out traces/run/report.html --junit traces/run/junit.xml",)"
    R"("vyx explain traces/run --json",)"
    R"("vyx discover --from-trace traces/run --out .vyx/discovered/replay-smoke.json --include-actions --validate --force --json",)"
    R"("vyx export traces/run --out traces/run.vyxtrace --redact"]})"
    "\n";

}  // namespace

// Members come in the order ok, status, scenario, appId. "error" appears only when the outcome
// failed. Discovery JSON is copied in raw as an object, while a discovery error is written as a
// string.
TEST(RunSummary, ShortForm) {
  EXPECT_EQ(shortOf({}), R"({"ok":true,"status":"passed","scenario":"smoke \"one\"","appId":"com.example.app"})"
                         "\n");
  EXPECT_EQ(
      shortOf(vyx::fail(Error::WaitTimeout)),
      R"({"ok":false,"status":"failed","scenario":"smoke \"one\"","appId":"com.example.app","error":"WaitTimeout"})"
      "\n");
  // The text `{"ok":true}` becomes the value of "discovery" unquoted, exactly as given.
  rs::Discovery d{std::string(R"({"ok":true})"), std::nullopt};
  EXPECT_EQ(
      shortOf({}, d),
      R"({"ok":true,"status":"passed","scenario":"smoke \"one\"","appId":"com.example.app","discovery":{"ok":true}})"
      "\n");
  rs::Discovery e{std::nullopt, std::string("FileNotFound")};
  EXPECT_EQ(
      shortOf({}, e),
      R"({"ok":true,"status":"passed","scenario":"smoke \"one\"","appId":"com.example.app","discoveryError":"FileNotFound"})"
      "\n");
}

// Unset optional fields of the summary are left out. "eventsPath" and "artifactsDir" still appear,
// with the fixed relative names shown.
TEST(RunSummary, LongFormMinimal) {
  ts::Summary s;
  s.scenario = "smoke";
  s.status = "passed";
  EXPECT_EQ(longOf(s, "traces/run", {}),
            R"({"ok":true,"status":"passed","scenario":"smoke","traceDir":"traces/run","eventsPath":"events.jsonl",)"
            R"("artifactsDir":"artifacts",)" +
                kNextPlain);
}

// Sets every field to pin down the full member order. The outcome here is AssertionFailed, yet
// "error" carries the summary's own "WaitTimeout", so the trace's error wins over the run's when
// both exist.
TEST(RunSummary, LongFormFull) {
  ts::Summary s;
  s.scenario = "smoke";
  s.status = "partial";
  s.appId = "com.example.app";
  s.durationMs = 42;
  s.eventCount = 9;
  s.snapshotCount = 3;
  s.partialFailureCount = 1;
  // A negative step index is still written, not treated as absent.
  s.failedStepIndex = -1;
  s.error = "WaitTimeout";
  s.reportPath = "report.html";
  ts::DiagnosticEvent p;
  p.kind = "observe.snapshot.semanticExtraction";
  p.status = "failed";
  p.semanticStatus = "failed";
  p.source = "xctest";
  p.snapshotId = "snapshot-1";  // not part of the summary's object
  s.partialFailure = p;
  // "discoveryError" is placed after "reportPath", just before the next commands.
  rs::Discovery d{std::nullopt, std::string("SemanticSnapshotMissing")};
  EXPECT_EQ(
      longOf(s, "traces/run", vyx::fail(Error::AssertionFailed), d),
      R"({"ok":false,"status":"partial","scenario":"smoke","appId":"com.example.app","traceDir":"traces/run",)"
      R"("eventsPath":"events.jsonl","artifactsDir":"artifacts","durationMs":42,"eventCount":9,"snapshotCount":3,)"
      R"("partialFailureCount":1,"failedStepIndex":-1,"error":"WaitTimeout",)"
      R"("partialFailure":{"kind":"observe.snapshot.semanticExtraction","status":"failed","semanticStatus":"failed","source":"xctest"},)"
      R"("reportPath":"report.html","discoveryError":"SemanticSnapshotMissing",)" +
          kNextPlain);
}

// "ok" is true only when the trace says passed and the run's outcome succeeded. When the summary
// has no error of its own, a failed outcome supplies "error".
TEST(RunSummary, LongFormOkNeedsPassedTraceAndPassedRun) {
  struct Case {
    const char* status;
    Status outcome;
    bool ok;
    const char* errorMember;  // nullptr: no "error"
  };
  const Case cases[] = {
      {"passed", {}, true, nullptr},
      {"passed", vyx::fail(Error::StreamTooLong), false,
       "StreamTooLong"},  // the run failed after the trace said passed
      {"partial", {}, false, nullptr},
      {"failed", vyx::fail(Error::WaitTimeout), false, "WaitTimeout"},
      {"running", vyx::fail(Error::NoSpaceLeft), false, "NoSpaceLeft"},
  };
  // Each case sets only the status, so any "error" member can come only from the outcome.
  for (const Case& c : cases) {
    ts::Summary s;
    s.status = c.status;
    std::string out = longOf(s, "t", c.outcome);
    // "ok" is always the first member, so a prefix check is enough.
    EXPECT_TRUE(out.starts_with(c.ok ? R"({"ok":true,)" : R"({"ok":false,)")) << out;
    if (c.errorMember) {
      EXPECT_NE(out.find(std::string(R"("error":")") + c.errorMember + "\""), std::string::npos) << out;
    } else {
      // A partial trace with a successful run is not ok, but it has no "error" either.
      EXPECT_EQ(out.find(R"("error":)"), std::string::npos) << out;
    }
  }
}

// In the commands, the directory is single-quoted shell-style, with each ' written as '\''. JSON
// then doubles that backslash. The "traceDir" member itself stays unquoted.
TEST(RunSummary, NextCommandsQuoteTheTraceDirectory) {
  ts::Summary s;
  s.status = "passed";
  // The space and the apostrophe each force quoting.
  std::string out = longOf(s, "my traces/it's", {});
  EXPECT_NE(out.find(R"("traceDir":"my traces/it's")"), std::string::npos);
  EXPECT_NE(out.find(R"("nextCommands":["vyx report 'my traces/it'\\''s' --out 'my traces/it'\\''s/report.html' )"
                     R"(--junit 'my traces/it'\\''s/junit.xml'","vyx explain 'my traces/it'\\''s' --json",)"),
            std::string::npos)
      << out;
  // The ".vyxtrace" suffix goes inside the quotes, joined to the directory name.
  EXPECT_NE(out.find(R"("vyx export 'my traces/it'\\''s' --out 'my traces/it'\\''s.vyxtrace' --redact"]})"),
            std::string::npos)
      << out;
  // A directory that already ends in "/" is joined without doubling it.
  out = longOf(s, "t/", {});
  // A directory made only of plain characters stays bare, and file names join directly after the
  // trailing slash.
  EXPECT_NE(out.find("vyx report t/ --out t/report.html --junit t/junit.xml"), std::string::npos) << out;
}
