/*
 * Checks how a bet amount is split into a part kept and a part reported onward, and what that does
 * to the risk figures. A preview cuts amounts at a limit, typed report amounts then overwrite rows
 * in place, and a submit step turns report items into order text, parsed lines and a total. The
 * steps hand Json rows to each other, so the field names are a contract between them. Expected
 * risk follows one formula: the sum kept times the coefficient, minus the row's own kept amount
 * times the odds. The last test runs the chain under two number locales and compares the results.
 */
#include "services/risk_logic.h"
#include "app/money.h"
#include "tests/support/comma_locale.h"

#include <gtest/gtest.h>

#include <cstdio>

using values::Json;

namespace {

// Shared by the tests that compute risk, so an expected figure can be worked out by hand: with 180
// kept in total and 80 on a row, 180 x 0.97 - 80 x 47.5 = -3625.4.
const risk_logic::RiskFactors kFactors{.teuma_odds = 47.5, .risk_coefficient = 0.97};

// The amount is a Json so that a case can pass text such as "12.5" beside plain numbers.
// risk_value is the same -1.25 in every row, a marker that can be recognised later as
// original_risk.
Json rows(std::initializer_list<std::pair<const char*, Json>> amounts) {
    Json out = Json::array();
    for (const auto& [number, amount] : amounts) {
        Json r = Json::object();
        r["number"] = number;
        r["amount"] = amount;
        r["risk_value"] = -1.25;
        r["lottery_type"] = "澳门";
        out.push_back(r);
    }
    return out;
}

// Each row must hold the key, and as a number: get<double> throws on text or null, so a result
// that came back as "80" does not pass for 80.
std::vector<double> column(const Json& list, const char* key) {
    std::vector<double> out;
    for (const Json& r : list) out.push_back(r[key].get<double>());
    return out;
}

// Each amount is split into the smaller of amount and limit, which is kept, and the remainder,
// which is reported: 250 at limit 100 gives 100 and 150. The risk of a row depends on the sum over
// all rows, so cutting one row moves the risk of the others too.
TEST(ReportPreview, LimitKeepsAmountsUpToItAndReportsTheRest) {
    const Json data = rows({{"07", 250}, {"03", 80}, {"11", 0}});
    // Copied first to show that the preview leaves its input untouched; the manual step, by
    // contrast, edits the rows it is given.
    const Json before = data;
    const Json p = risk_logic::calculate_report_preview(data, 100, kFactors);
    EXPECT_EQ(data, before);

    // The order of the keys counts too. total_original_amount stands before total_limited_amount,
    // which is not alphabetical, so the Json type has to keep insertion order.
    std::vector<std::string> keys;
    for (const auto& [k, v] : p.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"preview_data", "report_data", "total_original_amount",
                                              "total_limited_amount", "total_report_amount"}));
    const Json& prev = p["preview_data"];
    ASSERT_EQ(prev.size(), 3u);
    EXPECT_EQ(column(prev, "limited_amount"), (std::vector<double>{100, 80, 0}));
    // amount now carries the kept part. The 250 that came in survives as original_amount, from
    // which the manual step starts.
    EXPECT_EQ(column(prev, "amount"), (std::vector<double>{100, 80, 0}));
    EXPECT_EQ(column(prev, "report_amount"), (std::vector<double>{150, 0, 0}));
    EXPECT_EQ(column(prev, "original_amount"), (std::vector<double>{250, 80, 0}));
    // 180 x 0.97 = 174.6; 174.6 - 100 x 47.5 = -4575.4.
    EXPECT_EQ(column(prev, "new_risk"), (std::vector<double>{-4575.4, -3625.4, 174.6}));
    // Equal to new_risk at this stage. The two part once the manual step runs, since it rewrites
    // risk_value and leaves new_risk alone.
    EXPECT_EQ(column(prev, "risk_value"), (std::vector<double>{-4575.4, -3625.4, 174.6}));
    EXPECT_EQ(column(prev, "original_risk"), (std::vector<double>{-1.25, -1.25, -1.25}));
    EXPECT_EQ(prev[0]["changed"], true);
    EXPECT_EQ(prev[1]["changed"], false);
    EXPECT_EQ(prev[2]["changed"], false);
    EXPECT_EQ(prev[0]["report_limit"], 100.0);
    EXPECT_EQ(prev[0]["number"], "07");
    EXPECT_EQ(p["total_original_amount"], 330.0);
    EXPECT_EQ(p["total_limited_amount"], 180.0);
    EXPECT_EQ(p["total_report_amount"], 150.0);
    // Rows with nothing to report are absent, not listed with 0. The items have the two fields
    // that the submit step reads.
    EXPECT_EQ(p["report_data"], Json::parse(R"([{"number":"07","report_amount":150.0}])"));

    std::vector<std::string> row_keys;
    for (const auto& [k, v] : prev[0].items()) row_keys.push_back(k);
    // lottery_type is in the input rows but not in this list: a preview row has a fixed set of
    // fields and does not carry over the others.
    EXPECT_EQ(row_keys, (std::vector<std::string>{"number", "original_amount", "limited_amount", "report_amount",
                                                  "original_risk", "new_risk", "amount", "risk_value", "changed",
                                                  "report_limit"}));
}

