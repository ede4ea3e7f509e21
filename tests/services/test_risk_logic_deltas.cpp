/*
 * Pins how special-number bet lines turn into amount changes keyed by lottery and number. Small
 * builders make JSON bet lines, and table-driven suites feed them to the delta collector and to
 * two functions that produce uniform lines, one from bet details and one from raw text. The
 * expected lines are built in the same shape the collector reads, so the closing tests can chain
 * both steps and compare the resulting figures. The tests share nothing but two constant lottery
 * names.
 */
#include "services/risk_logic.h"

#include <gtest/gtest.h>

using risk_logic::RiskDeltas;
using values::Json;

namespace {

// These texts are also the lottery half of the delta keys. Padding around them is trimmed, but
// other text, such as 全部 or both names joined together, makes the collector skip the line.
const std::string HK = "香港";
const std::string MO = "澳门";

// Every field is a Json so that a case can put null, a number or text where a well-formed line
// holds something else.
Json line(const Json& lottery, const Json& bet_type, const Json& bet_data, const Json& amount, const Json& total) {
    Json j = Json::object();
    j["lottery_type"] = lottery;
    j["bet_type"] = bet_type;
    j["bet_data"] = bet_data;
    j["amount"] = amount;
    j["total"] = total;
    return j;
}

Json teuma(const std::string& lottery, const Json& bet_data, const Json& amount, const Json& total) {
    return line(lottery, "特码", bet_data, amount, total);
}

// The whole trimmed name must match, not a part of it: 平特 and 特肖 both contain 特 and still give
// false. Trimming also removes the ideographic space U+3000. Null, empty text and a number are
// answered with false, not with an exception.
TEST(TeumaBetType, RecognisesOnlyTheTwoNamesOnceTrimmed) {
    struct Case {
        const char* name;
        Json value;
        bool teuma;
    };
    const std::vector<Case> cases = {
        {"padded_teuma", " 特码 ", true},      {"short_form", "特", true},
        {"ideographic_blanks", "\u3000特码\u3000", true},
        {"flat_special_is_not", "平特", false}, {"special_zodiac_is_not", "特肖", false},
        {"nothing_is_not", Json(), false},     {"empty_is_not", "", false},
        {"number_is_not", 0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(risk_logic::_is_teuma_bet_type(c.value), c.teuma) << c.name;
}

// The expected map is compared exactly, so an entry of 0.0 differs from no entry.
struct DeltaCase {
    const char* name;
    Json items;
    RiskDeltas expected;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// DeltaCase. Failures then show the case name.
void PrintTo(const DeltaCase& c, std::ostream* os) { *os << c.name; }

class CollectDeltas : public ::testing::TestWithParam<DeltaCase> {};

TEST_P(CollectDeltas, SumsPerLotteryAndNumber) {
    EXPECT_EQ(risk_logic::collect_teuma_amount_deltas(GetParam().items), GetParam().expected);
}

// Erases the key instead of blanking it, so the case covers a line that has no bet_data at all.
// The line is taken by value, which leaves the caller's copy alone.
Json with_number(Json j, const Json& number) {
    j.erase("bet_data");
    j["number"] = number;
    return j;
}

// Several tokens each take the unit amount, or the whole total when the unit is 0: "01,02" with
// total 30 puts 30 on both. A single token prefers the total, so unit 5 and total 20 give 20.
// Tokens are counted before they are checked: "01,abc" counts as two, and 01 gets the unit 10, not
// the total 40. Case names must be unique and made of letters, digits and underscores, because
// GoogleTest builds test names from them.
INSTANTIATE_TEST_SUITE_P(
    RiskLogic, CollectDeltas,
    ::testing::Values(
        DeltaCase{"several_numbers_take_the_unit_each",
                  Json::array({teuma(MO, "01,02 03", 10, 30)}),
                  {{{MO, "01"}, 10.0}, {{MO, "02"}, 10.0}, {{MO, "03"}, 10.0}}},
        DeltaCase{"several_numbers_without_unit_take_the_whole_total",
                  Json::array({teuma(MO, "01,02", 0, 30)}),
                  {{{MO, "01"}, 30.0}, {{MO, "02"}, 30.0}}},
        DeltaCase{"one_number_takes_the_total", Json::array({teuma(HK, "7", 5, 20)}), {{{HK, "07"}, 20.0}}},
        DeltaCase{"one_number_without_total_takes_the_unit", Json::array({teuma(HK, "7", 5, 0)}),
                  {{{HK, "07"}, 5.0}}},
        DeltaCase{"bad_token_still_counts_towards_several", Json::array({teuma(MO, "01,abc", 10, 40)}),
                  {{{MO, "01"}, 10.0}}},
        DeltaCase{"tokens_out_of_range_or_not_digits_are_skipped",
                  Json::array({teuma(MO, "0 00 50 4a 1 999999999999999999999", 3, 0)}), {{{MO, "01"}, 3.0}}},
        DeltaCase{"full_width_comma_is_no_separator", Json::array({teuma(MO, "01，02", 3, 9)}), {}},
        DeltaCase{"digits_of_every_script_count_as_ascii",
                  Json::array({teuma(MO, "０５ ٣ 𝟏𝟐", 2, 0)}),
                  {{{MO, "05"}, 2.0}, {{MO, "03"}, 2.0}, {{MO, "12"}, 2.0}}},
        DeltaCase{"folded_digits_still_out_of_range_skipped", Json::array({teuma(MO, "５０ ００", 2, 0)}), {}},
        DeltaCase{"superscript_is_no_digit", Json::array({teuma(MO, "²", 2, 2)}), {}},
        DeltaCase{"number_field_used_without_bet_data", Json::array({with_number(teuma(MO, "", 0, 8), "12")}),
                  {{{MO, "12"}, 8.0}}},
        DeltaCase{"integer_bet_data_is_its_text", Json::array({teuma(MO, 7, 0, 4)}), {{{MO, "07"}, 4.0}}},
        DeltaCase{"same_number_twice_is_summed",
                  Json::array({teuma(HK, "05", 0, 10), teuma(HK, "05 06", 2.5, 5)}),
                  {{{HK, "05"}, 12.5}, {{HK, "06"}, 2.5}}},
        DeltaCase{"undo_with_negative_amount_subtracts", Json::array({teuma(MO, "09", -10, 0)}),
                  {{{MO, "09"}, -10.0}}},
        DeltaCase{"order_and_undo_cancel_to_zero_entry",
                  Json::array({teuma(MO, "09", 10, 10), teuma(MO, "09", -10, -10)}), {{{MO, "09"}, 0.0}}},
        DeltaCase{"zero_amount_adds_no_entry", Json::array({teuma(MO, "09", 0, 0)}), {}},
        DeltaCase{"text_amount_is_read", Json::array({teuma(MO, "03", " 12.5 ", 0)}), {{{MO, "03"}, 12.5}}},
        DeltaCase{"padded_lottery_counts", Json::array({teuma(" 澳门 ", "03", 1, 0)}), {{{MO, "03"}, 1.0}}},
        DeltaCase{"unknown_lotteries_are_skipped",
                  Json::array({teuma("全部", "03", 1, 0), teuma("", "03", 1, 0), teuma("香港澳门", "03", 1, 0)}), {}},
        DeltaCase{"other_bet_types_are_never_read",
                  Json::array({line(MO, "平特", "03", "abc", "abc"), line(MO, Json(), "03", 1, 1)}), {}},
        DeltaCase{"short_form_of_bet_type_counts", Json::array({line(HK, "特", "40", 2, 2)}), {{{HK, "40"}, 2.0}}},
        DeltaCase{"nothing_gives_nothing", Json(), {}},
        DeltaCase{"empty_list_gives_nothing", Json::array(), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Strictness applies once a line is known to be a special-number bet. The suite above passes "abc"
// amounts on a 平特 line without an exception, since the bet type is checked first.
TEST(CollectDeltasFailures, CorruptLineFailsTheWholeCall) {
    // A special-number line of a known lottery whose amount is no number.
    EXPECT_THROW(risk_logic::collect_teuma_amount_deltas(Json::array({teuma(MO, "01", "abc", 0)})),
                 values::ValueError);
    // A NaN would turn any sum it enters into NaN, so the text "nan" is refused like other text
    // that is no number.
    EXPECT_THROW(risk_logic::collect_teuma_amount_deltas(Json::array({teuma(MO, "01", 1, "nan")})),
                 values::ValueError);
    // The valid first line does not rescue the call: no partial result is returned.
    EXPECT_THROW(risk_logic::collect_teuma_amount_deltas(Json::array({teuma(MO, "01", 1, 1), "not a map"})),
                 values::ValueError);
}

// Serves two suites, which is why the input is a Json: a list of bet details for one, plain text
// for the other.
struct LinesCase {
    const char* name;
    Json input;
    Json expected;
};

void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

// Amount and total carry the same figure, so the collector reads the same value from such a
// one-number line whichever of the two it prefers.
Json out_line(const std::string& lottery, const std::string& number, double amount) {
    Json j = Json::object();
    j["lottery_type"] = lottery;
    j["bet_type"] = "特码";
    j["bet_data"] = number;
    j["amount"] = amount;
    j["total"] = amount;
    return j;
}

class DetailLines : public ::testing::TestWithParam<LinesCase> {};

// Comparing whole arrays makes the order of the lines part of the expectation.
TEST_P(DetailLines, OneLinePerNumber) {
    const Json got = risk_logic::teuma_parsed_from_bet_details(GetParam().input);
    EXPECT_EQ(got, GetParam().expected) << got.dump();
}

// Unlike the collector, this function divides a total that has no unit: 30 on "01,02" becomes 15
// each. Bad tokens count in the divisor, so "05 x" with total 10 gives 05 only 5. The number field
// is ignored here, although the collector reads it when bet_data is absent.
INSTANTIATE_TEST_SUITE_P(
    RiskLogic, DetailLines,
    ::testing::Values(
        LinesCase{"total_is_shared_out_without_unit", Json::array({teuma(MO, "01,02", 0, 30)}),
                  Json::array({out_line(MO, "01", 15.0), out_line(MO, "02", 15.0)})},
        LinesCase{"unit_goes_on_each_number", Json::array({teuma(HK, "1 49", 4, 8)}),
                  Json::array({out_line(HK, "01", 4.0), out_line(HK, "49", 4.0)})},
        LinesCase{"short_bet_type_becomes_full_name", Json::array({line(" 香港", "特", "07", 3, 3)}),
                  Json::array({out_line(HK, "07", 3.0)})},
        LinesCase{"bad_tokens_count_in_the_share", Json::array({teuma(MO, "05 x", 0, 10)}),
                  Json::array({out_line(MO, "05", 5.0)})},
        LinesCase{"number_field_is_ignored", Json::array({with_number(teuma(MO, "", 0, 8), "12")}), Json::array()},
        LinesCase{"other_rows_yield_nothing",
                  Json::array({line(MO, "平特", "01", 1, 1), teuma("全部", "01", 1, 1), teuma(MO, "01", 0, 0)}),
                  Json::array()},
        LinesCase{"nothing_gives_no_lines", Json(), Json::array()}),
    [](const auto& info) { return std::string(info.param.name); });

class RawLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(RawLines, PairsOfTheText) {
    const Json got = risk_logic::teuma_parsed_from_raw_content(GetParam().input);
    EXPECT_EQ(got, GetParam().expected) << got.dump();
}

// Another bet type without a special-number marker yields nothing, while text naming no type is
// accepted. A region word governs the text after it; text before the first one belongs to the only
// region named, or to Macau when both or none are named. So 01 in "特码01各10香港02各5" goes to Hong
// Kong. Only the number next to the separator takes the amount, and "123各10" is not read as 23.
// Four hundred nines exceed the range of a double, so that pair is dropped.
INSTANTIATE_TEST_SUITE_P(
    RiskLogic, RawLines,
    ::testing::Values(
        LinesCase{"empty_text_no_lines", "", Json::array()},
        LinesCase{"blank_text_no_lines", "   ", Json::array()},
        LinesCase{"nothing_no_lines", Json(), Json::array()},
        LinesCase{"other_bet_type_without_marker_no_lines", "平特 01各10", Json::array()},
        LinesCase{"two_in_a_row_without_marker_no_lines", "二连 01各10", Json::array()},
        LinesCase{"no_words_at_all_defaults_to_macau", "01各10", Json::array({out_line(MO, "01", 10.0)})},
        LinesCase{"all_three_separators",
                  "01各10 02=20.5 03＝5",
                  Json::array({out_line(MO, "01", 10.0), out_line(MO, "02", 20.5), out_line(MO, "03", 5.0)})},
        LinesCase{"only_number_before_each_takes_the_amount", "香港 01,02各10",
                  Json::array({out_line(HK, "02", 10.0)})},
        LinesCase{"only_region_named_governs_text_before_it", "特码01各10香港02各5",
                  Json::array({out_line(HK, "01", 10.0), out_line(HK, "02", 5.0)})},
        LinesCase{"each_region_word_governs_what_follows", "香港01各10澳门05各20",
                  Json::array({out_line(HK, "01", 10.0), out_line(MO, "05", 20.0)})},
        LinesCase{"both_regions_named_default_is_macau", "01各1 香港02各2 澳门03各3",
                  Json::array({out_line(MO, "01", 1.0), out_line(HK, "02", 2.0), out_line(MO, "03", 3.0)})},
        LinesCase{"out_of_range_and_zero_skipped", "50各10 00各10 123各10 01各0", Json::array()},
        LinesCase{"single_digit_is_padded", "1各10", Json::array({out_line(MO, "01", 10.0)})},
        LinesCase{"marker_makes_every_pair_count", "特码 01各10 平特 02各5",
                  Json::array({out_line(MO, "01", 10.0), out_line(MO, "02", 5.0)})},
        LinesCase{"lone_special_word_is_a_marker", "特 平特 03各2", Json::array({out_line(MO, "03", 2.0)})},
        LinesCase{"same_number_twice_two_lines", "05各1 05各2",
                  Json::array({out_line(MO, "05", 1.0), out_line(MO, "05", 2.0)})},
        LinesCase{"blanks_around_separator", "07 各 3.5", Json::array({out_line(MO, "07", 3.5)})},
        // Full-width numbers come out as the ASCII two-digit numbers of the
        // risk figures, amounts read from their folded digits.
        LinesCase{"full_width_number_is_padded_ascii", "５各10", Json::array({out_line(MO, "05", 10.0)})},
        LinesCase{"full_width_pair_and_amount", "香港 ４５各１２.５ ０７＝８",
                  Json::array({out_line(HK, "45", 12.5), out_line(HK, "07", 8.0)})},
        LinesCase{"other_script_digits", "澳门 ٠٩=٣", Json::array({out_line(MO, "09", 3.0)})},
        LinesCase{"full_width_out_of_range_skipped", "５５各10 ５０各1", Json::array()},
        LinesCase{"huge_amount_is_skipped", std::string("01各") + std::string(400, '9'), Json::array()}),
    [](const auto& info) { return std::string(info.param.name); });

// A QString must give the same lines as UTF-8 text held in a Json.
TEST(RawLinesQString, SameAsRecordText) {
    EXPECT_EQ(risk_logic::teuma_parsed_from_raw_content(QString::fromUtf8("香港 09各4")),
              Json::array({out_line(HK, "09", 4.0)}));
}

// Covers folding and region switching together: ５ is booked as 05 for Macau, then ０７ as 07 for
// Hong Kong.
TEST(BuiltLinesRoundTrip, FullWidthRawTextMovesTheRiskFigures) {
    // An undo queued offline from raw text must reach the collector.
    const Json lines = risk_logic::teuma_parsed_from_raw_content(QString::fromUtf8("澳门 ５各10 香港 ０７=２"));
    EXPECT_EQ(risk_logic::collect_teuma_amount_deltas(lines),
              (RiskDeltas{{{MO, "05"}, 10.0}, {{HK, "07"}, 2.0}}));
}

TEST(BuiltLinesRoundTrip, LinesOfAnUndoFeedTheCollector) {
    // What a queued undo stores must be read back by the collector as the
    // same amounts, so that applying the undo's sign cancels the order.
    const Json details = Json::array({teuma(MO, "01,02", 0, 30), teuma(HK, "7", 5, 5)});
    // The first detail becomes two lines of 15, each with amount and total set to 15.
    const Json lines = risk_logic::teuma_parsed_from_bet_details(details);
    const RiskDeltas d = risk_logic::collect_teuma_amount_deltas(lines);
    // Collecting straight from the details would put 30 on both 01 and 02. The figures of 15 come
    // from the division made while building the lines, which the collector then leaves as they
    // are.
    EXPECT_EQ(d, (RiskDeltas{{{MO, "01"}, 15.0}, {{MO, "02"}, 15.0}, {{HK, "07"}, 5.0}}));
}

}  // namespace
