// The settlement sheet's data: preparation of the server's settlement into
// bets, win lines, statistics and totals, and the column layout of a page.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/values.h"
#include "ui/tabs/settlement/settlement_data.h"

using namespace customer_settlement_dialog;
using Json = nlohmann::ordered_json;

namespace {

// One detail of a bet type. The line_odds key is left out entirely when no value is given, which
// makes the line a normal or special one and not a line-odds one.
Json line(Json single, Json win, Json odds_used, const std::string& info, Json line_odds = nullptr) {
    Json d = {{"win_amount", win}, {"win_info", info}, {"odds_used", odds_used}, {"single_bet_amount", single}};
    if (!line_odds.is_null()) d["line_odds"] = line_odds;
    return d;
}

// One bet record; the amount of 100 matters only to tests that look at the stake of the bet
// itself, since statistics and win lines come from the details.
Json record(Json id, Json grouped, Json amount = 100) {
    return {{"id", id}, {"total_bet_amount", amount}, {"grouped_details", grouped}};
}

// Win lines of a single bet with id 1. With the default zodiac no line can get a zodiac marker.
QStringList lines_of(const Json& grouped, const QString& zodiac = {}) {
    return _build_win_info_list(Json{{"id", 1}, {"grouped_details", grouped}}, zodiac);
}

// Keeps the order of sorted_stats, so comparing the result checks the sort as well as the key
// texts.
std::vector<QString> stat_keys(const ParsedRecords& p) {
    std::vector<QString> keys;
    for (const auto& [k, s] : p.sorted_stats) keys.push_back(k);
    return keys;
}

}  // namespace

// ---- rounding and texts -------------------------------------------------------

TEST(SettlementRounding, TotalsRoundHalfAwayFromZeroOnTheDecimalText) {
    struct Case {
        double value;
        long long expected;
    } cases[] = {{2.5, 3}, {-2.5, -3}, {18.5, 19}, {100 * 1.005, 100}, {0.49999999999999994, 0},
                 {12.5, 13}, {13.5, 14}, {-0.4, 0}, {4700.0, 4700}, {1e15 + 0.5, 1000000000000001}};
    // 0.49999999999999994 is the case that breaks the usual "add 0.5 and cut off": the sum rounds
    // up to 1.0 in a double, while the right answer is 0. 100 × 1.005 is stored as
    // 100.49999999999999 and therefore stays 100.
    for (const auto& c : cases) EXPECT_EQ(_round_half_up(c.value), c.expected) << c.value;
}

TEST(SettlementRounding, NonFiniteMoneyFailsTheSheet) {
    // Infinity and NaN have no whole value, so they end in a ValueError and never reach a cast to
    // an integer.
    EXPECT_THROW(_round_half_up(std::numeric_limits<double>::infinity()), values::ValueError);
    EXPECT_THROW(_round_half_up(std::nan("")), values::ValueError);
}

TEST(SettlementRounding, AmountsWithoutDecimalsRoundHalfToEven) {
    // The last five: a zero has no sign, whatever side it was rounded from.
    struct Case {
        double value;
        const char* text;
    } cases[] = {{12.5, "12"},  {13.5, "14"}, {2.5, "2"},  {3.5, "4"},  {0.5, "0"},   {100, "100"},
                 {99.6, "100"}, {-0.0, "0"},  {-0.4, "0"}, {-0.5, "0"}, {-0.6, "-1"}, {-12.5, "-12"}};
    // This rule differs from the one for totals: 12.5 is shown as 12 here but counts as 13 in
    // _round_half_up. -0.4 rounds to a negative zero, which must come out as "0" and not "-0",
    // while -0.6 is a real "-1".
    for (const auto& c : cases) EXPECT_EQ(_amount_text(c.value), QString::fromLatin1(c.text)) << c.value;
}

TEST(SettlementRounding, OddsTextIsWholeWithinOneBillionthElseTwoDecimals) {
    struct Case {
        double odds;
        const char* text;
    } cases[] = {{45, "45"},          {47.5, "47.50"}, {45.0000000001, "45"}, {1.999999999, "2.00"},
                 {0.125, "0.12"},     {1.8, "1.80"},   {44.9999999999, "45"}, {0.375, "0.38"}};
    // 45.0000000001 is off by a tenth of a billionth and counts as whole; 1.999999999 is off by
    // about a full billionth and gets decimals, which round it to "2.00". 0.125 and 0.375 are
    // exact ties in binary and go to the even digit, 0.12 and 0.38.
    for (const auto& c : cases) EXPECT_EQ(_format_odds(c.odds), QString::fromLatin1(c.text)) << c.odds;
}

