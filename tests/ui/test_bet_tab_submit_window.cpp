// Orders entered in the real main window against the parse, customers and
// orders doubles over 127.0.0.1, with a local store and the outbox replay:
// a two-buyer message queued, one buyer undone while the window is offline
// and the other delivered once on reconnection; then a one-buyer order
// typed and delivered.
#include "tests/ui/support_main_window.h"

#include "app/values.h"
#include "services/outbox_worker.h"
#include "services/repository.h"
#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_customers_model.h"
#include "tests/support/fake_parse_model.h"
#include "tests/support/test_clock.h"
#include "ui/tabs/bet_entry/bet_tab.h"

#include <QDate>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>

// Every test here works on one fixed day, whatever the hour it runs at.
static const testsupport::WallClockAt kFixedClock;

using namespace testsupport;

namespace {

std::string today() { return wall_clock::today_text().toStdString(); }

class BetTabSubmitWindow : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        main_tabs::set_factories_for_tests(std::nullopt);  // the program's own tabs
        jia_ = customers_.seed("甲");
        yi_ = customers_.seed("乙");
        // The replay runs only when the test lets it (the window's own kicks wait).
        session::Hooks h = session::hooks();
        h.kick_outbox_async = [this] { ++kicks_; };
        session::set_hooks(h);
    }
    void TearDown() override {
        outbox_worker::_reset_for_tests();
        MainWindowTest::TearDown();
    }
    BetTab* open() {
        BrindleApp& w = open_window();
        local_store::open_store(QStringLiteral("t9_u5"));
        w.resize(1280, 780);
        w.show();
        settle();
        beat();  // the window's heartbeat registers its outbox handlers
        // The window also replays the outbox on its own: after its first
        // heartbeat (0.4 s) and its queue notice (1.5 s after it opens). Both
        // are over before the test queues anything; on a slow run they came
        // after the submission and delivered what the test takes back.
        pump_for(std::chrono::milliseconds(brindle_app::_QUEUE_NOTICE_MS + 100));
        EXPECT_TRUE(pump_until([] { return !outbox_worker::_is_busy_for_tests(); }));
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        return dynamic_cast<BetTab*>(w.tab_widget->widget(0));
    }
    void idle(BetTab* tab) {
        ASSERT_TRUE(pump_until([&] {
            return !tab->_bet_content_parsing && tab->_parse_busy_depth == 0 && api_worker::live_worker_count() == 0 &&
                   !tab->_parse_timer->isActive() && !tab->_parse_immediate_timer->isActive();
        }));
        QApplication::processEvents();
    }
    void ctrl_s() {
        // (A question or tip shown before may have taken the activation.)
        window_->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        QTest::keyClick(window_.get(), Qt::Key_S, Qt::ControlModifier);
        QApplication::processEvents();
    }
    static void drain() { ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; })); }
    static std::string kinds(const BetTab* tab) {
        std::string out;
        for (const auto& r : tab->_recent_bets) out += values::to_int(values::get(r, "id")).value_or(0) < 0 ? 'W' : 'S';
        return out;
    }

    testdouble::FakeCustomersModel customers_{server_};
    testdouble::FakeParseModel parse_{server_};
    testdouble::FakeBetsModel orders_{server_, today()};
    long long jia_ = 0, yi_ = 0;
    int kicks_ = 0;
};

TEST_F(BetTabSubmitWindow, ATwoBuyerMessageWithOneBuyerUndoneOfflineDeliversTheOtherOnce) {
    BetTab* tab = open();
    ASSERT_TRUE(tab);
    BrindleApp& w = *window_;
    ASSERT_TRUE(pump_until([&] { return tab->customer_list->count() == 2; }));
    idle(tab);

    tab->content_text->setFocus();
    tab->content_text->setPlainText(QStringLiteral("甲：01各5\n乙：02各6\n"));
    idle(tab);
    ASSERT_TRUE(tab->_is_multi_customer_active);
    ASSERT_TRUE(tab->btn_submit->isEnabled());
    ctrl_s();
    ASSERT_TRUE(pump_until([&] { return kinds(tab) == "WW"; }));
    drain();
    EXPECT_TRUE(orders_.orders().empty());
    EXPECT_GE(kicks_, 1);

    // Offline: the second buyer's part is taken back.
    w._set_network_offline(true);
    // Going offline polls every 3 s, and the double answers: no heartbeat
    // may bring the window back before the test does.
    w._session_timer->stop();
    int yi_row = -1;
    for (int r = 0; r < tab->table_recent->rowCount(); ++r)
        if (tab->table_recent->item(r, 1)->text() == QStringLiteral("乙")) yi_row = r;
    ASSERT_GE(yi_row, 0);
    WindowModalAnswers answers;
    answers.answers.push_back([](QDialog* d) {
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("确定")) return QTest::mouseClick(b, Qt::LeftButton);
        d->reject();
    });
    for (QPushButton* b : tab->table_recent->cellWidget(yi_row, 6)->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("×")) QTest::mouseClick(b, Qt::LeftButton);
    drain();
    ASSERT_EQ(kinds(tab), "W");
    EXPECT_EQ(tab->table_recent->item(0, 1)->text(), QStringLiteral("甲"));

    // Back online, the replay delivers what is left, once.
    w._set_network_offline(false);
    outbox_worker::kick_outbox_async(&w);
    ASSERT_TRUE(pump_until([&] { return kinds(tab) == "S"; }));
    drain();
    ASSERT_EQ(orders_.order_count(), 1u);
    EXPECT_EQ(orders_.orders()[0].customer_id, jia_);
    EXPECT_EQ(orders_.orders()[0].bet_content, "01各5");
    outbox_worker::process_pending_sync();
    EXPECT_EQ(orders_.order_count(), 1u);

    // A one-buyer order typed for 乙 and delivered.
    QTest::mouseClick(tab->customer_list->viewport(), Qt::LeftButton, {},
                      tab->customer_list->visualItemRect(tab->customer_list->item(0)).center());
    ASSERT_EQ(tab->selected_customer_id, yi_);
    tab->content_text->setFocus();
    QTest::keyClicks(tab->content_text, QStringLiteral("03=7"));
    idle(tab);
    ASSERT_TRUE(tab->btn_submit->isEnabled());
    ctrl_s();
    ASSERT_TRUE(pump_until([&] { return kinds(tab) == "WS"; }));
    outbox_worker::kick_outbox_async(&w);
    ASSERT_TRUE(pump_until([&] { return kinds(tab) == "SS"; }));
    ASSERT_EQ(orders_.order_count(), 2u);
    EXPECT_EQ(orders_.orders()[1].customer_id, yi_);
    EXPECT_EQ(orders_.orders()[1].bet_content, "03=7");
}

}  // namespace
