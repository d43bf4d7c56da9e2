// Exporting a trace directory as a bundle: entry order and selection, what
// redaction stores, and the failures that leave nothing behind.
#include "reports/bundle.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/memory.hpp"
#include "json/json.hpp"
#include "reports/bundle_redaction.hpp"
#include "vyx_test.hpp"

using vyx::Error;
using vyx::bundle::BundleExportOptions;
using vyx::test::listDir;
using vyx::test::readFile;
using vyx::test::TempDir;
using vyx::test::writeFile;
namespace fs = std::filesystem;

namespace {

// One archive member, with its path rebuilt from prefix and name and its data cut to the size
// field.
struct Entry {
  std::string name;
  std::string data;
};

// Reads back the archive the way any ustar reader does.
std::vector<Entry> readArchive(const std::string& bytes) {
  std::vector<Entry> entries;
  size_t at = 0;
  while (at + 512 <= bytes.size()) {
    std::string header = bytes.substr(at, 512);
    // A header block that is all zeros marks the end, so the loop stops there.
    if (header == std::string(512, '\0')) break;
    auto text = [&](size_t offset, size_t length) {
      std::string s = header.substr(offset, length);
      return s.substr(0, s.find('\0'));
    };
    std::string prefix = text(345, 155);
    // When the prefix field is not empty, the path is the prefix, a slash, then the name field.
    std::string name = prefix.empty() ? text(0, 100) : prefix + "/" + text(0, 100);
    size_t size = std::stoull(text(124, 12), nullptr, 8);
    entries.push_back({name, bytes.substr(at + 512, size)});
    // Data is rounded up to whole blocks. For example, a size of 38 gives (38+511)/512*512 = 512,
    // so the next header lies 1024 bytes on.
    at += 512 + (size + 511) / 512 * 512;
  }
  // The reader must stop exactly at the end marker, with only the two zero blocks after it.
  EXPECT_EQ(bytes.size(), at + 1024) << "two zero blocks end the archive";
  EXPECT_EQ(bytes.substr(at), std::string(bytes.size() - at, '\0'));
  return entries;
}

std::vector<std::string> names(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const Entry& e : entries) out.push_back(e.name);
  return out;
}

// These are the two files every export needs. The failure cases remove each one in turn.
void writeMinimalTrace(const std::string& dir) {
  writeFile(dir + "/trace.json", R"({"scenarioName":"s","status":"passed"})"
                                 "\n");
  writeFile(dir + "/events.jsonl", R"({"seq":1,"kind":"scenario.end","payload":{"status":"passed"}})"
                                   "\n");
}

template <class T>
void expectFailure(const vyx::Expected<T>& s, Error error) {
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), error) << vyx::errorName(s.error());
}

}  // namespace

TEST(Bundle, MinimalTraceHoldsTwoEntries) {
  TempDir dir;
  writeMinimalTrace(dir.file("t"));
  ASSERT_TRUE(vyx::bundle::exportTraceBundleWithOptions(dir.file("t"), dir.file("b.vyxtrace"), {}).has_value());
  std::string bytes = readFile(dir.file("b.vyxtrace"));
  auto entries = readArchive(bytes);
  EXPECT_EQ(names(entries), (std::vector<std::string>{"trace.json", "events.jsonl"}));
  EXPECT_EQ(entries[0].data, readFile(dir.file("t/trace.json")));
  // There are two headers and two data blocks, each file being under 512 bytes, then the 1024-byte
  // end marker.
  EXPECT_EQ(bytes.size(), 4u * 512 + 1024);
  // Only the bundle sits beside the trace directory afterwards, with no stray working file.
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"b.vyxtrace", "t"}));
}

