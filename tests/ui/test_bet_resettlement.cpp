// Saving an edited bet and settling it again, against the test double over
// 127.0.0.1: the messages in order, the refreshes and the business-data
// version for every outcome, and screens or pop-ups destroyed meanwhile.
#include <gtest/gtest.h>

#include <QHideEvent>
#include <QWidget>
#include <memory>
#include <optional>

#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/data_cache.h"
#include "services/results_service.h"
#include "tests/services/support_event_wait.h"
#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_server.h"
#include "tests/support/service_session.h"
#include "tests/ui/support_edit_recorder.h"
#include "ui/panels/app_message.h"
#include "ui/panels/floating_message.h"
#include "ui/resettlement/bet_resettlement.h"

using testdouble::FakeBetsModel;
using testdouble::FakeServer;
using testdouble::Reply;
using testsupport::EventLog;
using testsupport::expect_events;
using testsupport::pump_until;
using Json = nlohmann::ordered_json;

namespace {

// A pop-up with every capability, or without note_odds_saved.
class RecordingPopup : public QWidget, public bet_resettlement::SavePopup {
public:
    // The log is kept by reference and written to from virtual calls, so it must outlive the
    // pop-up. Callers declare it first for that reason.
    RecordingPopup(EventLog& log, bool with_note) : log_(log), with_note_(with_note) {}
    // The two flags are public so that a test can set them before the save and read them after it.
    // The code under test reaches them through the pointers returned below.
    bool keep_open = false;
    bool quiet = false;
    bool* keep_open_after_save_flag() override { return &keep_open; }
    bool* quiet_save_flag() override { return &quiet; }
    bool has_set_saving() const override { return true; }
    void set_saving(bool saving, const QString& message) override {
        // With an empty message the pattern leaves a trailing space. Trimming it turns the end of
        // saving into exactly "popup:saving 0", the text of SAVED.
        log_.add(QStringLiteral("popup:saving %1 %2").arg(saving ? 1 : 0).arg(message).trimmed());
    }
    // Tells the caller whether note_odds_saved may be used, which is the one capability that
    // differs between the two kinds of pop-up.
    bool has_note_odds_saved() const override { return with_note_; }
    void note_odds_saved() override { log_.add(QStringLiteral("popup:note")); }

protected:
    // Logging the hide event puts the closing of the pop-up in order with the question, the
    // refresh and the tips.
    void hideEvent(QHideEvent* e) override {
        log_.add(QStringLiteral("popup:hide"));
        QWidget::hideEvent(e);
    }

private:
    EventLog& log_;
    bool with_note_;
};

// With none, a null pointer is passed as the edit pop-up. without_note keeps the pop-up but takes
// the note capability away.
enum class Popup { full, without_note, none };

// One outcome: what the server and the clerk answer, then what must be seen. The rows fill it by
// position, so a field added or moved here shifts the values in rows() that come after it.
struct Row {
    const char* name;
    std::optional<Reply> update_reply;  // none: the bets model answers
    bool network_down = false;
    bool settled = false;                // the model's order is of a settled draw
    bool yes = true;                     // answer to the question
    std::optional<Reply> results_reply;  // none: the bets model answers
    Popup popup = Popup::full;
    bool keep_open = false;  // and quiet
    bool with_status = true;
    // The full sequence of logged events, so a missing, extra or misplaced one fails the row.
    QStringList want;
    int refreshes;
    // By how much the business-data version must grow: one for a saved or unknown edit and one
    // more for a successful resettlement.
    long long bumps;
    // Counts the requests sent to results.php, including one that the server refuses.
    std::size_t resettlements;
};

const QString SAVING = QStringLiteral("popup:saving 1 正在保存修改，请稍候…");
const QString STATUS_SAVING = QStringLiteral("status:正在保存修改…");
const QString SAVED = QStringLiteral("popup:saving 0");

// A reply to an edit that asks for a resettlement and has all the fields one needs. Entries of
// extra replace fields of the same name, so a row can spoil a single field and leave the rest
// valid.
Json settled_reply(Json extra) {
    Json r = {{"success", true},
              {"message", "订单已修改"},
              {"resettlement_needed", true},
              {"resettlement_message", "  该期已结算  "},
              {"draw_records", Json::array({{{"lottery_type", "香港"}}})},
              {"draw_date", "2026-01-01"},
              {"bet_raw_id", 1001},
              {"old_bet_detail_ids", Json::array({100101})}};
    for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
    return r;
}

// The log writes a line break as a backslash and an n, hence the doubled backslashes. The
// explanation stands here without the blanks that the reply has around it.
const QString ASK = QStringLiteral("ask:重新结算\\n修改成功！\\n\\n该期已结算\\n\\n是否要重新结算？");
const QString MODIFIED_STATUS = QStringLiteral("status:已修改订单 #1001：订单已修改");
const QString MODIFIED_TIP = QStringLiteral("tip:修改成功|订单已修改");
// The title is also the key by which current_outcome finds the lasting message, so it is kept
// apart from the text.
const QString UNKNOWN_TITLE = QStringLiteral("修改订单结果未知");
const QString UNKNOWN_TEXT = QStringLiteral("没有收到服务器对这次修改订单的答复。订单可能已修改：请先刷新列表核对；原样再次提交不会重复。");
const QString UNKNOWN_TIP = QStringLiteral("tip:") + UNKNOWN_TITLE + QStringLiteral("|") + UNKNOWN_TEXT;

// The rows share a pattern: saving is shown first and ended before anything else happens, and the
// pop-up closes before the question. With a declined or incomplete resettlement, the edit still
// completes like a plain save.
std::vector<Row> rows() {
    std::vector<Row> r;
    // The server gave a definite no, so nothing has changed: the pop-up stays open for another
    // try, without a refresh or a new data version.
    r.push_back({"refused",
                 Reply::fail("订单已锁定"),
                 false,
                 false,
                 true,
                 {},
                 Popup::full,
                 false,
                 true,
                 {SAVING, STATUS_SAVING, SAVED, "tip:修改失败|订单已锁定"},
                 0,
                 0,
                 0});
    // A 500 without the endpoint's envelope answers nothing about the edit:
    // unknown, and the list is read again.
    r.push_back({"server_error",
                 Reply::raw(500, "oops"),
                 false,
                 false,
                 true,
                 {},
                 Popup::full,
                 false,
                 true,
                 {SAVING, STATUS_SAVING, SAVED, UNKNOWN_TIP, "refresh"},
                 1,
                 1,
                 0});
    // Here the connection itself cannot be made, so the edit did not reach the server. That makes
    // it a plain failure, unlike the unknown result above. The error text depends on the system,
    // hence the star.
    r.push_back({"network_error",
                 std::nullopt,
                 true,
                 false,
                 true,
                 {},
                 Popup::full,
                 false,
                 true,
                 {SAVING, STATUS_SAVING, SAVED, "tip:修改失败|*"},
                 0,
                 0,
                 0});
    // An empty message from the server gives way to the default text, in the status line as well
    // as in the tip.
    r.push_back({"saved_empty_message",
                 Reply::ok({{"message", ""}}),
                 false,
                 false,
                 true,
                 {},
                 Popup::full,
                 false,
                 true,
                 {SAVING, STATUS_SAVING, SAVED, "popup:hide", "refresh", "status:已修改订单 #1001：下单内容修改成功",
                  "tip:修改成功|下单内容修改成功"},
                 1,
                 1,
                 0});
    // No canned reply, so the double really applies the edit and its own message is the one shown.
    r.push_back({"saved_with_message",
                 std::nullopt,
                 false,
                 false,
                 true,
                 {},
                 Popup::full,
                 false,
                 true,
                 {SAVING, STATUS_SAVING, SAVED, "popup:hide", "refresh", MODIFIED_STATUS, MODIFIED_TIP},
                 1,
                 1,
                 0});
    // The refresh waits for the answer to the question. A no then leads to the same status and tip
    // as a save that asked nothing.
    r.push_back({"declined",
                 std::nullopt,
                 false,
                 true,
                 false,
                 {},
                 Popup::full,
                 false,
                 true,
                 {SAVING, STATUS_SAVING, SAVED, "popup:hide", ASK, "refresh", MODIFIED_STATUS, MODIFIED_TIP},
                 1,
                 1,
                 0});
    // Incomplete: the completion runs, and the warning is the last tip.
    const QStringList incomplete = {SAVING,          STATUS_SAVING, SAVED,
                                    "popup:hide",    ASK,           "refresh",
                                    MODIFIED_STATUS, MODIFIED_TIP,  "tip:重新结算|重新结算参数不完整"};
    // The clerk says yes, but there is no draw to settle again. No request goes to results.php,
    // and the edit is still reported as saved.
    r.push_back({"incomplete_no_records",
                 Reply::json(settled_reply({{"draw_records", Json::array()}})),
                 false,
                 false,
                 true,
                 {},
                 Popup::full,
                 false,
                 true,
                 incomplete,
                 1,
                 1,
                 0});
    r.push_back({"incomplete_empty_date",
                 Reply::json(settled_reply({{"draw_date", ""}})),
                 false,
                 false,
                 true,
                 {},
                 Popup::full,
                 false,
                 true,
                 incomplete,
                 1,
                 1,
                 0});
    // A negative id is refused, while the zero in resettled_without_message_nor_raw_id goes ahead.
    r.push_back({"incomplete_negative_raw_id",
                 Reply::json(settled_reply({{"bet_raw_id", -5}})),
                 false,
                 false,
                 true,
                 {},
                 Popup::full,
                 false,
                 true,
                 incomplete,
                 1,
                 1,
                 0});
    // The refresh is held back until the second answer, so the list is read once, after both
    // changes. The tip about the edit is left out in favour of the one about the resettlement.
    const QStringList resettled = {SAVING,
                                   STATUS_SAVING,
                                   SAVED,
                                   "popup:hide",
                                   ASK,
                                   "status:正在重新结算，请稍候…",
                                   "refresh",
                                   "status:订单 #1001 已修改并重新结算",
                                   "tip:重新结算成功|已重新结算 1 单"};
    // Two version steps for one refresh: the edit and the resettlement each change the business
    // data.
    r.push_back({"resettled", std::nullopt, false, true, true, {}, Popup::full, false, true, resettled, 1, 2, 1});
    // With no usable id in the reply, the status still names #1001, the bet that was submitted.
    // The empty answer to the resettlement gives the default success text in the tip.
    r.push_back({"resettled_without_message_nor_raw_id",
                 Reply::json(settled_reply({{"bet_raw_id", 0}})),
                 false,
                 false,
                 true,
                 Reply::ok({}),
                 Popup::full,
                 false,
                 true,
                 {SAVING, STATUS_SAVING, SAVED, "popup:hide", ASK, "status:正在重新结算，请稍候…", "refresh",
                  "status:订单 #1001 已修改并重新结算", "tip:重新结算成功|重新结算成功"},
                 1,
                 2,
                 1});
    // The edit stands even though settling again failed, so the list is still refreshed and the
    // version still moves by one. The failure tip comes before that refresh.
    r.push_back({"resettlement_failed",
                 std::nullopt,
                 false,
                 true,
                 true,
                 Reply::fail("结算服务忙"),
                 Popup::full,
                 false,
                 true,
                 {SAVING, STATUS_SAVING, SAVED, "popup:hide", ASK, "status:正在重新结算，请稍候…",
                  "tip:重新结算失败|结算服务忙", "refresh"},
                 1,
                 1,
                 1});
    // The pop-up is told that the odds were saved instead of being hidden, and the success tip is
    // dropped. The status line remains as the sign of success.
    r.push_back({"quiet_keep_open",
                 std::nullopt,
                 false,
                 false,
                 true,
                 {},
                 Popup::full,
                 true,
                 true,
                 {SAVING, STATUS_SAVING, SAVED, "popup:note", "refresh", MODIFIED_STATUS},
                 1,
                 1,
                 0});
    // Quiet silences the tip about the edit but not the question, nor the result of the
    // resettlement that follows.
    r.push_back({"quiet_keep_open_still_asks",
                 std::nullopt,
                 false,
                 true,
                 true,
                 {},
                 Popup::full,
                 true,
                 true,
                 {SAVING, STATUS_SAVING, SAVED, "popup:note", ASK, "status:正在重新结算，请稍候…", "refresh",
                  "status:订单 #1001 已修改并重新结算", "tip:重新结算成功|已重新结算 1 单"},
                 1,
                 2,
                 1});
    // Without the note capability nothing takes its place in the log, and there is no hide event
    // either, so the pop-up simply stays open.
    r.push_back({"keep_open_without_note",
                 std::nullopt,
                 false,
                 false,
                 true,
                 {},
                 Popup::without_note,
                 true,
                 true,
                 {SAVING, STATUS_SAVING, SAVED, "refresh", MODIFIED_STATUS},
                 1,
                 1,
                 0});
    // Both the pop-up and the status callback are optional. The question, the refresh and the tip
    // do not depend on them.
    r.push_back({"no_popup_no_status",
                 std::nullopt,
                 false,
                 true,
                 true,
                 {},
                 Popup::none,
                 false,
                 false,
                 {ASK, "refresh", "tip:重新结算成功|已重新结算 1 单"},
                 1,
                 2,
                 1});
    return r;
}

class Resettle : public ::testing::Test {
protected:
    // The order of these members matters: the model is built on the server and must be destroyed
    // before it, and members are destroyed in reverse order.
    FakeServer server;
    FakeBetsModel model{server};
    // Held by pointer because a test has to end the session and start another one halfway through.
    std::unique_ptr<testsupport::ServiceSession> session;
    std::shared_ptr<bet_service::BetService> bets = std::make_shared<bet_service::BetService>();
    std::shared_ptr<ResultsService> results = std::make_shared<ResultsService>();
    long long bet_id = 0;

