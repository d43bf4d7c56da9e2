// The documents of `vyx report`, built in memory: the benchmark HTML and
// JUnit (pass rule, statistics, cells, escaping), the trace HTML and JUnit,
// the relative report path, and what happens to trace.json.
#include "reports/report.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/writer.hpp"
#include "reports/report_html.hpp"
#include "trace_report.hpp"
#include "vyx_test.hpp"

using vyx::Error;
using vyx::StringWriter;
using vyx::test::readFile;
using vyx::test::TempDir;
using vyx::test::writeFile;
namespace report = vyx::report;

namespace {

// Expected prologue of every HTML document. head() replaces each TITLE, both in the title element
// and in the heading.
const std::string kHead =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>TITLE</title><style>\n"
    "body{font-family:system-ui,-apple-system,BlinkMacSystemFont,\"Segoe UI\",sans-serif;margin:32px;color:#17202a;"
    "background:#f7f8fa}\n"
    "h1,h2{color:#111827}\n"
    "section{margin:24px 0}\n"
    "dl{display:grid;grid-template-columns:max-content 1fr;gap:8px 16px}\n"
    "dt{font-weight:700}\n"
    "table{border-collapse:collapse;width:100%;background:#fff}\n"
    "th,td{border:1px solid #d8dee6;padding:8px;text-align:left;vertical-align:top}\n"
    "th{background:#eef2f7}\n"
    ".ok{color:#116329;font-weight:700}\n"
    ".failed{color:#b42318;font-weight:700}\n"
    ".muted{color:#667085}\n"
    ".warning{border-left:4px solid #b54708;background:#fff7ed;padding:12px}\n"
    "code{white-space:pre-wrap;word-break:break-word}\n"
    "</style></head><body>\n"
    "<h1>TITLE</h1>\n";

// Closing paragraph that each expected HTML document ends with, just before the body and html tags
// close.
const std::string kWarning =
    "<p class=\"warning\">Screenshots and raw UI XML may contain app data. Sanitize trace bundles before public "
    "sharing.</p>\n";

// Builds the expected prologue for a title and an already escaped source, then adds the muted
// Source line.
std::string head(const std::string& title, const std::string& source) {
  std::string h = kHead;
  for (size_t at; (at = h.find("TITLE")) != std::string::npos;) h.replace(at, 5, title);
  return h + "<p class=\"muted\">Source: " + source + "</p>\n";
}

// Renders benchmark results as HTML and flags a write error through EXPECT, still returning
// whatever was written.
std::string benchmarkHtml(const std::string& results, const std::string& source = "bench") {
  StringWriter w;
  auto s = report::writeBenchmarkHtml(w, source, report::TextLines(results));
  EXPECT_TRUE(s.has_value()) << (s ? "" : vyx::errorName(s.error()));
  return w.str();
}

// Same as benchmarkHtml() for the JUnit document.
std::string benchmarkJUnit(const std::string& results, const std::string& source = "bench") {
  StringWriter w;
  auto s = report::writeBenchmarkJUnit(w, source, report::TextLines(results));
  EXPECT_TRUE(s.has_value()) << (s ? "" : vyx::errorName(s.error()));
  return w.str();
}

// The summary list of a benchmark document.
std::string summaryOf(const std::string& html) {
  // Takes the text from the Pass Rate term up to, but not including, the list's closing
  // "</dd></dl>". Each case can therefore write its expected summary without the closing tags.
  size_t from = html.find("<dt>Pass Rate</dt>");
  size_t to = html.find("</dd></dl>");
  return html.substr(from, to - from);
}

std::string durations(std::initializer_list<int> values) {
  std::string out;
  // One result line per value, each with status "ok" and that durationMs.
  for (int v : values) out += "{\"status\":\"ok\",\"durationMs\":" + std::to_string(v) + "}\n";
  return out;
}

}  // namespace

