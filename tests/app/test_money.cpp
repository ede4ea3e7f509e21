/*
 * Checks the arithmetic and text forms of money and the rules by which values reads numbers out of
 * JSON. Rounding works on the exact binary value of a double, sums keep the small parts that plain
 * addition drops, and whole-number sums give nothing rather than leave their range. The rounding
 * and formatting tables are run twice, the second time under a locale that writes a decimal comma,
 * where the results must be the same.
 */
#include "app/money.h"
#include "app/values.h"
#include "tests/support/comma_locale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

namespace {

// One input with the result expected under both rules: a tie goes to the even digit in half_even
// and away from zero in half_up.
struct RoundCase {
    const char* name;
    double in;
    int places;
    double half_even;
    double half_up;
};

void PrintTo(const RoundCase& c, std::ostream* os) { *os << c.name; }

class RoundingTable : public ::testing::TestWithParam<RoundCase> {};

TEST_P(RoundingTable, RoundsExactBinaryValue) {
    const RoundCase& c = GetParam();
    // The comparison is exact, with no tolerance. It cannot tell -0.0 from 0.0, so the sign of a
    // zero has its own test below.
    EXPECT_EQ(money::round_half_even(c.in, c.places), c.half_even) << c.name;
    EXPECT_EQ(money::round_half_up(c.in, c.places), c.half_up) << c.name;
}

// The locale test at the end walks the same rows, so a row added here is checked there too. The
// two rules differ on a true tie whose lower neighbour is even: 0.125 gives 0.12 and 0.13, while
// 0.375 gives 0.38 by both.
const std::vector<RoundCase> kRoundCases = {
        // 0.125 and 0.375 are exact in binary: real ties.
        RoundCase{"tie_0_125_goes_to_even_2", 0.125, 2, 0.12, 0.13},
        RoundCase{"tie_0_375_goes_to_even_8", 0.375, 2, 0.38, 0.38},
        RoundCase{"tie_negative_0_125_keeps_sign", -0.125, 2, -0.12, -0.13},
        // 2.675 is stored as 2.67499999...: not a tie, both round down.
        RoundCase{"stored_below_tie_2_675_goes_down", 2.675, 2, 2.67, 2.67},
        // 1.005 is stored as 1.00499999...
        RoundCase{"stored_below_tie_1_005_goes_down", 1.005, 2, 1.0, 1.0},
        // 2.345 is stored as 2.34500000000000019...
        RoundCase{"stored_above_tie_2_345_goes_up", 2.345, 2, 2.35, 2.35},
        RoundCase{"plain_value_rounds_to_nearest", -4604.499999999, 2, -4604.5, -4604.5},
        RoundCase{"already_two_decimals_unchanged", 174.6, 2, 174.6, 174.6},
        RoundCase{"integer_places_tie_2_5", 2.5, 0, 2.0, 3.0},
        RoundCase{"integer_places_tie_3_5", 3.5, 0, 4.0, 4.0},
        RoundCase{"carry_through_nines", 9.995, 2, 9.99, 9.99},  // stored below the tie
        RoundCase{"carry_on_exact_tie", 99.5, 0, 100.0, 100.0},
        RoundCase{"carry_on_exact_tie_negative", -0.5, 0, -0.0, -1.0},
        RoundCase{"one_place_tie_0_25", 0.25, 1, 0.2, 0.3},
        RoundCase{"large_value", 123456789.125, 2, 123456789.12, 123456789.13},
        RoundCase{"value_with_four_integer_digits_keeps_its_half", 1234.5, 2, 1234.5, 1234.5},
};

INSTANTIATE_TEST_SUITE_P(Money, RoundingTable, ::testing::ValuesIn(kRoundCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MoneyRounding, SmallNegativeRoundsToNegativeZero) {
    const double r = money::round2(-0.001);
    EXPECT_EQ(r, 0.0);
    // 0.0 and -0.0 compare equal, so only signbit shows that the minus was kept.
    EXPECT_TRUE(std::signbit(r));
}

TEST(MoneyRounding, NonFiniteValuesPassThrough) {
    // NaN is unequal even to itself, so isnan is the check that can pass.
    EXPECT_TRUE(std::isnan(money::round2(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_EQ(money::round2(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
    EXPECT_EQ(money::round_half_up(-std::numeric_limits<double>::infinity(), 2),
              -std::numeric_limits<double>::infinity());
}

TEST(MoneyRounding, Round2IsHalfEvenAtTwoPlaces) {
    EXPECT_EQ(money::round2(0.125), 0.12);
    EXPECT_EQ(money::round2(0.375), 0.38);
    EXPECT_EQ(money::round2(2.675), 2.67);
    // The risk figure of a worked example: 150 * 0.97 - 100 * 47.5.
    EXPECT_EQ(money::round2(150 * 0.97 - 100 * 47.5), -4604.5);
}

// Neumaier's sum carries the lost part of each addition in a second number. In the first case
// 1e100 + 1.0 stays 1e100 and the 1.0 goes into the correction; when -1e100 brings the sum to 0,
// the correction still gives 1.0.
TEST(MoneySum, NeumaierKeepsWhatPlainAdditionLoses) {
    // Plain left-to-right addition gives 0.0 here.
    EXPECT_EQ(money::neumaier_sum({1e100, 1.0, -1e100}), 1.0);
    // Plain addition gives 0.9999999999999999.
    EXPECT_EQ(money::neumaier_sum(std::vector<double>(10, 0.1)), 1.0);
    EXPECT_EQ(money::neumaier_sum({0.1, 0.2, 0.3}), 0.6);
    EXPECT_EQ(money::neumaier_sum({}), 0.0);
    // The running form takes one term at a time and applies the correction when value() is read.
    money::NeumaierSum s;
    s += 100.0;
    s += 50.0;
    s += -0.1;
    EXPECT_EQ(s.value(), 149.9);
}

// The correction needs care once the sum is infinite: 1e308 + 1e308 is inf, the part computed as
// lost is -inf, and adding the two would give NaN in place of inf.
TEST(MoneySum, NeumaierOverflowStaysInfinite) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(money::neumaier_sum({1.0, inf}), inf);
    EXPECT_EQ(money::neumaier_sum({1e308, 1e308}), inf);
}

TEST(MoneySum, ExactSumIsCorrectlyRoundedWhateverTheOrder) {
    // The large terms cancel in pairs and only 1e-100 is left, far below what a single running
    // double could hold beside 1e100.
    EXPECT_EQ(money::exact_sum({1e100, 1.0, -1e100, 1e-100, 1e50, -1.0, -1e50}), 1e-100);
    EXPECT_EQ(money::exact_sum(std::vector<double>(10, 0.1)), 1.0);
    // 2^53 + 1 + tiny: a half-way case that needs the remaining partials.
    EXPECT_EQ(money::exact_sum({9007199254740992.0, 1.0, 1e-10}), 9007199254740994.0);
    // Without the tiny term the sum lies exactly between two doubles and goes to the even one,
    // 2^53; with 1e-10 added it lies just above the middle and goes up to 2^53 + 2.
    EXPECT_EQ(money::exact_sum({9007199254740992.0, 1.0}), 9007199254740992.0);
    EXPECT_EQ(money::exact_sum({}), 0.0);
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(money::exact_sum({1.0, inf}), inf);
    // Opposite infinities have no sum, so the result is NaN and not either of them.
    EXPECT_TRUE(std::isnan(money::exact_sum({inf, -inf})));
}

struct FormatCase {
    const char* name;
    double in;
    const char* g;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class FormatGTable : public ::testing::TestWithParam<FormatCase> {};

// Both forms, the std::string and the QString, must give the same characters.
TEST_P(FormatGTable, WritesLikeCPercentG) {
    EXPECT_EQ(money::format_g(GetParam().in), GetParam().g);
    EXPECT_EQ(money::qformat_g(GetParam().in), QString::fromLatin1(GetParam().g));
}

const std::vector<FormatCase> kFormatCases = {
    FormatCase{"whole_number_has_no_point", 100.0, "100"},
    FormatCase{"half_keeps_decimal", 12.5, "12.5"},
    FormatCase{"below_one", 0.5, "0.5"},
    FormatCase{"million_and_up_uses_exponent", 1234567.0, "1.23457e+06"},
    FormatCase{"six_significant_digits", 123456.0, "123456"},
    FormatCase{"rounded_to_six_digits", 3.14159265, "3.14159"},
    FormatCase{"small_uses_exponent", 0.00001, "1e-05"},
    FormatCase{"negative", -4.5, "-4.5"},
    FormatCase{"zero", 0.0, "0"},
};

INSTANTIATE_TEST_SUITE_P(Money, FormatGTable, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MoneyFormat, FixedRoundsHalfEven) {
    EXPECT_EQ(money::format_fixed(0.125, 2), "0.12");
    EXPECT_EQ(money::format_fixed(2.675, 2), "2.67");
    // Unlike format_g, the fixed form pads with zeros up to the places asked for; with 0 places it
    // writes no point.
    EXPECT_EQ(money::format_fixed(-4575.4, 2), "-4575.40");
    EXPECT_EQ(money::format_fixed(7.0, 0), "7");
}

struct ReadCase {
    const char* name;
    values::Json in;
    double out;
};

TEST(ValuesReadNumber, ReadsNumbersBooleansAndDecimalText) {
    // Blanks around a number are dropped, the ideographic space U+3000 included. That literal is
    // written in two pieces because a hex escape takes in every hex digit after it, and the 7
    // would become part of \x80.
    const std::vector<ReadCase> cases = {
        {"integer", 12, 12.0},
        {"float", 12.5, 12.5},
        {"true_is_one", true, 1.0},
        {"false_is_zero", false, 0.0},
        {"decimal_text", "12.5", 12.5},
        {"text_with_blanks", " 30 ", 30.0},
        {"text_with_ideographic_space", "\xe3\x80\x80" "7\xe3\x80\x80", 7.0},
        {"negative_text", "-4", -4.0},
        {"exponent_text", "1e3", 1000.0},
        {"zero_float", 0.0, 0.0},
    };
    for (const auto& c : cases) EXPECT_EQ(values::read_number(c.in), c.out) << c.name;
}

TEST(ValuesReadNumber, RejectsWhatIsNoDecimalNumber) {
    // The text must be a finite decimal number from end to end: "nan" and "inf", which C's strtod
    // accepts, are refused, and so is a number with a unit after it. Empty text and null throw as
    // well and do not count as 0.
    const std::vector<std::pair<const char*, values::Json>> cases = {
        {"letters", "abc"},         {"nan_text", "nan"},   {"inf_text", "inf"},
        {"infinity_text", "-Infinity"}, {"empty_text", ""}, {"blank_text", "  "},
        {"null", nullptr},          {"list", values::Json::array({1})},
        {"map", values::Json::object()}, {"number_and_unit", "12元"},
    };
    for (const auto& [name, v] : cases) EXPECT_THROW(values::read_number(v), values::ValueError) << name;
}

// null, 0, false and "" all give empty text, so a zero does not come out as "0"; the text "07" is
// kept as it is and not read as a number.
TEST(ValuesText, EmptyValuesGiveEmptyText) {
    EXPECT_EQ(values::text_or_empty(nullptr), "");
    EXPECT_EQ(values::text_or_empty(0), "");
    EXPECT_EQ(values::text_or_empty(false), "");
    EXPECT_EQ(values::text_or_empty(""), "");
    EXPECT_EQ(values::text_or_empty(7), "7");
    EXPECT_EQ(values::text_or_empty("07"), "07");
}

TEST(ValuesText, ZeroPadCountsCodePoints) {
    // The width is 2 unless given. Zeros are only added in front, so a longer text such as 123 is
    // not cut.
    EXPECT_EQ(values::zero_pad(QStringLiteral("7")), QStringLiteral("07"));
    EXPECT_EQ(values::zero_pad(QStringLiteral("")), QStringLiteral("00"));
    EXPECT_EQ(values::zero_pad(QStringLiteral("07")), QStringLiteral("07"));
    EXPECT_EQ(values::zero_pad(QStringLiteral("123")), QStringLiteral("123"));
    EXPECT_EQ(values::zero_pad(std::string("5"), 3), "005");
    // One emoji is one character, two UTF-16 units.
    EXPECT_EQ(values::zero_pad(QString::fromUtf8("\xf0\x9f\x98\x80")), QString::fromUtf8("0\xf0\x9f\x98\x80"));
}

}  // namespace

// Qt sets the C library locale from the environment: under a comma-decimal
// one the texts and the roundings must come out as under "C".
TEST(MoneyFormat, TextsAndRoundingIgnoreACommaDecimalLocale) {
    testsupport::ScopedCommaDecimalLocale locale;
    // The locale may not be installed; the test is then skipped, since under a point locale it
    // would pass without proving anything.
    if (!locale.active()) GTEST_SKIP() << "no comma-decimal locale here (Debian package locales)";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 12.5);
    ASSERT_STREQ(probe, "12,5") << locale.name();  // the locale really is in force

    for (const RoundCase& c : kRoundCases) {
        EXPECT_EQ(money::round_half_even(c.in, c.places), c.half_even) << c.name;
        EXPECT_EQ(money::round_half_up(c.in, c.places), c.half_up) << c.name;
    }
    for (const FormatCase& c : kFormatCases) {
        EXPECT_EQ(money::format_g(c.in), c.g) << c.name;
        EXPECT_EQ(money::qformat_g(c.in), QString::fromLatin1(c.g)) << c.name;
    }
    EXPECT_EQ(money::format_fixed(-4575.4, 2), "-4575.40");
    EXPECT_EQ(money::format_fixed(1234.5, 1), "1234.5");
    EXPECT_EQ(money::format_g(1234.5, 17), "1234.5");

    // The record reading rules read and write numbers the same way.
    EXPECT_EQ(values::read_number(values::Json("20.5")), 20.5);
    // Text with a point must still be read whole: a parser that follows the locale would stop at
    // the point and read 12 from 12.5.
    EXPECT_EQ(values::to_double(values::Json(" 12.5 ")), 12.5);
    EXPECT_EQ(values::text_form(values::Json(47.5)), "47.5");
    EXPECT_EQ(values::text_form(values::Json(1e-05)), "1e-05");
    EXPECT_EQ(values::Json::parse("{\"a\": 2.5}")["a"].get<double>(), 2.5);
    EXPECT_EQ(values::Json(0.97).dump(), "0.97");
}

TEST(MoneyWhole, SumsAndDifferencesStayInRangeOrGiveNone) {
    // L is 9.2e18, a little below the largest long long, and the range is the same on both sides
    // of zero.
    constexpr long long L = money::WHOLE_LIMIT;
    constexpr long long MAX = std::numeric_limits<long long>::max();
    constexpr long long MIN = std::numeric_limits<long long>::min();
    // nullopt stands for a result that would leave -L to L. 4.6e18 twice is exactly L and passes;
    // 6e18 twice does not fit a long long at all and must be caught without overflowing. The
    // operands must be in range too: MIN + MAX would be only -1, yet gives none.
    const struct {
        long long a, b;
        std::optional<long long> sum, difference;
    } cases[] = {
        {1000, 30, 1030, 970},
        {L, 0, L, L},
        {L - 1, 1, L, L - 2},
        {L, 1, std::nullopt, L - 1},
        {-L, -1, std::nullopt, -L + 1},
        {-L, 1, -L + 1, std::nullopt},
        {L, -L, 0, std::nullopt},
        {0, -L, -L, L},
        {6'000'000'000'000'000'000LL, 6'000'000'000'000'000'000LL, std::nullopt, 0},
        {4'600'000'000'000'000'000LL, 4'600'000'000'000'000'000LL, L, 0},
        {MAX, 0, std::nullopt, std::nullopt},
        {0, MIN, std::nullopt, std::nullopt},
        {MIN, MAX, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(money::whole_sum(c.a, c.b), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(money::whole_difference(c.a, c.b), c.difference) << c.a << " - " << c.b;
    }
    EXPECT_TRUE(money::whole_in_range(9.2e18));
    EXPECT_TRUE(money::whole_in_range(-9.2e18));
    // The next double above 9.2e18 is 1024 higher, the smallest step over the limit that a double
    // can take.
    EXPECT_FALSE(money::whole_in_range(std::nextafter(9.2e18, 1e19)));
    // Every comparison with NaN is false, so the check must ask whether the value lies inside the
    // limits; asking whether it lies outside would let NaN through.
    EXPECT_FALSE(money::whole_in_range(std::nan("")));
    EXPECT_TRUE(money::whole_in_range(L));
    // L + 1 has to be compared as a whole number: turned into a double it would round back to
    // 9.2e18 and seem to be in range.
    EXPECT_FALSE(money::whole_in_range(L + 1));
    EXPECT_FALSE(money::whole_in_range(MIN));
}
