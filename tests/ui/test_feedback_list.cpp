// The feedback window's ticket list against the double: full loads numbered
// by generation, the live poll only while shown, the lenient reading of
// limits, rows and counts, the read stamps, the status groups and entries,
// the ticket thread with its read mark, and the switched-off feature.
#include "services/api_worker.h"
#include "tests/services/support_event_wait.h"
#include "tests/support/fake_feedback_model.h"
#include "tests/support/fake_server.h"
#include "tests/support/service_session.h"
#include "tests/ui/quiet_qpa.h"
#include "ui/panels/floating_message.h"
#include "tests/ui/support_feedback.h"
#include "services/reply_bounds.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/tabs/feedback/feedback_dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using testdouble::FakeFeedbackModel;
using testdouble::FakeServer;
using testdouble::Reply;
using testsupport::pump_until;
using Json = nlohmann::ordered_json;

namespace {

using feedback_test::u8;
using feedback_test::label_texts;
using feedback_test::entries;

QStringList thread_headers(_ThreadView* view) {
    QStringList out;
    QVBoxLayout* lay = view->content_layout();
    for (int i = 0; i < lay->count() - 1; ++i) {
        QWidget* block = lay->itemAt(i)->widget();
        if (auto* label = qobject_cast<QLabel*>(block)) {
            out << label->text();
            continue;
        }
        if (auto* header = qobject_cast<QLabel*>(block->layout()->itemAt(0)->widget())) out << header->text();
    }
    return out;
}

class FeedbackListTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool quiet = (testsupport::quiet_offscreen_notes(), true);
        (void)quiet;
        floating_message::set_modal_hook_for_tests([this](QDialog* d) {
            alerts << label_texts(d).join(QStringLiteral(" | "));
            d->reject();
        });
        anchor.resize(1300, 900);
        anchor.show();
    }
    void TearDown() override {
        dialog.reset();
        floating_message::set_modal_hook_for_tests({});
        pump_until([] { return api_worker::live_worker_count() == 0; });
    }
    FeedbackDialog& make() {
        dialog = std::make_unique<FeedbackDialog>(&anchor, [this](int n) { reported.push_back(n); });
        return *dialog;
    }
    // Until every request has been answered and handled, and what their
    // handling posted has run (a request that starts sends no worker less).
    bool idle() {
        for (int i = 0; i < 100; ++i) {
            if (!pump_until([] { return api_worker::live_worker_count() == 0; })) return false;
            if (!testsupport::pump_posted(2)) return false;
            if (api_worker::live_worker_count() == 0) return true;
        }
        return false;
    }
    void open_and_wait(FeedbackDialog& d) {
        d.open_dialog();
        ASSERT_TRUE(pump_until([&] { return d.isVisible(); }));
        ASSERT_TRUE(idle());
    }

    FakeServer server;
    FakeFeedbackModel model{server};
    testsupport::ServiceSession session{server.api_base(), "tok"};
    QWidget anchor;
    std::unique_ptr<FeedbackDialog> dialog;
    QStringList alerts;
    std::vector<int> reported;
};

}  // namespace

