/*
 * Tests the trace writer, which keeps one trace directory with three parts: a trace.json manifest
 * rewritten on each change, an append-only events.jsonl log of seq-numbered, redacted event lines,
 * and an artifacts directory for snapshots and raw files. Each TraceTest builds its writers over a
 * fresh temporary directory and a FakeClock that starts at kStart, so every timestamp and duration
 * in the expected bytes is exact. The tests call the writer in the order it needs: create, which
 * clears an earlier trace; startManifest, before which no manifest is written; recordEvent,
 * writeSnapshot and writeArtifact; then finishManifest. Other cases cover the size limits of files
 * that trace readers read back, short or failed writes, paths swapped or renamed under a running
 * writer, stale temporary manifests, and file modes under the umask.
 */
#include "trace/trace.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/limits.hpp"
#include "base/writer.hpp"
#include "fake_clock.hpp"
#include "json/json.hpp"
#include "json/json_output.hpp"
#include "json/json_writer.hpp"
#include "trace/redaction.hpp"
#include "vyx_test.hpp"

namespace vyx {
namespace {

using test::listDir;

using test::readFile;
using test::TempDir;

// Start time in milliseconds for the fake clock. It appears as startedAtMs and as the timestampMs
// of every event until the clock is advanced.
constexpr int64_t kStart = 1700000000000;

// Masks with 07777 so the result holds the permission bits plus setuid, setgid and sticky, but not
// the file type. If stat fails, the check fails without stopping the test, and the zeroed struct
// makes the result 0.
unsigned modeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Empties the file, then sets its length with truncate. When the size is larger, the added bytes
// read back as zeros, so a log can be put near the size limit without writing that data. The
// ASSERT leaves only this helper on failure.
void makeSizedFile(const std::string& path, off_t size) {
  test::writeFile(path, "");
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

// The payload {}.
const TraceWriter::EventPayload kNoMembers = [](JsonObjectWriter&) {};

// Each test gets its own TempDir, and the clock is shared by every writer the test makes.
// Advancing it moves the timestamps of all of them.
class TraceTest : public ::testing::Test {
 protected:
  // Expects create to succeed and moves the writer out of the result. Options default to none,
  // which means no extra deny or allow lists.
  TraceWriter make(TraceOptions options = {}) {
    auto w = TraceWriter::create(dir(), std::move(options), clock);
    EXPECT_TRUE(w.has_value());
    return std::move(*w);
  }
  // The fixture does not create this path. create makes it, together with any missing parents.
  std::string dir() const { return tmp.file("trace"); }
  std::string file(const std::string& name) const { return dir() + "/" + name; }

  TempDir tmp;
  FakeClock clock{kStart};
};

// Fills the directory with an earlier trace (log, manifest, report, nested artifacts and a link to
// a directory outside it) plus one file of the user's own.
TEST_F(TraceTest, CreateRemovesThePreviousTraceAndKeepsOtherFiles) {
  std::filesystem::create_directories(file("artifacts/nested"));
  std::filesystem::create_directories(tmp.file("outside"));
  test::writeFile(tmp.file("outside/keep.txt"), "keep");
  test::writeFile(file("events.jsonl"), "old\n");
  test::writeFile(file("trace.json"), "{}\n");
  test::writeFile(file("report.html"), "<html>");
  test::writeFile(file("artifacts/snapshot-1.json"), "{}");
  test::writeFile(file("artifacts/nested/deep.png"), "png");
  // The link points outside the trace directory. Deleting through it would remove keep.txt, which
  // the check further down rules out.
  std::filesystem::create_directory_symlink(tmp.file("outside"), file("artifacts/link"));
  test::writeFile(file("notes.txt"), "mine");

  TraceWriter w = make();
  // The known trace files go, including report.html, while notes.txt stays. artifacts remains but
  // empty, so its contents are removed at every depth.
  EXPECT_EQ(listDir(dir()), (std::vector<std::string>{"artifacts", "notes.txt"}));
  EXPECT_TRUE(listDir(file("artifacts")).empty());
  EXPECT_EQ(readFile(tmp.file("outside/keep.txt")), "keep");  // a link is removed, not followed
  // A new writer starts with no events and no manifest, whatever the old files held.
  EXPECT_EQ(w.eventCount(), 0u);
  EXPECT_FALSE(w.manifest().has_value());

  // Missing parents are created.
  auto nested = TraceWriter::create(tmp.file("a/b/c"), {}, clock);
  ASSERT_TRUE(nested.has_value());
  // The artifacts subdirectory is created along with the missing parents a/b/c.
  EXPECT_TRUE(std::filesystem::is_directory(tmp.file("a/b/c/artifacts")));

  // A path that cannot be a directory is an error.
  test::writeFile(tmp.file("plain"), "x");
  // An existing regular file at the path makes create fail.
  EXPECT_FALSE(TraceWriter::create(tmp.file("plain"), {}, clock).has_value());

  // An empty path is refused before anything is removed or created.
  auto empty = TraceWriter::create("", {}, clock);
  ASSERT_FALSE(empty.has_value());
  // The empty path is reported as FileNotFound.
  EXPECT_EQ(empty.error(), Error::FileNotFound);
}

TEST_F(TraceTest, ManifestBytesThroughItsLifecycle) {
  TraceWriter w = make();
  // Nothing is written before the manifest starts.
  ASSERT_TRUE(w.finishManifest("passed", std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(w.writeManifest());
  ASSERT_TRUE(w.recordEvent("run.started", kNoMembers));
  EXPECT_FALSE(test::fileExists(file("trace.json")));

  // Starting writes the manifest at once with status running and a null end time. The quotes in
  // the scenario name come out escaped. eventCount is 1, so the event recorded before the start
  // was counted.
  ASSERT_TRUE(w.startManifest("login \"flow\"", "com.example.app"));
  EXPECT_EQ(readFile(file("trace.json")),
            "{\"schemaVersion\":1,\"runnerVersion\":\"0.2.9\",\"protocolVersion\":\"2026-04-28\","
            "\"scenarioName\":\"login \\\"flow\\\"\",\"appId\":\"com.example.app\",\"status\":\"running\","
            "\"startedAtMs\":1700000000000,\"endedAtMs\":null,\"durationMs\":null,\"failedStepIndex\":null,"
            "\"error\":null,\"eventsPath\":\"events.jsonl\",\"artifactsDir\":\"artifacts\",\"eventCount\":1,"
            "\"snapshotCount\":0,\"partialFailureCount\":0,\"reportPath\":null}\n");

  // nextSnapshotId alone raises snapshotCount to 1, even though no snapshot is written.
  clock.advance(250);
  (void)w.nextSnapshotId();
  ASSERT_TRUE(w.recordEvent("step.finished", kNoMembers));
  clock.advance(1000);
  // durationMs is endedAtMs minus startedAtMs: 250 + 1000 = 1250. The failed step, the error and
  // the report path are written as given.
  ASSERT_TRUE(w.finishManifest("failed", 3, "WaitTimeout", "/tmp/report.html"));
  EXPECT_EQ(readFile(file("trace.json")),
            "{\"schemaVersion\":1,\"runnerVersion\":\"0.2.9\",\"protocolVersion\":\"2026-04-28\","
            "\"scenarioName\":\"login \\\"flow\\\"\",\"appId\":\"com.example.app\",\"status\":\"failed\","
            "\"startedAtMs\":1700000000000,\"endedAtMs\":1700000001250,\"durationMs\":1250,\"failedStepIndex\":3,"
            "\"error\":\"WaitTimeout\",\"eventsPath\":\"events.jsonl\",\"artifactsDir\":\"artifacts\","
            "\"eventCount\":2,\"snapshotCount\":1,\"partialFailureCount\":0,\"reportPath\":\"/tmp/report.html\"}\n");

  // A later finish without a report path keeps it and clears the failure;
  // "passed" with a failed semantic extraction is written "partial".
  ASSERT_TRUE(w.recordEvent("observe.snapshot.semanticExtraction", [](JsonObjectWriter& p) {
    // A captured screenshot whose semantic extraction failed counts as one partial failure.
    p.str("status", "failed").str("artifactStatus", "captured").str("semanticStatus", "failed");
  }));
  ASSERT_TRUE(w.finishManifest("passed", std::nullopt, std::nullopt, std::nullopt));
  std::string text = readFile(file("trace.json"));
  EXPECT_NE(text.find("\"status\":\"partial\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"failedStepIndex\":null,\"error\":null"), std::string::npos) << text;
  EXPECT_NE(text.find("\"partialFailureCount\":1,\"reportPath\":\"/tmp/report.html\"}"), std::string::npos) << text;
  // The stored status stays "passed". "partial" is derived only when the manifest text is written,
  // because partialFailureCount is above zero.
  EXPECT_EQ(w.manifest()->status, "passed");

  // Starting over keeps the counts, drops the finish and the app id.
  ASSERT_TRUE(w.startManifest("mcp session", std::nullopt));
  text = readFile(file("trace.json"));
  EXPECT_NE(text.find("\"scenarioName\":\"mcp session\",\"appId\":null,\"status\":\"running\""), std::string::npos);
  EXPECT_NE(text.find("\"eventCount\":3,\"snapshotCount\":1,\"partialFailureCount\":1,\"reportPath\":null}"),
            std::string::npos)
      << text;

  // Replaced atomically: no temporary file is left behind.
  EXPECT_EQ(listDir(dir()), (std::vector<std::string>{"artifacts", "events.jsonl", "trace.json"}));
}

TEST_F(TraceTest, EventLinesAreAppendedInSeqOrderWithRedactedPayloads) {
  TraceOptions options;
  // Every string containing "hunter" is redacted with the custom mark.
  options.denylistText = {"hunter"};
  TraceWriter w = make(options);
  ASSERT_TRUE(w.startManifest("demo", std::nullopt));
  // The "Password" key hides its value as a secret whatever it holds. The "note" value matches the
  // deny list. The raw list is valid JSON and is kept as JSON, and the nested selector object is
  // written in place.
  ASSERT_TRUE(w.recordEvent("action.tap", [](JsonObjectWriter& p) {
    p.object("selector", [](JsonObjectWriter& s) { s.str("id", "login"); });
    p.str("Password", "x").num("n", -7).flag("ok", true).raw("list", "[1.5,null]").str("note", "by hunter2");
  }));
  // Both later events get the timestamp kStart + 5.
  clock.advance(5);
  // Raw text that is not JSON is stored as one redacted string.
  ASSERT_TRUE(w.recordEvent("action.typeText", [](JsonObjectWriter& p) { p.raw("text", "not json"); }));
  ASSERT_TRUE(w.recordEvent("action.typeText", [](JsonObjectWriter& p) { p.raw("text", "a@b.co"); }));
  EXPECT_EQ(
      readFile(file("events.jsonl")),
      "{\"seq\":1,\"timestampMs\":1700000000000,\"kind\":\"action.tap\",\"payload\":{\"selector\":"
      "{\"id\":\"login\"},\"Password\":\"[REDACTED:secret]\",\"n\":-7,\"ok\":true,\"list\":[1.5,null],"
      "\"note\":\"[REDACTED:custom]\"}}\n"
      "{\"seq\":2,\"timestampMs\":1700000000005,\"kind\":\"action.typeText\",\"payload\":{\"text\":\"not json\"}}\n"
      "{\"seq\":3,\"timestampMs\":1700000000005,\"kind\":\"action.typeText\",\"payload\":"
      "{\"text\":\"[REDACTED:email]\"}}\n");
  // Once the manifest has started, each event rewrites it, so its eventCount follows the log.
  EXPECT_EQ(w.eventCount(), 3u);
  EXPECT_NE(readFile(file("trace.json")).find("\"eventCount\":3,"), std::string::npos);
}

// A payload is stored as the same members written plainly, read back and
// written redacted: a string is judged as it is stored, also when it holds
// ill-formed UTF-8.
TEST_F(TraceTest, CallbackPayloadsAreStoredLikeTheSameTextRedacted) {
  // The writer and the expected-text builder below use these same options.
  TraceOptions options;
  options.denylistText = {"hunter"};
  Selector selector;
  selector.text = "a@b.co";
  const std::string illFormed = "x@.\xff";  // four bytes as given, six as stored
  const std::pair<std::string_view, TraceWriter::EventPayload> events[] = {
      {"ui.type",
       [&](JsonObjectWriter& p) {
         p.str("status", "ok");
         trace::selectorMember(p, "selector", selector);
         p.str("text", "hunter2").str("password", "x").array("tokens", [](JsonArrayWriter& a) { a.str("t"); });
       }},
      {"observe.snapshot.semanticExtraction",
       [](JsonObjectWriter& p) {
         p.str("status", "failed").str("artifactStatus", "captured").str("semanticStatus", "failed");
       }},
      {"observe.snapshot.semanticExtraction",
       [](JsonObjectWriter& p) {
         p.object("inner",
                  [](JsonObjectWriter& in) { in.str("artifactStatus", "captured").str("semanticStatus", "failed"); });
       }},
      {"step.done", [](JsonObjectWriter&) {}},
      {"rpc.request",
       [&](JsonObjectWriter& p) {
         p.str("method", illFormed);
         p.str("long", "ab@cd.ef" + std::string(100, '\xff'));
       }},
  };

  TraceWriter w = make(options);
  ASSERT_TRUE(w.startManifest("demo", std::nullopt));
  // These rules come from the same lists as the writer's, so the expected payload is redacted
  // exactly as the writer redacts it.
  const redaction::TextRules rules{options.denylistText, options.allowlistText};
  std::string expected;
  uint64_t seq = 0;
  // For each event, writes the members into a plain object, parses that text back, and writes it
  // redacted. The result is the payload the log must hold, and the line is then recorded for real.
  for (const auto& [kind, fill] : events) {
    StringWriter text;
    JsonObjectWriter o(text);
    fill(o);
    ASSERT_TRUE(o.finish());
    auto value = json::parseValue(text.str());
    ASSERT_TRUE(value.has_value()) << text.str();
    StringWriter payload;
    ASSERT_TRUE(redaction::writeJsonValueRedacted(payload, *value, "", rules));
    // The clock is never advanced in this test, so each line has the timestamp kStart.
    expected += "{\"seq\":" + std::to_string(++seq) + ",\"timestampMs\":1700000000000,\"kind\":\"" + std::string(kind) +
                "\",\"payload\":" + payload.str() + "}\n";
    ASSERT_TRUE(w.recordEvent(kind, fill));
  }
  // Only the second event counts. The third has the same pair nested one level down, and a nested
  // pair is not counted.
  EXPECT_EQ(w.partialFailureCount(), 1u);
  const std::string log = readFile(file("events.jsonl"));
  EXPECT_EQ(log, expected);
  // All five events are counted. No snapshot ids were taken here.
  EXPECT_NE(readFile(file("trace.json")).find(R"("eventCount":5,"snapshotCount":0,"partialFailureCount":1,)"),
            std::string::npos);
  // The selector text meets the e-mail rule, "hunter2" the deny list, and "password" a secret key.
  // The string inside "tokens" is hidden as a secret as well.
  EXPECT_NE(log.find(R"("payload":{"status":"ok","selector":{"text":"[REDACTED:email]"},"text":"[REDACTED:custom]",)"
                     R"("password":"[REDACTED:secret]","tokens":["[REDACTED:secret]"]}})"),
            std::string::npos)
      << log;
  // The ill-formed method string is judged as stored and redacted as an e-mail. The long value is
  // not redacted, and the expectation checks how its start is stored.
  EXPECT_NE(log.find(R"("payload":{"method":"[REDACTED:email]","long":"ab@cd.ef)"
                     "\xef\xbf\xbd"),
            std::string::npos)
      << log;

  // The same bytes inside a value read back: judged alike.
  ASSERT_TRUE(w.recordEvent("rpc.request", [&](JsonObjectWriter& p) {
    // The string reaches the payload as ready JSON text through value(), not through str(). It
    // still ends up redacted the same way, as seq 6.
    p.value("method", [&](Writer& out) { return json_output::writeJsonString(out, illFormed); });
  }));
  EXPECT_EQ(test::splitLines(readFile(file("events.jsonl"))).back(),
            "{\"seq\":6,\"timestampMs\":1700000000000,\"kind\":\"rpc.request\",\"payload\":{\"method\":\"[REDACTED:"
            "email]\"}}");
}

TEST_F(TraceTest, PartialFailuresCountCapturedScreenshotsWithFailedExtraction) {
  // Each case gives the event kind, the payload, and whether it adds one to the partial-failure
  // count.
  struct Case {
    const char* name;
    std::string_view kind;
    TraceWriter::EventPayload payload;
    uint64_t counted;
  };
  // Counted only for the kind observe.snapshot.semanticExtraction with top-level string members
  // artifactStatus "captured" and semanticStatus "failed", in any order.
  const Case cases[] = {
      {"the event", "observe.snapshot.semanticExtraction",
       [](JsonObjectWriter& p) {
         p.str("status", "failed").str("artifactStatus", "captured").str("semanticStatus", "failed").str("error", "X");
       },
       1},
      {"in another order, one read back from raw text", "observe.snapshot.semanticExtraction",
       [](JsonObjectWriter& p) { p.str("semanticStatus", "failed").raw("artifactStatus", R"( "captured" )"); }, 1},
      {"the old text mark alone", "observe.snapshot.semanticExtraction",
       [](JsonObjectWriter& p) { p.str("status", "failed").str("error", "X"); }, 0},
      {"a nested pair", "observe.snapshot.semanticExtraction",
       [](JsonObjectWriter& p) {
         p.object("inner",
                  [](JsonObjectWriter& in) { in.str("artifactStatus", "captured").str("semanticStatus", "failed"); });
       },
       0},
      {"a screenshot that was not captured", "observe.snapshot.semanticExtraction",
       [](JsonObjectWriter& p) { p.str("artifactStatus", "failed").str("semanticStatus", "failed"); }, 0},
      {"a status that is not a string", "observe.snapshot.semanticExtraction",
       [](JsonObjectWriter& p) {
         p.str("artifactStatus", "captured").array("semanticStatus", [](JsonArrayWriter& a) { a.str("failed"); });
       },
       0},
      {"another kind", "observe.snapshot",
       [](JsonObjectWriter& p) { p.str("artifactStatus", "captured").str("semanticStatus", "failed"); }, 0},
  };
  // One writer serves all cases, so the expected count builds up across them. No manifest is
  // started, and counting still works.
  TraceWriter w = make();
  uint64_t expected = 0;
  for (const Case& c : cases) {
    ASSERT_TRUE(w.recordEvent(c.kind, c.payload));
    expected += c.counted;
    EXPECT_EQ(w.partialFailureCount(), expected) << c.name;
  }
}

// The line of an event {"seq":<seq>,...,"kind":"<kind>","payload":{}}.
std::string emptyEventLine(uint64_t seq, const std::string& kind) {
  return "{\"seq\":" + std::to_string(seq) + ",\"timestampMs\":1700000000000,\"kind\":\"" + kind +
         "\",\"payload\":{}}\n";
}

// The closing line for the log-full case, where the refused event was seq 2. Its size decides
// where the log must end for only this line to fit.
const std::string kLogFullLine =
    "{\"seq\":3,\"timestampMs\":1700000000000,\"kind\":\"trace.events\","
    "\"payload\":{\"status\":\"failed\",\"error\":\"StreamTooLong\"}}\n";

// The log never reaches the size its readers refuse: a line that would take
// it there closes the log, which then ends with one "trace.events" event
// when that fits and counts one partial failure, once.
TEST_F(TraceTest, EventLogStaysBelowTheReadersLimit) {
  // Pins the limit so that a change to it shows up here. The cases below are sized from it.
  EXPECT_EQ(limits::kEventLogBytes, 67108864u);
  const uint64_t limit = limits::kEventLogBytes;
  const std::string log = file("events.jsonl");
  // An empty line with a one-digit seq and a one-letter kind, the same length as the line for "b"
  // at seq 2.
  const size_t lineBytes = emptyEventLine(1, "a").size();

  struct Case {
    const char* name;
    uint64_t logBytes;      // before the second event
    std::string secondPad;  // the second payload's "pad", none when empty
    bool secondFits;
    bool lastEventFits;
  };
  // With the log at limit - 1 - lineBytes, "b" ends at limit - 1 and fits. One byte more would end
  // it at the limit, which is refused. In the third case the 200-byte pad does not fit, but the
  // closing line ends exactly at limit - 1. At the limit itself, nothing fits.
  const Case cases[] = {
      {"ends one byte below the limit", limit - 1 - lineBytes, "", true, false},
      {"would end at the limit", limit - lineBytes, "", false, false},
      {"room for the last event only", limit - 1 - kLogFullLine.size(), std::string(200, 'x'), false, true},
      {"already at the limit", limit, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceWriter w = make();
    ASSERT_TRUE(w.startManifest("demo", std::nullopt));
    ASSERT_TRUE(w.recordEvent("a", kNoMembers));
    // After the first event the file is replaced by one of the chosen size. The writer appends to
    // whatever the file holds, keeping its own counts.
    makeSizedFile(log, static_cast<off_t>(c.logBytes));

    auto second = w.recordEvent("b", [&](JsonObjectWriter& p) {
      if (!c.secondPad.empty()) p.str("pad", c.secondPad);
    });
    if (c.secondFits) {
      ASSERT_TRUE(second.has_value());
      // limit - 1 - lineBytes plus lineBytes: the log ends one byte below the limit.
      EXPECT_EQ(std::filesystem::file_size(log), limit - 1);
      EXPECT_FALSE(w.logClosed());
      EXPECT_EQ(w.partialFailureCount(), 0u);
      continue;
    }
    // The refused event fails with StreamTooLong, closes the log, and counts one partial failure.
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), Error::StreamTooLong);
    EXPECT_TRUE(w.logClosed());
    EXPECT_EQ(w.partialFailureCount(), 1u);
    std::string text = readFile(log);
    if (c.lastEventFits) {
      ASSERT_EQ(text.size(), c.logBytes + kLogFullLine.size());
      EXPECT_EQ(text.substr(c.logBytes), kLogFullLine);
      // Three events are counted: "a", the refused "b" (its seq still taken), and the trace.events
      // line at seq 3.
      EXPECT_EQ(w.eventCount(), 3u);
    } else {
      EXPECT_EQ(text.size(), c.logBytes);
      // No closing line fits, so the log keeps its size. The refused "b" is still counted.
      EXPECT_EQ(w.eventCount(), 2u);
    }
    std::string manifest = readFile(file("trace.json"));
    // The manifest is rewritten with the new counts and the partial failure.
    EXPECT_NE(manifest.find("\"eventCount\":" + std::to_string(w.eventCount()) +
                            ",\"snapshotCount\":0,"
                            "\"partialFailureCount\":1,"),
              std::string::npos)
        << manifest;

    // A closed log takes nothing more, however small, and counts no further
    // partial failure; the seq still advances.
    makeSizedFile(log, 0);
    // Even with the log emptied, the closed log refuses this small event with StreamTooLong.
    auto third = w.recordEvent("c", kNoMembers);
    ASSERT_FALSE(third.has_value());
    EXPECT_EQ(third.error(), Error::StreamTooLong);
    EXPECT_EQ(std::filesystem::file_size(log), 0u);
    EXPECT_EQ(w.partialFailureCount(), 1u);
    // The seq advances by one for the refused event, yet the manifest text stays byte for byte the
    // same.
    EXPECT_EQ(w.eventCount(), c.lastEventFits ? 4u : 3u);
    EXPECT_EQ(readFile(file("trace.json")), manifest);
  }
}

// A writer told to skip events once the log is full answers every event
// with success: seq, counts and trace.json go on, events.jsonl stays as it
// was closed. A "passed" run is then written "partial".
TEST_F(TraceTest, SkippingWriterGoesOnOnceTheLogIsFull) {
  TraceWriter w = make();
  // FullLog::Skip makes a refused event return success instead of StreamTooLong. It still closes
  // the log the same way.
  w.setFullLog(FullLog::Skip);
  ASSERT_TRUE(w.startManifest("demo", std::nullopt));
  const std::string log = file("events.jsonl");
  // Leaves room for the closing line only, ending at limit - 1.
  makeSizedFile(log, static_cast<off_t>(limits::kEventLogBytes - 1 - kLogFullLine.size()));

  const std::string big(4096, 'x');
  // The 4096-byte id cannot fit. The log closes with trace.events at seq 2, and the call still
  // succeeds.
  ASSERT_TRUE(w.recordEvent("a", [&](JsonObjectWriter& p) { p.str("id", big); }));
  // These succeed but are not written. They take seq 3 and seq 4.
  ASSERT_TRUE(w.recordEvent("b", kNoMembers));
  ASSERT_TRUE(w.recordEvent("c", [](JsonObjectWriter& p) { p.str("status", "ok"); }));
  std::string text = readFile(log);
  ASSERT_EQ(text.size(), limits::kEventLogBytes - 1);
  EXPECT_EQ(text.substr(text.size() - kLogFullLine.size()),
            "{\"seq\":2,\"timestampMs\":1700000000000,\"kind\":\"trace.events\","
            "\"payload\":{\"status\":\"failed\",\"error\":\"StreamTooLong\"}}\n");
  // Four seqs were taken: a, the closing event, b and c.
  EXPECT_EQ(w.eventCount(), 4u);
  EXPECT_EQ(w.partialFailureCount(), 1u);
  ASSERT_TRUE(w.finishManifest("passed", std::nullopt, std::nullopt, std::nullopt));
  std::string manifest = readFile(file("trace.json"));
  // One partial failure turns the "passed" finish into "partial".
  EXPECT_NE(manifest.find(R"("status":"partial")"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(R"("eventCount":4,"snapshotCount":0,"partialFailureCount":1,)"), std::string::npos)
      << manifest;
}

TEST_F(TraceTest, AFailedAppendLeavesTheEarlierEventsExactly) {
  TraceWriter w = make();
  ASSERT_TRUE(w.recordEvent("first", kNoMembers));
  const std::string log = file("events.jsonl");
  const std::string before = readFile(log);

  // Let the file grow by a few bytes only, so the next line is cut short.
  auto result = [&] {
    // Lets the file grow by only 5 bytes while this lambda runs, so the second line is cut short.
    test::FileSizeLimit limit(before.size() + 5);
    return w.recordEvent("second", [](JsonObjectWriter& p) { p.str("padding", "xxxxxxxxxxxxxxxxxxxxxxxx"); });
  }();

  ASSERT_FALSE(result.has_value());
  // The partial bytes are removed, and the log is the same byte for byte as before the failed
  // call.
  EXPECT_EQ(readFile(log), before);
  ASSERT_TRUE(w.recordEvent("third", kNoMembers));
  // The log holds two lines, "first" and "third", after the failed append.
  EXPECT_EQ(test::splitLines(readFile(log)).size(), 2u);
}

// The log is appended to only as its readers read it: a link or a FIFO put
// in its place during a session is refused at once, and what lies behind
// the link is left untouched.
TEST_F(TraceTest, EventLogSwappedForALinkOrAFifoIsNotWrittenThrough) {
  TraceWriter w = make();
  ASSERT_TRUE(w.recordEvent("first", kNoMembers));
  const std::string log = file("events.jsonl");
  const std::string outside = tmp.file("outside.jsonl");
  test::writeFile(outside, "kept\n");

  // The log is replaced by a link to a file outside the trace directory while the writer is still
  // in use.
  ASSERT_EQ(::unlink(log.c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), log.c_str()), 0);
  auto linked = w.recordEvent("second", kNoMembers);
  ASSERT_FALSE(linked.has_value());
  // The event is refused with SymLinkLoop, and the linked file keeps its text.
  EXPECT_EQ(linked.error(), Error::SymLinkLoop);
  EXPECT_EQ(readFile(outside), "kept\n");

  ASSERT_EQ(::unlink(log.c_str()), 0);
  // With a FIFO in place of the log, the call returns NotRegularFile instead of waiting for a
  // reader.
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  auto fifo = w.recordEvent("third", kNoMembers);
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error(), Error::NotRegularFile);
}

// Fills every optional field and uses negative numbers to check signed output. Each node tests one
// redaction rule: a mixed-case sensitive word in the id, a deny-listed id, an allow-listed id that
// also holds "token", and no id with an e-mail text.
ObservationSnapshot sampleSnapshot() {
  ObservationSnapshot s;
  s.id = "snapshot-1";
  s.timestampMs = -5;
  s.viewport = {1080, 2400};
  s.displayDensityDpi = 420;
  s.activePackage = "com.example.app";
  s.activeActivity = ".MainActivity";
  s.screenshotArtifact = "/t/artifacts/snapshot-1.png";
  s.treeArtifact = "/t/artifacts/snapshot-1.xml";
  s.focusedNodeId = "n1";
  s.logDelta = "Bearer abc.def";
  UiNode pass;
  pass.stableId = "n1";
  pass.className = "android.widget.EditText";
  pass.resourceId = "com.example:id/PassWord_field";
  pass.text = "hunter2";
  pass.contentDesc = "Password";
  pass.bounds = {-1, 2, 300, 40};
  pass.enabled = true;
  pass.visible = true;
  UiNode denied;
  denied.stableId = "n2";
  denied.className = "android.widget.TextView";
  denied.resourceId = "com.example:id/account_number";
  denied.text = "12345";
  denied.selected = true;
  UiNode allowed;
  allowed.stableId = "n3";
  allowed.className = "android.widget.TextView";
  allowed.resourceId = "com.example:id/token_hint";
  allowed.text = "Paste your code";
  allowed.visible = true;
  UiNode bare;
  bare.stableId = "n4";
  bare.className = "View";
  bare.text = "amy@example.org";
  s.nodes = {pass, denied, allowed, bare};
  return s;
}

TEST_F(TraceTest, SnapshotJsonPlainAndRedacted) {
  const ObservationSnapshot s = sampleSnapshot();
  StringWriter plain;
  // Writes the snapshot without redaction. Fields that are not set come out as null, and default
  // bounds and flags as zero and false.
  ASSERT_TRUE(trace::writeSnapshotJson(plain, s));
  EXPECT_EQ(plain.str(),
            "{\"id\":\"snapshot-1\",\"timestampMs\":-5,\"viewport\":{\"width\":1080,\"height\":2400},"
            "\"displayDensityDpi\":420,\"activePackage\":\"com.example.app\",\"activeActivity\":\".MainActivity\","
            "\"screenshotArtifact\":\"/t/artifacts/snapshot-1.png\",\"treeArtifact\":\"/t/artifacts/snapshot-1.xml\","
            "\"focusedNodeId\":\"n1\",\"logDelta\":\"Bearer abc.def\",\"nodes\":["
            "{\"stableId\":\"n1\",\"className\":\"android.widget.EditText\",\"resourceId\":\"com.example:id/"
            "PassWord_field\",\"text\":\"hunter2\",\"contentDesc\":\"Password\",\"bounds\":{\"x\":-1,\"y\":2,"
            "\"width\":300,\"height\":40},\"enabled\":true,\"visible\":true,\"selected\":false},"
            "{\"stableId\":\"n2\",\"className\":\"android.widget.TextView\",\"resourceId\":\"com.example:id/"
            "account_number\",\"text\":\"12345\",\"contentDesc\":null,\"bounds\":{\"x\":0,\"y\":0,\"width\":0,"
            "\"height\":0},\"enabled\":false,\"visible\":false,\"selected\":true},"
            "{\"stableId\":\"n3\",\"className\":\"android.widget.TextView\",\"resourceId\":\"com.example:id/"
            "token_hint\",\"text\":\"Paste your code\",\"contentDesc\":null,\"bounds\":{\"x\":0,\"y\":0,\"width\":0,"
            "\"height\":0},\"enabled\":false,\"visible\":true,\"selected\":false},"
            "{\"stableId\":\"n4\",\"className\":\"View\",\"resourceId\":null,\"text\":\"amy@example.org\","
            "\"contentDesc\":null,\"bounds\":{\"x\":0,\"y\":0,\"width\":0,\"height\":0},\"enabled\":false,"
            "\"visible\":false,\"selected\":false}]}");

  TraceOptions options;
  // Matching ignores case and looks for the entry inside the id: "ACCOUNT" hides account_number.
  // The empty entry and the overlong one hide no id in the expected output.
  options.denylistResourceIds = {"", "ACCOUNT", "a-resource-id-longer-than-any-of-the-ids-above"};
  // "_HINT" matches token_hint, so n3 keeps its text despite "token".
  options.allowlistResourceIds = {"_HINT"};
  TraceWriter w = make(options);
  // The outer Expected reports errors, and the inner optional is empty when the snapshot is left
  // out. The file is named after the snapshot id under artifacts.
  auto path = w.writeSnapshot(s);
  ASSERT_TRUE(path.has_value() && path->has_value());
  EXPECT_EQ(**path, file("artifacts/snapshot-1.json"));
  std::string redacted = plain.str();
  // Asserts that each fragment is present, so a change in the plain output fails here and not only
  // at the final comparison.
  auto replace = [&](const std::string& from, const std::string& to) {
    size_t at = redacted.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    redacted.replace(at, from.size(), to);
  };
  // The log delta is redacted line by line: its one line holds the word bearer.
  replace("\"logDelta\":\"Bearer abc.def\"", "\"logDelta\":\"[REDACTED:secret]\"");
  // A sensitive word in the id hides the texts but not the id.
  replace("\"text\":\"hunter2\",\"contentDesc\":\"Password\"",
          "\"text\":\"[REDACTED:secret]\",\"contentDesc\":\"[REDACTED:secret]\"");
  // A deny-listed id is hidden and makes the node sensitive.
  replace("\"resourceId\":\"com.example:id/account_number\",\"text\":\"12345\"",
          "\"resourceId\":\"[REDACTED:resourceId]\",\"text\":\"[REDACTED:secret]\"");
  // n3 is allow-listed despite "token"; n4 has no id, its text meets the e-mail rule.
  replace("\"text\":\"amy@example.org\"", "\"text\":\"[REDACTED:email]\"");
  // The file is the plain output with exactly the four replacements above.
  EXPECT_EQ(readFile(**path), redacted);
}

TEST_F(TraceTest, SnapshotWithNothingOptional) {
  ObservationSnapshot s;
  s.id = "snapshot-9";
  s.timestampMs = 7;
  StringWriter out;
  // Only the id and timestamp are set, so every optional field is null, the viewport is zero and
  // nodes is empty.
  ASSERT_TRUE(trace::writeSnapshotJson(out, s));
  const std::string expected =
      "{\"id\":\"snapshot-9\",\"timestampMs\":7,\"viewport\":{\"width\":0,\"height\":0},\"displayDensityDpi\":null,"
      "\"activePackage\":null,\"activeActivity\":null,\"screenshotArtifact\":null,\"treeArtifact\":null,"
      "\"focusedNodeId\":null,\"logDelta\":null,\"nodes\":[]}";
  EXPECT_EQ(out.str(), expected);
  TraceWriter w = make();
  auto path = w.writeSnapshot(s);
  ASSERT_TRUE(path.has_value() && path->has_value());
  // Nothing is left to redact, so the file equals the plain output.
  EXPECT_EQ(readFile(**path), expected);
}

TEST(TraceSelectorJson, WritesOnlyTheSetFieldsInOrder) {
  struct Case {
    Selector selector;
    std::string_view expected;
  };
  // The aggregate fields are id, text, textContains, contentDesc, contentDescContains and
  // className, in that order, and they are written in the same order.
  Selector all{"rid", "t", "tc", "cd", "cdc", "cls"};
  Selector some;
  // Set to an empty string, the field still counts as set and is written as "".
  some.textContains = "";
  some.className = "Button";
  Selector quoted;
  quoted.text = "say \"hi\"";
  const Case cases[] = {
      {Selector{}, "{}"},
      {all,
       "{\"id\":\"rid\",\"text\":\"t\",\"textContains\":\"tc\",\"contentDesc\":\"cd\",\"contentDescContains\":\"cdc\","
       "\"className\":\"cls\"}"},
      {some, "{\"textContains\":\"\",\"className\":\"Button\"}"},
      {quoted, "{\"text\":\"say \\\"hi\\\"\"}"},
  };
  for (const Case& c : cases) {
    StringWriter out;
    ASSERT_TRUE(trace::writeSelectorJson(out, c.selector));
    EXPECT_EQ(out.str(), c.expected);
  }
}

TEST_F(TraceTest, SnapshotIdsAndArtifacts) {
  TraceWriter w = make();
  // Ids are numbered from 1 per writer, and each call raises snapshotCount.
  EXPECT_EQ(w.nextSnapshotId(), "snapshot-1");
  EXPECT_EQ(w.nextSnapshotId(), "snapshot-2");
  EXPECT_EQ(w.snapshotCount(), 2u);

  // Built with an explicit length of 13 so the embedded zero byte is kept. The file is checked
  // byte for byte.
  std::string png("\x89PNG\r\n\x1a\n\0data", 13);
  auto path = w.writeArtifact("snapshot-2.png", png);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, file("artifacts/snapshot-2.png"));
  EXPECT_EQ(readFile(*path), png);
  // Writing the same name again truncates.
  ASSERT_TRUE(w.writeArtifact("snapshot-2.png", "x"));
  EXPECT_EQ(readFile(*path), "x");

