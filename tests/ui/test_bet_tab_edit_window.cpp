// The bet-entry screen's edit of a recorded order in the real main window,
// against the orders and customers doubles over 127.0.0.1: a settled order
// corrected from the recent bets and settled again, and the window's
// offline notice reaching the open edit pop-up.
#include "tests/ui/support_main_window.h"

#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_customers_model.h"
#include "tests/support/test_clock.h"
#include "tests/ui/support_bet_edit.h"
#include "ui/tabs/bet_popups/bet_detail_dialog.h"
#include "ui/tabs/bet_popups/bet_edit_dialog.h"
#include "services/repository.h"
#include "ui/panels/app_message.h"
#include "ui/look/styles.h"
#include "ui/tabs/bet_entry/bet_tab.h"
#include "ui/order_table/order_table.h"

#include <QDate>
#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

// Every test here works on one fixed day, whatever the hour it runs at.
static const testsupport::WallClockAt kFixedClock;

using namespace testsupport;

namespace {

// A function and not a constant, so the day is read when a fixture is built and follows the clock
// in force at that moment.
std::string today() { return wall_clock::today_text().toStdString(); }

// Runs the real main window against doubles for customers and orders that share one server. Tests
// seed the orders first and then call open(), so that the first list already contains them.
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
        // The bet-entry screen must be the first tab. With another tab there the cast gives null,
        // which is why callers check the result before using it.
        return dynamic_cast<BetTab*>(w.tab_widget->widget(0));
    }
    // Column 6 holds a widget with the action buttons, and the button is found by its text.
    // Failures are recorded here, but the calling test runs on.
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
    // Waits until no API worker is alive. A request that starts later, for example from a queued
    // reply, isn't covered, so some tests pump for a moment and drain again.
    static void drain() { ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; })); }

    // Both doubles are built on the base fixture's server, which exists before these members are
    // initialised.
    testdouble::FakeCustomersModel customers_{server_};
    testdouble::FakeBetsModel orders_{server_, today()};
    long long jia_ = 0;
};

TEST_F(BetTabEditWindow, ASettledOrderCorrectedFromTheRecentBetsKeepsItsNewOddsAndIsSettledAgain) {
    // Two lines with odds 40 and 45. Only the second is changed later, to 48, so the first shows
    // whether an edit leaves the other lines alone.
    const long long id =
        orders_.seed(jia_, "香港 特码 01,02 各10", Json::array({detail_line("01", 40), detail_line("02", 45)}));
    // The reason given here comes back in the question asked on saving, where it is checked.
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
    // Typing into the odds cell needs keyboard focus, so the pop-up is made the active window
    // first.
    edit->activateWindow();
    QApplication::setActiveWindow(edit);

    WindowModalAnswers answers;
    // Queued before the save, because the question opens while the save is being handled. If no
    // confirm button is found the dialog is rejected, so the test fails instead of hanging.
    answers.answers.push_back([](QDialog* d) {
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("确定")) return QTest::mouseClick(b, Qt::LeftButton);
        d->reject();
    });
    // Counted just before the edit, so that the check for one more request below means exactly one
    // reload of the list.
    const std::size_t lists = server_.request_count("bets_list.php");
    ASSERT_NE(type_odds_into(edit->_preview_table, 1, QStringLiteral("48.00")), nullptr);
    QTest::mouseClick(edit->_btn_save, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return orders_.resettlements().size() == 1 && api_worker::live_worker_count() == 0; }));
    // The list is reloaded after the new settlement, when the workers may already have been idle
    // for a moment. The short pump lets that request start and the second drain waits for it.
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
    // The pointer from the first edit is used again: saving hid the pop-up without destroying it,
    // and the second edit shows the same one.
    ASSERT_TRUE(pump_until([&] { return edit->isVisible(); }));
    drain();
    EXPECT_TRUE(edit->_btn_save->isEnabled());
    w._set_network_offline(true);
    // The double answers the heartbeat: its next tick (3 s offline) would
    // bring the window back online and replay the outbox mid-test.
    w._session_timer->stop();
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
    // Both pop-ups are still open, and coming back online has to remove the note from each of
    // them.
    w._set_network_offline(false);
    EXPECT_FALSE(edit->_offline_hint->isVisible());
    EXPECT_FALSE(detail->_offline_hint->isVisible());
}


