// Undo of a stored bet from the records tab and the clearing of the tenant's
// business data: the questions, refusals, an unreachable server and the
// order of what a success does. Against the bets double.
#include "tests/ui/support_records.h"
#include "tests/ui/support_undo_endings.h"

#include <QDir>
#include <QElapsedTimer>

using namespace testsupport;

namespace {

using UndoClear = RecordsTest;

// One row of a table-driven test, looped over by the refusal tests for undo and for clearing.
// agree is the answer given to the confirmation question, and a row that declines needs no canned
// reply because no request should go out. The clearing test also reads name to choose its
// expectations.
struct Case {
    const char* name;
    bool agree;
    testdouble::Reply reply;  // of undo_bet.php / clear_data.php; status 0: the model answers
    const char* tip;          // "" for none
};

// The rows share one tab, one server and one seeded order, so an earlier row must leave the order
// in place for the next.
TEST_F(UndoClear, UndoAsksFirstAndReportsRefusalsWithTheServersTextOrItsOwn) {
    const Case cases[] = {
        {"cancelled", false, testdouble::Reply{0}, ""},
        {"refused without message", true, testdouble::Reply::json(Json{{"success", false}}), "tip:错误|撤销失败"},
        {"refused with message", true, testdouble::Reply::fail("订单已结算，不能撤销"), "tip:错误|订单已结算，不能撤销"},
    };
    const long long id = seed(zhang_, "香港 特码 01 各10");
    BetsTab& tab = make_tab();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reply.status) server_.reply("POST", "undo_bet.php", c.reply);
        events_->events.clear();
        events_->answer_questions(c.agree);
        // Baselines are taken anew for each row because requests and statuses pile up across the
        // loop; the checks below compare against them, not against fixed totals.
        const QStringList before = statuses_;
        const std::size_t lists = list_requests().size();
        const std::size_t undos = server_.request_count("undo_bet.php");
        tab._on_undo_row(id);
        settle();
        ASSERT_FALSE(events_->events.isEmpty());
        EXPECT_EQ(events_->events[0], QStringLiteral("ask:确认\\n确定撤销订单 #%1？").arg(id));
        // Declining sends nothing and agreeing sends exactly one request: counting from 0, the
        // three rows end at 0, 1 and 2.
        EXPECT_EQ(server_.request_count("undo_bet.php"), undos + (c.agree ? 1 : 0));
        EXPECT_EQ(list_requests().size(), lists);  // nothing reloaded
        EXPECT_EQ(statuses_, before);
        EXPECT_EQ(tips(), c.tip[0] ? QStringList{QString::fromUtf8(c.tip)} : QStringList{});
    }
    EXPECT_EQ(model_.order_count(), 1u);
}