TEST(Report, BenchmarkDocumentsByteForByte) {
  // The blank first line and the "[1,2]" line are skipped, leaving three runs. A CRLF line ending
  // is accepted. The last row has no run number, and its tool is a number.
  const std::string results =
      "\n[1,2]\n"
      R"({"run":1,"tool":"a<b>&'c\"","status":"ok","durationMs":100,"traceDir":"/no/such/run1"})"
      "\n"
      R"({"run":2,"status":"failed","traceStatus":"failed","traceError":"WaitTimeout","failedStepIndex":2,)"
      R"("traceDir":"t/1","durationMs":250})"
      "\r\n"
      R"({"status":"ok","traceStatus":"","durationMs":-5,"tool":7})";
  EXPECT_EQ(benchmarkHtml(results),
            head("VYX Report", "bench") +
                "<section><h2>Benchmark Summary</h2><dl><dt>Pass Rate</dt><dd>2/3</dd><dt>Failures</dt><dd>1</dd>"
                "<dt>Mean</dt><dd>175ms</dd><dt>P95</dt><dd>100ms</dd></dl></section>\n"
                "<section><h2>Runs</h2><table><thead><tr><th>Run</th><th>Tool</th><th>Status</th><th>Duration</th>"
                "<th>Trace Status</th><th>Failure</th><th>Artifacts</th></tr></thead><tbody>\n"
                "<tr><td>1</td><td>a&lt;b&gt;&amp;&#39;c&quot;</td><td class=\"ok\">ok</td><td>100</td><td></td>"
                "<td></td><td><a href=\"file:///no/such/run1/events.jsonl\">events.jsonl</a></td></tr>\n"
                "<tr><td>2</td><td></td><td class=\"failed\">failed</td><td>250</td><td>failed</td>"
                "<td>failedStepIndex=2 WaitTimeout</td><td><a href=\"file://t/1/events.jsonl\">events.jsonl</a></td>"
                "</tr>\n"
                "<tr><td>0</td><td></td><td class=\"ok\">ok</td><td>-5</td><td></td><td></td><td></td></tr>\n"
                "</tbody></table></section>\n" +
                kWarning + "</body></html>\n");
  // JUnit numbers test cases by position, so the row shown as run 0 in HTML is "run 3". The
  // classname falls back to "vyx". Total time is 0.100 + 0.250 = 0.350 s, with the -5 ms run
  // adding nothing. The failure message is the traceError, and its body carries the step and the
  // traceDir.
  EXPECT_EQ(benchmarkJUnit(results),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuite name=\"VYX Benchmark\" tests=\"3\" failures=\"1\" errors=\"0\" skipped=\"0\" time=\"0.350\">\n"
            "  <properties>\n"
            "    <property name=\"source\" value=\"bench\"/>\n"
            "  </properties>\n"
            "  <testcase classname=\"a&lt;b&gt;&amp;&#39;c&quot;\" name=\"run 1\" time=\"0.100\"></testcase>\n"
            "  <testcase classname=\"vyx\" name=\"run 2\" time=\"0.250\"><failure message=\"WaitTimeout\" "
            "type=\"VYXFailure\">failedStepIndex=2 traceDir=t/1</failure></testcase>\n"
            "  <testcase classname=\"vyx\" name=\"run 3\" time=\"0.000\"></testcase>\n"
            "</testsuite>\n");
}

