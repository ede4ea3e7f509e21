// The bet-entry screen's submission against the orders, customers and parse
// doubles over 127.0.0.1: the gates, one-buyer orders through the outbox or
// straight to the server, and multi-buyer batches.
#include "tests/ui/support_bet_parse.h"
#include "tests/support/test_clock.h"
#include "tests/ui/support_edit_recorder.h"
#include "ui/panels/app_message.h"

#include "app/atomic_file.h"
#include "app/values.h"
#include "services/customer_service.h"
#include "services/outbox_worker.h"
#include "services/repository.h"
#include "tests/support/fake_bets_model.h"
#include "ui/tabs/review/multi_segment_dialog.h"

#include <QDate>
#include <QTableWidget>

#include <filesystem>
#include <set>
#include <sqlite3.h>

// Every test here works on one fixed day, whatever the hour it runs at.
static const testsupport::WallClockAt kFixedClock;

using namespace testsupport;
using Json = nlohmann::ordered_json;

namespace {

std::string today() { return wall_clock::today_text().toStdString(); }

class Submission : public BetParseTest {
protected:
    void SetUp() override {
        BetParseTest::SetUp();
        session::Hooks h = session::hooks();
        h.kick_outbox_async = [this] { ++kicks_; };
        session::set_hooks(h);
    }
    void TearDown() override {
        outbox_worker::_reset_for_tests();
        BetParseTest::TearDown();
    }
    void open_store() {
        local_store::open_store(QStringLiteral("t9_u5"));
        ASSERT_TRUE(local_store::is_open());
    }
    // A loaded screen holding `text`, parsed.
    BetTab& with_text(const QString& text, const std::vector<std::string>& buyers = {"甲"}) {
        BetTab& tab = ready(buyers);
        tab.set_main_tab_active(true);
        paste(tab, text);
        settle(tab);
        return tab;
    }
    static std::vector<local_store::OutboxEntry> entries() {
        return local_store::outbox_list_domain("bet", {"pending", "failed", "sending", "done"});
    }
    std::vector<testdouble::RecordedRequest> orders_sent() const { return server_.requests("bets.php"); }
    void press_ctrl_s() {
        QTest::keyClick(window_.get(), Qt::Key_S, Qt::ControlModifier);
        QApplication::processEvents();
    }

    testdouble::FakeBetsModel orders_{server_, today()};
    int kicks_ = 0;
};

TEST_F(Submission, GatesRefuseInTheirOrderAndSendNothing) {
    struct Case {
        const char* name;
        std::function<void(BetTab&)> arrange;
        const char* warning;
    };
    const std::vector<Case> cases = {
        {"empty text", [](BetTab& t) { set_quietly(t, QStringLiteral("  \n ")); }, "请输入下单内容"},
        {"review pending before errors",
         [](BetTab& t) {
             t._is_multi_customer_active = true;
             t._multi_review_pending = true;
             t.error_label->setText(QStringLiteral("错"));
         },
         "多段内容存在待校对问题，请先修正后再提交"},
        {"parse errors", [](BetTab& t) { t.error_label->setText(QStringLiteral("第1行错误")); },
         "存在错误或警告，请修正后再提交"},
        {"no lines", [](BetTab& t) { t.parsed_data = Json::array(); }, "下单内容解析失败，请检查格式"},
        {"no buyer",
         [](BetTab& t) {
             t.selected_customer_id.reset();
             t.selected_customer_name.clear();
         },
         "请选择买家"},
        {"text changed after its parse",
         [](BetTab& t) { set_quietly(t, t.content_text->toPlainText() + QStringLiteral("\n02各5")); },
         "下单内容已变更，请等待解析完成后再提交。"},
    };
    open_store();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tab_.reset();
        BetTab& tab = with_text(QStringLiteral("01各5"));
        ASSERT_FALSE(tab.parsed_data.empty());
        c.arrange(tab);
        EventLog log;
        tab.do_submit();
        EXPECT_TRUE(log.tips().join(QLatin1Char('|')).contains(QString::fromUtf8(c.warning)))
            << log.tips().join(QLatin1Char('|')).toStdString();
        drain();
        EXPECT_TRUE(entries().empty());
        EXPECT_TRUE(orders_sent().empty());
        EXPECT_FALSE(tab._bet_submit_in_progress);
    }
}

