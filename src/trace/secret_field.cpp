/*
 * Decides whether names on a screen element mark it as secret, using deny and allow lists and a
 * set of sensitive words. judgeName does the one list check. The helpers apply it to ids and
 * content descriptions, apply the sensitive-word test to texts, and apply a class-name test to
 * class names. isSecretField ORs the selector's verdict with the node's, so either one alone makes
 * the field secret.
 */
#include "trace/secret_field.hpp"

#include <optional>

#include "base/text.hpp"
#include "trace/redaction.hpp"

namespace vyx::secret_field {

namespace {

constexpr std::string_view kSecureTextField = "SecureTextField";

bool anyContained(std::string_view name, std::span<const std::string> entries) {
  for (const std::string& entry : entries) {
    if (!entry.empty() && text::containsAsciiFolded(name, entry)) return true;
  }
  return false;
}

bool namesSecret(const ResourceIdLists& lists, std::optional<std::string_view> name) {
  return name && judgeName(lists, *name).secret;
}

bool textNamesSecret(std::optional<std::string_view> text) { return text && redaction::isSensitiveKeyName(*text); }

bool classNamesSecret(std::optional<std::string_view> className) {
  return className && text::containsAsciiFolded(*className, kSecureTextField);
}

bool selectorNamesSecret(const ResourceIdLists& lists, const Selector& s) {
  return namesSecret(lists, s.resourceId) || namesSecret(lists, s.contentDesc) ||
         namesSecret(lists, s.contentDescContains) || textNamesSecret(s.text) || textNamesSecret(s.textContains) ||
         classNamesSecret(s.className);
}

// The password flag decides alone. Otherwise the node is judged on the same kinds of names as a
// selector, without the contains variants that only a selector carries.
bool nodeNamesSecret(const ResourceIdLists& lists, const UiNode& node) {
  return node.password || namesSecret(lists, node.resourceId) || namesSecret(lists, node.contentDesc) ||
         textNamesSecret(node.text) || classNamesSecret(node.className);
}

}  // namespace

NameRule judgeName(const ResourceIdLists& lists, std::string_view name) {
  const bool allowed = anyContained(name, lists.allow);
  const bool denied = anyContained(name, lists.deny);
  // Allow wins over both deny and the sensitive words. A name matching both an allowed and a
  // denied entry gives {false, false}. One matching only a denied entry gives {true, true}. One
  // holding only a sensitive word gives {true, false}, so its texts are hidden but the id itself
  // stays visible.
  return {!allowed && (denied || redaction::isSensitiveKeyName(name)), denied && !allowed};
}

bool isSecretField(const ResourceIdLists& lists, const Selector* selector, const UiNode* node) {
  return (selector != nullptr && selectorNamesSecret(lists, *selector)) ||
         (node != nullptr && nodeNamesSecret(lists, *node));
}

}  // namespace vyx::secret_field
