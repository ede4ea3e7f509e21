// The records tab against the bets double: the construction query, paging,
// the date and keyword rules, the kept selection, the mirror, replies that
// arrive out of order, and the detail lines.
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <limits>

#include "services/bet_service.h"
#include "tests/ui/support_records.h"
#include "ui/widgets/table_pager_bar.h"

using namespace testsupport;

namespace {

using Records = RecordsTest;

// The tests in this group share one rhythm: seed orders in the double, build the tab, act, settle
// until replies have landed, then compare the cells, the status line and the server's request log.
// Here the three orders are seeded as a, b, c and must be listed as c, b, a, each column formatted
// from the reply.
TEST_F(Records, BuildingTheTabAsksOnceForTodaysFirstPageAndShowsTheRowsAsSent) {
    const long long a = seed(zhang_, "香港 特码 01 各12.5", 12.5);
    const long long b = seed(li_, "澳门 特码 02 各100", 100, "澳门");
    model_.name_customer(99, "王五", "partner");
    const long long c = seed(99, "香港 特码 03 各1", 1);
    BetsTab& tab = make_tab();

    const auto reqs = list_requests();
    // Exactly one: filling in the date and the pager during construction must not start queries of
    // their own.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(param_of(reqs[0], "date"), QStringLiteral("2026-03-05"));
    EXPECT_EQ(param_of(reqs[0], "limit"), QStringLiteral("50"));
    EXPECT_EQ(param_of(reqs[0], "offset"), QStringLiteral("0"));
    // "<absent>" stands for a parameter missing from the request, which differs from one sent
    // empty.
    EXPECT_EQ(param_of(reqs[0], "keyword"), QStringLiteral("<absent>"));
    EXPECT_EQ(param_of(reqs[0], "customer_id"), QStringLiteral("<absent>"));

    ASSERT_EQ(tab.bets_table->rowCount(), 3);
    // Newest first, as the server lists them.
    EXPECT_EQ(tab._bet_id_at_row(0), c);
    EXPECT_EQ(tab._bet_id_at_row(1), b);
    EXPECT_EQ(tab._bet_id_at_row(2), a);
    EXPECT_EQ(cell(0, BetsTab::_COL_CUSTOMER), QStringLiteral("王五"));
    EXPECT_EQ(cell(0, BetsTab::_COL_TYPE), QString());  // neither buyer nor supplier
    EXPECT_EQ(cell(1, BetsTab::_COL_TYPE), QStringLiteral("上家"));
    EXPECT_EQ(cell(2, BetsTab::_COL_TYPE), QStringLiteral("买家"));
    EXPECT_EQ(cell(1, BetsTab::_COL_LOTTERY), QStringLiteral("澳门"));
    EXPECT_EQ(cell(2, BetsTab::_COL_AMOUNT), QStringLiteral("12.50"));
    EXPECT_EQ(cell(1, BetsTab::_COL_AMOUNT), QStringLiteral("100.00"));
    EXPECT_EQ(tab.bets_table->item(2, BetsTab::_COL_AMOUNT)->textAlignment(),
              int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_EQ(cell(2, BetsTab::_COL_TIME), QStringLiteral("2026-03-05 12:00:00"));
    EXPECT_EQ(tab.bets_table->item(0, BetsTab::_COL_TIME)->toolTip(), QStringLiteral("双击编辑"));
    ASSERT_NE(action_button(tab.bets_table, 0, BetsTab::_COL_ACTION, QStringLiteral("改")), nullptr);
    ASSERT_NE(action_button(tab.bets_table, 0, BetsTab::_COL_ACTION, QStringLiteral("×")), nullptr);
    EXPECT_EQ(last_status(), QStringLiteral("共 3 条记录（2026-03-05）"));
    // Three rows fit on one page of 50, so there is nothing to page through.
    EXPECT_FALSE(tab._pager->isVisible());
    // Loading the list selects nothing, so the text panel starts empty.
    EXPECT_TRUE(tab.raw_text->toPlainText().isEmpty());
    EXPECT_TRUE(tips().isEmpty());
}

// Fifty orders are the most that fit on one page; the 51st opens a second. Undoing the only order
// there must leave the user on a filled page 1, not on an empty page 2.
TEST_F(Records, PagesOfFiftyStepForwardAndBackAfterTheLastPagesOnlyRowIsUndone) {
    seed_many(50);
    BetsTab& tab = make_tab();
    EXPECT_EQ(tab.bets_table->rowCount(), 50);
    EXPECT_FALSE(tab._pager->isVisible());

    const long long extra = seed(zhang_, "香港 特码 49 各10");
    // Without this the query could be answered from the cached first page, which doesn't know the
    // new order.
    data_cache::cache_invalidate();
    tab._run_query();
    settle();
    EXPECT_TRUE(tab._pager->isVisible());
    EXPECT_EQ(tab._pager->_lbl->text(), QStringLiteral("第 1/2 页（共 51 条）"));
    EXPECT_EQ(tab._bet_id_at_row(0), extra);

    QTest::mouseClick(tab._pager->_btn_next, Qt::LeftButton);
    settle();
    EXPECT_EQ(param_of(list_requests().back(), "offset"), QStringLiteral("50"));
    ASSERT_EQ(tab.bets_table->rowCount(), 1);
    // With the newest listed first, the row left over for page 2 is the oldest order. Its id is
    // kept to prove later which order was removed.
    const long long oldest = *tab._bet_id_at_row(0);

    // Undo the only row of page 2: the reload finds page 2 empty and steps back.
    events_->answer_questions(true);
    QTest::mouseClick(action_button(tab.bets_table, 0, BetsTab::_COL_ACTION, QStringLiteral("×")), Qt::LeftButton);
    settle();
    EXPECT_EQ(model_.order_count(), 50u);
    const auto left = model_.orders();
    // The count alone would also pass if some other order had been removed.
    EXPECT_TRUE(std::none_of(left.begin(), left.end(), [&](const auto& o) { return o.id == oldest; }));
    EXPECT_EQ(tab._pager->page(), 1);
    EXPECT_FALSE(tab._pager->isVisible());
    EXPECT_EQ(tab.bets_table->rowCount(), 50);
    EXPECT_EQ(last_status(), QStringLiteral("共 50 条记录（2026-03-05）"));
    EXPECT_TRUE(statuses_.contains(QStringLiteral("已撤销订单 #%1").arg(oldest)));
    // The last two requests show the step back: offset 50 comes back empty, then offset 0 is
    // loaded.
    const auto reqs = list_requests();
    EXPECT_EQ(param_of(reqs[reqs.size() - 2], "offset"), QStringLiteral("50"));
    EXPECT_EQ(param_of(reqs.back(), "offset"), QStringLiteral("0"));
}

// A reply's total is a count of rows: below 0 it counts none, and past
// what the pager counts (an int) it stops there; the pager and the status
// line say the same and neither wraps.
TEST_F(Records, AListTotalIsCountedFromNoneToWhatThePagerCountsAndNeverWraps) {
    const long long a = seed(zhang_, "香港 特码 01 各10");
    BetsTab& tab = make_tab();
    // Each case sends this same single row, so only the total differs between them.
    const Json rows = Json::array({{{"id", a}, {"raw_content", "香港 特码 01 各10"}, {"total_amount", 10}}});
    const long long most = std::numeric_limits<int>::max();
    // The case of 2^32 + 50 matters most: cut to 32 bits it becomes 50, a believable count that
    // would hide the wrap. Totals above the largest int must show as that int, negative ones as 0.
    const struct {
        const char* name;
        Json total;
        long long counted;
    } cases[] = {
        {"three", 3, 3},
        {"the largest int", most, most},
        {"one past it", most + 1, most},
        {"two to the 32 and 50", 4294967346LL, most},
        {"the largest long long", std::numeric_limits<long long>::max(), most},
        {"below 0", -5, 0},
        {"the smallest long long", std::numeric_limits<long long>::min(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model_.answer_next_lists(testdouble::Reply::ok({{"bets", rows}, {"total", c.total}}));
        // The query is the same in each case, so a cached reply would otherwise answer for the
        // previous total.
        data_cache::cache_invalidate();
        tab._run_query();
        settle();
        ASSERT_EQ(tab.bets_table->rowCount(), 1);
        // Rounds up to whole pages of 50: 3 gives 52 / 50 = 1, and the largest int gives
        // 2147483696 / 50 = 42949673. That sum no longer fits an int, hence long long. A count of
        // 0 is still shown as one page.
        const long long pages = c.counted == 0 ? 1 : (c.counted + 49) / 50;
        EXPECT_EQ(tab._pager->_lbl->text(), QStringLiteral("第 1/%1 页（共 %2 条）").arg(pages).arg(c.counted));
        EXPECT_EQ(tab._pager->_btn_next->isEnabled(), pages > 1);
        EXPECT_EQ(last_status(), QStringLiteral("共 %1 条记录（2026-03-05）").arg(c.counted));
    }
}

// Changing what is asked for resets the page, because the old offset may lie past the end of the
// new result. Activation asks for the same thing again, so it keeps the page.
TEST_F(Records, ADateOrAQueryGoesBackToPageOneWhileActivationKeepsThePage) {
    seed_many(51);
    model_.seed_on("2026-03-04", zhang_, "澳门 特码 07 各5", Json::array({records_line("07", 5, "澳门")}));
    BetsTab& tab = make_tab();
    QTest::mouseClick(tab._pager->_btn_next, Qt::LeftButton);
    settle();
    ASSERT_EQ(tab._pager->page(), 2);

    // Activation: the same page, fetched anew from the server.
    const std::size_t before = list_requests().size();
    tab.on_tab_activated();
    settle();
    ASSERT_EQ(list_requests().size(), before + 1);
    EXPECT_EQ(param_of(list_requests().back(), "offset"), QStringLiteral("50"));
    EXPECT_EQ(tab._pager->page(), 2);

    // Setting the date is enough to start the query; no button is pressed.
    tab.date_edit->setDate(QDate(2026, 3, 4));
    settle();
    EXPECT_EQ(param_of(list_requests().back(), "date"), QStringLiteral("2026-03-04"));
    EXPECT_EQ(param_of(list_requests().back(), "offset"), QStringLiteral("0"));
    EXPECT_EQ(tab.bets_table->rowCount(), 1);
    EXPECT_EQ(last_status(), QStringLiteral("共 1 条记录（2026-03-04）"));

    // Blanks only: no keyword goes out and the summary names none.
    tab.date_edit->setDate(kRecordsDay);
    settle();
    // Moves to page 2 first, since the offset of 0 checked below proves a reset only from there.
    QTest::mouseClick(tab._pager->_btn_next, Qt::LeftButton);
    settle();
    // Two plain spaces and one ideographic space (U+3000); both kinds have to count as blank.
    tab.edit_keyword->setText(QStringLiteral("  \u3000"));
    QTest::mouseClick(tab.btn_query, Qt::LeftButton);
    settle();
    EXPECT_EQ(param_of(list_requests().back(), "keyword"), QStringLiteral("<absent>"));
    EXPECT_EQ(param_of(list_requests().back(), "offset"), QStringLiteral("0"));
    EXPECT_EQ(last_status(), QStringLiteral("共 51 条记录（2026-03-05）"));

    // The outer blanks are trimmed and the inner one is kept, both in the request and in the
    // summary. Return must start the query just as the button does.
    tab.edit_keyword->setText(QStringLiteral(" 特码 4 "));
    QTest::keyClick(tab.edit_keyword, Qt::Key_Return);
    settle();
    EXPECT_EQ(param_of(list_requests().back(), "keyword"), QStringLiteral("特码 4"));
    EXPECT_EQ(tab.bets_table->rowCount(), 11);  // 4 and 40..49
    EXPECT_EQ(last_status(), QStringLiteral("共 11 条记录（2026-03-05，关键字「特码 4」）"));
}

// The selection follows the bet's id, not its row number. A refill looks for that bet, selects its
// new row and loads its lines again; if the bet is no longer listed, both panels are emptied.
TEST_F(Records, TheSelectedBetStaysSelectedWithItsLinesReloadedOrThePanelEmpties) {
    const long long a = seed(zhang_, "香港 特码 01 各10");
    const long long b = model_.seed(li_, "澳门 特码 02,03 各2.5",
                                    Json::array({records_line("02", 2.5, "澳门"), records_line("03", 2.5, "澳门")}));
    BetsTab& tab = make_tab();
    ASSERT_EQ(tab._bet_id_at_row(0), b);
    // A real mouse click on the viewport changes the current cell and also reports a click.
    // Calling the handler directly would not show whether the two together send two requests.
    const QRect r0 = tab.bets_table->visualItemRect(tab.bets_table->item(0, BetsTab::_COL_CUSTOMER));
    QTest::mouseClick(tab.bets_table->viewport(), Qt::LeftButton, {}, r0.center());
    EXPECT_EQ(tab.raw_text->toPlainText(), QStringLiteral("澳门 特码 02,03 各2.5"));  // at once, from the list
    settle();
    // A click on another row: one request for its lines (the selection's), not a second for the click.
    EXPECT_EQ(server_.request_count("bet_details.php"), 1u);
    ASSERT_EQ(tab.detail_table->rowCount(), 2);
    // The second line, number 03: one bet at 2.50 makes a subtotal of 2.50.
    const QStringList want = {"特码", "03", "2.50", "1", "2.50", "澳门"};
    for (int c = 0; c < 6; ++c) EXPECT_EQ(tab.detail_table->item(1, c)->text(), want[c]) << c;

    // A new bet pushes the selected one down a row: it is found and reloaded.
    const long long n = seed(zhang_, "香港 特码 09 各10");
    tab.on_tab_activated();
    settle();
    ASSERT_EQ(tab._bet_id_at_row(0), n);
    EXPECT_EQ(tab.bets_table->currentRow(), 1);
    EXPECT_EQ(tab._bet_id_at_row(tab.bets_table->currentRow()), b);
    // Two in all: one for the click and one for the reload after the refill.
    EXPECT_EQ(server_.request_count("bet_details.php"), 2u);
    EXPECT_EQ(tab.detail_table->rowCount(), 2);
    EXPECT_EQ(tab.raw_text->toPlainText(), QStringLiteral("澳门 特码 02,03 各2.5"));

    // Each row's buttons act on the bet the row now shows.
    events_->answer_questions(false);
    QTest::mouseClick(action_button(tab.bets_table, 0, BetsTab::_COL_ACTION, QStringLiteral("×")), Qt::LeftButton);
    QTest::mouseClick(action_button(tab.bets_table, 1, BetsTab::_COL_ACTION, QStringLiteral("×")), Qt::LeftButton);
    QTest::mouseClick(action_button(tab.bets_table, 2, BetsTab::_COL_ACTION, QStringLiteral("×")), Qt::LeftButton);
    // The rows are now n, b, a, and each question must name the order of its own row. The log
    // writes the line break as a backslash and an n. Since the answer is no, all three orders
    // stay.
    EXPECT_EQ(events_->events, (QStringList{QStringLiteral("ask:确认\\n确定撤销订单 #%1？").arg(n),
                                            QStringLiteral("ask:确认\\n确定撤销订单 #%1？").arg(b),
                                            QStringLiteral("ask:确认\\n确定撤销订单 #%1？").arg(a)}));

    // Filtered away: the panel empties and no lines are asked for.
    tab.edit_keyword->setText(QStringLiteral("01"));
    tab._run_query();
    settle();
    EXPECT_EQ(tab._bet_id_at_row(0), a);
    EXPECT_TRUE(tab.raw_text->toPlainText().isEmpty());
    EXPECT_EQ(tab.detail_table->rowCount(), 0);
    // Still the two requests from before: emptying the panel needs no reply from the server.
    EXPECT_EQ(server_.request_count("bet_details.php"), 2u);
}

// Only the first CELL_BATCH_ROWS rows get their buttons during a fill; the others follow on later
// turns of the event loop. A refill in between must not leave old buttons on a row that now shows
// another bet, because a click would then undo the wrong order.
TEST_F(Records, RowButtonsPastTheFirstBatchComeOnLaterTurnsAndActOnTheirOwnRow) {
    seed_many(20);
    BetsTab& tab = make_tab();
    auto all_cells = [&] {
        for (int r = 0; r < 20; ++r)
            if (!tab.bets_table->cellWidget(r, BetsTab::_COL_ACTION)) return false;
        return true;
    };
    // Waits until all 20 rows have buttons, so that the refill has old ones to remove.
    ASSERT_TRUE(pump_until(all_cells));
    // A refill that moves every bet down a row.
    Json rows = Json::array({Json{{"id", 9001}, {"customer_name", "张三"}, {"raw_content", "香港 特码 49 各10"},
                                  {"total_amount", 10}}});
    // One new bet goes in front and the last is dropped. The table keeps its 20 rows, but each now
    // shows the bet that stood one row higher.
    for (const Json& bet : tab._bets_cache) rows.push_back(bet);
    rows.erase(rows.end() - 1);
    // Called directly, with no turn of the event loop before the next two loops, so they see the
    // table between the first batch and the later ones.
    tab._fill_bets_table(Json{{"bets", rows}, {"total", 21}}, std::nullopt, QStringLiteral("2026-03-05"), QString());
    // The first rows have their buttons at once; a row further down has none
    // until its own come, never the buttons of the bet it showed before.
    for (int r = 0; r < bets_tab::CELL_BATCH_ROWS; ++r)
        EXPECT_NE(tab.bets_table->cellWidget(r, BetsTab::_COL_ACTION), nullptr) << r;
    for (int r = bets_tab::CELL_BATCH_ROWS; r < 20; ++r)
        EXPECT_EQ(tab.bets_table->cellWidget(r, BetsTab::_COL_ACTION), nullptr) << r;
    ASSERT_TRUE(pump_until(all_cells));
    events_->answer_questions(false);
    // One row of the first batch, the first row after it and the last row of the table.
    for (const int r : {0, bets_tab::CELL_BATCH_ROWS, 19}) {
        QPushButton* undo = action_button(tab.bets_table, r, BetsTab::_COL_ACTION, QStringLiteral("×"));
        ASSERT_NE(undo, nullptr) << r;
        QTest::mouseClick(undo, Qt::LeftButton);
        EXPECT_EQ(events_->events.back(),
                  QStringLiteral("ask:确认\\n确定撤销订单 #%1？").arg(*tab._bet_id_at_row(r)));
    }
}

// The action column belongs to the buttons. A click beside them must neither load lines nor open
// the editor, so both handlers have to return early for that column.
TEST_F(Records, ClicksInTheActionColumnLoadNothingAndADoubleClickThereOpensNothing) {
    seed(zhang_, "香港 特码 01 各10");
    BetsTab& tab = make_tab();
    tab._on_bet_cell_clicked(0, BetsTab::_COL_ACTION);
    tab._on_bet_double_click(0, BetsTab::_COL_ACTION);
    settle();
    EXPECT_EQ(server_.request_count("bet_details.php"), 0u);
    EXPECT_EQ(server_.request_count("get_raw_content.php"), 0u);
    EXPECT_EQ(tab._edit_popup(), nullptr);

    // Clicking the selected row again shows its text and reloads its lines.
    tab._on_bet_cell_clicked(0, BetsTab::_COL_CUSTOMER);
    settle();
    // Taken as the base, so that the check after the second click counts that click alone.
    const std::size_t first = server_.request_count("bet_details.php");
    tab._on_bet_cell_clicked(0, BetsTab::_COL_TIME);
    // Checked before any event is handled: the old lines go as soon as the click is handled, not
    // when the reply comes.
    EXPECT_EQ(tab.detail_table->rowCount(), 0);  // emptied while loading
    settle();
    EXPECT_EQ(server_.request_count("bet_details.php"), first + 1);
    EXPECT_EQ(tab.detail_table->rowCount(), 1);
}

// Two list queries overlap and the first one answers last. Its rows belong to a date no longer
// shown, so they must reach neither the table nor the status line.
TEST_F(Records, AnOlderListReplyArrivingLastIsDropped) {
    seed(zhang_, "香港 特码 01 各10");
    model_.seed_on("2026-03-04", zhang_, "澳门 特码 07 各5", Json::array({records_line("07", 5, "澳门")}));
    model_.seed_on("2026-03-04", zhang_, "澳门 特码 08 各5", Json::array({records_line("08", 5, "澳门")}));
    model_.delay_next("bets_list.php", std::chrono::milliseconds(400), "date=2026-03-05");  // the construction's query
    // The construction's query must still be unanswered when make_tab returns, or there would be
    // no older reply to drop.
    BetsTab& tab = make_tab(false);
    tab.date_edit->setDate(QDate(2026, 3, 4));
    // Waits for the newer reply to be shown; the settle after it then lets the late one arrive.
    ASSERT_TRUE(pump_until([&] { return tab.bets_table->rowCount() == 2; }));
    settle();
    EXPECT_EQ(list_requests().size(), 2u);
    EXPECT_EQ(tab.bets_table->rowCount(), 2);
    EXPECT_EQ(cell(0, BetsTab::_COL_LOTTERY), QStringLiteral("澳门"));
    // The whole list is compared, not just its last entry: the dropped reply must not have written
    // a status even for a moment.
    EXPECT_EQ(statuses_, QStringList{QStringLiteral("共 2 条记录（2026-03-04）")});
}

// A detail reply is shown only if it answers the latest request and its bet is still the one in
// the current row. The three parts below break these conditions in turn: another row clicked, the
// row refilled with another bet, the same row clicked twice.
TEST_F(Records, DetailRepliesOfAnEarlierClickOrOfARefilledRowAreDropped) {
    const long long a = seed(zhang_, "香港 特码 01 各10");
    const long long b = model_.seed(li_, "澳门 特码 02,03 各5",
                                    Json::array({records_line("02", 5, "澳门"), records_line("03", 5, "澳门")}));
    BetsTab& tab = make_tab();
    ASSERT_EQ(tab._bet_id_at_row(1), a);

    // Row 1 (A) answers late, row 0 (B) at once: B's lines stay.
    const std::string of_a = "bet_raw_id=" + std::to_string(a);
    // The filter delays only A's request; B's is answered at once and so overtakes it.
    model_.delay_next("bet_details.php", std::chrono::milliseconds(300), of_a);
    tab._on_bet_cell_clicked(1, BetsTab::_COL_CUSTOMER);
    tab._on_bet_cell_clicked(0, BetsTab::_COL_CUSTOMER);
    settle();
    EXPECT_EQ(server_.request_count("bet_details.php"), 2u);  // one per click
    ASSERT_EQ(tab.detail_table->rowCount(), 2);
    EXPECT_EQ(tab.detail_table->item(0, 1)->text(), QStringLiteral("02"));
    EXPECT_EQ(tab.raw_text->toPlainText(), QStringLiteral("澳门 特码 02,03 各5"));


    // A late reply for B after a refill put A in the current row: dropped,
    // although no newer detail request was made.
    model_.delay_next("bet_details.php", std::chrono::milliseconds(300));
    tab._on_bet_cell_clicked(0, BetsTab::_COL_CUSTOMER);
    // Remembers how many detail requests were made. The count staying the same further down shows
    // that the request number alone would have let B's reply through, so the bet in the row has to
    // be compared too.
    const long long asked = tab._detail_loads.sent();
    // Only A contains "01", so the refill puts it in row 0, where B was when its lines were asked
    // for.
    tab.edit_keyword->setText(QStringLiteral("01"));
    tab._run_query();
    settle();
    EXPECT_EQ(tab._bet_id_at_row(0), a);
    EXPECT_EQ(tab.bets_table->currentRow(), 0);
    EXPECT_EQ(tab._detail_loads.sent(), asked);
    EXPECT_EQ(tab.detail_table->rowCount(), 0);

    // The same row clicked twice: the first click's late reply is dropped
    // although its bet is still in the current row.
    ASSERT_EQ(tab._bet_id_at_row(0), a);
    model_.delay_next("bet_details.php", std::chrono::milliseconds(300));
    const std::size_t before = server_.request_count("bet_details.php");
    tab._on_bet_cell_clicked(0, BetsTab::_COL_CUSTOMER);
    // The first request must have reached the server before the reply is swapped. Otherwise it
    // could pick up the 99 meant for the second click, and the test would prove nothing.
    ASSERT_TRUE(pump_until([&] { return server_.request_count("bet_details.php") == before + 1; }));
    server_.reply("GET", "bet_details.php",
                  testdouble::Reply::ok({{"details", Json::array({records_line("99", 5, "澳门")})}}));
    tab._on_bet_cell_clicked(0, BetsTab::_COL_CUSTOMER);
    settle();
    ASSERT_EQ(tab.detail_table->rowCount(), 1);
    // 99 came with the second click; 01 here would mean that the late first reply had overwritten
    // it.
    EXPECT_EQ(tab.detail_table->item(0, 1)->text(), QStringLiteral("99"));
    (void)b;
}

// A refusal by the server is told to the user, while an exception of another kind gives no tip. In
// both cases what the list already supplied stays on screen.
TEST_F(Records, RefusedDetailsWarnOnceAndOtherFailuresShowNothing) {
    seed(zhang_, "香港 特码 01 各10");
    BetsTab& tab = make_tab();
    // The refusal carries no message, so the tip has to fall back on a text of its own.
    server_.reply("GET", "bet_details.php", testdouble::Reply::json(Json{{"success", false}}));
    tab._on_bet_cell_clicked(0, BetsTab::_COL_CUSTOMER);
    settle();
    EXPECT_EQ(tips(), QStringList{QStringLiteral("tip:明细加载失败|查询明细失败")});
    EXPECT_EQ(tab.raw_text->toPlainText(), QStringLiteral("香港 特码 01 各10"));
    EXPECT_EQ(tab.detail_table->rowCount(), 0);

    // A failure that is no ApiError: no tip, the rows stay; the status line
    // says the list's load failed (never the count of the load before it).
    QStringList before = statuses_;
    // Both handlers are called directly, because no server reply is needed to raise an exception
    // that isn't an ApiError.
    tab._on_list_failed(std::make_exception_ptr(std::runtime_error("boom")));
    tab._on_detail_failed(std::make_exception_ptr(std::runtime_error("boom")));
    settle();
    EXPECT_EQ(tips().size(), 1);
    // Only one new status is expected although two handlers ran: the detail failure writes none.
    before << QStringLiteral("记录加载失败");
    EXPECT_EQ(statuses_, before);
    EXPECT_EQ(tab.bets_table->rowCount(), 1);
}

// The mirror is the local copy of earlier replies, filled here by the first load. A plain query
// may fall back on it, but activation asks for fresh data and drops the copy, so the same refusal
// then becomes visible.
TEST_F(Records, ARefusedListShowsTheMirrorsCopyUntilActivationDropsIt) {
    // The store has to be open before the tab is built, or its first load would leave no copy
    // behind.
    open_store();
    seed(zhang_, "香港 特码 01 各10");
    seed(li_, "澳门 特码 02 各10", 10, "澳门");
    BetsTab& tab = make_tab();
    ASSERT_EQ(tab.bets_table->rowCount(), 2);

    server_.reply("GET", "bets_list.php", testdouble::Reply::fail("服务器维护中", "MAINTENANCE"));
    // Clears the short-lived cache, so that the query reaches the refusing server and the mirror
    // has to answer.
    data_cache::cache_invalidate();
    tab._run_query();
    settle();
    // The mirror answers like the server: same rows, no mark, no tip.
    EXPECT_EQ(tab.bets_table->rowCount(), 2);
    EXPECT_EQ(last_status(), QStringLiteral("共 2 条记录（2026-03-05）"));
    EXPECT_TRUE(tips().isEmpty());

    tab.on_tab_activated();
    settle();
    EXPECT_EQ(tips(), QStringList{QStringLiteral("tip:加载失败|服务器维护中")});
    EXPECT_EQ(tab.bets_table->rowCount(), 2);  // what was shown stays
}

// Lines seen once stay readable when the server is busy. Only a bet whose lines were loaded before
// can profit from this, which is why the first click comes before the 503.
TEST_F(Records, OfflineTheLinesLoadedBeforeComeFromTheMirrorWithoutATip) {
    open_store();
    seed(zhang_, "香港 特码 01 各10");
    BetsTab& tab = make_tab();
    tab._on_bet_cell_clicked(0, BetsTab::_COL_CUSTOMER);
    settle();
    ASSERT_EQ(tab.detail_table->rowCount(), 1);

    server_.reply("GET", "bet_details.php", testdouble::Reply::raw(503, "busy"));
    tab._on_bet_cell_clicked(0, BetsTab::_COL_CUSTOMER);
    settle();
    EXPECT_EQ(tab.detail_table->rowCount(), 1);
    EXPECT_EQ(tab.detail_table->item(0, 1)->text(), QStringLiteral("01"));
    EXPECT_TRUE(tips().isEmpty());

    // Activation drops the stored lines: the kept bet's reload now warns.
    tab.on_tab_activated();
    settle();
    // The list still loads and the bet stays selected, but with its stored lines dropped nothing
    // is left to show. The single tip is therefore the one about the details.
    EXPECT_EQ(tab.detail_table->rowCount(), 0);
    ASSERT_EQ(tips().size(), 1);
    EXPECT_TRUE(tips()[0].startsWith(QStringLiteral("tip:明细加载失败|"))) << tips()[0].toStdString();
}

// Pins the texts, widths and column order that users see. The loops read columns by number, so
// moving a column fails here even if the _COL_ constants move with it.
TEST_F(Records, TheLayoutFollowsTheToolbarOrderAndTheDetailColumns) {
    BetsTab& tab = make_tab();
    EXPECT_EQ(tab.date_edit->date(), kRecordsDay);
    EXPECT_EQ(tab.edit_keyword->placeholderText(), QStringLiteral("原下注内容关键词"));
    EXPECT_TRUE(tab.edit_keyword->isClearButtonEnabled());
    // The width is checked as a lower bound, so a wider field also passes.
    EXPECT_GE(tab.edit_keyword->minimumWidth(), 180);
    EXPECT_TRUE(tab.raw_text->isReadOnly());
    EXPECT_EQ(tab.raw_text->maximumHeight(), 100);
    QStringList heads;
    for (int c = 0; c < 6; ++c) heads << tab.detail_table->horizontalHeaderItem(c)->text();
    EXPECT_EQ(heads, (QStringList{"玩法", "内容", "单注", "注数", "小计", "彩种"}));
    heads.clear();
    for (int c = 0; c < 6; ++c) heads << tab.bets_table->horizontalHeaderItem(c)->text();
    EXPECT_EQ(heads, (QStringList{"客户", "类型", "彩种", "金额", "时间", "操作"}));
    EXPECT_EQ(tab.bets_table->columnWidth(BetsTab::_COL_ACTION), 70);
}

}  // namespace
