// The buyer and supplier tables of the reconciliation tab: cell texts and
// colours, the empty row, two-line rows with their buttons centred, the
// navigation lists, and refills while the row timers of a fill are pending.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QHeaderView>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <memory>

#include "tests/services/support_event_wait.h"
#include "tests/ui/quiet_qpa.h"
#include "ui/styles.h"
#include "ui/tabs/reconcile/customer_action_cell.h"
#include "ui/tabs/reconcile/reconcile_tab.h"

using namespace testsupport;
using Json = nlohmann::ordered_json;

namespace {

QString fg(QTableWidget* t, int r, int c) {
    const QVariant v = t->item(r, c)->data(Qt::ForegroundRole);
    return v.isValid() ? v.value<QBrush>().color().name() : QString();
}

class CustomerTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool quiet = (quiet_offscreen_notes(), true);
        (void)quiet;
        styles::setup_app_font();
        tab_ = std::make_unique<ReconcileTab>([](const QString&) {});
        // No load: the page moves below would start one.
        tab_->_loading = true;
        tab_->date_edit->setDate(QDate(2024, 5, 1));
        tab_->resize(1000, 600);
        tab_->inner_tabs->setCurrentIndex(1);
        tab_->show();
    }
    void TearDown() override { tab_.reset(); }
    std::unique_ptr<ReconcileTab> tab_;
};

TEST_F(CustomerTableTest, CellsShowWholeNumbersNameAndPhoneAndOnlyTheProfitColoured) {
    const Json rows = Json::array({
        {{"id", 7},
         {"name", "张三"},
         {"phone", "13800000000"},
         {"bet_count", 3},
         {"total_bet", 1234.9},
         {"total_win", 12.5},
         {"total_rebate", -3.7},
         {"net_profit", 250}},
        {{"id", "8"}, {"name", "李四"}, {"phone", ""}, {"net_profit", -40}},
        {{"name", "无号"}, {"phone", nullptr}, {"net_profit", -0.5}},
        {{"id", 9}, {"name", nullptr}, {"net_profit", 0}},
    });
    tab_->_fill_customer_table(tab_->buyers_table, rows, QStringLiteral("买家"));
    QTableWidget* t = tab_->buyers_table;
    ASSERT_EQ(t->rowCount(), 4);
    struct Expect {
        const char* id;
        const char* name;
        const char* bets;
        const char* total_bet;
        const char* total_win;
        const char* rebate;
        const char* profit;
        QColor color;
    } expect[] = {
        {"7", "张三\n13800000000", "3", "1234", "12", "-3", "+250", QColor(Qt::darkGreen)},
        {"8", "李四", "0", "0", "0", "0", "-40", QColor(Qt::red)},
        {"0", "无号", "0", "0", "0", "0", "0", QColor(Qt::gray)},
        {"9", "", "0", "0", "0", "0", "0", QColor(Qt::gray)},
    };
    for (int r = 0; r < 4; ++r) {
        const Expect& e = expect[r];
        const char* texts[] = {e.id, e.name, e.bets, e.total_bet, e.total_win, e.rebate, e.profit};
        for (int c = 0; c < 7; ++c) EXPECT_EQ(t->item(r, c)->text(), QString::fromUtf8(texts[c])) << r << "," << c;
        EXPECT_EQ(fg(t, r, 6), e.color.name()) << r;
        for (int c = 0; c < 6; ++c) EXPECT_EQ(fg(t, r, c), QString()) << r << "," << c;
        EXPECT_NE(qobject_cast<_CustomerActionCell*>(t->cellWidget(r, 7)), nullptr);
    }
    // Only entries with an id above 0 walk in the sheet's navigation, in table order.
    EXPECT_EQ(tab_->_buyers_nav,
              (Json::array({{{"id", 7}, {"name", "张三"}}, {{"id", 8}, {"name", "李四"}}, {{"id", 9}, {"name", ""}}})));
    EXPECT_TRUE(tab_->_suppliers_nav.empty());
}

TEST_F(CustomerTableTest, TheSheetWalksThePageItWasOpenedFrom) {
    tab_->_fill_customer_table(tab_->buyers_table, Json::array({{{"id", 1}, {"name", "买"}}}), QStringLiteral("买家"));
    tab_->_fill_customer_table(tab_->suppliers_table,
                               Json::array({{{"id", 2}, {"name", "上甲"}}, {{"id", 3}, {"name", "上乙"}}}),
                               QStringLiteral("上家"));
    EXPECT_EQ(&tab_->_settlement_navigation(), &tab_->_buyers_nav);
    tab_->inner_tabs->setCurrentIndex(2);
    ASSERT_EQ(tab_->_settlement_navigation().size(), 2u);
    EXPECT_EQ(tab_->_settlement_navigation()[1]["name"], "上乙");
}