// The one escaper of the HTML and XML documents: each character that XML
// 1.0 does not allow becomes U+FFFD, as does each ill-formed UTF-8 subpart;
// every other character, the rare and the unassigned ones included, stays
// byte for byte.
TEST(Report, EscapingKeepsOnlyWhatXmlAllows) {
#define FFFD "\xEF\xBF\xBD"
  // Each case pairs input bytes with the expected escaped bytes and a label printed on mismatch.
  // The string built with an explicit length keeps its embedded zero byte.
  const struct {
    const char* what;
    std::string text;
    std::string escaped;
  } cases[] = {
      {"U+FFFE and U+FFFF",
       "a\xEF\xBF\xBE"
       "b\xEF\xBF\xBF"
       "c",
       "a" FFFD "b" FFFD "c"},
      {"beside markup", "<\xEF\xBF\xBF>&\xEF\xBF\xBE'", "&lt;" FFFD "&gt;&amp;" FFFD "&#39;"},
      {"at the very end", "x\xEF\xBF\xBF", "x" FFFD},
      {"C0 controls but tab, line feed and carriage return", std::string("\x01\t\n\r\x1f\0", 6),
       FFFD "\t\n\r" FFFD FFFD},
      {"a surrogate and a cut-short sequence", "\xED\xA0\x80|\xEF\xBF", FFFD FFFD FFFD "|" FFFD},
      {"allowed: U+FFFD, U+FFFC, U+FEFF, U+D7FF, U+E000", FFFD "\xEF\xBF\xBC\xEF\xBB\xBF\xED\x9F\xBF\xEE\x80\x80",
       FFFD "\xEF\xBF\xBC\xEF\xBB\xBF\xED\x9F\xBF\xEE\x80\x80"},
      {"allowed: DEL, U+0085, U+FDD0, U+1FFFE, U+10FFFF", "\x7F\xC2\x85\xEF\xB7\x90\xF0\x9F\xBF\xBE\xF4\x8F\xBF\xBF",
       "\x7F\xC2\x85\xEF\xB7\x90\xF0\x9F\xBF\xBE\xF4\x8F\xBF\xBF"},
  };
#undef FFFD
  for (const auto& c : cases) {
    StringWriter w;
    // escape() is called directly, without a surrounding document, so any mismatch points at the
    // escaper alone.
    ASSERT_TRUE(vyx::report_html::escape(w, c.text).has_value()) << c.what;
    EXPECT_EQ(w.str(), c.escaped) << c.what;
  }
}

TEST(Report, BenchmarkPassRuleAndStatistics) {
  struct Case {
    std::string results;
    std::string summary;
  };
  // Empty input gives 0/0 and zero statistics. Only status exactly "ok" with a traceStatus other
  // than "failed" passes, so "OK", a missing status and "failed" make 1/4. A run without a
  // duration counts as 0: sorted [0,100,200] gives mean 300/3 = 100 and P95 at index 1, 100.
  // Values 1 to 20 give mean 210/20 = 10.5, shown as 10, and P95 19. The last case, with -3 left
  // out and 2.5 counted as 0, gives [0,7]: mean 3.5 shown as 3, P95 0.
  const Case cases[] = {
      {"", "<dt>Pass Rate</dt><dd>0/0</dd><dt>Failures</dt><dd>0</dd><dt>Mean</dt><dd>0ms</dd><dt>P95</dt><dd>0ms"},
      {R"({"status":"ok","traceStatus":"passed"})"
       "\n"
       R"({"status":"ok","traceStatus":"failed"})"
       "\n"
       R"({"traceStatus":"passed"})"
       "\n"
       R"({"status":"OK"})",
       "<dt>Pass Rate</dt><dd>1/4</dd><dt>Failures</dt><dd>3</dd><dt>Mean</dt><dd>0ms</dd><dt>P95</dt><dd>0ms"},
      {durations({100, 200}) + R"({"status":"ok"})",
       "<dt>Pass Rate</dt><dd>3/3</dd><dt>Failures</dt><dd>0</dd><dt>Mean</dt><dd>100ms</dd><dt>P95</dt><dd>100ms"},
      {durations({20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}),
       "<dt>Pass Rate</dt><dd>20/20</dd><dt>Failures</dt><dd>0</dd><dt>Mean</dt><dd>10ms</dd><dt>P95</dt>"
       "<dd>19ms"},
      {durations({7, -3}) + R"({"status":"ok","durationMs":2.5})",
       "<dt>Pass Rate</dt><dd>3/3</dd><dt>Failures</dt><dd>0</dd><dt>Mean</dt><dd>3ms</dd><dt>P95</dt><dd>0ms"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(summaryOf(benchmarkHtml(c.results)), c.summary) << c.results;
  }
  // 5 + 999 + 60000 = 61004 ms is written as 61.004 s. The -4 ms run adds no time but still counts
  // among the 4 tests.
  EXPECT_NE(benchmarkJUnit(durations({5, 999, 60000, -4}))
                .find("tests=\"4\" failures=\"0\" errors=\"0\" skipped=\"0\" "
                      "time=\"61.004\""),
            std::string::npos);
}

TEST(Report, BadBenchmarkInputWritesNothing) {
  struct Case {
    std::string results;
    Error error;
  };
  // Each bad line follows, or stands in place of, a valid run. The last case's duration is the
  // largest signed 64-bit value, placed after a 1 ms run, and is expected to end in Overflow.
  const Case cases[] = {
      {durations({1}) + "{\"status\":", Error::UnexpectedEndOfInput},
      {"{\"a\":1,\"a\":2}", Error::DuplicateField},
      {durations({1}) + "{\"durationMs\":9223372036854775807}", Error::Overflow},
  };
  for (const Case& c : cases) {
    StringWriter html;
    auto s = report::writeBenchmarkHtml(html, "b", report::TextLines(c.results));
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), c.error);
    // Neither writer emits even a partial prologue, so the error is raised before any output.
    EXPECT_EQ(html.str(), "");
    StringWriter junit;
    auto j = report::writeBenchmarkJUnit(junit, "b", report::TextLines(c.results));
    ASSERT_FALSE(j.has_value());
    EXPECT_EQ(j.error(), c.error);
    EXPECT_EQ(junit.str(), "");
  }
}

