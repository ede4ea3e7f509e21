// The bet-entry screen's recent bets, their undo, edit and detail, against
// the orders double over 127.0.0.1 with a local store open.
#include "tests/ui/support_bet_tab.h"

#include "services/bet_service.h"
#include "services/data_cache.h"
#include "services/outbox_worker.h"
#include "services/repository.h"
#include "services/risk_logic.h"
#include "app/values.h"
#include "tests/support/fake_bets_model.h"
#include "tests/support/test_clock.h"
#include "ui/tabs/bet_popups/bet_detail_dialog.h"
#include "ui/tabs/customers/add_customer_dialog.h"
#include "ui/tabs/customers/customer_odds_dialog.h"
#include "ui/tabs/customers/edit_customer_dialog.h"
#include "ui/tabs/bet_popups/bet_edit_dialog.h"
#include "ui/order_table/order_table.h"
#include "ui/panels/floating_message.h"
#include "ui/tabs/records/undo_bet_dialog.h"

#include <QDate>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

// Every test here works on one fixed day, whatever the hour it runs at.
static const testsupport::WallClockAt kFixedClock;

using namespace testsupport;
using Json = nlohmann::ordered_json;

namespace {

// Reads the program's own clock, which kFixedClock holds still, and not the system's. The orders
// double is built with this day, so the orders it holds and the day the screen asks for agree.
std::string today() { return wall_clock::today_text().toStdString(); }

// Builds one parsed bet line. The count is fixed at 1, so the total equals the amount: line("07",
// 12.5) has a total of 12.5.
Json line(const char* data, double amount, const char* lottery = "香港") {
    return Json{{"lottery_type", lottery}, {"bet_type", "特码"}, {"bet_data", data},
                {"amount", amount},       {"count", 1},         {"total", amount}};
}

// Fixture with two sources for the table: orders_ holds what the server has booked, and the local
// store's outbox holds what still waits to be sent. Stored orders show their positive server id.
// Waiting ones show a negative id: minus the entry id for a single order, and -(entry * 1000 +
// index) for one segment of a batch.
class RecentBets : public BetTabTest {
protected:
    void SetUp() override {
        BetTabTest::SetUp();
        // The waiting orders live in this store, so it has to be open before queue() is used; the
        // assertion ends the set-up otherwise. It is opened after the base set-up has run.
        local_store::open_store(QStringLiteral("t9_u5"));
        ASSERT_TRUE(local_store::is_open());
    }
    // The outbox worker is reset first, while what the base fixture set up still stands, so none
    // of its state reaches the next test.
    void TearDown() override {
        outbox_worker::_reset_for_tests();
        BetTabTest::TearDown();
    }

