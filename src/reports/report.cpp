/*
 * Builds reports. A benchmark's results lines become an HTML page and a JUnit suite; a trace's
 * event lines become an HTML timeline; a trace's summary becomes a one-case JUnit suite. Line
 * sources are walked twice through forEachObject, once for totals and once for the rows, so
 * FileLines fixes the byte count at its first read. File outputs go through writeDocumentFile,
 * which commits only after the whole document is written. Writing the trace report also prepares a
 * ReportPathUpdate, which the caller commits later. That update re-reads trace.json under the
 * shared lock and replaces it only if nothing but "reportPath" changed.
 */
#include "reports/report.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/limits.hpp"
#include "base/output.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "json/json.hpp"
#include "json/json_output.hpp"
#include "reports/report_html.hpp"
#include "reports/trace_summary.hpp"
#include "trace/output_guard.hpp"
#include "trace/trace_files.hpp"
#include "trace/trace_layout.hpp"
#include "trace/trace_lock.hpp"

namespace vyx::report {
namespace {

using report_html::escape;

// Each read asks for at most 65536 bytes. A line that spans reads is joined in FileLines' pending
// buffer.
constexpr size_t kReadChunk = size_t{64} * 1024;

// Calls `object` with each line that holds a JSON object, its parsed value
// and its trimmed text. Blank lines and other values are skipped; a line
// that does not parse ends the reading with the parser's error.
Status forEachObject(const LineSource& source,
                     const std::function<Status(const json::Value&, std::string_view)>& object) {
  // The callback gets the trimmed text as well as the parsed value; the trace timeline shows that
  // text. The first error from the parser or the callback ends the walk.
  return source.forEachLine([&](std::string_view raw) -> Status {
    std::string_view line = text::trimBlanks(raw);
    if (line.empty()) return {};
    VYX_TRY_ASSIGN(auto value, json::parseValue(line));
    // Arrays, strings and numbers on a line are skipped and are counted nowhere.
    if (!value.isObject()) return {};
    return object(value, line);
  });
}

std::optional<std::string_view> stringField(const json::Value& object, std::string_view key) {
  // A missing key and a value of another kind both give nullopt. Only an integer is taken, so 12.5
  // or "12" gives nullopt. The view borrows the object's string.
  const json::Value* v = object.get(key);
  if (v == nullptr || !v->isString()) return std::nullopt;
  return std::string_view(v->string);
}

std::optional<int64_t> integerField(const json::Value& object, std::string_view key) {
  const json::Value* v = object.get(key);
  if (v == nullptr || !v->isInteger()) return std::nullopt;
  return v->integer;
}

Status checkedAdd(int64_t& sum, int64_t value) {
  // On overflow the error ends the read that called this, so the sum that was left is never used.
  if (__builtin_add_overflow(sum, value, &sum)) return fail(Error::Overflow);
  return {};
}

// Milliseconds as seconds with three decimals: 5 gives 0.005, 60000 60.000.
Status writeJUnitTime(Writer& w, int64_t ms) {
  // Expects ms >= 0, and every caller here passes a non-negative value. Examples: 1234 gives "1"
  // then ".234"; 5 gives "0" then ".005".
  VYX_TRY(w.writeInt(ms / 1000));
  int64_t rest = ms % 1000;
  char digits[4] = {'.', static_cast<char>('0' + rest / 100), static_cast<char>('0' + rest / 10 % 10),
                    static_cast<char>('0' + rest % 10)};
  return w.writeAll(std::string_view(digits, 4));
}

// ---------------------------------------------------------------- HTML

constexpr std::string_view kStyleRules[] = {
    R"(body{font-family:system-ui,-apple-system,BlinkMacSystemFont,"Segoe UI",sans-serif;margin:32px;color:#17202a;background:#f7f8fa})",
    "h1,h2{color:#111827}",
    "section{margin:24px 0}",
    "dl{display:grid;grid-template-columns:max-content 1fr;gap:8px 16px}",
    "dt{font-weight:700}",
    "table{border-collapse:collapse;width:100%;background:#fff}",
    "th,td{border:1px solid #d8dee6;padding:8px;text-align:left;vertical-align:top}",
    "th{background:#eef2f7}",
    ".ok{color:#116329;font-weight:700}",
    ".failed{color:#b42318;font-weight:700}",
    ".muted{color:#667085}",
    ".warning{border-left:4px solid #b54708;background:#fff7ed;padding:12px}",
    "code{white-space:pre-wrap;word-break:break-word}",
};

// Closes both HTML pages, the benchmark page and the trace page.
constexpr std::string_view kWarning =
    "<p class=\"warning\">Screenshots and raw UI XML may contain app data. Sanitize trace bundles before public "
    "sharing.</p>\n";

Status writeHead(Writer& w, std::string_view title, std::string_view sourceDir) {
  VYX_TRY(w.writeAll("<!doctype html><html><head><meta charset=\"utf-8\"><title>"));
  // The title is escaped here and in the heading below; the source directory is escaped too.
  VYX_TRY(escape(w, title));
  VYX_TRY(w.writeAll("</title><style>\n"));
  for (std::string_view rule : kStyleRules) {
    VYX_TRY(w.writeAll(rule));
    VYX_TRY(w.writeByte('\n'));
  }
  VYX_TRY(w.writeAll("</style></head><body>\n<h1>"));
  VYX_TRY(w.writeAll(title));
  VYX_TRY(w.writeAll("</h1>\n<p class=\"muted\">Source: "));
  VYX_TRY(escape(w, sourceDir));
  return w.writeAll("</p>\n");
}

// One results.jsonl record; absent or mistyped keys are empty.
struct BenchmarkRecord {
  // The views borrow the parsed value, so a record lives only within the callback that built it.
  std::optional<std::string_view> tool;
  std::string_view status;
  std::optional<std::string_view> traceStatus;
  std::string_view traceError;
  std::string_view traceDir;
  std::optional<int64_t> run;
  int64_t durationMs = 0;
  std::optional<int64_t> failedStepIndex;

