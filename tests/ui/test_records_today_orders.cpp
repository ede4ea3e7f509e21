// Today's orders of one customer: waiting orders from the outbox before the
// stored ones, online, offline and after failures, paging, customer switches,
// the title and the row actions. The dialog sits over the real main window
// (whose offline state it follows), against the bets double.
#include <QLabel>
#include <QSignalSpy>
#include <limits>

#include "services/bet_service.h"
#include "services/repository.h"
#include "tests/support/fake_bets_model.h"
#include "tests/ui/support_main_window.h"
#include "tests/ui/support_records.h"
#include "ui/tabs/records/undo_bet_dialog.h"
#include "ui/widgets/table_pager_bar.h"

using namespace testsupport;
using namespace brindle_app;

namespace {

// Tests the dialog that lists one customer's orders of the day. Rows come from two sources: orders
// waiting in the local outbox, added by queue_order, and stored orders, seeded in model_. A test
// calls open_dialog, then show_for to start a load, then settle_all to let the workers finish, and
// reads the table, title and request log. The fixed day and the data cache outlive a single test,
// so SetUp and TearDown both reset them.
class TodayOrders : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        records_today::set_today_for_tests(kRecordsDay);
        data_cache::cache_invalidate();
        events_ = std::make_unique<EventLog>();
    }
    void TearDown() override {
        // The dialog goes first, while the window that is its parent still exists. Workers it
        // started are then waited for before the event log is released. If the dialog is already
        // gone the pointer is null, and deleting null does nothing.
        delete dlg_.data();
        settle_all();
        events_.reset();
        records_today::set_today_for_tests(std::nullopt);
        data_cache::cache_invalidate();
        MainWindowTest::TearDown();
    }
    // Passing false leaves the local store unopened, for tests that need neither outbox nor
    // mirror. Otherwise the store is opened before the window and the dialog are built.
    UndoBetDialog& open_dialog(bool store = true) {
        if (store) {
            local_store::open_store(QStringLiteral("today_orders"));
        }
        BrindleApp& w = open_window();
        hold_heartbeats();
        dlg_ = new UndoBetDialog(&w);
        log_.popups.undo_popup = dlg_;
        bets_ = std::make_shared<bet_service::BetService>();
        return *dlg_;
    }
    void show_for(long long id, const QString& name, const QString& type = QStringLiteral("buyer")) {
        dlg_->open_for_customer(id, name, bets_, type);
        dlg_->show_centered(window_.get());
    }
    // Waits for the workers to end, then gives the UI thread 20 ms to handle results still queued
    // for it.
    static void settle_all() {
        pump_until([] { return api_worker::live_worker_count() == 0; });
        pump_for(std::chrono::milliseconds(20));
    }
    // Puts an order straight into the outbox, past the user interface, and returns its outbox id.
    // The single bet line carries the whole amount, so line and total agree.
    long long queue_order(long long customer, const std::string& content, double total = 10) {
        repository::BetSubmitRequest r;
        r.customer_id = customer;
        r.bet_content = content;
        r.parsed_data = Json::array({records_line("01", total)});
        r.customer_name = "张三";
        r.total_amount = total;
        return repository::enqueue_bet_submit(r);
    }
    std::size_t lists() const { return server_.request_count("bets_list.php"); }
    QString cell(int row, int col) const {
        QTableWidgetItem* it = dlg_->table->item(row, col);
        // Makes a missing cell differ from one whose text is empty.
        return it ? it->text() : QStringLiteral("<none>");
    }
    QStringList tips() const { return events_->tips(); }

    testdouble::FakeBetsModel model_{server_, kRecordsDayText};
    std::shared_ptr<bet_service::BetService> bets_;
    // Turns null by itself if the window deletes the dialog as its child, so TearDown can't delete
    // it twice.
    QPointer<UndoBetDialog> dlg_;
    std::unique_ptr<EventLog> events_;
    // One test filters delayed requests by the text "customer_id=57"; change both together.
    const long long cust_ = 57;
};