TEST_F(Submission, CtrlSQueuesOneOrderShownWaitingAtOnceAndTheReplaySendsItUnderItsKey) {
    open_store();
    BetTab& tab = with_text(QStringLiteral("01各5"));
    press_ctrl_s();
    ASSERT_TRUE(pump_until([&] { return tab.table_recent->rowCount() == 1; }));
    // On screen before any request: nothing has been sent yet.
    EXPECT_TRUE(orders_sent().empty());
    EXPECT_EQ(tab.table_recent->item(0, 2)->text(), QStringLiteral("待写入"));
    const auto list = entries();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["op"], "submit");
    EXPECT_TRUE(status_contains(QStringLiteral("下单成功，待写入 · ¥5.00")));
    EXPECT_TRUE(tab.content_text->toPlainText().isEmpty());
    EXPECT_EQ(tab.btn_submit->text(), QStringLiteral("提交下单"));
    EXPECT_GE(kicks_, 1);

    outbox_worker::process_pending_sync();
    const auto sent = orders_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json()["idempotency_key"], list[0]["idempotency_key"]);
    EXPECT_EQ(orders_.order_count(), 1u);
    tab.refresh_recent_bets(true, true, true, {});
    drain();
    ASSERT_EQ(tab.table_recent->rowCount(), 1);
    QStringList acts;
    for (QPushButton* b : tab.table_recent->cellWidget(0, 6)->findChildren<QPushButton*>()) acts << b->text();
    EXPECT_EQ(acts, (QStringList{QStringLiteral("改"), QStringLiteral("详"), QStringLiteral("×")}));
}

TEST_F(Submission, WithoutAStoreTheOrderGoesStraightToTheServerAndALostReplyIsNotBookedTwice) {
    BetTab& tab = with_text(QStringLiteral("01各5"));
    orders_.lose_replies_after_booking(1);
    tab.do_submit();
    drain();
    // TALLIMER_SCREENSHOT_DIR: the notice as it shows, for a look.
    if (const QString shots = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR"); !shots.isEmpty() && FloatingTip::_active)
        FloatingTip::_active->grab().save(shots + QStringLiteral("/submit_outcome_unknown.png"));
    // Sent and not answered: not called failed, the text stays for a check.
    EXPECT_TRUE(tip_text().contains(QStringLiteral("下单结果未知"))) << tip_text().toStdString();
    EXPECT_TRUE(tip_text().contains(QStringLiteral("订单可能已提交"))) << tip_text().toStdString();
    EXPECT_FALSE(tip_text().contains(QStringLiteral("下单失败"))) << tip_text().toStdString();
    EXPECT_TRUE(status_contains(QStringLiteral("下单结果未知，本次提交已结束")));
    EXPECT_FALSE(tab._bet_submit_in_progress);
    EXPECT_EQ(tab.content_text->toPlainText(), QStringLiteral("01各5"));
    EXPECT_EQ(orders_.order_count(), 1u);  // booked, the reply lost

    tab.do_submit();
    drain();
    const auto sent = orders_sent();
    ASSERT_EQ(sent.size(), 2u);
    const std::string key = sent[0].json().value("idempotency_key", std::string());
    EXPECT_FALSE(key.empty());
    EXPECT_EQ(sent[1].json().value("idempotency_key", std::string()), key);
    EXPECT_EQ(orders_.order_count(), 1u);
    EXPECT_EQ(orders_.duplicate_count(), 1);
    EXPECT_TRUE(status_contains(QStringLiteral("下单成功，总金额¥5.00")));
    EXPECT_TRUE(tab.content_text->toPlainText().isEmpty());
    ASSERT_TRUE(pump_until([&] { return tab.table_recent->rowCount() == 1; }));

    // A new order takes a new key.
    paste(tab, QStringLiteral("02各6"));
    settle(tab);
    tab.do_submit();
    drain();
    EXPECT_NE(orders_sent().back().json().value("idempotency_key", std::string()), key);
    EXPECT_EQ(orders_.order_count(), 2u);
}

TEST_F(Submission, OnlyAQueueingFailureThatWroteNothingLeadsToTheDirectCall) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool direct;
    };
    const std::vector<Case> cases = {
        {"no store", std::make_exception_ptr(ApiError(QStringLiteral("找不到本地数据库文件，无法写入下单"))), true},
        {"store closed meanwhile", std::make_exception_ptr(local_store::LocalCryptoError(local_store::kMsgNotOpen)), true},
        {"system I/O", std::make_exception_ptr(std::filesystem::filesystem_error("write", std::make_error_code(std::errc::io_error))), true},
        {"database error", std::make_exception_ptr(local_store::SqliteError(SQLITE_CONSTRAINT, "constraint failed")), false},
        {"other crypto error", std::make_exception_ptr(local_store::LocalCryptoError("seal failed")), false},
        {"value error", std::make_exception_ptr(values::ValueError("parsed_data must be a list")), false},
    };
    for (const Case& c : cases) EXPECT_EQ(bet_tab::queue_failure_allows_direct_call(c.error), c.direct) << c.name;

    // A real database error: reported as a failure, nothing sent.
    open_store();
    BetTab& tab = with_text(QStringLiteral("01各5"));
    ASSERT_EQ(sqlite3_exec(local_store::_require_conn(), "DROP TABLE outbox", nullptr, nullptr, nullptr), SQLITE_OK);
    tab.do_submit();
    drain();
    EXPECT_TRUE(tip_text().contains(QStringLiteral("下单失败"))) << tip_text().toStdString();
    EXPECT_TRUE(orders_sent().empty());
    EXPECT_EQ(tab.content_text->toPlainText(), QStringLiteral("01各5"));
}

