// Pictures of the records tab, its two questions and today's orders, in the
// real main window against the double, for looking at. Skipped unless
// TALLIMER_SCREENSHOT_DIR names a folder:
//   TALLIMER_SCREENSHOT_DIR=/tmp/shots xvfb-run -a env QT_QPA_PLATFORM=xcb ./ui_test_records_look
#include <QDir>
#include <QTabWidget>

#include "services/bet_service.h"
#include "services/repository.h"
#include "tests/support/fake_bets_model.h"
#include "tests/ui/support_main_window.h"
#include "tests/ui/support_records.h"
#include "ui/look/styles.h"
#include "ui/tabs/records/undo_bet_dialog.h"
#include "ui/widgets/table_pager_bar.h"

using namespace testsupport;
using namespace brindle_app;

namespace {

// Drives the real main window over a fake bets server into chosen states and saves each as a PNG.
// SetUp fixes the day, lets the window build the genuine records tab and reads the target folder
// into dir_; while that is empty, the test skips before opening a window. The test then seeds
// orders, selects one, answers two questions and opens the orders dialog online and offline.
// drain() runs before most pictures so that worker replies are on screen first.
class RecordsLook : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        records_today::set_today_for_tests(kRecordsDay);
        main_tabs::Factories f = double_factories(log_);
        // With this factory null the window has to build the real BetsTab; the cast in the test
        // depends on it.
        f.bets_tab = nullptr;
        main_tabs::set_factories_for_tests(f);
        dir_ = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR");
        if (!dir_.isEmpty()) QDir().mkpath(dir_);
        styles::setup_app_font();
    }
    void TearDown() override {
        records_today::set_today_for_tests(std::nullopt);
        MainWindowTest::TearDown();
        data_cache::cache_invalidate();
    }
    void save(QWidget* w, const QString& name) {
        // Pending layout and paint events run first, or the grab could show the state before the
        // last change.
        QCoreApplication::processEvents();
        EXPECT_TRUE(w->grab().save(dir_ + "/" + name + ".png")) << name.toStdString();
    }
    static void drain() {
        // A finished worker may still have its result queued for the UI thread, so the loop turns
        // 50 ms longer.
        pump_until([] { return api_worker::live_worker_count() == 0; });
        pump_for(std::chrono::milliseconds(50));
    }
    testdouble::FakeBetsModel model_{server_, kRecordsDayText};
    QString dir_;
};

TEST_F(RecordsLook, RecordsTabQuestionsAndTodaysOrders) {
    if (dir_.isEmpty()) GTEST_SKIP() << "set TALLIMER_SCREENSHOT_DIR to write the pictures";
    local_store::open_store(QStringLiteral("records_look"));
    model_.name_customer(57, "张三", "buyer");
    model_.name_customer(58, "李四", "supplier");
    // 51 orders are one more than a page of 50, which makes the pager visible. Multiples of 3 go
    // to customer 58 (17 orders), the other 34 to 57. The number wraps after 49: i = 49 gives 1
    // again.
    for (int i = 0; i < 51; ++i)
        model_.seed(i % 3 ? 57 : 58, "香港 特码 " + std::to_string(i % 49 + 1) + ",12,23 各" + std::to_string(10 + i),
                    Json::array({records_line(std::to_string(i % 49 + 1).c_str(), 10.0 + i),
                                 records_line("12", 10.0 + i), records_line("23", 10.0 + i, "澳门")}));
    BrindleApp& w = open_window();
    w.resize(1280, 780);
    w.show();
    settle();
    auto* tab = dynamic_cast<BetsTab*>(w.bets_tab);
    ASSERT_NE(tab, nullptr);
    w.tab_widget->setCurrentWidget(tab);
    drain();
    tab->_on_bet_cell_clicked(1, BetsTab::_COL_CUSTOMER);
    drain();
    EXPECT_TRUE(tab->_pager->isVisible());
    EXPECT_EQ(tab->detail_table->rowCount(), 3);
    save(&w, "records_tab_selected");

    // Answers are used in the order pushed: undo first, then clear. Both reject, so no order is
    // lost before the later pictures.
    WindowModalAnswers modal;
    modal.answers.push_back([&](QDialog* d) {
        save(d, "records_confirm_undo");
        d->reject();
    });
    modal.answers.push_back([&](QDialog* d) {
        save(d, "records_confirm_clear");
        d->reject();
    });
    tab->_on_undo_row(*tab->_bet_id_at_row(0));
    tab->clear_data({});
    EXPECT_EQ(modal.seen.size(), 2u);

    repository::BetSubmitRequest r;
    r.customer_id = 57;
    r.bet_content = "澳门 特码 08,18 各20";
    r.parsed_data = Json::array({records_line("08", 20, "澳门"), records_line("18", 20, "澳门")});
    r.customer_name = "张三";
    r.total_amount = 40;
    // Queued in the outbox and not sent, so that the dialog shows a waiting row above the stored
    // ones.
    repository::enqueue_bet_submit(r);
    auto* dlg = new UndoBetDialog(&w);
    log_.popups.undo_popup = dlg;
    auto bets = std::make_shared<bet_service::BetService>();
    dlg->open_for_customer(57, QStringLiteral("张三"), bets);
    dlg->show_centered(&w);
    drain();
    EXPECT_GT(dlg->table->rowCount(), 1);
    // The lower rows' buttons come on later turns.
    EXPECT_TRUE(pump_until([&] { return dlg->table->cellWidget(dlg->table->rowCount() - 1, UndoBetDialog::_COL_ACTION); }));
    save(dlg, "today_orders_online");

    w._set_network_offline(true);
    model_.delay_next("bets_list.php", std::chrono::milliseconds(300));
    dlg->open_for_customer(58, QStringLiteral("李四<上家>"), bets, QStringLiteral("supplier"));
    // Taken without drain(), while the load is still running.
    save(dlg, "today_orders_offline_loading");
    drain();
    save(dlg, "today_orders_offline");
    w._set_network_offline(false);
    drain();
    delete dlg;
}

}  // namespace
