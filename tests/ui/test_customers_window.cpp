// The customers tab and its pop-ups in the real main window against the
// doubles: add a buyer and a supplier, rename one, set odds (one customer,
// a batch with a refusal, the defaults), look at a customer's bets and undo
// one, the win detail, and a batch deletion with one refusal; the bet-entry
// screen's customer list follows each change.
#include "tests/ui/support_main_window.h"

#include "services/data_cache.h"
#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_customers_model.h"
#include "tests/ui/support_login_fixture.h"
#include "tests/ui/support_results_tab.h"
#include "ui/tabs/bet_popups/bet_edit_dialog.h"
#include "ui/tabs/bet_entry/bet_tab.h"
#include "ui/tabs/customers/add_customer_dialog.h"
#include "ui/tabs/customers/customer_bets_dialog.h"
#include "ui/tabs/customers/customer_detail_dialog.h"
#include "ui/tabs/customers/customer_list_panel.h"
#include "ui/tabs/customers/customer_odds_dialog.h"
#include "ui/tabs/customers/customers_tab.h"
#include "ui/tabs/customers/default_customer_odds_dialog.h"
#include "ui/tabs/customers/edit_customer_dialog.h"

#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>
#include <QTest>

using namespace testsupport;

namespace {

void type_into(QWidget* w, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
    }
}