TEST_F(Submission, TextTypedDuringASlowSubmissionSurvivesItsSuccess) {
    BetTab& tab = with_text(QStringLiteral("01各5"));
    server_.on("POST", "bets.php", [&](const testdouble::RecordedRequest& r) {
        testdouble::Reply rep = orders_.serve(r);
        rep.delay_before_headers = std::chrono::milliseconds(300);
        return rep;
    });
    tab.do_submit();
    EXPECT_EQ(tab.btn_submit->text(), QStringLiteral("提交中..."));
    EXPECT_FALSE(tab.btn_submit->isEnabled());
    set_quietly(tab, QStringLiteral("03各7"));
    drain();
    EXPECT_EQ(orders_.order_count(), 1u);
    EXPECT_EQ(tab.content_text->toPlainText(), QStringLiteral("03各7"));
    EXPECT_EQ(tab.btn_submit->text(), QStringLiteral("提交下单"));
}

// ---- several buyers ----

TEST_F(Submission, ReturningToTheTabKeepsTheSelectedBuyerAndTheOrderGoesToThem) {
    BetTab& tab = with_text(QStringLiteral("01各5"), {"甲", "乙", "丙"});
    // Newest first: 丙, 乙, 甲. The order is typed for 甲, not the first row.
    long long jia = 0;
    for (std::size_t i = 0; i < tab._customer_ids.size(); ++i)
        if (tab.customer_list->item(static_cast<int>(i))->text() == QStringLiteral("甲")) jia = tab._customer_ids[i];
    ASSERT_NE(jia, 0);
    ASSERT_TRUE(tab._select_customer_by_id(jia));
    settle(tab);
    // Back to the tab, as the main window does it, then a notice of changed customers with a new one on top.
    tab.customers().invalidate_cache();
    tab.refresh_customers(true, {});
    drain();
    model_.seed("丁");
    tab.customers().invalidate_cache();
    tab.refresh_customers(true, {});
    drain();
    ASSERT_EQ(tab.customer_list->count(), 4);
    EXPECT_EQ(tab.selected_customer_id, jia);
    EXPECT_EQ(tab.customer_list->currentItem()->text(), QStringLiteral("甲"));
    EXPECT_EQ(tab.label_customer_badge->text(), QStringLiteral("[甲]"));
    EXPECT_EQ(tab.content_text->toPlainText(), QStringLiteral("01各5"));
    tab.do_submit();
    drain();
    const auto sent = orders_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json()["customer_id"], jia);
    ASSERT_EQ(orders_.orders().size(), 1u);
    EXPECT_EQ(orders_.orders()[0].customer_id, jia);
}
// A submission that fails ends on the status line too, and a store that
// cannot be saved is said in the clerk's words, not the system's.
// What the tab says of a submission whose queueing failed is what the store
// holds: nothing queued when it says "failed"; kept (and told it may still go,
// never sent directly) when the write's removal could not be made durable.
struct QueueFailureCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> segments;  // one without a name: one buyer
    std::set<std::string> failing;  // the records' steps that fail; the whole seal fails too
    const char* title;
    const char* says;
    const char* ended;
    bool kept;  // the entry stays queued
};

class QueueFailure : public Submission, public ::testing::WithParamInterface<QueueFailureCase> {};

