// ASCII-only case folding: letters fold, every other byte (UTF-8 ones included) stays.
#include "text/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kv3::equals_ignoring_ascii_case;
using kv3::starts_with_ignoring_ascii_case;

TEST(AsciiCase, FoldsLettersOnly) {
  EXPECT_EQ(kv3::ascii_lower('Q'), 'q');
  EXPECT_EQ(kv3::ascii_upper('q'), 'Q');
  for (const char c : std::string("09@[`{ \xC3\x89\xE9")) {
    EXPECT_EQ(kv3::ascii_lower(c), c) << int(c);
    EXPECT_EQ(kv3::ascii_upper(c), c) << int(c);
  }
  EXPECT_EQ(kv3::to_ascii_upper("udp \xC3\xA9t\xC3\xA9"), "UDP \xC3\xA9T\xC3\xA9");
}

TEST(AsciiCase, ComparesWholeTextsAndPrefixes) {
  EXPECT_TRUE(equals_ignoring_ascii_case("Content-Length", "content-LENGTH"));
  EXPECT_TRUE(equals_ignoring_ascii_case("", ""));
  EXPECT_FALSE(equals_ignoring_ascii_case("nan", "nana"));
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));  // É is not é here
  EXPECT_FALSE(equals_ignoring_ascii_case("[", "{"));  // 0x5B and 0x7B differ by 0x20 too
  EXPECT_TRUE(starts_with_ignoring_ascii_case("#s,channelname,172,x,Jib", "#S,CHANNELNAME,"));
  EXPECT_TRUE(starts_with_ignoring_ascii_case("abc", ""));
  EXPECT_FALSE(starts_with_ignoring_ascii_case("#S,CHANNEL", "#S,CHANNELNAME,"));
}

}  // namespace