class CustomersWindow : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        main_tabs::set_factories_for_tests(std::nullopt);  // the program's own tabs
        customer_bets_dialog::set_today_for_tests([] { return QDate(2026, 12, 16); });
        data_cache::cache_invalidate();  // no customer list of an earlier test
    }
    void TearDown() override {
        MainWindowTest::TearDown();
        customer_bets_dialog::set_today_for_tests({});
    }
    static void drain() { ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; })); }
    static QStringList names(const _CustomerListPanel* p) {
        QStringList out;
        for (int r = 0; r < p->table->rowCount(); ++r) out << p->table->item(r, 1)->text();
        return out;
    }
    static QStringList rows(BetTab* tab) {
        QStringList out;
        for (int i = 0; i < tab->customer_list->count(); ++i) out << tab->customer_list->item(i)->text();
        return out;
    }
    static int row_of(const _CustomerListPanel* p, const QString& name) { return int(names(p).indexOf(name)); }
    static QPushButton* row_button(_CustomerListPanel* p, int row, const QString& text) {
        for (QPushButton* b : p->table->cellWidget(row, 4)->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    void confirm_next() {
        modal_.answers.push_back([](QDialog* d) { QTest::mouseClick(button_with_text(d, QStringLiteral("确定")), Qt::LeftButton); });
    }

    testdouble::FakeCustomersModel customers_{server_};
    testdouble::FakeBetsModel orders_{server_, "2026-12-16"};
    WindowModalAnswers modal_;
    TipRecorder tips_;
};

TEST_F(CustomersWindow, KeepingCustomersThroughTheRealWindow) {
    const long long old = customers_.seed("老客");
    const long long wang = customers_.seed("王五");
    const Json rows_of_odds = Json::parse(R"([{"type_name": "特码", "odds": 47.5, "rebate": 3}])");
    BrindleApp& w = open_window();
    w.resize(1280, 780);
    w.show();
    settle();
    auto* bet = dynamic_cast<BetTab*>(w.bet_tab);
    auto* tab = dynamic_cast<CustomersTab*>(w.customers_tab);
    ASSERT_TRUE(bet && tab);
    w.tab_widget->setCurrentIndex(1);
    drain();
    _CustomerListPanel* buyers = tab->panel_buyer;
    EXPECT_EQ(names(buyers), (QStringList{"王五", "老客"}));

    // A buyer, and a supplier from the other page.
    QTest::mouseClick(buyers->btn_new, Qt::LeftButton);
    type_into(tab->_add_popup->edit_name, QStringLiteral("张三"));
    QTest::keyClick(tab->_add_popup->edit_name, Qt::Key_Return);
    ASSERT_TRUE(pump_until([&] { return names(buyers).contains(QStringLiteral("张三")) && rows(bet).contains(QStringLiteral("张三")); }));
    EXPECT_TRUE(tips_.saw(QStringLiteral("添加成功|买家「张三」已添加")));
    const long long zhang = customers_.ids_named("张三").at(0);
    tab->tabs->setCurrentIndex(1);
    QTest::mouseClick(tab->panel_supplier->btn_new, Qt::LeftButton);
    type_into(tab->_add_popup->edit_name, QStringLiteral("李四"));
    QTest::keyClick(tab->_add_popup->edit_phone, Qt::Key_Return);
    ASSERT_TRUE(pump_until([&] { return names(tab->panel_supplier).contains(QStringLiteral("李四")); }));
    EXPECT_EQ(customers_.rows().at(customers_.ids_named("李四").at(0))["customer_type"], "supplier");
    EXPECT_FALSE(rows(bet).contains(QStringLiteral("李四")));  // the bet-entry screen shows its buyers

    // Rename the buyer by a double click on its name.
    tab->tabs->setCurrentIndex(0);
    drain();
    const QRect cell = buyers->table->visualRect(buyers->table->model()->index(row_of(buyers, QStringLiteral("张三")), 1));
    QTest::mouseClick(buyers->table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(buyers->table->viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_TRUE(tab->_edit_popup && tab->_edit_popup->isVisible());
    QTest::keyClick(tab->_edit_popup->edit_name, Qt::Key_End);
    type_into(tab->_edit_popup->edit_name, QStringLiteral("丰"));
    QTest::keyClick(tab->_edit_popup->edit_name, Qt::Key_Return);
    ASSERT_TRUE(pump_until([&] { return rows(bet).contains(QStringLiteral("张三丰")); }));
    drain();
    EXPECT_EQ(customers_.rows().at(zhang)["name"], "张三丰");
    EXPECT_TRUE(tips_.saw(QStringLiteral("修改成功|客户「张三丰」信息已更新")));

    // Its odds from the row.
    customers_.set_odds(zhang, rows_of_odds);
    QTest::mouseClick(row_button(buyers, row_of(buyers, QStringLiteral("张三丰")), QStringLiteral("赔率设置")), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return tab->_odds_popup && tab->_odds_popup->isVisible(); }));
    EXPECT_EQ(tab->_odds_popup->parentWidget(), &w);
    QTest::mouseClick(tab->_odds_popup->btn_save, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return !customers_.saved_odds(zhang).is_null(); }));
    drain();
    EXPECT_TRUE(tips_.saw(QStringLiteral("修改成功|客户「张三丰」赔率设置已保存")));

    // Its bets of the day: undo one.
    for (int i = 0; i < 3; ++i)
        orders_.seed_on("2026-12-16", zhang, "澳门 特码 0" + std::to_string(i + 1) + " 各 10",
                        Json::array({{{"lottery_type", "澳门"}, {"total", 10}}}));
    QTest::mouseClick(row_button(buyers, row_of(buyers, QStringLiteral("张三丰")), QStringLiteral("查看下单")), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return tab->_bets_popup && tab->_bets_popup->table->rowCount() == 3; }));
    CustomerBetsDialog* bets = tab->_bets_popup;
    EXPECT_EQ(bets->parentWidget(), &w);
    EXPECT_EQ(bets->_lbl_title->text(), QStringLiteral("下单记录 · 张三丰（共3条，¥30.00）"));
    confirm_next();
    for (QPushButton* b : bets->table->cellWidget(0, 5)->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("×")) QTest::mouseClick(b, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return bets->table->rowCount() == 2; }));
    drain();
    EXPECT_EQ(orders_.order_count(), 2u);
    EXPECT_TRUE(modal_.saw_text(QStringLiteral("确定撤销这条下单记录？")));
    // Edit another through the shared flow: its pop-up belongs to this one.
    for (QPushButton* b : bets->table->cellWidget(0, 5)->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("改")) QTest::mouseClick(b, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return bets->_edit_popup() && bets->_edit_popup()->isVisible(); }));
    drain();
    EXPECT_EQ(bets->_edit_popup()->parentWidget(), bets);
    QTest::mouseClick(bets->_edit_popup()->_btn_save, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return server_.request_count("update_bet.php") == 1 && !bets->_edit_popup()->isVisible(); }));
    drain();
    EXPECT_EQ(bets->table->rowCount(), 2);
    bets->hide();

    // The win detail, parented on the window.
    customers_.set_detail(zhang, Json{{"bets", Json::array({{{"created_at", "2026-12-16 10:00:00"}, {"bet_type", "特码"},
                                                             {"bet_amount", 10}, {"win_amount", 475}, {"net_profit", 465}}})}});
    CustomerDetailDialog detail(nullptr, [&](const QString& s) { w._set_status(s); }, &w);
    detail.open_for_customer(zhang, QStringLiteral("张三丰"), QStringLiteral("2026-12-16"));
    ASSERT_TRUE(pump_until([&] { return detail._table->rowCount() == 1; }));
    EXPECT_EQ(detail._table->item(0, 10)->text(), QStringLiteral("+465"));
    EXPECT_EQ(w.label_status->text(), QStringLiteral("下单中奖详情已加载"));
    detail.hide();

    // Odds of three at once, one refused.
    customers_.refuse_odds_for(wang, "该客户已停用");
    customers_.set_odds(zhang, rows_of_odds);
    for (int r = 0; r < buyers->table->rowCount(); ++r) buyers->table->item(r, 0)->setCheckState(Qt::Checked);
    ASSERT_EQ(buyers->_selected_rows().size(), 3u);
    QTest::mouseClick(buyers->btn_batch_odds, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return tab->_odds_popup->isVisible(); }));
    drain();
    EXPECT_EQ(tab->_odds_popup->_lbl_title->text(), QStringLiteral("批量设置赔率 · 张三丰、王五、老客"));
    QTest::mouseClick(tab->_odds_popup->btn_save, Qt::LeftButton);
    drain();
    EXPECT_TRUE(tips_.saw(QStringLiteral("部分失败|成功 2 个，失败 1 个：\nID ") + QString::number(wang) +
                          QStringLiteral(": 该客户已停用")));
    EXPECT_FALSE(customers_.saved_odds(old).is_null());

    // The defaults of new customers.
    customers_.set_default_odds(rows_of_odds);
    QTest::mouseClick(buyers->btn_default_odds, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return tab->_default_odds_popup && tab->_default_odds_popup->isVisible(); }));
    QTest::mouseClick(tab->_default_odds_popup->btn_save, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return customers_.default_odds_saves() == 1; }));
    drain();
    EXPECT_EQ(w.label_status->text(), DefaultCustomerOddsDialog::SAVED_TEXT);

    // Two deleted in a batch, one refused: the bet-entry screen drops the other.
    customers_.refuse_delete(old);
    ASSERT_TRUE(pump_until([&] { return names(buyers).size() == 3; }));
    buyers->table->item(row_of(buyers, QStringLiteral("老客")), 0)->setCheckState(Qt::Checked);
    buyers->table->item(row_of(buyers, QStringLiteral("王五")), 0)->setCheckState(Qt::Checked);
    confirm_next();
    QTest::mouseClick(buyers->btn_batch_del, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return !rows(bet).contains(QStringLiteral("王五")); }));
    drain();
    EXPECT_TRUE(tips_.saw(QStringLiteral("批量删除|成功 1 个，失败 1 个：\n该客户已有下单记录，无法删除")));
    EXPECT_EQ(names(buyers), (QStringList{"张三丰", "老客"}));
    EXPECT_TRUE(rows(bet).contains(QStringLiteral("老客")));
    EXPECT_EQ(customers_.rows().count(wang), 0u);
}