    void SetUp() override {
        bet_id = model.seed(7, "香港 特码 01 10",
                            Json::array({{{"lottery_type", "香港"},
                                          {"bet_type", "特码"},
                                          {"bet_data", "01"},
                                          {"amount", 10},
                                          {"count", 1},
                                          {"total", 10}}}));
        session = std::make_unique<testsupport::ServiceSession>(server.api_base(), "tok");
    }
    void TearDown() override {
        // A worker may still be using the session, so the running ones are waited for before it is
        // taken away.
        pump_until([] { return api_worker::live_worker_count() == 0; });
        session.reset();
    }
};

TEST_F(Resettle, EveryOutcomeShowsItsMessagesInOrder) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        // The server is shared by all rows, so without this the request counts would include those
        // of earlier rows.
        server.clear_requests();
        FakeBetsModel fresh_model(server);  // handlers of a fresh model for every row
        const long long id = fresh_model.seed(7, "香港 特码 01 10",
                                              Json::array({{{"lottery_type", "香港"},
                                                            {"bet_type", "特码"},
                                                            {"bet_data", "01"},
                                                            {"amount", 10},
                                                            {"count", 1},
                                                            {"total", 10}}}));
        // The expected texts and ids are written for 1001, and its detail line for 100101, so
        // another number would fail the rows for the wrong reason.
        ASSERT_EQ(id, 1001);
        // The blanks around the text are deliberate: the question must show it without them.
        if (row.settled) fresh_model.mark_settled(id, "  该期已结算  ");
        // Canned replies go in after the fresh model, which installs its own handlers for the same
        // routes and would otherwise replace them.
        if (row.update_reply) server.reply("POST", "update_bet.php", *row.update_reply);
        if (row.results_reply) server.reply("POST", "results.php", *row.results_reply);
        std::unique_ptr<testsupport::ServiceSession> down;
        if (row.network_down) {
            // The old session ends before the new one begins. The new one points at a local port
            // where nothing listens, so the connection is refused at once instead of timing out.
            session.reset();
            down = std::make_unique<testsupport::ServiceSession>(
                "http://127.0.0.1:" + std::to_string(testdouble::unused_local_port()) + "/api/desktop", "tok");
        }