TEST(Bundle, EntryOrderAndSelection) {
  TempDir dir;
  std::string t = dir.file("t");
  writeMinimalTrace(t);
  writeFile(t + "/report.html", "<html></html>");
  writeFile(t + "/notes.txt", "not packed");
  writeFile(t + "/artifacts/snapshot-2.json", "{}");
  writeFile(t + "/artifacts/snapshot-10.json", "{}");
  writeFile(t + "/artifacts/snapshot-1.png", "png");
  writeFile(t + "/artifacts/.hidden", "h");
  writeFile(t + "/artifacts/sub/deeper/x.xml", "<x/>");
  writeFile(t + "/artifacts/snapshot-1/y.txt", "y");
  writeFile(t + "/artifacts/empty.log", "");
  writeFile(dir.file("outside/secret.txt"), "outside");
  fs::create_directories(t + "/artifacts/emptydir");
  fs::create_symlink(dir.file("outside/secret.txt"), t + "/artifacts/link.txt");
  fs::create_directory_symlink(dir.file("outside"), t + "/artifacts/linkdir");
  ASSERT_EQ(::mkfifo((t + "/artifacts/fifo").c_str(), 0644), 0);

  ASSERT_TRUE(vyx::bundle::exportTraceBundleWithOptions(t, dir.file("b.vyxtrace"), {}).has_value());
  auto entries = readArchive(readFile(dir.file("b.vyxtrace")));
  // The three top-level files come first. Then artifacts follow, sorted bytewise by path: '.'
  // sorts before letters, "snapshot-1.png" before "snapshot-1/y.txt" because '.' is below '/', and
  // "snapshot-10" before "snapshot-2" because nothing is compared as a number. notes.txt, the
  // empty directory, both links and the fifo are left out. The empty file is kept.
  EXPECT_EQ(names(entries), (std::vector<std::string>{"trace.json", "events.jsonl", "report.html", "artifacts/.hidden",
                                                      "artifacts/empty.log", "artifacts/snapshot-1.png",
                                                      "artifacts/snapshot-1/y.txt", "artifacts/snapshot-10.json",
                                                      "artifacts/snapshot-2.json", "artifacts/sub/deeper/x.xml"}));
  // No entry carries the bytes of the file that only the links reach.
  for (const Entry& e : entries) EXPECT_NE(e.data, "outside");
}