TEST(SettlementLineOdds, OnlyAPositiveNumberIsLineOdds) {
    struct Case {
        Json value;
        std::optional<double> expected;
    } cases[] = {{Json(), std::nullopt},     {"", std::nullopt},  {"abc", std::nullopt}, {"0", std::nullopt},
                 {-2, std::nullopt},         {"1.8", 1.8},        {45, 45.0},            {Json::array({1}), std::nullopt},
                 {Json::object(), std::nullopt}, {" 2.5 ", 2.5}};
    // Unusable line odds mean "no line odds" and do not throw, unlike unusable amounts, which fail
    // the whole sheet. Numeric texts are accepted, also with spaces around them.
    for (const auto& c : cases) {
        Json d = {{"win_amount", 1}};
        // A null case leaves the key out, so the loop covers the missing key; the explicit null
        // value is checked after it.
        if (!c.value.is_null()) d["line_odds"] = c.value;
        EXPECT_EQ(_line_odds(d), c.expected) << c.value.dump();
    }
    EXPECT_EQ(_line_odds(Json{{"line_odds", nullptr}}), std::nullopt);
}

TEST(SettlementMarkers, FirstMatchingTestDecidesAndRowAndStatsDifferOnlyInTheZeroTail) {
    struct Case {
        const char* info;
        const char* zodiac;
        const char* row;
        const char* stats;
    } cases[] = {
        {"特码中奖", "鼠", "", ""},
        {"特别赔率 三中二之中三", "鼠", "[中三]", "[中三]"},
        {"特别赔率 连肖 鼠", "鼠", "[鼠]", "[鼠]"},
        {"特别赔率 连肖 鼠", "", "[特]", "[特]"},           // no zodiac: test 3 never holds
        {"特别返水 鼠 连码", "鼠", "[特]", "[特]"},          // the zodiac without 肖
        {"特别赔率 0尾(连尾)", "鼠", "[平尾0]", "[0]"},
        {"特别返水 平尾 含0", "", "[平尾0]", "[0]"},
        {"特别赔率 平尾", "", "[特]", "[特]"},               // 平尾 without a 0
        {"特别赔率 三中二之中三 鼠肖 0尾(", "鼠", "[中三]", "[中三]"},
        {"特别赔率 连肖 鼠 0尾(", "鼠", "[鼠]", "[鼠]"},
    };
    for (const auto& c : cases) {
        const QString info = QString::fromUtf8(c.info);
        const QString z = QString::fromUtf8(c.zodiac);
        // The order of the tests shows in the last two cases: 中三 beats both the zodiac and the
        // zero tail, and the zodiac beats the zero tail. A text that matches none of the three but
        // is special falls back to [特].
        EXPECT_EQ(_row_special_marker(info, z), QString::fromUtf8(c.row)) << c.info;
        // Same texts, separate expectation: a zero tail reads [平尾0] in the row but only [0] in the
        // statistics key.
        EXPECT_EQ(_stats_special_marker(info, z), QString::fromUtf8(c.stats)) << c.info;
    }
}

// ---- win lines ----------------------------------------------------------------

TEST(SettlementWinLines, LinesOfOneBetByKind) {
    struct Case {
        const char* name;
        Json grouped;
        QStringList expected;
    } cases[] = {
        {"normal lines of 特码 add up and show as 特",
         {{"特码", {line(10, 470, 47, "中"), line(5, 240, 48, "中")}}},
         {QStringLiteral("特: 15")}},
        {"other names containing 特码 stay",
         {{"特码单双", {line(10, 19, 1.9, "中")}}},
         {QStringLiteral("特码单双: 10")}},
        {"special follows normal and carries the last marker",
         {{"特码", {line(10, 1, 1, "中"), line(3, 1, 1, "特别赔率 三中二之中三"), line(4, 1, 1, "特别赔率 x")}}},
         {QStringLiteral("特: 10"), QStringLiteral("特: 7[特]")}},
        {"line odds lines in first-seen order with ×",
         {{"特码", {line(100, 1, 47, "中", 45), line(50, 1, 47, "中", 1.5), line(20, 1, 47, "中", 45)}}},
         {QStringLiteral("特: 120×45"), QStringLiteral("特: 50×1.50")}},
        {"empty info or no stake gives no line",
         {{"特码", {line(10, 470, 47, ""), line(0, 470, 47, "中"), line(-5, 1, 1, "中")}}},
         {}},
        {"a win line needs no prize",
         {{"平码", {line(8, 0, 9, "平码中")}}},
         {QStringLiteral("平码: 8")}},
        {"halves go to the even neighbour",
         {{"特码", {line(12.5, 1, 1, "中")}}, {"平码", {line(13.5, 1, 1, "中")}}},
         {QStringLiteral("特: 12"), QStringLiteral("平码: 14")}},
        {"a bet type whose details are no list is skipped",
         {{"特码", "x"}, {"平码", {line(2, 1, 1, "中")}}},
         {QStringLiteral("平码: 2")}},
        {"stakes as decimal texts",
         {{"特码", {line("10.50", "0", "47", "中")}}},
         {QStringLiteral("特: 10")}},
    };
    for (const auto& c : cases) EXPECT_EQ(lines_of(c.grouped), c.expected) << c.name;
}