    // Puts an order in the outbox and returns the entry id; its row in the table then carries the
    // negative of that id. Nothing is sent until a test calls process_pending_sync. The parsed
    // line is 01 at the given amount, whatever the text says.
    long long queue(long long customer_id, const std::string& text, double amount) {
        repository::BetSubmitRequest r;
        r.customer_id = customer_id;
        r.bet_content = text;
        r.parsed_data = Json::array({line("01", amount)});
        r.customer_name = "客户" + std::to_string(customer_id);
        r.total_amount = amount;
        return repository::enqueue_bet_submit(r);
    }
    // Places an order straight into the server double, as if it had been booked earlier, and
    // returns its server id. The parsed line is number 07 whatever the text says.
    long long seed(long long customer_id, const std::string& text, double amount) {
        return orders_.seed(customer_id, text, Json::array({line("07", amount)}));
    }
    BetTab& shown() {
        BetTab& tab = make_tab();
        refresh(tab);
        return tab;
    }
    // Waits for the load's own callback and not for a row count. Several tests expect the rows to
    // stay as they are, and there a count could not tell a finished load from one that has not
    // begun.
    void refresh(BetTab& tab, bool force = false) {
        bool done = false;
        tab.refresh_recent_bets(true, force, false, [&] { done = true; });
        ASSERT_TRUE(pump_until([&] { return done; }));
    }
    // One letter per row: W waiting, S synced.
    static std::string kinds(const BetTab& tab) {
        std::string out;
        // The sign of the id decides the letter. A missing or unreadable id reads as 0 and so
        // counts as S.
        for (const auto& r : tab._recent_bets) out += values::to_int(values::get(r, "id")).value_or(0) < 0 ? 'W' : 'S';
        // Each call also checks that the table has as many rows as the list behind it, so a test
        // that reads the letters covers both.
        EXPECT_EQ(tab.table_recent->rowCount(), static_cast<int>(out.size()));
        return out;
    }
    // A cell without an item gives a marker text, so it cannot be mistaken for a cell whose text
    // is empty, as the time cell of an order without a time is.
    static QString cell(const BetTab& tab, int row, int col) {
        QTableWidgetItem* it = tab.table_recent->item(row, col);
        return it ? it->text() : QStringLiteral("<none>");
    }
    // Lists the button labels in the action column, which is column 6. A row whose cell has not
    // been made yet gives an empty list.
    static QStringList actions(const BetTab& tab, int row) {
        QStringList out;
        if (QWidget* w = tab.table_recent->cellWidget(row, 6))
            for (QPushButton* b : w->findChildren<QPushButton*>()) out << b->text();
        return out;
    }
    // Finds the button by its label in the row's action cell and clicks it. A missing cell or
    // label fails the test with the label named, but the ASSERT leaves this helper alone and the
    // test body goes on.
    static void click_action(BetTab& tab, int row, const QString& text) {
        QWidget* w = tab.table_recent->cellWidget(row, 6);
        ASSERT_NE(w, nullptr);
        QPushButton* b = button_with_text(w, text);
        ASSERT_NE(b, nullptr) << text.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Lists the bet entries in all four states named here, so an entry that was delivered still
    // counts as "done" until it is deleted. Queued undos are among them and can be told apart by
    // their "op" field.
    static std::vector<local_store::OutboxEntry> entries() {
        return local_store::outbox_list_domain("bet", {"pending", "failed", "sending", "done"});
    }

    testdouble::FakeBetsModel orders_{server_, today()};
    // The replay asks the server to parse what it sends.
    const bool parses_ = [this] {
        // Registered from a member initializer, so it is in place before SetUp runs. Each parse
        // request gets the same single line back, 01 at 5, whatever text was sent.
        server_.on("POST", "parse_bet.php", [](const testdouble::RecordedRequest&) {
            return testdouble::Reply::ok({{"parsed_data", Json::array({line("01", 5)})}});
        });
        return true;
    }();
};

// ---- the table ----

TEST_F(RecentBets, WaitingOrdersStandOnTopMarkedAndWithTheUndoActionAlone) {
    seed(7, "香港 07各12.5", 12.5);
    queue(8, "01各5", 5);
    BetTab& tab = shown();
    ASSERT_EQ(kinds(tab), "WS");
    EXPECT_EQ(cell(tab, 0, 2), QStringLiteral("待写入"));
    // A waiting order has no server id yet, so there is nothing to edit or look up; it can just be
    // taken back. The stored row offers all three actions.
    EXPECT_EQ(actions(tab, 0), QStringList{QStringLiteral("×")});
    EXPECT_EQ(actions(tab, 1), (QStringList{QStringLiteral("改"), QStringLiteral("详"), QStringLiteral("×")}));
    // The number column counts the waiting row above, so the single stored order is number 2.
    EXPECT_EQ(cell(tab, 1, 0), QStringLiteral("2"));
    EXPECT_EQ(cell(tab, 1, 3), QStringLiteral("香港 07各12.5"));
    EXPECT_EQ(cell(tab, 1, 4), QStringLiteral("¥12.50"));
    EXPECT_EQ(cell(tab, 1, 5), QStringLiteral("12:00:00"));
    // The tooltip of the content column adds the full text below the hint; the amount column
    // carries the hint alone.
    EXPECT_EQ(tab.table_recent->item(1, 3)->toolTip(), QStringLiteral("双击编辑\n香港 07各12.5"));
    EXPECT_EQ(tab.table_recent->item(0, 4)->toolTip(), QStringLiteral("双击编辑"));
    EXPECT_EQ(tab.table_recent->rowHeight(0), order_table::RECENT_ROW_HEIGHT);

    // A double-click on the waiting row says so and opens nothing.
    const QRect r = tab.table_recent->visualItemRect(tab.table_recent->item(0, 3));
    // (The view takes a double-click only on the index it was pressed on.)
    QTest::mousePress(tab.table_recent->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseRelease(tab.table_recent->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(tab.table_recent->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(tip_text().contains(QStringLiteral("该单正在写入中，完成后可再修改")), true) << tip_text().toStdString();
    // Outside the rows, or on the actions: nothing.
    tab._on_recent_row_double_click(1, 6);
    tab._on_recent_row_double_click(-1, 1);
    // With rows 0 and 1 in the table, row 2 is one past the end. The wait that follows gives a
    // wrongly started request time to arrive before the count is read.
    tab._on_recent_row_double_click(2, 1);
    pump_for(std::chrono::milliseconds(30));
    EXPECT_EQ(server_.request_count("get_raw_content.php"), 0u);
    EXPECT_FALSE(tab._edit_popup);
}

// A submit whose reply is lost after the server booked it: while its replays
// keep failing, its waiting row says "待确认" (the server's row beside it is
// the same order), it is neither dropped nor undone on a guess, and the replay
// under its key settles it: the server holds the order once.
TEST_F(RecentBets, AnOrderSentWithoutAReplySaysUnconfirmedUntilItsReplaySettlesIt) {
    testdouble::DropRelay relay(server_.port());
    session::clear_session(false);
    // The client is rebuilt on the relay's address, so that its traffic passes through something
    // that can lose a reply after the server has handled the request. The session is cleared
    // before and set up again after, because it holds the client.
    client_ = std::make_shared<ApiClient>(QString::fromStdString(relay.api_base()), QStringLiteral("tok-1"));
    session::init_session(client_, Json{{"id", 5}, {"tenant_id", 9}, {"username", "boss"}});
    const long long entry = queue(8, "01各5", 5);
    BetTab& tab = shown();
    ASSERT_EQ(kinds(tab), "W");
    EXPECT_EQ(cell(tab, 0, 2), QStringLiteral("待写入"));  // never sent: nothing to doubt

    // Booked, then the reply is lost (the transport does not send it again
    // by itself); the next replay loses its reply again.
    const std::string submit = "POST /api/desktop/bets.php";
    relay.drop_reply_of(submit, testdouble::DropRelay::Drop::Close, 2);
    outbox_worker::process_pending_sync(10);
    ASSERT_GE(relay.dropped(), 1);
    // The server has booked the order although the client never saw the answer. From here on the
    // two sides disagree, and the entry must stay pending.
    ASSERT_EQ(orders_.orders().size(), 1u);
    // value() throws when the entry is gone, so an entry dropped on a guess fails the test here
    // instead of reading as an empty status.
    auto status = [&] { return values::text_or_empty(values::get(local_store::outbox_get(entry).value(), "status")); };
    ASSERT_EQ(status(), "pending");
    const int dropped = relay.dropped();
    // The first loss closes the connection and this one resets it. Both ways of losing a reply
    // have to leave the entry pending.
    relay.drop_reply_of(submit, testdouble::DropRelay::Drop::Reset, 2);
    outbox_worker::process_pending_sync(10);
    // The relay's count must have grown, which proves that the second replay reached it and lost
    // its reply as well, and was not simply skipped.
    ASSERT_GT(relay.dropped(), dropped);
    ASSERT_EQ(status(), "pending");
    relay.drop_reply_of(submit, testdouble::DropRelay::Drop::Close, 0);
    refresh(tab, true);
    // The table shows two rows for one order: the entry still waiting and the server's own copy of
    // it. Hence the different mark and the tooltip on the waiting row.
    ASSERT_EQ(kinds(tab), "WS");
    EXPECT_EQ(cell(tab, 0, 2), QStringLiteral("待确认"));
    EXPECT_TRUE(tab.table_recent->item(0, 3)->toolTip().contains(QStringLiteral("服务器可能已收到")));
    if (const QString shots = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR"); !shots.isEmpty())
        window_->grab().save(QDir(shots).filePath(QStringLiteral("recent_unconfirmed.png")));
    EXPECT_EQ(entries().size(), 1u);
    // An undo would leave the server's copy booked with nothing left to settle it.
    int asked = 0;
    // The hook accepts whatever dialog appears. Even with a yes to an undo question the entry has
    // to stay pending, which the checks after the click confirm.
    floating_message::set_modal_hook_for_tests([&](QDialog* d) {
        ++asked;
        d->accept();
    });
    click_action(tab, 0, QStringLiteral("×"));
    drain();
    // The hook refers to a local counter, so it is taken off as soon as the click has been dealt
    // with.
    floating_message::set_modal_hook_for_tests({});
    EXPECT_EQ(entries().size(), 1u);
    EXPECT_EQ(values::text_or_empty(values::get(entries().front(), "status")), "pending");

    // The replay under its key: the server answers with the order it holds.
    outbox_worker::process_pending_sync(10);
    EXPECT_EQ(status(), "done");
    refresh(tab, true);
    EXPECT_EQ(kinds(tab), "S");
    // Three sends of the same entry have left one order on the server, because the replay was
    // recognised as the order already held.
    EXPECT_EQ(orders_.orders().size(), 1u);
    session::clear_session(false);  // the relay's connections go before the relay
}

TEST_F(RecentBets, TwentyFiveWaitingOrdersFillTheTableAloneNewestFirst) {
    seed(7, "07各1", 1);
    long long last = 0;
    // Together with the stored order there are 26 candidates for 20 rows. The waiting ones take
    // all of them, so the stored order and the five waiting orders over the limit do not show.
    for (int i = 0; i < 25; ++i) last = queue(7, "01各" + std::to_string(i + 1), i + 1);
    BetTab& tab = shown();
    EXPECT_EQ(kinds(tab), std::string(20, 'W'));
    // The first row is the entry queued last, under the negative of its id.
    EXPECT_EQ(values::int_or(tab._recent_bets[0]["id"], 0), -last);
}

TEST_F(RecentBets, LoadsMergeAsTheRulesSay) {
    // Empty is a successful reply that no longer lists the order; Gateway502 is a list request
    // that fails. The screen must treat them differently, since just the first says something
    // about the orders.
    enum class Answer { Empty, Gateway502 };
    // One row of the table below: what the screen, the outbox and the mirror hold before the load,
    // how the server answers, and then the expected rows as letters and whether a failure tip
    // appears.
    struct Case {
        const char* name;
        bool synced_shown;  // an earlier load showed a server order
        bool waiting;       // an order waits in the outbox
        bool mirror;        // today's list is mirrored
        Answer answer;
        bool force;
        std::string expect;
        bool tip;
    };
    // Two pairs show the rules best. On an empty answer a forced load clears the table, but a
    // plain one keeps the S row. On a 502 the rows already shown stay without a tip; the tip comes
    // when there are no shown rows, no waiting orders and no mirror.
    const std::vector<Case> cases = {
        {"forced empty answer online empties the table", true, false, true, Answer::Empty, true, "", false},
        {"plain empty answer keeps the rows shown", true, false, true, Answer::Empty, false, "S", false},
        {"failure keeps waiting rows alone", false, true, false, Answer::Gateway502, false, "W", false},
        {"failure puts waiting rows over the rows shown", true, true, false, Answer::Gateway502, false, "WS", false},
        {"failure keeps the rows shown, quietly", true, false, false, Answer::Gateway502, false, "S", false},
        {"failure answered from the mirror", true, false, true, Answer::Gateway502, true, "S", false},
        {"failure with nothing at all says so", false, false, false, Answer::Gateway502, false, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old tab goes before the shared state is cleared, so it cannot react to the clearing.
        // Then the requests, the caches and the outbox entries of the previous case are removed.
        tab_.reset();
        server_.clear_requests();
        data_cache::cache_invalidate();
        for (const auto& e : entries()) local_store::outbox_delete(values::int_or(e["id"], 0));
        orders_.fail_list_requests(0);
        // Each case books an order, including those that expect no S. It reaches the screen just
        // where an earlier load showed it, or where the load can fall back on the mirror.
        const long long id = seed(7, "07各3", 3);
        BetTab& tab = make_tab();
        if (c.synced_shown) {
            // This load shows the row and also fills the mirror, which is why a case without a
            // mirror has to drop it again below.
            refresh(tab);
            ASSERT_EQ(kinds(tab), "S");
        }
        if (!c.mirror) data_cache::bump_business_data();  // drops the mirrored lists
        data_cache::cache_invalidate();                    // the next load asks the server
        if (c.waiting) queue(8, "01各5", 5);
        if (c.answer == Answer::Empty) {
            // The server no longer lists the order.
            std::vector<testdouble::BookedOrder> before = orders_.orders();
            ASSERT_FALSE(before.empty());
            // The undo is handed straight to the double, so the client knows nothing of it. Had it
            // gone through the outbox, the waiting undo itself would hide the row and the empty
            // answer would not be tested.
            testdouble::RecordedRequest undo;
            undo.path = "/api/desktop/undo_bet.php";
            undo.body = Json{{"raw_id", id}}.dump();
            orders_.serve(undo);
        } else {
            orders_.fail_list_requests(502);
        }
        refresh(tab, c.force);
        EXPECT_EQ(kinds(tab), c.expect);
        EXPECT_EQ(tip_text().contains(QStringLiteral("加载失败")), c.tip) << tip_text().toStdString();
        // Reset the double for the next case.
        orders_.fail_list_requests(0);
        for (const auto& o : orders_.orders()) {
            testdouble::RecordedRequest undo;
            undo.path = "/api/desktop/undo_bet.php";
            undo.body = Json{{"raw_id", o.id}}.dump();
            orders_.serve(undo);
        }
    }
}

TEST_F(RecentBets, AnOrderWhoseUndoWaitsIsLeftOutOfEveryLoad) {
    const long long a = seed(7, "07各1", 1);
    seed(7, "07各2", 2);
    BetTab& tab = shown();
    ASSERT_EQ(kinds(tab), "SS");
    repository::BetUndoRequest u;
    u.bet_raw_id = a;
    // Queued but not sent, so the server still lists both orders. The screen has to leave out the
    // one whose undo is waiting.
    ASSERT_GT(repository::enqueue_bet_undo(u), 0);
    refresh(tab, true);
    ASSERT_EQ(kinds(tab), "S");
    EXPECT_NE(values::int_or(tab._recent_bets[0]["id"], 0), a);
    // From the mirror too.
    orders_.fail_list_requests(502);
    // With the cache dropped the load asks the server, gets the 502 and falls back on the mirrored
    // list. That list was stored while the server still held both orders, so the same filter is
    // needed there.
    data_cache::cache_invalidate();
    refresh(tab);
    EXPECT_EQ(kinds(tab), "S");
}

TEST_F(RecentBets, SameIdsRewriteRowsInPlaceAndADeliveredOrderRebuildsItsRow) {
    const long long a = seed(7, "07各1", 1);
    queue(8, "01各5", 5);
    BetTab& tab = shown();
    ASSERT_EQ(kinds(tab), "WS");
    // The pointers serve as identities: if the same widget stands in the cell after a refill, the
    // cell was kept and not made again.
    QWidget* waiting_cell = tab.table_recent->cellWidget(0, 6);
    QWidget* synced_cell = tab.table_recent->cellWidget(1, 6);

    // Same ids, another amount: texts change, the action cells stay.
    Json rows = tab._recent_bets;
    rows[1]["total_amount"] = 9.5;
    rows[1]["customer_type"] = "supplier";
    tab._sync_recent_table(rows);
    EXPECT_EQ(cell(tab, 1, 4), QStringLiteral("¥9.50"));
    EXPECT_EQ(tab.table_recent->cellWidget(0, 6), waiting_cell);
    EXPECT_EQ(tab.table_recent->cellWidget(1, 6), synced_cell);

    // The outbox delivers the waiting order: a forced load brings its server id.
    outbox_worker::process_pending_sync();
    ASSERT_EQ(orders_.order_count(), 2u);
    // The order delivered has changed from a negative id to a server id, so its row can no longer
    // be served by the cell with × alone and gets one with three buttons.
    refresh(tab, true);
    ASSERT_EQ(kinds(tab), "SS");
    EXPECT_EQ(actions(tab, 0), (QStringList{QStringLiteral("改"), QStringLiteral("详"), QStringLiteral("×")}));
    EXPECT_EQ(values::int_or(tab._recent_bets[1]["id"], 0), a);

    // An unknown id gives an empty result, not a default row.
    EXPECT_FALSE(tab._find_recent_bet(424242));
    // Two rows share id 5 here. The lookup has to give the first of them, 上.
    Json twice = Json::array({Json{{"id", 5}, {"raw_content", "上"}}, Json{{"id", 5}, {"raw_content", "下"}}});
    tab._sync_recent_table(twice);
    ASSERT_TRUE(tab._find_recent_bet(5));
    EXPECT_EQ((*tab._find_recent_bet(5))["raw_content"], "上");
    // No main window above the screen: online.
    EXPECT_FALSE(tab._app_network_offline());
    // Missing amounts and times.
    tab._sync_recent_table(Json::array({Json{{"id", 6}}}));
    EXPECT_EQ(cell(tab, 0, 4), QStringLiteral("¥0.00"));
    EXPECT_EQ(cell(tab, 0, 5), QString());
}

// A refill keeps the action cells whose rows need the same buttons (a cell
// of buttons costs about a millisecond to make): a waiting order put on top
// shifts the stored rows, whose cells stay and act on the row they stand in
// now; a refill of many new rows makes a few cells a turn, the rest on the
// next turns, and a row never shows the buttons of another kind.
TEST_F(RecentBets, ARefillKeepsTheActionCellsOfTheirKindAndMakesAFewNewOnesATurn) {
    const long long a = seed(7, "07各1", 1);
    const long long b = seed(7, "08各2", 2);
    BetTab& tab = shown();
    ASSERT_EQ(kinds(tab), "SS");
    QWidget* first = tab.table_recent->cellWidget(0, 6);
    QWidget* second = tab.table_recent->cellWidget(1, 6);
    ASSERT_TRUE(first && second);

    // Remembers which order stands in row 1 before the refill. The cell there is about to be
    // reused for a different order.
    const long long was_in_row_1 = values::int_or(tab._recent_bets[1]["id"], 0);
    queue(8, "01各5", 5);
    // The waiting order has to be in the table when this call returns: the rows are checked next
    // without running the event loop.
    tab._show_pending_recent_immediately();
    ASSERT_EQ(kinds(tab), "WSS");
    // Row 0 needs "×" alone: a new cell; row 1 keeps its cell, bound to the order that moved into it.
    EXPECT_EQ(actions(tab, 0), QStringList{QStringLiteral("×")});
    EXPECT_NE(tab.table_recent->cellWidget(0, 6), first);
    EXPECT_EQ(tab.table_recent->cellWidget(1, 6), second);
    EXPECT_EQ(actions(tab, 1), (QStringList{QStringLiteral("改"), QStringLiteral("详"), QStringLiteral("×")}));
    EXPECT_EQ(actions(tab, 2), (QStringList{QStringLiteral("改"), QStringLiteral("详"), QStringLiteral("×")}));
    const long long in_row_1 = values::int_or(tab._recent_bets[1]["id"], 0);
    // The cell widget is the same but the order behind it has changed. A button still bound to the
    // old id would open the wrong order's detail, which is what the click on 详 checks.
    ASSERT_NE(in_row_1, was_in_row_1);
    ASSERT_TRUE(in_row_1 == a || in_row_1 == b);
    click_action(tab, 1, QStringLiteral("详"));
    ASSERT_TRUE(pump_until([&] { return tab._detail_popup && tab._detail_popup->isVisible(); }));
    EXPECT_EQ(static_cast<BetDetailDialog*>(tab._detail_popup.data())->bet_id(), in_row_1);
    tab._detail_popup->hide();

    // Twenty stored rows over three: a few new cells in the refill's turn, all of them a few turns later.
    Json rows = Json::array();
    // Fills the table to its limit with stored orders, ids 100 to 119 in rows 0 to 19.
    for (int i = 0; i < bet_tab::RECENT_MAX_ROWS; ++i)
        rows.push_back(Json{{"id", 100 + i}, {"raw_content", "01各5"}, {"customer_name", "甲"}, {"total_amount", 5}});
    tab._sync_recent_table(rows);
    // Counts the rows that already have an action cell, which is how the test follows the work
    // spread over several turns.
    auto with_cells = [&] {
        int n = 0;
        for (int r = 0; r < tab.table_recent->rowCount(); ++r) n += tab.table_recent->cellWidget(r, 6) != nullptr;
        return n;
    };
    // Rows 1 and 2 keep theirs; row 0 had the waiting order's "×", which goes at once.
    EXPECT_EQ(with_cells(), 2 + bet_tab::RECENT_NEW_CELLS_PER_TURN);
    // While cells are still missing, those present must already be of the right kind, with three
    // buttons. A leftover × from the waiting order would show here as a size of 1.
    for (int r = 0; r < tab.table_recent->rowCount(); ++r)
        if (tab.table_recent->cellWidget(r, 6)) EXPECT_EQ(actions(tab, r).size(), 3) << r;
    ASSERT_TRUE(pump_until([&] { return with_cells() == bet_tab::RECENT_MAX_ROWS; }));
    EXPECT_EQ(actions(tab, 19), (QStringList{QStringLiteral("改"), QStringLiteral("详"), QStringLiteral("×")}));
    // Row 19 holds id 100 + 19 = 119. The cell carries the id its buttons act on, so this proves
    // that a cell made on a later turn is bound to its own row.
    EXPECT_EQ(tab.table_recent->cellWidget(19, 6)->property("_recent_bet_id").toLongLong(), 119);
}

// ---- undo ----

TEST_F(RecentBets, UndoOfWaitingOrdersTakesThemOutOfTheOutboxOneSegmentAtATime) {
    const long long single = queue(7, "01各5", 5);
    Json items = Json::array();
    for (int i = 1; i <= 2; ++i)
        items.push_back(Json{{"index", i},
                             {"customer_id", 7 + i},
                             {"customer_name", "客户" + std::to_string(7 + i)},
                             {"customer_type", "buyer"},
                             {"bet_content", "02各" + std::to_string(i)},
                             {"parsed_data", Json::array({line("02", i)})},
                             {"content_hash", ""}});
    // The whole batch is one outbox entry with two segments, for customers 8 and 9, and the table
    // shows one row for each segment.
    const long long batch = repository::enqueue_bet_submit_multi(items);
    BetTab& tab = shown();
    // Newest entry first, its last segment first.
    ASSERT_EQ(kinds(tab), "WWW");
    // The display id joins entry and segment: for entry 4 and segment 2 it would be -4002. The
    // undo works back from it to the entry and the segment inside it.
    EXPECT_EQ(values::int_or(tab._recent_bets[0]["id"], 0), -(batch * 1000 + 2));

    ModalAnswers answers;
    // An answer is given before each undo, because each undo asks its own question.
    answers.click(QStringLiteral("确定"));
    click_action(tab, 0, QStringLiteral("×"));
    drain();
    ASSERT_EQ(answers.seen.size(), 1u);
    EXPECT_TRUE(answers.seen[0].contains(QStringLiteral("确定撤销这笔待写入订单？")));
    auto left = local_store::outbox_get(batch);
    ASSERT_TRUE(left);
    // One of the two segments is gone from the stored payload and the entry itself remains, so the
    // other buyer's order is still going to be sent.
    EXPECT_EQ(nlohmann::ordered_json::parse(values::text_or_empty((*left)["payload_json"]))["items"].size(), 1u);
    EXPECT_EQ(kinds(tab), "WW");
    EXPECT_TRUE(status_has(QStringLiteral("已撤销待同步下单")));

    // A display id naming no segment of the batch is refused; the batch stays.
    Json rows = tab._recent_bets;
    // The table is given a row for segment 5 while the batch holds just segment 1. The refusal
    // therefore has to come from checking the outbox, not from a row that cannot be found.
    Json stray = rows[0];
    stray["id"] = -(batch * 1000 + 5);
    rows.push_back(stray);
    tab._sync_recent_table(rows);
    answers.click(QStringLiteral("确定"));
    tab._undo_bet_by_id(-(batch * 1000 + 5));
    drain();
    EXPECT_TRUE(tip_text().contains(QStringLiteral("待写入订单不存在或已写入"))) << tip_text().toStdString();
    EXPECT_TRUE(local_store::outbox_get(batch));

    // The last segment removes the entry; then the single order.
    answers.click(QStringLiteral("确定"));
    tab._undo_bet_by_id(-(batch * 1000 + 1));
    drain();
    // Taking out the last segment deletes the entry, so no empty batch is left to be sent.
    EXPECT_FALSE(local_store::outbox_get(batch));
    answers.click(QStringLiteral("确定"));
    // A single order's display id is the plain negative of its entry id, without the factor of
    // 1000 used for batch segments.
    tab._undo_bet_by_id(-single);
    drain();
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(kinds(tab), "");

    // A declined question changes nothing.
    const long long again = queue(7, "01各6", 6);
    tab.refresh_recent_bets(true, false, false, {});
    drain();
    answers.click(QStringLiteral("取消"));
    tab._undo_bet_by_id(-again);
    drain();
    EXPECT_TRUE(local_store::outbox_get(again));
    // Orders that were never sent are undone locally; the server hears of none of these undos.
    EXPECT_EQ(server_.request_count("undo_bet.php"), 0u);
}

TEST_F(RecentBets, UndoRefusesEntriesBeingSentOrSent) {
    struct Case {
        const char* status;
        const char* text;
    };
    for (const Case& c : {Case{"sending", "正在写入中，请稍后再撤销"}, Case{"done", "订单已写入，请按云端订单撤销"}}) {
        SCOPED_TRACE(c.status);
        tab_.reset();
        const long long id = queue(7, "01各5", 5);
        BetTab& tab = shown();
        ASSERT_EQ(kinds(tab), "W");
        // The status changes after the row was drawn, so the table still shows a waiting order.
        // The undo must read the entry's present status when it acts and not rely on the row.
        local_store::outbox_update(id, c.status);
        ModalAnswers answers;
        answers.click(QStringLiteral("确定"));
        click_action(tab, 0, QStringLiteral("×"));
        drain();
        EXPECT_TRUE(tip_text().contains(QString::fromUtf8(c.text))) << tip_text().toStdString();
        // The refusal leaves the entry where it is. Removing one that is being sent could lose
        // track of an order the server is about to book.
        EXPECT_TRUE(local_store::outbox_get(id));
        local_store::outbox_delete(id);
    }
}

TEST_F(RecentBets, UndoOfAStoredOrderQueuesOneUndoWithItsSpecialNumberLines) {
    // Two lines are booked, so the check below can tell a complete list of lines from one that
    // stops after the first.
    const long long id = orders_.seed(7, "香港 07,08各4", Json::array({line("07", 4), line("08", 4)}));
    BetTab& tab = shown();
    ASSERT_EQ(kinds(tab), "S");
    ModalAnswers answers;
    answers.click(QStringLiteral("确定"));
    click_action(tab, 0, QStringLiteral("×"));
    drain();
    ASSERT_EQ(answers.seen.size(), 1u);
    EXPECT_TRUE(answers.seen[0].contains(QStringLiteral("确定撤销订单 #%1？").arg(id)));
    auto list = entries();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["op"], "undo");
    const Json p = Json::parse(values::text_or_empty(list[0]["payload_json"]));
    // The payload carries the order's customer, text and lines along with its id, so the queued
    // undo still has them after the row has left the table.
    EXPECT_EQ(p["bet_raw_id"], id);
    EXPECT_EQ(p["customer_id"], 7);
    EXPECT_EQ(p["raw_content"], "香港 07,08各4");
    ASSERT_EQ(p["parsed_data"].size(), 2u);
    EXPECT_EQ(p["parsed_data"][1]["bet_data"], "08");
    // The row goes as soon as the undo is queued, although the server has not been told yet; the
    // status text says that it is still to be synchronised.
    EXPECT_EQ(kinds(tab), "");
    EXPECT_TRUE(status_has(QStringLiteral("已撤销订单 #%1（待同步）").arg(id)));
    EXPECT_EQ(server_.request_count("undo_bet.php"), 0u);

    // A second undo of the same order writes nothing.
    answers.click(QStringLiteral("确定"));
    tab._undo_bet_by_id(id);
    drain();
    // The entry count stays at 1, so asking twice cannot lead to two undo requests when the outbox
    // is replayed.
    EXPECT_EQ(entries().size(), 1u);
    // The replay sends it once.
    outbox_worker::process_pending_sync();
    EXPECT_EQ(server_.request_count("undo_bet.php"), 1u);
    EXPECT_EQ(orders_.order_count(), 0u);
}

TEST_F(RecentBets, UndoOfAStoredOrderWithoutDetailsReadsTheLinesFromItsText) {
    const long long id = seed(7, "香港 07各4", 4);
    BetTab& tab = shown();
    // The undo needs the order's lines, and this makes the detail request fail. The lines then
    // have to come from the order's text, and the undo is queued all the same.
    server_.reply("GET", "bet_details.php", testdouble::Reply::raw(502, "bad gateway"));
    ModalAnswers answers;
    answers.click(QStringLiteral("确定"));
    tab._undo_bet_by_id(id);
    drain();
    auto list = entries();
    ASSERT_EQ(list.size(), 1u);
    const Json p = Json::parse(values::text_or_empty(list[0]["payload_json"]));
    EXPECT_EQ(p["parsed_data"], risk_logic::teuma_parsed_from_raw_content(QStringLiteral("香港 07各4")));
}

// ---- edit and detail ----

TEST_F(RecentBets, WaitingRowsAreRefusedByEditAndDetailWithoutARequest) {
    BetTab& tab = make_tab();
    // No row with id -3 exists, so the refusal rests on the negative id alone.
    tab._open_edit_bet(-3, QStringLiteral("x"));
    EXPECT_TRUE(tip_text().contains(QStringLiteral("该单正在写入中，完成后可再修改")));
    tab._view_recent_detail(-3);
    EXPECT_TRUE(tip_text().contains(QStringLiteral("该单正在写入中，完成后可再查看明细")));
    // Gives a request that was started by mistake time to arrive before the counts are read.
    pump_for(std::chrono::milliseconds(20));
    EXPECT_EQ(server_.requests("get_raw_content.php").size() + server_.requests("bet_details.php").size(), 0u);
    EXPECT_FALSE(tab._edit_popup);
    EXPECT_FALSE(tab._detail_popup);
}

TEST_F(RecentBets, EditOpensTheFetchedOrderAndOnlyTheNewestOpeningCounts) {
    const long long a = seed(7, "香港 07各1", 1);
    const long long b = seed(9, "香港 07各2", 2);
    BetTab& tab = shown();
    ASSERT_EQ(kinds(tab), "SS");
    // The first opening's text answers late: the second opening wins.
    server_.on("GET", "get_raw_content.php", [&](const testdouble::RecordedRequest& r) {
        long long id = 0;
        for (const auto& [k, v] : r.query_params())
            if (k == "raw_id") id = std::atoll(v.c_str());
        testdouble::Reply rep = testdouble::Reply::ok(
            {{"raw_content", id == a ? "香港 07各1" : "香港 07各2"}, {"customer_id", id == a ? 7 : 9},
             {"customer_name", id == a ? "客户7" : "客户9"}, {"customer_type", "buyer"}});
        // Just the first order's reply is held back, by 300 ms, so it arrives after the second
        // order's reply and would overwrite the form if it were accepted.
        if (id == a) rep.delay_before_headers = std::chrono::milliseconds(300);
        return rep;
    });
    // The newer order b stands in row 0 and a in row 1, so the slow order is opened first and the
    // quick one second.
    click_action(tab, 1, QStringLiteral("改"));
    click_action(tab, 0, QStringLiteral("改"));
    drain();
    auto* dlg = static_cast<BetEditDialog*>(tab._edit_popup.data());
    ASSERT_TRUE(dlg);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->get_form_data().bet_id, b);
    EXPECT_EQ(dlg->_content->toPlainText(), QStringLiteral("香港 07各2"));
    EXPECT_EQ(dlg->_preview_table->rowCount(), 1);
    EXPECT_FALSE(dlg->_offline_hint->isVisible());
    // Both requests went out. The first opening was therefore dropped when its reply came in, not
    // held back beforehand.
    EXPECT_EQ(server_.request_count("get_raw_content.php"), 2u);
}

TEST_F(RecentBets, AnUnreachableServerOpensTheEditFromLocalDataWithSavingOff) {
    const long long id = seed(7, "香港 07各1", 1);
    BetTab& tab = shown();
    // A 502 counts as a server that cannot be reached, so the form opens from what the table row
    // already holds. Saving needs the server, hence the disabled button and the visible hint.
    server_.reply("GET", "get_raw_content.php", testdouble::Reply::raw(502, "bad gateway"));
    click_action(tab, 0, QStringLiteral("改"));
    drain();
    auto* dlg = static_cast<BetEditDialog*>(tab._edit_popup.data());
    ASSERT_TRUE(dlg);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->_content->toPlainText(), QStringLiteral("香港 07各1"));
    EXPECT_TRUE(dlg->_offline_hint->isVisible());
    EXPECT_FALSE(dlg->_btn_save->isEnabled());
    EXPECT_EQ(dlg->get_form_data().bet_id, id);

    // A refusal of the server is shown, not turned into the offline form.
    dlg->hide();
    // This reply does come from the server and says no. Opening the local copy here would offer an
    // order for editing that the server has just declined. The dialog was hidden first, so a
    // reopening would be seen.
    server_.reply("GET", "get_raw_content.php", testdouble::Reply::fail("订单不存在"));
    click_action(tab, 0, QStringLiteral("改"));
    drain();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(tip_text().contains(QStringLiteral("订单不存在")));
}

TEST_F(RecentBets, OfflineEditContentFollowsItsOrderOfSources) {
    model_.seed("甲");
    BetTab& tab = make_tab();
    load(tab);
    ASSERT_TRUE(tab.selected_customer_id);
    // Row 41 has its own text and customer; row 42 has an empty text and no customer at all. A
    // third id, 99, is left out of the table on purpose.
    tab._sync_recent_table(Json::array({Json{{"id", 41},
                                             {"raw_content", "行文本"},
                                             {"customer_id", 7},
                                             {"customer_name", "行客户"},
                                             {"customer_type", "supplier"}},
                                        Json{{"id", 42}, {"raw_content", ""}}}));
    struct Case {
        long long id;
        const char* fallback;
        std::string raw, name, type;
        Json customer_id;
    };
    const Json selected = *tab.selected_customer_id;
    // The caller's text comes before the row's, and the row's customer before the selected one. So
    // 41 without a caller's text gives 行文本 for 行客户, and 99 gives the caller's text for the
    // selected customer. The type falls back to buyer when the row names none.
    const std::vector<Case> cases = {
        {41, "", "行文本", "行客户", "supplier", 7},
        {41, "调用方文本", "调用方文本", "行客户", "supplier", 7},
        {42, "", "", values::s(tab.selected_customer_name), "buyer", selected},
        {99, "只有文本", "只有文本", values::s(tab.selected_customer_name), "buyer", selected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const Json p = tab._offline_edit_payload(c.id, QString::fromUtf8(c.fallback));
        EXPECT_EQ(p["raw_content"], c.raw);
        EXPECT_EQ(p["customer_name"], c.name);
        EXPECT_EQ(p["customer_type"], c.type);
        EXPECT_EQ(p["customer_id"], c.customer_id);
        EXPECT_EQ(p["details"], Json::array());
    }

}

TEST_F(RecentBets, LocalCustomersForTheEditTakeEachIdOnceAndNoneAtOrBelowZero) {
    BetTab& tab = make_tab();
    auto rec = [](long long id, const char* name, const char* type) {
        return std::make_shared<Json>(Json{{"id", id}, {"name", name}, {"customer_type", type}});
    };
    // Of these four buyers one survives: the second 3 repeats an id, while -5 and 0 are not above
    // zero.
    tab._customer_list_cache[QStringLiteral("buyer")] = {rec(3, "甲", "buyer"), rec(-5, "待建", "buyer"),
                                                         rec(3, "甲2", "buyer"), rec(0, "零", "buyer")};
    // Id 3 turns up again among the suppliers and is dropped there as well, which leaves 3 and 4.
    // The name 甲 shows that the first record met is the one kept.
    tab._customer_list_cache[QStringLiteral("supplier")] = {rec(4, "丙", "supplier"), rec(3, "甲3", "supplier")};
    const Json local = tab._local_customers_for_edit();
    std::vector<long long> ids;
    for (const auto& c : local) ids.push_back(values::int_or(c["id"], 0));
    EXPECT_EQ(ids, (std::vector<long long>{3, 4}));
    EXPECT_EQ(local[0]["name"], "甲");
}

TEST_F(RecentBets, DetailTogglesForTheOrderOnShowAndLoadsAnother) {
    const long long a = seed(7, "香港 07各1", 1);
    const long long b = seed(7, "香港 07各2", 2);
    BetTab& tab = shown();
    tab._view_recent_detail(a);
    drain();
    auto* dlg = static_cast<BetDetailDialog*>(tab._detail_popup.data());
    ASSERT_TRUE(dlg);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->bet_id(), a);
    tab._view_recent_detail(b);
    drain();
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->bet_id(), b);
    // Asking for the order already on show closes the pop-up. It happens within the call, without
    // a drain, and needs no request: the count stays at 2, one for a and one for b.
    tab._view_recent_detail(b);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(server_.request_count("bet_details.php"), 2u);

    // Unreachable and not mirrored: the pop-up opens empty with its note.
    server_.reply("GET", "bet_details.php", testdouble::Reply::raw(502, "bad gateway"));
    // Drops the mirrored data, so the failing request has nothing local to fall back on.
    data_cache::bump_business_data();
    tab._view_recent_detail(424242);
    drain();
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(dlg->_offline_hint->isVisible());
    // A refusal shows its text and keeps the pop-up as it was.
    dlg->hide();
    server_.reply("GET", "bet_details.php", testdouble::Reply::fail("查询明细失败了"));
    tab._view_recent_detail(a);
    drain();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(tip_text().contains(QStringLiteral("查询明细失败了")));
}

TEST_F(RecentBets, ASavedEditReloadsTheRecentBetsOnceAndAFailedOneDoesNot) {
    const long long id = seed(7, "香港 07各1", 1);
    BetTab& tab = shown();
    click_action(tab, 0, QStringLiteral("改"));
    drain();
    auto* dlg = static_cast<BetEditDialog*>(tab._edit_popup.data());
    ASSERT_TRUE(dlg && dlg->isVisible());
    // Taken before saving, so the checks below count just the list loads that the save causes.
    const std::size_t lists = server_.request_count("bets_list.php");
    // The parse the dialog may run on its own is not needed here.
    dlg->_parse_timer->stop();
    QTest::mouseClick(dlg->_btn_save, Qt::LeftButton);
    drain();
    EXPECT_EQ(server_.request_count("update_bet.php"), 1u);
    EXPECT_EQ(server_.request_count("bets_list.php"), lists + 1);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(status_has(QStringLiteral("已修改订单 #%1：订单已修改").arg(id)));

    // The server now refuses the change. Nothing has changed on its side, so the list is not
    // loaded again, and the dialog stays open with what was typed.
    server_.reply("POST", "update_bet.php", testdouble::Reply::fail("修改被拒"));
    click_action(tab, 0, QStringLiteral("改"));
    drain();
    dlg->_parse_timer->stop();
    QTest::mouseClick(dlg->_btn_save, Qt::LeftButton);
    drain();
    EXPECT_EQ(server_.request_count("bets_list.php"), lists + 1);
    EXPECT_TRUE(dlg->isVisible());
}


// ---- customer dialogs of the panel ----

TEST_F(RecentBets, TheCustomerDialogsOpenForAnAdditionAnEditAndTheOdds) {
    model_.seed("甲");
    BetTab& tab = make_tab();
    load(tab);
    ASSERT_EQ(tab.customer_list->count(), 1);
    EXPECT_TRUE(tab.btn_new_customer->isEnabled());
    QTest::mouseClick(tab.btn_new_customer, Qt::LeftButton);
    auto* add = static_cast<AddCustomerDialog*>(tab._add_customer_popup.data());
    ASSERT_TRUE(add);
    EXPECT_TRUE(add->isVisible());
    EXPECT_EQ(add->_customer_type, QStringLiteral("buyer"));
    add->edit_name->setText(QStringLiteral("新客"));
    QTest::mouseClick(add->btn_add, Qt::LeftButton);
    // (With the store open the addition waits in the outbox under a temporary id.)
    ASSERT_TRUE(pump_until([&] { return tab.customer_list->count() == 2; }));
    drain();
    EXPECT_EQ(tab.selected_customer_name, QStringLiteral("新客"));

    // The row is looked up by name, because the addition may have changed the order of the list.
    int row = -1;
    for (int r = 0; r < tab.customer_list->count(); ++r)
        if (tab.customer_list->item(r)->text() == QStringLiteral("甲")) row = r;
    ASSERT_GE(row, 0);
    tab._edit_customer_at_row(row);
    auto* edit = static_cast<EditCustomerDialog*>(tab._edit_customer_popup.data());
    ASSERT_TRUE(edit);
    EXPECT_TRUE(edit->isVisible());
    EXPECT_EQ(edit->edit_name->text(), QStringLiteral("甲"));
    edit->hide();

    tab._open_customer_odds_at_row(row);
    auto* odds = static_cast<CustomerOddsDialog*>(tab._customer_odds_popup.data());
    ASSERT_TRUE(odds);
    // The dialog has to be bound to the customer of the row that was asked for; the newly added
    // customer is the one selected at this point.
    EXPECT_EQ(odds->_customer_id, values::to_int((*tab._customer_record_at_row(row))["id"]).value_or(-1));
    drain();
}


// ---- today's orders ----

TEST_F(RecentBets, TheUndoButtonTogglesTodaysOrdersForTheSelectedCustomer) {
    BetTab& tab = make_tab();
    // Without a customer: a warning, and nothing is made.
    tab._show_today_orders_dialog();
    EXPECT_TRUE(tip_text().contains(QStringLiteral("请先选择客户")));
    EXPECT_FALSE(tab._undo_popup);
    // Both calls must do nothing when their pop-up was never made, and in particular must not
    // create it.
    tab._reload_undo_popup();
    tab._refresh_risk_monitor_if_visible();
    EXPECT_FALSE(tab._undo_popup);
    EXPECT_FALSE(tab._risk_monitor_popup);

    const long long jia = model_.seed("甲");
    load(tab);
    ASSERT_EQ(tab.selected_customer_id, jia);
    seed(jia, "香港 07各1", 1);
    // The customer now has one booked and one waiting order. The pop-up lists both kinds, which
    // gives the two rows awaited below.
    const long long waiting = queue(jia, "01各5", 5);
    QTest::mouseClick(tab.btn_undo_bet, Qt::LeftButton);
    auto* dlg = static_cast<UndoBetDialog*>(tab._undo_popup.data());
    ASSERT_TRUE(dlg);
    EXPECT_TRUE(dlg->isVisible());
    ASSERT_TRUE(pump_until([&] { return dlg->table->rowCount() == 2; }));
    drain();
    EXPECT_EQ(dlg->_customer_id, jia);
    // Opened again while visible: reloaded in place.
    const QPoint at = dlg->pos();
    tab._show_today_orders_dialog();
    drain();
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->pos(), at);
    // The pop-up's undo of its waiting row takes the entry out of the outbox.
    ModalAnswers answers;
    answers.click(QStringLiteral("确定"));
    // The signal is sent directly, in place of a click inside the pop-up. The tab receives it and
    // runs its own undo, question included.
    emit dlg->undo_clicked(-waiting);
    drain();
    EXPECT_FALSE(local_store::outbox_get(waiting));
    // The pop-up reloads after the undo and is left with the booked order.
    ASSERT_TRUE(pump_until([&] { return dlg->table->rowCount() == 1; }));
    // The button hides it again.
    QTest::mouseClick(tab.btn_undo_bet, Qt::LeftButton);
    EXPECT_FALSE(dlg->isVisible());
    drain();
}
}  // namespace

TEST_F(RecentBets, UndoingBuyersOfABatchAcrossALateListCancelsExactlyThoseBuyers) {
    struct Case {
        const char* name;
        long long first;   // customer whose part is undone while a list load is held
        long long second;  // then the one undone from the row shown afterwards
        long long booked;  // the one whose part goes to the server
    } cases[] = {
        {"the first buyer, then the middle one", 8, 9, 10},
        {"the middle buyer, then the first one", 9, 8, 10},
    };
    // Takes the undos in both orders, since the risk lies in a row's id pointing at a different
    // segment once an earlier one has been removed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tab_.reset();
        for (const auto& e : entries()) local_store::outbox_delete(values::int_or(e["id"], 0));
        // The server double keeps the order booked by the case before, so the final check compares
        // with this count instead of expecting exactly one.
        const std::size_t booked_before = orders_.orders().size();
        Json items = Json::array();
        for (int i = 1; i <= 3; ++i)
            items.push_back(Json{{"index", i},
                                 {"customer_id", 7 + i},
                                 {"customer_name", "客户" + std::to_string(7 + i)},
                                 {"customer_type", "buyer"},
                                 {"bet_content", "02各" + std::to_string(i)},
                                 {"parsed_data", Json::array({line("02", i)})},
                                 {"content_hash", ""}});
        const long long batch = repository::enqueue_bet_submit_multi(items);
        BetTab& tab = shown();
        // The waiting rows on top (an order booked by an earlier case stands below them).
        auto waiting = [&] {
            const std::string k = kinds(tab);
            // Cuts the letters at the first S. With no S present, find gives npos and substr
            // returns the whole string.
            return k.substr(0, k.find('S'));
        };
        ASSERT_EQ(waiting(), "WWW");
        // Looks up the display id the table shows for a customer rather than working it out, so
        // the second undo uses the very id a user would click.
        auto row_of = [&](long long customer) -> std::optional<long long> {
            for (const auto& r : tab._recent_bets)
                if (values::int_or(r["customer_id"], 0) == customer) return values::int_or(r["id"], 0);
            return std::nullopt;
        };
        // Reads the customers still in the stored batch, or an empty list when the entry is gone.
        // This checks the outbox itself and not the table's view of it.
        auto segments_left = [&] {
            std::vector<long long> out;
            if (auto e = local_store::outbox_get(batch)) {
                const Json payload = Json::parse(values::text_or_empty((*e)["payload_json"]));
                for (const auto& seg : payload["items"]) out.push_back(values::int_or(seg["customer_id"], 0));
            }
            return out;
        };

        // A list load is under way (it read the three parts) when the first part is undone.
        server_.hold("bets_list.php");
        tab.refresh_recent_bets(true, true, false, {});
        // The undo may start once the list request has reached the server and is held there. The
        // order of events is then fixed: load begun, part undone, late answer delivered.
        ASSERT_TRUE(pump_until([&] { return server_.held_count("bets_list.php") == 1; }));
        ModalAnswers answers;
        answers.click(QStringLiteral("确定"));
        ASSERT_TRUE(row_of(c.first));
        tab._undo_bet_by_id(*row_of(c.first));
        ASSERT_TRUE(pump_until([&] { return segments_left().size() == 2 && !row_of(c.first); }))
            << "taken out of the outbox and the table";
        // Its late answer still lists the undone part: it is dropped.
        server_.unhold("bets_list.php");
        drain();
        EXPECT_FALSE(row_of(c.first)) << "the late list does not bring it back";
        ASSERT_EQ(waiting(), "WW");

        // The second undo, from the row now shown for that buyer.
        ASSERT_TRUE(row_of(c.second));
        answers.click(QStringLiteral("确定"));
        tab._undo_bet_by_id(*row_of(c.second));
        drain();
        // Exactly the untouched buyer remains. Had the remaining segments been numbered anew
        // without the table following, the second undo could have taken out customer 10 instead.
        EXPECT_EQ(segments_left(), std::vector<long long>{c.booked});
        EXPECT_EQ(waiting(), "W");

        outbox_worker::process_pending_sync();
        const auto booked = orders_.orders();
        ASSERT_EQ(booked.size(), booked_before + 1) << "the one part left, booked once";
        EXPECT_EQ(booked.back().customer_id, c.booked);
        // Customer 7 + i ordered 02各i, so for customer 10 the booked text must be 02各3.
        EXPECT_EQ(booked.back().bet_content, "02各" + std::to_string(c.booked - 7));
    }
}