TEST(Bundle, RedactedExport) {
  TempDir dir;
  std::string t = dir.file("t");
  writeFile(t + "/trace.json", R"({"scenarioName":"s","redaction":null,"appId":"a@b.cd","status":"passed"})");
  writeFile(t + "/events.jsonl", R"({"seq":1,"payload":{"password":"p"}})"
                                 "\n"
                                 R"({"seq":2,"payload":{"to":"joe@example.com"}})"
                                 "\n");
  writeFile(t + "/artifacts/snapshot-1.json", R"({"nodes":[{"text":"joe@example.com","token":"t"}]})");
  writeFile(t + "/artifacts/snapshot-1.png", "real screenshot");
  writeFile(t + "/artifacts/photo.jpg", "jpeg");
  writeFile(t + "/artifacts/screenrecord.mp4", "mp4");
  writeFile(t + "/artifacts/clip.webm", "webm");
  writeFile(t + "/artifacts/snapshot-1.xml", R"(<node text="Hunter2" password="true"/>)");
  writeFile(t + "/artifacts/logcat.log", "Authorization: Bearer abc\n");
  writeFile(t + "/artifacts/blob.bin", "joe@example.com");

  BundleExportOptions redact{.redact = true, .omitScreenshots = false};
  // The allocator settings the program runs with come back after the export.
  vyx::memory::retainFreedMemory();
  const vyx::memory::HeapPolicy before = vyx::memory::currentPolicy();
  ASSERT_TRUE(vyx::bundle::exportTraceBundleWithOptions(t, dir.file("r.vyxtrace"), redact).has_value());
  EXPECT_EQ(vyx::memory::currentPolicy(), before);
  auto entries = readArchive(readFile(dir.file("r.vyxtrace")));
  // photo.jpg, screenrecord.mp4 and clip.webm are dropped. blob.bin is packed unchanged (see the
  // next checks).
  ASSERT_EQ(names(entries), (std::vector<std::string>{"trace.json", "events.jsonl", "artifacts/blob.bin",
                                                      "artifacts/logcat.log", "artifacts/snapshot-1.json",
                                                      "artifacts/snapshot-1.png", "artifacts/snapshot-1.xml"}));
  // The null "redaction" value is replaced in place by a record of what was done. The other keys
  // keep their order, the email in appId is masked and a newline ends the manifest.
  EXPECT_EQ(
      entries[0].data,
      R"({"scenarioName":"s","redaction":{"enabled":true,"screenshots":"placeholder",)"
      R"("screenRecordings":"omitted","textArtifacts":"scrubbed","screenshotsOmitted":false,)"
      R"("screenshotsRedacted":true,"screenRecordingsOmitted":true},"appId":"[REDACTED:email]","status":"passed"})"
      "\n");
  EXPECT_EQ(entries[1].data, R"({"seq":1,"payload":{"password":"[REDACTED:secret]"}})"
                             "\n"
                             R"({"seq":2,"payload":{"to":"[REDACTED:email]"}})"
                             "\n");
  EXPECT_EQ(entries[2].data, "joe@example.com");
  // In the log, the bearer value after the header name becomes a token marker.
  EXPECT_EQ(entries[3].data, "Authorization: [REDACTED:token]");
  EXPECT_EQ(entries[4].data, R"({"nodes":[{"text":"[REDACTED:email]","token":"[REDACTED:secret]"}]})"
                             "\n");
  // The screenshot's bytes are replaced by the fixed placeholder image.
  EXPECT_EQ(entries[5].data, vyx::bundle_redaction::kRedactedScreenshotPng);
  // In the XML node, the text value becomes a secret marker and the password attribute stays as
  // written.
  EXPECT_EQ(entries[6].data, R"(<node text="[REDACTED:secret]" password="true"/>)");

  BundleExportOptions omit{.redact = true, .omitScreenshots = true};
  ASSERT_TRUE(vyx::bundle::exportTraceBundleWithOptions(t, dir.file("o.vyxtrace"), omit).has_value());
  auto omitted = readArchive(readFile(dir.file("o.vyxtrace")));
  // With omitScreenshots set, the png is dropped rather than replaced, and the manifest record
  // flips: screenshots "omitted", screenshotsOmitted true, screenshotsRedacted false.
  EXPECT_EQ(names(omitted),
            (std::vector<std::string>{"trace.json", "events.jsonl", "artifacts/blob.bin", "artifacts/logcat.log",
                                      "artifacts/snapshot-1.json", "artifacts/snapshot-1.xml"}));
  EXPECT_NE(omitted[0].data.find(R"("redaction":{"enabled":true,"screenshots":"omitted","screenRecordings":"omitted",)"
                                 R"("textArtifacts":"scrubbed","screenshotsOmitted":true,"screenshotsRedacted":false,)"
                                 R"("screenRecordingsOmitted":true})"),
            std::string::npos);
}

