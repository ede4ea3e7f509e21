// The records tab in the real main window against the double: three booked
// orders listed on opening "记录", one edited through the pop-up, another
// undone, then the business data cleared from the window's "清空数据"; and
// today's orders, with a waiting order, following the window offline and back.
#include <QComboBox>
#include <QTabWidget>
#include <QTextEdit>

#include "services/bet_service.h"
#include "services/repository.h"
#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_customers_model.h"
#include "tests/ui/support_main_window.h"
#include "tests/ui/support_records.h"
#include "ui/tabs/bet_popups/bet_edit_dialog.h"
#include "ui/tabs/records/undo_bet_dialog.h"
#include "ui/widgets/table_pager_bar.h"

using namespace testsupport;
using namespace brindle_app;

namespace {

class RecordsWindow : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        records_today::set_today_for_tests(kRecordsDay);
        data_cache::cache_invalidate();
        main_tabs::Factories f = double_factories(log_);
        f.bets_tab = nullptr;  // the real records tab
        main_tabs::set_factories_for_tests(f);
        events_ = std::make_unique<EventLog>();
        zhang_ = customers_.seed("张三", "buyer");
        li_ = customers_.seed("李四", "supplier");
        model_.name_customer(zhang_, "张三", "buyer");
        model_.name_customer(li_, "李四", "supplier");
    }
    void TearDown() override {
        events_.reset();
        records_today::set_today_for_tests(std::nullopt);
        MainWindowTest::TearDown();
        data_cache::cache_invalidate();
    }
    static void drain() {
        // A load may start from a queued call or a zero-time timer: let it
        // start before looking at the workers, or a busy machine finds none.
        pump_for(std::chrono::milliseconds(30));
        pump_until([] { return api_worker::live_worker_count() == 0; });
        pump_for(std::chrono::milliseconds(20));
    }
    BetsTab* records_tab() const { return dynamic_cast<BetsTab*>(window_->bets_tab); }

    testdouble::FakeBetsModel model_{server_, kRecordsDayText};
    testdouble::FakeCustomersModel customers_{server_};
    std::unique_ptr<EventLog> events_;
    long long zhang_ = 0;
    long long li_ = 0;
};