TEST_F(CustomerTableTest, AnEmptyListSpansOneCentredRowAndTheNextFillSplitsItAgain) {
    QTableWidget* t = tab_->suppliers_table;
    tab_->_fill_customer_table(t, Json::array(), QStringLiteral("上家"));
    ASSERT_EQ(t->rowCount(), 1);
    EXPECT_EQ(t->item(0, 0)->text(), QStringLiteral("暂无上家数据"));
    EXPECT_EQ(t->item(0, 0)->textAlignment(), int(Qt::AlignCenter));
    EXPECT_EQ(t->columnSpan(0, 0), 8);
    EXPECT_EQ(t->cellWidget(0, 7), nullptr);
    tab_->_fill_customer_table(t, Json::array({{{"id", 4}, {"name", "上"}}}), QStringLiteral("上家"));
    EXPECT_EQ(t->columnSpan(0, 0), 1);
    EXPECT_EQ(t->item(0, 0)->text(), QStringLiteral("4"));
    EXPECT_NE(t->cellWidget(0, 7), nullptr);
}

TEST_F(CustomerTableTest, TwoLineRowsGrowAndKeepTheirButtonsCentred) {
    QTableWidget* t = tab_->buyers_table;
    tab_->_fill_customer_table(
        t, Json::array({{{"id", 1}, {"name", "甲"}, {"phone", "13900000000"}}, {{"id", 2}, {"name", "乙"}}}),
        QStringLiteral("买家"));
    // The 0 ms and 50 ms passes: waited for, a loaded machine runs them late.
    pump_until([&] {
        for (int r = 0; r < 2; ++r) {
            auto* c = qobject_cast<_CustomerActionCell*>(t->cellWidget(r, 7));
            if (!c || c->height() < _CustomerActionCell::_BTN_H) return false;
        }
        return t->rowHeight(0) > t->rowHeight(1);
    });
    pump_for(std::chrono::milliseconds(120));
    EXPECT_GT(t->rowHeight(0), t->rowHeight(1));
    EXPECT_GE(t->rowHeight(1), _CustomerActionCell::_BTN_H);
    for (int r = 0; r < 2; ++r) {
        auto* cell = qobject_cast<_CustomerActionCell*>(t->cellWidget(r, 7));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->sizeHint(), QSize(168, std::max(t->rowHeight(r), 28)));
        // The cell takes its row less the items' padding; the buttons sit in the row's middle.
        const QRect rect = t->visualRect(t->model()->index(r, 7));
        const QPoint mid = cell->btn_detail->mapTo(t->viewport(), cell->btn_detail->rect().center());
        EXPECT_LE(std::abs(mid.y() - rect.center().y()), 1) << r;
        EXPECT_GE(cell->height(), _CustomerActionCell::_BTN_H);
        EXPECT_TRUE(rect.contains(cell->geometry())) << r;
        EXPECT_EQ(cell->btn_detail->height(), 28);
        EXPECT_EQ(cell->btn_settle->text(), QStringLiteral("结算单"));
    }
}

TEST_F(CustomerTableTest, RefillsAndAGoneTabWhileTheRowTimersArePendingTouchNoDeadCell) {
    Json rows = Json::array();
    for (int i = 1; i <= 30; ++i) rows.push_back({{"id", i}, {"name", "客" + std::to_string(i)}, {"phone", "1"}});
    tab_->_fill_customer_table(tab_->buyers_table, rows, QStringLiteral("买家"));
    QPointer<QWidget> first_cell = tab_->buyers_table->cellWidget(0, 7);
    for (int k = 0; k < 4; ++k) tab_->_fill_customer_table(tab_->buyers_table, rows, QStringLiteral("买家"));
    tab_->_fill_customer_table(tab_->buyers_table, Json::array(), QStringLiteral("买家"));
    tab_->_fill_customer_table(tab_->buyers_table, rows, QStringLiteral("买家"));
    pump_for(std::chrono::milliseconds(80));
    EXPECT_TRUE(first_cell.isNull());  // a refill's old cells are gone, not left hidden
    EXPECT_EQ(tab_->buyers_table->findChildren<_CustomerActionCell*>().size(), 30);
    EXPECT_EQ(tab_->buyers_table->rowCount(), 30);
    EXPECT_GT(tab_->buyers_table->rowHeight(0), 28);
    tab_->_fill_customer_table(tab_->suppliers_table, rows, QStringLiteral("上家"));
    tab_.reset();
    pump_for(std::chrono::milliseconds(80));
}

}  // namespace
