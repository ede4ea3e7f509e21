// The bet-entry screen's edit of a recorded order in the real main window,
// against the orders and customers doubles over 127.0.0.1: a settled order
// corrected from the recent bets and settled again, and the window's
// offline notice reaching the open edit pop-up.
#include "tests/ui/support_main_window.h"

#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_customers_model.h"
#include "tests/ui/support_bet_edit.h"
#include "ui/tabs/bet_detail_dialog.h"
#include "ui/tabs/bet_edit_dialog.h"
#include "ui/tabs/bet_entry/bet_tab.h"

#include <QDate>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

using namespace testsupport;

namespace {

std::string today() { return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString(); }

class BetTabEditWindow : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        main_tabs::set_factories_for_tests(std::nullopt);  // the program's own tabs
        jia_ = customers_.seed("甲");
    }
    BetTab* open() {
        BrindleApp& w = open_window();
        w.resize(1280, 780);
        w.show();
        settle();
        return dynamic_cast<BetTab*>(w.tab_widget->widget(0));
    }
    static void click_action(BetTab* tab, int row, const QString& text) {
        QWidget* cell = tab->table_recent->cellWidget(row, 6);
        ASSERT_NE(cell, nullptr);
        for (QPushButton* b : cell->findChildren<QPushButton*>())
            if (b->text() == text) {
                QTest::mouseClick(b, Qt::LeftButton);
                return;
            }
        ADD_FAILURE() << "no action " << text.toStdString();
    }
    static void drain() { ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; })); }

    testdouble::FakeCustomersModel customers_{server_};
    testdouble::FakeBetsModel orders_{server_, today()};
    long long jia_ = 0;
};

TEST_F(BetTabEditWindow, ASettledOrderCorrectedFromTheRecentBetsKeepsItsNewOddsAndIsSettledAgain) {
    const long long id =
        orders_.seed(jia_, "香港 特码 01,02 各10", Json::array({detail_line("01", 40), detail_line("02", 45)}));
    orders_.mark_settled(id, "该期已开奖结算");
    BetTab* tab = open();
    ASSERT_TRUE(tab);
    BrindleApp& w = *window_;
    ASSERT_TRUE(pump_until([&] { return tab->table_recent->rowCount() == 1; }));

    click_action(tab, 0, QStringLiteral("改"));
    ASSERT_TRUE(pump_until([&] { return tab->_edit_popup && tab->_edit_popup->isVisible(); }));
    drain();
    auto* edit = static_cast<BetEditDialog*>(tab->_edit_popup.data());
    EXPECT_EQ(edit->_content->toPlainText(), QStringLiteral("香港 特码 01,02 各10"));
    ASSERT_EQ(edit->_preview_table->rowCount(), 2);
    edit->activateWindow();
    QApplication::setActiveWindow(edit);

    WindowModalAnswers answers;
    answers.answers.push_back([](QDialog* d) {
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("确定")) return QTest::mouseClick(b, Qt::LeftButton);
        d->reject();
    });
    const std::size_t lists = server_.request_count("bets_list.php");
    ASSERT_NE(type_odds_into(edit->_preview_table, 1, QStringLiteral("48.00")), nullptr);
    QTest::mouseClick(edit->_btn_save, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return orders_.resettlements().size() == 1 && api_worker::live_worker_count() == 0; }));
    pump_for(std::chrono::milliseconds(30));
    drain();

    EXPECT_EQ(server_.request_count("update_bet.php"), 1u);
    EXPECT_EQ(orders_.orders().at(0).parsed_data.at(1)["odds"], 48.0);
    EXPECT_EQ(orders_.orders().at(0).parsed_data.at(0)["odds"], 40.0);
    ASSERT_EQ(answers.seen.size(), 1u);
    EXPECT_TRUE(answers.seen[0].text.contains(QStringLiteral("该期已开奖结算")));
    EXPECT_EQ(orders_.resettlements().at(0)["bet_raw_id"], id);
    EXPECT_EQ(server_.request_count("bets_list.php"), lists + 1);
    EXPECT_EQ(w.label_status->text(), QStringLiteral("订单 #%1 已修改并重新结算").arg(id));
    EXPECT_FALSE(edit->isVisible());

    // Offline with the pop-up open: the note shows and saving is off.
    click_action(tab, 0, QStringLiteral("改"));
    ASSERT_TRUE(pump_until([&] { return edit->isVisible(); }));
    drain();
    EXPECT_TRUE(edit->_btn_save->isEnabled());
    w._set_network_offline(true);
    EXPECT_TRUE(edit->_offline_hint->isVisible());
    EXPECT_FALSE(edit->_btn_save->isEnabled());
    // Opening the detail now reads nothing and shows the offline form.
    const std::size_t details = server_.request_count("bet_details.php");
    click_action(tab, 0, QStringLiteral("详"));
    auto* detail = static_cast<BetDetailDialog*>(tab->_detail_popup.data());
    ASSERT_TRUE(detail);
    EXPECT_TRUE(detail->isVisible());
    EXPECT_TRUE(detail->_offline_hint->isVisible());
    EXPECT_EQ(server_.request_count("bet_details.php"), details);
    w._set_network_offline(false);
    EXPECT_FALSE(edit->_offline_hint->isVisible());
    EXPECT_FALSE(detail->_offline_hint->isVisible());
}

}  // namespace
