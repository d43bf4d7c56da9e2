// Throughput of the JSON reader and of the redacting writer.

#include <benchmark/benchmark.h>

#include <string>

#include "base/memory.hpp"
#include "json/json.hpp"
#include "trace/redaction.hpp"

namespace {

// A pretty-printed scenario of about `target` bytes, with the mix of steps
// that scenario files hold.
std::string scenarioDocument(size_t target) {
  std::string s = "{\n  \"name\": \"Checkout smoke\",\n  \"appId\": \"com.example.shop\",\n  \"steps\": [\n";
  // Appends steps until the size reaches `target`, rotating through five kinds of step by i % 5.
  for (int i = 0; s.size() < target; ++i) {
    std::string n = std::to_string(i);
    // A comma goes before every step but the first.
    if (i > 0) s += ",\n";
    switch (i % 5) {
      case 0:
        s += "    {\"action\": \"tap\", \"selector\": {\"resourceId\": \"com.example.shop:id/button_" + n +
             "\", \"text\": \"Continue\"}}";
        break;
      case 1:
        s += "    {\n      \"action\": \"typeText\",\n      \"selector\": {\"resourceId\": "
             "\"com.example.shop:id/email\"},\n"
             "      \"text\": \"user" +
             n + "@example.com\"\n    }";
        break;
      case 2:
        s += "    {\"action\": \"waitVisible\", \"timeoutMs\": 15000, \"selector\": {\"textContains\": \"Order #" + n +
             "\", \"className\": \"android.widget.TextView\"}}";
        break;
      case 3:
        s += "    {\"action\": \"swipe\", \"x1\": 540, \"y1\": 1600, \"x2\": 540, \"y2\": 400, \"durationMs\": 250}";
        break;
      default:
        s += "    {\"action\": \"optional\", \"step\": {\"action\": \"tap\", \"selector\": {\"contentDesc\": "
             "\"Dismiss \\u00e9 banner\"}}, \"note\": \"ratio 0.75\", \"weight\": 0.75}";
        break;
    }
  }
  // Closes the steps array and the object; the document ends slightly past `target`.
  s += "\n  ]\n}\n";
  return s;
}

// A compact snapshot of about `target` bytes: many UI nodes, some holding
// e-mail addresses, bearer tokens and deny-listed text.
std::string snapshotDocument(size_t target) {
  std::string s =
      "{\"id\":\"snapshot-1\",\"timestampMs\":1767225600000,\"activePackage\":\"com.example.shop\","
      "\"activeActivity\":\".MainActivity\",\"nodes\":[";
  for (int i = 0; s.size() < target; ++i) {
    std::string n = std::to_string(i);
    if (i > 0) s += ",";
    std::string text;
    // Eight-way rotation: cases 0 to 3 hold e-mail, bearer or "Internal" text, and the other four
    // of each eight nodes hold plain text with a multi-byte character.
    switch (i % 8) {
      case 0: text = "contact user" + n + "@example.com"; break;
      case 1: text = "user" + n + "@example.com"; break;
      case 2: text = "Authorization: Bearer abc" + n; break;
      case 3: text = "Internal build " + n; break;
      default: text = "Item number " + n + " \xe2\x80\x94 in stock"; break;
    }
    // The y value is 120 + i % 1800; for node 2,000 it is 320.
    s += "{\"stableId\":\"node-" + n +
         "\",\"className\":\"android.widget.TextView\",\"resourceId\":"
         "\"com.example.shop:id/row_" +
         n + "\",\"text\":\"" + text + "\",\"contentDesc\":\"row " + n +
         "\",\"bounds\":{\"x\":0,\"y\":" + std::to_string(120 + i % 1800) +
         ",\"width\":1080,\"height\":96},\"enabled\":true,\"visible\":true,\"selected\":false}";
  }
  // Fields after the node array close the document.
  s += "],\"viewport\":{\"width\":1080,\"height\":2400},\"displayDensityDpi\":420}";
  return s;
}

// The heap set up as the program sets it up: the memory of one document's
// values is reused for the next, not mapped afresh.
void BM_ParseScenario(benchmark::State& state) {
  // Called before the document is built and before the loop, so every parse in the loop runs on
  // the heap set up this way.
  vyx::memory::retainFreedMemory();
  // 16 MiB, that is 16,777,216 bytes of input per parse.
  const std::string doc = scenarioDocument(16u << 20);
  for (auto _ : state) {
    // The parsed value is destroyed at the end of each iteration, freeing its memory for the next
    // parse.
    auto v = vyx::json::parse(doc);
    if (!v) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_ParseScenario)->Unit(benchmark::kMillisecond);

void BM_WriteSnapshotRedacted(benchmark::State& state) {
  // 5 MiB, parsed once outside the loop, so only the redacting write is timed.
  const std::string doc = snapshotDocument(5u << 20);
  auto v = vyx::json::parse(doc);
  if (!v) {
    state.SkipWithError("parse failed");
    return;
  }
  // The allow entry "internal docs" contains the deny entry "internal".
  const std::string deny[] = {"internal", "secret project"};
  const std::string allow[] = {"internal docs"};
  const vyx::redaction::TextRules rules{deny, allow};
  // One writer reused across iterations and cleared at the start of each.
  vyx::StringWriter w;
  size_t written = 0;
  for (auto _ : state) {
    w.clear();
    // An empty string is passed as the path of the root value.
    if (!vyx::redaction::writeJsonValueRedacted(w, *v, "", rules)) state.SkipWithError("write failed");
    // Keeps the output size of the last iteration for the outputBytes counter.
    written = w.str().size();
    benchmark::DoNotOptimize(w.str().data());
  }
  state.counters["outputBytes"] = static_cast<double>(written);
  // The throughput counts input document bytes, not the output size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_WriteSnapshotRedacted)->Unit(benchmark::kMillisecond);

}  // namespace