// An undo that went out and heard no answer of its endpoint (a gateway's
// page, a missing route's word) may be done: it says so, with no page text,
// in an outcome that stays, and the list reloads to show what the server
// holds. The endpoint's own refusal keeps its words.
TEST_F(UndoClear, AnUndoWithoutItsEndpointsAnswerSaysItsOutcomeIsUnknownAndReloads) {
    // The model's own handler is kept before the loop replaces it, because it is needed twice in
    // each pass: wrapped by undo_answering, and put back for the cleanup undo.
    const testdouble::Handler model = server_.handler("POST", "undo_bet.php");
    ASSERT_TRUE(model);
    const auto endings = undo_endings();
    for (const auto& c : endings) {
        SCOPED_TRACE(c.name);
        const long long id = seed(zhang_, "香港 特码 01 各10");
        data_cache::cache_invalidate();  // seeded behind the program's back
        BetsTab& tab = make_tab();
        // Each pass must start from a single row; this relies on the previous pass having emptied
        // the model.
        ASSERT_EQ(tab.bets_table->rowCount(), 1);
        server_.on("POST", "undo_bet.php", undo_answering(model, c));
        events_->events.clear();
        events_->answer_questions(true);
        const std::size_t lists = list_requests().size();
        tab._on_undo_row(id);
        settle();
        if (!c.unknown) {
            EXPECT_EQ(tips(), QStringList{QStringLiteral("tip:错误|") + QString::fromUtf8(c.words)});
            EXPECT_EQ(list_requests().size(), lists);
        } else {
            EXPECT_EQ(tips(), QStringList{QStringLiteral("tip:") + kUndoUnknownTitle + QStringLiteral("|") +
                                          kUndoUnknownText});
            if (const QString shots = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR"); !shots.isEmpty()) {
                QDir().mkpath(shots);
                FloatingTip* shown = app_message::current_outcome(kUndoUnknownTitle);
                // The file number is the ending's zero-based position, worked out from its
                // address, so c must stay a reference into endings; the first ending gives
                // records_undo_unknown_0.png.
                window_->grab().save(QDir(shots).filePath(QStringLiteral("records_undo_unknown_%1.png").arg(&c - endings.data())));
                if (shown)
                    shown->grab().save(
                        QDir(shots).filePath(QStringLiteral("records_undo_unknown_tip_%1.png").arg(&c - endings.data())));
            }
            expect_undo_unknown_stays(window_.get());
            EXPECT_GT(list_requests().size(), lists);
        }
        // done_first marks an ending where the order was removed although no usable answer came
        // back: the reloaded list and the model then both hold 0, otherwise both still hold 1.
        EXPECT_EQ(tab.bets_table->rowCount(), c.done_first ? 0 : 1);
        EXPECT_EQ(model_.order_count(), c.done_first ? 0u : 1u);
        if (FloatingTip* t = FloatingTip::_active) t->hide();
        // The unknown outcome is meant to stay on screen, so it is hidden by hand; otherwise the
        // next pass could find this one's message.
        if (FloatingTip* t = app_message::current_outcome(kUndoUnknownTitle)) t->hide();
        // With the plain handler back, an order that survived the ending is undone for real, still
        // under the agreeing answer set above, so the next pass seeds into an empty model.
        server_.on("POST", "undo_bet.php", model);
        if (model_.order_count()) {
            tab._on_undo_row(id);
            settle();
        }
        ASSERT_EQ(model_.order_count(), 0u);
        events_->events.clear();
    }
}

TEST_F(UndoClear, ASuccessfulUndoSendsTheIdReloadsAndSaysSo) {
    // The later order is listed on top, so the click on row 0 must send the id of gone and leave
    // keep.
    const long long keep = seed(zhang_, "香港 特码 01 各10");
    const long long gone = seed(li_, "澳门 特码 02 各10", 10, "澳门");
    BetsTab& tab = make_tab();
    events_->answer_questions(true);
    QTest::mouseClick(action_button(tab.bets_table, 0, BetsTab::_COL_ACTION, QStringLiteral("×")), Qt::LeftButton);
    settle();
    ASSERT_EQ(server_.request_count("undo_bet.php"), 1u);
    EXPECT_EQ(server_.requests("undo_bet.php")[0].json(), (Json{{"raw_id", gone}}));
    ASSERT_EQ(tab.bets_table->rowCount(), 1);
    EXPECT_EQ(tab._bet_id_at_row(0), keep);
    // Only the last two statuses are compared, since loading the tab may have added earlier ones;
    // their order shows that the undo is announced before the reload's summary.
    EXPECT_EQ(statuses_.mid(statuses_.size() - 2),
              (QStringList{QStringLiteral("已撤销订单 #%1").arg(gone), QStringLiteral("共 1 条记录（2026-03-05）")}));
    EXPECT_TRUE(tips().isEmpty());
}

TEST_F(UndoClear, AnUndoOrAClearingAgainstAnUnreachableServerFailsAndQueuesNothing) {
    open_store();
    const long long id = seed(zhang_, "香港 特码 01 各10");
    // The tab is filled while the double still answers; only then is the session pointed at the
    // listener, so the row checked at the end was really loaded.
    BetsTab& tab = make_tab();
    testdouble::BlackholeListener hole;
    // Resetting first destroys the old session before the new one is built; a plain assignment
    // would have both alive for a moment.
    session_.reset();
    session_ = std::make_unique<ServiceSession>(hole.api_base(), "tok");
    events_->answer_questions(true);
    QElapsedTimer t;
    t.start();
    tab._on_undo_row(id);
    // The wait is longer than the limit checked next, so a tip that arrives after 6 s fails on the
    // elapsed time and not as a missing tip.
    ASSERT_TRUE(pump_until([&] { return !tips().isEmpty(); }, std::chrono::seconds(8)));
    EXPECT_LT(t.elapsed(), 5000);  // the connection is given 2 s
    EXPECT_TRUE(tips()[0].startsWith(QStringLiteral("tip:错误|"))) << tips()[0].toStdString();
    EXPECT_TRUE(local_store::outbox_list_pending().empty());
    EXPECT_EQ(tab.bets_table->rowCount(), 1);
}