// ---- pictures ----
// Written only when TALLIMER_SCREENSHOT_DIR names a folder:
//   TALLIMER_SCREENSHOT_DIR=/tmp/shots xvfb-run -a env QT_QPA_PLATFORM=xcb ./ui_test_bet_tab_edit_window

class BetTabRecentLook : public BetTabEditWindow {
protected:
    // The folder is created if needed. When the variable is not set, `dir_` stays empty and the
    // test skips itself before seeding or drawing anything.
    void SetUp() override {
        BetTabEditWindow::SetUp();
        dir_ = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR");
        if (!dir_.isEmpty()) QDir().mkpath(dir_);
        styles::setup_app_font();
    }
    void save(QWidget* w, const QString& name) {
        // Handles pending events first, so that the picture shows the current layout and not an
        // earlier one.
        QCoreApplication::processEvents();
        EXPECT_TRUE(w->grab().save(dir_ + "/" + name + ".png")) << name.toStdString();
    }
    QString dir_;
};

TEST_F(BetTabRecentLook, WaitingAndSyncedRowsHoverTipAndOffline) {
    if (dir_.isEmpty()) GTEST_SKIP() << "set TALLIMER_SCREENSHOT_DIR to write the pictures";
    const long long yi = customers_.seed("乙", "supplier");
    orders_.seed(jia_, "香港 特码 01,02 各10", Json::array({detail_line("01", 40), detail_line("02", 45)}));
    orders_.seed(yi, "澳门 特码 08各20\n平特 马各5", Json::array({detail_line("08", 0)}));
    BrindleApp& w = open_window();
    local_store::open_store(QStringLiteral("t9_u5"));
    // Queues two orders without sending them, to stand as waiting rows beside the two seeded ones.
    // The totals fit the texts: 04 and 05 at 12.5 each make 25, and 03 alone at 5 makes 5.
    for (int i = 0; i < 2; ++i) {
        repository::BetSubmitRequest r;
        r.customer_id = jia_;
        r.customer_name = "甲";
        r.bet_content = i ? "香港 03各5" : "香港 04,05各12.5";
        r.parsed_data = Json::array({detail_line(i ? "03" : "04", 0)});
        r.total_amount = i ? 5 : 25;
        repository::enqueue_bet_submit(r);
    }
    w.resize(1280, 780);
    w.show();
    settle();
    auto* tab = dynamic_cast<BetTab*>(w.tab_widget->widget(0));
    ASSERT_TRUE(tab);
    tab->refresh_recent_bets(true, true, false, {});
    // Two orders from the server and two from the outbox make the 4 rows.
    ASSERT_TRUE(pump_until([&] { return tab->table_recent->rowCount() == 4; }));
    drain();
    save(&w, "recent_waiting_and_synced");
    // The row highlight is set directly, while the mouse move below brings up the hint of the cell
    // in column 3 of the same row.
    tab->_recent_hover->set_hover_row(2);
    const QRect cell = tab->table_recent->visualRect(tab->table_recent->model()->index(2, 3));
    QTest::mouseMove(tab->table_recent->viewport(), cell.center());
    // Long enough for the hint to appear, as tooltips come up with a delay.
    pump_for(std::chrono::milliseconds(900));
    save(&w, "recent_hover_and_hint");
    app_message::success(tab, QStringLiteral("成功"), QStringLiteral("下单成功"));
    QCoreApplication::processEvents();
    save(&w, "recent_success_tip");
    // The tip is also saved by itself if it is still showing. It may have gone by now, so its
    // absence is no failure.
    if (FloatingTip::_active) save(FloatingTip::_active, "recent_success_tip_alone");
    w._set_network_offline(true);
    // The double answers the heartbeat: its next tick (3 s offline) would
    // bring the window back online and replay the outbox mid-test.
    w._session_timer->stop();
    save(&w, "recent_offline_with_waiting");
}

}  // namespace