TEST(SettlementWinLines, ZodiacMarkerOnlyWithTheZodiacOfBall01) {
    const Json g = {{"连肖", {line(10, 1, 1, "特别赔率 二连肖 牛")}}};
    // The text names 牛, so the marker appears only when the zodiac passed in is 牛 too; with 鼠 the
    // same line falls back to [特].
    EXPECT_EQ(lines_of(g, QStringLiteral("牛")), QStringList{QStringLiteral("连肖: 10[牛]")});
    EXPECT_EQ(lines_of(g, QStringLiteral("鼠")), QStringList{QStringLiteral("连肖: 10[特]")});
}

TEST(SettlementWinLines, GroupedDetailsThatAreNoMapGiveNoLines) {
    // A wrong or missing map gives an empty list without throwing. A detail inside a list that is
    // no map is treated more strictly and fails the sheet.
    EXPECT_TRUE(_build_win_info_list(Json{{"id", 1}, {"grouped_details", "x"}}).isEmpty());
    EXPECT_TRUE(_build_win_info_list(Json{{"id", 1}}).isEmpty());
}

// ---- records and statistics -----------------------------------------------------

TEST(SettlementRecords, ItemsKeepTheRecordsOrderAndReadAmountsByTheEmptyRule) {
    Json first = record(5, Json::object(), 0);  // total 0: the original stands in
    first["original_bet_amount"] = 30;
    const Json rs = Json::array({
        first,
        Json{{"id", 6}, {"total_bet_amount", "0.00"}, {"original_bet_amount", 30}},  // "0.00" is not empty
        Json{{"id", 0}, {"total_bet_amount", 10}},                                  // no id: left out
        Json{{"total_bet_amount", 10}},                                             // no id: left out
        Json(),                                                                     // empty: left out
        Json{{"id", "7"}},                                                          // no amounts: 0
        Json{{"id", 8}, {"total_bet_amount", -12.5}},                               // negative stake kept
    });
    const ParsedRecords p = _parse_bet_records(rs);
    // Seven records go in and four come out: ids 5, 6, "7" and 8, in that order.
    ASSERT_EQ(p.items.size(), 4u);
    EXPECT_EQ(p.items[0].bet_raw_id, Json(5));
    // The number 0 counts as empty, so the original amount of 30 is used.
    EXPECT_DOUBLE_EQ(p.items[0].bet_amount, 30);
    EXPECT_EQ(p.items[1].bet_raw_id, Json(6));
    // The text "0.00" counts as a given amount, so it is read as 0 and the original 30 is ignored.
    EXPECT_DOUBLE_EQ(p.items[1].bet_amount, 0);
    // The id keeps its JSON type: a text id stays a text here and is not turned into a number.
    EXPECT_EQ(p.items[2].bet_raw_id, Json("7"));
    EXPECT_DOUBLE_EQ(p.items[2].bet_amount, 0);
    EXPECT_DOUBLE_EQ(p.items[3].bet_amount, -12.5);
}

TEST(SettlementRecords, RecordsWithoutIdAddNothingToTheStatistics) {
    const Json g = {{"特码", {line(10, 470, 47, "中")}}};
    // Both records hold a winning line worth 470. Dropping the record must drop its details as
    // well, or the total win would include a bet that is not shown.
    const ParsedRecords p = _parse_bet_records(Json::array({record(0, g), record(nullptr, g)}));
    EXPECT_TRUE(p.items.empty());
    EXPECT_TRUE(p.sorted_stats.empty());
    EXPECT_EQ(p.total_win, 0);
}

