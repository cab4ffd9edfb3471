// Reading whole and decimal numbers from wire fields and typed settings.
#include "text/number_parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace {

using kv3::parse_decimal_number;
using kv3::parse_whole_number;

// Checks the reading of whole numbers, decimal numbers and the trimming of blanks around a text.
// Both number tables pair a text with an optional result, where an empty one means the text must
// be rejected. Whole numbers compare directly, while decimals need a check by steps because NaN
// and negative zero defeat plain equality. The decimal rows are split into three suites, for
// numbers, words and rejected texts, which share one test body.
struct WholeCase {
  std::string text;
  std::optional<std::int64_t> expected;
};

// The quotes make leading and trailing blanks visible in a report.
void PrintTo(const WholeCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class WholeNumber : public ::testing::TestWithParam<WholeCase> {};

TEST_P(WholeNumber, ReadsOrRejects) {
  EXPECT_EQ(parse_whole_number(GetParam().text), GetParam().expected)
      << "text: \"" << GetParam().text << "\"";
}

// Blanks may surround the number but not split it, and a single sign must touch the digits. The
// smallest value has a magnitude one above the largest, so reading the digits as a positive int64
// and negating afterwards would lose it. One step beyond either end is rejected, not clamped.
INSTANTIATE_TEST_SUITE_P(
    Cases, WholeNumber,
    ::testing::Values(
        WholeCase{"93", 93}, WholeCase{" 93 ", 93}, WholeCase{"\t172\r\n", 172},
        WholeCase{"+5", 5}, WholeCase{"-5", -5}, WholeCase{" -0 ", 0}, WholeCase{"007", 7},
        WholeCase{"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        WholeCase{"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        WholeCase{"9223372036854775808", std::nullopt},
        WholeCase{"-9223372036854775809", std::nullopt},
        WholeCase{"", std::nullopt}, WholeCase{"   ", std::nullopt},
        WholeCase{"+", std::nullopt}, WholeCase{"-", std::nullopt},
        WholeCase{"+-5", std::nullopt}, WholeCase{"-+5", std::nullopt},
        WholeCase{"--5", std::nullopt}, WholeCase{"++5", std::nullopt},
        WholeCase{"1.0", std::nullopt}, WholeCase{"1e2", std::nullopt},
        WholeCase{"A", std::nullopt}, WholeCase{"12a", std::nullopt},
        WholeCase{"1 2", std::nullopt}, WholeCase{"- 5", std::nullopt},
        WholeCase{"0x10", std::nullopt}, WholeCase{"1,5", std::nullopt}));

struct DecimalCase {
  std::string text;
  std::optional<double> expected;  // NaN compares by kind below
};

void PrintTo(const DecimalCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class DecimalNumber : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalNumber, ReadsOrRejects) {
  const auto& c = GetParam();
  const auto got = parse_decimal_number(c.text);
  // ASSERT ends the test on a mismatch, so past this line both sides hold a value or neither does,
  // and the dereferences below are valid.
  ASSERT_EQ(got.has_value(), c.expected.has_value()) << "text: \"" << c.text << "\"";
  if (!got) return;
  // NaN is unequal to itself, so EXPECT_EQ would fail even for a correct result.
  if (std::isnan(*c.expected)) {
    EXPECT_TRUE(std::isnan(*got)) << c.text;
  } else {
    EXPECT_EQ(*got, *c.expected) << c.text;
    // -0.0 == 0.0 is true, so only the sign bit shows that "-0" kept its minus.
    EXPECT_EQ(std::signbit(*got), std::signbit(*c.expected)) << c.text;
  }
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Values too large become infinity and values too small become zero, both keeping their sign,
// instead of being rejected as whole numbers are. The whole value decides, not the exponent alone:
// "0.000001e310" is 1e304 and fits, while "0.0001e-320" is 1e-324, less than half the smallest
// double, and becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Numbers, DecimalNumber,
    ::testing::Values(
        DecimalCase{"5.2", 5.2}, DecimalCase{" 5.2 ", 5.2}, DecimalCase{"\t-3.5\n", -3.5},
        DecimalCase{"+3.5", 3.5}, DecimalCase{"7", 7.0}, DecimalCase{"1.", 1.0},
        DecimalCase{".5", 0.5}, DecimalCase{"-.5", -0.5}, DecimalCase{"+.5", 0.5},
        DecimalCase{"1e2", 100.0}, DecimalCase{"1E2", 100.0}, DecimalCase{"1e+2", 100.0},
        DecimalCase{"2.5e-1", 0.25}, DecimalCase{"1.e1", 10.0}, DecimalCase{".5e1", 5.0},
        DecimalCase{"-0", -0.0}, DecimalCase{"-0.0", -0.0}, DecimalCase{"0", 0.0},
        DecimalCase{"0.1", 0.1}, DecimalCase{"5e-324", 5e-324},
        DecimalCase{"1e400", kInf}, DecimalCase{"-1e400", -kInf},
        DecimalCase{"1e-400", 0.0}, DecimalCase{"-1e-400", -0.0},
        DecimalCase{"0.0001e-320", 0.0}, DecimalCase{"123456789e-340", 0.0},
        DecimalCase{"0.000001e310", 1e304}));

// Case does not matter and either sign is allowed. For NaN the sign is accepted but not compared.
INSTANTIATE_TEST_SUITE_P(
    Words, DecimalNumber,
    ::testing::Values(
        DecimalCase{"inf", kInf}, DecimalCase{"INF", kInf}, DecimalCase{"-inf", -kInf},
        DecimalCase{"+Inf", kInf}, DecimalCase{"infinity", kInf},
        DecimalCase{"-InFiNiTy", -kInf}, DecimalCase{" nan ", kNaN}, DecimalCase{"NaN", kNaN},
        DecimalCase{"-nan", kNaN}, DecimalCase{"+NAN", kNaN}));

// The entire text has to be a number, so "5.2abc" fails instead of giving 5.2. C's strtod would
// read "0x1p3" as 8 and may accept "nan(1)"; both are refused here. "infin" is neither "inf" nor
// "infinity".
INSTANTIATE_TEST_SUITE_P(
    NotNumbers, DecimalNumber,
    ::testing::Values(
        DecimalCase{"", std::nullopt}, DecimalCase{"  ", std::nullopt},
        DecimalCase{".", std::nullopt}, DecimalCase{"+", std::nullopt},
        DecimalCase{"-.", std::nullopt}, DecimalCase{"e5", std::nullopt},
        DecimalCase{"1e", std::nullopt}, DecimalCase{"1e+", std::nullopt},
        DecimalCase{"1e2.5", std::nullopt}, DecimalCase{"0x1p3", std::nullopt},
        DecimalCase{"0x10", std::nullopt}, DecimalCase{"1,5", std::nullopt},
        DecimalCase{"5.2abc", std::nullopt}, DecimalCase{"5.2 x", std::nullopt},
        DecimalCase{"1 2", std::nullopt}, DecimalCase{"--1", std::nullopt},
        DecimalCase{"+-1", std::nullopt}, DecimalCase{"- 1", std::nullopt},
        DecimalCase{"1..2", std::nullopt}, DecimalCase{"in", std::nullopt},
        DecimalCase{"infin", std::nullopt}, DecimalCase{"nan(1)", std::nullopt},
        DecimalCase{"nanx", std::nullopt}, DecimalCase{"A", std::nullopt}));

TEST(Blanks, TrimOnlyTheSixBlankCharacters) {
  EXPECT_EQ(kv3::trim_blanks(" \t\n\v\f\rx y\r\n"), "x y");
  // Byte 0xA0 is a no-break space in Latin-1, yet it stays, as does the blank between x and y
  // above.
  EXPECT_EQ(kv3::trim_blanks("\xA0x"), "\xA0x");
  EXPECT_EQ(kv3::trim_blanks(""), "");
}

}  // namespace