// Waiting and stored orders share one table but not the same actions. A waiting order can only be
// withdrawn, since the server doesn't hold it yet; a stored one can also be edited and looked at
// in detail.
TEST_F(TodayOrders, WaitingOrdersComeFirstAndEachRowOffersItsActions) {
    UndoBetDialog& d = open_dialog();
    const long long old_order = model_.seed(cust_, "香港 特码 01 各10", Json::array({records_line("01", 10)}));
    const long long new_order = model_.seed(cust_, "澳门 特码 02 各1234.5", Json::array({records_line("02", 1234.5, "澳门")}));
    // This order and the queued one for customer 98 belong to others and must not appear.
    model_.seed(99, "别人的单", Json::array({records_line("09", 10)}));
    const long long outbox = queue_order(cust_, "香港 特码 03 各10");
    queue_order(98, "别人的待写入");
    show_for(cust_, QStringLiteral("张三"));
    // Read before any reply can be handled, while the title still says that the list is loading.
    EXPECT_TRUE(d._title->text().contains(QStringLiteral(" · 加载中…")));
    settle_all();

    const auto reqs = server_.requests("bets_list.php");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(param_of(reqs[0], "customer_id"), QString::number(cust_));
    EXPECT_EQ(param_of(reqs[0], "date"), QStringLiteral("2026-03-05"));
    // One waiting order and the two stored ones of this customer.
    ASSERT_EQ(d.table->rowCount(), 3);
    EXPECT_EQ(cell(0, UndoBetDialog::_COL_LOTTERY), QStringLiteral("待写入"));
    EXPECT_EQ(cell(0, UndoBetDialog::_COL_CONTENT), QStringLiteral("香港 特码 03 各10"));
    EXPECT_EQ(cell(1, UndoBetDialog::_COL_CONTENT), QStringLiteral("澳门 特码 02 各1234.5"));
    EXPECT_EQ(cell(1, UndoBetDialog::_COL_AMOUNT), QStringLiteral("¥1234.50"));
    EXPECT_EQ(cell(2, UndoBetDialog::_COL_TIME), QStringLiteral("12:00:00"));
    for (int r = 0; r < 3; ++r) EXPECT_EQ(cell(r, UndoBetDialog::_COL_SEQ), QString::number(r + 1));
    EXPECT_EQ(d.table->item(1, UndoBetDialog::_COL_CONTENT)->toolTip(),
              QStringLiteral("双击编辑\n澳门 特码 02 各1234.5"));
    EXPECT_EQ(d.table->item(0, UndoBetDialog::_COL_SEQ)->toolTip(), QStringLiteral("双击编辑"));
    EXPECT_FALSE(d._pager->isVisible());
    EXPECT_FALSE(d._offline_hint->isVisible());
    EXPECT_FALSE(d._title->text().contains(QStringLiteral(" · ")  + QStringLiteral("加载中")));
    EXPECT_TRUE(tips().isEmpty());

    // The waiting row offers "×" alone and takes no double click.
    QSignalSpy edits(&d, &UndoBetDialog::edit_clicked);
    QSignalSpy details(&d, &UndoBetDialog::detail_clicked);
    QSignalSpy undos(&d, &UndoBetDialog::undo_clicked);
    EXPECT_EQ(action_button(d.table, 0, UndoBetDialog::_COL_ACTION, QStringLiteral("改")), nullptr);
    QTest::mouseClick(action_button(d.table, 0, UndoBetDialog::_COL_ACTION, QStringLiteral("×")), Qt::LeftButton);
    ASSERT_EQ(undos.size(), 1);
    // Waiting orders have no server id yet, so the dialog gives them negative ones that can't
    // collide with stored orders. outbox_id_for_bet leads back to the outbox entry, and gives
    // nothing for a stored order or an unknown id.
    const long long pending_id = undos[0][0].toLongLong();
    EXPECT_LT(pending_id, 0);
    EXPECT_EQ(d.outbox_id_for_bet(pending_id), outbox);
    EXPECT_EQ(d.outbox_id_for_bet(new_order), std::nullopt);
    EXPECT_EQ(d.outbox_id_for_bet(4242), std::nullopt);
    // A double click on the waiting row must not ask for an edit, just as its edit button is
    // missing.
    d._on_row_double_click(0, UndoBetDialog::_COL_CONTENT);
    EXPECT_EQ(edits.size(), 0);

    QTest::mouseClick(action_button(d.table, 1, UndoBetDialog::_COL_ACTION, QStringLiteral("改")), Qt::LeftButton);
    QTest::mouseClick(action_button(d.table, 2, UndoBetDialog::_COL_ACTION, QStringLiteral("详")), Qt::LeftButton);
    QTest::mouseClick(action_button(d.table, 2, UndoBetDialog::_COL_ACTION, QStringLiteral("×")), Qt::LeftButton);
    d._on_row_double_click(2, UndoBetDialog::_COL_TIME);
    d._on_row_double_click(2, UndoBetDialog::_COL_ACTION);
    // One edit from the button in row 1 and one from the double click on the time in row 2. The
    // double click in the action column adds none.
    ASSERT_EQ(edits.size(), 2);
    EXPECT_EQ(edits[0][0].toLongLong(), new_order);
    EXPECT_EQ(edits[0][1].toString(), QStringLiteral("澳门 特码 02 各1234.5"));
    EXPECT_EQ(edits[1][0].toLongLong(), old_order);
    ASSERT_EQ(details.size(), 1);
    EXPECT_EQ(details[0][0].toLongLong(), old_order);
    ASSERT_EQ(undos.size(), 2);
    EXPECT_EQ(undos[1][0].toLongLong(), old_order);
    ASSERT_TRUE(d.bet_row(old_order));
    EXPECT_EQ((*d.bet_row(old_order))["raw_content"], "香港 特码 01 各10");
    // Rows can be looked up by id for waiting orders as well, under their negative id.
    EXPECT_TRUE(d.bet_row(pending_id));
    EXPECT_FALSE(d.bet_row(4242));
}