        // Declared before the pop-up, which writes to it, so it is destroyed after it.
        EventLog log;
        log.answer_questions(row.yes);
        QWidget screen;
        screen.show();
        std::unique_ptr<RecordingPopup> popup;
        if (row.popup != Popup::none) {
            popup = std::make_unique<RecordingPopup>(log, row.popup == Popup::full);
            popup->keep_open = row.keep_open;
            // The table has one column for both flags, so a row that keeps the pop-up open is also
            // quiet.
            popup->quiet = row.keep_open;
            popup->show();
        }
        int refreshes = 0;
        bet_resettlement::SubmitOptions o;
        // get() on the empty pointer gives null, which is how the row without a pop-up is passed
        // on.
        o.edit_popup = popup.get();
        if (row.with_status) o.on_status = [&](const QString& s) { log.add(QStringLiteral("status:") + s); };
        o.on_refresh = [&] {
            ++refreshes;
            log.add(QStringLiteral("refresh"));
        };
        // The version keeps growing from row to row, so the difference is checked and not the
        // value.
        const long long v0 = data_cache::business_data_version();
        bet_resettlement::submit_bet_update_async(&screen, bets, id, QStringLiteral("香港 特码 01 20"), 7, results,
                                                  Json::array({{{"id", 100101}, {"odds", 47.5}}}), o);
        // No events have been pumped yet, so the flags must have been cleared inside the call
        // itself and not when the answer came.
        if (popup) {
            EXPECT_FALSE(popup->keep_open);  // read and cleared when the save starts
            EXPECT_FALSE(popup->quiet);
        }
        ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));
        // A short extra pump gives events still queued after the last worker a chance to run, so a
        // late tip or a second refresh is also caught.
        testsupport::pump_for(std::chrono::milliseconds(20));
        expect_events(log.events, row.want);
        EXPECT_EQ(refreshes, row.refreshes);
        EXPECT_EQ(data_cache::business_data_version() - v0, row.bumps);
        EXPECT_EQ(server.request_count("results.php"), row.resettlements);
        // The model records a resettlement only when its own handler ran. A canned reply bypasses
        // it and leaves nothing to look at.
        if (row.resettlements == 1 && !row.results_reply) {
            const Json body = fresh_model.resettlements().at(0);
            EXPECT_EQ(body["bet_raw_id"], 1001);
            EXPECT_EQ(body["draw_date"], "2026-01-01");
            // The id of the detail line from before the edit, which the second request has to pass
            // on from the answer to the first.
            EXPECT_EQ(body["old_bet_detail_ids"], Json::array({100101}));
        }
        if (down) {
            // Ended first, so the working session for the next row does not overlap with it.
            down.reset();
            session = std::make_unique<testsupport::ServiceSession>(server.api_base(), "tok");
        }
        // The unknown-result message does not go away by itself, so it would still be up during
        // the next row.
        if (FloatingTip* t = app_message::current_outcome(UNKNOWN_TITLE)) t->hide();
    }
}