// An amount equal to the limit is kept in full. With limit 30, -20 lies below it and stays -20
// with 0 to report, while 50 splits into 30 and 20. changed is true just for the rows that report
// something.
TEST(ReportPreview, LimitEdgeCases) {
    struct Case {
        const char* name;
        Json data;
        double limit;
        std::vector<double> limited;
        std::vector<double> reported;
        std::vector<bool> changed;
    };
    const std::vector<Case> cases = {
        {"limit_equal_to_amount_reports_nothing", rows({{"01", 100}}), 100, {100}, {0}, {false}},
        {"negative_amount_is_kept_whole", rows({{"01", -20}, {"02", 50}}), 30, {-20, 30}, {0, 20}, {false, true}},
        {"zero_limit_reports_every_positive_amount", rows({{"01", 40}, {"02", 0}, {"03", "12.5"}}), 0, {0, 0, 0},
         {40, 0, 12.5}, {true, false, true}},
    };
    for (const auto& c : cases) {
        const Json p = risk_logic::calculate_report_preview(c.data, c.limit, kFactors);
        EXPECT_EQ(column(p["preview_data"], "limited_amount"), c.limited) << c.name;
        EXPECT_EQ(column(p["preview_data"], "report_amount"), c.reported) << c.name;
        std::vector<bool> changed;
        for (const Json& r : p["preview_data"]) changed.push_back(r["changed"].get<bool>());
        EXPECT_EQ(changed, c.changed) << c.name;
        // report_data must have one entry per positive report: the zero-limit case reports 40, 0
        // and 12.5, which makes two entries.
        std::size_t reports = 0;
        for (double r : c.reported) reports += r > 0;
        EXPECT_EQ(p["report_data"].size(), reports) << c.name;
    }
}

TEST(ReportPreview, EmptyInputAndFailures) {
    const Json p = risk_logic::calculate_report_preview(Json::array(), 100, kFactors);
    EXPECT_EQ(p["preview_data"], Json::array());
    EXPECT_EQ(p["report_data"], Json::array());
    EXPECT_EQ(p["total_original_amount"], 0.0);
    EXPECT_EQ(p["total_report_amount"], 0.0);
    // A missing amount counts 0; a missing number, a null or a non-number fails.
    EXPECT_EQ(risk_logic::calculate_report_preview(Json::parse(R"([{"number":"01"}])"), 5, kFactors)
                  ["preview_data"][0]["amount"],
              0.0);
    // One defect per text. "inf" is refused although C number readers accept it, and a risk_value
    // that is no number fails even beside a good amount.
    for (const char* bad : {R"([{"amount":5}])", R"([{"number":"01","amount":null}])",
                            R"([{"number":"01","amount":"abc"}])", R"([{"number":"01","amount":"inf"}])",
                            R"([{"number":"01","amount":1,"risk_value":"x"}])"})
        EXPECT_THROW(risk_logic::calculate_report_preview(Json::parse(bad), 5, kFactors), values::ValueError) << bad;
}

