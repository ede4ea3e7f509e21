/*
 * Checks the arithmetic and row shaping behind risk figures for the numbers 01 to 49. Amount
 * changes are merged into a server payload, and each number's risk becomes the region total times
 * the coefficient, minus that number's amount times the odds. Since the total enters every row, a
 * change to one number moves the whole region. Further tests cover the helpers that index,
 * normalise, sort, total and lay out rows. Many comparisons are exact, so rounding, summation
 * method, row order and key order are all part of what is pinned.
 */
#include "services/risk_logic.h"

#include <gtest/gtest.h>

using risk_logic::RiskDeltas;
using values::Json;

namespace {

const std::string HK = "香港";
const std::string MO = "澳门";

// Compares the number as text, so a row holding the integer 7 is not found under "07". Without a
// match the result is null, which equals none of the expected figures.
Json row_of(const Json& rows, const std::string& number) {
    for (const Json& r : rows)
        if (r["number"] == number) return r;
    return Json();
}

// With no deltas nothing is recomputed or added. Risk 1.5 stays as sent, although the formula with
// these odds would give 100 x 0.97 - 100 x 40 = -3903, and no Macau section appears.
TEST(RiskPayloadMerge, EmptyDeltasLeaveServerRowsAsSent) {
    const Json payload = Json::parse(R"({"success":true,"hong_kong":[{"number":"07","total_amount":100,
        "risk_value":1.5}],"hk_total":100,"teuma_odds":"40"})");
    const Json merged = risk_logic::merge_teuma_deltas_into_risk_payload(payload, {});
    EXPECT_EQ(merged, payload);
    EXPECT_FALSE(merged.contains("macau"));
}

// A single delta on 12 raises the total from 100 to 150, so 07 changes its risk although its own
// amount stays 100.
TEST(RiskPayloadMerge, DeltaIntoHongKongRecomputesEveryRow) {
    const Json payload = Json::parse(R"({"success":true,"hong_kong":[{"number":"07","total_amount":100}]})");
    const Json before = payload;
    const Json merged = risk_logic::merge_teuma_deltas_into_risk_payload(payload, {{{HK, "12"}, 50.0}});

    // The cached server payload is never changed by a merge.
    EXPECT_EQ(payload, before);

    ASSERT_EQ(merged["hong_kong"].size(), 49u);
    // The payload has no Macau section, yet the merge fills in 49 zero rows and a zero total for
    // it.
    ASSERT_EQ(merged["macau"].size(), 49u);
    EXPECT_EQ(merged["hk_total"], 150.0);
    EXPECT_EQ(merged["mo_total"], 0.0);
    // 150 x 0.97 - 100 x 47.5 and 150 x 0.97 - 50 x 47.5.
    EXPECT_EQ(row_of(merged["hong_kong"], "07")["risk_value"], -4604.5);
    EXPECT_EQ(row_of(merged["hong_kong"], "07")["amount"], 100.0);
    EXPECT_EQ(row_of(merged["hong_kong"], "12")["risk_value"], -2229.5);
    EXPECT_EQ(row_of(merged["hong_kong"], "12")["amount"], 50.0);
    // Without an amount the second term vanishes, leaving 150 x 0.97 = 145.5 on each of the other
    // 47 rows.
    for (const Json& r : merged["hong_kong"]) {
        if (r["number"] == "07" || r["number"] == "12") continue;
        EXPECT_EQ(r["amount"], 0.0) << r.dump();
        EXPECT_EQ(r["risk_value"], 145.5) << r.dump();
    }
    for (const Json& r : merged["macau"]) {
        EXPECT_EQ(r["amount"], 0.0);
        EXPECT_EQ(r["risk_value"], 0.0);
    }
    // Rows in number order with the recomputed keys in their order.
    EXPECT_EQ(merged["hong_kong"][0]["number"], "01");
    EXPECT_EQ(merged["hong_kong"][48]["number"], "49");
    std::vector<std::string> keys;
    // Index 6 is number 07. Its row was sent with only number and total_amount, so this also shows
    // which keys the merge adds and where they stand.
    for (const auto& [k, v] : merged["hong_kong"][6].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"number", "amount", "risk_value", "risk_amount", "total_amount"}));
    // Each figure is stored under two names, and both must be updated together: risk_value with
    // risk_amount, amount with total_amount.
    EXPECT_EQ(merged["hong_kong"][6]["risk_amount"], -4604.5);
    EXPECT_EQ(merged["hong_kong"][6]["total_amount"], 100.0);
    // The fall-back factors are used, not written back.
    EXPECT_FALSE(merged.contains("teuma_odds"));
    EXPECT_FALSE(merged.contains("risk_coefficient"));
}

