// The configuration record's two keyword layers and the rows merged from them.
#include "ui/tabs/sysconfig/config_layers.h"
#include "ui/tabs/sysconfig/global_keywords_hint.h"
#include "ui/tabs/sysconfig/keyword_lists.h"
#include "ui/widgets/keyword_chip_editor.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

using namespace system_config_tab;
using Json = nlohmann::ordered_json;

namespace {

// Both layers are put in even when one is empty, so a case that needs a layer or the whole key
// absent, or of the wrong kind, builds its record by hand instead.
Json layers(Json tenant, Json global) { return Json{{"keyword_layers", Json{{"tenant", tenant}, {"global", global}}}}; }
Json attrs(Json rows) { return Json{{"attributes", Json{{"rows", rows}}}}; }
Json bets(Json rows) { return Json{{"bet_types", Json{{"rows", rows}}}}; }

}  // namespace

// Each record goes through both merges. The global rows decide which rows exist and in what order;
// a tenant row adds nothing but its keywords, and only where its trimmed category and name (for
// bets the name alone) equal a global row's. A tenant row without such a partner disappears from
// the result.
TEST(ConfigLayers, AttributeAndBetRowsAreTheGlobalRowsWithBothLists) {
    // Each case names both results, so a record with attribute rows alone also proves that the bet
    // merge stays empty, and the other way round.
    struct Case {
        const char* name;
        Json record;
        Json attr_rows;
        Json bet_rows;
    };
    // Worked example: global rows 大 with g1 and 大 with g2 meet tenant rows 大 with t1 and t2. The
    // last list under a key stays, so both global rows come out, each with g2 and t2. A null or
    // absent category is shown as an empty text, and a missing keyword list as an empty array.
    const std::vector<Case> cases = {
        {"no keyword_layers: no rows", Json{{"lottery_types", Json{{"hk_keywords", {"香"}}}}}, Json::array(),
         Json::array()},
        {"padded keys match",
         layers(attrs({{{"category", " 波色"}, {"name", "红"}, {"keywords", {"t1"}}}}),
                attrs({{{"category", "波色"}, {"name", " 红 "}, {"keywords", {"g1"}}}})),
         {{{"category", "波色"}, {"name", "红"}, {"keywords", {{"global", {"g1"}}, {"tenant", {"t1"}}}}}},
         Json::array()},
        {"another category does not match; the tenant row is shown nowhere",
         layers(attrs({{{"category", ""}, {"name", "红"}, {"keywords", {"t"}}},
                       {{"category", "x"}, {"name", "只在租户"}, {"keywords", {"t2"}}}}),
                attrs({{{"category", "波色"}, {"name", "红"}, {"keywords", {"g"}}}})),
         {{{"category", "波色"}, {"name", "红"}, {"keywords", {{"global", {"g"}}, {"tenant", Json::array()}}}}},
         Json::array()},
        {"absent and null categories match",
         layers(attrs({{{"category", nullptr}, {"name", "单"}, {"keywords", {"t"}}}}),
                attrs({{{"name", "单"}, {"keywords", {"g"}}}})),
         {{{"category", ""}, {"name", "单"}, {"keywords", {{"global", {"g"}}, {"tenant", {"t"}}}}}}, Json::array()},
        {"blank or missing names and non-maps left out",
         layers(Json::object(), attrs({{{"name", "  "}}, {{"category", "c"}}, "text", 5, {{"name", "双"}}})),
         {{{"category", ""}, {"name", "双"}, {"keywords", {{"global", Json::array()}, {"tenant", Json::array()}}}}},
         Json::array()},
        {"duplicate global keys: two rows, both with the last lists",
         layers(attrs({{{"name", "大"}, {"keywords", {"t1"}}}, {{"name", "大"}, {"keywords", {"t2"}}}}),
                attrs({{{"name", "大"}, {"keywords", {"g1"}}}, {{"name", "大"}, {"keywords", {"g2"}}}})),
         {{{"category", ""}, {"name", "大"}, {"keywords", {{"global", {"g2"}}, {"tenant", {"t2"}}}}},
          {{"category", ""}, {"name", "大"}, {"keywords", {{"global", {"g2"}}, {"tenant", {"t2"}}}}}},
         Json::array()},
        {"bet names: number 5 and trimmed",
         layers(bets({{{"name", "三中三 "}, {"keywords", {"t"}}}}),
                bets({{{"name", 5}, {"keywords", {"g5"}}}, {{"name", " 三中三"}, {"keywords", nullptr}}})),
         Json::array(),
         {{{"name", "5"}, {"keywords", {{"global", {"g5"}}, {"tenant", Json::array()}}}},
          {{"name", "三中三"}, {"keywords", {{"global", Json::array()}, {"tenant", {"t"}}}}}}},
        {"wrong kinds count as empty; a text is one keyword",
         Json{{"keyword_layers", Json{{"tenant", "oops"},
                                      {"global", Json{{"attributes", Json{{"rows", Json{{"name", "x"}}}}},
                                                      {"bet_types", Json{{"rows", {{{"name", "特码"},
                                                                                    {"keywords", "特"}}}}}}}}}}},
         Json::array(),
         {{{"name", "特码"}, {"keywords", {{"global", {"特"}}, {"tenant", Json::array()}}}}}},
        {"keyword_layers of the wrong kind", Json{{"keyword_layers", Json::array({1})}}, Json::array(), Json::array()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_merged_attr_rows_for_ui(c.record), c.attr_rows) << c.name;
        EXPECT_EQ(_merged_bet_rows_for_ui(c.record), c.bet_rows) << c.name;
    }
}