TEST_P(QueueFailure, TheTabSaysWhatTheStoreHoldsAndTheSubmissionEnds) {
    const QueueFailureCase& c = GetParam();
    const auto full_disk = [](const std::filesystem::path& target) {
        return std::filesystem::filesystem_error("cannot write file", target,
                                                 std::error_code(ENOSPC, std::generic_category()));
    };
    const bool batch = c.segments.size() > 1;
    std::vector<std::string> buyers;
    for (const auto& seg : c.segments) buyers.push_back(batch ? seg.first : "甲");
    open_store();
    BetTab& tab = with_text(batch ? message_of(c.segments) : QString::fromStdString(c.segments[0].second), buyers);
    if (batch) ASSERT_TRUE(tab._is_multi_customer_active);
    const std::set<std::string> failing = c.failing;
    local_store::_set_journal_fault_hook_for_tests([full_disk, failing](std::string_view stage) {
        if (failing.count(std::string(stage))) throw full_disk("/home/clerk/local_data/t9_u5.db.enc.journal");
    });
    atomic_file::set_fault_hook_for_tests([full_disk](std::string_view stage, const std::filesystem::path& target) {
        if (stage == "write") throw full_disk(target);
    });
    tab.do_submit();
    drain();
    local_store::_set_journal_fault_hook_for_tests(nullptr);
    atomic_file::set_fault_hook_for_tests(nullptr);
    const QString tip = tip_text();
    // TALLIMER_SCREENSHOT_DIR: the notice as it shows, for a look.
    const QString shots = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR");
    if (!shots.isEmpty() && FloatingTip::_active)
        FloatingTip::_active->grab().save(shots + QStringLiteral("/submit_queue_failure_%1.png").arg(QString::fromUtf8(c.name)));
    EXPECT_TRUE(tip.contains(QString::fromUtf8(c.title))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QString::fromUtf8(c.says))) << tip.toStdString();
    // Failed or unsure, the clerk must read it: it stays until closed.
    const FloatingTip* said = app_message::current_outcome(app_message::ORDER_OUTCOME);
    ASSERT_TRUE(said);
    EXPECT_EQ(said->_title_label->text(), QString::fromUtf8(c.title));
    EXPECT_FALSE(said->_timer && said->_timer->isActive()) << "hides by itself";
    for (const char* technical : {"filesystem error", "No space left", ".tmp", "local_data"})
        EXPECT_FALSE(tip.contains(QString::fromUtf8(technical))) << technical << " in " << tip.toStdString();
    ASSERT_FALSE(statuses_.empty());
    if (c.kept)
        EXPECT_TRUE(statuses_.back().startsWith(QString::fromUtf8(c.ended))) << statuses_.back().toStdString();
    else
        EXPECT_EQ(statuses_.back(), QString::fromUtf8(c.ended));
    EXPECT_FALSE(tab._bet_submit_in_progress);
    const auto queued = entries();
    ASSERT_EQ(queued.size(), c.kept ? 1u : 0u);
    if (c.kept && batch) {
        const Json payload = Json::parse(values::text_or_empty(values::get(queued[0], "payload_json")));
        EXPECT_EQ(payload.at("items").size(), c.segments.size()) << "every buyer's segment stays queued";
    }
    EXPECT_TRUE(orders_sent().empty());
    EXPECT_EQ(server_.request_count("bets_batch.php"), 0u);
}

const QueueFailureCase kQueueFailureCases[] = {
    {"OneBuyerFullDisk", {{"", "01各5"}}, {"append", "sync", "cut"}, "下单失败", "磁盘空间不足，本地数据无法保存",
     "下单失败，本次提交已结束", false},
    {"BatchFullDisk", {{"甲", "01各5"}, {"乙", "02各6"}}, {"append", "sync", "cut"}, "多段下单失败",
     "磁盘空间不足，本地数据无法保存", "多段下单失败，本次提交已结束", false},
    {"OneBuyerWrittenNeitherSyncedNorTakenBack", {{"", "01各5"}}, {"sync", "cut"}, "下单未确认保存", "可能仍会发送",
     "下单留在待写入，本地保存未确认", true},
    {"BatchWrittenNeitherSyncedNorTakenBack", {{"甲", "01各5"}, {"乙", "02各6"}}, {"sync", "cut"},
     "多段下单未确认保存", "可能仍会发送", "2 段留在待写入，本地保存未确认", true},
};