// The terminal status and error come from the last "scenario.end" as a
// whole: the passed one after the failed one leaves no error.
TEST(Report, TraceHtmlByteForByte) {
  // The events include one with no seq, a blank line, a line padded with spaces, a JSON string
  // that is not an object, and a kind that is a number.
  const std::string events = R"({"seq":1,"kind":"scenario.start","payload":{"name":"<login>"}})"
                             "\n"
                             R"({"kind":"scenario.end","payload":{"status":"failed","error":"WaitTimeout"}})"
                             "\n"
                             "\n"
                             R"(  {"seq":10,"kind":"scenario.end","payload":{"status":"passed"}}  )"
                             "\n"
                             R"("not an object")"
                             "\n"
                             R"({"kind":5})";
  StringWriter w;
  ASSERT_TRUE(report::writeTraceHtml(w, "t'1", "/no/such/events.jsonl", report::TextLines(events)).has_value());
  // Events counts 4, because the blank line and the string line are not counted. The terminal
  // status comes from the last scenario.end, "passed", and its missing error clears the earlier
  // WaitTimeout. A missing seq falls back to the event's position among the counted events, giving
  // 2 and 4. The padded line is trimmed, a numeric kind leaves an empty cell, and every raw line
  // and the source are escaped.
  EXPECT_EQ(w.str(),
            head("VYX Trace Report", "t&#39;1") +
                "<section><h2>Trace Summary</h2><dl><dt>Events</dt><dd>4</dd><dt>Terminal Status</dt><dd>passed</dd>"
                "<dt>Error</dt><dd></dd></dl></section>\n"
                "<section><h2>Timeline</h2><table><thead><tr><th>Seq</th><th>Kind</th><th>Event</th></tr></thead>"
                "<tbody>\n"
                "<tr><td>1</td><td>scenario.start</td><td><code>{&quot;seq&quot;:1,&quot;kind&quot;:&quot;"
                "scenario.start&quot;,&quot;payload&quot;:{&quot;name&quot;:&quot;&lt;login&gt;&quot;}}</code></td>"
                "</tr>\n"
                "<tr><td>2</td><td>scenario.end</td><td><code>{&quot;kind&quot;:&quot;scenario.end&quot;,&quot;"
                "payload&quot;:{&quot;status&quot;:&quot;failed&quot;,&quot;error&quot;:&quot;WaitTimeout&quot;}}"
                "</code></td></tr>\n"
                "<tr><td>10</td><td>scenario.end</td><td><code>{&quot;seq&quot;:10,&quot;kind&quot;:&quot;"
                "scenario.end&quot;,&quot;payload&quot;:{&quot;status&quot;:&quot;passed&quot;}}</code></td></tr>\n"
                "<tr><td>4</td><td></td><td><code>{&quot;kind&quot;:5}</code></td></tr>\n"
                "</tbody></table></section>\n"
                "<p><a href=\"file:///no/such/events.jsonl\">events.jsonl</a></p>\n" +
                kWarning + "</body></html>\n");
}