TEST_F(RecordsWindow, BookedOrdersAreListedEditedUndoneAndClearedFromTheWindow) {
    BrindleApp& w = open_window();
    settle();
    // Three orders booked through the service, as the bet-entry screen books them.
    bet_service::BetService booking;
    std::vector<long long> ids;
    for (const char* n : {"01", "02", "03"})
        ids.push_back(values::int_or(
            booking.submit_bet(zhang_, QStringLiteral("香港 特码 %1 各10").arg(QString::fromLatin1(n)),
                               Json::array({records_line(n)}))["bet_raw_id"],
            0));
    ASSERT_EQ(model_.order_count(), 3u);

    BetsTab* tab = records_tab();
    ASSERT_NE(tab, nullptr);
    w.tab_widget->setCurrentWidget(tab);
    drain();
    ASSERT_EQ(tab->bets_table->rowCount(), 3);
    EXPECT_EQ(w.label_status->text(), QStringLiteral("共 3 条记录（2026-03-05）"));

    // Select the middle one: its text and lines.
    const QRect r1 = tab->bets_table->visualItemRect(tab->bets_table->item(1, BetsTab::_COL_TIME));
    QTest::mouseClick(tab->bets_table->viewport(), Qt::LeftButton, {}, r1.center());
    drain();
    EXPECT_EQ(tab->raw_text->toPlainText(), QStringLiteral("香港 特码 02 各10"));
    EXPECT_EQ(tab->detail_table->rowCount(), 1);

    // Edit it through the pop-up: it belongs to the customer 李四 now.
    QTest::mouseDClick(tab->bets_table->viewport(), Qt::LeftButton, {}, r1.center());
    drain();
    BetEditDialog* popup = tab->_edit_popup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->parentWidget(), &w);
    ASSERT_TRUE(popup->isVisible());
    popup->_customer_combo->setCurrentIndex(popup->_customer_combo->findData(QVariant::fromValue<qlonglong>(li_)));
    QTest::mouseClick(popup->_btn_save, Qt::LeftButton);
    drain();
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(model_.orders().at(1).customer_id, li_);
    EXPECT_EQ(tab->_bet_id_at_row(tab->bets_table->currentRow()), ids[1]);
    EXPECT_EQ(tab->bets_table->item(1, BetsTab::_COL_CUSTOMER)->text(), QStringLiteral("李四"));
    EXPECT_EQ(tab->bets_table->item(1, BetsTab::_COL_TYPE)->text(), QStringLiteral("上家"));

    // Undo the newest.
    events_->answer_questions(true);
    QTest::mouseClick(action_button(tab->bets_table, 0, BetsTab::_COL_ACTION, QStringLiteral("×")), Qt::LeftButton);
    drain();
    EXPECT_EQ(model_.order_count(), 2u);
    EXPECT_EQ(tab->bets_table->rowCount(), 2);
    EXPECT_EQ(w.label_status->text(), QStringLiteral("共 2 条记录（2026-03-05）"));

    // Clear everything from the window's button.
    events_->events.clear();
    QTest::mouseClick(w._btn_clear_data, Qt::LeftButton);
    drain();
    EXPECT_EQ(model_.clear_count(), 1);
    EXPECT_EQ(model_.order_count(), 0u);
    EXPECT_EQ(tab->bets_table->rowCount(), 0);
    EXPECT_EQ(log_.count("bet.refresh_recent_bets force=1 top=0"), 1);
    EXPECT_EQ(log_.count("results.refresh_history page=1 startup=0"), 1);
    EXPECT_EQ(log_.count("reconcile.refresh force=1"), 1);
    EXPECT_TRUE(events_->tips().contains(QStringLiteral("tip:完成|业务数据已清空")));
    // "业务数据已清空" went to the status line before the reload's summary came.
    EXPECT_EQ(w.label_status->text(), QStringLiteral("共 0 条记录（2026-03-05）"));
}

TEST_F(RecordsWindow, TodaysOrdersWithAWaitingOrderGoOfflineWithoutRequestsAndReloadOnceWhenBack) {
    local_store::open_store(QStringLiteral("records_window"));
    BrindleApp& w = open_window();
    settle();
    hold_heartbeats();
    model_.seed(zhang_, "香港 特码 01 各10", Json::array({records_line("01")}));
    repository::BetSubmitRequest r;
    r.customer_id = zhang_;
    r.bet_content = "澳门 特码 02 各10";
    r.parsed_data = Json::array({records_line("02", 10, "澳门")});
    r.total_amount = 10;
    repository::enqueue_bet_submit(r);

    auto* dlg = new UndoBetDialog(&w);
    log_.popups.undo_popup = dlg;  // as the bet-entry screen hands it to the window
    dlg->open_for_customer(zhang_, QStringLiteral("张三"), std::make_shared<bet_service::BetService>());
    dlg->show_centered(&w);
    drain();
    ASSERT_EQ(dlg->table->rowCount(), 2);
    EXPECT_EQ(dlg->table->item(0, UndoBetDialog::_COL_LOTTERY)->text(), QStringLiteral("待写入"));

    const std::size_t before = server_.request_count("bets_list.php");
    set_offline_held(true);
    EXPECT_TRUE(dlg->_offline_hint->isVisible());
    dlg->reload();
    QTest::mouseClick(dlg->_pager->_btn_next, Qt::LeftButton);  // hidden bar: nothing
    drain();
    EXPECT_EQ(server_.request_count("bets_list.php"), before);
    EXPECT_EQ(dlg->table->rowCount(), 2);

    data_cache::cache_invalidate();
    w._set_network_offline(false);
    ASSERT_TRUE(pump_until([&] { return server_.request_count("bets_list.php") > before; }));
    drain();
    EXPECT_EQ(server_.request_count("bets_list.php"), before + 1);  // once
    EXPECT_FALSE(dlg->_offline_hint->isVisible());
    EXPECT_EQ(dlg->table->rowCount(), 2);
    delete dlg;
}

}  // namespace