INSTANTIATE_TEST_SUITE_P(Rows, QueueFailure, ::testing::ValuesIn(kQueueFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Submission, ThreeKnownBuyersGoInOneBatch) {
    BetTab& tab = with_text(message_of({{"甲", "01各5"}, {"乙", "02各6"}, {"丙", "03各7"}}), {"甲", "乙", "丙"});
    ASSERT_TRUE(tab._is_multi_customer_active);
    tab.do_submit();
    drain();
    const auto batches = server_.requests("bets_batch.php");
    ASSERT_EQ(batches.size(), 1u);
    const Json items = batches[0].json()["items"];
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[2]["index"], 3);
    EXPECT_FALSE(batches[0].json().value("idempotency_key", std::string()).empty());
    EXPECT_EQ(orders_.order_count(), 3u);
    EXPECT_TRUE(status_contains(QStringLiteral("成功提交 3 段，总金额 ¥18.00")));
    EXPECT_TRUE(tab.content_text->toPlainText().isEmpty());
    EXPECT_TRUE(orders_sent().empty());
}

TEST_F(Submission, ASegmentWithoutItsParseSendsNothing) {
    BetTab& tab = with_text(message_of({{"甲", "01各5"}, {"乙", "02各6"}}), {"甲", "乙"});
    ASSERT_EQ(tab._multi_segment_results.size(), 2u);
    tab._multi_segment_results.erase(1);
    tab.do_submit();
    drain();
    EXPECT_TRUE(tip_text().contains(QStringLiteral("第2段: 缺少预览解析结果，请重新解析"))) << tip_text().toStdString();
    EXPECT_EQ(server_.request_count("bets_batch.php"), 0u);
    EXPECT_FALSE(tab.content_text->toPlainText().isEmpty());
}

TEST_F(Submission, WithoutBatchesEachSegmentIsSentAloneAndTheRefusedOnesStay) {
    for (int status : {404, 405, 410}) {
        SCOPED_TRACE(status);
        tab_.reset();
        orders_.set_batch_status(status);
        BetTab& tab = with_text(message_of({{"甲", "01各5"}, {"乙", "02各6"}, {"丙", "03各7"}}), {"甲", "乙", "丙"});
        server_.clear_requests();
        // The endpoint itself refuses the second segment.
        const testdouble::Handler book = server_.handler("POST", "bets.php");
        auto seen = std::make_shared<int>(0);
        server_.on("POST", "bets.php", [book, seen](const testdouble::RecordedRequest& r) {
            return ++*seen == 2 ? testdouble::Reply::fail("本期已封盘") : book(r);
        });
        tab.do_submit();
        drain();
        server_.on("POST", "bets.php", book);
        const auto sent = orders_sent();
        ASSERT_EQ(sent.size(), 3u);
        // One key per segment, from the batch's own.
        const std::string k1 = sent[0].json().value("idempotency_key", std::string());
        EXPECT_EQ(k1.substr(k1.size() - 2), "-1");
        EXPECT_EQ(tab.content_text->toPlainText(), QStringLiteral("乙：\n02各6"));
        EXPECT_TRUE(status_contains(QStringLiteral("成功提交 2 段，总金额 ¥12.00；第2段提交失败: 本期已封盘")));
    }
}

// Sent straight to the server, a batch (or, on a server without batches, a
// segment) whose answer is lost is of unknown outcome, never "失败": the text
// and its key stay, and the same text sent again books nothing twice.
TEST_F(Submission, ADirectBatchWithoutItsAnswerIsUnknownAndSentAgainBooksNothingTwice) {
    struct Row {
        const char* what;
        int batch_status;
    };
    for (const Row& r : {Row{"the batch's answer lost", 0}, Row{"a segment's answer lost, no batches", 404}}) {
        SCOPED_TRACE(r.what);
        tab_.reset();
        orders_.set_batch_status(r.batch_status);
        BetTab& tab = with_text(message_of({{"甲", "01各5"}, {"乙", "02各6"}}), {"甲", "乙"});
        const QString text = tab.content_text->toPlainText();
        const std::size_t before = orders_.order_count();
        orders_.lose_replies_after_booking(1);
        tab.do_submit();
        drain();
        if (const QString shots = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR");
            !shots.isEmpty() && FloatingTip::_active)
            FloatingTip::_active->grab().save(shots + QStringLiteral("/multi_submit_outcome_unknown_%1.png").arg(r.batch_status));
        EXPECT_TRUE(tip_text().contains(QStringLiteral("多段下单结果未知"))) << tip_text().toStdString();
        EXPECT_TRUE(tip_text().contains(QStringLiteral("订单可能已提交"))) << tip_text().toStdString();
        EXPECT_FALSE(tip_text().contains(QStringLiteral("失败"))) << tip_text().toStdString();
        EXPECT_TRUE(status_contains(QStringLiteral("多段下单结果未知，本次提交已结束")));
        EXPECT_EQ(tab.content_text->toPlainText(), text);
        EXPECT_FALSE(tab._bet_submit_in_progress);

        tab.do_submit();
        drain();
        EXPECT_EQ(orders_.order_count(), before + 2);
        EXPECT_TRUE(status_contains(QStringLiteral("成功提交 2 段"))) << tip_text().toStdString();
        EXPECT_TRUE(tab.content_text->toPlainText().isEmpty());
    }
    orders_.set_batch_status(0);
}

