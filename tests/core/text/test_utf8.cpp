// UTF-8 checks and repair of received text.
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// For valid input `repaired` and `replaced` both equal `bytes`; for invalid input the first leaves
// the bad bytes out and the second puts U+FFFD in their place.
struct Utf8Case {
  std::string name;
  std::string bytes;
  bool valid;
  std::string repaired;
  std::string replaced;  // each invalid byte as U+FFFD
};

// GoogleTest calls this when a case fails. PrintToString escapes the bytes, so input that is not
// UTF-8 stays readable in the report.
void PrintTo(const Utf8Case& c, std::ostream* os) {
  *os << c.name << " " << ::testing::PrintToString(c.bytes);
}

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

// The two queries must agree: a position is given exactly when the text is invalid. Both repairs
// are fed back into the check, since their results must be valid whatever came in.
TEST_P(Utf8, ChecksAndRepairs) {
  const auto& c = GetParam();
  EXPECT_EQ(kv3::is_valid_utf8(c.bytes), c.valid);
  EXPECT_EQ(kv3::first_invalid_utf8(c.bytes).has_value(), !c.valid);
  EXPECT_EQ(kv3::drop_invalid_utf8(c.bytes), c.repaired);
  EXPECT_TRUE(kv3::is_valid_utf8(kv3::drop_invalid_utf8(c.bytes)));
  EXPECT_EQ(kv3::replace_invalid_utf8(c.bytes), c.replaced);
  EXPECT_TRUE(kv3::is_valid_utf8(kv3::replace_invalid_utf8(c.bytes)));
}

// A literal, so that it joins its neighbours: "Caf" R "!" is one string. Keep the space after R,
// because R directly before a quote starts a raw string.
#define R "\xEF\xBF\xBD"  // U+FFFD

// Each bad byte counts alone: the cut E2 82 gives two U+FFFD. "\x80" "b" is split because a hex
// escape would take the b as another digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8,
    ::testing::Values(
        Utf8Case{"Empty", "", true, "", ""},
        Utf8Case{"Ascii", "#0,1,5.2*32\r\n", true, "#0,1,5.2*32\r\n", "#0,1,5.2*32\r\n"},
        Utf8Case{"NulIsAscii", std::string("a\0b", 3), true, std::string("a\0b", 3),
                 std::string("a\0b", 3)},
        Utf8Case{"TwoByteDegree", "TWD \xC2\xB0T", true, "TWD \xC2\xB0T", "TWD \xC2\xB0T"},
        Utf8Case{"ThreeByteEuro", "\xE2\x82\xAC", true, "\xE2\x82\xAC", "\xE2\x82\xAC"},
        Utf8Case{"FourByteEmoji", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        Utf8Case{"HighestCodePoint", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        Utf8Case{"Latin1Byte", "Caf\xE9!", false, "Caf!", "Caf" R "!"},
        Utf8Case{"LoneContinuation", "a\x80" "b", false, "ab", "a" R "b"},
        Utf8Case{"OverlongSlash", "\xC0\xAF/", false, "/", R R "/"},
        Utf8Case{"OverlongThreeByte", "\xE0\x80\xAFx", false, "x", R R R "x"},
        Utf8Case{"OverlongFourByte", "\xF0\x80\x80\x80x", false, "x", R R R R "x"},
        Utf8Case{"Surrogate", "\xED\xA0\x80x", false, "x", R R R "x"},
        Utf8Case{"AboveMaximum", "\xF4\x90\x80\x80x", false, "x", R R R R "x"},
        Utf8Case{"F5Lead", "\xF5\x80\x80\x80x", false, "x", R R R R "x"},
        Utf8Case{"FFByte", "\xFFx", false, "x", R "x"},
        Utf8Case{"CutAtEnd", "ok\xE2\x82", false, "ok", "ok" R R},
        Utf8Case{"CutAtStart", "\x82\xAC" "ok", false, "ok", R R "ok"},
        Utf8Case{"CutInMiddle", "a\xE2\x82" "b\xC2\xB0", false, "ab\xC2\xB0", "a" R R "b\xC2\xB0"},
        Utf8Case{"LeadThenValidChar", "\xC2\xC2\xB0", false, "\xC2\xB0", R "\xC2\xB0"}),
    [](const auto& info) { return info.param.name; });
#undef R

// The position is what the Help and EULA windows report for a file that is not UTF-8.
TEST(FirstInvalidUtf8, NamesTheFirstByteThatStartsNoWellFormedCharacter) {
  struct Case {
    std::string bytes;
    std::size_t position;
  };
  // In "TWD \xC2\xB0T\x80" the degree sign takes bytes 4 and 5 and T byte 6, so the stray byte is
  // at 7. A character cut short is reported at its lead byte, as in "ok\xE2\x82" at 2.
  for (const Case& c : std::vector<Case>{{"\xFFx", 0},
                                         {"Caf\xE9!", 3},
                                         {"TWD \xC2\xB0T\x80", 7},
                                         {"ok\xE2\x82", 2},
                                         {"a\xE2\x82" "b\xC2", 1}}) {
    EXPECT_EQ(kv3::first_invalid_utf8(c.bytes), c.position) << c.bytes;
  }
}

}  // namespace