// The two kinds of source fall back by different rules. An empty tenant page map counts as absent
// and gives way to the top level, while an empty tenant separator list is a value of its own and
// hides the top-level comma. With nothing in either place the page map is an empty object and the
// separators are null.
TEST(ConfigLayers, PageMapSourcesFallBackToTheTopLevel) {
    const Json top_lt = Json{{"hk_keywords", {"香"}}};
    struct Case {
        const char* name;
        Json record;
        Json tenant_lt;
        Json tenant_sep;
        Json global_sep;
    };
    const std::vector<Case> cases = {
        {"no layers: top level", Json{{"lottery_types", top_lt}, {"number_separators", {","}}}, top_lt, {","}, nullptr},
        {"empty tenant page map falls back",
         Json{{"lottery_types", top_lt}, {"keyword_layers", Json{{"tenant", Json{{"lottery_types", Json::object()}}}}}},
         top_lt, nullptr, nullptr},
        {"an empty tenant separator list stays empty",
         Json{{"number_separators", {","}},
              {"keyword_layers",
               Json{{"tenant", Json{{"number_separators", Json::array()}}}, {"global", Json{{"number_separators", {" "}}}}}}},
         Json::object(), Json::array(), {" "}},
        {"the tenant layer's own page map",
         layers(Json{{"lottery_types", Json{{"mo_keywords", {"澳"}}}}}, Json::object()),
         Json{{"mo_keywords", {"澳"}}}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_tenant_page_map(c.record, "lottery_types"), c.tenant_lt) << c.name;
        // The tenant's list comes first and the global one second. In the first case the top-level
        // comma appears as the tenant's list, while the global one stays null: it has no such
        // fallback.
        const auto [t, g] = _number_separator_sources(c.record);
        EXPECT_EQ(t, c.tenant_sep) << c.name;
        EXPECT_EQ(g, c.global_sep) << c.name;
    }
    // The second argument needs its own parentheses: the preprocessor does not treat braces as
    // grouping, so the comma inside the initializer would split it into two macro arguments.
    EXPECT_EQ(_global_page_map(layers(Json::object(), Json{{"amount_config", Json{{"amount_suffixes", {"元"}}}}}),
                               "amount_config"),
              (Json{{"amount_suffixes", {"元"}}}));
}

TEST(ConfigLayers, ALoneTextStaysWholeAndALoneSpaceSeparatorIsNoDefault) {
    // A lone global text is one keyword, never split.
    EXPECT_EQ(_normalize_kw_items(Json("香港")), QStringList{QStringLiteral("香港")});

    KeywordChipEditor::Options o;
    o.compact = true;
    o.preserve_spaces = true;
    KeywordChipEditor sep(nullptr, o);
    _GlobalKeywordsHint hint;
    hint.resize(300, 40);
    // The default list holds a space and a comma. The comma must become reserved in the editor and
    // be shown by the hint; the space must do neither.
    _apply_tenant_global_hint(&sep, Json::array({" ", ","}), &hint, true);
    EXPECT_FALSE(sep._in_reserved(QStringLiteral(" "))) << "a lone space is no reserved word";
    EXPECT_TRUE(sep._in_reserved(QStringLiteral(",")));
    // Had the space been listed as an item, the joiner would stand between it and the comma. The
    // next check wants the comma straight after a tag, so nothing is shown before it.
    EXPECT_FALSE(hint.text().contains(QStringLiteral(" || ,"))) << hint.text().toStdString();
    EXPECT_TRUE(hint.text().endsWith(QStringLiteral(">,</span>")));
}