// A router's or a framework's word that the route or the method is missing
// (as during an upgrade, or behind a wrong base path), with a code or without.
struct RouteMissingAnswer {
    const char* name;
    testdouble::Reply (*reply)(const std::string& endpoint);
};
const RouteMissingAnswer kRouteMissing[] = {
    {"404 NOT_FOUND 接口不存在",
     [](const std::string& ep) { return testdouble::Reply::fail("接口不存在: " + ep, "NOT_FOUND", 404); }},
    {"405 METHOD_NOT_ALLOWED",
     [](const std::string&) { return testdouble::Reply::fail("不支持的请求方法: POST", "METHOD_NOT_ALLOWED", 405); }},
    {"404 投注接口不存在", [](const std::string&) { return testdouble::Reply::fail("投注接口不存在", "", 404); }},
    {"404 Not Found", [](const std::string&) { return testdouble::Reply::fail("Not Found", "", 404); }},
    {"200 NOT_FOUND 接口不存在 in `error`",
     [](const std::string& ep) {
         return testdouble::Reply::json(Json{{"success", false}, {"error", "接口不存在: " + ep}, {"error_code", "NOT_FOUND"}});
     }},
    {"410 Gone", [](const std::string&) { return testdouble::Reply::json(Json{{"success", false}, {"message", "Gone"}}, 410); }},
};

// While it lives, the order routes named answer the route-missing reply; the model never sees them.
class RoutesMissing {
public:
    RoutesMissing(testdouble::FakeServer& server, const RouteMissingAnswer& answer, std::vector<std::string> endpoints)
        : server_(server), endpoints_(std::move(endpoints)) {
        for (const std::string& ep : endpoints_) {
            kept_.push_back(server_.handler("POST", ep));
            server_.reply("POST", ep, answer.reply(ep));
        }
    }
    ~RoutesMissing() {
        for (std::size_t i = 0; i < endpoints_.size(); ++i) server_.on("POST", endpoints_[i], kept_[i]);
    }

private:
    testdouble::FakeServer& server_;
    std::vector<std::string> endpoints_;
    std::vector<testdouble::Handler> kept_;
};

// Sent straight to the server, an order the server may hold (its reply was
// lost) is sent again and meets a missing route: that says nothing of it.
// It stays "下单结果未知" with its text and key, never "下单失败", and once the
// route comes back the same order sent again is booked once.
TEST_F(Submission, ARouteMissingSaysNothingOfADirectOrderAndItIsBookedOnceWhenTheRouteComesBack) {
    for (const RouteMissingAnswer& a : kRouteMissing) {
        SCOPED_TRACE(a.name);
        tab_.reset();
        BetTab& tab = with_text(QStringLiteral("01各5"));
        const std::size_t before = orders_.order_count();
        orders_.lose_replies_after_booking(1);
        tab.do_submit();
        drain();
        ASSERT_TRUE(tip_text().contains(QStringLiteral("下单结果未知"))) << tip_text().toStdString();
        ASSERT_EQ(orders_.order_count(), before + 1);
        {
            RoutesMissing missing(server_, a, {"bets.php", "bets_batch.php"});
            tab.do_submit();
            drain();
        }
        EXPECT_TRUE(tip_text().contains(QStringLiteral("下单结果未知"))) << tip_text().toStdString();
        EXPECT_FALSE(tip_text().contains(QStringLiteral("失败"))) << tip_text().toStdString();
        EXPECT_EQ(tab.content_text->toPlainText(), QStringLiteral("01各5"));
        EXPECT_EQ(orders_.order_count(), before + 1);

        tab.do_submit();
        drain();
        EXPECT_TRUE(status_contains(QStringLiteral("下单成功，总金额¥5.00")));
        EXPECT_EQ(orders_.order_count(), before + 1);
        EXPECT_TRUE(tab.content_text->toPlainText().isEmpty());
    }
}