TEST(SettlementStats, NormalLinesShareOneEntryWithTheFirstLinesOdds) {
    const Json g = {{"特码", {line(10, 470, 47, "中"), line(5, 240, 48, "中")}}};
    const ParsedRecords p = _parse_bet_records(Json::array({record(1, g)}));
    ASSERT_EQ(p.sorted_stats.size(), 1u);
    EXPECT_EQ(p.sorted_stats[0].first, QStringLiteral("特码"));
    // The second line's 48 is not averaged in and does not open an entry of its own.
    EXPECT_DOUBLE_EQ(p.sorted_stats[0].second.odds, 47);
    EXPECT_DOUBLE_EQ(p.sorted_stats[0].second.total_win_bet, 15);
    // Computed from the summed stake and the first odds: 15 × 47 = 705. Adding up the win amounts
    // of the two lines would give 470 + 240 = 710.
    EXPECT_EQ(p.sorted_stats[0].second.calculated, 705);
    EXPECT_EQ(p.total_win, 705);
}

TEST(SettlementStats, KeysByKindAndTheThreePartSort) {
    // Met in the order special, normal, line odds; shown line odds, normal, special.
    const Json g = {{"特码",
                     {line(2, 80, 40, "特别赔率 x"), line(10, 470, 47, "中"), line(4, 180, 47, "中", 45)}},
                    {"二中二", {line(1, 10, 10, "中")}},
                    {"一肖", {line(1, 2, 2, "中")}}};
    const ParsedRecords p = _parse_bet_records(Json::array({record(1, g)}));
    // Code-point order of the bet types: 一 (U+4E00) < 二 (U+4E8C) < 特 (U+7279).
    EXPECT_EQ(stat_keys(p), (std::vector<QString>{QStringLiteral("一肖"), QStringLiteral("二中二"),
                                                  QStringLiteral("特码(45)"), QStringLiteral("特码"),
                                                  QStringLiteral("特码[特]")}));
    // Index 2 is the line-odds entry and index 4 the one with the marker; own odds on a line do
    // not make it special.
    EXPECT_FALSE(p.sorted_stats[2].second.is_special);
    EXPECT_TRUE(p.sorted_stats[4].second.is_special);
}

TEST(SettlementStats, SortComparesCodePointsNotUtf16Units) {
    // U+20000 is one character above U+FFFF; in UTF-16 it starts with a
    // surrogate (U+D840) that sorts before U+FF21.
    const QString high = QString::fromUcs4(U"\U00020000");
    const QString fullwidth_a = QString::fromUcs4(U"\uFF21");
    // The higher character is put in first, and ordered_json keeps that order, so the expected
    // result can only come from sorting.
    const Json g = {{high.toStdString(), {line(1, 5, 5, "中")}}, {fullwidth_a.toStdString(), {line(1, 5, 5, "中")}}};
    const ParsedRecords p = _parse_bet_records(Json::array({record(1, g)}));
    // Comparing QStrings with their own operator would compare UTF-16 units and put 0xD840 before
    // 0xFF21, the reverse of what is expected here.
    EXPECT_EQ(stat_keys(p), (std::vector<QString>{fullwidth_a, high}));
}

TEST(SettlementStats, EqualKeysKeepTheOrderFirstMetAndSpecialMarkersSplitEntries) {
    // Both lines have the same bet type and the same odds and both are special, so only the marker
    // tells their entries apart.
    const Json g1 = {{"连肖", {line(2, 20, 10, "特别赔率 三中二之中三"), line(3, 30, 10, "特别赔率 x")}}};
    const ParsedRecords p = _parse_bet_records(Json::array({record(1, g1)}));
    // The two entries tie in the sort, and the one met first has to stay first; an unstable sort
    // could swap them.
    EXPECT_EQ(stat_keys(p), (std::vector<QString>{QStringLiteral("连肖[中三]"), QStringLiteral("连肖[特]")}));
    // One special win line with the second line's marker.
    EXPECT_EQ(p.items[0].win_info_list, QStringList{QStringLiteral("连肖: 5[特]")});
}

TEST(SettlementStats, StatisticsNeedAPrizeAndSumEveryEntryIntoTheTotalWin) {
    const Json g = {{"特码", {line(0, 200, 47, ""),          // prize without stake: entry without stake
                              line(10, 0, 47, "中")}},        // stake without prize: no entry
                    {"平码", {line(-4, 10, 2, "中")}}};      // negative stake lowers the total win
    const ParsedRecords p = _parse_bet_records(Json::array({record(1, g)}));
    // None of the three lines gives a visible entry: the first has no stake, the second no prize
    // and the third a negative stake.
    EXPECT_TRUE(p.sorted_stats.empty());
    // Only -4 × 2 = -8 contributes. Entries hidden from sorted_stats still count, so the total win
    // must not be computed from the visible list.
    EXPECT_EQ(p.total_win, -8);
    // The row asks for a positive stake and no prize, the statistics for a prize, so the 10
    // appears here although it has no entry above.
    EXPECT_EQ(p.items[0].win_info_list, QStringList{QStringLiteral("特: 10")});
}