// Waiting orders are put on top of page 1 without using up its 50 places, so that page has 53
// rows. The pager still divides 53 by 50 and offers a page 2, for which the server has no rows;
// going there must lead back to page 1.
TEST_F(TodayOrders, ThreeWaitingAndFiftyStoredMakeTwoPagesOfWhichTheSecondStepsBack) {
    UndoBetDialog& d = open_dialog();
    for (int i = 0; i < 50; ++i)
        model_.seed(cust_, "香港 特码 " + std::to_string(i) + " 各10", Json::array({records_line("01")}));
    for (int i = 0; i < 3; ++i) queue_order(cust_, "待写入 " + std::to_string(i));
    show_for(cust_, QStringLiteral("张三"));
    settle_all();
    ASSERT_EQ(d.table->rowCount(), 53);
    EXPECT_EQ(cell(52, UndoBetDialog::_COL_SEQ), QStringLiteral("53"));
    EXPECT_EQ(d._pager->_lbl->text(), QStringLiteral("第 1/2 页（共 53 条）"));
    // Newest outbox entry first.
    EXPECT_EQ(cell(0, UndoBetDialog::_COL_CONTENT), QStringLiteral("待写入 2"));
    // Every row got its buttons (the later ones on later turns), bound to its order.
    const auto all_cells = [&] {
        for (int r = 0; r < d.table->rowCount(); ++r)
            if (!d.table->cellWidget(r, UndoBetDialog::_COL_ACTION)) return false;
        return true;
    };
    ASSERT_TRUE(pump_until(all_cells));
    QSignalSpy undos(&d, &UndoBetDialog::undo_clicked);
    // Row 0 is a waiting order, the other three are stored ones spread over the table, the last
    // row included.
    for (int r : {0, 11, 12, 52}) {
        QPushButton* x = action_button(d.table, r, UndoBetDialog::_COL_ACTION, QStringLiteral("×"));
        ASSERT_NE(x, nullptr) << r;
        QTest::mouseClick(x, Qt::LeftButton);
        EXPECT_EQ(undos.back()[0].toLongLong(), d._bets[static_cast<std::size_t>(r)]["id"].get<long long>()) << r;
    }
    // A fill that shifts the rows leaves no button on a row it was not made
    // for, also before the later turns have run.
    Json shifted = Json::object();
    Json stored = Json::array();
    // Starts at 3 because the first three entries are the waiting orders.
    for (std::size_t i = 3; i < d._bets.size(); ++i) stored.push_back(d._bets[i]);
    // Swapping the first two and leaving out the waiting orders means that no row keeps the order
    // it had, so a button left over anywhere would be bound to the wrong one.
    shifted["bets"] = Json::array({stored[1], stored[0]});
    for (std::size_t i = 2; i < stored.size(); ++i) shifted["bets"].push_back(stored[i]);
    shifted["total"] = 50;
    shifted["_pending"] = Json::array();
    // Passes the current load number, because a reply with an older one would count as outdated
    // and be ignored.
    d._ok(d._load_seq, cust_, 1, false, shifted);
    for (int r = 0; r < d.table->rowCount(); ++r) {
        QWidget* c = d.table->cellWidget(r, UndoBetDialog::_COL_ACTION);
        // A row without buttons is fine, as its batch may still be to come. A row with the buttons
        // of another order is not.
        if (!c) continue;
        EXPECT_EQ(c->property("_row_key").toString(), d._action_cell_key(r)) << r;
    }
    EXPECT_TRUE(pump_until(all_cells));
    // Replaces the handmade rows with the real list, waiting orders included, before paging is
    // tried.
    show_for(cust_, QStringLiteral("张三"));
    settle_all();

    const long long loads = d._load_seq;
    QTest::mouseClick(d._pager->_btn_next, Qt::LeftButton);
    settle_all();
    // Page 2 is empty; page 1 is loaded again (from the list's short cache).
    const auto reqs = server_.requests("bets_list.php");
    // The second opening and the return to page 1 send nothing: the requests are the first load
    // and page 2. The load number still rises by two, for page 2 and for page 1 again.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(param_of(reqs[1], "offset"), QStringLiteral("50"));
    EXPECT_EQ(d._load_seq, loads + 2);
    EXPECT_EQ(d._pager->page(), 1);
    EXPECT_EQ(d._pager->_lbl->text(), QStringLiteral("第 1/2 页（共 53 条）"));
    EXPECT_EQ(d.table->rowCount(), 53);
}

