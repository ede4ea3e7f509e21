// The order-table toolkit without mouse or keyboard: constants, widths,
// marks, times, odds texts, money cells, the set-ups, the fills and the odds
// carried over a re-parse.
#include "ui/order_table/order_table.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTableWidget>
#include <gtest/gtest.h>

#include "app/values.h"
#include "services/reply_bounds.h"
#include "ui/rules/plain_tool_tip.h"

using namespace order_table;
using Json = nlohmann::ordered_json;

namespace {

QString cell(const QTableWidget& t, int r, int c) {
    const QTableWidgetItem* item = t.item(r, c);
    return item ? item->text() : QStringLiteral("<none>");
}

Json line(const char* lottery, const char* type, const char* data, Json amount, Json total = 10) {
    return Json{{"lottery_type", lottery}, {"bet_type", type}, {"bet_data", data}, {"amount", amount}, {"total", total}};
}

QStringList odds_column(const QTableWidget& t) {
    QStringList out;
    for (int r = 0; r < t.rowCount(); ++r) out << cell(t, r, ODDS_COLUMN);
    return out;
}

}  // namespace

TEST(OrderTableConstants, StyleSheetRolesAndColumnsAreTheSharedOnes) {
    const QString expected = QStringLiteral(
        "\nQTableWidget {\n    gridline-color: #f3f4f6;\n    border: none;\n    outline: none;\n    background: "
        "#ffffff;\n}\nQTableWidget::item {\n    padding: 2px 4px;\n    border: none;\n    color: "
        "#111827;\n}\nQHeaderView::section {\n    background: #f9fafb;\n    color: #374151;\n    border: none;\n    "
        "border-bottom: 1px solid #e5e7eb;\n    padding: 4px;\n}\n");
    EXPECT_EQ(RECENT_TABLE_STYLE, expected);
    EXPECT_EQ(RECENT_TABLE_STYLE.count(QStringLiteral("#111827")), 1);
    EXPECT_EQ(DETAIL_ID_ROLE, 277);
    EXPECT_EQ(CUSTOMER_TYPE_ROLE, 264);
    ASSERT_EQ(BET_DETAIL_COLUMNS.size(), 7);
    EXPECT_EQ(BET_DETAIL_COLUMNS.indexOf(QStringLiteral("赔率")), ODDS_COLUMN);
    EXPECT_EQ(BET_DETAIL_COLUMNS.indexOf(QStringLiteral("下单数据")), BET_DATA_COLUMN);
}

TEST(OrderTableWidths, ActionColumnCountsButtonsSpacingAndMargins) {
    const std::pair<int, int> cases[] = {{0, 12}, {1, 40}, {2, 70}, {3, 100}};
    for (const auto& [buttons, width] : cases) EXPECT_EQ(action_column_width(buttons), width) << buttons;
    EXPECT_EQ(action_column_width(), 70);
}

TEST(OrderTableWidths, LotteryColumnShowsFourCharactersOfTheApplicationFont) {
    const int advance = QFontMetrics(QApplication::font()).horizontalAdvance(QStringLiteral("香港澳门"));
    EXPECT_EQ(lottery_type_column_width(), advance + 16);
    EXPECT_GT(advance, 0);
}

TEST(OrderTableMarks, OnlyExactSupplierIsASupplier) {
    const std::pair<QString, QString> supplier_mark{QStringLiteral("[上]"), QStringLiteral("#d97706")};
    const std::pair<QString, QString> buyer_mark{QStringLiteral("[买]"), QStringLiteral("#2563eb")};
    EXPECT_EQ(customer_side_mark(QStringLiteral("supplier")), supplier_mark);
    for (const QString& other : {QStringLiteral("buyer"), QStringLiteral("Supplier"), QStringLiteral(" supplier"),
                                 QString(), QStringLiteral("None")})
        EXPECT_EQ(customer_side_mark(other), buyer_mark) << other.toStdString();
    EXPECT_EQ(customer_side_label(QStringLiteral("supplier")),
              (std::pair<QString, QString>{QStringLiteral("[上家]"), QStringLiteral("#d97706")}));
    EXPECT_EQ(customer_side_label(QStringLiteral("Supplier")),
              (std::pair<QString, QString>{QStringLiteral("[买家]"), QStringLiteral("#2563eb")}));
}