TEST(SettlementStats, PrizesRoundHalfUpAndStakesKeepTheirFractions) {
    const Json g = {{"特码", {line(0.5, 18.5, 37, "中")}}, {"平码", {line(100, 1, 1.005, "中")}}};
    // The stake of 0.5 has to enter the product unrounded: rounded first to 0 or 1, it would give
    // 0 or 37 in place of 18.5.
    const ParsedRecords p = _parse_bet_records(Json::array({record(1, g)}));
    ASSERT_EQ(p.sorted_stats.size(), 2u);
    // 平 (U+5E73) sorts before 特 (U+7279), so 特码 comes second although it was put in first.
    EXPECT_EQ(p.sorted_stats[1].first, QStringLiteral("特码"));
    EXPECT_EQ(p.sorted_stats[1].second.calculated, 19);   // 0.5 × 37 = 18.5
    EXPECT_EQ(p.sorted_stats[0].second.calculated, 100);  // 100 × 1.005 = 100.49999999999999
    // The sum of the two rounded prizes, 100 + 19.
    EXPECT_EQ(p.total_win, 119);
}

// ---- the payload ----------------------------------------------------------------

TEST(SettlementPayload, EmptyOrMissingRecordsStillReadTheSummary) {
    // No bets: the layout measures nothing.
    EXPECT_FALSE(_font_metrics_built());
    for (const Json& records : {Json(), Json::array(), Json("")}) {
        Json data = {{"summary", {{"total_bet", "1000.50"}, {"total_rebate", 30.5}}}};
        // The null case stands for a missing key, so data then holds nothing but the summary.
        if (!records.is_null()) data["bet_records"] = records;
        const SettlementPayload p = _prepare_settlement_payload(data, QStringLiteral("鼠"));
        EXPECT_TRUE(p.all_items.empty());
        EXPECT_TRUE(p.sorted_stats.empty());
        EXPECT_EQ(p.total_win, 0);
        // Summary totals follow the half-up rule: 1000.50 gives 1001, and the 30.5 below gives 31.
        // The first is a text and the second a number; both are accepted.
        EXPECT_EQ(p.total_bet, 1001);
        EXPECT_EQ(p.total_rebate, 31);
        EXPECT_EQ(p.special_zodiac, QStringLiteral("鼠"));
        // Even without bets there is one page layout and it is filled in, so a caller can read
        // page_layouts[0] without a special case; it simply has no columns.
        ASSERT_EQ(p.page_layouts.size(), 1u);
        ASSERT_TRUE(p.page_layouts[0].has_value());
        EXPECT_EQ(p.page_layouts[0]->col_count, 0);
        EXPECT_EQ(p.page_layouts[0]->max_rows, 0);
    }
    // Preparing an empty sheet must not touch fonts. The flag is true once bets have been laid
    // out, as the last test checks, so tests that lay out bets have to run after this one within a
    // process.
    EXPECT_FALSE(_font_metrics_built());
    // A missing summary reads as zero totals and is no error, while a summary of the wrong type is
    // one.
    const SettlementPayload none = _prepare_settlement_payload(Json::object(), {});
    EXPECT_EQ(none.total_bet, 0);
    EXPECT_EQ(none.total_rebate, 0);
}

TEST(SettlementPayload, MalformedDataFailsTheWholeSheet) {
    // A sound record that stands in front of the bad one in several cases: the sheet has to fail
    // as a whole and may not come back with only the readable bets.
    const Json good = record(1, {{"特码", {line(10, 470, 47, "中")}}});
    struct Case {
        const char* name;
        Json data;
    } cases[] = {
        {"records not a list", {{"bet_records", {{"id", 1}}}}},
        {"a record not a map", {{"bet_records", {good, 5}}}},
        {"summary not a map", {{"bet_records", {good}}, {"summary", "x"}}},
        {"a detail not a map", {{"bet_records", {good, record(2, {{"特码", {7}}})}}}},
        {"win_amount text", {{"bet_records", {good, record(2, {{"特码", {line(1, "abc", 1, "中")}}})}}}},
        {"single_bet_amount text", {{"bet_records", {record(2, {{"特码", {line("x", 1, 1, "中")}}})}}}},
        {"odds_used text", {{"bet_records", {record(2, {{"特码", {line(1, 1, "n/a", "中")}}})}}}},
        {"total_bet_amount text", {{"bet_records", {Json{{"id", 2}, {"total_bet_amount", "1,000"}}}}}},
        {"original_bet_amount text", {{"bet_records", {Json{{"id", 2}, {"original_bet_amount", "abc"}}}}}},
        {"total_bet text", {{"bet_records", {good}}, {"summary", {{"total_bet", "abc"}}}}},
        {"total_rebate text", {{"summary", {{"total_rebate", "inf"}}}}},
        {"prize overflows", {{"bet_records", {record(2, {{"特码", {line(1e308, 1, 1e308, "中")}}})}}}},
    };
    // A few cases look harmless: "1,000" fails because of the thousands separator, "inf" because a
    // total has to be finite, and 1e308 × 1e308 because the product is infinite by the time it is
    // rounded.
    for (const auto& c : cases) EXPECT_THROW(_prepare_settlement_payload(c.data, {}), values::ValueError) << c.name;
}