// A refusal calls nothing back; a clearing whose answer is lost (a gateway's
// page) may have been made: it says so and the lists are read again.
TEST_F(UndoClear, ClearingAsksOnTwoLinesAndReportsRefusalsAndLostAnswers) {
    const Case cases[] = {
        {"cancelled", false, testdouble::Reply{0}, ""},
        {"refused without message", true, testdouble::Reply::json(Json{{"success", false}}), "tip:错误|清空失败"},
        {"gateway down", true, testdouble::Reply::raw(502, "<html>Bad Gateway</html>", "text/html"),
         "tip:清空业务数据结果未知|*"},
    };
    seed(zhang_, "香港 特码 01 各10");
    BetsTab& tab = make_tab();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reply.status) server_.reply("POST", "clear_data.php", c.reply);
        events_->events.clear();
        events_->answer_questions(c.agree);
        int called = 0;
        const std::size_t lists = list_requests().size();
        // The callback holds a reference to called, which lives for one pass only, so settle must
        // let the clearing finish before the pass ends.
        tab.clear_data([&] { ++called; });
        settle();
        ASSERT_FALSE(events_->events.isEmpty());
        EXPECT_EQ(events_->events[0],
                  QStringLiteral("ask:危险操作\\n将清空所有下单、特码汇总、开奖结算数据，保留客户与配置。\\n确定继续？"));
        // The expectation hangs on the row's name, so renaming that row in the table means
        // changing this text too.
        const bool unknown = std::string_view(c.name) == "gateway down";
        EXPECT_EQ(called, unknown ? 1 : 0);
        EXPECT_EQ(list_requests().size(), lists + (unknown ? 1 : 0));
        // expect_events accepts a trailing * as a wildcard, so the gateway row fixes the tip's
        // title but not its text.
        expect_events(tips(), c.tip[0] ? QStringList{QString::fromUtf8(c.tip)} : QStringList{});
    }
    EXPECT_EQ(model_.order_count(), 1u);
    EXPECT_EQ(model_.clear_count(), 0);
}

TEST_F(UndoClear, ASuccessfulClearingReloadsThenCallsBackThenTellsTheUser) {
    seed(zhang_, "香港 特码 01 各10");
    seed(li_, "澳门 特码 02 各10", 10, "澳门");
    BetsTab& tab = make_tab();
    events_->answer_questions(true);
    std::size_t lists_at_callback = 0;
    // Starting at -1 keeps a callback that never ran from passing the check for 0 tips.
    int tips_at_callback = -1;
    const std::size_t lists = list_requests().size();
    tab.clear_data([&] {
        events_->add(QStringLiteral("on_success"));
        tips_at_callback = static_cast<int>(tips().size());
        // This is compared with the same counter after settling; equal values mean that no further
        // list load began once the callback had run.
        lists_at_callback = tab._list_loads.sent();
    });
    settle();
    EXPECT_EQ(model_.clear_count(), 1);
    EXPECT_EQ(server_.requests("clear_data.php")[0].body, std::string());
    // The reload had been started when the callback ran; the tip came after it.
    EXPECT_EQ(lists_at_callback, static_cast<std::size_t>(tab._list_loads.sent()));
    EXPECT_EQ(tips_at_callback, 0);
    expect_events(events_->events, {"ask:*", "on_success", "tip:完成|业务数据已清空"});
    EXPECT_EQ(list_requests().size(), lists + 1);
    EXPECT_EQ(tab.bets_table->rowCount(), 0);
    EXPECT_TRUE(statuses_.contains(QStringLiteral("业务数据已清空")));

    // Without a callback the same steps run.
    events_->events.clear();
    tab.clear_data({});
    settle();
    // The count goes from 1 to 2 because the model is shared with the first clearing; a clearing
    // of already empty data is still sent and reported.
    EXPECT_EQ(model_.clear_count(), 2);
    expect_events(events_->events, {"ask:*", "tip:完成|业务数据已清空"});
}

}  // namespace