  explicit BenchmarkRecord(const json::Value& v)
      : tool(stringField(v, "tool")),
        status(stringField(v, "status").value_or("")),
        traceStatus(stringField(v, "traceStatus")),
        traceError(stringField(v, "traceError").value_or("")),
        traceDir(stringField(v, "traceDir").value_or("")),
        run(integerField(v, "run")),
        durationMs(integerField(v, "durationMs").value_or(0)),
        failedStepIndex(integerField(v, "failedStepIndex")) {}

  // A run passes only when its status is exactly "ok" and its traceStatus is absent, empty or
  // "passed". {"status":"ok","traceStatus":"failed"} fails; {"status":"ok"} passes.
  bool passed() const { return status == "ok" && (!traceStatus || traceStatus->empty() || *traceStatus == "passed"); }
};

// total, passed and failed count every object line. The mean and p95 come only from durations of 0
// or more, in milliseconds. A record with no durationMs counts as 0.
struct BenchmarkTotals {
  int64_t total = 0;
  int64_t passed = 0;
  int64_t failed = 0;
  int64_t mean = 0;
  int64_t p95 = 0;
  // The sum of the durations of 0 and more: the suite time of the JUnit
  // document (zeros add nothing) and the numerator of the mean.
  int64_t sumMs = 0;
};

Expected<BenchmarkTotals> benchmarkTotals(const LineSource& results) {
  BenchmarkTotals t;
  std::vector<int64_t> durations;
  auto each = [&](const json::Value& v, std::string_view) -> Status {
    BenchmarkRecord r(v);
    ++t.total;
    // A negative duration is left out of the mean, the p95 and the sum, but the run still counts
    // toward the totals.
    if (r.durationMs >= 0) {
      durations.push_back(r.durationMs);
      VYX_TRY(checkedAdd(t.sumMs, r.durationMs));
    }
    ++(r.passed() ? t.passed : t.failed);
    return {};
  };
  VYX_TRY(forEachObject(results, each));
  if (!durations.empty()) {
    std::sort(durations.begin(), durations.end());
    auto n = static_cast<int64_t>(durations.size());
    // Integer division truncates: durations 1 and 2 give a mean of 1.
    t.mean = t.sumMs / n;
    // Index floor((n-1)*0.95) of the sorted list. For n=10 that is 8.55, so 8, the ninth smallest;
    // for n=1 it is 0. The min keeps the index in range.
    auto index = static_cast<size_t>(static_cast<double>(n - 1) * 0.95);
    t.p95 = durations[std::min(index, durations.size() - 1)];
  }
  return t;
}

Status writeBenchmarkRow(Writer& w, const BenchmarkRecord& r) {
  VYX_TRY(w.writeAll("<tr><td>"));
  // A record with no run shows 0 here, whereas the JUnit case falls back to its ordinal.
  VYX_TRY(w.writeInt(r.run.value_or(0)));
  VYX_TRY(w.writeAll("</td><td>"));
  VYX_TRY(escape(w, r.tool.value_or("")));
  VYX_TRY(w.writeAll("</td><td class=\""));
  VYX_TRY(w.writeAll(r.passed() ? "ok" : "failed"));
  VYX_TRY(w.writeAll("\">"));
  VYX_TRY(escape(w, r.status));
  VYX_TRY(w.writeAll("</td><td>"));
  VYX_TRY(w.writeInt(r.durationMs));
  VYX_TRY(w.writeAll("</td><td>"));
  VYX_TRY(escape(w, r.traceStatus.value_or("")));
  VYX_TRY(w.writeAll("</td><td>"));
  // The failure cell shows "failedStepIndex=N", a space and the error when both are set; otherwise
  // whichever one is set; otherwise nothing.
  if (r.failedStepIndex) {
    VYX_TRY(w.writeAll("failedStepIndex="));
    VYX_TRY(w.writeInt(*r.failedStepIndex));
    if (!r.traceError.empty()) {
      VYX_TRY(w.writeByte(' '));
      VYX_TRY(escape(w, r.traceError));
    }
  } else if (!r.traceError.empty()) {
    VYX_TRY(escape(w, r.traceError));
  }
  VYX_TRY(w.writeAll("</td><td>"));
  if (!r.traceDir.empty()) {
    // The link points to the events file under the record's traceDir, and only when traceDir is
    // non-empty.
    VYX_TRY(report_html::writeArtifactLink(w, trace_layout::eventsPath(r.traceDir)));
  }
  return w.writeAll("</td></tr>\n");
}

struct TraceTotals {
  int64_t count = 0;
  std::string terminalStatus;
  std::string terminalError;
};

Expected<TraceTotals> traceTotals(const LineSource& events) {
  TraceTotals t;
  auto each = [&](const json::Value& v, std::string_view) -> Status {
    // Every object line counts as an event, scenario.end included.
    ++t.count;
    auto kind = stringField(v, "kind");
    const json::Value* payload = v.get("payload");
    // A later "scenario.end" replaces an earlier one whole, as in the trace
    // summary: a run interrupted after its end records a second one.
    if (kind && *kind == event_kinds::kScenarioEnd && payload != nullptr && payload->isObject()) {
      // A missing status or error becomes empty, so an end without an error clears the error of an
      // earlier end.
      t.terminalStatus = stringField(*payload, "status").value_or("");
      t.terminalError = stringField(*payload, "error").value_or("");
    }
    return {};
  };
  VYX_TRY(forEachObject(events, each));
  return t;
}

// ---------------------------------------------------------------- JUnit

constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

Status writeSuiteTail(Writer& w, int64_t timeMs) {
  // Starts with the quote that closes failures="..., which the caller has just opened, and ends by
  // opening <properties>, which the caller must close.
  VYX_TRY(w.writeAll("\" errors=\"0\" skipped=\"0\" time=\""));
  VYX_TRY(writeJUnitTime(w, timeMs));
  return w.writeAll("\">\n  <properties>\n");
}

Status writeProperty(Writer& w, std::string_view name, std::string_view value) {
  VYX_TRY(w.writeAll("    <property name=\""));
  VYX_TRY(escape(w, name));
  VYX_TRY(w.writeAll("\" value=\""));
  VYX_TRY(escape(w, value));
  return w.writeAll("\"/>\n");
}

Status writeProperty(Writer& w, std::string_view name, int64_t value) {
  VYX_TRY(w.writeAll("    <property name=\""));
  VYX_TRY(escape(w, name));
  VYX_TRY(w.writeAll("\" value=\""));
  VYX_TRY(w.writeInt(value));
  return w.writeAll("\"/>\n");
}

// <failure message=".." type="..">, the text (written by `text`), </failure>
template <class Text>
Status writeFailure(Writer& w, std::string_view message, std::string_view type, Text&& text) {
  VYX_TRY(w.writeAll("<failure message=\""));
  VYX_TRY(escape(w, message));
  VYX_TRY(w.writeAll("\" type=\""));
  VYX_TRY(escape(w, type));
  VYX_TRY(w.writeAll("\">"));
  VYX_TRY(text());
  return w.writeAll("</failure>");
}

Status writeBenchmarkTestCase(Writer& w, const BenchmarkRecord& r, int64_t ordinal) {
  VYX_TRY(w.writeAll("  <testcase classname=\""));
  // The class name falls back to "vyx". The name is "run N", taking N from the record's run or
  // else the 1-based ordinal of its object line.
  VYX_TRY(escape(w, r.tool.value_or("vyx")));
  VYX_TRY(w.writeAll("\" name=\"run "));
  VYX_TRY(w.writeInt(r.run.value_or(ordinal)));
  VYX_TRY(w.writeAll("\" time=\""));
  VYX_TRY(writeJUnitTime(w, std::max<int64_t>(r.durationMs, 0)));
  VYX_TRY(w.writeAll("\">"));
  if (!r.passed()) {
    // The message is the first of traceError, a non-empty traceStatus, or status. With status
    // "error", traceStatus "failed" and no traceError, it is "failed".
    std::string_view message = !r.traceError.empty()                      ? r.traceError
                               : r.traceStatus && !r.traceStatus->empty() ? *r.traceStatus
                                                                          : r.status;
    auto text = [&]() -> Status {
      if (r.failedStepIndex) {
        VYX_TRY(w.writeAll("failedStepIndex="));
        VYX_TRY(w.writeInt(*r.failedStepIndex));
      }
      if (!r.traceDir.empty()) {
        // The space goes in only when both parts are written.
        if (r.failedStepIndex) VYX_TRY(w.writeByte(' '));
        VYX_TRY(w.writeAll("traceDir="));
        VYX_TRY(escape(w, r.traceDir));
      }
      return {};
    };
    VYX_TRY(writeFailure(w, message, "VYXFailure", text));
  }
  return w.writeAll("</testcase>\n");
}

// ---------------------------------------------------------------- reportPath

std::vector<std::string_view> normalisedComponents(std::string_view absolute) {
  // Splits at slashes and drops empty and "." parts. ".." pops the last part but never goes above
  // the root. "/a/./b/../c/" gives a, c; "/.." gives nothing. The loop runs to size() so that the
  // part after the last slash is read.
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= absolute.size()) {
    size_t slash = absolute.find('/', start);
    if (slash == std::string_view::npos) slash = absolute.size();
    std::string_view part = absolute.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  return parts;
}

// Refuses an output that is the benchmark's input: the document renamed
// over it would lose that file.
Status refuseInputAsOutput(const output::Target& out, std::string_view input) {
  // A target with no file node has nothing to compare, and an input that cannot be stat'ed is not
  // refused here. Only the same device and inode count as the same file, so a second path to the
  // input is caught too.
  const auto& node = out.node();
  if (!node) return {};
  struct stat in{};
  if (::stat(std::string(input).c_str(), &in) == 0 && in.st_dev == node->dev && in.st_ino == node->ino) {
    return fail(Error::PathAlreadyExists);
  }
  return {};
}

// Writes a document to its output: a file replaced once the document is
// complete, or a device or FIFO written straight into.
template <class Document>
Status writeDocumentFile(output::Target&& out, Document&& document) {
  VYX_TRY_ASSIGN(auto file, output::File::replaceOrWriteInto(std::move(out), report_html::kOutputBuffer));
  // When the document fails, its error returns before commit, so the file is never committed.
  VYX_TRY(document(file));
  return file.commit();
}

}  // namespace

// ---------------------------------------------------------------- sources

Status TextLines::forEachLine(const std::function<Status(std::string_view)>& line) const {
  // The piece after the last line feed is passed as well. Text ending in "\n" gives a last empty
  // line, and empty text gives one empty line; forEachObject skips both.
  std::string_view rest = text_;
  for (;;) {
    size_t at = rest.find('\n');
    VYX_TRY(line(rest.substr(0, at)));
    if (at == std::string_view::npos) return {};
    rest.remove_prefix(at + 1);
  }
}

FileLines FileLines::beneath(std::string dir, std::string name) {
  // With a directory set, the file is opened through trace_files::openTraceFile relative to that
  // directory; otherwise by its plain path.
  FileLines lines(std::move(name));
  lines.dir_ = std::move(dir);
  return lines;
}

Status FileLines::forEachLine(const std::function<Status(std::string_view)>& line) const {
  VYX_TRY_ASSIGN(auto file, dir_ ? trace_files::openTraceFile(*dir_, path_) : files::openForReading(path_));
  const int fd = file.fd.get();
  // The budget is fixed from the file's size at the first read, so the second walk reads the same
  // number of bytes. A file that has grown is read only up to that size; one that has shrunk ends
  // in UnexpectedEndOfStream. A file of kEventLogBytes or more is refused.
  if (budget_ < 0) {
    if (file.size >= limits::kEventLogBytes) return fail(Error::StreamTooLong);
    budget_ = static_cast<int64_t>(file.size);
  }

  std::string pending;  // the start of a line that continues in the next chunk
  std::string chunk(kReadChunk, '\0');
  auto left = static_cast<uint64_t>(budget_);
  while (left > 0) {
    size_t want = left < chunk.size() ? static_cast<size_t>(left) : chunk.size();
    ssize_t n = ::read(fd, chunk.data(), want);
    if (n < 0) {
      // An interrupted read is retried with the same request.
      if (errno == EINTR) continue;
      return fail(errorFromErrno(errno, Error::ReadFailed));
    }
    // End of file before the budget is spent means the file shrank.
    if (n == 0) return fail(Error::UnexpectedEndOfStream);
    left -= static_cast<uint64_t>(n);
    std::string_view data(chunk.data(), static_cast<size_t>(n));
    for (;;) {
      size_t at = data.find('\n');
      if (at == std::string_view::npos) {
        pending.append(data);
        break;
      }
      // A line that lies wholly within one chunk is passed as a view into the chunk, with no copy.
      // One that started in an earlier chunk is completed in pending.
      if (pending.empty()) {
        VYX_TRY(line(data.substr(0, at)));
      } else {
        pending.append(data.substr(0, at));
        VYX_TRY(line(pending));
        pending.clear();
      }
      data.remove_prefix(at + 1);
    }
  }
  // The bytes after the last line feed, possibly none, make up the last line.
  return line(pending);
}

// ---------------------------------------------------------------- documents

namespace {

// The totals come from an earlier pass over the same results. This second pass writes one row per
// object line.
Status benchmarkHtml(Writer& w, std::string_view sourceDir, const LineSource& results, const BenchmarkTotals* totals) {
  VYX_TRY(writeHead(w, "VYX Report", sourceDir));
  VYX_TRY(w.writeAll("<section><h2>Benchmark Summary</h2><dl><dt>Pass Rate</dt><dd>"));
  VYX_TRY(w.writeInt(totals->passed));
  VYX_TRY(w.writeByte('/'));
  VYX_TRY(w.writeInt(totals->total));
  VYX_TRY(w.writeAll("</dd><dt>Failures</dt><dd>"));
  VYX_TRY(w.writeInt(totals->failed));
  VYX_TRY(w.writeAll("</dd><dt>Mean</dt><dd>"));
  VYX_TRY(w.writeInt(totals->mean));
  VYX_TRY(w.writeAll("ms</dd><dt>P95</dt><dd>"));
  VYX_TRY(w.writeInt(totals->p95));
  VYX_TRY(w.writeAll(
      "ms</dd></dl></section>\n<section><h2>Runs</h2><table><thead><tr><th>Run</th><th>Tool</th><th>Status</th>"
      "<th>Duration</th><th>Trace Status</th><th>Failure</th><th>Artifacts</th></tr></thead><tbody>\n"));
  // The record is a temporary whose views into v last through the call.
  auto each = [&](const json::Value& v, std::string_view) { return writeBenchmarkRow(w, BenchmarkRecord(v)); };
  VYX_TRY(forEachObject(results, each));
  VYX_TRY(w.writeAll("</tbody></table></section>\n"));
  VYX_TRY(w.writeAll(kWarning));
  return w.writeAll("</body></html>\n");
}

Status benchmarkJUnit(Writer& w, std::string_view sourceDir, const LineSource& results, const BenchmarkTotals* totals) {
  VYX_TRY(w.writeAll(kXmlDeclaration));
  VYX_TRY(w.writeAll("<testsuite name=\"VYX Benchmark\" tests=\""));
  // tests and failures are counted with the same passed() as the test cases below, so the header
  // agrees with the cases.
  VYX_TRY(w.writeInt(totals->total));
  VYX_TRY(w.writeAll("\" failures=\""));
  VYX_TRY(w.writeInt(totals->failed));
  // The suite time is the sum of the non-negative durations.
  VYX_TRY(writeSuiteTail(w, totals->sumMs));
  VYX_TRY(writeProperty(w, "source", sourceDir));
  VYX_TRY(w.writeAll("  </properties>\n"));
  int64_t ordinal = 0;
  auto each = [&](const json::Value& v, std::string_view) {
    // The ordinal counts object lines only, starting at 1.
    return writeBenchmarkTestCase(w, BenchmarkRecord(v), ++ordinal);
  };
  VYX_TRY(forEachObject(results, each));
  return w.writeAll("</testsuite>\n");
}

// Seq is the event's integer "seq", or else the 1-based ordinal of its object line. The event cell
// is the line's trimmed text, escaped.
Status traceHtml(Writer& w, std::string_view traceDir, std::string_view eventsPath, const LineSource& events,
                 const TraceTotals* totals) {
  VYX_TRY(writeHead(w, "VYX Trace Report", traceDir));
  VYX_TRY(w.writeAll("<section><h2>Trace Summary</h2><dl><dt>Events</dt><dd>"));
  VYX_TRY(w.writeInt(totals->count));
  VYX_TRY(w.writeAll("</dd><dt>Terminal Status</dt><dd>"));
  VYX_TRY(escape(w, totals->terminalStatus));
  VYX_TRY(w.writeAll("</dd><dt>Error</dt><dd>"));
  VYX_TRY(escape(w, totals->terminalError));
  VYX_TRY(
      w.writeAll("</dd></dl></section>\n<section><h2>Timeline</h2><table><thead><tr><th>Seq</th><th>Kind</th>"
                 "<th>Event</th></tr></thead><tbody>\n"));
  int64_t used = 0;
  auto each = [&](const json::Value& v, std::string_view line) -> Status {
    ++used;
    VYX_TRY(w.writeAll("<tr><td>"));
    VYX_TRY(w.writeInt(integerField(v, "seq").value_or(used)));
    VYX_TRY(w.writeAll("</td><td>"));
    VYX_TRY(escape(w, stringField(v, "kind").value_or("")));
    VYX_TRY(w.writeAll("</td><td><code>"));
    VYX_TRY(escape(w, line));
    return w.writeAll("</code></td></tr>\n");
  };
  VYX_TRY(forEachObject(events, each));
  VYX_TRY(w.writeAll("</tbody></table></section>\n<p>"));
  VYX_TRY(report_html::writeArtifactLink(w, eventsPath));
  VYX_TRY(w.writeAll("</p>\n"));
  VYX_TRY(w.writeAll(kWarning));
  return w.writeAll("</body></html>\n");
}

}  // namespace

Status writeBenchmarkHtml(Writer& w, std::string_view sourceDir, const LineSource& results) {
  // When the totals pass fails, for example on a line that does not parse, nothing at all is
  // written.
  VYX_TRY_ASSIGN(auto totals, benchmarkTotals(results));
  return benchmarkHtml(w, sourceDir, results, &totals);
}

Status writeBenchmarkJUnit(Writer& w, std::string_view sourceDir, const LineSource& results) {
  VYX_TRY_ASSIGN(auto totals, benchmarkTotals(results));
  return benchmarkJUnit(w, sourceDir, results, &totals);
}

Status writeTraceHtml(Writer& w, std::string_view traceDir, std::string_view eventsPath, const LineSource& events) {
  VYX_TRY_ASSIGN(auto totals, traceTotals(events));
  return traceHtml(w, traceDir, eventsPath, events, &totals);
}

Status writeTraceJUnit(Writer& w, std::string_view traceDir) {
  VYX_TRY_ASSIGN(auto summary, trace_summary::read(std::string(traceDir)));
  const trace_summary::Summary& s = summary;
  // Only the status "passed" passes. An absent or negative duration becomes 0.
  bool passed = s.status == "passed";
  int64_t timeMs = s.durationMs && *s.durationMs > 0 ? *s.durationMs : 0;
  VYX_TRY(w.writeAll(kXmlDeclaration));
  VYX_TRY(w.writeAll("<testsuite name=\"VYX\" tests=\"1\" failures=\""));
  VYX_TRY(w.writeAll(passed ? "0" : "1"));
  VYX_TRY(writeSuiteTail(w, timeMs));
  VYX_TRY(writeProperty(w, "traceDir", traceDir));
  VYX_TRY(writeProperty(w, "status", s.status));
  if (s.eventCount) VYX_TRY(writeProperty(w, "eventCount", *s.eventCount));
  if (s.snapshotCount) VYX_TRY(writeProperty(w, "snapshotCount", *s.snapshotCount));
  if (s.failedStepIndex) VYX_TRY(writeProperty(w, "failedStepIndex", *s.failedStepIndex));
  VYX_TRY(w.writeAll("  </properties>\n  <testcase classname=\""));
  VYX_TRY(escape(w, s.appId ? std::string_view(*s.appId) : std::string_view("vyx")));
  VYX_TRY(w.writeAll("\" name=\""));
  VYX_TRY(escape(w, s.scenario));
  VYX_TRY(w.writeAll("\" time=\""));
  VYX_TRY(writeJUnitTime(w, timeMs));
  VYX_TRY(w.writeAll("\">"));
  if (!passed) {
    // With an error, both the message and the type are the error text. Without one, the message is
    // the status and the type is "VYXFailure".
    std::string_view message = s.error ? std::string_view(*s.error) : std::string_view(s.status);
    std::string_view type = s.error ? std::string_view(*s.error) : std::string_view("VYXFailure");
    // The failure text is "failedStepIndex=N" when set, otherwise "status=" followed by the
    // status.
    auto text = [&]() -> Status {
      if (s.failedStepIndex) {
        VYX_TRY(w.writeAll("failedStepIndex="));
        return w.writeInt(*s.failedStepIndex);
      }
      VYX_TRY(w.writeAll("status="));
      return escape(w, s.status);
    };
    VYX_TRY(writeFailure(w, message, type, text));
  }
  VYX_TRY(w.writeAll("</testcase>\n"));
  return w.writeAll("</testsuite>\n");
}

Expected<output::Target> resolveBenchmarkOutput(std::string_view resultsPath, std::string_view path) {
  // The target is resolved first and then compared with the results file, which the renamed
  // document would otherwise replace.
  VYX_TRY_ASSIGN(auto target, output_guard::resolve(path, {}));
  VYX_TRY(refuseInputAsOutput(target, resultsPath));
  return target;
}

Status writeBenchmarkReport(std::string_view benchmarkDir, std::string_view resultsPath, output::Target out) {
  // The input is read through once before the output file is created.
  FileLines results{std::string(resultsPath)};
  VYX_TRY_ASSIGN(auto totals, benchmarkTotals(results));
  // The results file is read a second time while the document is written.
  return writeDocumentFile(std::move(out), [&](Writer& w) { return benchmarkHtml(w, benchmarkDir, results, &totals); });
}

Status writeBenchmarkJUnitReport(std::string_view benchmarkDir, std::string_view resultsPath, output::Target junit) {
  FileLines results{std::string(resultsPath)};
  VYX_TRY_ASSIGN(auto totals, benchmarkTotals(results));
  return writeDocumentFile(std::move(junit),
                           [&](Writer& w) { return benchmarkJUnit(w, benchmarkDir, results, &totals); });
}

// ---------------------------------------------------------------- reportPath

namespace {

// trace.json's text with "reportPath" set to `path`. A manifest that does
// not parse or holds no object comes back as its error in `manifestError`.
struct RecordedPath {
  // Set when the manifest does not parse or is not an object; text is empty then.
  std::optional<Error> manifestError;
  std::string text;
};

// A manifest that does not parse, or is not an object, comes back as a value holding its error, so
// the caller can write the report first and report the error later. Writer failures and an
// oversized result fail outright.
Expected<RecordedPath> withReportPath(std::string_view manifestText, const std::string& path) {
  auto manifest = json::parseValue(manifestText);
  if (!manifest || !manifest->isObject()) {
    return RecordedPath{manifest ? Error::InvalidTraceManifest : manifest.error(), {}};
  }
  json::Value value;
  value.kind = json::Kind::String;
  value.string = path;
  // set adds the key, or replaces an earlier "reportPath".
  manifest->set("reportPath", std::move(value));
  StringWriter doc;
  VYX_TRY(json_output::writeJsonValue(doc, *manifest));
  VYX_TRY(doc.writeByte('\n'));
  // The manifest stays within what its readers take.
  if (doc.str().size() >= limits::kManifestReadBytes) return fail(Error::StreamTooLong);
  return RecordedPath{std::nullopt, doc.take()};
}

// The shared lock of the trace directory, held while trace.json is read and
// replaced (see trace/trace_lock.hpp).
class SharedLock {
 public:
  // A lock that could not be taken holds -1, so taken() is false and nothing is unlocked. Only the
  // descriptor number is held, so the directory must stay open while the lock lives.
  static Expected<SharedLock> tryTake(int dir) {
    VYX_TRY_ASSIGN(bool taken, trace_lock::tryShared(dir));
    return SharedLock(taken ? dir : -1);
  }
  // Moves as base/fd.hpp says.
  SharedLock(SharedLock&& other) noexcept : dir_(std::exchange(other.dir_, -1)) {}
  SharedLock& operator=(SharedLock&& other) noexcept {
    if (this != &other) {
      unlock();
      dir_ = std::exchange(other.dir_, -1);
    }
    return *this;
  }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;
  ~SharedLock() { unlock(); }
  // False while the trace's writer is alive: its files are its own.
  bool taken() const { return dir_ >= 0; }