TEST(SettlementPayload, SoundSheetWithNumbersAsTexts) {
    const Json data = {
        {"bet_records",
         {Json{{"id", 11},
               {"total_bet_amount", "200.00"},
               {"grouped_details", {{"特码", {line("100.00", "4700.00", "47.00", "特码中")}}}}}}},
        {"summary", {{"total_bet", "200.00"}, {"total_rebate", "0"}}}};
    const SettlementPayload p = _prepare_settlement_payload(data, {});
    ASSERT_EQ(p.all_items.size(), 1u);
    // The text amounts pass through the same steps as numbers would: the stake "100.00" is shown
    // as 100, and 100 × 47 gives the total win of 4700 below.
    EXPECT_EQ(p.all_items[0].win_info_list, QStringList{QStringLiteral("特: 100")});
    EXPECT_EQ(p.total_bet, 200);
    EXPECT_EQ(p.total_rebate, 0);
    EXPECT_EQ(p.total_win, 4700);
    ASSERT_EQ(p.sorted_stats.size(), 1u);
    EXPECT_EQ(p.page_layouts[0]->col_count, 1);
}

// Whole amounts summed or taken apart leave their range as a prize does: the sheet fails.
TEST(SettlementTotals, ASumOrDifferenceOutOfRangeFailsLikeAPrizeOutOfRange) {
    // The limit for whole amounts, inclusive on both sides. It lies a little under the 64-bit
    // maximum of about 9.223e18, so a result can be refused although it would still fit the type.
    constexpr long long L = 9'200'000'000'000'000'000LL;
    // True only for a ValueError with exactly this message. Another message gives false, and
    // another type of exception leaves the lambda and fails the test, so a wrong kind of failure
    // cannot pass for the right one.
    const auto fails = [](const auto& call) {
        try {
            call();
        } catch (const values::ValueError& e) {
            return std::string(e.what()) == "结算单数据格式错误：金额超出范围";
        }
        return false;
    };
    // Two prizes each in range, their sum not (it read 6446744073709551616 below zero).
    const auto two_prizes = [](double each) {
        // Two bet types and not two lines of one, so that each prize is rounded alone and only the
        // sum of the entries can go out of range. With stake each and odds 1, the prize equals the
        // argument.
        return Json::array({record(1, {{"特码", {line(each, 1, 1, "中")}}, {"平码", {line(each, 1, 1, "中")}}})});
    };
    EXPECT_TRUE(fails([&] { _parse_bet_records(two_prizes(6e18)); }));
    EXPECT_TRUE(fails([&] { _prepare_settlement_payload({{"bet_records", two_prizes(6e18)}}, {}); }));
    // 2 × 4.6e18 is exactly the limit and still allowed.
    EXPECT_EQ(_parse_bet_records(two_prizes(4.6e18)).total_win, L);  // at the edge
    // Doubles of this size are 1024 apart, so adding 1 would change nothing; 2048 is two steps and
    // really lies past the limit.
    EXPECT_TRUE(fails([&] { _round_half_up(9.2e18 + 2048); }));      // a prize past it, as before

    // The result is bet - win - rebate, as in 1000 - 500 - 30 = 470. A nullopt row expects a
    // failure: 0 - L - 1 is one below the lower limit, and L - (-1) one above the upper. In the
    // last row a negative rebate adds: 1000 - L + 1000 = -L + 2000.
    const struct {
        long long bet, win, rebate;
        std::optional<long long> result;
    } totals[] = {{1000, 500, 30, 470},   {0, L, 0, -L},         {0, L, 1, std::nullopt},
                  {L, -1, 0, std::nullopt}, {L, 0, 0, L},        {1000, -L, 0, std::nullopt},
                  {-L, 0, 1, std::nullopt}, {-L, 0, -1, -L + 1}, {1000, L, -1000, -L + 2000}};
    for (const auto& t : totals) {
        // Names the row in a failure message, since the checks below are shared by the whole
        // table.
        SCOPED_TRACE(testing::Message() << t.bet << " - " << t.win << " - " << t.rebate);
        if (t.result)
            EXPECT_EQ(_final_result(t.bet, t.win, t.rebate), *t.result);
        else
            EXPECT_TRUE(fails([&] { _final_result(t.bet, t.win, t.rebate); }));
    }

    // The sheet: a bet total at the edge with no prize loads; a prize of −1 takes 总计 past it.
    const Json edge = {{"summary", {{"total_bet", 9.2e18}, {"total_rebate", 0}}}};
    EXPECT_EQ(_prepare_settlement_payload(edge, {}).total_bet, L);
    Json past = edge;
    // Stake -1 at odds 1 gives a total win of -1, so the result is L + 1. Bet total and win total
    // are each in range; only their difference is not, which shows that preparing the sheet checks
    // the final result too.
    past["bet_records"] = Json::array({record(1, {{"平码", {line(-1, 10, 1, "中")}}})});
    EXPECT_TRUE(fails([&] { _prepare_settlement_payload(past, {}); }));
}