// The typed report replaces the automatic cut and is not added to it: what stays is
// original_amount minus the typed amount, but not below 0. So 250 - 500 ends at 0, and "03", with
// nothing typed, keeps its 80.
TEST(ReportManual, TypedAmountsRecomputeFromThePreview) {
    Json preview = risk_logic::calculate_report_preview(rows({{"07", 250}, {"03", 80}, {"11", 0}}), 100, kFactors)
                       ["preview_data"];
    risk_logic::recalc_risk_with_manual_reports(preview, Json::parse(R"({"07":500})"), kFactors);
    EXPECT_EQ(column(preview, "_actual_amount"), (std::vector<double>{0, 80, 0}));
    EXPECT_EQ(column(preview, "amount"), (std::vector<double>{0, 80, 0}));
    // 80 x 0.97 = 77.6; 77.6 - 80 x 47.5 = -3722.4.
    EXPECT_EQ(column(preview, "risk_value"), (std::vector<double>{77.6, -3722.4, 77.6}));
    // original_amount has to survive the call, because the next run starts from it again.
    EXPECT_EQ(column(preview, "original_amount"), (std::vector<double>{250, 80, 0}));
    EXPECT_EQ(column(preview, "new_risk"), (std::vector<double>{-4575.4, -3625.4, 174.6}));

    // Running again starts from the preview's amounts, not from the last result.
    risk_logic::recalc_risk_with_manual_reports(preview, Json::parse(R"({"07":"50","03":-5})"), kFactors);
    // "07" held 0 after the first run. Starting from original_amount gives 250 - 50 = 200;
    // starting from that 0 would have left it at 0.
    EXPECT_EQ(column(preview, "amount"), (std::vector<double>{200, 80, 0}));
    // 280 x 0.97 = 271.6
    EXPECT_EQ(column(preview, "risk_value"), (std::vector<double>{-9228.4, -3528.4, 271.6}));
}

// The amount left stays between 0 and the row's amount: 130.5 typed against 100 gives 0, and -5
// gives 100, not 105. Text is read as a number without the blanks around it, and empty text counts
// as nothing typed.
TEST(ReportManual, TypedAmountReadingRules) {
    struct Case {
        const char* name;
        Json typed;
        double actual;  // of a row holding 100
    };
    const std::vector<Case> cases = {
        {"none_keeps_whole_amount", Json(), 100},       {"empty_text_keeps_whole", "", 100},
        {"zero_keeps_whole", 0, 100},                   {"negative_reports_nothing", -5, 100},
        {"text_thirty_counts_thirty", "30", 70},        {"more_than_the_amount_reports_all", 130.5, 0},
        {"blank_padded_text", " 12.5 ", 87.5},
    };
    for (const auto& c : cases) {
        Json r = rows({{"05", 100}});
        Json manual = Json::object();
        // Null in the table means that nothing was typed, so the key is left out altogether and
        // not stored as null.
        if (!c.typed.is_null()) manual["05"] = c.typed;
        manual["49"] = 10;  // a number that is not among the rows is ignored
        risk_logic::recalc_risk_with_manual_reports(r, manual, kFactors);
        EXPECT_EQ(r[0]["_actual_amount"], c.actual) << c.name;
        EXPECT_EQ(r[0]["amount"], c.actual) << c.name;
        // A field the calculation does not use has to stay on the row, unlike in the preview,
        // which drops it.
        EXPECT_EQ(r[0]["lottery_type"], "澳门") << c.name;
    }
    Json bad = rows({{"05", 100}});
    EXPECT_THROW(risk_logic::recalc_risk_with_manual_reports(bad, Json::parse(R"({"05":"abc"})"), kFactors),
                 values::ValueError);
    Json none = Json::array();
    risk_logic::recalc_risk_with_manual_reports(none, Json::object(), kFactors);
    EXPECT_EQ(none, Json::array());
}

