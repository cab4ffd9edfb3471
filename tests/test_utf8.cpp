// UTF-8 checks and repair of received text.
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct Utf8Case {
  std::string name;
  std::string bytes;
  bool valid;
  std::string repaired;
};

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

// The three functions must agree: a bad position is reported exactly when the text is invalid, and
// valid text passes through repair unchanged.
TEST_P(Utf8, ChecksAndRepairs) {
  const auto& c = GetParam();
  EXPECT_EQ(kv3::is_valid_utf8(c.bytes), c.valid);
  EXPECT_EQ(kv3::first_invalid_utf8(c.bytes).has_value(), !c.valid);
  EXPECT_EQ(kv3::drop_invalid_utf8(c.bytes), c.repaired);
  // Removing bytes brings their neighbours together, so the repaired text is checked again to show
  // that one pass is enough.
  EXPECT_TRUE(kv3::is_valid_utf8(kv3::drop_invalid_utf8(c.bytes)));
}

// Repair drops only the bytes that form no character: in "LeadThenValidChar" the first C2 goes and
// the following C2 B0 stays. Some literals are split because a hex escape would take a following
// "b" as another digit. The text with a NUL passes its length, as it would otherwise end at the
// NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8,
    ::testing::Values(
        Utf8Case{"Empty", "", true, ""},
        Utf8Case{"Ascii", "#0,1,5.2*32\r\n", true, "#0,1,5.2*32\r\n"},
        Utf8Case{"NulIsAscii", std::string("a\0b", 3), true, std::string("a\0b", 3)},
        Utf8Case{"TwoByteDegree", "TWD \xC2\xB0T", true, "TWD \xC2\xB0T"},
        Utf8Case{"ThreeByteEuro", "\xE2\x82\xAC", true, "\xE2\x82\xAC"},
        Utf8Case{"FourByteEmoji", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
        Utf8Case{"HighestCodePoint", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
        Utf8Case{"Latin1Byte", "Caf\xE9!", false, "Caf!"},
        Utf8Case{"LoneContinuation", "a\x80" "b", false, "ab"},
        Utf8Case{"OverlongSlash", "\xC0\xAF/", false, "/"},
        Utf8Case{"OverlongThreeByte", "\xE0\x80\xAFx", false, "x"},
        Utf8Case{"OverlongFourByte", "\xF0\x80\x80\x80x", false, "x"},
        Utf8Case{"Surrogate", "\xED\xA0\x80x", false, "x"},
        Utf8Case{"AboveMaximum", "\xF4\x90\x80\x80x", false, "x"},
        Utf8Case{"F5Lead", "\xF5\x80\x80\x80x", false, "x"},
        Utf8Case{"FFByte", "\xFFx", false, "x"},
        Utf8Case{"CutAtEnd", "ok\xE2\x82", false, "ok"},
        Utf8Case{"CutAtStart", "\x82\xAC" "ok", false, "ok"},
        Utf8Case{"CutInMiddle", "a\xE2\x82" "b\xC2\xB0", false, "ab\xC2\xB0"},
        Utf8Case{"LeadThenValidChar", "\xC2\xC2\xB0", false, "\xC2\xB0"}),
    [](const auto& info) { return info.param.name; });

// The position is what the Help and EULA windows report for a file that is not UTF-8.
TEST(FirstInvalidUtf8, NamesTheFirstByteThatStartsNoWellFormedCharacter) {
  struct Case {
    std::string bytes;
    std::size_t position;
  };
  // Positions count bytes, not characters: in the third text the degree sign takes bytes 4 and 5,
  // so the stray byte is at 7. A character cut short is reported at its lead byte.
  for (const Case& c : std::vector<Case>{{"\xFFx", 0},
                                         {"Caf\xE9!", 3},
                                         {"TWD \xC2\xB0T\x80", 7},
                                         {"ok\xE2\x82", 2},
                                         {"a\xE2\x82" "b\xC2", 1}}) {
    EXPECT_EQ(kv3::first_invalid_utf8(c.bytes), c.position) << c.bytes;
  }
}

}  // namespace
