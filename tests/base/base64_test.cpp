// Strict standard Base64 decoding.
#include "base/base64.hpp"

#include <gtest/gtest.h>

using vyx::Error;

// Valid inputs cover each padding form (two pad characters, one, none), the '+' and '/' characters
// of the standard alphabet, and the empty string, which decodes to an empty result.
TEST(Base64, DecodesValidText) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The last expected value is built with an explicit length of 4, because a plain literal holding
  // \x00 would end at its first zero byte.
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xfb\xff\xbf"},
      {"AAECAw==", std::string("\x00\x01\x02\x03", 4)},
  };
  for (const auto& c : cases) {
    auto r = vyx::base64::decode(c.in);
    // ASSERT stops this case before *r is read on a failed result, and streaming c.in names the
    // input that failed.
    ASSERT_TRUE(r.has_value()) << c.in;
    EXPECT_EQ(*r, c.out) << c.in;
  }
}

TEST(Base64, RejectsMalformedText) {
  struct Case {
    std::string in;
    Error error;
  };
  // "Zm9v\n" has 5 characters and is expected to give InvalidPadding, not InvalidCharacter, while
  // "Zm 9" is 4 characters long and gives InvalidCharacter.
  const Case cases[] = {
      {"Zm9vY", Error::InvalidPadding},                                      // 5 characters
      {"Zm9", Error::InvalidPadding},                                        // not a multiple of 4
      {"Zm9v\n", Error::InvalidPadding}, {"Zm-v", Error::InvalidCharacter},  // URL-safe alphabet is not accepted
      {"Zm_v", Error::InvalidCharacter}, {"Zm 9", Error::InvalidCharacter},
      {"Zg=a", Error::InvalidPadding},                                         // character after the pad
      {"Z===", Error::InvalidPadding},                                         // too much padding
      {"====", Error::InvalidPadding},   {"Zg==Zm9v", Error::InvalidPadding},  // padding before the last group
      {"Zh==", Error::InvalidPadding},                                         // leftover bits not zero
      {"Zm9=", Error::InvalidPadding},
  };
  for (const auto& c : cases) {
    auto r = vyx::base64::decode(c.in);
    ASSERT_FALSE(r.has_value()) << c.in;
    EXPECT_EQ(r.error(), c.error) << c.in;
  }
}