TEST(RiskPayloadMerge, DeltasThatMatchNothingStillRecompute) {
    struct Case {
        const char* name;
        Json payload;
        RiskDeltas deltas;
        const char* region;
        const char* total_key;
        double total;
        double risk_of_01;  // total x 0.97 - amount on 01 x 47.5
        double risk_of_02;  // total x 0.97 (nothing on 02)
    };
    // The integer 1 must be matched to "01", and the stale risk of 999 must be replaced.
    const Json one_hk = Json::parse(R"({"success":true,"lottery_type":"香港",
        "numbers":[{"number":1,"amount":10,"risk_value":999}],"total_amount":10})");
    // Without a lottery_type the payload accepts deltas of neither lottery, so both are ignored.
    // The total is still written, although the payload has none.
    const Json one_untyped = Json::parse(R"({"success":true,"numbers":[{"number":"01","amount":10}]})");
    const Json dual = Json::parse(R"({"success":true,"macau":[{"number":"01","amount":10}],"mo_total":10})");
    const std::vector<Case> cases = {
        {"unpadded_number_matches_no_key", dual, {{{MO, "7"}, 5.0}}, "macau", "mo_total", 10.0, -465.3, 9.7},
        {"other_lottery_into_one_lottery_payload", one_hk, {{{MO, "01"}, 5.0}}, "numbers", "total_amount", 10.0,
         -465.3, 9.7},
        {"one_lottery_payload_without_lottery", one_untyped, {{{HK, "01"}, 5.0}, {{MO, "01"}, 5.0}}, "numbers",
         "total_amount", 10.0, -465.3, 9.7},
        {"matching_delta_into_one_lottery_payload", one_hk, {{{HK, "01"}, 5.0}}, "numbers", "total_amount", 15.0,
         -697.95, 14.55},
    };
    for (const auto& c : cases) {
        const Json merged = risk_logic::merge_teuma_deltas_into_risk_payload(c.payload, c.deltas);
        ASSERT_EQ(merged[c.region].size(), 49u) << c.name;
        EXPECT_EQ(merged[c.total_key], c.total) << c.name;
        EXPECT_EQ(row_of(merged[c.region], "01")["risk_value"], c.risk_of_01) << c.name;
        EXPECT_EQ(row_of(merged[c.region], "02")["risk_value"], c.risk_of_02) << c.name;
    }
}

// Zero and empty text count as empty and bring in the fall-back values 0.97 and 47.5. Any other
// number or numeric text is used: "0.95" and "40" give 20 x 0.95 - 20 x 40 = -781.
TEST(RiskPayloadMerge, FactorsFallBackOnlyWhenEmpty) {
    struct Case {
        const char* name;
        Json coefficient;
        Json odds;
        double expected_risk_of_01;  // total 20 (01: 10 + delta 10), amount on 01: 20
    };
    const std::vector<Case> cases = {
        {"zero_coefficient_falls_back", 0, Json(), 20 * 0.97 - 20 * 47.5},
        {"empty_text_coefficient_falls_back", "", 40, 20 * 0.97 - 20 * 40.0},
        {"coefficient_as_text_is_used", "0.95", "40", 20 * 0.95 - 20 * 40.0},
        {"numbers_are_used", 1, 10, 20 * 1.0 - 20 * 10.0},
    };
    for (const auto& c : cases) {
        Json p = Json::parse(R"({"success":true,"hong_kong":[{"number":"01","amount":10}]})");
        if (!c.coefficient.is_null()) p["risk_coefficient"] = c.coefficient;
        // A null in the table means the key is left out, so the first case covers missing odds and
        // not odds sent as null.
        if (!c.odds.is_null()) p["teuma_odds"] = c.odds;
        const Json merged = risk_logic::merge_teuma_deltas_into_risk_payload(p, {{{HK, "01"}, 10.0}});
        // The expected value is computed here without rounding to two decimals, so the comparison
        // allows for differences in the last bits.
        EXPECT_DOUBLE_EQ(merged["hong_kong"][0]["risk_value"].get<double>(), c.expected_risk_of_01) << c.name;
        // The coefficient stays in the payload as it was sent, even when a fall-back took its
        // place: 0 remains 0 and "0.95" remains text.
        EXPECT_EQ(merged["risk_coefficient"], p["risk_coefficient"]) << c.name;
    }
}