 private:
  explicit SharedLock(int dir) : dir_(dir) {}
  void unlock() {
    if (dir_ >= 0) trace_lock::unlockShared(dir_);
    dir_ = -1;
  }
  int dir_;
};

}  // namespace

// Possible outcomes: no trace.json gives an empty update, which commits as nothing; a bad manifest
// stores its error for commit; a live writer gives an update with no file. Otherwise a replacement
// file is created under the directory, holding the text to write. The lock is released on return
// and taken again at commit.
Expected<ReportPathUpdate> ReportPathUpdate::prepare(std::string_view traceDir, std::string_view outPath) {
  ReportPathUpdate update;
  VYX_TRY_ASSIGN(auto dir, trace_files::openDirectory(traceDir));
  VYX_TRY_ASSIGN(auto lock, SharedLock::tryTake(dir.get()));
  auto text = trace_files::readFileBeneath(dir.get(), trace_layout::kManifestFile, limits::kManifestReadBytes);
  if (!text) {
    if (text.error() == Error::FileNotFound) return update;  // nothing to update
    return fail(text.error());
  }
  // The path is relative to the trace directory. For trace "/t/r1", out "/t/r1/report.html" gives
  // "report.html" and out "/t/r.html" gives "../r.html".
  update.path_ = relativePath(traceDir, outPath);
  VYX_TRY_ASSIGN(auto recorded, withReportPath(*text, update.path_));
  if (recorded.manifestError) {
    update.manifestError_ = recorded.manifestError;
    return update;
  }
  // A live writer's manifest is never rewritten, so nothing is made ready
  // for it (nor any file added to its trace).
  if (!lock.taken()) return update;
  update.text_ = std::move(recorded.text);
  VYX_TRY_ASSIGN(auto file, output::File::replaceBeneath(dir.get(), trace_layout::kManifestFile));
  update.dir_ = std::move(dir);
  update.file_.emplace(std::move(file));
  return update;
}

ReportPathUpdate::ReportPathUpdate(ReportPathUpdate&& other) noexcept
    : dir_(std::move(other.dir_)),
      file_(std::move(other.file_)),
      path_(std::move(other.path_)),
      text_(std::move(other.text_)),
      manifestError_(other.manifestError_) {
  // A moved-from optional stays engaged, so it is reset to leave other's discard no file to drop.
  other.file_.reset();
}

ReportPathUpdate& ReportPathUpdate::operator=(ReportPathUpdate&& other) noexcept {
  if (this != &other) {
    // Any replacement this object is still holding is dropped before the other's state is taken.
    discard();
    dir_ = std::move(other.dir_);
    file_ = std::move(other.file_);
    path_ = std::move(other.path_);
    text_ = std::move(other.text_);
    manifestError_ = other.manifestError_;
    other.file_.reset();
  }
  return *this;
}

ReportPathUpdate::~ReportPathUpdate() { discard(); }

void ReportPathUpdate::discard() {
  // Drops the replacement file without committing it, then closes the directory.
  file_.reset();
  dir_.reset();
}

// Whatever happens, the held file and directory are let go once commit returns.
Status ReportPathUpdate::commit() {
  if (manifestError_) {
    discard();
    return fail(*manifestError_);
  }
  if (!file_) return {};
  Status written = rewriteUnchangedManifest();
  discard();
  return written;
}

Status ReportPathUpdate::rewriteUnchangedManifest() {
  // The manifest is read again and replaced under the lock: a writer that
  // started since holds the trace, and one that has come and gone left a
  // trace this report does not describe. In both cases trace.json stays as
  // its writer left it.
  VYX_TRY_ASSIGN(auto lock, SharedLock::tryTake(dir_.get()));
  // A trace taken by a writer since prepare is left alone, and that counts as success.
  if (!lock.taken()) return {};
  auto text = trace_files::readFileBeneath(dir_.get(), trace_layout::kManifestFile, limits::kManifestReadBytes);
  if (!text) {
    if (text.error() == Error::FileNotFound) return {};
    return fail(text.error());
  }
  // Only the "reportPath" that another report may have recorded meanwhile
  // can differ in the same trace's manifest.
  auto recorded = withReportPath(*text, path_);
  // "reportPath" is set before the comparison, so a manifest whose only change is another report's
  // path compares equal and gets this path. A manifest that no longer parses, or any other change,
  // leaves trace.json as it is, and that is still success.
  if (!recorded || recorded->manifestError || recorded->text != text_) return {};
  VYX_TRY(file_->writeAll(text_));
  return file_->commit();
}

Expected<output::Target> resolveTraceOutput(std::string_view traceDir, std::string_view path) {
  return output_guard::resolve(path, {}, output_guard::SourceTrace{traceDir});
}

// The events are read once for totals, then the manifest update is prepared, then the report is
// written while the events are read a second time. A bad manifest is reported only after the
// report file is committed. The update is returned for the caller to commit.
Expected<ReportPathUpdate> writeTraceReportFile(std::string_view traceDir, std::string_view outPath,
                                                output::Target out) {
  std::string eventsPath = trace_layout::eventsPath(traceDir);
  FileLines events = FileLines::beneath(std::string(traceDir), std::string(trace_layout::kEventsFile));
  VYX_TRY_ASSIGN(auto totals, traceTotals(events));
  VYX_TRY_ASSIGN(auto update, ReportPathUpdate::prepare(traceDir, outPath));
  VYX_TRY(writeDocumentFile(std::move(out),
                            [&](Writer& w) { return traceHtml(w, traceDir, eventsPath, events, &totals); }));
  if (auto e = update.manifestError()) return fail(*e);
  return update;
}

Status writeTraceJUnitReport(std::string_view traceDir, output::Target junit) {
  // The summary is read in full before the output file is created.
  StringWriter doc;
  VYX_TRY(writeTraceJUnit(doc, traceDir));
  // The finished document is written out in one piece.
  return writeDocumentFile(std::move(junit), [&](Writer& w) { return w.writeAll(doc.str()); });
}

// The comparison is lexical only; symlinks are not resolved. Relative inputs are joined to the
// working directory, which is fetched once and falls back to ".". With cwd "/w", dir "traces/r1"
// and path "out/r.html", the common prefix is "w", giving "../../out/r.html". Equal paths give "".
std::string relativePath(std::string_view dir, std::string_view path) {
  std::string cwd;
  auto absolute = [&](std::string_view p) {
    if (p.starts_with('/')) return std::string(p);
    if (cwd.empty()) cwd = paths::workingDirectory().value_or(".");
    return paths::join(cwd, p);
  };
  std::string absDir = absolute(dir);
  std::string absPath = absolute(path);
  std::vector<std::string_view> from = normalisedComponents(absDir);
  std::vector<std::string_view> to = normalisedComponents(absPath);
  size_t common = 0;
  while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
  std::string out;
  for (size_t i = common; i < from.size(); ++i) {
    if (!out.empty()) out += '/';
    out += "..";
  }
  for (size_t i = common; i < to.size(); ++i) {
    if (!out.empty()) out += '/';
    out.append(to[i]);
  }
  return out;
}

}  // namespace vyx::report
