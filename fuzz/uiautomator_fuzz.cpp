// The uiautomator dump reader: any bytes give nodes or MalformedAttribute;
// the nodes keep their promises (visible exactly when the bounds have an
// area), they are what the one-attribute-at-a-time readers make of each
// element, and their snapshot JSON reads back.
#include "base/writer.hpp"
#include "devices/uiautomator.hpp"
#include "fuzz_support.hpp"
#include "model/types.hpp"
#include "trace/trace.hpp"
#include "uiautomator_reference.hpp"

using namespace vyx;

namespace {

// Each "<node" element read attribute by attribute with the public readers.
Expected<std::vector<UiNode>> nodesOneAttributeAtATime(std::string_view xml, NodeText& text) {
  std::vector<UiNode> nodes;
  size_t pos = 0;
  while (true) {
    // An unterminated last "<node" ends the scan quietly with the nodes read so far; each
    // element's text runs only up to its first '>'.
    const size_t open = xml.find("<node", pos);
    if (open == std::string_view::npos) break;
    const size_t close = xml.find('>', open);
    if (close == std::string_view::npos) break;
    const std::string_view element = xml.substr(open, close - open);
    std::optional<std::string> values[5];
    const char* names[5] = {"class", "resource-id", "text", "content-desc", "bounds"};
    for (int k = 0; k < 5; ++k) {
      // The first attribute read that fails ends the whole scan with that error, and the nodes
      // already built are dropped.
      auto value = uiautomator::attrOwned(element, names[k]);
      if (!value) return fail(value.error());
      values[k] = std::move(*value);
    }
    UiNode& node = nodes.emplace_back();
    if (values[0]) node.className = text.keep(*values[0]);
    if (values[1]) node.resourceId = text.keep(*values[1]);
    // An empty text or content-desc stays unset, while an empty class or resource-id is kept as an
    // empty string.
    if (values[2] && !values[2]->empty()) node.text = text.keep(*values[2]);
    if (values[3] && !values[3]->empty()) node.contentDesc = text.keep(*values[3]);
    node.bounds = uiautomator::parseBounds(values[4] ? std::optional<std::string_view>(*values[4]) : std::nullopt);
    node.enabled = uiautomator::parseBoolAttr(element, "enabled", true);
    node.visible = node.bounds.width > 0 && node.bounds.height > 0;
    node.selected = uiautomator::parseBoolAttr(element, "selected", false);
    node.password = uiautomator::parseBoolAttr(element, "password", false);
    // The index is the node's position in the list, since emplace_back has already counted it: the
    // first node gets index 0.
    node.stableId = text.keep(uiautomator::stableId(node, nodes.size() - 1));
    pos = close + 1;
  }
  return nodes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NodeText text;
  NodeText expectedText;
  auto nodes = uiautomator::scanNodes(fuzz::asText(data, size), text);
  auto expected = nodesOneAttributeAtATime(fuzz::asText(data, size), expectedText);
  // The dump reader and the attribute-at-a-time reference must agree on success, and on success
  // give equal node lists.
  VYX_FUZZ_CHECK(nodes.has_value() == expected.has_value());
  if (nodes) VYX_FUZZ_CHECK(*nodes == *expected);
  if (!nodes) {
    // MalformedAttribute is the only error the dump reader may report for any input.
    VYX_FUZZ_CHECK(nodes.error() == Error::MalformedAttribute);
    return 0;
  }
  for (const UiNode& node : *nodes) {
    VYX_FUZZ_CHECK(node.bounds.width >= 0 && node.bounds.height >= 0);
    VYX_FUZZ_CHECK(node.visible == (node.bounds.width > 0 && node.bounds.height > 0));
    VYX_FUZZ_CHECK(!node.stableId.empty());
  }
  ObservationSnapshot snapshot;
  snapshot.id = "snapshot-1";
  snapshot.nodes = std::move(*nodes);
  StringWriter w;
  // The snapshot built from the nodes must serialize without error and parse back as JSON.
  VYX_FUZZ_CHECK(trace::writeSnapshotJson(w, snapshot).has_value());
  VYX_FUZZ_CHECK(fuzz::readsBack(w.str()));
  return 0;
}