// The starting amount is original_amount, or amount when the former is missing or null. Empty text
// is different: it is a present value that counts 0, so the 40 beside it is not used.
TEST(ReportManual, RowsWithoutAnOriginalAmountStartFromTheirAmountAndNonNumbersFail) {
    // Only the preview and the submit refuse an amount that holds nothing. A null original amount
    // is no original amount: the row starts from its amount.
    struct Case {
        const char* name;
        const char* rows;
        double first;  // amount left on "05" (nothing typed for it)
        // In the first case 40 + 50 = 90 is kept, so the rows get 87.3 - 40 x 47.5 = -1812.7 and
        // 87.3 - 50 x 47.5 = -2287.7.
        std::vector<double> risk;
    };
    // 10 typed for "06" (60) leaves 50 there; risk = (first + 50) x 0.97 - amount x 47.5.
    const std::vector<Case> cases = {
        {"null_original_falls_back_to_amount",
         R"([{"number":"05","original_amount":null,"amount":40},{"number":"06","amount":60}])", 40, {-1812.7, -2287.7}},
        {"empty_text_original_counts_zero",
         R"([{"number":"05","original_amount":"","amount":40},{"number":"06","amount":60}])", 0, {48.5, -2326.5}},
        {"null_amount_without_original_counts_zero", R"([{"number":"05","amount":null},{"number":"06","amount":60}])",
         0, {48.5, -2326.5}},
        {"missing_original_takes_amount", R"([{"number":"05","amount":40},{"number":"06","amount":60}])", 40,
         {-1812.7, -2287.7}},
    };
    for (const auto& c : cases) {
        Json r = Json::parse(c.rows);
        risk_logic::recalc_risk_with_manual_reports(r, Json::parse(R"({"06":10})"), kFactors);
        EXPECT_EQ(column(r, "amount"), (std::vector<double>{c.first, 50})) << c.name;
        EXPECT_EQ(column(r, "risk_value"), c.risk) << c.name;
    }
    Json one = Json::parse(R"([{"number":"01","original_amount":null,"amount":80}])");
    risk_logic::recalc_risk_with_manual_reports(one, Json::object(), kFactors);
    EXPECT_EQ(one[0]["_actual_amount"], 80.0);
    EXPECT_EQ(one[0]["amount"], 80.0);
    // The fallback only reads: the null is not filled in with 80.
    EXPECT_TRUE(one[0]["original_amount"].is_null());
    Json bad = Json::parse(R"([{"number":"05","original_amount":"x","amount":40}])");
    // Text that is no number fails although a usable 40 stands beside it and nothing was typed for
    // the row.
    EXPECT_THROW(risk_logic::recalc_risk_with_manual_reports(bad, Json::object(), kFactors), values::ValueError);
}

// Only items above 0 enter the text, the parsed lines and the total, so 120 + 12.5 = 132.5 while
// the 0 and the -4 leave no trace. Numbers are padded to two digits in the text and in bet_data:
// "3" becomes "03".
TEST(ReportSubmit, OrderTextLinesAndTotal) {
    const Json items = Json::parse(R"([
        {"number":"07","report_amount":120.0},{"number":"3","report_amount":12.5},
        {"number":"10","report_amount":0},{"number":11,"report_amount":-4}])");
    const auto s = risk_logic::build_risk_report_submit(QString::fromUtf8("澳门"), items);
    EXPECT_EQ(s.content, QString::fromUtf8("澳门 07各120 03各12.5"));
    EXPECT_EQ(s.total, 132.5);
    EXPECT_EQ(s.parsed, Json::parse(R"([
        {"lottery_type":"澳门","bet_type":"特码","bet_data":"07","amount":120.0,"count":1,"total":120.0},
        {"lottery_type":"澳门","bet_type":"特码","bet_data":"03","amount":12.5,"count":1,"total":12.5}])"));
}

// Amounts in the text come out as printf's %g writes them: six significant digits, no trailing
// zeros, an exponent from a million on. So 33.3333333 becomes 33.3333.
TEST(ReportSubmit, AmountsWrittenInGeneralFormat) {
    struct Case {
        const char* name;
        Json number;
        Json amount;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"half", "05", 0.5, "香港 05各0.5"},
        {"integer_number_is_padded", 9, "100", "香港 09各100"},
        {"million_uses_exponent", "49", 1234567, "香港 49各1.23457e+06"},
        {"six_significant_digits", "12", 33.3333333, "香港 12各33.3333"},
    };
    for (const auto& c : cases) {
        Json item = Json::object();
        item["number"] = c.number;
        item["report_amount"] = c.amount;
        const auto s = risk_logic::build_risk_report_submit(QString::fromUtf8("香港"), Json::array({item}));
        EXPECT_EQ(s.content, QString::fromUtf8(c.text)) << c.name;
        EXPECT_EQ(s.parsed.size(), 1u) << c.name;
    }
}

// With nothing to report the text is the lottery name alone, without a trailing blank. A missing
// report_amount throws here, while the preview counts a missing amount as 0.
TEST(ReportSubmit, NothingAboveZeroAndFailures) {
    const auto s = risk_logic::build_risk_report_submit(QString::fromUtf8("澳门"),
                                                        Json::parse(R"([{"number":"01","report_amount":0}])"));
    EXPECT_EQ(s.content, QString::fromUtf8("澳门"));
    EXPECT_EQ(s.parsed, Json::array());
    EXPECT_EQ(s.total, 0.0);
    EXPECT_EQ(risk_logic::build_risk_report_submit(QString::fromUtf8("澳门"), Json::array()).content,
              QString::fromUtf8("澳门"));
    for (const char* bad : {R"([{"report_amount":5}])", R"([{"number":"01"}])",
                            R"([{"number":"01","report_amount":null}])", R"([{"number":"01","report_amount":"x"}])"})
        EXPECT_THROW(risk_logic::build_risk_report_submit(QString::fromUtf8("澳门"), Json::parse(bad)),
                     values::ValueError)
            << bad;
}