// One line that is not JSON (a torn write, a log line) leaves every JSON
// line of its file scrubbed by the JSON rules, wherever it stands.
TEST(Bundle, StrayLineLowersNoOtherLinesScrub) {
  // Each pair holds an input line and its expected output. Values under keys such as password,
  // token, Authorization, cookies (every element) and apiKey become secret markers.
  const std::vector<std::pair<std::string, std::string>> jsonLines = {
      {R"({"seq":1,"payload":{"password":"hunter2"}})", R"({"seq":1,"payload":{"password":"[REDACTED:secret]"}})"},
      {R"({"seq":2,"payload":{"token":"tok-123","to":"joe@example.com"}})",
       R"({"seq":2,"payload":{"token":"[REDACTED:secret]","to":"[REDACTED:email]"}})"},
      {R"({"seq":3,"payload":{"headers":{"Authorization":"Basic dXNlcg=="},"cookies":["c-1","c-2"]}})",
       R"({"seq":3,"payload":{"headers":{"Authorization":"[REDACTED:secret]"},)"
       R"("cookies":["[REDACTED:secret]","[REDACTED:secret]"]}})"},
      {R"({"seq":4,"payload":{"apiKey":"k-9"}})", R"({"seq":4,"payload":{"apiKey":"[REDACTED:secret]"}})"},
  };
  const std::string stray = "I/ActivityManager: a stray line, mail ann@example.org";
  // The stray line only gets its email masked inside the text.
  const std::string strayOut = "I/ActivityManager: a stray line, mail [REDACTED:email]";
  // The stray line goes first, in the middle, and after the last JSON line.
  for (size_t at : {size_t{0}, size_t{2}, jsonLines.size()}) {
    SCOPED_TRACE(at);
    std::string in;
    std::string out;
    // The loop runs one step past the last JSON line so that at == size can append the stray line
    // at the end.
    for (size_t i = 0; i <= jsonLines.size(); ++i) {
      if (i == at) {
        in += stray + "\n";
        out += strayOut + "\n";
      }
      if (i < jsonLines.size()) {
        in += jsonLines[i].first + "\n";
        out += jsonLines[i].second + "\n";
      }
    }
    TempDir dir;
    std::string t = dir.file("t");
    writeFile(t + "/trace.json", R"({"scenarioName":"s","status":"passed"})"
                                 "\n");
    writeFile(t + "/events.jsonl", in);
    // The same bytes are stored as a JSON artifact, which must scrub exactly like the event log.
    writeFile(t + "/artifacts/requests.json", in);
    ASSERT_TRUE(vyx::bundle::exportTraceBundleWithOptions(t, dir.file("b.vyxtrace"), {.redact = true}).has_value());
    auto entries = readArchive(readFile(dir.file("b.vyxtrace")));
    ASSERT_EQ(names(entries), (std::vector<std::string>{"trace.json", "events.jsonl", "artifacts/requests.json"}));
    EXPECT_EQ(entries[1].data, out);
    EXPECT_EQ(entries[2].data, out);
    // None of the secret substrings may survive anywhere in the scrubbed log.
    for (const char* secret : {"hunter2", "tok-123", "dXNlcg", "c-1", "k-9", "@example"}) {
      EXPECT_EQ(entries[1].data.find(secret), std::string::npos) << secret;
    }
  }
}

// A line of JSON comes out with the same bytes wherever it stands: alone in
// a file, among other lines of JSON, after a line that is not JSON, and in
// the event log.
TEST(Bundle, AJsonLineComesOutAlikeInEveryFile) {
  // The first line's message holds a bearer value, so the whole message becomes one token marker.
  // The third line's spaces after the separators are gone from the output, which is written
  // compact. The fourth line's email is masked inside the sentence.
  const std::pair<std::string, std::string> lines[] = {
      {R"({"seq":4,"timestampMs":4,"kind":"app.log","payload":{"message":"retry with Bearer abc123 for ann"}})",
       R"({"seq":4,"timestampMs":4,"kind":"app.log","payload":{"message":"[REDACTED:token]"}})"},
      {R"({"seq":1,"timestampMs":1,"kind":"ui.type","payload":{"password":"hunter2"}})",
       R"({"seq":1,"timestampMs":1,"kind":"ui.type","payload":{"password":"[REDACTED:secret]"}})"},
      {R"({"seq":2, "kind":"ui.type", "payload":{"text":"ann@example.com"}})",
       R"({"seq":2,"kind":"ui.type","payload":{"text":"[REDACTED:email]"}})"},
      {R"({"seq":3,"kind":"app.log","payload":{"message":"signed in as ann@example.com today"}})",
       R"({"seq":3,"kind":"app.log","payload":{"message":"signed in as [REDACTED:email] today"}})"},
  };
  const std::string other = R"({"seq":9,"kind":"step.done","payload":{"index":0}})";
  const std::string stray = "I/ActivityManager: a stray line";
  for (const auto& [line, expected] : lines) {
    SCOPED_TRACE(line);
    TempDir dir;
    std::string t = dir.file("t");
    writeFile(t + "/trace.json", R"({"scenarioName":"s","status":"passed"})"
                                 "\n");
    // The same line is placed in the event log, alone, between other JSON lines, and after a
    // non-JSON line.
    writeFile(t + "/events.jsonl", other + "\n" + line + "\n");
    writeFile(t + "/artifacts/alone.json", line + "\n");
    writeFile(t + "/artifacts/lines.json", other + "\n" + line + "\n" + other + "\n");
    writeFile(t + "/artifacts/stray.json", stray + "\n" + line + "\n");
    ASSERT_TRUE(vyx::bundle::exportTraceBundleWithOptions(t, dir.file("b.vyxtrace"), {.redact = true}).has_value());
    auto entries = readArchive(readFile(dir.file("b.vyxtrace")));
    ASSERT_EQ(names(entries), (std::vector<std::string>{"trace.json", "events.jsonl", "artifacts/alone.json",
                                                        "artifacts/lines.json", "artifacts/stray.json"}));
    // Each file must give that line the same bytes.
    EXPECT_EQ(entries[2].data, expected + "\n");
    EXPECT_EQ(entries[1].data, other + "\n" + expected + "\n");
    EXPECT_EQ(entries[3].data, other + "\n" + expected + "\n" + other + "\n");
    EXPECT_EQ(entries[4].data, stray + "\n" + expected + "\n");
  }
}