TEST(FeedbackWhole, LenientWholeNumbers) {
    struct {
        Json value;
        std::optional<long long> whole;
    } cases[] = {{Json(12), 12},        {Json(12.7), 12}, {Json(-3.9), -3},       {Json("20"), 20},
                 {Json(true), 1},       {Json(false), 0}, {Json("abc"), std::nullopt}, {Json(), std::nullopt},
                 {Json::array(), std::nullopt}, {Json(1e300), std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(feedback_dialog::_whole(c.value), c.whole) << c.value.dump();
}

TEST_F(FeedbackListTest, OpeningLoadsShowsAndFillsTheGroups) {
    const long long a = model.add_ticket("登录不了 <b>急</b>[附件]\nhttps://h/a.png", "pending");
    const long long b = model.add_ticket("开奖有误", "replied", 0, "");
    const long long c = model.add_ticket("已解决", "closed");
    model.add_ticket("未知状态", "weird");
    model.staff_reply(b, "看一下");
    FeedbackDialog& d = make();
    EXPECT_FALSE(d.isVisible());
    d.open_dialog();
    EXPECT_EQ(d._hint->text(), u8("正在加载…"));
    EXPECT_FALSE(d.isVisible());  // shown when the list answers
    ASSERT_TRUE(pump_until([&] { return d.isVisible(); }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(model.list_requests(), 1u);
    EXPECT_EQ(d._status_bar->tabText(1), u8("处理中 (3)"));
    EXPECT_EQ(d._status_bar->tabText(2), u8("已完成 (1)"));
    EXPECT_EQ(d._stack->currentIndex(), 0);
    EXPECT_EQ(d._category_group->buttons().size(), 2);
    EXPECT_EQ(d._unread_count, 1);
    EXPECT_TRUE(reported.empty());  // visible: kept for the hide

    QTest::mouseClick(d._status_bar, Qt::LeftButton, {}, d._status_bar->tabRect(1).center());
    const QString tb = QString::fromStdString(model.ticket(b)["updated_at"].get<std::string>()).mid(5, 11);
    const QStringList shown = entries(d._list);
    ASSERT_EQ(shown.size(), 3);
    EXPECT_TRUE(shown[0].startsWith(u8("账号登录  ")));
    EXPECT_EQ(shown[1], u8("● 未分类  ") + tb);  // unread, no category
    EXPECT_EQ(d._list->item(1)->foreground().color(), QColor(u8("#dc2626")));
    EXPECT_EQ(d._list->item(0)->foreground().color(), QColor(u8("#111827")));
    EXPECT_EQ(plain_tool_tip::plain_of(d._list->item(0)->toolTip()), u8("登录不了 <b>急</b>"));  // shown as typed
    EXPECT_EQ(d._list->item(0)->data(Qt::UserRole).toLongLong(), a);
    EXPECT_EQ(d._list->currentRow(), -1);  // nothing selected by a plain load
    EXPECT_EQ(d._hint->text(), u8("红色条目表示有新回复。"));
    QTest::mouseClick(d._status_bar, Qt::LeftButton, {}, d._status_bar->tabRect(2).center());
    ASSERT_EQ(d._list->count(), 1);
    EXPECT_EQ(d._list->item(0)->data(Qt::UserRole).toLongLong(), c);

    // Hidden: the count goes to the main window on the hide.
    d.hide();
    EXPECT_EQ(reported, std::vector<int>{1});
}

TEST_F(FeedbackListTest, OnlyTheNewestLoadCountsSuccessAndFailure) {
    model.add_ticket("一");
    FeedbackDialog& d = make();
    // The first load's answer arrives after the second is asked; it is dropped.
    model.script_next(Reply::ok(Json{{"unread_count", 9}, {"feedbacks", Json::array({Json{{"id", 77}}})}}));
    server.hold("feedback.php");
    d._load();
    ASSERT_TRUE(pump_until([&] { return server.held_count("feedback.php") == 1u; }));
    d._load();
    server.unhold("feedback.php");
    ASSERT_TRUE(idle());
    EXPECT_EQ(model.list_requests(), 2u);
    EXPECT_EQ(d._order.size(), 1u);
    EXPECT_FALSE(d._rows.count(77));
    EXPECT_EQ(d._unread_count, 0);

    // A failure of the older load, arriving last, is dropped too.
    model.script_next(Reply::fail("旧的失败"));
    server.hold("feedback.php");
    d._load();
    ASSERT_TRUE(pump_until([&] { return server.held_count("feedback.php") == 1u; }));
    d._load();
    server.unhold("feedback.php");
    ASSERT_TRUE(idle());
    EXPECT_NE(d._hint->text(), u8("旧的失败"));
    EXPECT_NE(d._form_hint->text(), u8("旧的失败"));

    // A current failure: both hints, rows and limits kept; an empty text.
    const auto rows = d._order;
    model.script_next(Reply::json(Json{{"success", false}}));
    d._load();
    ASSERT_TRUE(idle());
    EXPECT_EQ(d._hint->text(), u8("获取反馈失败"));
    EXPECT_EQ(d._form_hint->text(), u8("获取反馈失败"));
    EXPECT_EQ(d._order, rows);
    model.script_next(Reply::fail(""));
    d._load();
    ASSERT_TRUE(idle());
    EXPECT_EQ(d._hint->text(), u8("获取反馈失败"));  // an empty message counts as missing
    model.script_next(Reply::raw(500, "oops"));
    d._load();
    ASSERT_TRUE(idle());
    EXPECT_FALSE(d._hint->text().isEmpty());
    EXPECT_EQ(d._form_hint->text(), d._hint->text());
    // Lists that are no lists: a failure, not an emptied window.
    for (const Json& bad : {Json{{"feedbacks", {{"id", 77}}}}, Json{{"categories", "bug"}}}) {
        model.script_next(Reply::ok(bad));
        d._load();
        ASSERT_TRUE(idle());
        EXPECT_EQ(d._hint->text(), u8("响应格式错误")) << bad.dump();
        EXPECT_EQ(d._order, rows) << bad.dump();
    }
}

TEST_F(FeedbackListTest, ATicketToSelectSurvivesALaterLoadThatSupersedesItsOwn) {
    model.add_ticket("一");
    FeedbackDialog& d = make();
    open_and_wait(d);
    const long long b = model.add_ticket("二");
    // A load runs; the one asked to select the new ticket waits behind it and
    // is replaced by a plain reload before it goes: the ticket is still selected.
    // The running load's answer is held until both are asked, however slow the machine.
    server.hold("feedback.php");
    d._load();
    ASSERT_TRUE(pump_until([&] { return server.held_count("feedback.php") == 1u; }));
    d._load(b);
    d._load();
    server.unhold("feedback.php");
    ASSERT_TRUE(idle());
    EXPECT_EQ(model.list_requests(), 3u);  // the opening's, the slow one, one after it
    ASSERT_TRUE(pump_until([&] { return model.detail_requests(b) >= 1u; }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(d._current_id, b);
    ASSERT_GE(d._list->currentRow(), 0);
    EXPECT_EQ(d._list->currentItem()->data(Qt::UserRole).toLongLong(), b);

    // Asked while the select load itself runs: the reload after it selects the ticket too.
    const long long c = model.add_ticket("三");
    server.hold("feedback.php");
    d._load(c);
    ASSERT_TRUE(pump_until([&] { return server.held_count("feedback.php") == 1u; }));
    d._load();
    server.unhold("feedback.php");
    // (The reply for the same parameters as the reload behind it selects it too:
    // a second detail may follow the first at once, so the wait is for one or more.)
    ASSERT_TRUE(pump_until([&] { return model.detail_requests(c) >= 1u; }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(d._current_id, c);
}

TEST_F(FeedbackListTest, TheLimitsAndRowsAreReadLeniently) {
    FeedbackDialog& d = make();
    struct {
        Json limits;
        int image, video, files;
    } cases[] = {
        {Json{{"image_max_mb", 12.7}, {"video_max_mb", "20"}, {"max_files", 3}}, 12, 20, 3},
        {Json{{"image_max_mb", 0}, {"video_max_mb", -3}, {"max_files", Json()}}, 12, 20, 3},
        {Json{{"image_max_mb", "junk"}, {"video_max_mb", true}, {"max_files", Json::array()}}, 12, 1, 3},
        {Json("not an object"), 12, 1, 3},
        {Json(), 12, 1, 3},  // the key missing
    };
    for (const auto& c : cases) {
        model.set_limits(c.limits);
        d._load();
        ASSERT_TRUE(idle());
        EXPECT_EQ(std::make_tuple(d._image_max_mb, d._video_max_mb, d._max_files),
                  std::make_tuple(c.image, c.video, c.files))
            << c.limits.dump();
        EXPECT_EQ(d._attach_hint->text(), d._limit_text());
    }

    // Rows: non-objects and ids missing, 0, negative or junk are skipped;
    // digit text and fractions are ids; the server's order is kept.
    model.add_ticket("b", "pending", 5);
    model.add_ticket("a", "pending", 3);
    for (const Json& junk : {Json("x"), Json{{"content", "no id"}}, Json{{"id", 0}}, Json{{"id", -4}},
                             Json{{"id", "abc"}}, Json{{"id", "8"}, {"status", "closed"}}, Json{{"id", 9.9}}})
        model.add_raw_row(junk);
    model.set_unread_count(Json("junk"));
    d._load();
    ASSERT_TRUE(idle());
    EXPECT_EQ(d._order, (std::vector<long long>{5, 3, 8, 9}));
    EXPECT_EQ(d._unread_count, 0);  // a count that is no number counts 0
    EXPECT_EQ(d._status_bar->tabText(1), u8("处理中 (3)"));  // the step ran to its end
    model.set_unread_count(Json("2"));
    d._load();
    ASSERT_TRUE(idle());
    EXPECT_EQ(d._unread_count, 2);
}

TEST_F(FeedbackListTest, ThePollRunsOnlyWhileShownAndOneAtATime) {
    const long long a = model.add_ticket("一");
    FeedbackDialog& d = make();
    // Hidden: ticks send nothing.
    d._poll_list();
    ASSERT_TRUE(idle());
    EXPECT_EQ(model.list_requests(), 0u);
    open_and_wait(d);
    EXPECT_TRUE(d._list_poll->isActive());
    EXPECT_EQ(d._list_poll->interval(), 10000);

    // A tick while a poll is in flight sends nothing more.
    model.delay_next(std::chrono::milliseconds(300));
    d._poll_list();
    EXPECT_TRUE(d._list_loads.loading());
    d._poll_list();
    ASSERT_TRUE(idle());
    EXPECT_FALSE(d._list_loads.loading());
    EXPECT_EQ(model.list_requests(), 2u);

    // A full load started while a poll is in flight drops the poll's answer
    // (held until the load is asked, however slow the machine).
    model.script_next(Reply::ok(Json{{"unread_count", 5}, {"feedbacks", Json::array({Json{{"id", 99}}})}}));
    server.hold("feedback.php");
    d._poll_list();
    ASSERT_TRUE(pump_until([&] { return server.held_count("feedback.php") == 1u; }));
    d._load();
    server.unhold("feedback.php");
    ASSERT_TRUE(idle());
    EXPECT_FALSE(d._list_loads.loading());
    EXPECT_FALSE(d._rows.count(99));
    EXPECT_EQ(d._unread_count, 0);

    // An answer that arrives after hiding is dropped.
    model.staff_reply(a, "回复");
    server.hold("feedback.php");
    d._poll_list();
    ASSERT_TRUE(pump_until([&] { return server.held_count("feedback.php") == 1u; }));
    d.hide();
    EXPECT_FALSE(d._list_poll->isActive());
    server.unhold("feedback.php");
    ASSERT_TRUE(idle());
    EXPECT_FALSE(d._list_loads.loading());
    EXPECT_EQ(feedback_dialog::_whole_or(d._rows[a], "unread"), 0);

    // A poll failure shows nothing; the next tick goes again.
    d.show();
    model.script_next(Reply::fail("暂时不可用"));
    d._poll_list();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_FALSE(d._list_loads.loading());
    d._poll_list();
    ASSERT_TRUE(idle());
    EXPECT_EQ(feedback_dialog::_whole_or(d._rows[a], "unread"), 1);
}

TEST_F(FeedbackListTest, ReadStampsTheClosedTicketAndTheRepaint) {
    const long long a = model.add_ticket("一");
    model.staff_reply(a, "第一次回复");
    std::vector<long long> many;
    for (int i = 0; i < 30; ++i) many.push_back(model.add_ticket("多 " + std::to_string(i)));
    FeedbackDialog& d = make();
    d.resize(900, 520);
    open_and_wait(d);
    QTest::mouseClick(d._status_bar, Qt::LeftButton, {}, d._status_bar->tabRect(1).center());
    ASSERT_EQ(d._list->count(), 31);
    EXPECT_TRUE(d._list->item(0)->text().startsWith(u8("● ")));

    // Opening the ticket loads its thread and marks it read here only.
    QTest::mouseClick(d._list->viewport(), Qt::LeftButton, {}, d._list->visualItemRect(d._list->item(0)).center());
    ASSERT_TRUE(pump_until([&] { return model.detail_requests(a) == 1u; }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(d._current_id, a);
    EXPECT_FALSE(d._list->item(0)->text().startsWith(u8("● ")));
    EXPECT_EQ(d._list->item(0)->foreground().color(), QColor(u8("#111827")));
    EXPECT_EQ(thread_headers(d._thread).size(), 2);
    EXPECT_TRUE(thread_headers(d._thread)[1].startsWith(u8("客服 · ")));
    EXPECT_EQ(model.ticket(a)["unread"], Json(1));  // nothing sent to the server

    // Scrolled down; a poll with the same stamp keeps it read, the
    // selection and the scroll, without reloading the thread.
    d._list->verticalScrollBar()->setValue(d._list->verticalScrollBar()->maximum());
    const int scroll = d._list->verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);
    d._poll_list();
    ASSERT_TRUE(idle());
    EXPECT_EQ(feedback_dialog::_whole_or(d._rows[a], "unread"), 0);
    EXPECT_EQ(d._list->currentRow(), 0);
    EXPECT_EQ(d._list->verticalScrollBar()->value(), scroll);
    EXPECT_EQ(model.detail_requests(a), 1u);
    EXPECT_FALSE(d._list->item(0)->text().startsWith(u8("● ")));

    // A full load with the same data takes the server's mark as it is.
    d._load();
    ASSERT_TRUE(idle());
    EXPECT_EQ(feedback_dialog::_whole_or(d._rows[a], "unread"), 1);
    EXPECT_EQ(d._current_id, 0);  // a refill without a ticket to select empties the pane
    QTest::mouseClick(d._list->viewport(), Qt::LeftButton, {}, d._list->visualItemRect(d._list->item(0)).center());
    ASSERT_TRUE(pump_until([&] { return model.detail_requests(a) == 2u; }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(feedback_dialog::_whole_or(d._rows[a], "unread"), 0);
    // A newer staff reply moves the stamp: the poll shows it unread.
    model.staff_reply(a, "第二次回复");
    d._poll_list();
    ASSERT_TRUE(idle());
    EXPECT_EQ(feedback_dialog::_whole_or(d._rows[a], "unread"), 1);
    EXPECT_TRUE(d._list->item(0)->text().startsWith(u8("● ")));
    EXPECT_TRUE(d._detail_title->styleSheet().contains(u8("#dc2626")));

    // Closed on the server while open: the follow-up area closes once.
    EXPECT_FALSE(d._follow->isHidden());
    d._follow->setPlainText(u8("还有一个问题"));
    model.close_ticket(a);
    d._poll_list();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(d._current_closed);
    EXPECT_TRUE(d._follow->isHidden());
    EXPECT_EQ(d._status_bar->tabText(2), u8("已完成 (1)"));
    EXPECT_EQ(d._current_id, a);  // the pane keeps the ticket
    EXPECT_EQ(model.detail_requests(a), 2u);  // the thread is not reloaded
}

TEST_F(FeedbackListTest, SwitchedOffByCodeOrByText) {
    model.add_ticket("一");
    FeedbackDialog& d = make();
    model.set_refusal(FakeFeedbackModel::Refusal::ByCode);
    d.open_dialog();
    ASSERT_TRUE(idle());
    EXPECT_FALSE(d.isVisible());  // never shown, only the alert
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].contains(u8("未开启")));

    model.set_refusal(FakeFeedbackModel::Refusal::None);
    open_and_wait(d);
    model.set_refusal(FakeFeedbackModel::Refusal::ByText);
    d._poll_list();
    ASSERT_TRUE(idle());
    EXPECT_FALSE(d.isVisible());  // a poll too
    EXPECT_EQ(alerts.size(), 2);
    EXPECT_FALSE(d._list_loads.loading());
    EXPECT_EQ(d._order.size(), 1u);
}

TEST_F(FeedbackListTest, OnlyTheNewestDetailIsShownAndMarkedRead) {
    const long long a = model.add_ticket("甲");
    const long long b = model.add_ticket("乙");
    model.staff_reply(a, "答甲");
    model.staff_reply(b, "答乙");
    FeedbackDialog& d = make();
    open_and_wait(d);
    QTest::mouseClick(d._status_bar, Qt::LeftButton, {}, d._status_bar->tabRect(1).center());
    // A's answer comes after B is asked: dropped; only B is rendered and marked read.
    server.hold("feedback.php");
    d._load_detail(a);
    EXPECT_EQ(d._detail_title->text(), u8("正在加载…"));
    EXPECT_FALSE(d._btn_follow->isEnabled());
    ASSERT_TRUE(pump_until([&] { return server.held_count("feedback.php") == 1u; }));
    d._load_detail(b);
    server.unhold("feedback.php");
    ASSERT_TRUE(idle());
    EXPECT_EQ(d._current_id, b);
    EXPECT_EQ(feedback_dialog::_whole_or(d._rows[b], "unread"), 0);
    EXPECT_EQ(feedback_dialog::_whole_or(d._rows[a], "unread"), 1);
    EXPECT_EQ(thread_headers(d._thread).size(), 2);
    EXPECT_TRUE(d._btn_follow->isEnabled());
    // A superseded failure is dropped too.
    model.script_next(Reply::fail("旧的失败"));
    server.hold("feedback.php");
    d._load_detail(a);
    ASSERT_TRUE(pump_until([&] { return server.held_count("feedback.php") == 1u; }));
    d._load_detail(b);
    server.unhold("feedback.php");
    ASSERT_TRUE(idle());
    EXPECT_NE(d._detail_title->text(), u8("加载失败"));
    // A closed ticket: the closing note, no follow-up area.
    model.close_ticket(b);
    d._load_detail(b);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(d._current_closed);
    EXPECT_TRUE(d._follow->isHidden());
    EXPECT_EQ(thread_headers(d._thread).back(), u8("这条反馈已完成，不能再补充说明。"));
}

TEST_F(FeedbackListTest, TheCounterCountsCodePointsOfTheUntrimmedText) {
    FeedbackDialog& d = make();
    open_and_wait(d);
    ASSERT_GT(d._selected_category(), 0);
    struct {
        QString text;
        const char* counter;
        bool submit;
    } cases[] = {{QString(1999, u'字') + u8("😀"), "2000/2000", true},
                 {QString(2000, u'字') + u8("😀"), "2001/2000", false},
                 {u8("   "), "3/2000", false},
                 {u8(" 有空格 ") + QString(1995, u'字'), "2000/2000", true}};
    for (const auto& c : cases) {
        d._edit->setPlainText(c.text);
        EXPECT_EQ(d._counter->text(), u8(c.counter));
        EXPECT_EQ(d._btn_submit->isEnabled(), c.submit) << c.counter;
        EXPECT_EQ(d._counter->styleSheet().contains(u8("#dc2626")), QString(u8(c.counter)).startsWith(u8("2001")));
    }
    d._set_busy(true);
    EXPECT_FALSE(d._btn_submit->isEnabled());
    EXPECT_FALSE(d._btn_attach->isEnabled());
    d._set_busy(false);
    EXPECT_TRUE(d._btn_submit->isEnabled());
}

// A thread longer than the window shows: the opening message, how many
// older replies are left out, then the newest ones (what a thread is read
// for); a body longer than a message shows is cut, the whole its tool tip.
TEST_F(FeedbackListTest, ALongThreadShowsItsOpeningMessageTheCountAndTheNewestReplies) {
    const long long id = model.add_ticket("开头");
    const int replies = int(reply_bounds::ROWS_SHOWN) + 50;
    for (int i = 0; i + 1 < replies; ++i) model.staff_reply(id, "回复 " + std::to_string(i));
    const QString whole = QString(feedback_dialog::_THREAD_BODY_CHARS + 500, QChar(u'长'));
    model.staff_reply(id, whole.toStdString());
    FeedbackDialog& d = make();
    open_and_wait(d);
    d._load_detail(id);
    ASSERT_TRUE(idle());
    // Blocks come a batch a turn.
    ASSERT_TRUE(pump_until([&] { return !d._thread->filling(); }));
    QVBoxLayout* lay = d._thread->content_layout();
    std::vector<const QLabel*> bodies;  // a note stands for itself
    for (int i = 0; i < lay->count() - 1; ++i) {
        QWidget* block = lay->itemAt(i)->widget();
        if (auto* note = qobject_cast<QLabel*>(block)) {
            bodies.push_back(note);
            continue;
        }
        bodies.push_back(qobject_cast<QLabel*>(block->layout()->itemAt(1)->widget()));
    }
    const int kept = int(reply_bounds::ROWS_SHOWN) - 1;
    ASSERT_EQ(bodies.size(), std::size_t(kept + 2));
    for (const QLabel* b : bodies) ASSERT_NE(b, nullptr);
    EXPECT_EQ(bodies[0]->text(), u8("开头"));
    EXPECT_EQ(bodies[1]->text(), reply_bounds::rest_text(std::size_t(replies - kept)));
    EXPECT_TRUE(bodies[1]->isVisibleTo(d._thread));
    EXPECT_EQ(bodies[2]->text(), QStringLiteral("回复 %1").arg(replies - kept));
    EXPECT_EQ(bodies[bodies.size() - 2]->text(), QStringLiteral("回复 %1").arg(replies - 2));
    const QLabel* last = bodies.back();
    EXPECT_EQ(last->text(), reply_bounds::cut_text(whole, feedback_dialog::_THREAD_BODY_CHARS));
    EXPECT_EQ(plain_tool_tip::plain_of(last->toolTip()), whole);
    EXPECT_TRUE(bodies[2]->toolTip().isEmpty());  // not cut: no tool tip
}