// The program runs under the environment's C library locale (Qt sets it):
// under a comma-decimal one every text and reading of the risk figures
// must be what it is under "C".
TEST(RiskNumbersInEveryLocale, CommaDecimalLocaleChangesNoTextAndNoReading) {
    const Json payload = Json::parse(R"({"success":true,"teuma_odds":"47.5","risk_coefficient":"0.97",
        "hong_kong":[{"number":"01","amount":"1234.5","risk_value":0}],"macau":[]})");
    const risk_logic::RiskDeltas deltas{{{"香港", "02"}, 20.5}, {{"澳门", "07"}, 0.125}};
    const Json preview_in = rows({{"07", 1234.5}, {"03", "12.5"}, {"12", 0.375}});
    // Gathers the results of all steps in a single Json, so that two runs can be compared with one
    // equality. Several inputs are text on purpose, since reading text is where the decimal sign
    // matters.
    auto compute = [&] {
        Json out = Json::object();
        out["raw"] = risk_logic::teuma_parsed_from_raw_content(QString::fromUtf8("02=20.5 香港 03各1234.5"));
        out["deltas"] = Json::array();
        for (const auto& [key, amount] : risk_logic::collect_teuma_amount_deltas(
                 Json::parse(R"([{"lottery_type":"澳门","bet_type":"特码","bet_data":"05","amount":" 12.5 "}])")))
            out["deltas"].push_back({key.second, amount});
        out["merged"] = risk_logic::merge_teuma_deltas_into_risk_payload(payload, deltas);
        out["preview"] = risk_logic::calculate_report_preview(preview_in, 100.25, kFactors);
        // A copy, because the manual step overwrites amount and risk_value; out["preview"] keeps
        // the preview's own figures for the comparison.
        Json manual = out["preview"]["preview_data"];
        risk_logic::recalc_risk_with_manual_reports(manual, Json::parse(R"({"07":"20.5","03":" 2.25 "})"), kFactors);
        out["manual"] = manual;
        const auto submit = risk_logic::build_risk_report_submit(QString::fromUtf8("澳门"),
                                                                 out["preview"]["report_data"]);
        out["content"] = submit.content.toStdString();
        out["total"] = submit.total;
        return out;
    };
    // Has to run before the locale object below exists. Later, both runs would use the comma
    // locale and could agree on the same wrong figures.
    const Json in_c = compute();

    testsupport::ScopedCommaDecimalLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no comma-decimal locale here (Debian package locales)";
    char probe[16];
    // Proves that the C library really prints a comma now; otherwise the comparison below could
    // hold without testing anything.
    std::snprintf(probe, sizeof probe, "%.1f", 20.5);
    ASSERT_STREQ(probe, "20,5") << locale.name();

    const Json in_comma = compute();
    EXPECT_EQ(in_comma, in_c);
    // And what "C" gives is right: amounts with their decimals, texts with ".".
    EXPECT_EQ(in_comma["raw"][0]["amount"], 20.5);
    EXPECT_EQ(in_comma["raw"][1]["amount"], 1234.5);
    EXPECT_EQ(in_comma["deltas"], Json::parse(R"([["05",12.5]])"));
    EXPECT_EQ(in_comma["merged"]["hk_total"], 1255.0);
    // The total is 1234.5 + 20.5 = 1255, so "02" gets 1217.35 - 973.75 = 243.6. Odds and
    // coefficient come from the payload, where they are text.
    EXPECT_EQ(in_comma["merged"]["hong_kong"][1]["risk_value"], money::round2(1255.0 * 0.97 - 20.5 * 47.5));
    // Of the three rows only 1234.5 exceeds 100.25, and the remainder 1134.25 has just the six
    // digits the text format can show.
    EXPECT_EQ(in_comma["content"], "澳门 07各1134.25");
    EXPECT_EQ(in_comma["total"], 1134.25);
}

}  // namespace