  ASSERT_TRUE(w.startManifest("demo", std::nullopt));
  // The count of ids taken before the start appears in the manifest.
  EXPECT_NE(readFile(file("trace.json")).find("\"snapshotCount\":2,"), std::string::npos);
}

// Every file the writer makes is read back whole by the trace readers:
// a manifest that would reach its reader's limit is refused and leaves
// nothing behind; such a snapshot is left out as a partial failure, and the
// trace goes on.
TEST_F(TraceTest, FilesReadBackUnderALimitAreWrittenBelowIt) {
  TraceWriter w = make();
  ASSERT_TRUE(w.startManifest("demo", std::nullopt));
  ObservationSnapshot s;
  s.id = "snapshot-1";
  // A node text as long as the reader's limit makes the snapshot JSON exceed it.
  std::string text(limits::kSnapshotReadBytes, 'x');
  UiNode node;
  node.stableId = "n1";
  node.text = text;
  s.nodes.push_back(node);
  auto snapshot = w.writeSnapshot(s);
  ASSERT_TRUE(snapshot.has_value());
  // The call succeeds, but the snapshot is left out: no file is made and one partial failure is
  // counted.
  EXPECT_FALSE(snapshot->has_value());
  EXPECT_EQ(listDir(file("artifacts")), std::vector<std::string>{});
  EXPECT_EQ(w.partialFailureCount(), 1u);
  std::string events = readFile(file("events.jsonl"));
  // The omission is logged as a trace.snapshot event that names the snapshot.
  EXPECT_NE(events.find(R"("kind":"trace.snapshot","payload":{"status":"failed","error":"StreamTooLong",)"
                        R"("snapshotId":"snapshot-1"}})"),
            std::string::npos)
      << events;
  ASSERT_TRUE(w.finishManifest("passed", std::nullopt, std::nullopt, std::nullopt));
  // The omitted snapshot turns the "passed" run into "partial".
  EXPECT_NE(readFile(file("trace.json")).find(R"("status":"partial")"), std::string::npos);
  // A smaller one is written.
  s.id = "snapshot-2";
  s.nodes[0].text = "short";
  auto written = w.writeSnapshot(s);
  ASSERT_TRUE(written.has_value() && written->has_value());
  EXPECT_EQ(listDir(file("artifacts")), std::vector<std::string>{"snapshot-2.json"});
  // Removes the trace files so that the check below shows exactly what a refused manifest leaves.
  ASSERT_TRUE(::unlink(file("trace.json").c_str()) == 0 && ::unlink(file("events.jsonl").c_str()) == 0 &&
              ::unlink(file("artifacts/snapshot-2.json").c_str()) == 0);

  // A scenario name of kManifestReadBytes bytes makes the manifest reach its reader's limit.
  auto manifest = w.startManifest(std::string(limits::kManifestReadBytes, 'n'), std::nullopt);
  ASSERT_FALSE(manifest.has_value());
  EXPECT_EQ(manifest.error(), Error::StreamTooLong);
  // The event log a started trace always has, empty.
  EXPECT_EQ(listDir(dir()), (std::vector<std::string>{"artifacts", "events.jsonl"}));
  EXPECT_EQ(readFile(file("events.jsonl")), "");
}

// An artifact cut short (here by a file-size limit, as a full disk would)
// is removed, and the error names the cause.
TEST_F(TraceTest, ArtifactsThatCannotBeWrittenWholeAreRemoved) {
  TraceWriter w = make();
  ObservationSnapshot s = sampleSnapshot();
  // Fifty more copies of the first node push the snapshot JSON well past the 1000-byte limit.
  for (int i = 0; i < 50; ++i) s.nodes.push_back(s.nodes.front());

  // Both results start as failures, so the checks below depend on the assignments made inside the
  // scope.
  Expected<std::string> png = fail(Error::Unexpected);
  Expected<std::optional<std::string>> json = fail(Error::Unexpected);
  {
    test::FileSizeLimit limit(1000);
    png = w.writeArtifact("snapshot-1.png", std::string(5000, 'p'));
    json = w.writeSnapshot(s);
  }

  ASSERT_FALSE(png.has_value());
  // A short write is reported as FileTooBig, not as a generic error.
  EXPECT_EQ(png.error(), Error::FileTooBig);
  ASSERT_FALSE(json.has_value());
  EXPECT_EQ(json.error(), Error::FileTooBig);
  // Neither the cut-short png nor the snapshot JSON is left behind.
  EXPECT_EQ(listDir(file("artifacts")), std::vector<std::string>{});
}

// Temporary manifests that a killed writer left are removed when a writer
// opens the directory; those of running processes and other names stay,
// a user's file that only looks like one among them.
TEST_F(TraceTest, CreateRemovesTemporaryManifestsOfEndedWritersOnly) {
  // This child exits at once and is reaped, so its pid stands for a writer that has ended.
  pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  pid_t running = ::fork();
  ASSERT_GE(running, 0);
  // This child stays alive until it is killed after create, so its pid stands for a running
  // writer.
  if (running == 0) {
    ::pause();
    ::_exit(0);
  }

  const std::string dead = std::to_string(ended);
  // Only an exact name, trace.json.vyx-tmp- followed by the plain decimal pid of an ended process,
  // is removed. An empty pid, zero, a leading zero, a trailing letter, a minus sign, the running
  // child, this process and other prefixes all stay.
  const std::vector<std::string> kept = {
      "events.jsonl.vyx-tmp-" + dead,
      "trace.json.vyx-tmp-",
      "trace.json.vyx-tmp-0",
      "trace.json.vyx-tmp-0" + dead,
      "trace.json.vyx-tmp-" + dead + "x",
      "trace.json.vyx-tmp--" + dead,
      "trace.json.vyx-tmp-" + std::to_string(running),
      "trace.json.vyx-tmp-" + std::to_string(::getpid()),
      "trace.json.tmp-" + dead,
  };
  for (const std::string& name : kept) test::writeFile(file(name), "{}");
  // The one file expected to be removed. Its half-written content does not affect that.
  test::writeFile(file("trace.json.vyx-tmp-" + dead), "{\"half\":");
  TraceWriter w = make();
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);

