/*
 * Builds a starter scenario from a recorded trace directory and writes it through the output
 * guard. draftFromTrace opens the trace once and reads everything beneath that descriptor: first
 * the manifest, then the artifacts directory, then one snapshot picked by sourceSnapshotName. The
 * visible, enabled nodes of that snapshot give up to kMaxSelectors assertions, and with
 * includeActions the event log is replayed into leading steps. scenarioDocument assembles the
 * whole JSON text in memory; only after the size and interrupt checks is the output resolved or
 * re-guarded and written. Warnings from selector choice and replay share one replay::Warnings
 * collector.
 */
#include "authoring/draft.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "base/files.hpp"
#include "base/limits.hpp"
#include "base/paths.hpp"
#include "base/signals.hpp"
#include "base/text.hpp"
#include "base/writer.hpp"
#include "json/json.hpp"
#include "json/json_writer.hpp"
#include "trace/output_guard.hpp"
#include "trace/trace_files.hpp"
#include "trace/trace_layout.hpp"

namespace vyx::draft {

namespace {

// A name counts as a snapshot only when both halves match, e.g. "snapshot-12.json".
constexpr std::string_view kSnapshotPrefix = "snapshot-";
constexpr std::string_view kSnapshotSuffix = ".json";

// What the manifest says, each value only when it has the expected type.
struct ManifestInfo {
  // Absent when the manifest key is missing, is not a string, or is empty.
  std::optional<std::string> scenarioName;
  std::optional<std::string> appId;
  // Starts at the trace layout's default and is replaced only by a non-empty string from the
  // manifest.
  std::string eventsPath{trace_layout::kEventsFile};
  std::string artifactsDir{trace_layout::kArtifactsDir};
  // Set only for a non-negative integer. Any other value leaves it empty, and the directory
  // listing then decides which snapshot is used.
  std::optional<uint64_t> snapshotCount;
};

// Copies the key's string only when it exists, is a string and is non-empty. An empty string is
// treated as absent, so callers fall back to their defaults.
std::optional<std::string> nonEmptyString(const json::Value& object, std::string_view key) {
  const json::Value* v = object.get(key);
  if (v == nullptr || !v->isString() || v->string.empty()) return std::nullopt;
  return v->string;
}

// Errors from reading or parsing the manifest propagate. A field of the wrong type never fails; it
// only leaves that field's default in place.
Expected<ManifestInfo> readManifest(int trace) {
  VYX_TRY_ASSIGN(auto root, trace_files::readManifestObjectBeneath(trace));
  ManifestInfo info;
  info.scenarioName = nonEmptyString(root, "scenarioName");
  info.appId = nonEmptyString(root, "appId");
  if (auto events = nonEmptyString(root, "eventsPath")) info.eventsPath = std::move(*events);
  if (auto artifacts = nonEmptyString(root, "artifactsDir")) info.artifactsDir = std::move(*artifacts);
  if (const json::Value* count = root.get("snapshotCount");
      count != nullptr && count->isInteger() && count->integer >= 0) {
    info.snapshotCount = static_cast<uint64_t>(count->integer);
  }
  return info;
}

// The number of a snapshot artifact name "snapshot-<n>.json".
std::optional<uint64_t> snapshotNumber(std::string_view name) {
  if (!name.starts_with(kSnapshotPrefix) || !name.ends_with(kSnapshotSuffix)) return std::nullopt;
  // Keeps the prefix and suffix removals from overlapping; "snapshot-12.json" leaves "12" to
  // parse.
  if (name.size() < kSnapshotPrefix.size() + kSnapshotSuffix.size()) return std::nullopt;
  name.remove_prefix(kSnapshotPrefix.size());
  name.remove_suffix(kSnapshotSuffix.size());
  // A middle part that text::parseGroupedUnsigned rejects means the name is not a snapshot.
  return text::parseGroupedUnsigned(name);
}

// Owns a DIR stream and calls closedir exactly once. Copying is deleted so no second owner can
// close it again. closedir also closes the descriptor the stream wraps.
class Dir {
 public:
  explicit Dir(DIR* d) : d_(d) {}
  ~Dir() {
    if (d_ != nullptr) ::closedir(d_);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  DIR* get() const { return d_; }

 private:
  DIR* d_;
};

// DT_REG is accepted at once, and any other known type, including DT_LNK, is rejected. Only
// DT_UNKNOWN, which some filesystems report, falls back to fstatat. AT_SYMLINK_NOFOLLOW there
// makes a link still count as a link rather than as its target.
bool isRegularFile(int dir, const dirent& entry) {
  if (entry.d_type == DT_REG) return true;
  if (entry.d_type != DT_UNKNOWN) return false;
  struct stat st{};
  return ::fstatat(dir, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// The artifacts directory, opened beneath the trace directory: a link or a
// path out of the trace is a missing directory (FileNotFound).
Expected<Fd> openArtifacts(int trace, std::string_view artifactsDir) {
  // An error that trace_files::namesNothingInside recognizes becomes FileNotFound; every other
  // error passes through unchanged.
  auto dir = trace_files::openBeneath(trace, trace_files::manifestRelative(artifactsDir), O_RDONLY | O_DIRECTORY);
  if (!dir) return fail(trace_files::namesNothingInside(dir.error()) ? Error::FileNotFound : dir.error());
  return dir;
}

// The name of the snapshot file with the largest number among the regular
// files of the artifacts directory; of equal numbers the one listed first.
Expected<std::string> newestListedSnapshot(int artifacts) {
  // fdopendir takes over the descriptor it is given, and closedir later closes it. Listing a
  // duplicate therefore leaves the caller's artifacts descriptor open for the snapshot read that
  // follows.
  int listFd = ::dup(artifacts);
  if (listFd < 0) return fail(errorFromErrno(errno, Error::SystemResources));
  Dir dir(::fdopendir(listFd));
  if (dir.get() == nullptr) {
    ::close(listFd);
    return fail(errorFromErrno(errno, Error::Unexpected));
  }
  std::optional<uint64_t> best;
  std::string bestName;
  for (;;) {
    // readdir returns null both at the end of the directory and on failure. errno is cleared
    // before each call so that only a non-zero errno marks a failure.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(errorFromErrno(errno, Error::Unexpected));
      break;
    }
    auto number = snapshotNumber(entry->d_name);
    // The cheap name test runs before any stat: non-snapshot names, and numbers not strictly above
    // the current best, are skipped. Of equal numbers the first one listed therefore stays. A
    // listing of snapshot-2, snapshot-10, snapshot-3 picks snapshot-10.
    if (!number || (best && *number <= *best)) continue;
    if (!isRegularFile(artifacts, *entry)) continue;
    best = number;
    bestName = entry->d_name;
  }
  // There is no regular snapshot file at all in the directory.
  if (!best) return fail(Error::SemanticSnapshotMissing);
  return bestName;
}

// The name, inside the artifacts directory, of the snapshot to draft from.
// The counted snapshot is taken only when it is a regular file there (a
// link is passed over, as the listing passes links over).
Expected<std::string> sourceSnapshotName(int artifacts, std::optional<uint64_t> snapshotCount) {
  // Fast path: a count of 4 tries "snapshot-4.json" directly. A count of 0, no count, or a counted
  // entry that is not a regular file (missing, a link, a directory) falls back to scanning the
  // listing.
  if (snapshotCount && *snapshotCount > 0) {
    std::string counted = std::string(kSnapshotPrefix) + std::to_string(*snapshotCount) + std::string(kSnapshotSuffix);
    struct stat st{};
    if (::fstatat(artifacts, counted.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) return counted;
  }
  return newestListedSnapshot(artifacts);
}

enum class SelectorKind { resourceId, contentDesc, text };

// The same key is used twice: as the field read from a snapshot node and as the selector key
// written into the assertion. The trailing return covers enum values outside the three listed.
std::string_view selectorKey(SelectorKind kind) {
  switch (kind) {
    case SelectorKind::resourceId: return "resourceId";
    case SelectorKind::contentDesc: return "contentDesc";
    case SelectorKind::text: return "text";
  }
  return "text";
}

struct SelectorCandidate {
  std::string value;
  SelectorKind kind;
};

// The first non-empty "resourceId", "contentDesc" or "text" of the object.
std::optional<SelectorCandidate> firstSelectorValue(const json::Value* object) {
  if (object == nullptr || !object->isObject()) return std::nullopt;
  for (SelectorKind kind : {SelectorKind::resourceId, SelectorKind::contentDesc, SelectorKind::text}) {
    if (auto value = nonEmptyString(*object, selectorKey(kind))) return SelectorCandidate{std::move(*value), kind};
  }
  return std::nullopt;
}

// Only a JSON boolean true counts. A string "true" or the number 1 is false.
bool isTrue(const json::Value& node, std::string_view key) {
  const json::Value* v = node.get(key);
  return v != nullptr && v->isBool() && v->boolean;
}

// Up to three selectors from the visible, enabled nodes, in node order:
// the node's "selector", then its "source", then its own fields.
std::vector<SelectorCandidate> chooseSelectors(const json::Value& nodes, replay::Warnings& warnings) {
  std::vector<SelectorCandidate> out;
  bool classOnlySeen = false;
  for (const json::Value& node : nodes.array) {
    // Scanning stops once three selectors are found. Later nodes are not examined, so they add
    // neither selectors nor the class-only warning.
    if (out.size() >= kMaxSelectors) break;
    if (!node.isObject() || !isTrue(node, "visible") || !isTrue(node, "enabled")) continue;
    auto candidate = firstSelectorValue(node.get("selector"));
    if (!candidate) candidate = firstSelectorValue(node.get("source"));
    if (!candidate) candidate = firstSelectorValue(&node);
    if (!candidate) {
      // A visible, enabled node with no usable field in any of the three places sets the flag. It
      // produces one class-only warning after the loop, however many such nodes there are.
      classOnlySeen = true;
      continue;
    }
    bool known = false;
    // Duplicates are matched on kind and value together. The same string under resourceId and
    // under text counts as two different selectors.
    for (const SelectorCandidate& c : out) known = known || (c.kind == candidate->kind && c.value == candidate->value);
    if (known) continue;
    if (candidate->kind == SelectorKind::text) warnings.add(kTextSelectorWarning);
    out.push_back(std::move(*candidate));
  }
  if (classOnlySeen) warnings.add(kClassOnlyWarning);
  return out;
}

Expected<std::vector<SelectorCandidate>> readSelectors(int artifacts, const std::string& snapshotName,
                                                       replay::Warnings& warnings) {
  // The read is capped at limits::kSnapshotReadBytes. A snapshot that is not a JSON object, or
  // that lacks a "nodes" array, is InvalidSemanticSnapshot.
  VYX_TRY_ASSIGN(auto text, trace_files::readFileBeneath(artifacts, snapshotName, limits::kSnapshotReadBytes));
  VYX_TRY_ASSIGN(auto root, json::parseValue(text));
  if (!root.isObject()) return fail(Error::InvalidSemanticSnapshot);
  const json::Value* nodes = root.get("nodes");
  if (nodes == nullptr || !nodes->isArray()) return fail(Error::InvalidSemanticSnapshot);
  return chooseSelectors(*nodes, warnings);
}

// {"name":..[,"appId":..],"steps":[<replayed steps or launch>,{"action":"snapshot"},<assertions>]}
std::string scenarioDocument(const OwnedDraft& draft, const std::vector<std::string>& replayed,
                             const std::vector<SelectorCandidate>& selectors) {
  // Replayed steps are inserted as raw JSON text, and a single launch step stands in when there
  // are none. Two replayed steps and three selectors give 2 + 1 + 3 = 6 steps, the same count
  // draftFromTrace stores in stepCount.
  StringWriter out;
  JsonObjectWriter doc(out);
  doc.str("name", draft.name).optStr("appId", draft.appId);
  doc.value("steps", [&](Writer& w) {
    JsonArrayWriter steps(w);
    if (replayed.empty()) steps.raw(R"({"action":"launch"})");
    for (const std::string& step : replayed) steps.raw(step);
    steps.raw(R"({"action":"snapshot"})");
    for (const SelectorCandidate& c : selectors) {
      steps.value([&](Writer& sw) {
        JsonObjectWriter assertion(sw);
        assertion.str("action", "assertVisible").value("selector", [&](Writer& selw) {
          JsonObjectWriter selector(selw);
          selector.str(selectorKey(c.kind), c.value);
          return selector.finish();
        });
        return assertion.finish();
      });
    }
    return steps.finish();
  });
  (void)doc.finish();  // memory: cannot fail
  (void)out.writeByte('\n');
  // The document text, ending in a line feed.
  return out.take();
}

}  // namespace

// Both options are checked here too, because a caller may resolve the output before drafting.
// Passing the trace as SourceTrace lets the guard refuse an output that would land on that trace.
Expected<output::Target> resolveOutput(const DraftOptions& options) {
  if (!options.traceDir) return fail(Error::MissingTraceDir);
  if (!options.out) return fail(Error::MissingDraftOut);
  return output_guard::resolve(*options.out, output::generatedFile(options.force),
                               output_guard::SourceTrace{*options.traceDir});
}

Expected<OwnedDraft> draftFromTrace(const DraftOptions& options, std::optional<output::Target> out) {
  if (!options.traceDir) return fail(Error::MissingTraceDir);
  if (!options.out) return fail(Error::MissingDraftOut);
  const std::string& traceDir = *options.traceDir;

  // Everything is read beneath the trace directory, opened once.
  Fd opened;
  // The trace path is opened only when no descriptor was supplied. `opened` then owns it until the
  // function returns; a supplied descriptor is borrowed and not closed here.
  if (!options.openTraceDir) {
    VYX_TRY_ASSIGN(opened, trace_files::openDirectory(traceDir));
  }
  const int trace = options.openTraceDir ? *options.openTraceDir : opened.get();

  VYX_TRY_ASSIGN(auto manifest, readManifest(trace));
  VYX_TRY_ASSIGN(auto artifacts, openArtifacts(trace, manifest.artifactsDir));
  VYX_TRY_ASSIGN(auto snapshotName, sourceSnapshotName(artifacts.get(), manifest.snapshotCount));

  replay::Warnings warnings;
  VYX_TRY_ASSIGN(auto selectors, readSelectors(artifacts.get(), snapshotName, warnings));
  // Closes the artifacts directory once the selectors are read. The replay below works from the
  // trace descriptor alone.
  artifacts.reset();

  OwnedDraft draft;
  std::vector<std::string> replayed;
  if (options.includeActions) {
    // The replay adds its warnings to the same collector that already holds the selector warnings.
    VYX_TRY_ASSIGN(auto replay, replay::replayTraceEvents(trace, manifest.eventsPath, warnings));
    replayed = std::move(replay.steps);
    draft.replay = replay.stats;
  }

  draft.out = *options.out;
  draft.traceDir = traceDir;
  // Built from the path given, not from the descriptor, so it names the snapshot as the caller
  // refers to the trace.
  draft.sourceSnapshot = paths::joinOnce(paths::joinOnce(traceDir, manifest.artifactsDir), snapshotName);
  if (options.name) {
    draft.name = *options.name;
  } else if (manifest.scenarioName) {
    // A manifest scenarioName of "login" gives "draft from login".
    draft.name = "draft from " + *manifest.scenarioName;
  } else {
    draft.name = "draft from trace";
  }
  // The option overrides the manifest's value. When both are absent, optStr leaves appId out of
  // the document.
  draft.appId = options.appId ? options.appId : manifest.appId;
  draft.selectorCount = selectors.size();
  // Mirrors scenarioDocument: with no replay and two selectors the count is 1 + 1 + 2 = 4.
  draft.stepCount = (replayed.empty() ? 1 : replayed.size()) + 1 + selectors.size();

  std::string document = scenarioDocument(draft, replayed, selectors);
  // The scenario reader refuses files this large. With validation the
  // caller reports it; without, such a draft is not written at all.
  if (document.size() >= limits::kScenarioBytes && !options.validate) return fail(Error::StreamTooLong);
  // A program told to stop writes no draft it has not begun.
  if (signals::interrupted()) return fail(Error::Interrupted);
  if (out) {
    // Resolved before the trace was written: what holds it may have changed.
    VYX_TRY(output_guard::check(*out, output_guard::SourceTrace{traceDir}));
  } else {
    VYX_TRY_ASSIGN(auto resolved, resolveOutput(options));
    out.emplace(std::move(resolved));
  }
  // Read before the target is moved into the write.
  draft.outIsStandardOutput = out->isStandardOutput();
  VYX_TRY(output::writeGeneratedFile(std::move(*out), document));

  // Reached only after a successful write, so a failed draft returns no warnings. The review
  // warning is always added; the no-selector warning is added only when nothing was found.
  warnings.add(kReviewWarning);
  if (selectors.empty()) warnings.add(kNoSelectorsWarning);
  draft.warnings = warnings.take();
  return draft;
}

}  // namespace vyx::draft