TEST(Report, TraceJUnit) {
  TempDir dir;
  struct Case {
    std::string manifest;
    std::string expected;
  };
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const Case cases[] = {
      {R"({"scenarioName":"Sign in","appId":"com.example.app","status":"passed","durationMs":1500,"eventCount":9,)"
       R"("snapshotCount":2})",
       decl + "<testsuite name=\"VYX\" tests=\"1\" failures=\"0\" errors=\"0\" skipped=\"0\" time=\"1.500\">\n"
              "  <properties>\n"
              "    <property name=\"traceDir\" value=\"DIR\"/>\n"
              "    <property name=\"status\" value=\"passed\"/>\n"
              "    <property name=\"eventCount\" value=\"9\"/>\n"
              "    <property name=\"snapshotCount\" value=\"2\"/>\n"
              "  </properties>\n"
              "  <testcase classname=\"com.example.app\" name=\"Sign in\" time=\"1.500\"></testcase>\n"
              "</testsuite>\n"},
      {R"({"scenarioName":"s","status":"failed","failedStepIndex":3,"error":"WaitTimeout","durationMs":-1})",
       decl + "<testsuite name=\"VYX\" tests=\"1\" failures=\"1\" errors=\"0\" skipped=\"0\" time=\"0.000\">\n"
              "  <properties>\n"
              "    <property name=\"traceDir\" value=\"DIR\"/>\n"
              "    <property name=\"status\" value=\"failed\"/>\n"
              "    <property name=\"failedStepIndex\" value=\"3\"/>\n"
              "  </properties>\n"
              "  <testcase classname=\"vyx\" name=\"s\" time=\"0.000\"><failure message=\"WaitTimeout\" "
              "type=\"WaitTimeout\">failedStepIndex=3</failure></testcase>\n"
              "</testsuite>\n"},
      {R"({"scenarioName":"s","status":"partial"})",
       decl + "<testsuite name=\"VYX\" tests=\"1\" failures=\"1\" errors=\"0\" skipped=\"0\" time=\"0.000\">\n"
              "  <properties>\n"
              "    <property name=\"traceDir\" value=\"DIR\"/>\n"
              "    <property name=\"status\" value=\"partial\"/>\n"
              "  </properties>\n"
              "  <testcase classname=\"vyx\" name=\"s\" time=\"0.000\"><failure message=\"partial\" "
              "type=\"VYXFailure\">status=partial</failure></testcase>\n"
              "</testsuite>\n"},
  };
  for (const Case& c : cases) {
    // Every case overwrites the same trace.json; no events.jsonl exists, and the JUnit document
    // does not need one.
    writeFile(dir.file("trace.json"), c.manifest);
    StringWriter w;
    ASSERT_TRUE(report::writeTraceJUnit(w, dir.path()).has_value());
    std::string expected = c.expected;
    // The traceDir property holds the directory exactly as passed to writeTraceJUnit.
    expected.replace(expected.find("DIR"), 3, dir.path());
    EXPECT_EQ(w.str(), expected);
  }
}

TEST(Report, RelativePathIsLexical) {
  TempDir dir;
  char buffer[4096];
  // The current directory is read so that the one case mixing a relative directory with an
  // absolute path can be written out.
  ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
  std::string here = buffer;
  struct Case {
    std::string dir;
    std::string path;
    std::string expected;
  };
  // The computation works on text alone. A trailing slash, "./" and doubled slashes are ignored,
  // and ".." removes the previous component without consulting the filesystem. A relative
  // directory is resolved against the current directory when the path is absolute. ".." above the
  // root stays at the root, so "/../.." is "/". From traces/run1 to out/r.html the path climbs two
  // levels.
  const Case cases[] = {
      {"traces/run1", "traces/run1/report.html", "report.html"},
      {"traces/run1/", "./traces//run1/./report.html", "report.html"},
      {"traces/run1", "out/r.html", "../../out/r.html"},
      {"/a/b/c", "/a/x/y.html", "../../x/y.html"},
      {"/a/b/../c", "/a/c/d/r.html", "d/r.html"},
      {"t", here + "/t/r.html", "r.html"},
      {"/../..", "/r.html", "r.html"},
  };
  for (const Case& c : cases) EXPECT_EQ(report::relativePath(c.dir, c.path), c.expected) << c.dir << " " << c.path;
}

