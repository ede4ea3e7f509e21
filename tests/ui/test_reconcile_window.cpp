// The reconciliation tab in the real main window against the doubles: orders
// booked for two buyers show on the tab when it becomes current, an order
// booked while it is current reloads it at once, the buyer page asks with
// its filters, a buyer's detail opens, the sheet steps to the next buyer, and a date change
// shows that day.
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QTableWidget>
#include <QTest>

#include "services/bet_service.h"
#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_customers_model.h"
#include "tests/support/fake_reconcile_model.h"
#include "tests/support/fake_settlement_model.h"
#include "tests/support/test_clock.h"
#include "tests/ui/support_main_window.h"
#include "ui/tabs/customers/customer_detail_dialog.h"
#include "tests/ui/support_reconcile_cells.h"
#include "ui/tabs/reconcile/reconcile_tab.h"
#include "ui/tabs/settlement/customer_settlement_dialog.h"
#include "ui/tabs/settlement/settlement_nav_floater.h"

// Every test here works on one fixed day, whatever the hour it runs at.
static const testsupport::WallClockAt kFixedClock;

using namespace testsupport;

namespace {

const std::string kToday = wall_clock::today().toString(Qt::ISODate).toStdString();

class ReconcileWindowTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        auto f = double_factories(log_);
        f.reconcile_tab = {};  // the program's own tab
        main_tabs::set_factories_for_tests(f);
        model_.derive_from(&bets_, &customers_);
    }
    // Books an order of `amount` for a customer, as the bet-entry screen would.
    void book(long long customer_id, double amount) {
        BetService bets;
        const Json lines = Json::array({{{"number", "07"}, {"amount", amount}, {"total", amount}}});
        bets.submit_bet(customer_id, QStringLiteral("07各") + QString::number(amount), lines);
    }
    ReconcileTab* tab() const { return dynamic_cast<ReconcileTab*>(window_->reconcile_tab); }
    // No load runs or waits, and a page out of view has its rows (they land a turn after the reply).
    void wait_idle() {
        ASSERT_TRUE(pump_until(
            [&] { return !tab()->_loads.loading() && !tab()->_loads.has_kept() && !tab()->_fills_pending(); }));
    }
    QStringList names(QTableWidget* t) const {
        QStringList out;
        for (int r = 0; r < t->rowCount(); ++r) out << (t->item(r, 1) ? t->item(r, 1)->text() : QString());
        return out;
    }

    testdouble::FakeBetsModel bets_{server_, kToday};
    testdouble::FakeCustomersModel customers_{server_};
    testdouble::FakeReconcileModel model_{server_};
    testdouble::FakeSettlementModel sheets_{server_};
};

TEST_F(ReconcileWindowTest, BookedOrdersShowOnTheTabAndAnOrderBookedWhileItIsCurrentReloadsIt) {
    const long long zhang = customers_.seed("张三");
    const long long li = customers_.seed("李四");
    BrindleApp& w = open_window();
    w.show();
    settle();
    ReconcileTab* t = tab();
    ASSERT_NE(t, nullptr);
    book(zhang, 100);
    book(li, 40);
    pump_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(model_.queries().empty());  // another tab is current: nothing asked

    w.tab_widget->setCurrentWidget(t);
    wait_idle();
    ASSERT_EQ(model_.queries().size(), 1u);
    EXPECT_EQ(w.label_status->text(), QStringLiteral("对单数据已更新（") + QString::fromStdString(kToday) +
                                          QStringLiteral("，共 2 位有单客户）"));
    EXPECT_EQ(names(t->buyers_table), (QStringList{QStringLiteral("张三"), QStringLiteral("李四")}));
    EXPECT_EQ(t->_tbl_totals->item(0, 1)->text(), QStringLiteral("140"));
    EXPECT_EQ(t->buyers_table->item(0, 6)->text(), QStringLiteral("-100"));

    // An order while the tab is current: reloaded at once.
    book(zhang, 60);
    ASSERT_TRUE(pump_until([&] { return model_.queries().size() == 2u; }));
    wait_idle();
    EXPECT_EQ(t->buyers_table->item(0, 3)->text(), QStringLiteral("160"));
    EXPECT_EQ(t->buyers_table->item(0, 2)->text(), QStringLiteral("2"));

    // The buyer page asks with its filters; a date change shows that (empty) day.
    t->combo_status->setCurrentText(QStringLiteral("亏损"));  // hidden on the summary page: ignored
    t->inner_tabs->setCurrentIndex(1);
    wait_idle();
    EXPECT_EQ(model_.queries().back(), (std::map<std::string, std::string>{{"date", kToday}, {"status", "loss"}}));
    EXPECT_EQ(t->buyers_table->rowCount(), 2);

    // A buyer's win detail.
    customers_.set_detail(zhang, Json{{"bets", Json::array()}});
    ASSERT_TRUE(click_action(t->buyers_table, 0, _CustomerActionDelegate::Detail));
    CustomerDetailDialog* detail = t->_detail_popup;
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->parentWidget(), &w);
    ASSERT_TRUE(pump_until([&] { return server_.request_count("customer_detail.php") == 1; }));
    EXPECT_TRUE(detail->isVisible());
    EXPECT_EQ(detail->_customer_id, zhang);
    EXPECT_TRUE(detail->_lbl_title->text().startsWith(QStringLiteral("张三")));
    detail->hide();

    // A buyer's sheet, then the next buyer from the sheet's own button.
    ASSERT_TRUE(click_action(t->buyers_table, 0, _CustomerActionDelegate::Settle));
    CustomerSettlementDialog* sheet = t->_settlement_popup;
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->parentWidget(), &w);
    ASSERT_TRUE(pump_until([&] { return sheets_.requested_customers() == std::vector<long long>{zhang}; }));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->_lbl_title->text().contains(QStringLiteral("张三")));
    ASSERT_TRUE(pump_until([&] { return sheet->_nav_next_win->isVisible(); }));
    QTest::mouseClick(sheet->_nav_next_win->button, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return sheets_.requested_customers() == std::vector<long long>{zhang, li}; }));
    EXPECT_TRUE(sheet->_lbl_title->text().contains(QStringLiteral("李四")));
    sheet->hide();

    t->date_edit->setDate(wall_clock::today().addDays(-1));
    wait_idle();
    EXPECT_EQ(model_.queries().back().at("date"), wall_clock::today().addDays(-1).toString(Qt::ISODate).toStdString());
    ASSERT_EQ(t->buyers_table->rowCount(), 1);
    EXPECT_EQ(t->buyers_table->item(0, 0)->text(), QStringLiteral("暂无买家数据"));

    // Leaving the tab and coming back without a change asks nothing.
    const auto asked = model_.queries().size();
    w.tab_widget->setCurrentIndex(0);
    w.tab_widget->setCurrentWidget(t);
    pump_for(std::chrono::milliseconds(30));
    EXPECT_EQ(model_.queries().size(), asked);
}

}  // namespace