// Text "5" minus 8 gives -3, and both row and total keep the sign. If the amount stopped at 0, a
// later +8 would end at 8 instead of 5. The null Macau section is filled in like an absent one.
TEST(RiskPayloadMerge, NegativeDeltaIsNotClamped) {
    const Json p = Json::parse(R"({"hong_kong":[{"number":"03","amount":"5"}],"macau":null})");
    const Json merged = risk_logic::merge_teuma_deltas_into_risk_payload(p, {{{HK, "03"}, -8.0}});
    EXPECT_EQ(merged["hk_total"], -3.0);
    EXPECT_EQ(row_of(merged["hong_kong"], "03")["amount"], -3.0);
    EXPECT_EQ(merged["macau"].size(), 49u);
}

// The total has to carry along the low bits that each addition loses. The exact comparison would
// fail with a plain running sum.
TEST(RiskPayloadMerge, TotalsAreCompensatedSums) {
    // Plain addition of these amounts in number order gives 0.6000000000000001.
    const Json p = Json::parse(R"({"macau":[{"number":"01","amount":0.1},{"number":"02","amount":0.2}]})");
    const Json merged = risk_logic::merge_teuma_deltas_into_risk_payload(p, {{{MO, "03"}, 0.3}});
    EXPECT_EQ(merged["mo_total"].get<double>(), 0.6);
}

// The delta is not empty, so the merge really has to read the amounts and factors. The bad
// coefficient fails even though its hong_kong list is empty.
TEST(RiskPayloadMerge, CorruptValuesFailTheCall) {
    const std::vector<std::pair<const char*, Json>> cases = {
        {"amount_text_no_number", Json::parse(R"({"hong_kong":[{"number":"01","amount":"abc"}]})")},
        {"amount_text_nan", Json::parse(R"({"hong_kong":[{"number":"01","amount":"nan"}]})")},
        {"coefficient_text_no_number", Json::parse(R"({"hong_kong":[],"risk_coefficient":"x"})")},
        {"row_not_a_map", Json::parse(R"({"hong_kong":["01"]})")},
        {"payload_not_a_map", Json::array()},
    };
    for (const auto& [name, p] : cases)
        EXPECT_THROW(risk_logic::merge_teuma_deltas_into_risk_payload(p, {{{HK, "01"}, 1.0}}), values::ValueError)
            << name;
}

// Amount is preferred to total_amount and risk_value to risk_amount, and a zero counts as empty:
// number 7 falls through to 50 and 3, while 8 keeps 2 and 4. Padding only adds a zero and never
// strips one, so "007" does not become "07".
TEST(RiskPayloadIndex, FirstNonEmptyFieldsAndPadding) {
    const Json items = Json::parse(R"([
        {"number":7,"amount":0,"total_amount":50,"risk_value":0,"risk_amount":3},
        {"number":"8","amount":2,"total_amount":99,"risk_value":4,"risk_amount":99},
        {"number":"007","amount":5},{"number":"7.0","amount":5},{"number":null,"amount":5},
        {"number":"09","amount":1},{"number":"09","amount":6}])");
    const Json index = risk_logic::_index_numbers(items);
    ASSERT_EQ(index.size(), 49u);
    EXPECT_EQ(index["07"]["amount"], 50.0);
    EXPECT_EQ(index["07"]["risk_value"], 3.0);
    EXPECT_EQ(index["08"]["amount"], 2.0);
    EXPECT_EQ(index["08"]["risk_value"], 4.0);
    // Repeated rows replace each other and are not added up, which would have given 7.
    EXPECT_EQ(index["09"]["amount"], 6.0);  // the later row wins
    EXPECT_EQ(index["01"], Json::parse(R"({"number":"01","amount":0.0,"risk_value":0.0})"));
    // Adding up all entries shows that no unmatched row landed under another number: 50 + 2 + 6 =
    // 58.
    double sum = 0;
    for (const auto& [k, e] : index.items()) sum += e["amount"].get<double>();
    EXPECT_EQ(sum, 58.0);  // "007", "7.0" and the null number matched nothing
}