// ---- layout -------------------------------------------------------------------

namespace {

// Ids count from 1 and amounts are ten times the id, so an id in a layout tells which bet landed
// there and the last bet has the widest amount: bet 40 has 400.
std::vector<SettlementItem> items(int n, int lines = 0) {
    std::vector<SettlementItem> out;
    for (int i = 0; i < n; ++i) {
        SettlementItem it;
        it.bet_raw_id = i + 1;
        it.bet_amount = 10 * (i + 1);
        for (int k = 0; k < lines; ++k) it.win_info_list.append(QStringLiteral("特: %1").arg(k));
        out.push_back(it);
    }
    return out;
}

// Measured with the layout's own font helper and sizes, so the expected widths follow the fonts of
// the machine and are not fixed pixel numbers.
QFontMetrics amount_fm() { return QFontMetrics(_column_font(_TABLE_FONT_AMT_PT)); }
QFontMetrics info_fm() { return QFontMetrics(_column_font(_TABLE_FONT_WIN_PT)); }

bool same(const PageLayout& a, const PageLayout& b) {
    // The counts are compared before any element, here and per column, so the loops below never
    // index past the end of b.
    if (a.col_count != b.col_count || a.max_rows != b.max_rows || a.columns.size() != b.columns.size()) return false;
    for (std::size_t c = 0; c < a.columns.size(); ++c) {
        const auto& x = a.columns[c];
        const auto& y = b.columns[c];
        if (x.amount_w != y.amount_w || x.info_w != y.info_w || x.rows.size() != y.rows.size()) return false;
        for (std::size_t r = 0; r < x.rows.size(); ++r)
            if (x.rows[r].row_h != y.rows[r].row_h || x.rows[r].bet_raw_id != y.rows[r].bet_raw_id ||
                x.rows[r].row_index != y.rows[r].row_index || x.rows[r].win_lines != y.rows[r].win_lines)
                return false;
    }
    return true;
}

}  // namespace

TEST(SettlementLayout, ColumnsOfTwentyAndPagesOfSeven) {
    struct Case {
        int items;
        int cols;
        int max_rows;
        int last_col_rows;
    } cases[] = {{1, 1, 1, 1}, {20, 1, 20, 20}, {21, 2, 20, 1}, {140, 7, 20, 20}, {141, 7, 20, 20}};
    // A column is filled to 20 before the next begins: 21 bets give 20 + 1. Seven columns hold
    // 140, so with 141 the sizes stay those of 140 and the last bet is left out of the page.
    for (const auto& c : cases) {
        const PageLayout p = _layout_page_columns(items(c.items));
        EXPECT_EQ(p.col_count, c.cols) << c.items;
        EXPECT_EQ(p.max_rows, c.max_rows) << c.items;
        ASSERT_EQ(static_cast<int>(p.columns.size()), c.cols) << c.items;
        EXPECT_EQ(static_cast<int>(p.columns.back().rows.size()), c.last_col_rows) << c.items;
    }
    // The 141st bet is page 2's: the first page holds bets 1..140.
    const PageLayouts first = _build_first_page_layout(items(141));
    ASSERT_EQ(first.size(), 1u);
    // Ids start at 1, so a last id of 140 proves that nothing was skipped on the way.
    EXPECT_EQ(first[0]->columns.back().rows.back().bet_raw_id, 140);
    // row_index restarts in every column.
    const PageLayout two = _layout_page_columns(items(21));
    EXPECT_EQ(two.columns[1].rows[0].row_index, 0);
    // Bet 21 opens the second column, directly after the twentieth row of the first.
    EXPECT_EQ(two.columns[1].rows[0].bet_raw_id, 21);
    EXPECT_EQ(two.columns[0].rows[19].row_index, 19);
}

