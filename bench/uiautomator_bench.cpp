// One observation's work on a large screen: reading a 5,000-node uiautomator
// dump, and reading it plus writing the trace's redacted snapshot JSON.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/memory.hpp"
#include "devices/uiautomator.hpp"
#include "trace/trace.hpp"

namespace {

// Used both to size the dump and as the node count a scan must return, so the two cannot drift
// apart.
constexpr int kNodes = 5000;

// A dump as a device writes it: rows of nine widgets under one root, every
// attribute uiautomator writes, some values with entities, e-mail addresses
// and secrets for the redaction to find.
std::string dump(int nodes) {
  std::string s = "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation=\"0\">";
  auto node = [&s](int i, const std::string& cls, const std::string& text, const std::string& rid,
                   const std::string& desc, bool leaf) {
    // Rows sit in twenty 96-pixel bands from y=120; for i=25 the band is 25%20=5, so bounds read
    // [0,600][1080,696].
    const std::string y = std::to_string(120 + (i % 20) * 96);
    // The index runs 0 to 8, every third node is clickable and every fiftieth is selected, so
    // attribute values vary across the dump.
    s += "<node index=\"" + std::to_string(i % 9) + "\" text=\"" + text + "\" resource-id=\"" + rid + "\" class=\"" +
         cls + "\" package=\"com.example.shop\" content-desc=\"" + desc +
         "\" checkable=\"false\" checked=\"false\" clickable=\"" + (i % 3 == 0 ? "true" : "false") +
         "\" enabled=\"true\" focusable=\"false\" focused=\"false\" scrollable=\"false\" long-clickable=\"false\" "
         "password=\"false\" selected=\"" +
         (i % 50 == 0 ? "true" : "false") + "\" bounds=\"[0," + y + "][1080," +
         std::to_string(120 + (i % 20) * 96 + 96) + "]\"" + (leaf ? " />" : ">");
  };
  // Node 0 is the root, so rows start at 1.
  node(0, "android.widget.FrameLayout", "", "", "", false);
  int i = 1;
  // Each pass writes one row container and up to nine leaves, ten nodes in all. For 5000 nodes,
  // 499 full rows bring the count to 4991, and the last row holds only 8 leaves. The count
  // therefore lands on exactly `nodes`.
  while (i < nodes) {
    node(i, "android.widget.LinearLayout", "", "com.example.shop:id/row", "", false);
    ++i;
    for (int k = 0; k < 9 && i < nodes; ++k, ++i) {
      const std::string n = std::to_string(i);
      switch (k) {
        case 0:
          node(i, "android.widget.TextView", "Fish &amp; Chips No. " + n, "com.example.shop:id/title", "", true);
          break;
        case 1:
          node(i, "android.widget.TextView", "&quot;Today&quot; only &lt;3", "com.example.shop:id/subtitle", "", true);
          break;
        case 2:
          node(i, "android.widget.TextView", "user" + n + "@example.com", "com.example.shop:id/email", "", true);
          break;
        case 3: node(i, "android.widget.EditText", "hunter" + n, "com.example.shop:id/password", "", true); break;
        case 4: node(i, "android.widget.ImageView", "", "com.example.shop:id/thumb", "Photo of item " + n, true); break;
        case 5: node(i, "android.widget.Button", "Add to basket", "com.example.shop:id/add_" + n, "", true); break;
        case 6: node(i, "android.widget.TextView", "Internal build " + n, "", "", true); break;
        case 7: node(i, "android.widget.TextView", "12,99 \xe2\x82\xac", "com.example.shop:id/price", "", true); break;
        default: node(i, "android.view.View", "", "", "", true); break;
      }
    }
    // Closes the row container even when the node limit cut the row short.
    s += "</node>";
  }
  // Closes the root, which the loop leaves open.
  s += "</node></hierarchy>";
  return s;
}

// Both with the heap set up as the program sets it up.
void BM_ScanDump5000(benchmark::State& state) {
  vyx::memory::retainFreedMemory();
  const std::string xml = dump(kNodes);
  // The dump is built once outside the loop, so only scanning is timed.
  for (auto _ : state) {
    vyx::NodeText text;
    auto nodes = vyx::uiautomator::scanNodes(xml, text);
    // The dump holds exactly kNodes node elements, so any other count means the scan dropped or
    // invented nodes.
    if (!nodes || nodes->size() != kNodes) state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(nodes);
  }
  state.counters["dumpBytes"] = static_cast<double>(xml.size());
}
BENCHMARK(BM_ScanDump5000)->Unit(benchmark::kMillisecond);

// Read plus written into a trace as snapshot-1.json, with the redaction
// rules of a typical configuration.
void BM_ScanAndWriteSnapshot5000(benchmark::State& state) {
  vyx::memory::retainFreedMemory();
  const std::string xml = dump(kNodes);
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp fills in the trailing XXXXXX in place, which is why the writable buffer of `dir` is
  // passed. An unset or empty TMPDIR falls back to /tmp.
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/vyx-uiautomator-bench-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  vyx::TraceOptions options;
  // The dump's rows carry texts beginning "Internal build" and resource ids ending "id/email", so
  // these rules have material to act on.
  options.denylistText = {"internal", "secret project"};
  options.allowlistText = {"internal docs"};
  options.denylistResourceIds = {"id/email"};
  auto trace = vyx::TraceWriter::create(dir + "/trace", options);
  if (!trace) {
    state.SkipWithError("trace set-up failed");
    return;
  }
  for (auto _ : state) {
    vyx::NodeText text;
    // Each pass scans again, because the nodes are moved into the snapshot below.
    auto nodes = vyx::uiautomator::scanNodes(xml, text);
    if (!nodes) state.SkipWithError("scan failed");
    vyx::ObservationSnapshot snap;
    snap.id = "snapshot-1";
    snap.nodes = std::move(*nodes);
    if (!trace->writeSnapshot(snap)) state.SkipWithError("write failed");
  }
  // The snapshot id is the same on every pass, so the size is read once after the loop from the
  // artifact path that id names.
  state.counters["jsonBytes"] =
      static_cast<double>(std::filesystem::file_size(dir + "/trace/artifacts/snapshot-1.json"));
  // The error_code overload keeps a failed removal from throwing out of the benchmark.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_ScanAndWriteSnapshot5000)->Unit(benchmark::kMillisecond);

}  // namespace
