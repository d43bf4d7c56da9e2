// `vyx report` through the real binary: argument rules, the lines it
// prints, the trace's "reportPath", and documents that their readers accept:
// the JUnit XML passes xmllint, and the HTML report opens in headless
// Chromium without console messages (a screenshot of it is kept in the
// test's working directory as trace-report.png).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/clock.hpp"
#include "fake_clock.hpp"
#include "programs.hpp"
#include "trace/trace.hpp"
#include "vyx_test.hpp"

using vyx::test::findProgram;
using vyx::test::readFile;
using vyx::test::runProgram;
using vyx::test::runVyx;
using vyx::test::TempDir;
using vyx::test::writeFile;

namespace {

// Exact stderr for any argument `vyx report` does not accept: an unknown flag, anything after
// "--", or a second positional path, as the ArgumentErrors cases show.
const std::string kUnknownFlag =
    "error[cli.unknown_flag]: unknown flag\nhint: run `vyx help` for each command's flags and arguments.\n";

// A failed run as `vyx run` records it, with markup and quotes in its texts.
void writeTrace(const std::string& t) {
  // The manifest starts with "reportPath":null, which TraceReportAndJUnit expects the report
  // command to fill in. Its eventCount of 3 agrees with the three event lines written below. The
  // scenario name carries <, & and escaped quotes, so both the HTML and the XML escaping are
  // exercised.
  writeFile(t + "/trace.json",
            R"({"schemaVersion":1,"scenarioName":"Sign in <& \"quotes\">","appId":"com.example.app",)"
            R"("status":"failed","durationMs":4321,"failedStepIndex":1,"error":"WaitTimeout",)"
            R"("eventsPath":"events.jsonl","artifactsDir":"artifacts","eventCount":3,"snapshotCount":1,)"
            R"("partialFailureCount":0,"reportPath":null})"
            "\n");
  // Events are numbered from seq 1 with rising timestamps. The wait's visibleTexts hold an
  // apostrophe and a tag, so the page must escape both.
  writeFile(t + "/events.jsonl",
            R"({"seq":1,"timestampMs":1,"kind":"scenario.start","payload":{"value":"Sign in <& \"quotes\">"}})"
            "\n"
            R"({"seq":2,"timestampMs":2,"kind":"wait.visible","payload":{"status":"timeout","snapshotId":"snapshot-1",)"
            R"("visibleTexts":["Welcome","it's <b>"]}})"
            "\n"
            R"({"seq":3,"timestampMs":3,"kind":"scenario.end","payload":{"status":"failed","failedStepIndex":1,)"
            R"("error":"WaitTimeout"}})"
            "\n");
}

// A failed run written by the trace writer itself, the way `vyx run`
// records one: a snapshot with markup in its texts, a wait that timed out,
// the end of the scenario.
void writeRecordedTrace(const std::string& t) {
  // The fake clock keeps every timestamp fixed, so event times depend only on the advance below.
  vyx::FakeClock clock;
  // Writes into directory t with default-constructed options; a failed create stops the helper at
  // the next assertion.
  auto writer = vyx::TraceWriter::create(t, {}, clock);
  // An ASSERT in a void helper returns from the helper only. The calling test keeps running,
  // already marked failed, and its later checks then fail on the files that were not written.
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer->startManifest("Sign in <& \"quotes\">", "com.example.app").has_value());
  vyx::ObservationSnapshot snap;
  // The events below name snapshot-1 by hand, so they rely on this being the first id the new
  // writer hands out.
  snap.id = writer->nextSnapshotId();
  snap.nodes.push_back(vyx::UiNode{.stableId = "n1", .className = "android.widget.TextView", .text = "it's <b>"});
  ASSERT_TRUE(writer->writeSnapshot(snap).has_value());
  // Payload callbacks fill the event's payload object in place through the writer they are given.
  auto snapshotEvent = [](vyx::JsonObjectWriter& p) { p.str("value", "artifacts/snapshot-1.json"); };
  ASSERT_TRUE(writer->recordEvent("observe.snapshot", snapshotEvent).has_value());
  // 1500 ms pass before the wait event, more than the 1000 ms timeoutMs that event records.
  clock.advance(1500);
  auto waitEvent = [](vyx::JsonObjectWriter& p) {
    p.str("status", "timeout").str("snapshotId", "snapshot-1");
    p.array("visibleTexts", [](vyx::JsonArrayWriter& a) { a.str("it's <b>"); }).num("timeoutMs", 1000);
  };
  ASSERT_TRUE(writer->recordEvent("wait.visible", waitEvent).has_value());
  auto endEvent = [](vyx::JsonObjectWriter& p) {
    p.str("status", "failed").num("failedStepIndex", 1).str("error", "WaitTimeout");
  };
  ASSERT_TRUE(writer->recordEvent("scenario.end", endEvent).has_value());
  // Closes the run as failed at step 1 with WaitTimeout, leaving the last argument empty. The
  // report's failure element and summary are built from these values.
  ASSERT_TRUE(writer->finishManifest("failed", 1, "WaitTimeout", std::nullopt).has_value());
}