TEST(Bundle, FailuresLeaveNothingBehind) {
  struct Case {
    std::string what;
    std::function<void(const std::string&)> prepare;
    BundleExportOptions options;
    Error error;
  };
  // Every case starts from a valid trace with one artifact and an earlier bundle at the output
  // path.
  const Case cases[] = {
      {"no manifest", [](const std::string& t) { fs::remove(t + "/trace.json"); }, {}, Error::MissingTraceManifest},
      {"no event log", [](const std::string& t) { fs::remove(t + "/events.jsonl"); }, {}, Error::MissingTraceEvents},
      {"no trace directory", [](const std::string& t) { fs::remove_all(t); }, {}, Error::MissingTraceManifest},
      {"two dots in a name",
       [](const std::string& t) { writeFile(t + "/artifacts/a..b.png", "x"); },
       {},
       Error::UnsafeArchivePath},
      {"name part over 100 bytes",
       [](const std::string& t) { writeFile(t + "/artifacts/" + std::string(101, 'n') + ".json", "{}"); },
       {},
       Error::ArchivePathTooLong},
      {"directories too deep",
       [](const std::string& t) {
         std::string deep = t + "/artifacts";
         // The path is "artifacts" plus 60 copies of "/dddd", which is 309 bytes and over
         // 155+1+100. The test expects this error even though the deepest directory holds no file.
         for (int i = 0; i < 60; ++i) deep += "/dddd";
         fs::create_directories(deep);
       },
       {},
       Error::ArchivePathTooLong},
      {"manifest that does not parse",
       [](const std::string& t) { writeFile(t + "/trace.json", "{\"a\":"); },
       {.redact = true},
       Error::UnexpectedEndOfInput},
      {"log over 64 MiB to redact",
       [](const std::string& t) { fs::resize_file(t + "/events.jsonl", 64ull * 1024 * 1024); },
       {.redact = true},
       Error::StreamTooLong},
      {"file too big for the size field",
       [](const std::string& t) {
         writeFile(t + "/artifacts/huge.bin", "");
         // 8 GiB is 2^33 = 8^11, one more than eleven octal 7s.
         fs::resize_file(t + "/artifacts/huge.bin", 8ull * 1024 * 1024 * 1024);
       },
       {},
       Error::FileTooBig},
      {"symbolic link as manifest",
       [](const std::string& t) {
         fs::rename(t + "/trace.json", t + "/real.json");
         // A manifest that is a link is refused, even though its target is a valid manifest.
         fs::create_symlink(t + "/real.json", t + "/trace.json");
       },
       {},
       Error::SymLinkLoop},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string t = dir.file("t");
    writeMinimalTrace(t);
    writeFile(t + "/artifacts/snapshot-1.json", "{}");
    writeFile(dir.file("out/b.vyxtrace"), "earlier bundle");
    c.prepare(t);
    expectFailure(vyx::bundle::exportTraceBundleWithOptions(t, dir.file("out/b.vyxtrace"), c.options), c.error);
    // After any failure, the output directory still holds only the earlier bundle with its earlier
    // bytes.
    EXPECT_EQ(listDir(dir.file("out")), std::vector<std::string>{"b.vyxtrace"}) << c.what;
    EXPECT_EQ(readFile(dir.file("out/b.vyxtrace")), "earlier bundle") << c.what;
  }

  TempDir dir;
  writeMinimalTrace(dir.file("t"));
  // A missing output directory is not created, and nothing is left in the temp directory.
  expectFailure(vyx::bundle::exportTraceBundleWithOptions(dir.file("t"), dir.file("missing/b.vyxtrace"), {}),
                Error::FileNotFound);
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"t"});
}