TEST_F(CustomersWindow, OneCustomersOddsFromTheBetEntryScreensList) {
    const long long jia = customers_.seed("甲");
    customers_.set_odds(jia, Json::parse(R"([{"type_name": "特码", "odds": 46, "rebate": 2}])"));
    BrindleApp& w = open_window();
    w.resize(1280, 780);
    w.show();
    settle();
    auto* bet = dynamic_cast<BetTab*>(w.bet_tab);
    ASSERT_TRUE(bet);
    ASSERT_TRUE(pump_until([&] { return rows(bet).contains(QStringLiteral("甲")); })) << rows(bet).join(u',').toStdString();
    // The entry "赔率设置" of the list's menu.
    bet->_open_customer_odds_at_row(0);
    CustomerOddsDialog* odds = nullptr;
    ASSERT_TRUE(pump_until([&] {
        odds = qobject_cast<CustomerOddsDialog*>(bet->_customer_odds_popup.data());
        return odds && odds->isVisible();
    }));
    drain();
    EXPECT_EQ(odds->_lbl_title->text(), QStringLiteral("赔率返点设置 · 甲"));
    EXPECT_EQ(odds->parentWidget(), &w);
    qobject_cast<QDoubleSpinBox*>(odds->table->cellWidget(0, 1))->setValue(47.5);
    QTest::mouseClick(odds->btn_save, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return !customers_.saved_odds(jia).is_null(); }));
    drain();
    EXPECT_EQ(customers_.saved_odds(jia), Json::parse(R"([{"type_name": "特码", "odds": 47.5, "rebate": 2.0}])"));
    EXPECT_TRUE(tips_.saw(QStringLiteral("修改成功|客户「甲」赔率设置已保存")));
    EXPECT_FALSE(odds->isVisible());
}

