/*
 * Tests isSecretField, which marks a field as secret when the selector or the node it picked names
 * it so. Names match by secret words in any case, a class by a secure type in its name, and a node
 * also by its password flag. Resource-id deny entries count for names but not texts, and an allow
 * entry overrides both. judgeName reports whether a name is secret and, apart from that, whether
 * it matched the deny list.
 */
#include "trace/secret_field.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vyx::secret_field {
namespace {

// The deny entry has no secret word of its own, and the allow entry holds "token".
const std::vector<std::string> kDeny = {"pin_entry"};
const std::vector<std::string> kAllow = {"token_hint"};
const ResourceIdLists kLists{kDeny, kAllow};

// Builds a selector with one optional member set, named by a pointer to member.
Selector by(std::optional<std::string> Selector::* field, std::string value) {
  Selector s;
  s.*field = std::move(value);
  return s;
}

// Each way a selector, or the node it picked, names a field secret; and the
// names, texts and classes that do not.
TEST(SecretField, SelectorsAndNodesNameSecretFields) {
  struct Case {
    const char* what;
    std::optional<Selector> selector;
    std::optional<UiNode> node;
    bool secret;
  };
  UiNode plainNode;
  plainNode.resourceId = "com.x:id/notes";
  plainNode.text = "Notes";
  plainNode.className = "android.widget.EditText";
  // Copies the plain node and applies one change, so each case differs from a non-secret node in
  // one field.
  auto nodeWith = [&](auto change) {
    UiNode n = plainNode;
    change(n);
    return n;
  };
  const Case cases[] = {
      {"id with a word, any case", by(&Selector::resourceId, "x:id/PassWord"), {}, true},
      {"id with a denied entry", by(&Selector::resourceId, "x:id/pin_entry"), {}, true},
      {"an allowed entry saves the id", by(&Selector::resourceId, "x:id/token_hint"), {}, false},
      {"identifier as contentDesc", by(&Selector::contentDesc, "apiKeyField"), {}, true},
      {"contentDescContains denied", by(&Selector::contentDescContains, "pin_entry"), {}, true},
      {"text with a word (a hint)", by(&Selector::text, "Password"), {}, true},
      {"textContains with a word", by(&Selector::textContains, "secret"), {}, true},
      {"a denied entry is for names, not texts", by(&Selector::text, "pin_entry"), {}, false},
      {"secure class, any case", by(&Selector::className, "XCUIElementTypeSECURETextField"), {}, true},
      {"plain selector", by(&Selector::text, "Notes"), {}, false},
      {"empty selector", Selector{}, {}, false},
      {"plain node", Selector{}, plainNode, false},
      {"node password flag", Selector{}, nodeWith([](UiNode& n) { n.password = true; }), true},
      {"node id", Selector{}, nodeWith([](UiNode& n) { n.resourceId = "x:id/auth_code"; }), true},
      {"node id allowed", Selector{}, nodeWith([](UiNode& n) { n.resourceId = "x:id/token_hint"; }), false},
      {"node content description", Selector{}, nodeWith([](UiNode& n) { n.contentDesc = "Cookie consent"; }), true},
      {"node text", Selector{}, nodeWith([](UiNode& n) { n.text = "Your bearer code"; }), true},
      {"node class", Selector{}, nodeWith([](UiNode& n) { n.className = "XCUIElementTypeSecureTextField"; }), true},
      {"plain selector, secret node", by(&Selector::text, "Notes"), nodeWith([](UiNode& n) { n.password = true; }),
       true},
  };
  for (const Case& c : cases) {
    // A missing selector or node is passed as nullptr.
    EXPECT_EQ(isSecretField(kLists, c.selector ? &*c.selector : nullptr, c.node ? &*c.node : nullptr), c.secret)
        << c.what;
  }
  EXPECT_FALSE(isSecretField(kLists, nullptr, nullptr));
}

TEST(SecretField, NameRuleOfTheResourceIdLists) {
  EXPECT_EQ(judgeName(kLists, "x:id/pin_entry").secret, true);
  EXPECT_EQ(judgeName(kLists, "x:id/pin_entry").denied, true);
  // "password" is secret by its word, but denied stays false because it reports only a deny-list
  // match.
  EXPECT_EQ(judgeName(kLists, "x:id/password").denied, false);
  // The name holds both the denied and the allowed entry, and the allow entry wins for both flags.
  EXPECT_EQ(judgeName(kLists, "x:id/pin_entry_token_hint").secret, false);
  EXPECT_EQ(judgeName(kLists, "x:id/pin_entry_token_hint").denied, false);
  const std::vector<std::string> empty = {""};
  // A deny list holding only an empty entry leaves "x:id/notes" not secret.
  EXPECT_FALSE(judgeName({empty, {}}, "x:id/notes").secret);
}

}  // namespace
}  // namespace vyx::secret_field