// The direct batch decides "no batch endpoint here, one request per segment"
// from a 404 or 405 only as any write's reply is read: not when the batch
// may already be on the server under its key (its reply lost), where the
// segments under keys of their own would book it twice; and a missing route
// of the segments says nothing of them. Nothing is settled; once the routes
// come back the same text sent again books every segment once.
TEST_F(Submission, ARouteMissingSettlesNoDirectBatchAndItIsBookedOnceWhenTheRouteComesBack) {
    enum class Before { BatchReplyLost, Nothing };
    const struct {
        const char* what;
        Before before;
        std::vector<std::string> missing;
    } ways[] = {
        {"its reply lost, then every order route missing", Before::BatchReplyLost, {"bets.php", "bets_batch.php"}},
        {"its reply lost, then the batch route missing", Before::BatchReplyLost, {"bets_batch.php"}},
        {"every order route missing at its first send", Before::Nothing, {"bets.php", "bets_batch.php"}},
    };
    for (const auto& w : ways)
        for (const RouteMissingAnswer& a : kRouteMissing) {
            SCOPED_TRACE(std::string(w.what) + " / " + a.name);
            tab_.reset();
            BetTab& tab = with_text(message_of({{"甲", "01各5"}, {"乙", "02各6"}}), {"甲", "乙"});
            const QString text = tab.content_text->toPlainText();
            const std::size_t before = orders_.order_count();
            const std::size_t booked_first = w.before == Before::BatchReplyLost ? 2 : 0;
            if (w.before == Before::BatchReplyLost) {
                orders_.lose_replies_after_booking(1);
                tab.do_submit();
                drain();
                ASSERT_TRUE(tip_text().contains(QStringLiteral("多段下单结果未知"))) << tip_text().toStdString();
                ASSERT_EQ(orders_.order_count(), before + booked_first);
            }
            {
                RoutesMissing missing(server_, a, w.missing);
                tab.do_submit();
                drain();
            }
            EXPECT_TRUE(tip_text().contains(QStringLiteral("多段下单结果未知"))) << tip_text().toStdString();
            EXPECT_FALSE(tip_text().contains(QStringLiteral("失败"))) << tip_text().toStdString();
            EXPECT_EQ(tab.content_text->toPlainText(), text);
            EXPECT_EQ(orders_.order_count(), before + booked_first);

            tab.do_submit();
            drain();
            EXPECT_TRUE(status_contains(QStringLiteral("成功提交 2 段"))) << tip_text().toStdString();
            EXPECT_EQ(orders_.order_count(), before + 2);
            EXPECT_TRUE(tab.content_text->toPlainText().isEmpty());
        }
}

// The batch endpoint's own refusal at 404 refuses the batch, as a queued
// one: its segments are not sent one by one.
TEST_F(Submission, TheBatchEndpointsOwnRefusalAt404IsNoMissingBatchEndpoint) {
    BetTab& tab = with_text(message_of({{"甲", "01各5"}, {"乙", "02各6"}}), {"甲", "乙"});
    server_.clear_requests();
    const testdouble::Handler book = server_.handler("POST", "bets_batch.php");
    server_.reply("POST", "bets_batch.php", testdouble::Reply::fail("客户不存在", "NOT_FOUND", 404));
    tab.do_submit();
    drain();
    server_.on("POST", "bets_batch.php", book);
    EXPECT_TRUE(orders_sent().empty());
    EXPECT_TRUE(tip_text().contains(QStringLiteral("批量提交失败: 客户不存在"))) << tip_text().toStdString();
    EXPECT_FALSE(tab.content_text->toPlainText().isEmpty());
}