  std::vector<std::string> expected = kept;
  expected.push_back("artifacts");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listDir(dir()), expected);
}

// A writer goes on writing the directory it locked: renamed during the
// trace, it receives every later event, artifact and manifest under its new
// name, and a new trace at the old name (another writer's) is left alone.
// The reset of a directory locked before it was renamed empties that one.
TEST_F(TraceTest, ARenamedTraceDirectoryKeepsItsWritersFiles) {
  TraceWriter w = make();
  ASSERT_TRUE(w.startManifest("demo", std::nullopt));
  ASSERT_TRUE(w.recordEvent("a", kNoMembers));
  const std::string moved = tmp.file("moved");
  // Renames the directory while w still holds it.
  std::filesystem::rename(dir(), moved);
  // A second writer can take the old path, so the lock does not hold the old name.
  TraceWriter other = make();
  ASSERT_TRUE(other.startManifest("other", std::nullopt));

  ASSERT_TRUE(w.recordEvent("b", kNoMembers));
  ASSERT_TRUE(w.writeArtifact("snapshot-1.png", "png"));
  ObservationSnapshot s;
  s.id = w.nextSnapshotId();
  auto snapshot = w.writeSnapshot(s);
  ASSERT_TRUE(snapshot.has_value() && snapshot->has_value());
  // The returned path uses the name given at creation, while the file itself lands in the moved
  // directory.
  EXPECT_EQ(**snapshot, file("artifacts/snapshot-1.json"));  // named by the path it was given
  ASSERT_TRUE(w.finishManifest("passed", std::nullopt, std::nullopt, std::nullopt));

  const std::string events = readFile(moved + "/events.jsonl");
  EXPECT_NE(events.find(R"({"seq":1,)"), std::string::npos);
  EXPECT_NE(events.find(R"({"seq":2,)"), std::string::npos) << events;
  const std::string manifest = readFile(moved + "/trace.json");
  EXPECT_NE(manifest.find(R"("scenarioName":"demo","appId":null,"status":"passed")"), std::string::npos) << manifest;
  // The moved manifest counts both of w's events and the one snapshot id it took.
  EXPECT_NE(manifest.find(R"("eventCount":2,"snapshotCount":1,)"), std::string::npos) << manifest;
  EXPECT_EQ(listDir(moved + "/artifacts"), (std::vector<std::string>{"snapshot-1.json", "snapshot-1.png"}));

  // The new trace at the old name holds only the other writer's empty log and running manifest.
  EXPECT_EQ(readFile(file("events.jsonl")), "");
  EXPECT_NE(readFile(file("trace.json")).find(R"("scenarioName":"other","appId":null,"status":"running")"),
            std::string::npos);
  EXPECT_EQ(listDir(file("artifacts")), std::vector<std::string>{});

  // Locked, then renamed, then reset: the locked directory is the one emptied.
  const std::string locked = tmp.file("locked");
  // Acquires the lock on a directory of its own, which is then renamed and replaced before the
  // reset.
  auto lock = TraceDirectoryLock::acquire(locked, clock);
  ASSERT_TRUE(lock.has_value());
  test::writeFile(locked + "/trace.json", "{}");
  std::filesystem::rename(locked, tmp.file("locked-moved"));
  test::writeFile(locked + "/trace.json", "{}");
  // create from the held lock resets the directory the lock refers to, now at locked-moved.
  auto reset = TraceWriter::create(std::move(*lock), {}, clock);
  ASSERT_TRUE(reset.has_value());
  EXPECT_EQ(listDir(tmp.file("locked-moved")), std::vector<std::string>{"artifacts"});
  // The new directory at the old name keeps its trace.json.
  EXPECT_EQ(listDir(locked), std::vector<std::string>{"trace.json"});
}