// A reply that is no endpoint's answer about the edit: the clerk is told the
// result is unknown until closing it, with no page text, and the list is
// read again from the server.
TEST_F(Resettle, AnEditWhoseReplyIsLostStaysUnknownUntilClosed) {
    struct Lost {
        const char* name;
        Reply reply;
        bool applied;  // the double made the edit before the reply was lost
    };
    // Three replies that say nothing about the edit: an error page, a page with status 200, so the
    // status alone proves nothing, and a well-formed JSON failure that concerns the route and not
    // the bet.
    const std::vector<Lost> cases = {
        {"a 502 page after the edit", Reply::raw(502, "<html>Bad Gateway</html>", "text/html"), true},
        {"a 200 HTML page", Reply::raw(200, "<html><body>维护中</body></html>", "text/html"), false},
        {"a missing route", Reply::fail("接口不存在: update_bet.php", "NOT_FOUND", 404), false},
    };
    for (const Lost& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBetsModel fresh_model(server);
        const long long id = fresh_model.seed(7, "香港 特码 01 10",
                                              Json::array({{{"lottery_type", "香港"},
                                                            {"bet_type", "特码"},
                                                            {"bet_data", "01"},
                                                            {"amount", 10},
                                                            {"count", 1},
                                                            {"total", 10}}}));
        if (c.applied) {
            // The model's handler is fetched before it is replaced and then called from the new
            // one. The edit is thus really made, and only its answer is swapped for the lost one.
            const testdouble::Handler edit = server.handler("POST", "update_bet.php");
            const Reply lost = c.reply;
            // Captured by value, because the server keeps the handler after this block has ended.
            server.on("POST", "update_bet.php", [edit, lost](const testdouble::RecordedRequest& req) {
                edit(req);
                return lost;
            });
        } else {
            server.reply("POST", "update_bet.php", c.reply);
        }
        EventLog log;
        QWidget screen;
        screen.resize(640, 420);
        screen.show();
        RecordingPopup popup(log, true);
        popup.show();
        int refreshes = 0;
        bet_resettlement::SubmitOptions o;
        o.edit_popup = &popup;
        o.on_refresh = [&] { ++refreshes; };
        const long long v0 = data_cache::business_data_version();
        // No odds are passed, so this edit changes only the content.
        bet_resettlement::submit_bet_update_async(&screen, bets, id, QStringLiteral("香港 特码 01 20"), 7, results,
                                                  std::nullopt, o);
        ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));
        testsupport::pump_for(std::chrono::milliseconds(20));

        FloatingTip* stays = app_message::current_outcome(UNKNOWN_TITLE);
        // A case without the lasting message is recorded as a failure and skipped, since the
        // checks below would follow a null pointer. The tip that did appear is hidden so that the
        // next case starts clear.
        if (!stays) {
            ADD_FAILURE() << "no outcome; tips: " << log.tips().join(QStringLiteral(" / ")).toStdString();
            if (FloatingTip::_active) FloatingTip::_active->hide();
            continue;
        }
        EXPECT_EQ(stays->_message_label->text(), UNKNOWN_TEXT);
        // The edit may have been made, so the list has to be read again even though no success was
        // reported.
        EXPECT_EQ(refreshes, 1);
        EXPECT_GE(data_cache::business_data_version() - v0, 1);
        // The double holds the new content although the clerk saw no confirmation, which is
        // exactly why the message must not say that the edit failed.
        if (c.applied) EXPECT_EQ(fresh_model.orders().at(0).bet_content, "香港 特码 01 20");
        // Off unless the variable names a directory. Limiting it to one case keeps the next ones
        // from writing over the same file.
        if (const QString shots = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR"); !shots.isEmpty() && c.applied)
            stays->grab().save(shots + QStringLiteral("/bet_edit_outcome_unknown.png"));

        // Neither another tip nor the tip's time takes it away.
        EXPECT_EQ(stays->_timer, nullptr);
        // An ordinary tip raised while the message is up must not replace it, as it would another
        // ordinary tip.
        app_message::warning(&screen, QStringLiteral("加载失败"), QStringLiteral("网络请求失败"));
        testsupport::pump_for(std::chrono::milliseconds(2500));
        // The same pointer as before, so it is the original message and not one raised again.
        EXPECT_EQ(app_message::current_outcome(UNKNOWN_TITLE), stays);
        EXPECT_TRUE(stays->isVisible());
        // Neither page markup nor the route's error text may reach the clerk. A tip saying that
        // the edit failed is also wrong here, since that would invite entering it a second time.
        for (const QString& tip : log.tips()) {
            EXPECT_FALSE(tip.contains(QStringLiteral("<html"))) << tip.toStdString();
            EXPECT_FALSE(tip.contains(QStringLiteral("接口不存在"))) << tip.toStdString();
            EXPECT_FALSE(tip.startsWith(QStringLiteral("tip:修改失败"))) << tip.toStdString();
        }
        // Hiding stands for the clerk closing it. The ordinary tip is hidden as well, so neither
        // carries over into the next case.
        stays->hide();
        if (FloatingTip::_active) FloatingTip::_active->hide();
    }
}

