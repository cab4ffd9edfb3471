// The rules a value is written for the watch by: durations, distances, the decimals a
// channel's name asks for.
#include "store/value_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace {

using namespace kv3;

// Checks how a day count becomes a short text, how nautical miles become metres and boat lengths,
// and which decimals count a channel name asks for. The time and name rules run from tables: each
// row is one case, handed to the test body by GetParam(), and PrintTo names the row in reports.
// Both results are optional, so an empty one, meaning no text or no rule, stays distinct from
// "0m00" or 0 decimals.
struct TimeCase {
  double days;
  std::string expected;
};

// The stream's default six digits show both rows near one hour as 0.0416667; the expected text
// tells them apart.
void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.days << " -> " << c.expected; }

class FormatTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(FormatTime, WritesTheTwoLargestUnits) {
  EXPECT_EQ(format_time(GetParam().days), GetParam().expected);
}

// 2.75 days is 2 days and 0.75 * 24 = 18 hours, so "2d18". The double just below 1/24 gives a
// little under 3600 s, which is cut to 3599 s, "59m59". The minus sign survives when both parts
// are zero, as in "-0m00", but negative zero gets none.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatTime,
    ::testing::Values(
        TimeCase{1.0, "1d00"}, TimeCase{1.5, "1d12"}, TimeCase{2.75, "2d18"},
        TimeCase{0.125, "3h00"}, TimeCase{0.041666666666666664, "1h00"},
        TimeCase{0.04166666666666666, "59m59"}, TimeCase{0.0006944444444444445, "1m00"},
        TimeCase{0.0, "0m00"}, TimeCase{-0.0, "0m00"}, TimeCase{-0.01, "-14m23"},
        TimeCase{-0.000000001, "-0m00"}, TimeCase{100.25, "100d06"},
        TimeCase{1.0 / 86400 * 7, "0m07"}, TimeCase{(12 * 60 + 30) / 86400.0, "12m30"},
        TimeCase{(3 * 3600 + 5 * 60 + 30) / 86400.0, "3h05"},
        // 11100 / 86400 * 86400 comes back a hair under 11100 s: parts are cut, not rounded.
        TimeCase{(3 * 3600 + 5 * 60) / 86400.0, "3h04"}, TimeCase{1.0 + 2 / 24.0, "1d02"},
        TimeCase{-1.5, "-1d12"}, TimeCase{0.9999999, "23h59"},
        TimeCase{36500.0, "36500d00"}));

TEST(FormatTime, ReportsFailureForValuesThatAreNotFinite) {
  EXPECT_EQ(format_time(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
  EXPECT_EQ(format_time(std::numeric_limits<double>::infinity()), std::nullopt);
  EXPECT_EQ(format_time(-std::numeric_limits<double>::infinity()), std::nullopt);
}

// A duration whose seconds count does not fit a signed 64-bit integer is handled like one
// that is not finite (1e305 days once came out as "-2147483648md(").
TEST(FormatTime, ValuesWhoseSecondsDoNotFitA64BitCountAreNotDurations) {
  // 2^63 s is 106751991167300.64 days.
  EXPECT_EQ(format_time(106751991167300.0), "106751991167300d00");
  EXPECT_EQ(format_time(-106751991167300.0), "-106751991167300d00");
  // 1e15 days is 8.64e19 s, finite but past 2^63, while 1e305 days overflows to infinity once
  // multiplied by 86400. C++ leaves converting such a double to an integer undefined, so the range
  // must be tested before the conversion.
  for (const double days : {106751991167301.0, -106751991167301.0, 1e15, 1e305, -1e305, 1e308,
                            -1e308, std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::lowest()}) {
    EXPECT_EQ(format_time(days), std::nullopt) << days;
  }
  EXPECT_EQ(format_time(std::numeric_limits<double>::denorm_min()), "0m00");
}

TEST(Conversions, NauticalMilesToMetresAndBoatLengths) {
  EXPECT_DOUBLE_EQ(nm_to_metres(1.0), 1852.0);
  EXPECT_NEAR(nm_to_boatlengths(0.01, 15.0), 1.234666, 1e-6);
  // A boat length that is zero, negative or NaN counts as 1 m, so the result is the plain distance
  // in metres.
  EXPECT_DOUBLE_EQ(nm_to_boatlengths(1.0, 0.0), 1852.0);
  EXPECT_DOUBLE_EQ(nm_to_boatlengths(1.0, -3.0), 1852.0);
  EXPECT_DOUBLE_EQ(nm_to_boatlengths(1.0, std::nan("")), 1852.0);
}

struct NameCase {
  std::string name;
  std::optional<int> decimals;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.name << " -> " << (c.decimals ? std::to_string(*c.decimals) : "none");
}

class DecimalsFromName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DecimalsFromName, AnglesGetNoneSpeedsOneOtherNamesNoRule) {
  EXPECT_EQ(decimals_from_name(GetParam().name), GetParam().decimals);
}

// "xTWDx" shows that a word counts inside a longer name, and "BSP awa" that case is ignored. "aw"
// and "Bearin" stop short of a full word and get no rule, which is not the same as 0 decimals.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecimalsFromName,
    ::testing::Values(NameCase{"AWA", 0}, NameCase{"Polar %", 0}, NameCase{"xTWDx", 0},
                      NameCase{"BSP", 1}, NameCase{"tRiMaran", 1},
                      NameCase{"BSP awa", 0},  // an angle word wins wherever it stands
                      NameCase{"Target", std::nullopt}, NameCase{"aw", std::nullopt},
                      NameCase{"Bearin", std::nullopt}, NameCase{"", std::nullopt}));

}  // namespace