TEST(OrderTableMarks, NameItemIsTaggedOnlyForExactBuyerOrSupplier) {
    const std::pair<QString, bool> cases[] = {{QStringLiteral("buyer"), true},   {QStringLiteral("supplier"), true},
                                              {QStringLiteral("Buyer"), false},  {QString(), false},
                                              {QStringLiteral("buyer "), false}, {QStringLiteral("None"), false}};
    for (const auto& [type, tagged] : cases) {
        QTableWidgetItem item(QStringLiteral("张三"));
        mark_customer_name_item(&item, type);
        EXPECT_EQ(item.data(CUSTOMER_TYPE_ROLE).isValid(), tagged) << type.toStdString();
        if (tagged) EXPECT_EQ(item.data(CUSTOMER_TYPE_ROLE).toString(), type);
    }
}

TEST(OrderTableTime, LayoutsInOrderThenTheFallbacks) {
    const std::pair<Json, const char*> cases[] = {
        {"2024-05-01T08:03:09", "08:03:09"},
        {"2024-05-01 08:03", "08:03:00"},
        {"05-01 8:3:9", "08:03:09"},
        {"2024-05-01 08:03:09.123+08:00", "08:03:09"},  // only the first 19 characters
        {"  2024-05-01 08:03:09  ", "08:03:09"},
        {"", ""},
        {nullptr, ""},
        {0, ""},
        {"08:03:09", "08:03:09"},             // no layout, no blank: first 8
        {"2024/05/01 08:03:09", "08:03:09"},  // no layout: after the first blank
        {"2024-05-01", "2024-05-"},
        {"02-29 08:00", "08:00:00"},          // without a year 02-29 is a valid day
        {"2024-02-29 08:00", "08:00:00"},     // leap year
        {"2023-02-29 08:00", "08:00"},        // no such day: the fall-back
        {"2024-05-01 25:00:00", "25:00:00"},  // no such hour
        {"2024-13-01 08:00:00", "08:00:00"},  // no such month, fall-back cuts to 8
        {"１２-０１ ０８:０３", "08:03:00"},  // full-width digits are digits
    };
    for (const auto& [ts, want] : cases)
        EXPECT_EQ(format_bet_time(ts).toStdString(), want) << ts.dump();
}

TEST(OrderTableOdds, FormatDetailOddsTable) {
    const std::pair<Json, const char*> cases[] = {
        {nullptr, ""}, {"", ""},       {"   ", ""},      {"abc", ""},   {0, ""},      {"0", ""},
        {-1.5, ""},    {"-2", ""},     {2, "2"},        {2.0, "2"},    {"2", "2"},   {" 2.000000000001 ", "2"},
        {1.5, "1.5"},  {"1.50", "1.5"}, {1.25, "1.25"}, {47.5, "47.5"}, {"1.999", "2"}, {0.004, "0"},
        {"nan", ""},   {"inf", ""},    {"-inf", ""},    {47, "47"},    {true, "1"},  {Json::array(), ""},
    };
    for (const auto& [value, want] : cases)
        EXPECT_EQ(format_detail_odds(value).toStdString(), want) << value.dump();
}

