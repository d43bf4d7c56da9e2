/*
 * Finds, for a configuration load error, the JSON path of the member that caused it. explain maps
 * each error to one search, and each search walks the root and then its sections in a fixed order,
 * returning the first offending member as a "$"-rooted path built by memberPath and itemPath.
 * Member searches reach sections through section(), so a section that is absent or not an object
 * is skipped there and left to the ...MustBeObject searches. The platform string and bool member
 * names are listed here; the other key lists come from the loader's config lists.
 */
#include "authoring/config_diagnostics.hpp"

#include <span>

#include "model/config.hpp"

namespace vyx::config_diagnostics {

namespace {

using Names = std::span<const std::string_view>;

// StringOrNull also accepts null, so an explicitly null optional string is never reported; Bool
// accepts only true and false.
enum class Expect { StringOrNull, Bool };

constexpr std::string_view kPlatformStrings[] = {"defaultDevice",   "smokeScenario",  "traceDir",        "avdName",
                                                 "restoreSnapshot", "avdSystemImage", "avdDeviceProfile"};
constexpr std::string_view kPlatformBools[] = {"enabled", "resetBeforeRun", "waitReady", "createAvdIfMissing"};
constexpr std::string_view kPlatforms[] = {"android", "ios"};

bool matches(const json::Value& v, Expect kind) {
  return kind == Expect::Bool ? v.isBool() : (v.isString() || v.isNull());
}

// memberPath("$", "android") gives "$.android", and nesting it with "avdName" gives
// "$.android.avdName".
std::string memberPath(std::string_view prefix, std::string_view name) {
  std::string out(prefix);
  out += '.';
  out += name;
  return out;
}

// itemPath("$.redaction.list", 2) gives "$.redaction.list[2]".
std::string itemPath(std::string_view prefix, size_t index) {
  std::string out(prefix);
  out += '[';
  out += std::to_string(index);
  out += ']';
  return out;
}

// The root member when it is present and an object.
const json::Value* section(const json::Value& root, std::string_view key) {
  const json::Value* v = root.get(key);
  return v != nullptr && v->isObject() ? v : nullptr;
}

bool known(std::string_view name, Names names) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

// The first member, in document order, whose name is not listed.
Path unknownInObject(const json::Value& object, std::string_view prefix, Names names) {
  // Members are visited in document order, and a key that appears twice is checked each time.
  for (const json::Member& m : object.object) {
    if (!known(m.key, names)) return memberPath(prefix, m.key);
  }
  return std::nullopt;
}

Path unknownInNestedObject(const json::Value& root, std::string_view key, Names names) {
  const json::Value* s = section(root, key);
  // The prefix is the section's own path, so an unknown member of android is reported as
  // "$.android.<name>".
  return s != nullptr ? unknownInObject(*s, memberPath("$", key), names) : std::nullopt;
}

// The first listed member, in list order, present with another kind.
Path fieldWithUnexpectedTag(const json::Value& root, std::string_view key, Names names, Expect kind) {
  const json::Value* s = section(root, key);
  if (s == nullptr) return std::nullopt;
  // Order follows the list, not the document, so when two members are wrong the one earlier in the
  // list wins.
  for (std::string_view name : names) {
    const json::Value* v = s->get(name);
    if (v != nullptr && !matches(*v, kind)) return memberPath(memberPath("$", key), name);
  }
  return std::nullopt;
}

// The path is taken verbatim from the caller rather than built from the key.
Path directFieldWithUnexpectedTag(const json::Value& object, std::string_view key, std::string_view path, Expect kind) {
  const json::Value* v = object.get(key);
  if (v != nullptr && !matches(*v, kind)) return std::string(path);
  return std::nullopt;
}

// The first script whose value is no string (or, when asked, is empty).
Path scriptValueWithUnexpectedTag(const json::Value& root, bool refuseEmpty) {
  const json::Value* s = section(root, "scripts");
  if (s == nullptr) return std::nullopt;
  // Every script is checked in document order; any key name is accepted, only the value's kind
  // matters.
  for (const json::Member& m : s->object) {
    if (!m.value.isString() || (refuseEmpty && m.value.string.empty())) return memberPath("$.scripts", m.key);
  }
  return std::nullopt;
}

// The first listed member of a section that is an empty string.
Path emptyNestedStringFieldPath(const json::Value& root, std::string_view key, Names names) {
  const json::Value* s = section(root, key);
  if (s == nullptr) return std::nullopt;
  for (std::string_view name : names) {
    const json::Value* v = s->get(name);
    if (v != nullptr && v->isString() && v->string.empty()) return memberPath(memberPath("$", key), name);
  }
  return std::nullopt;
}

// The first empty-string item of the redaction lists that are arrays.
Path emptyStringArrayItemPath(const json::Value& root) {
  const json::Value* s = section(root, "redaction");
  if (s == nullptr) return std::nullopt;
  // Lists that are not arrays, and items that are not strings, are skipped here;
  // findStringArrayFieldPath reports those.
  for (std::string_view list : config::kRedactionKeys) {
    const json::Value* v = s->get(list);
    if (v == nullptr || !v->isArray()) continue;
    for (size_t i = 0; i < v->array.size(); ++i) {
      const json::Value& item = v->array[i];
      if (item.isString() && item.string.empty()) return itemPath(memberPath("$.redaction", list), i);
    }
  }
  return std::nullopt;
}

}  // namespace

Path findUnknownFieldPath(const json::Value& root) {
  // The root is checked first, so an unknown top-level member wins over one inside a section.
  if (Path p = unknownInObject(root, "$", config::kRootKeys)) return p;
  for (std::string_view platform : kPlatforms) {
    if (Path p = unknownInNestedObject(root, platform, config::kSectionKeys)) return p;
  }
  if (Path p = unknownInNestedObject(root, "tools", config::kToolKeys)) return p;
  if (Path p = unknownInNestedObject(root, "artifacts", config::kArtifactKeys)) return p;
  return unknownInNestedObject(root, "redaction", config::kRedactionKeys);
}

Path findStringFieldPath(const json::Value& root) {
  // Order is scripts, appId, android, ios, tools: for {"appId":5,"android":{"avdName":true}} the
  // result is "$.appId".
  if (Path p = scriptValueWithUnexpectedTag(root, false)) return p;
  if (Path p = directFieldWithUnexpectedTag(root, "appId", "$.appId", Expect::StringOrNull)) return p;
  for (std::string_view platform : kPlatforms) {
    if (Path p = fieldWithUnexpectedTag(root, platform, kPlatformStrings, Expect::StringOrNull)) return p;
  }
  return fieldWithUnexpectedTag(root, "tools", config::kToolKeys, Expect::StringOrNull);
}

Path findNonEmptyStringFieldPath(const json::Value& root) {
  if (Path p = scriptValueWithUnexpectedTag(root, true)) return p;
  // Only an empty string appId is reported here; a non-string appId belongs to
  // findStringFieldPath.
  if (const json::Value* appId = root.get("appId"); appId != nullptr && appId->isString() && appId->string.empty()) {
    return std::string("$.appId");
  }
  for (std::string_view platform : kPlatforms) {
    if (Path p = emptyNestedStringFieldPath(root, platform, kPlatformStrings)) return p;
  }
  if (Path p = emptyNestedStringFieldPath(root, "tools", config::kToolKeys)) return p;
  // Empty redaction list items are checked last, after every section's string members.
  return emptyStringArrayItemPath(root);
}

Path firstObjectTypeFieldPath(const json::Value& root) {
  for (std::string_view platform : kPlatforms) {
    // android is checked before ios, so when both are malformed "$.android" is reported.
    if (Path p = objectTypeFieldPath(root, platform, memberPath("$", platform))) return p;
  }
  return std::nullopt;
}

Path findBoolFieldPath(const json::Value& root) {
  for (std::string_view platform : kPlatforms) {
    // Here null is a mismatch, unlike the StringOrNull checks.
    if (Path p = fieldWithUnexpectedTag(root, platform, kPlatformBools, Expect::Bool)) return p;
  }
  return fieldWithUnexpectedTag(root, "artifacts", config::kArtifactKeys, Expect::Bool);
}

Path objectTypeFieldPath(const json::Value& root, std::string_view key, std::string_view path) {
  const json::Value* v = root.get(key);
  // An absent member gives none; only a present member of another kind is reported.
  if (v != nullptr && !v->isObject()) return std::string(path);
  return std::nullopt;
}

Path findStringArrayFieldPath(const json::Value& root) {
  const json::Value* s = section(root, "redaction");
  if (s == nullptr) return std::nullopt;
  for (std::string_view list : config::kRedactionKeys) {
    const json::Value* v = s->get(list);
    if (v == nullptr) continue;
    std::string path = memberPath("$.redaction", list);
    // A present list that is no array is reported at its own path; otherwise the first non-string
    // item is, e.g. ["a",3] gives "...[1]".
    if (!v->isArray()) return path;
    for (size_t i = 0; i < v->array.size(); ++i) {
      if (!v->array[i].isString()) return itemPath(path, i);
    }
  }
  return std::nullopt;
}

Path explain(const json::Value& root, Error error) {
  switch (error) {
    case Error::ConfigUnknownField: return findUnknownFieldPath(root);
    case Error::MissingConfigSchemaVersion:
    case Error::ConfigSchemaVersionMustBeInteger:
    // The three schema-version errors share one fixed path and need no search.
    case Error::UnsupportedConfigVersion: return std::string("$.schemaVersion");
    case Error::ConfigFieldMustBeString: return findStringFieldPath(root);
    case Error::ConfigFieldMustBeNonEmptyString: return findNonEmptyStringFieldPath(root);
    case Error::ConfigPlatformMustBeObject: return firstObjectTypeFieldPath(root);
    case Error::ConfigFieldMustBeBool: return findBoolFieldPath(root);
    case Error::ConfigToolsMustBeObject: return objectTypeFieldPath(root, "tools", "$.tools");
    case Error::ConfigArtifactsMustBeObject: return objectTypeFieldPath(root, "artifacts", "$.artifacts");
    case Error::ConfigRedactionMustBeObject: return objectTypeFieldPath(root, "redaction", "$.redaction");
    case Error::ConfigFieldMustBeStringArray: return findStringArrayFieldPath(root);
    case Error::ConfigScriptsMustBeObject: return objectTypeFieldPath(root, "scripts", "$.scripts");
    // Errors without a search here give no path.
    default: return std::nullopt;
  }
}

}  // namespace vyx::config_diagnostics