// Rows are numbered through all pages: (3 - 1) * 50 + 1 = 101. The waiting order is shown and
// counted on page 1 only, so page 2 says 120 and not 121, and the numbers of the later pages don't
// shift.
TEST_F(TodayOrders, PageThreeIsNumberedFromOneHundredAndOneWithoutWaitingRows) {
    UndoBetDialog& d = open_dialog();
    for (int i = 0; i < 120; ++i)
        model_.seed(cust_, "香港 特码 " + std::to_string(i) + " 各10", Json::array({records_line("01")}));
    queue_order(cust_, "待写入");
    show_for(cust_, QStringLiteral("张三"));
    settle_all();
    QTest::mouseClick(d._pager->_btn_next, Qt::LeftButton);
    settle_all();
    EXPECT_EQ(cell(0, UndoBetDialog::_COL_SEQ), QStringLiteral("51"));
    EXPECT_EQ(d._pager->_lbl->text(), QStringLiteral("第 2/3 页（共 120 条）"));
    QTest::mouseClick(d._pager->_btn_next, Qt::LeftButton);
    settle_all();
    // 120 orders less two full pages leave 20.
    ASSERT_EQ(d.table->rowCount(), 20);
    EXPECT_EQ(cell(0, UndoBetDialog::_COL_SEQ), QStringLiteral("101"));
    for (int r = 0; r < 20; ++r) EXPECT_NE(cell(r, UndoBetDialog::_COL_LOTTERY), QStringLiteral("待写入"));
}

