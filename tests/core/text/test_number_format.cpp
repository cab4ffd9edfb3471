// Numbers written as C's %.Nf writes them, in any locale.
#include "text/number_format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>

namespace {

using kv3::format_fixed;

// Checks fixed-point output in three ways: a table of chosen values, one run under a locale with a
// decimal comma, and a sweep compared with snprintf. The table holds the rounding ties, signs and
// non-finite values, where a mistake is easiest to make. The locale is state shared by the whole
// process, so the test that changes it has to put it back before the sweep runs.
struct FormatCase {
  double value;
  int decimals;
  std::string expected;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.value << " with " << c.decimals << " decimals";
}

class FormatFixed : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatFixed, WritesLikePrintf) {
  const auto& c = GetParam();
  EXPECT_EQ(format_fixed(c.value, c.decimals), c.expected) << c.value << " / " << c.decimals;
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// 2.675 is stored slightly below the tie and gives "2.67", while 99.96 carries into a new digit,
// "100.0". The -1 row departs from printf, which takes a negative precision as omitted and writes
// six decimals.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatFixed,
    ::testing::Values(
        FormatCase{0.0, 0, "0"}, FormatCase{0.0, 2, "0.00"}, FormatCase{-0.0, 2, "-0.00"},
        FormatCase{-0.004, 2, "-0.00"}, FormatCase{0.004, 2, "0.00"},
        FormatCase{0.125, 2, "0.12"},     // exact tie, to even
        FormatCase{0.375, 2, "0.38"},     // exact tie, to even
        FormatCase{2.5, 0, "2"}, FormatCase{3.5, 0, "4"}, FormatCase{-2.5, 0, "-2"},
        FormatCase{0.5, 0, "0"}, FormatCase{1.005, 2, "1.00"},  // 1.005 is below the tie
        FormatCase{2.675, 2, "2.67"}, FormatCase{99.96, 1, "100.0"},
        FormatCase{9.996, 2, "10.00"}, FormatCase{123.4, 0, "123"},
        FormatCase{32.8084, 1, "32.8"}, FormatCase{1234567.891, 1, "1234567.9"},
        FormatCase{1e21, 0, "1000000000000000000000"}, FormatCase{-355.0, 0, "-355"},
        FormatCase{-0.4, 0, "-0"}, FormatCase{3.14159, 5, "3.14159"},
        FormatCase{1.0, -1, "1"},  // a negative count is taken as 0
        FormatCase{kNaN, 2, "nan"}, FormatCase{-kNaN, 0, "nan"},
        FormatCase{kInf, 1, "inf"}, FormatCase{-kInf, 0, "-inf"}));

TEST(FormatFixedLocale, PointIsADotWhateverTheLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the text the returned pointer refers to.
  const std::string saved = old ? old : "C";
  // A failed setlocale returns null and changes nothing, so skipping here leaves nothing to
  // restore.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale here";
  EXPECT_EQ(format_fixed(5.25, 2), "5.25");
  // Without this, snprintf in the next test would write a comma. The check above is an EXPECT, so
  // a mismatch there still reaches this line.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(FormatFixedPrintf, MatchesPrintfOverManyValues) {
  // Cross-check against the C library across magnitudes and every decimals count we use.
  for (int i = -2000; i <= 2000; ++i) {
    // Runs from 0 at i = 0 to 1480025 at i = 2000; i * i is at most 4000000 and fits an int.
    const double value = i * 0.0125 + i * i * 0.37;
    for (int decimals = 0; decimals <= 2; ++decimals) {
      char expected[64];
      std::snprintf(expected, sizeof expected, "%.*f", decimals, value);
      ASSERT_EQ(format_fixed(value, decimals), expected) << value << " / " << decimals;
    }
  }
}

}  // namespace