TEST(OrderTableMoney, CellsShowTwoDecimalsAndReadBack) {
    const std::pair<const char*, double> reads[] = {
        {"¥ 1,234.50", 1234.5}, {"¥ ", 0.0}, {"¥ abc", 0.0}, {"", 0.0}, {"¥ -5.00", -5.0}, {"¥ nan", 0.0}};
    for (const auto& [text, want] : reads) {
        std::unique_ptr<QTableWidgetItem> item(_money_item(QString::fromUtf8(text), Qt::AlignRight | Qt::AlignVCenter));
        EXPECT_DOUBLE_EQ(_money_amount_from_item(item.get()), want) << text;
        EXPECT_FALSE(item->flags() & Qt::ItemIsEditable);
        EXPECT_EQ(item->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
    }
    EXPECT_EQ(_money_amount_from_item(nullptr), 0.0);

    QTableWidget t;
    setup_bet_detail_table(&t);
    fill_bet_detail_rows(&t, Json::array({{{"amount", 10}, {"total", 12.5}}, {{"amount", -5}, {"total", "2.675"}}}));
    EXPECT_EQ(cell(t, 0, 3), QStringLiteral("¥ 10.00"));
    EXPECT_EQ(cell(t, 0, 5), QStringLiteral("¥ 12.50"));
    EXPECT_EQ(cell(t, 1, 3), QStringLiteral("¥ -5.00"));
    EXPECT_EQ(cell(t, 1, 5), QStringLiteral("¥ 2.67"));  // the exact binary value rounds down
}

TEST(OrderTableSetup, OrderListGetsItsSharedForm) {
    QTableWidget t(3, 7);
    setup_order_table_widget(&t, {.content_col = 3,
                                  .fixed_cols = {{0, 32}, {1, 72}, {3, 50}, {6, 96}},
                                  .stretch_cols = {3},
                                  .lottery_col = 2});
    QHeaderView* h = t.horizontalHeader();
    EXPECT_EQ(h->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_EQ(t.columnWidth(0), 32);
    EXPECT_EQ(t.columnWidth(6), 96);
    EXPECT_EQ(h->sectionResizeMode(3), QHeaderView::Stretch);  // listed in both: stretches
    EXPECT_EQ(h->sectionResizeMode(4), QHeaderView::Interactive);
    EXPECT_EQ(table_hover_row(&t), -1);
    EXPECT_EQ(t.editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(t.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(t.selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_FALSE(t.verticalHeader()->isVisibleTo(&t));
    EXPECT_EQ(t.verticalHeader()->defaultSectionSize(), 30);
    EXPECT_EQ(t.styleSheet(), RECENT_TABLE_STYLE);
    EXPECT_FALSE(t.showGrid());
    EXPECT_FALSE(t.wordWrap());
    EXPECT_EQ(t.textElideMode(), Qt::ElideRight);
    EXPECT_EQ(t.horizontalScrollMode(), QAbstractItemView::ScrollPerPixel);
    auto* d = qobject_cast<RecentTableDelegate*>(t.itemDelegate());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->parent(), &t);
    EXPECT_EQ(d->_content_col, 3);
    EXPECT_EQ(d->_lottery_col, std::optional<int>(2));
    EXPECT_EQ(t.findChild<TableRowHoverController*>(), nullptr);  // no controller of its own

    // Again, for the records tab: no content column; the new painter replaces the old.
    setup_order_table_widget(&t, {.content_col = -1, .lottery_col = 2});
    auto* d2 = qobject_cast<RecentTableDelegate*>(t.itemDelegate());
    ASSERT_NE(d2, nullptr);
    EXPECT_NE(d2, d);
    EXPECT_EQ(d2->_content_col, -1);
}

TEST(OrderTableSetup, TableWithoutHoverValueReadsMinusOne) {
    QTableWidget t;
    EXPECT_EQ(table_hover_row(&t), -1);
    EXPECT_EQ(table_hover_row(nullptr), -1);
    EXPECT_FALSE(table_odds_commit(&t));
    int calls = 0;
    set_odds_commit(&t, [&](QLineEdit*) { ++calls; });
    ASSERT_TRUE(table_odds_commit(&t));
    table_odds_commit(&t)(nullptr);
    EXPECT_EQ(calls, 1);
    set_odds_commit(&t, {});
    EXPECT_FALSE(table_odds_commit(&t));
}

TEST(OrderTableDetail, ReadOnlyAndEditableSetUps) {
    for (bool editable : {false, true}) {
        QTableWidget t;
        TableRowHoverController* hover = setup_bet_detail_table(&t, editable);
        ASSERT_NE(hover, nullptr);
        EXPECT_EQ(hover->parent(), &t);
        EXPECT_EQ(hover->_action_col, std::nullopt);
        EXPECT_NE(t.findChild<_BetDataCopyController*>(), nullptr);
        ASSERT_EQ(t.columnCount(), 7);
        for (int c = 0; c < 7; ++c) EXPECT_EQ(t.horizontalHeaderItem(c)->text(), BET_DETAIL_COLUMNS[c]);
        EXPECT_EQ(t.property("odds_editable").toBool(), editable);
        const int widths[] = {lottery_type_column_width(), 72, -1, 80, 48, 80, 72};
        for (int c = 0; c < 7; ++c) {
            if (c == 2) {
                EXPECT_EQ(t.horizontalHeader()->sectionResizeMode(c), QHeaderView::Stretch);
            } else {
                EXPECT_EQ(t.horizontalHeader()->sectionResizeMode(c), QHeaderView::Fixed) << c;
                EXPECT_EQ(t.columnWidth(c), widths[c]) << c;
            }
        }
        EXPECT_EQ(t.horizontalHeaderItem(6)->toolTip(),
                  editable ? QStringLiteral("单击填写。回车或离开输入框后自动保存。留空按客户赔率") : QString());
        EXPECT_EQ(t.editTriggers(), editable ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                                   QAbstractItemView::AnyKeyPressed
                                             : QAbstractItemView::NoEditTriggers);
        EXPECT_TRUE(t.showGrid());
        EXPECT_EQ(t.styleSheet(), RECENT_TABLE_STYLE);
        EXPECT_EQ(t.verticalHeader()->defaultSectionSize(), 30);
        EXPECT_EQ(table_hover_row(&t), -1);
        auto* d = qobject_cast<RecentTableDelegate*>(t.itemDelegate());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->_content_col, 2);
        EXPECT_EQ(d->_lottery_col, std::nullopt);
    }
}

TEST(OrderTableDetail, StoredLinesShowTheirTextsOddsAndIds) {
    for (bool editable : {false, true}) {
        QTableWidget t;
        setup_bet_detail_table(&t, editable);
        t.setRowCount(1);
        t.setSpan(0, 0, 1, 7);  // a message row from before
        fill_bet_detail_rows(&t, Json::array({
                                     {{"lottery_type", "香港"}, {"bet_type", "特码"}, {"bet_data", "01,02,03"},
                                      {"amount", 10}, {"count", 3}, {"total", 30}, {"odds", 2.5}, {"id", 17}},
                                     {{"bet_type", "平码"}, {"odds", nullptr}, {"id", 0}},
                                     {{"odds", -1}},
                                 }));
        ASSERT_EQ(t.rowCount(), 3);
        EXPECT_EQ(t.columnSpan(0, 0), 1);
        EXPECT_EQ(cell(t, 0, 0), QStringLiteral("香港"));
        EXPECT_EQ(cell(t, 0, 2), QStringLiteral("01,02,03"));
        EXPECT_EQ(t.item(0, 2)->toolTip(), QStringLiteral("01,02,03"));
        EXPECT_EQ(cell(t, 0, 4), QStringLiteral("3"));
        EXPECT_EQ(t.item(0, 4)->textAlignment(), int(Qt::AlignCenter));
        EXPECT_EQ(cell(t, 0, 5), QStringLiteral("¥ 30.00"));
        EXPECT_EQ(odds_column(t), (QStringList{QStringLiteral("2.5"), QString(), QString()}));
        EXPECT_EQ(t.item(0, ODDS_COLUMN)->data(DETAIL_ID_ROLE).toLongLong(), 17);
        EXPECT_FALSE(t.item(1, ODDS_COLUMN)->data(DETAIL_ID_ROLE).isValid());
        EXPECT_FALSE(t.item(2, ODDS_COLUMN)->data(DETAIL_ID_ROLE).isValid());
        EXPECT_EQ(cell(t, 1, 0), QString());
        EXPECT_EQ(cell(t, 1, 4), QString());
        EXPECT_EQ(cell(t, 1, 3), QStringLiteral("¥ 0.00"));
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(t.rowHeight(r), 30);
            for (int c = 0; c < 6; ++c) EXPECT_FALSE(t.item(r, c)->flags() & Qt::ItemIsEditable) << r << c;
            const QTableWidgetItem* odds = t.item(r, ODDS_COLUMN);
            if (editable) {
                EXPECT_EQ(odds->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable);
                EXPECT_EQ(odds->toolTip(), QStringLiteral("回车或离开输入框后自动保存。留空按客户赔率"));
            } else {
                EXPECT_EQ(odds->flags(), QTableWidgetItem().flags());
                EXPECT_EQ(odds->toolTip(), QString());
            }
        }
        EXPECT_TRUE(t.updatesEnabled());
    }
}

// The odds typed into a table before a re-parse, as the edit dialog carries them.
class OddsCarryOver : public ::testing::Test {
protected:
    void SetUp() override { setup_bet_detail_table(&table, true); }

    // Fills from `before`, types `typed` into the odds cells, re-parses to `after`.
    QStringList reparse(const Json& before, const QStringList& typed, const Json& after) {
        fill_parsed_preview_rows(&table, before);
        for (int r = 0; r < typed.size(); ++r) table.item(r, ODDS_COLUMN)->setText(typed[r]);
        const CarriedOdds carried = snapshot_detail_odds(&table);
        fill_parsed_preview_rows(&table, after, carried);
        return odds_column(table);
    }

    QTableWidget table;
};

TEST_F(OddsCarryOver, OddsFollowTheirLineNotTheRow) {
    const Json a = line("香港", "特码", "01", 10), b = line("香港", "特码", "02", 10), c = line("澳门", "平码", "03", 5);
    EXPECT_EQ(reparse(Json::array({a, b, c}), {"2", "3", "4"}, Json::array({c, a, b})),
              (QStringList{"4", "2", "3"}));
}

TEST_F(OddsCarryOver, EqualLinesTakeTheOddsInTurnFirstInFirstOut) {
    const Json a = line("香港", "特码", "01", 10);
    EXPECT_EQ(reparse(Json::array({a, a, a}), {"2", "", "3"}, Json::array({a, a, a})), (QStringList{"2", "3", ""}));
}

TEST_F(OddsCarryOver, ChangedStakeOrDataStartsEmpty) {
    EXPECT_EQ(reparse(Json::array({line("香港", "特码", "01", 10)}), {"2"},
                      Json::array({line("香港", "特码", "01", 20)})),
              (QStringList{""}));
    EXPECT_EQ(reparse(Json::array({line("香港", "特码", "01,02", 10)}), {"2"},
                      Json::array({line("香港", "特码", "01, 02", 10)})),
              (QStringList{""}));
}

TEST_F(OddsCarryOver, StakesMatchAtTwoDecimals) {
    const Json old_lines = Json::array({line("香港", "特码", "01", 10)});
    EXPECT_EQ(reparse(old_lines, {"2"}, Json::array({line("香港", "特码", "01", "10.0")})), (QStringList{"2"}));
    EXPECT_EQ(reparse(old_lines, {"2"}, Json::array({line("香港", "特码", "01", 10.004)})), (QStringList{"2"}));
    EXPECT_EQ(_detail_match_key("香港", "特码", "01", "abc")[3], QStringLiteral("0.00"));
    EXPECT_EQ(_detail_match_key("香港", "特码", "01", nullptr)[3], QStringLiteral("0.00"));
    EXPECT_EQ(_detail_match_key("香港", "特码", "01", "nan")[3], QStringLiteral("0.00"));
}

TEST_F(OddsCarryOver, TypedTextIsKeptInItsOddsForm) {
    const Json a = line("香港", "特码", "01", 10);
    EXPECT_EQ(reparse(Json::array({a}), {" 2.50 "}, Json::array({a})), (QStringList{"2.5"}));
    EXPECT_EQ(reparse(Json::array({a}), {"abc"}, Json::array({a})), (QStringList{""}));
}

TEST_F(OddsCarryOver, MessageRowOrEmptyTableGivesNothing) {
    EXPECT_TRUE(snapshot_detail_odds(&table).empty());
    table.setRowCount(1);
    table.setItem(0, 0, new QTableWidgetItem(QStringLiteral("加载失败")));
    table.setItem(0, ODDS_COLUMN, new QTableWidgetItem(QStringLiteral("2")));
    table.setSpan(0, 0, 1, 7);
    EXPECT_TRUE(snapshot_detail_odds(&table).empty());
}

TEST_F(OddsCarryOver, ParseFillReturnsTheTotalAndCarriesNoIds) {
    fill_bet_detail_rows(&table, Json::array({{{"bet_data", "01"}, {"odds", 2}, {"id", 5}}}));
    const double total = fill_parsed_preview_rows(
        &table, Json::array({{{"bet_data", "01"}, {"total", 10}}, {{"bet_data", "02"}, {"total", nullptr}},
                             {{"bet_data", "03"}, {"total", "2.5"}}, {{"bet_data", "04"}}}));
    EXPECT_DOUBLE_EQ(total, 12.5);
    ASSERT_EQ(table.rowCount(), 4);
    EXPECT_EQ(cell(table, 3, 4), QStringLiteral("1"));  // no count: one bet
    for (int r = 0; r < 4; ++r) {
        EXPECT_FALSE(table.item(r, ODDS_COLUMN)->data(DETAIL_ID_ROLE).isValid());
        EXPECT_EQ(cell(table, r, ODDS_COLUMN), QString());
    }
    EXPECT_EQ(fill_parsed_preview_rows(&table, Json::array()), 0.0);
    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_EQ(fill_parsed_preview_rows(&table, nullptr), 0.0);
}

TEST_F(OddsCarryOver, ATextLongerThanItsCellShowsCutYetCarriesByTheWholeText) {
    // Two lines whose data differ only after what a cell shows.
    std::string start;
    for (int i = 0; i < reply_bounds::CELL_CHARS + 50; ++i) start += "号";
    const Json a = line("香港", "特码", (start + "甲").c_str(), 10), b = line("香港", "特码", (start + "乙").c_str(), 10);
    fill_bet_detail_rows(&table, Json::array({a, b}));
    const QTableWidgetItem* data = table.item(0, BET_DATA_COLUMN);
    EXPECT_EQ(data->text(), reply_bounds::cut_text(QString::fromStdString(start + "甲")));
    EXPECT_EQ(plain_tool_tip::plain_of(data->toolTip()), QString::fromStdString(start + "甲"));
    EXPECT_EQ(whole_text(data), QString::fromStdString(start + "甲"));
    EXPECT_EQ(table.item(1, BET_DATA_COLUMN)->text(), data->text());
    table.item(0, ODDS_COLUMN)->setText(QStringLiteral("2"));
    table.item(1, ODDS_COLUMN)->setText(QStringLiteral("3"));
    fill_parsed_preview_rows(&table, Json::array({b, a}), snapshot_detail_odds(&table));
    EXPECT_EQ(odds_column(table), (QStringList{"3", "2"}));
}

TEST_F(OddsCarryOver, KeyOfAFilledRowEqualsTheKeyOfItsLine) {
    const Json l = line("香港", "特码", " 01 ", "7.125");
    fill_parsed_preview_rows(&table, Json::array({l}));
    table.item(0, ODDS_COLUMN)->setText(QStringLiteral("3"));
    const CarriedOdds carried = snapshot_detail_odds(&table);
    ASSERT_EQ(carried.size(), 1u);
    EXPECT_EQ(carried[0].first, _detail_match_key(l["lottery_type"], l["bet_type"], l["bet_data"], l["amount"]));
    EXPECT_EQ(carried[0].first[2], QStringLiteral(" 01 "));  // untrimmed
    EXPECT_EQ(carried[0].second, QStringLiteral("3"));
}