// Offline, the dialog lives on the outbox and the mirror's copy and sends no request. When the
// connection returns it reloads by itself, once.
TEST_F(TodayOrders, OfflineNothingLeavesAndBackOnlineOneReloadFetchesThePage) {
    UndoBetDialog& d = open_dialog();
    model_.seed(cust_, "香港 特码 01 各10", Json::array({records_line("01")}));
    show_for(cust_, QStringLiteral("张三"));
    settle_all();
    ASSERT_EQ(d.table->rowCount(), 1);  // and the page is in the mirror now
    queue_order(cust_, "待写入");

    set_offline_held(true);
    EXPECT_TRUE(d._offline_hint->isVisible());
    EXPECT_EQ(d._offline_hint->text(), undo_bet_dialog::_OFFLINE_TIP);
    const std::size_t before = lists();
    d.open_for_customer(cust_, QStringLiteral("张三"), bets_);
    EXPECT_TRUE(d._offline_hint->isVisible());
    settle_all();
    EXPECT_EQ(lists(), before);
    // Both sources work without the server, and the waiting order is still put first.
    ASSERT_EQ(d.table->rowCount(), 2);  // the waiting order and the mirror's
    EXPECT_EQ(cell(0, UndoBetDialog::_COL_LOTTERY), QStringLiteral("待写入"));
    EXPECT_TRUE(d._offline_hint->isVisible());

    // With the cache left filled, the reload could be answered without a request and the count
    // below would not rise.
    data_cache::cache_invalidate();
    window_->_set_network_offline(false);
    // The hint goes as soon as the window is online again, before the reload has answered.
    EXPECT_FALSE(d._offline_hint->isVisible());
    settle_all();
    EXPECT_EQ(lists(), before + 1);
    EXPECT_EQ(d.table->rowCount(), 2);
}

// One row of the failure table. mirror says whether a first, successful load leaves a copy behind;
// reply is what the next load gets; the other fields are what must then be seen. An empty tip
// means that no tip may appear, an empty suffix that the title must not call the day empty.
struct FailureCase {
    const char* name;
    bool mirror;
    testdouble::Reply reply;
    int rows;
    bool hint;
    const char* tip;
    const char* suffix;
};

TEST_F(TodayOrders, TransientAndRefusedFailuresWithAndWithoutTheMirrorsPage) {
    // A transient failure shows the offline hint and no tip. A refusal without a copy shows the
    // server's message and no hint. With a copy in the mirror both look alike: its row, the hint
    // and no tip.
    const FailureCase cases[] = {
        {"transient, no mirror", false, testdouble::Reply::raw(503, "busy"), 0, true, "", " · 当天暂无下单记录"},
        {"transient, mirror", true, testdouble::Reply::raw(503, "busy"), 1, true, "", ""},
        {"refused, no mirror", false, testdouble::Reply::fail("无权查看", "FORBIDDEN"), 0, false, "tip:加载失败|无权查看",
         " · 当天暂无下单记录"},
        {"refused, mirror", true, testdouble::Reply::fail("无权查看", "FORBIDDEN"), 1, true, "", ""},
    };
    UndoBetDialog& d = open_dialog();
    long long customer = 700;
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a customer of its own, 701 to 704, so a copy stored for one case can't
        // answer in another.
        ++customer;
        model_.seed(customer, "香港 特码 01 各10", Json::array({records_line("01")}));
        if (c.mirror) {
            show_for(customer, QStringLiteral("客户"));
            settle_all();
            ASSERT_EQ(d.table->rowCount(), 1);
        }
        // The first load of a mirror case is also in the cache, which would hide the failure.
        data_cache::cache_invalidate();
        model_.answer_next_lists(c.reply);
        events_->events.clear();
        show_for(customer, QStringLiteral("客户"));
        settle_all();
        EXPECT_EQ(d.table->rowCount(), c.rows);
        EXPECT_EQ(d._offline_hint->isVisible(), c.hint);
        EXPECT_EQ(tips(), c.tip[0] ? QStringList{QString::fromUtf8(c.tip)} : QStringList{});
        if (c.suffix[0])
            EXPECT_TRUE(d._title->text().contains(QString::fromUtf8(c.suffix))) << d._title->text().toStdString();
        else
            EXPECT_FALSE(d._title->text().contains(QStringLiteral(" · 当天"))) << d._title->text().toStdString();
        EXPECT_FALSE(window_->_network_offline);  // the dialog never changes it
    }
}