// One change reloads each list that shows it once, however many parts of the
// program hear of it: an addition the customers tab's list of its type and
// the bet-entry screen's buyers; an odds save the tab's list on show, the
// other page once it is shown again. (With a local store, where the outbox
// holds the change: QueuedWritesWindow.OneChangeListsEachListThatShowsItOnce.)
TEST_F(CustomersWindow, OneChangeListsEachListThatShowsItOnce) {
    customers_.seed("老客");
    customers_.seed("上家甲", "supplier");
    BrindleApp& w = open_window();
    w.resize(1280, 780);
    w.show();
    settle();
    auto* bet = dynamic_cast<BetTab*>(w.bet_tab);
    auto* tab = dynamic_cast<CustomersTab*>(w.customers_tab);
    ASSERT_TRUE(bet && tab);
    w.tab_widget->setCurrentIndex(1);
    drain();
    pump_for(std::chrono::milliseconds(300));
    drain();
    _CustomerListPanel* buyers = tab->panel_buyer;
    ASSERT_EQ(names(buyers), QStringList{QStringLiteral("老客")});
    auto listings = [&](const char* type) {
        std::size_t n = 0;
        for (const auto& r : server_.requests("customers.php")) {
            if (r.method != "GET") continue;
            for (const auto& [k, v] : r.query_params()) n += k == "customer_type" && v == type;
        }
        return n;
    };
    // Whatever a change still sets going has gone out and come back: the
    // listings it is expected to make first (a loaded machine is slow to send
    // them), then a pause for any more.
    auto quiet = [&](const char* type = nullptr, std::size_t expected = 0) {
        if (type) EXPECT_TRUE(pump_until([&] { return listings(type) >= expected; })) << type;
        drain();
        pump_for(std::chrono::milliseconds(300));
        drain();
    };

    server_.clear_requests();
    QTest::mouseClick(buyers->btn_new, Qt::LeftButton);
    type_into(tab->_add_popup->edit_name, QStringLiteral("张三"));
    QTest::mouseClick(tab->_add_popup->btn_add, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return names(buyers).contains(QStringLiteral("张三")) && rows(bet).contains(QStringLiteral("张三")); }));
    quiet("buyer", 1);
    // The tab's buyers and the bet-entry screen's, at most once each. Both ask
    // for the same cached list: one that starts after the other's reply came
    // (a slow worker on a loaded machine) is served from the cache.
    EXPECT_GE(listings("buyer"), 1u);
    EXPECT_LE(listings("buyer"), 2u) << "the tab's buyers and the bet-entry screen's, once each";
    EXPECT_EQ(listings("supplier"), 0u);

    const long long zhang = customers_.ids_named("张三").at(0);
    customers_.set_odds(zhang, Json::parse(R"([{"type_name": "特码", "odds": 47.5, "rebate": 3}])"));
    QTest::mouseClick(row_button(buyers, row_of(buyers, QStringLiteral("张三")), QStringLiteral("赔率设置")), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return tab->_odds_popup && tab->_odds_popup->isVisible() && !tab->_odds_popup->_filling; }));
    quiet();
    server_.clear_requests();
    QTest::mouseClick(tab->_odds_popup->btn_save, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return !customers_.saved_odds(zhang).is_null() && !tab->_odds_popup->isVisible(); }));
    quiet("buyer", 1);
    EXPECT_EQ(listings("buyer"), 1u);
    EXPECT_EQ(listings("supplier"), 0u);
    EXPECT_EQ(names(buyers), (QStringList{QStringLiteral("张三"), QStringLiteral("老客")}));
    tab->tabs->setCurrentIndex(1);
    quiet("supplier", 1);
    EXPECT_EQ(listings("supplier"), 1u);
    EXPECT_EQ(names(tab->panel_supplier), QStringList{QStringLiteral("上家甲")});
}

}  // namespace