TEST_F(Resettle, SaveBodyCarriesTheOddsAndTheDoubleKeepsThem) {
    EventLog log;
    QWidget screen;
    bet_resettlement::SubmitOptions o;
    o.on_refresh = [] {};
    // Null id and null odds are passed on purpose: they must travel as explicit nulls and not be
    // dropped.
    bet_resettlement::submit_bet_update_async(&screen, bets, bet_id, QStringLiteral("新内容"), 9, results,
                                              Json::array({{{"id", nullptr}, {"odds", nullptr}}}), o);
    ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));
    const Json body = server.requests("update_bet.php").at(0).json();
    // The whole body is compared, so an extra field fails too. Ordered JSON objects also compare
    // by the order of their keys.
    EXPECT_EQ(body, (Json{{"raw_id", bet_id},
                          {"new_content", "新内容"},
                          {"customer_id", 9},
                          {"detail_odds", Json::array({{{"id", nullptr}, {"odds", nullptr}}})}}));
    const auto orders = model.orders();
    EXPECT_EQ(orders.at(0).bet_content, "新内容");
    // The double takes the null odds over into the stored line, which shows that a null is a value
    // here and not a missing one.
    EXPECT_TRUE(orders.at(0).parsed_data.at(0)["odds"].is_null());
    // Absent odds leave the key out.
    bet_resettlement::submit_bet_update_async(&screen, bets, bet_id, QStringLiteral("再改"), 9, results, std::nullopt,
                                              o);
    ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));
    // Index 1 is the second request, as the first is still recorded. No odds must mean no key,
    // which the server can tell apart from a list of nulls.
    EXPECT_FALSE(server.requests("update_bet.php").at(1).json().contains("detail_odds"));
}