// A reload that fails must not take away the rows the user is looking at.
TEST_F(TodayOrders, AFailedReloadKeepsTheRowsShownAndSaysWhy) {
    UndoBetDialog& d = open_dialog();
    model_.seed(cust_, "香港 特码 01 各10", Json::array({records_line("01")}));
    model_.seed(cust_, "香港 特码 02 各10", Json::array({records_line("02")}));
    show_for(cust_, QStringLiteral("张三"));
    settle_all();
    ASSERT_EQ(d.table->rowCount(), 2);
    // Cache and store are both taken away, so the refusal reaches the dialog with nothing to
    // answer in its place.
    data_cache::cache_invalidate();
    local_store::close_store();  // nor has the mirror a copy to answer with
    model_.answer_next_lists(testdouble::Reply::fail("无权查看", "FORBIDDEN"));
    d.reload();
    settle_all();
    EXPECT_EQ(d.table->rowCount(), 2);
    EXPECT_EQ(d._bets.size(), 2u);
    EXPECT_EQ(tips(), QStringList{QStringLiteral("tip:加载失败|无权查看")});
    EXPECT_TRUE(d._title->text().contains(QStringLiteral(" · 当天暂无下单记录")));
    EXPECT_FALSE(d._offline_hint->isVisible());
}

// The first customer's reply is still under way when the selection moves on. Shown late, it would
// put one customer's orders under another's name, where an undo would hit the wrong person.
TEST_F(TodayOrders, AReplyForTheCustomerShownBeforeASwitchIsDropped) {
    UndoBetDialog& d = open_dialog();
    model_.seed(cust_, "张三的单", Json::array({records_line("01")}));
    model_.seed(58, "李四的单", Json::array({records_line("02")}));
    model_.delay_next("bets_list.php", std::chrono::milliseconds(400), "customer_id=57");
    show_for(cust_, QStringLiteral("张三"));
    d.sync_selected_customer(58, QStringLiteral("李四"), QStringLiteral("supplier"), bets_);
    settle_all();
    // Both requests went out, so a reply was really there to be dropped.
    EXPECT_EQ(server_.request_count("bets_list.php"), 2u);
    ASSERT_EQ(d.table->rowCount(), 1);
    EXPECT_EQ(cell(0, UndoBetDialog::_COL_CONTENT), QStringLiteral("李四的单"));
    EXPECT_TRUE(d._title->text().contains(QStringLiteral("李四")));
    EXPECT_TRUE(d._title->text().contains(QStringLiteral("[上家]")));
}

// The dialog follows the customer selected elsewhere, but loads only if it is visible and
// something it shows has changed. With no customer it empties itself without asking the server.
TEST_F(TodayOrders, FollowingTheSelectionSkipsHiddenAndUnchangedAndEmptiesForNone) {
    UndoBetDialog& d = open_dialog();
    model_.seed(cust_, "张三的单", Json::array({records_line("01")}));
    d.sync_selected_customer(cust_, QStringLiteral("张三"), QStringLiteral("buyer"), bets_);  // hidden
    settle_all();
    EXPECT_EQ(lists(), 0u);
    show_for(cust_, QStringLiteral("张三"));
    settle_all();
    ASSERT_EQ(lists(), 1u);
    // An unknown type is treated as a buyer. Nothing has changed after that mapping, so no load
    // follows.
    d.sync_selected_customer(cust_, QStringLiteral("张三"), QStringLiteral("vip"), bets_);  // "vip" is a buyer
    settle_all();
    EXPECT_EQ(lists(), 1u);
    data_cache::cache_invalidate();
    // A changed name alone starts a load. No service is passed here, so the one given earlier must
    // still be in use.
    d.sync_selected_customer(cust_, QStringLiteral("张三丰"), QStringLiteral("buyer"));
    settle_all();
    EXPECT_EQ(lists(), 2u);
    EXPECT_TRUE(d._title->text().contains(QStringLiteral("张三丰")));
    d.sync_selected_customer(std::nullopt);
    settle_all();
    EXPECT_EQ(lists(), 2u);
    EXPECT_EQ(d.table->rowCount(), 0);
    EXPECT_TRUE(d._title->text().contains(QStringLiteral(" · 当天暂无下单记录")));
    // Without a customer, neither a reload nor a change of page may send a request.
    d.reload();
    d._on_page_changed(2);
    settle_all();
    EXPECT_EQ(lists(), 2u);
}