TEST_F(TraceTest, FileAndDirectoryModesFollowTheUmask) {
  struct Case {
    mode_t umask;
    unsigned file;
    unsigned directory;
  };
  // Files are expected at 0666 and directories at 0777, minus the umask: 0 leaves both as they
  // are, and 027 gives 0640 and 0750.
  for (const Case& c : {Case{0, 0666, 0777}, Case{027, 0640, 0750}}) {
    // Removes the trace so that every directory is created again under this umask.
    std::filesystem::remove_all(dir());
    mode_t old = ::umask(c.umask);
    {
      TraceWriter w = make();
      ASSERT_TRUE(w.startManifest("demo", std::nullopt));
      ASSERT_TRUE(w.recordEvent("a", kNoMembers));
      ASSERT_TRUE(w.writeArtifact("a.xml", "<x/>"));
      ObservationSnapshot s;
      s.id = "snapshot-1";
      ASSERT_TRUE(w.writeSnapshot(s));
    }
    ::umask(old);
    EXPECT_EQ(modeOf(dir()), c.directory);
    EXPECT_EQ(modeOf(file("artifacts")), c.directory);
    for (const char* name : {"trace.json", "events.jsonl", "artifacts/a.xml", "artifacts/snapshot-1.json"}) {
      EXPECT_EQ(modeOf(file(name)), c.file) << name << " umask " << c.umask;
    }
  }
}

}  // namespace
}  // namespace vyx