// The empty payload has to carry its own factors and all 49 rows per lottery, so that it can be
// displayed or merged into like one from the server.
TEST(RiskPayloadEmpty, BothLotteriesAllZero) {
    Json p = risk_logic::empty_dual_risk_payload();
    std::vector<std::string> keys;
    for (const auto& [k, v] : p.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"success", "hong_kong", "macau", "hk_total", "mo_total", "teuma_odds",
                                              "teuma_rebate", "risk_coefficient"}));
    EXPECT_EQ(p["teuma_odds"], 47.5);
    EXPECT_EQ(p["teuma_rebate"], 3.0);
    EXPECT_EQ(p["risk_coefficient"], 0.97);
    ASSERT_EQ(p["hong_kong"].size(), 49u);
    EXPECT_EQ(p["macau"][48], Json::parse(R"({"number":"49","amount":0.0,"risk_value":0.0})"));
    // Merging into it gives the figures of a fresh payload.
    const Json merged = risk_logic::merge_teuma_deltas_into_risk_payload(p, {{{MO, "49"}, 100.0}});
    EXPECT_EQ(merged["mo_total"], 100.0);
    // The Macau total of 100 gives 97 - 4750 = -4653. Hong Kong has a total of its own and stays
    // at zero.
    EXPECT_EQ(row_of(merged["macau"], "49")["risk_value"], 97.0 - 4750.0);
    EXPECT_EQ(row_of(merged["hong_kong"], "49")["risk_value"], 0.0);
}

TEST(RiskPayloadRounding, RiskValuesRoundHalfEvenOnExactValue) {
    struct Case {
        const char* name;
        double total;
        double expected;
    };
    const std::vector<Case> cases = {{"tie_down_to_even", 0.125, 0.12}, {"tie_up_to_even", 0.375, 0.38},
                                     {"below_tie", 2.675, 2.67}};
    for (const auto& c : cases) {
        // The row has no amount and the coefficient is 1, so the risk equals the total and only
        // the rounding is tested. Keys the function does not know, such as extra, must survive.
        const Json rows = risk_logic::apply_risk_values(Json::parse(R"([{"number":"01","extra":"x"}])"), c.total,
                                                        {.teuma_odds = 47.5, .risk_coefficient = 1.0});
        EXPECT_EQ(rows[0]["risk_value"], c.expected) << c.name;
        EXPECT_EQ(rows[0]["risk_amount"], c.expected) << c.name;
        EXPECT_EQ(rows[0]["extra"], "x") << c.name;
        EXPECT_EQ(rows[0]["amount"], 0.0) << c.name;
    }
}

// The preference is the reverse of the index: total_amount comes before amount (80, not 60) and
// risk_amount before risk_value (5, not 7). A zero total_amount still falls through to amount 4.
// Rows are neither filtered nor reordered: "123" stays, and a missing number becomes "00".
TEST(RiskRowsNormalize, UniformRowsInInputOrder) {
    const Json items = Json::parse(R"([
        {"number":7,"total_amount":80,"amount":60,"risk_amount":5,"risk_value":7,"lottery_type":"澳门"},
        {"amount":"3","risk_value":"-1.5"},
        {"number":"123","total_amount":0,"amount":4},
        {"number":"05","amount":null,"risk_value":2}])");
    const Json rows = risk_logic::normalize_risk_items(items);
    const Json expected = Json::parse(R"([
        {"number":"07","amount":80.0,"risk_value":5.0,"lottery_type":"澳门"},
        {"number":"00","amount":3.0,"risk_value":-1.5,"lottery_type":""},
        {"number":"123","amount":4.0,"risk_value":0.0,"lottery_type":""},
        {"number":"05","amount":0.0,"risk_value":2.0,"lottery_type":""}])");
    EXPECT_EQ(rows, expected) << rows.dump();
    EXPECT_EQ(risk_logic::normalize_risk_items(Json()), Json::array());
    EXPECT_EQ(risk_logic::normalize_risk_items(Json::array()), Json::array());
    EXPECT_THROW(risk_logic::normalize_risk_items(Json::parse(R"([{"number":"01","amount":"abc"}])")),
                 values::ValueError);
}