TEST(SettlementLayout, RowHeightsFollowTheWinLines) {
    // From two lines on the height is 12 × lines + 4: 28 for two, 124 for ten. One line would give
    // only 16 and is raised to the minimum of 20, the height of a row without lines.
    const int expected[] = {20, 20, 28, 40, 52, 64, 76, 88, 100, 112, 124};
    for (int n = 0; n <= 10; ++n) {
        const ColumnLayout c = _layout_column_chunk(items(1, n));
        EXPECT_EQ(c.rows[0].row_h, expected[n]) << n;
    }
}

TEST(SettlementLayout, WidthsFromTheWidestMeasuredTextOfTheirOwnColumn) {
    // Narrow texts keep the minimum widths.
    std::vector<SettlementItem> narrow(1);
    narrow[0].bet_raw_id = 1;
    narrow[0].bet_amount = 5;
    narrow[0].win_info_list = {QStringLiteral("特: 1")};
    const ColumnLayout n = _layout_column_chunk(narrow);
    // Text width plus 12 for amounts and plus 10 for win info, each with a floor of 52.
    EXPECT_EQ(n.amount_w, std::max(52, amount_fm().horizontalAdvance(QStringLiteral("5")) + 12));
    EXPECT_EQ(n.info_w, std::max(52, info_fm().horizontalAdvance(QStringLiteral("特: 1")) + 10));

    // One long win line widens only its own column.
    std::vector<SettlementItem> page = items(40);
    const QString long_line = QStringLiteral("三中二: 123456[中三] 一条很长很长的中奖说明文字");
    // Index 25 lies in the second column (20 to 39) and index 3 in the first, so each column gets
    // one unusually wide text, in a different cell.
    page[25].win_info_list = {long_line};
    page[3].bet_amount = 12345678.5;  // measured as 12345678
    const PageLayout p = _layout_page_columns(page);
    // No floor of 52 in this expectation, because the line is far wider than that.
    EXPECT_EQ(p.columns[1].info_w, info_fm().horizontalAdvance(long_line) + 10);
    // The first column has no win lines at all and stays at the minimum, whatever its neighbour
    // needs.
    EXPECT_EQ(p.columns[0].info_w, 52);
    EXPECT_EQ(p.columns[0].amount_w,
              std::max(52, amount_fm().horizontalAdvance(QStringLiteral("12345678")) + 12));
    // The widest amount of the second column is that of bet 40; the eight digits of the first must
    // not carry over.
    EXPECT_EQ(p.columns[1].amount_w, std::max(52, amount_fm().horizontalAdvance(QStringLiteral("400")) + 12));

    // Halves are measured as their even neighbours; no id gives 0.
    std::vector<SettlementItem> halves(2);
    halves[0].bet_amount = 2.5;
    halves[1].bet_amount = 3.5;
    const ColumnLayout h = _layout_column_chunk(halves);
    // An item without an id becomes 0, the value for which the painted column makes no hit band.
    EXPECT_EQ(h.rows[0].bet_raw_id, 0);
    EXPECT_EQ(h.rows[0].win_lines, QStringList());
    EXPECT_EQ(h.rows[0].row_h, 20);
}

TEST(SettlementLayout, WorkersAndTheGuiThreadLayOutAtOnceWithIdenticalResults) {
    std::vector<SettlementItem> page = items(140, 3);
    // Every seventh bet gets a fourth, longer line, so its row is 52 high while the others are 40,
    // and the columns differ in width. A mix-up between threads would then show in the comparison.
    for (std::size_t i = 0; i < page.size(); i += 7)
        page[i].win_info_list.append(QStringLiteral("连肖: %1[特] 很长的说明").arg(i * 997));
    // Computed before the workers start and only read afterwards, as is page; the counter is the
    // one thing the threads write in this test, hence the atomic.
    const PageLayout reference = _layout_page_columns(page);
    std::atomic<int> mismatches{0};
    auto run = [&] {
        for (int i = 0; i < 60; ++i)
            if (!same(_layout_page_columns(page), reference)) ++mismatches;
    };
    std::thread a(run), b(run);
    // The GUI thread runs the same 60 layouts while the two workers are busy, 180 in all.
    run();
    // Both joins have to come before the count is read, and before page and reference go out of
    // scope, since the lambda holds them by reference.
    a.join();
    b.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_TRUE(_font_metrics_built());
}