TEST(Bundle, HugeLogIsStreamedWhenNotRedacted) {
  TempDir dir;
  std::string t = dir.file("t");
  writeMinimalTrace(t);
  // 80 MiB is over the redaction limit but is packed without redaction.
  fs::resize_file(t + "/events.jsonl", 80ull * 1024 * 1024);
  ASSERT_TRUE(vyx::bundle::exportTraceBundleWithOptions(t, dir.file("b.vyxtrace"), {}).has_value());
  // trace.json takes a header and one data block, and events.jsonl takes a header. 80 MiB is a
  // whole number of blocks, so it needs no padding, and the 1024-byte end marker follows.
  EXPECT_EQ(fs::file_size(dir.file("b.vyxtrace")), 512u * 2 + 512 + 80ull * 1024 * 1024 + 1024);
}

TEST(Bundle, OutputNamingATraceFileIsRefused) {
  TempDir dir;
  std::string t = dir.file("t");
  writeMinimalTrace(t);
  writeFile(t + "/artifacts/snapshot-1.png", "png");
  // An output path that names a file inside the trace is refused, whether it is the event log or
  // an artifact, and that file keeps its bytes.
  for (const std::string& victim : {t + "/events.jsonl", t + "/artifacts/snapshot-1.png"}) {
    std::string before = readFile(victim);
    expectFailure(vyx::bundle::exportTraceBundleWithOptions(t, victim, {.redact = true}), Error::PathAlreadyExists);
    EXPECT_EQ(readFile(victim), before);
  }
}

TEST(Bundle, OddNamesArePackedAsTheyAreInBytewiseOrder) {
  TempDir dir;
  std::string t = dir.file("t");
  writeMinimalTrace(t);
  for (std::string name : {"\xff\xfe.bin", "new\nline.txt", "a b.txt", "-dash", "\xc3\xa9t\xc3\xa9.log"}) {
    writeFile(t + "/artifacts/" + name, name);
  }
  ASSERT_TRUE(vyx::bundle::exportTraceBundleWithOptions(t, dir.file("b.vyxtrace"), {}).has_value());
  auto entries = readArchive(readFile(dir.file("b.vyxtrace")));
  // Names are packed as raw bytes. Sorting treats bytes as unsigned, so '-' (0x2D) comes before
  // letters, and bytes 0xC3 and 0xFF come after all ASCII.
  EXPECT_EQ(names(entries), (std::vector<std::string>{"trace.json", "events.jsonl", "artifacts/-dash",
                                                      "artifacts/a b.txt", "artifacts/new\nline.txt",
                                                      "artifacts/\xc3\xa9t\xc3\xa9.log", "artifacts/\xff\xfe.bin"}));
  // Each artifact's data is its own name, so this ties every entry's bytes to the right path.
  for (size_t i = 2; i < entries.size(); ++i) EXPECT_EQ("artifacts/" + entries[i].data, entries[i].name);
}