TEST(ResettleText, QuestionHasTheExplanationOnlyWhenThereIsOne) {
    EXPECT_EQ(bet_resettlement::resettlement_confirm_text(Json{{"resettlement_message", " 已结算 "}}),
              QStringLiteral("修改成功！\n\n已结算\n\n是否要重新结算？"));
    // U+3000 is the wide blank used in Chinese text. It has to count as blank too, or the question
    // would get an empty paragraph.
    EXPECT_EQ(bet_resettlement::resettlement_confirm_text(Json{{"resettlement_message", " \u3000 "}}),
              QStringLiteral("修改成功！\n\n是否要重新结算？"));
    // The second argument replaces the opening sentence. A missing explanation is treated like a
    // blank one.
    EXPECT_EQ(bet_resettlement::resettlement_confirm_text(Json::object(), QStringLiteral("已保存")),
              QStringLiteral("已保存\n\n是否要重新结算？"));
}

TEST_F(Resettle, ScreenOrPopupDestroyedMeanwhileShowsNothing) {
    // A settled bet makes the save lead on to the question.
    model.mark_settled(bet_id);
    // The delay holds back the answer to the resettlement, which leaves time to delete the screen
    // while that request is still open.
    model.set_resettlement_delay(std::chrono::milliseconds(300));
    enum class When { during_save, during_question, popup_during_question, during_resettlement };
    for (When when :
         {When::during_save, When::during_question, When::popup_during_question, When::during_resettlement}) {
        SCOPED_TRACE(static_cast<int>(when));
        EventLog log;
        // QPointer turns null when the widget is deleted, so the deletes at the end of the round
        // do nothing for one that is already gone.
        QPointer<QWidget> screen = new QWidget;
        screen->show();
        // Without a parent the pop-up does not go with the screen, so each can be destroyed on its
        // own.
        QPointer<RecordingPopup> popup = new RecordingPopup(log, true);
        popup->show();
        int refreshes = 0;
        // The callback runs while the question is being asked and the answer is still yes, so the
        // flow comes back from the question to find its screen or pop-up gone.
        log.answer_questions(true, [&] {
            if (when == When::during_question) delete screen.data();
            if (when == When::popup_during_question) delete popup.data();
        });
        bet_resettlement::SubmitOptions o;
        o.edit_popup = popup;
        o.on_refresh = [&] { ++refreshes; };
        bet_resettlement::submit_bet_update_async(screen, bets, bet_id, QStringLiteral("香港 特码 01 30"), 7, results,
                                                  std::nullopt, o);
        // Deleted before any event is pumped, so the answer to the save arrives for a screen that
        // no longer exists.
        if (when == When::during_save) delete screen.data();
        // Waits until the request has reached the double. Its delayed answer is then still on the
        // way when the screen is deleted.
        if (when == When::during_resettlement)
            ASSERT_TRUE(pump_until([&] { return server.request_count("results.php") > 0; }));
        if (when == When::during_resettlement) delete screen.data();
        ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));
        testsupport::pump_for(std::chrono::milliseconds(20));
        // The flow belongs to the screen and not to the pop-up, so losing the pop-up alone still
        // ends in one refresh and the success tip.
        if (when == When::popup_during_question) {
            EXPECT_EQ(refreshes, 1);
            EXPECT_EQ(log.tips(), QStringList{"tip:重新结算成功|已重新结算 1 单"});
        } else {
            // Without its screen the flow calls nothing back, not even the refresh, since the
            // callbacks may belong to what was destroyed.
            EXPECT_EQ(refreshes, 0);
            EXPECT_TRUE(log.tips().isEmpty()) << log.tips().join(',').toStdString();
        }
        delete screen.data();
        delete popup.data();
        // Needed for the last round: a request left over from the round before would end its wait
        // for results.php too early.
        server.clear_requests();
    }
}

}  // namespace