// Two benchmark runs: run 1 passed in 1200 ms, and run 2 failed at step 3 in 5400 ms.
// BenchmarkDirectory derives its figures from them: pass rate 1/2, one failure, mean (1200 + 5400)
// / 2 = 3300 ms, and suite time 6600 ms = 6.600 s. The tool name "vyx <beta>" needs escaping.
const std::string kResults =
    R"({"run":1,"tool":"vyx","status":"ok","traceStatus":"passed","durationMs":1200,"traceDir":"runs/1"})"
    "\n"
    R"({"run":2,"tool":"vyx <beta>","status":"failed","traceStatus":"failed","traceError":"WaitTimeout",)"
    R"("failedStepIndex":3,"durationMs":5400,"traceDir":"runs/2"})"
    "\n";

}  // namespace

// Every malformed command line exits with status 2, prints nothing on stdout and exactly one error
// line on stderr, and writes no report.
TEST(ReportCommand, ArgumentErrors) {
  TempDir dir;
  writeTrace(dir.file("t"));
  vyx::test::RunOptions in;
  in.cwd = dir.path();
  // The input path is reported as absent even when --out is present.
  const std::string noInput = "error[cli.missing_report_input]: missing report input path\n";
  const std::string noOutput = "error[cli.missing_report_output]: missing report output path\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // A trailing --out or --junit with no value counts as an absent path. A dangling --out is
  // reported as the absent output even though the input is absent as well.
  const Case cases[] = {
      {{"report"}, noInput},
      {{"report", "--out", "r.html"}, noInput},
      {{"report", "t"}, noOutput},
      {{"report", "t", "--out"}, noOutput},
      {{"report", "--junit", "r.xml", "--out"}, noOutput},
      {{"report", "t", "--out", "r.html", "--junit"}, "error[cli.missing_junit_output]: missing JUnit output path\n"},
      {{"report", "--x", "--out", "r.html"}, kUnknownFlag},
      {{"report", "t", "--", "--out", "r.html"}, kUnknownFlag},
      {{"report", "t", "u", "--out", "r.html"}, kUnknownFlag},
  };
  // Each case's last argument is streamed with a failure, so the failing case can be told apart.
  for (const Case& c : cases) {
    auto r = runVyx(c.args, in);
    EXPECT_EQ(r.status, 2) << c.args.back();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
  // None of the failing cases may leave a partial r.html behind.
  EXPECT_FALSE(vyx::test::fileExists(dir.file("r.html")));

  // A single dash, or a word with one leading dash, is a directory.
  auto dash = runVyx({"report", "-", "--out", "r.html"}, in);
  // Parsing accepts "-" as a path. The working directory holds no such entry, so loading fails
  // with status 1 instead of the usage status 2.
  EXPECT_EQ(dash.status, 1);
  EXPECT_EQ(dash.err, "error[scenario.file_not_found]: scenario file was not found\n");
}

TEST(ReportCommand, TraceReportAndJUnit) {
  TempDir dir;
  writeTrace(dir.file("traces/run1"));
  vyx::test::RunOptions in;
  in.cwd = dir.path();
  // The lambda runs before runVyx, since it is an argument. Writing out/.keep creates the out
  // directory the reports go into. When --out is given twice the last one wins, so first.html is
  // never written.
  auto r =
      runVyx({"report", "traces/run1", "--junit", "out/x.xml", "--out", "out/first.html", "--out", "out/r.html"}, [&] {
        writeFile(dir.file("out/.keep"), "");
        return in;
      }());
  ASSERT_EQ(r.status, 0) << r.err;
  // The HTML line comes before the JUnit line even though --junit came first on this command line.
  EXPECT_EQ(r.out, "wrote out/r.html\nwrote out/x.xml\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(vyx::test::fileExists(dir.file("out/first.html")));
  std::string manifest = readFile(dir.file("traces/run1/trace.json"));
  // reportPath is relative to the trace directory. Going up two levels from traces/run1 reaches
  // the test directory, which gives ../../out/r.html.
  EXPECT_NE(manifest.find(R"("reportPath":"../../out/r.html"})"), std::string::npos) << manifest;
  // The JUnit document is built after the manifest changed.
  EXPECT_NE(readFile(dir.file("out/x.xml"))
                .find(R"(<failure message="WaitTimeout" type="WaitTimeout">)"
                      R"(failedStepIndex=1</failure>)"),
            std::string::npos);

  // A failing JUnit step keeps the report and its line.
  writeFile(dir.file("bare/events.jsonl"), "{\"seq\":1}\n");
  // bare holds an events log but no trace.json. The HTML report is still written, while the JUnit
  // step fails with scenario.file_not_found and exit status 1, and no junit.xml appears.
  auto partial = runVyx({"report", "bare", "--out", "bare/report.html", "--junit", "bare/junit.xml"}, in);
  EXPECT_EQ(partial.status, 1);
  EXPECT_EQ(partial.out, "wrote bare/report.html\n");
  EXPECT_EQ(partial.err, "error[scenario.file_not_found]: scenario file was not found\n");
  EXPECT_FALSE(vyx::test::fileExists(dir.file("bare/junit.xml")));
}

// A directory holding results.jsonl is reported as a benchmark instead of a trace.
TEST(ReportCommand, BenchmarkDirectory) {
  TempDir dir;
  writeFile(dir.file("bench/results.jsonl"), kResults);
  vyx::test::RunOptions in;
  in.cwd = dir.path();
  auto r = runVyx({"report", "bench", "--out", "bench.html", "--junit", "bench.xml"}, in);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wrote bench.html\nwrote bench.xml\n");
  std::string html = readFile(dir.file("bench.html"));
  // Summary cells computed from kResults: 1 of 2 runs passed, 1 failure, mean 3300 ms.
  EXPECT_NE(html.find("<dt>Pass Rate</dt><dd>1/2</dd><dt>Failures</dt><dd>1</dd><dt>Mean</dt><dd>3300ms</dd>"),
            std::string::npos);
  EXPECT_NE(html.find("<td>failedStepIndex=3 WaitTimeout</td><td><a href=\"file://runs/2/events.jsonl\">"),
            std::string::npos);
  // tests and failures count the two runs and run 2's failure; time is the 6600 ms total written
  // in seconds with three decimals.
  EXPECT_NE(readFile(dir.file("bench.xml"))
                .find("<testsuite name=\"VYX Benchmark\" tests=\"2\" failures=\"1\" "
                      "errors=\"0\" skipped=\"0\" time=\"6.600\">"),
            std::string::npos);

  // Appending one cut-off line to otherwise valid results makes the whole parse fail.
  writeFile(dir.file("broken/results.jsonl"), kResults + "{\"run\":\n");
  auto broken = runVyx({"report", "broken", "--out", "broken.html"}, in);
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, "");
  // The parse error surfaces as internal.error carrying the parser's error name, with exit status
  // 1, no stdout and no HTML file.
  EXPECT_EQ(broken.err, "error[internal.error]: UnexpectedEndOfInput\n");
  EXPECT_FALSE(vyx::test::fileExists(dir.file("broken.html")));
}

TEST(ReportCommand, JUnitPassesXmllint) {
  // Runs only where xmllint is installed. Both documents use absolute paths, so no working
  // directory is set.
  std::string xmllint = findProgram("xmllint");
  if (xmllint.empty()) GTEST_SKIP() << "xmllint is not installed (package libxml2-utils; scripts/setup.sh installs it)";
  TempDir dir;
  writeRecordedTrace(dir.file("t"));
  writeFile(dir.file("bench/results.jsonl"), kResults);
  ASSERT_EQ(runVyx({"report", dir.file("t"), "--out", dir.file("t.html"), "--junit", dir.file("t.xml")}).status, 0);
  ASSERT_EQ(runVyx({"report", dir.file("bench"), "--out", dir.file("b.html"), "--junit", dir.file("b.xml")}).status, 0);
  // --noout makes xmllint parse without echoing the document; an empty stderr means not even a
  // warning was raised.
  for (const char* name : {"t.xml", "b.xml"}) {
    auto lint = runProgram({xmllint, "--noout", dir.file(name)});
    EXPECT_EQ(lint.status, 0) << name << ": " << lint.err;
    EXPECT_EQ(lint.err, "") << name;
  }
}

TEST(ReportCommand, ForeignBytesBecomeReplacementCharacters) {
  // A trace from elsewhere whose scenario name and events hold stray bytes
  // and control characters: XML allows neither, so each comes out as U+FFFD
  // in the JUnit file and the page.
  TempDir dir;
  writeRecordedTrace(dir.file("t"));
  std::string manifest = readFile(dir.file("t/trace.json"));
  // The writer escaped the quotes with backslashes, so the name is searched for in its
  // JSON-escaped form.
  const std::string name = "Sign in <& \\\"quotes\\\">";
  const size_t at = manifest.find(name);
  ASSERT_NE(at, std::string::npos) << manifest;
  // The new name holds a lone 0xFF byte, a JSON-escaped control character and a valid two-byte
  // UTF-8 sequence that must come through unchanged.
  manifest.replace(at, name.size(), "Sign\xff in\\u0001 \xc3\xa9");
  writeFile(dir.file("t/trace.json"), manifest);
  std::string events = readFile(dir.file("t/events.jsonl"));
  const size_t text = events.find("it's <b>");
  ASSERT_NE(text, std::string::npos) << events;
  // 8 is the length of "it's <b>", which becomes "it's" followed by a stray byte.
  events.replace(text, 8, "it's\xff");
  writeFile(dir.file("t/events.jsonl"), events);
  ASSERT_EQ(runVyx({"report", dir.file("t"), "--out", dir.file("t.html"), "--junit", dir.file("t.xml")}).status, 0);
  // Each of the two bad characters becomes the three bytes of U+FFFD, while the spaces and the
  // valid sequence are kept.
  const std::string replaced = "Sign\xEF\xBF\xBD in\xEF\xBF\xBD \xc3\xa9";
  EXPECT_NE(readFile(dir.file("t.xml")).find("<testcase classname=\"com.example.app\" name=\"" + replaced + "\""),
            std::string::npos)
      << readFile(dir.file("t.xml"));
  // In the page the apostrophe becomes an entity and the stray byte a replacement character.
  EXPECT_NE(readFile(dir.file("t.html")).find("it&#39;s\xEF\xBF\xBD"), std::string::npos);
  // The xmllint check comes last, so without the tool the replacement checks above still run
  // before the skip.
  std::string xmllint = findProgram("xmllint");
  if (xmllint.empty()) GTEST_SKIP() << "xmllint is not installed (package libxml2-utils; scripts/setup.sh installs it)";
  auto lint = runProgram({xmllint, "--noout", dir.file("t.xml")});
  EXPECT_EQ(lint.status, 0) << lint.err;
}

// A run whose scenario name and selector text hold U+FFFE and U+FFFF, in a
// trace directory whose name holds one too, and benchmark results that
// hold them in a tool name, an error and a trace directory: the JUnit
// files pass xmllint and neither they nor the pages hold either character,
// each written as U+FFFD; every other character stays.
TEST(ReportCommand, CharactersXmlForbidsBecomeReplacementCharacters) {
// These expand to the UTF-8 bytes of each character, so adjacent string literals concatenate with
// them. They are undefined again at the end of the test.
#define FFFE "\xEF\xBF\xBE"
#define FFFF "\xEF\xBF\xBF"
#define FFFD "\xEF\xBF\xBD"
  TempDir dir;
  // The demo device fixtures let `vyx run` produce a real trace on the fake Android device.
  std::filesystem::copy(vyx::test::sourceDir() + "/examples/demo/device", dir.file("device"),
                        std::filesystem::copy_options::recursive);
  writeFile(dir.file("s.json"),
            R"({"name":"Sign in \uFFFE and \uFFFF \u00e9\uFFFD","appId":"com.example.app","steps":[)"
            R"({"action":"launch"},{"action":"waitVisible","selector":{"text":"Gone \uFFFF"},"timeoutMs":600}]})");
  // The benchmark line is built by literal concatenation, so the raw UTF-8 bytes land inside the
  // tool, traceError and traceDir values.
  writeFile(dir.file("bench/results.jsonl"),
            R"({"run":1,"tool":"vyx )" FFFF R"(","status":"failed","traceStatus":"failed","traceError":"Wait)" FFFE
            R"(","failedStepIndex":1,"durationMs":10,"traceDir":"runs/)" FFFF R"("})"
            "\n");
  vyx::test::RunOptions in;
  in.cwd = dir.path();
  // The fakes directory goes first on PATH, so the fake device tools are found before any others.
  in.env["PATH"] = vyx::test::fakesDir() + ":" + std::string(::getenv("PATH"));
  in.env["VYX_FAKE_ANDROID_DIR"] = dir.file("device");
  const std::string trace = "t" FFFE;
  // The run must fail with a wait timeout. The trace then holds the failed wait, and the report
  // shows its selector text.
  auto run = runVyx({"run", "s.json", "--device", "emulator-5554", "--trace-dir", trace}, in);
  ASSERT_EQ(run.status, 1) << run.err;
  ASSERT_EQ(run.err, "error[runner.wait_timeout]: wait timed out\n");
  // xmllint is optional. Each pass skips only the lint, and the skip is declared after both passes
  // have finished their checks.
  const std::string xmllint = findProgram("xmllint");
  // Both passes write r.html and r.xml at the same paths, so the second pass overwrites documents
  // the first already checked.
  for (const std::string& source : {trace, std::string("bench")}) {
    SCOPED_TRACE(source == "bench" ? "benchmark" : "trace");
    auto report = runVyx({"report", source, "--out", "r.html", "--junit", "r.xml"}, in);
    ASSERT_EQ(report.status, 0) << report.err;
    const std::string html = readFile(dir.file("r.html"));
    const std::string xml = readFile(dir.file("r.xml"));
    for (const std::string* document : {&html, &xml}) {
      EXPECT_EQ(document->find(FFFE), std::string::npos);
      EXPECT_EQ(document->find(FFFF), std::string::npos);
    }
    if (source == trace) {
      // The traceDir property shows the directory name with its U+FFFE replaced.
      EXPECT_NE(xml.find("<property name=\"traceDir\" value=\"t" FFFD "\"/>"), std::string::npos) << xml;
      // U+FFFE and U+FFFF each become U+FFFD, while the U+FFFD and the other non-ASCII character
      // already in the name stay.
      EXPECT_NE(xml.find(" name=\"Sign in " FFFD " and " FFFD " \xC3\xA9" FFFD "\""), std::string::npos) << xml;
      // The selector's text appears in the page followed by an escaped double quote.
      EXPECT_NE(html.find("Gone " FFFD "&quot;"), std::string::npos);
      EXPECT_NE(html.find("Source: t" FFFD "</p>"), std::string::npos);
    } else {
      // The benchmark run becomes a testcase named after its run number, with its tool as
      // classname and its 10 ms as 0.010 s. It carries a VYXFailure whose body holds
      // failedStepIndex and traceDir.
      EXPECT_NE(
          xml.find("<testcase classname=\"vyx " FFFD "\" name=\"run 1\" time=\"0.010\"><failure message=\"Wait" FFFD
                   "\" type=\"VYXFailure\">failedStepIndex=1 traceDir=runs/" FFFD "</failure>"),
          std::string::npos)
          << xml;
      EXPECT_NE(html.find("<td>vyx " FFFD "</td>"), std::string::npos);
    }
    if (xmllint.empty()) continue;
    auto lint = runProgram({xmllint, "--noout", dir.file("r.xml")});
    EXPECT_EQ(lint.status, 0) << lint.err;
    EXPECT_EQ(lint.err, "");
  }
  if (xmllint.empty()) GTEST_SKIP() << "xmllint is not installed (package libxml2-utils; scripts/setup.sh installs it)";