// An undo that is still waiting already hides its order here, though the server goes on listing
// and counting it. The order is taken out of the rows and out of the total, which never drops
// below zero.
TEST_F(TodayOrders, WaitingUndosLeaveTheListAndTheTotalUnlessTheServerCountsFewer) {
    UndoBetDialog& d = open_dialog();
    const long long a = model_.seed(cust_, "一", Json::array({records_line("01")}));
    model_.seed(cust_, "二", Json::array({records_line("02")}));
    repository::BetUndoRequest u;
    u.bet_raw_id = a;
    u.customer_id = cust_;
    ASSERT_GT(repository::enqueue_bet_undo(u), 0);
    show_for(cust_, QStringLiteral("张三"));
    settle_all();
    ASSERT_EQ(d.table->rowCount(), 1);
    EXPECT_EQ(cell(0, UndoBetDialog::_COL_CONTENT), QStringLiteral("二"));
    EXPECT_FALSE(d.bet_row(a));

    const Json rows = Json::array({{{"id", a}, {"raw_content", "一"}, {"total_amount", 10}}});
    const Json page = undo_bet_dialog::load_page(*bets_, {cust_, 1, 50, 0, false, false});
    // The server counts two orders; less the one waiting to be undone, that makes 1.
    EXPECT_EQ(page["total"], 1);
    // The server lists the order but gives a total of 0. Taking one off would make -1, so the
    // total stays 0 while the row is still removed.
    model_.answer_next_lists(testdouble::Reply::ok({{"bets", rows}, {"total", 0}}));
    data_cache::cache_invalidate();
    const Json fewer = undo_bet_dialog::load_page(*bets_, {cust_, 1, 50, 0, false, false});
    EXPECT_EQ(fewer["total"], 0);
    EXPECT_TRUE(fewer["bets"].empty());
}

