#pragma once
// Which elements of a screen hold secrets, by the names they carry and by
// what the configuration's resource-id lists say: a node whose texts a
// trace hides, and a field whose typed text a trace hides.

#include <span>
#include <string>
#include <string_view>

#include "model/types.hpp"

namespace vyx::secret_field {

// The configuration's denylistResourceIds and allowlistResourceIds,
// referred to (not copied).
struct ResourceIdLists {
  std::span<const std::string> deny;
  std::span<const std::string> allow;
};

// What the lists say of one name of an element (a resource id, or an iOS
// accessibility identifier, which arrives as a content description). List
// entries occur anywhere in the name, ASCII letters compared without case;
// an empty entry never does.
struct NameRule {
  // It names a secret: one of the sensitive words or a denied entry
  // occurs in it, and no allowed entry does.
  bool secret = false;
  // A denied entry occurs in it, and no allowed entry does.
  bool denied = false;
};
NameRule judgeName(const ResourceIdLists& lists, std::string_view name);

// Whether text typed into a field is secret. The field is the one
// `selector` picks (nullptr: typed into whatever has the focus) and, when
// the action saw it, the node it went into (nullptr: the device found it
// itself). Either one names it secret by:
// - a name (the selector's id, contentDesc or contentDescContains; the
//   node's resource id or content description) judged secret above;
// - a text (the selector's text or textContains; the node's text, which
//   for an empty field is its hint) holding one of the sensitive words;
// - a class that names a secure text field ("SecureTextField" in it, ASCII
//   letters compared without case);
// - for the node, its password flag.
// Hiding a plain text costs a skipped step in a draft; missing a secret
// puts it into files that people share: when in doubt, it is secret.
bool isSecretField(const ResourceIdLists& lists, const Selector* selector, const UiNode* node);

}  // namespace vyx::secret_field