// Needs a text number in every row; an integer would make the conversion throw.
std::vector<std::string> numbers_of(const Json& rows) {
    std::vector<std::string> out;
    for (const Json& r : rows) out.push_back(r["number"].get<std::string>());
    return out;
}

TEST(RiskRowsSort, StableInBothDirections) {
    const Json items = Json::parse(R"([
        {"number":"03","risk_value":5},{"number":"01","risk_value":-2},
        {"number":"10","risk_value":5},{"number":"02","risk_value":"0"}])");
    struct Case {
        const char* name;
        const char* field;
        const char* order;
        std::vector<std::string> expected;
    };
    // Descending order is not the ascending list reversed: 03 and 10 tie at 5 and keep their input
    // order both ways. The order word is case-sensitive, so "DESC" sorts ascending. Sorting by
    // amount uses the risk as its key.
    const std::vector<Case> cases = {
        {"risk_ascending", "risk", "asc", {"01", "02", "03", "10"}},
        {"risk_descending_keeps_ties_in_input_order", "risk", "desc", {"03", "10", "02", "01"}},
        {"amount_field_sorts_by_risk", "amount", "desc", {"03", "10", "02", "01"}},
        {"capital_desc_sorts_ascending", "risk", "DESC", {"01", "02", "03", "10"}},
        {"number_ascending_by_value", "number", "asc", {"01", "02", "03", "10"}},
        {"number_descending", "number", "desc", {"10", "03", "02", "01"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numbers_of(risk_logic::sort_risk_items(items, c.field, c.order)), c.expected) << c.name;
    EXPECT_EQ(items[0]["number"], "03");  // input untouched
}

// Sorting fills in no defaults, while normalising turns a missing risk into 0.0 and a missing
// number into "00". Rows taken straight from a payload can therefore fail here.
TEST(RiskRowsSort, RowsThatCannotBeKeyedFail) {
    EXPECT_THROW(risk_logic::sort_risk_items(Json::parse(R"([{"number":"01"}])"), "risk", "asc"),
                 values::ValueError);
    EXPECT_THROW(risk_logic::sort_risk_items(Json::parse(R"([{"risk_value":1}])"), "number", "asc"),
                 values::ValueError);
    // The number key must be whole-number text, so "7.0" throws and is not read as 7.
    EXPECT_THROW(risk_logic::sort_risk_items(Json::parse(R"([{"number":"7.0","risk_value":1}])"), "number", "asc"),
                 values::ValueError);
    EXPECT_THROW(risk_logic::sort_risk_items(Json::parse(R"([{"number":"01","risk_value":null}])"), "risk", "asc"),
                 values::ValueError);
}

// A row without the amount key counts as 0, but an explicit null throws. Numeric text such as
// "0.3" is included in the sum.
TEST(RiskRowsTotal, CompensatedSumOfAmounts) {
    EXPECT_EQ(risk_logic::region_total(Json::array()), 0.0);
    EXPECT_EQ(risk_logic::region_total(Json::parse(R"([{"amount":0.1},{"number":"02"},{"amount":0.2},{"amount":"0.3"}])")),
              0.6);
    EXPECT_THROW(risk_logic::region_total(Json::parse(R"([{"amount":null}])")), values::ValueError);
}

// The table always shows every number, so an empty input still gives 49 rows, marked as having no
// data.
TEST(RiskRowsTable, AlwaysFortyNineRowsNumbered) {
    const Json empty = risk_logic::prepare_table_rows(Json::array(), "number", "asc");
    ASSERT_EQ(empty.size(), 49u);
    for (int i = 0; i < 49; ++i) {
        EXPECT_EQ(empty[i]["number"], values::zero_pad(std::to_string(i + 1)));
        EXPECT_EQ(empty[i]["amount"], 0.0);
        EXPECT_EQ(empty[i]["risk_value"], 0.0);
        EXPECT_EQ(empty[i]["has_data"], false);
        EXPECT_EQ(empty[i]["sequence"], i + 1);
    }
    std::vector<std::string> keys;
    for (const auto& [k, v] : empty[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"number", "amount", "risk_value", "has_data", "sequence"}));

    // The sequence follows the position in the table, not the number: in descending order 49 comes
    // first and has sequence 1.
    const Json desc = risk_logic::prepare_table_rows(Json::array(), "number", "desc");
    EXPECT_EQ(desc[0]["number"], "49");
    EXPECT_EQ(desc[0]["sequence"], 1);
}