// The waiting orders shown above the server's rows are counted in with the
// server's total, which counts none below 0 and stops at what the pager
// counts (an int): no sum of the two wraps.
TEST_F(TodayOrders, TheTotalWithTheWaitingOrdersIsCountedFromNoneToWhatThePagerCounts) {
    UndoBetDialog& d = open_dialog();
    const long long a = model_.seed(cust_, "一", Json::array({records_line("01")}));
    queue_order(cust_, "待写入");
    const Json rows = Json::array({{{"id", a}, {"raw_content", "一"}, {"total_amount", 10}}});
    const long long most = std::numeric_limits<int>::max();
    // The waiting order adds one after the server's total has been limited: 3 becomes 4, and -5
    // becomes 0 + 1 = 1. At the largest int the added one must not wrap, so the count stays there.
    const struct {
        const char* name;
        Json total;
        long long counted;
    } cases[] = {
        {"three", 3, 4},
        {"one below the largest int", most - 1, most},
        {"the largest int", most, most},
        {"the largest long long", std::numeric_limits<long long>::max(), most},
        {"below 0", -5, 1},
        {"the smallest long long", std::numeric_limits<long long>::min(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model_.answer_next_lists(testdouble::Reply::ok({{"bets", rows}, {"total", c.total}}));
        data_cache::cache_invalidate();
        show_for(cust_, QStringLiteral("张三"));
        settle_all();
        // The rows shown are the waiting order and the one sent, whatever total is claimed.
        ASSERT_EQ(d.table->rowCount(), 2);
        // Rounds up to pages of 50. Zero needs no special case here, since the waiting order makes
        // the count at least 1.
        const long long pages = (c.counted + 49) / 50;
        EXPECT_EQ(d._pager->_lbl->text(), QStringLiteral("第 1/%1 页（共 %2 条）").arg(pages).arg(c.counted));
    }
}

// The title is rich text, so a name typed by a user has to be escaped or its characters would be
// read as markup. The name here holds all five characters that matter: less than, greater than,
// ampersand, double and single quote.
TEST_F(TodayOrders, TheTitleEscapesTheNameAndColoursTheSideAndTheSuffix) {
    UndoBetDialog& d = open_dialog(false);
    // The delay keeps the first load running while the loading title is read.
    model_.delay_next("bets_list.php", std::chrono::milliseconds(200));
    show_for(cust_, QStringLiteral("<b>A&B\"'</b>"), QStringLiteral("supplier"));
    const QString loading = d._title->text();
    EXPECT_TRUE(loading.contains(QStringLiteral("&lt;b&gt;A&amp;B&quot;&#39;&lt;/b&gt;"))) << loading.toStdString();
    EXPECT_FALSE(loading.contains(QStringLiteral("<b>")));
    EXPECT_TRUE(loading.contains(QStringLiteral("color:#d97706;\">[上家]")));
    EXPECT_TRUE(loading.contains(QStringLiteral("color:#111827;\">当天订单 · ")));
    EXPECT_TRUE(loading.contains(QStringLiteral("color:#6b7280; font-weight:normal;\"> · 加载中…")));
    settle_all();
    EXPECT_TRUE(d._title->text().contains(QStringLiteral(" · 当天暂无下单记录")));
    show_for(cust_, QStringLiteral("张三"), QStringLiteral("buyer"));
    EXPECT_TRUE(d._title->text().contains(QStringLiteral("color:#2563eb;\">[买家]")));
    settle_all();

    // Offline while loading: the hint keeps what it showed.
    d.set_network_available(true);
    d._apply_title(true, false, true);
    EXPECT_FALSE(d._offline_hint->isVisible());
    d.set_network_available(false);
    d._apply_title(true, false, true);
    EXPECT_TRUE(d._offline_hint->isVisible());
    d._apply_title(false, true, true);
    EXPECT_TRUE(d._offline_hint->isVisible());
    d._apply_title(false, true, false);
    EXPECT_FALSE(d._offline_hint->isVisible());
}

// A customer who is still waiting to be created has a negative id that the server doesn't know.
// The dialog must not ask the server about it and shows the outbox alone, with no loading title
// left behind.
TEST_F(TodayOrders, ACustomerStillQueuedShowsItsWaitingOrdersAndNoneShowsTheEmptyState) {
    UndoBetDialog& d = open_dialog();
    queue_order(-3, "新客户的单");
    show_for(-3, QStringLiteral("新客"));
    settle_all();
    EXPECT_EQ(lists(), 0u);
    ASSERT_EQ(d.table->rowCount(), 1);
    EXPECT_EQ(cell(0, UndoBetDialog::_COL_CONTENT), QStringLiteral("新客户的单"));
    EXPECT_FALSE(d._title->text().contains(QStringLiteral("加载中")));
    const long long waiting = d._bets[0]["id"].get<long long>();
    EXPECT_LT(waiting, 0);
    // The way back from the shown id to a real outbox entry, whose ids are positive.
    EXPECT_GT(d.outbox_id_for_bet(waiting).value_or(0), 0);
    // Undoing it elsewhere and reloading shows the outbox as it is now.
    repository::cancel_pending_bet_outbox(*d.outbox_id_for_bet(waiting));
    // Cancelling went straight to the repository, so the dialog learns of it only by reading the
    // outbox again.
    d.reload();
    settle_all();
    EXPECT_EQ(lists(), 0u);
    EXPECT_EQ(d.table->rowCount(), 0);

    // An id of 0 means no customer at all: no request, no rows and the empty title.
    show_for(0, QStringLiteral(""));
    settle_all();
    EXPECT_EQ(lists(), 0u);
    EXPECT_EQ(d.table->rowCount(), 0);
    EXPECT_TRUE(d._title->text().contains(QStringLiteral(" · 当天暂无下单记录")));
    EXPECT_FALSE(d._title->text().contains(QStringLiteral("加载中")));
}

// Checks the empty dialog without loading anything, so no local store is needed. The headings are
// read by position, which also pins the order of the columns.
TEST_F(TodayOrders, TheLayoutGivesTheColumnsTheirWidths) {
    UndoBetDialog& d = open_dialog(false);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("撤销下单"));
    EXPECT_EQ(d.minimumSize(), QSize(750, 500));
    EXPECT_EQ(d.table->columnWidth(UndoBetDialog::_COL_SEQ), 40);
    EXPECT_EQ(d.table->columnWidth(UndoBetDialog::_COL_AMOUNT), 80);
    EXPECT_EQ(d.table->columnWidth(UndoBetDialog::_COL_TIME), 72);
    EXPECT_EQ(d.table->columnWidth(UndoBetDialog::_COL_ACTION), 96);
    QStringList heads;
    for (int c = 0; c < 6; ++c) heads << d.table->horizontalHeaderItem(c)->text();
    EXPECT_EQ(heads, (QStringList{"#", "彩票", "内容", "金额", "时间", "操作"}));
}

}  // namespace