TEST_F(Submission, ACreationFailingAtTheSecondNameLeavesTheFirstCreatedForTheRetry) {
    // (A name the panel does not know counts as a buyer from its second line on.)
    BetTab& tab = with_text(
        message_of({{"甲", "01各5"}, {"新一", "02各6"}, {"新一", "04各1"}, {"新二", "03各7"}, {"新二", "05各2"}}), {"甲"});
    bool failed_once = false;
    model_.on_commit([&](long long) {
        if (!failed_once) {
            failed_once = true;
            model_.fail_creates(1);
        }
    });
    tab.do_submit();
    auto* dlg = static_cast<MultiSegmentDialog*>(tab._multi_popup.data());
    ASSERT_TRUE(dlg && dlg->isVisible());
    QTest::mouseClick(dlg->_btn_create, Qt::LeftButton);
    drain();
    // A bare 503 is no answer of the endpoint's: the creation may be made.
    EXPECT_TRUE(tip_text().contains(QStringLiteral("添加客户结果未知"))) << tip_text().toStdString();
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(model_.ids_named("新一").size(), 1u);
    EXPECT_TRUE(model_.ids_named("新二").empty());

    QTest::mouseClick(dlg->_btn_create, Qt::LeftButton);
    drain();
    EXPECT_EQ(model_.ids_named("新一").size(), 1u);
    EXPECT_EQ(model_.ids_named("新二").size(), 1u);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(orders_.order_count(), 5u);
}

// A creation whose answer is lost may be made: it says so until closed, not
// "创建买家失败", and the next click makes it once.
TEST_F(Submission, ACreationWhoseAnswerIsLostStaysUntilReadAndTheRetryMakesItOnce) {
    BetTab& tab = with_text(message_of({{"甲", "01各5"}, {"新一", "02各6"}, {"新一", "04各1"}}), {"甲"});
    const testdouble::Handler made = server_.handler("POST", "customers.php");
    auto lose = std::make_shared<int>(1);
    server_.on("POST", "customers.php", [made, lose](const testdouble::RecordedRequest& r) {
        testdouble::Reply reply = made(r);
        if (*lose == 0) return reply;
        --*lose;
        return testdouble::Reply::raw(502, "<html>Bad Gateway</html>", "text/html");
    });
    tab.do_submit();
    auto* dlg = static_cast<MultiSegmentDialog*>(tab._multi_popup.data());
    ASSERT_TRUE(dlg && dlg->isVisible());
    QTest::mouseClick(dlg->_btn_create, Qt::LeftButton);
    drain();
    const FloatingTip* said = app_message::current_outcome(QStringLiteral("添加客户结果未知"));
    ASSERT_TRUE(said) << tip_text().toStdString();
    EXPECT_FALSE(said->_timer && said->_timer->isActive()) << "hides by itself";
    EXPECT_FALSE(tip_text().contains(QStringLiteral("创建买家失败"))) << tip_text().toStdString();
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(model_.ids_named("新一").size(), 1u);

    QTest::mouseClick(dlg->_btn_create, Qt::LeftButton);
    drain();
    EXPECT_EQ(model_.ids_named("新一").size(), 1u) << "made once";
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(orders_.order_count(), 3u);
}

TEST_F(Submission, ASecondClickWhileABatchRunsDoesNothing) {
    // "新建并继续" twice: the missing buyer is created once, its orders booked once.
    {
        BetTab& tab = with_text(message_of({{"甲", "01各5"}, {"新一", "02各6"}, {"新一", "04各1"}}), {"甲"});
        tab.do_submit();
        auto* dlg = static_cast<MultiSegmentDialog*>(tab._multi_popup.data());
        ASSERT_TRUE(dlg && dlg->isVisible());
        QTest::mouseClick(dlg->_btn_create, Qt::LeftButton);
        QTest::mouseClick(dlg->_btn_create, Qt::LeftButton);
        emit dlg->create_and_submit();
        drain();
        EXPECT_EQ(model_.ids_named("新一").size(), 1u);
        EXPECT_EQ(server_.requests("bets_batch.php").size(), 1u);
        EXPECT_EQ(orders_.order_count(), 3u);
        EXPECT_TRUE(dlg->_btn_create->isEnabled());
    }
}

TEST_F(Submission, AConfirmationWhileItsBatchIsSentSendsNoSecondBatch) {
    BetTab& tab = with_text(message_of({{"甲", "03各5"}, {"乙", "04各6"}}), {"甲", "乙"});
    ASSERT_TRUE(tab._is_multi_customer_active);
    const std::size_t before = orders_.order_count();
    orders_.delay_next("bets_batch.php", std::chrono::milliseconds(200));
    tab.do_submit();
    ASSERT_TRUE(tab._bet_submit_in_progress);
    tab._on_multi_confirm_submit();
    tab._submit_multi_segments(*tab._pending_multi_segment_data);
    drain();
    EXPECT_EQ(server_.requests("bets_batch.php").size(), 1u);
    EXPECT_EQ(orders_.order_count(), before + 2);
    EXPECT_TRUE(status_has(QStringLiteral("成功提交 2 段，总金额 ¥11.00")));
}

}  // namespace