// Ties fall back to number order, not input order: 30 is listed before 10 with the same amount 5,
// yet 10 comes first. An unknown field ignores the direction as well, so "desc" still starts at
// 01.
TEST(RiskRowsTable, OrdersKeepTiesInNumberOrder) {
    // Row 02 has amount 0 but counts as having data, because the flag records that a row was
    // supplied. The row "123" matches no table number, and its "x" values are never read as
    // numbers.
    const Json items = Json::parse(R"([
        {"number":"30","amount":5,"risk_value":-10},
        {"number":"02","amount":0,"risk_value":-10},
        {"number":"10","amount":"5","risk_value":3},
        {"number":7,"amount":99,"risk_value":99},
        {"number":"123","amount":"x","risk_value":"x"}])");
    struct Case {
        const char* name;
        const char* field;
        const char* order;
        std::vector<std::string> first;
    };
    const std::vector<Case> cases = {
        {"risk_descending_ties_ascending", "risk", "desc", {"10", "01", "03"}},
        {"risk_ascending", "risk", "asc", {"02", "30", "01"}},
        {"amount_descending", "amount", "desc", {"10", "30", "01"}},
        {"amount_ascending_zero_ties_in_number_order", "amount", "asc", {"01", "02", "03"}},
        {"unknown_field_is_number_order", "zodiac", "desc", {"01", "02", "03"}},
    };
    for (const auto& c : cases) {
        const Json rows = risk_logic::prepare_table_rows(items, c.field, c.order);
        ASSERT_EQ(rows.size(), 49u) << c.name;
        std::vector<std::string> got = numbers_of(rows);
        // Only the leading three numbers are compared, enough to show the direction and how ties
        // fall.
        got.resize(c.first.size());
        EXPECT_EQ(got, c.first) << c.name;
        for (int i = 0; i < 49; ++i) EXPECT_EQ(rows[i]["sequence"], i + 1);
        // The integer 7 is not the key "07": that row stays without data.
        for (const Json& r : rows)
            if (r["number"] == "07") EXPECT_EQ(r["has_data"], false);
            else if (r["number"] == "02") EXPECT_EQ(r["has_data"], true);
    }
}

// A row that lands in the table must have a readable amount and risk; a missing or null value
// throws and is not shown as zero.
TEST(RiskRowsTable, MappedRowsNeedAmountAndRisk) {
    EXPECT_THROW(risk_logic::prepare_table_rows(Json::parse(R"([{"number":"01","risk_value":1}])"), "number", "asc"),
                 values::ValueError);
    // A row without any number also throws, whereas one with an unknown number such as "123" is
    // passed over.
    EXPECT_THROW(risk_logic::prepare_table_rows(Json::parse(R"([{"amount":1,"risk_value":1}])"), "number", "asc"),
                 values::ValueError);
    EXPECT_THROW(risk_logic::prepare_table_rows(Json::parse(R"([{"number":"01","amount":null,"risk_value":1}])"),
                                                "number", "asc"),
                 values::ValueError);
}

}  // namespace