#undef FFFE
#undef FFFF
#undef FFFD
}

TEST(ReportCommand, HtmlOpensInChromium) {
  std::string chromium = findProgram("chromium");
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs it)";
  TempDir dir;
  writeRecordedTrace(dir.file("t"));
  ASSERT_EQ(runVyx({"report", dir.file("t"), "--out", dir.file("t/report.html")}).status, 0);
  // The page is opened through a file URL built from the absolute report path.
  const std::string url = "file://" + dir.file("t/report.html");
  // Runs headless Chromium on the page with a fixed set of flags plus the given extras. The
  // profile directory is named by the number of extras, so the screenshot run (two extras) and the
  // DOM run (one) each get their own profile.
  auto browse = [&](const std::vector<std::string>& extra) {
    // Logging goes to stderr, where the checks below treat any ":CONSOLE" as a message the page
    // logged.
    std::vector<std::string> argv = {chromium,
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + dir.file("profile-" + std::to_string(extra.size())),
                                     "--enable-logging=stderr",
                                     "--v=0"};
    // The URL stays the last argument, after the extras.
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    return runProgram(argv);
  };

  const std::string shot = dir.file("trace-report.png");
  auto screenshot = browse({"--window-size=1280,900", "--screenshot=" + shot});
  // A nonzero exit fails the test outright, and any console line fails the next check with the
  // full log shown.
  ASSERT_EQ(screenshot.status, 0) << screenshot.err;
  EXPECT_EQ(screenshot.err.find(":CONSOLE"), std::string::npos) << screenshot.err;
  std::string png = readFile(shot);
  // More than 1000 bytes and the eight-byte PNG signature show that a real image was written.
  ASSERT_GT(png.size(), 1000u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  writeFile("trace-report.png", png);  // kept beside the test for a person to look at

  // The page Chromium built holds the summary and one row per event.
  auto dom = browse({"--dump-dom"});
  ASSERT_EQ(dom.status, 0) << dom.err;
  EXPECT_EQ(dom.err.find(":CONSOLE"), std::string::npos) << dom.err;
  EXPECT_NE(dom.out.find("<title>VYX Trace Report</title>"), std::string::npos);
  EXPECT_NE(dom.out.find("<dt>Terminal Status</dt><dd>failed</dd><dt>Error</dt><dd>WaitTimeout</dd>"),
            std::string::npos);
  size_t rows = 0;
  // Each "<tr><td>" begins a row whose first cell is a data cell, and ++at moves past the match so
  // the search goes on. writeRecordedTrace records three events, so three rows are expected.
  for (size_t at = 0; (at = dom.out.find("<tr><td>", at)) != std::string::npos; ++at) ++rows;
  EXPECT_EQ(rows, 3u);
}