TEST(Report, TraceReportRecordsItsPathInTheManifest) {
  TempDir dir;
  const std::string t = dir.file("traces/run1");
  writeFile(t + "/events.jsonl", R"({"seq":1,"kind":"scenario.end","payload":{"status":"passed"}})"
                                 "\n");

  struct Case {
    std::string manifest;
    std::string out;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"scenarioName":"s","reportPath":null,"n":[1.5,null,{}],"u":"é\u0001"})"
       "\n",
       t + "/report.html",
       R"({"scenarioName":"s","reportPath":"report.html","n":[1.5,null,{}],"u":"é\u0001"})"
       "\n"},
      {R"({ "scenarioName" : "s" })", dir.file("out/r.html"),
       R"({"scenarioName":"s","reportPath":"../../out/r.html"})"
       "\n"},
  };
  for (const Case& c : cases) {
    writeFile(t + "/trace.json", c.manifest);
    // Makes sure the out directory exists before the second case writes its report there.
    writeFile(dir.file("out/.keep"), "");
    ASSERT_TRUE(report::writeTraceReport(t, c.out).has_value()) << c.out;
    EXPECT_EQ(readFile(t + "/trace.json"), c.expected);
    EXPECT_NE(readFile(c.out).find("<h1>VYX Trace Report</h1>"), std::string::npos);
  }

  // No manifest: the report is still written; a manifest that is not an
  // object fails after the report was written.
  std::remove((t + "/trace.json").c_str());
  // With no manifest the report is still written, and no trace.json is created.
  ASSERT_TRUE(report::writeTraceReport(t, t + "/a.html").has_value());
  EXPECT_FALSE(vyx::test::fileExists(t + "/trace.json"));
  writeFile(t + "/trace.json", "[]");
  // An array manifest fails with InvalidTraceManifest only after b.html has been written.
  auto s = report::writeTraceReport(t, t + "/b.html");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), Error::InvalidTraceManifest);
  EXPECT_TRUE(vyx::test::fileExists(t + "/b.html"));
}

TEST(Report, FailedDocumentsLeaveTheOutputAlone) {
  TempDir dir;
  writeFile(dir.file("t/trace.json"), "{}");
  writeFile(dir.file("out/r.html"), "earlier");
  // The summary exists but events.jsonl does not, so the report fails with FileNotFound.
  auto missing = report::writeTraceReport(dir.file("t"), dir.file("out/r.html"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), Error::FileNotFound);
  // The first line is valid and the second is not, which makes the whole report fail with
  // SyntaxError.
  writeFile(dir.file("t/events.jsonl"), "{\"seq\":1}\n{oops}\n");
  auto broken = report::writeTraceReport(dir.file("t"), dir.file("out/r.html"));
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), Error::SyntaxError);
  EXPECT_EQ(readFile(dir.file("out/r.html")), "earlier");
  EXPECT_EQ(readFile(dir.file("t/trace.json")), "{}");
  // ls -A also lists hidden entries, so this shows that no temporary file was left beside the
  // earlier r.html.
  EXPECT_EQ(vyx::test::splitLines(vyx::test::runProgram({"/bin/ls", "-A", dir.file("out")}).out),
            std::vector<std::string>{"r.html"});

  // An output path naming one of the inputs would lose it.
  writeFile(dir.file("t/events.jsonl"), "{\"seq\":1}\n");
  for (const char* input : {"t/events.jsonl", "t/trace.json"}) {
    // Naming an input as the output is refused with PathAlreadyExists, and both inputs keep their
    // bytes.
    auto refused = report::writeTraceReport(dir.file("t"), dir.file(input));
    ASSERT_FALSE(refused.has_value()) << input;
    EXPECT_EQ(refused.error(), Error::PathAlreadyExists);
  }
  EXPECT_EQ(readFile(dir.file("t/events.jsonl")), "{\"seq\":1}\n");
  EXPECT_EQ(readFile(dir.file("t/trace.json")), "{}");
}
