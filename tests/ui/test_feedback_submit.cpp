// Sending a new ticket and a follow-up from the feedback window against the
// double: the checks in their order with their texts, what each body carries
// (trimmed content, attachment links only when there are any), one request
// for quick clicks, the success and failure steps, the reload selecting the
// ticket sent or answered, and the stored content shown back as thumbnails.
#include "services/api_worker.h"
#include "tests/services/support_event_wait.h"
#include "tests/support/fake_feedback_model.h"
#include "tests/support/fake_server.h"
#include "tests/support/service_session.h"
#include "tests/support/test_paths.h"
#include "tests/ui/quiet_qpa.h"
#include "ui/panels/floating_message.h"
#include "tests/ui/support_feedback.h"
#include "services/reply_bounds.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/tabs/feedback/feedback_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <functional>
#include <thread>
#include <httplib.h>

using testdouble::FakeFeedbackModel;
using testdouble::FakeServer;
using testdouble::Reply;
using testsupport::pump_for;
using testsupport::pump_until;
using Json = nlohmann::ordered_json;

namespace {

using feedback_test::u8;
using feedback_test::tip_text;
using feedback_test::clear_tip;
using feedback_test::label_texts;

// n code points: emoji (two UTF-16 units each) around plain letters.
QString code_points(int n) {
    QString out;
    for (int i = 0; i < n; ++i) out += i % 2 ? QStringLiteral("字") : QString::fromUcs4(U"😀");
    return out;
}

// `n` categories named `stem` and their number, ids from 1.
Json named_categories(int n, const std::string& stem) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i) out.push_back(Json{{"id", i + 1}, {"name", stem + std::to_string(i)}});
    return out;
}

class FeedbackSubmitTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool quiet = (testsupport::quiet_offscreen_notes(), true);
        (void)quiet;
        floating_message::set_modal_hook_for_tests([this](QDialog* dlg) {
            alerts << label_texts(dlg).join(QStringLiteral(" | "));
            dlg->reject();
        });
        dir = QString::fromStdString(tmp.path());
        anchor.resize(1300, 900);
        anchor.show();
        d = std::make_unique<FeedbackDialog>(&anchor);
        d->open_dialog();
        ASSERT_TRUE(pump_until([&] { return d->isVisible(); }));
        ASSERT_TRUE(idle());
        d->_list_poll->stop();
    }
    void TearDown() override {
        d.reset();
        clear_tip();
        floating_message::set_modal_hook_for_tests({});
        pump_until([] { return api_worker::live_worker_count() == 0; });
    }
    bool idle() {
        const bool done = pump_until([&] { return !d->_is_uploading() && api_worker::live_worker_count() == 0; });
        pump_for(std::chrono::milliseconds(10));
        return done;
    }
    void choose_category(int index) {
        QList<QAbstractButton*> buttons = d->_category_group->buttons();
        ASSERT_GT(buttons.size(), index);
        QTest::mouseClick(buttons[index], Qt::LeftButton, {}, QPoint(4, buttons[index]->height() / 2));
        ASSERT_TRUE(buttons[index]->isChecked());
    }
    QString file(const QString& name, qint64 size) { return feedback_test::write_file(dir, name, size); }
    // Opens a ticket of the "处理中" group and waits for its thread.
    void open_ticket(long long id) {
        d->_load(id);
        ASSERT_TRUE(idle());
        ASSERT_EQ(d->_current_id, id);
    }
    std::size_t posts() const { return model.post_bodies().size(); }

    FakeServer server;
    FakeFeedbackModel model{server};
    testsupport::ServiceSession session{server.api_base(), "tok"};
    testsupport::TempDir tmp;
    QString dir;
    QWidget anchor;
    std::unique_ptr<FeedbackDialog> d;
    QStringList alerts;
};

}  // namespace

TEST_F(FeedbackSubmitTest, NewTicketChecksRunInOrderAndRefuseWithoutSending) {
    struct Case {
        const char* what;
        bool category;
        QString text;
        const char* tip;  // empty: nothing shown
        bool focus_editor;
    } cases[] = {
        {"no category, whatever the text", false, u8("登录失败"), "提示|请选择反馈类别", false},
        {"no category, empty text", false, QString(), "提示|请选择反馈类别", false},
        {"blanks and line breaks only", true, u8("  \n\t\n "), "提示|请填写问题描述", true},
        {"2001 code points", true, code_points(2001), "提示|问题描述不能超过 2000 个字", false},
        // The blanks around the text count; the text sent would be 1998.
        {"2001 with surrounding blanks", true, u8(" ") + code_points(1998) + u8("\n\n"),
         "提示|问题描述不能超过 2000 个字", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_tip();
        d->_category_group->setExclusive(false);
        for (QAbstractButton* b : d->_category_group->buttons()) b->setChecked(false);
        d->_category_group->setExclusive(true);
        if (c.category) choose_category(0);
        d->_edit->setPlainText(c.text);
        d->_stack->setCurrentIndex(0);
        d->_btn_submit->setFocus();
        EXPECT_FALSE(d->_btn_submit->isEnabled());  // the enable rule agrees with the checks
        d->_submit_new();                           // which run in full all the same
        EXPECT_EQ(tip_text(), u8(c.tip));
        EXPECT_EQ(d->focusWidget() == d->_edit, c.focus_editor);
        EXPECT_FALSE(d->_busy);
    }
    // Busy, or any upload of the window (a follow-up one included): silent.
    choose_category(1);
    d->_edit->setPlainText(u8("开奖结果不对"));
    clear_tip();
    d->_busy = true;
    d->_submit_new();
    d->_busy = false;
    model.delay_uploads(std::chrono::milliseconds(300));
    d->_current_id = d->_follow_for = 1;
    d->_accept_paths({file(u8("f.png"), 100)}, u8("follow"));
    ASSERT_TRUE(d->_is_uploading());
    EXPECT_FALSE(d->_btn_submit->isEnabled());
    d->_submit_new();
    EXPECT_EQ(tip_text(), QString());
    ASSERT_TRUE(idle());
    EXPECT_EQ(posts(), 0u);
}

TEST_F(FeedbackSubmitTest, ANewTicketIsSentOnceTrimmedAndSelectedWithItsThumbnailsAfterTheReload) {
    // An uploaded picture and an item without a link (never sent).
    d->_accept_paths({file(u8("shot.png"), 300)}, u8("compose"));
    ASSERT_TRUE(idle());
    ASSERT_EQ(d->_attachments.size(), 1u);
    const QString url = d->_attachments[0].url;
    d->_attachments.push_back({QString(), u8("没有地址.png"), u8("image")});
    d->_render_attachments();

    choose_category(1);
    const QString text = u8("\n ") + code_points(1996) + u8(" \n");  // exactly 2000 with the blanks
    d->_edit->setPlainText(text);
    ASSERT_TRUE(d->_btn_submit->isEnabled());
    model.delay_posts(std::chrono::milliseconds(200));
    QTest::mouseClick(d->_btn_submit, Qt::LeftButton);
    EXPECT_TRUE(d->_busy);
    EXPECT_FALSE(d->_btn_submit->isEnabled());
    EXPECT_FALSE(d->_btn_follow->isEnabled());
    d->_submit_new();  // a second click while sending does nothing
    QTest::mouseClick(d->_btn_submit, Qt::LeftButton);
    ASSERT_TRUE(idle());

    const std::vector<Json> bodies = model.post_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].dump(), Json({{"action", "create"},
                                      {"category_id", 2},
                                      {"content", code_points(1996).toStdString()},
                                      {"attachments", Json::array({url.toStdString()})}})
                                    .dump());
    // Success: the draft goes, the category stays, the reply's message shows.
    EXPECT_FALSE(d->_busy);
    EXPECT_EQ(tip_text(), u8("问题反馈|提交成功"));
    EXPECT_TRUE(d->_edit->toPlainText().isEmpty());
    EXPECT_EQ(d->_counter->text(), u8("0/2000"));
    EXPECT_TRUE(d->_attachments.empty());
    EXPECT_TRUE(d->_attach_host->isHidden());
    EXPECT_TRUE(d->_form_hint->text().isEmpty());
    EXPECT_EQ(d->_selected_category(), 2);

    // The double wrote the link after "[附件]"; the reload selected the new
    // ticket and its thread shows the text and the picture.
    const long long id = model.last_ticket_id();
    ASSERT_GT(id, 0);
    EXPECT_EQ(model.ticket(id)["content"].get<std::string>(),
              code_points(1996).toStdString() + "\n[附件]\n" + url.toStdString());
    EXPECT_EQ(d->_current_id, id);
    EXPECT_EQ(d->_stack->currentIndex(), 1);
    EXPECT_EQ(d->_status_bar->currentIndex(), 1);
    ASSERT_NE(d->_list->currentItem(), nullptr);
    const QList<_ImageThumb*> thumbs = d->_thread->host()->findChildren<_ImageThumb*>();
    ASSERT_EQ(thumbs.size(), 1);
    EXPECT_EQ(thumbs[0]->url(), url);
    ASSERT_TRUE(pump_until([&] { return !thumbs[0]->loading(); }));
    EXPECT_TRUE(thumbs[0]->image().isNull());  // not a real picture: shown as the failed mark
    EXPECT_GE(model.file_requests(), 1u);
}

TEST_F(FeedbackSubmitTest, CreateRepliesWithoutMessageOrIdAndRefusals) {
    choose_category(0);
    // No message and no id: the default text, the list reloaded, nothing selected.
    model.script_post(Reply::json(Json{{"success", true}}));
    d->_edit->setPlainText(u8("第一条"));
    const std::size_t lists = model.list_requests();
    d->_submit_new();
    ASSERT_TRUE(idle());
    EXPECT_EQ(tip_text(), u8("问题反馈|反馈已提交"));
    ASSERT_EQ(model.post_bodies().size(), 1u);
    EXPECT_EQ(model.post_bodies()[0].dump(),
              Json({{"action", "create"}, {"category_id", 1}, {"content", "第一条"}}).dump());  // no attachments key
    EXPECT_EQ(model.list_requests(), lists + 1);
    EXPECT_EQ(d->_stack->currentIndex(), 0);  // the page in view stays
    EXPECT_EQ(d->_current_id, 0);

    // An id that is no whole number selects nothing; a digit text selects.
    const long long existing = model.add_ticket("旧的问题");
    model.script_post(Reply::json(Json{{"success", true}, {"id", "abc"}}));
    d->_edit->setPlainText(u8("第二条"));
    d->_submit_new();
    ASSERT_TRUE(idle());
    EXPECT_EQ(d->_current_id, 0);
    model.script_post(Reply::json(Json{{"success", true}, {"id", std::to_string(existing) + ".0"}}));
    d->_edit->setPlainText(u8("第三条"));
    d->_submit_new();
    ASSERT_TRUE(idle());
    EXPECT_EQ(d->_current_id, existing);

    // Refusals keep the draft: with the server's text, without one, a
    // failure without any text, and the transport's own text.
    d->_stack->setCurrentIndex(0);
    d->_accept_paths({file(u8("keep.png"), 120)}, u8("compose"));
    ASSERT_TRUE(idle());
    struct Case {
        Reply reply;
        const char* tip;
    } cases[] = {
        {Reply::fail("该类别已停用"), "提交失败|该类别已停用"},
        {Reply::json(Json{{"success", false}}), "提交失败|提交失败"},
        {Reply::json(Json{{"success", false}, {"message", ""}}), "提交失败|提交失败"},
        {Reply::raw(500, "{\"success\": false, \"message\": \"服务器内部错误\"}", "application/json"),
         "提交失败|服务器内部错误"},
    };
    for (const Case& c : cases) {
        clear_tip();
        model.script_post(c.reply);
        d->_edit->setPlainText(u8("  留着  "));
        d->_submit_new();
        ASSERT_TRUE(idle());
        EXPECT_EQ(tip_text(), u8(c.tip));
        EXPECT_FALSE(d->_busy);
        EXPECT_TRUE(d->_btn_submit->isEnabled());
        EXPECT_EQ(d->_edit->toPlainText(), u8("  留着  "));
        EXPECT_EQ(d->_attachments.size(), 1u);
        EXPECT_EQ(d->_selected_category(), 1);
    }

    // Switched off: the window hides with the alert, no warning of its own.
    clear_tip();
    model.script_post(Reply::fail("问题反馈已关闭", "FEATURE_DISABLED", 403));
    d->_submit_new();
    ASSERT_TRUE(idle());
    EXPECT_FALSE(d->isVisible());
    EXPECT_FALSE(d->_busy);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].contains(u8("未开启")));
    EXPECT_FALSE(tip_text().startsWith(u8("提交失败")));
}

TEST_F(FeedbackSubmitTest, FollowUpChecksRunInOrder) {
    const long long open = model.add_ticket("打印机没反应");
    const long long closed = model.add_ticket("已经好了", "closed");
    model.delay_uploads(std::chrono::milliseconds(300));

    // A closed ticket is refused before its uploads and its text are looked at.
    open_ticket(closed);
    EXPECT_FALSE(d->_btn_follow->isEnabled());
    d->_follow->setPlainText(QString());
    d->_follow_for = closed;
    d->_accept_paths({file(u8("c.png"), 100)}, u8("follow"));
    d->_submit_follow();
    EXPECT_EQ(tip_text(), u8("提示|这条反馈已完成，不能再补充"));
    ASSERT_TRUE(idle());

    open_ticket(open);
    struct Case {
        const char* what;
        QString text;
        bool follow_upload;
        bool compose_upload;
        const char* tip;
        bool focus;
    } cases[] = {
        {"its own upload running", u8("补充"), true, false, "提示|附件还在上传，请稍后再发送", false},
        {"nothing written or attached", u8(" \n "), false, false, "提示|请填写补充说明", true},
        {"2001 code points", code_points(2001), false, false, "提示|补充说明不能超过 2000 个字", false},
        {"2000 with blanks around", u8(" ") + code_points(1999), false, true, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_tip();
        d->_follow->setPlainText(c.text);
        if (c.follow_upload) d->_accept_paths({file(u8("own.png"), 200)}, u8("follow"));
        // A compose upload never holds a follow-up back.
        if (c.compose_upload) d->_accept_paths({file(u8("other.png"), 300)}, u8("compose"));
        d->_btn_follow->setFocus();
        const std::size_t before = posts();
        d->_submit_follow();
        EXPECT_EQ(tip_text(), u8(c.tip));
        EXPECT_EQ(d->focusWidget() == d->_follow, c.focus);
        EXPECT_EQ(posts(), before);
        ASSERT_TRUE(idle());
        if (c.follow_upload) d->_clear_follow_draft();
    }
    const std::vector<Json> bodies = model.post_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].dump(),
              Json({{"action", "reply"}, {"feedback_id", open}, {"content", code_points(1999).toStdString()}}).dump());

    // Nobody chosen, or busy: nothing at all.
    clear_tip();
    d->_follow->setPlainText(u8("再说一句"));
    d->_busy = true;
    d->_submit_follow();
    d->_busy = false;
    d->_current_id = 0;
    d->_submit_follow();
    EXPECT_EQ(tip_text(), QString());
    ASSERT_TRUE(idle());
    EXPECT_EQ(posts(), 1u);
}

TEST_F(FeedbackSubmitTest, AFollowUpOfOneAttachmentGoesToTheTicketItWasWrittenFor) {
    const long long a = model.add_ticket("登录后白屏");
    const long long b = model.add_ticket("开奖号码不对");
    model.staff_reply(a, "请清一下缓存");
    open_ticket(a);
    d->_accept_paths({file(u8("proof.png"), 150)}, u8("follow"));
    ASSERT_TRUE(idle());
    ASSERT_EQ(d->_follow_attachments.size(), 1u);
    const QString url = d->_follow_attachments[0].url;
    d->_follow_attachments.push_back({QString(), u8("x"), u8("image")});  // no link: left out

    // Sent with an empty text; meanwhile the user opens the other ticket
    // and starts typing there.
    model.delay_posts(std::chrono::milliseconds(250));
    model.set_post_message("");
    ASSERT_TRUE(d->_btn_follow->isEnabled());
    QTest::mouseClick(d->_btn_follow, Qt::LeftButton);
    EXPECT_TRUE(d->_busy);
    d->_on_pick(d->_list->item(1));
    ASSERT_TRUE(pump_until([&] { return d->_current_id == b; }));
    d->_follow->setPlainText(u8("给另一条写的"));
    ASSERT_TRUE(idle());

    const std::vector<Json> bodies = model.post_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].dump(),
              Json({{"action", "reply"}, {"feedback_id", a}, {"content", ""}, {"attachments", {url.toStdString()}}})
                  .dump());
    EXPECT_EQ(tip_text(), u8("问题反馈|补充说明已发送"));
    // The answered ticket is selected again, its thread ends with the
    // follow-up's picture, and the follow-up box is empty.
    EXPECT_EQ(d->_current_id, a);
    EXPECT_TRUE(d->_follow->toPlainText().isEmpty());
    EXPECT_TRUE(d->_follow_attachments.empty());
    const Json thread = model.replies(a);
    ASSERT_EQ(thread.size(), 2u);
    EXPECT_EQ(thread[1]["content"].get<std::string>(), "\n[附件]\n" + url.toStdString());
    const QList<_ImageThumb*> thumbs = d->_thread->host()->findChildren<_ImageThumb*>();
    ASSERT_EQ(thumbs.size(), 1);
    EXPECT_EQ(thumbs[0]->url(), url);

    // A refusal keeps the draft under its own title.
    struct Case {
        Reply reply;
        const char* tip;
    } cases[] = {
        {Reply::fail("内容包含敏感词"), "发送失败|内容包含敏感词"},
        {Reply::json(Json{{"success", false}}), "发送失败|发送失败"},
    };
    for (const Case& c : cases) {
        clear_tip();
        model.script_post(c.reply);
        d->_follow->setPlainText(u8("还是不行"));
        d->_submit_follow();
        ASSERT_TRUE(idle());
        EXPECT_EQ(tip_text(), u8(c.tip));
        EXPECT_EQ(d->_follow->toPlainText(), u8("还是不行"));
        EXPECT_FALSE(d->_busy);
    }
    // The double refuses a follow-up to a ticket closed meanwhile.
    model.close_ticket(a);
    clear_tip();
    d->_submit_follow();
    ASSERT_TRUE(idle());
    EXPECT_EQ(tip_text(), u8("发送失败|这条反馈已完成，不能再补充"));
}

TEST_F(FeedbackSubmitTest, SuccessAsTheTextFalseIsAFailureEverywhereAndClearsNothing) {
    const long long id = model.add_ticket("登录后白屏");
    open_ticket(id);
    const Reply text_false = Reply::json(Json{{"success", "false"}, {"id", 99}, {"feedbacks", Json::array()}});
    struct Case {
        const char* where;
        std::function<void()> run;
        std::function<void()> check;
    };
    const std::vector<Case> cases = {
        {"list poll",
         [&] {
             model.script_next(text_false);
             d->_poll_list();
         },
         [&] { EXPECT_EQ(d->_rows.count(id), 1u); }},
        {"ticket detail",
         [&] {
             model.script_next(text_false);
             d->_load_detail(id);
         },
         [&] { EXPECT_EQ(d->_detail_title->text(), u8("加载失败")); }},
        {"new ticket",
         [&] {
             d->_stack->setCurrentIndex(0);
             choose_category(0);
             d->_edit->setPlainText(u8("新的问题"));
             d->_accept_paths({file(u8("n.png"), 120)}, u8("compose"));
             ASSERT_TRUE(idle());
             model.script_post(text_false);
             d->_submit_new();
         },
         [&] {
             EXPECT_EQ(d->_edit->toPlainText(), u8("新的问题"));
             EXPECT_EQ(d->_attachments.size(), 1u);
             EXPECT_TRUE(tip_text().startsWith(u8("提交失败|"))) << tip_text().toStdString();
         }},
        {"follow-up",
         [&] {
             open_ticket(id);
             d->_follow->setPlainText(u8("补充一句"));
             model.script_post(text_false);
             d->_submit_follow();
         },
         [&] {
             EXPECT_EQ(d->_follow->toPlainText(), u8("补充一句"));
             EXPECT_TRUE(tip_text().startsWith(u8("发送失败|"))) << tip_text().toStdString();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        clear_tip();
        c.run();
        ASSERT_TRUE(idle());
        c.check();
        EXPECT_FALSE(d->_busy);
    }
}

TEST_F(FeedbackSubmitTest, TheFollowUpDraftSurvivesAStatusTabSwitchAndAReopen) {
    const long long id = model.add_ticket("打印机没反应");
    open_ticket(id);
    d->_accept_paths({file(u8("draft.png"), 140)}, u8("follow"));
    ASSERT_TRUE(idle());
    ASSERT_EQ(d->_follow_attachments.size(), 1u);
    const QString url = d->_follow_attachments[0].url;
    d->_follow->setPlainText(u8("还有一个问题"));
    // Back to the ticket whichever way it is left: another status tab, or the window closed and reopened.
    const std::vector<std::pair<const char*, std::function<void()>>> leave = {
        {"status tab", [&] { d->_status_bar->setCurrentIndex(d->_status_bar->count() - 1); }},
        {"reopen",
         [&] {
             d->hide();
             d->open_dialog();
         }},
    };
    for (const auto& [what, go] : leave) {
        SCOPED_TRACE(what);
        go();
        ASSERT_TRUE(idle());
        open_ticket(id);
        EXPECT_EQ(d->_follow->toPlainText(), u8("还有一个问题"));
        ASSERT_EQ(d->_follow_attachments.size(), 1u);
        EXPECT_EQ(d->_follow_attachments[0].url, url);
    }
    // Sent, the draft is gone for good.
    d->_submit_follow();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(d->_follow->toPlainText().isEmpty());
    EXPECT_TRUE(d->_follow_attachments.empty());
    d->_status_bar->setCurrentIndex(d->_status_bar->count() - 1);
    ASSERT_TRUE(idle());
    open_ticket(id);
    EXPECT_TRUE(d->_follow->toPlainText().isEmpty());
}

TEST_F(FeedbackSubmitTest, APictureAndTextAddedWhileANewTicketIsSentStay) {
    choose_category(0);
    d->_edit->setPlainText(u8("第一条"));
    model.delay_posts(std::chrono::milliseconds(300));
    d->_submit_new();
    ASSERT_TRUE(d->_busy);
    d->_accept_paths({file(u8("late.png"), 110)}, u8("compose"));
    d->_edit->setPlainText(u8("第一条\n再补一句"));
    ASSERT_TRUE(idle());
    ASSERT_EQ(posts(), 1u);
    EXPECT_EQ(model.post_bodies()[0].dump(),
              Json({{"action", "create"}, {"category_id", 1}, {"content", "第一条"}}).dump());
    EXPECT_EQ(d->_edit->toPlainText(), u8("再补一句"));
    ASSERT_EQ(d->_attachments.size(), 1u);
    EXPECT_EQ(d->_attachments[0].name, u8("late.png"));
}

TEST_F(FeedbackSubmitTest, StoredFilesAreServedBackWithRanges) {
    d->_accept_paths({file(u8("r.png"), 1000)}, u8("compose"));
    ASSERT_TRUE(idle());
    ASSERT_EQ(d->_attachments.size(), 1u);
    const std::string url = d->_attachments[0].url.toStdString();
    const std::string path = url.substr(server.base_url().size());
    struct Case {
        const char* range;
        int status;
        const char* content_range;
        std::size_t size;
    } cases[] = {
        {"bytes=0-9", 206, "bytes 0-9/1000", 10},
        {"bytes=990-", 206, "bytes 990-999/1000", 10},
        {"bytes=-4", 206, "bytes 996-999/1000", 4},
        {"bytes=995-5000", 206, "bytes 995-999/1000", 5},
        {"bytes=1000-", 416, "bytes */1000", 0},
        {"bytes=0-1,5-6", 200, "", 1000},  // several ranges: the whole file
        {"", 200, "", 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        httplib::Client client("127.0.0.1", server.port());
        httplib::Headers headers;
        if (*c.range) headers.emplace("Range", c.range);
        const auto got = client.Get(path, headers);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->status, c.status);
        EXPECT_EQ(got->get_header_value("Content-Range"), c.content_range);
        EXPECT_EQ(got->body.size(), c.size);
        if (c.status == 206) EXPECT_EQ(got->body.substr(0, 1), c.range == std::string("bytes=0-9") ? "r" : "x");
    }
}

// A handful of short categories are radios as ever; more, or names too long
// for one row, are one box of a fixed width offering every one (a cut name
// with the whole as its tool tip); the category chosen there is the one sent.
TEST_F(FeedbackSubmitTest, CategoriesAreRadiosWhileTheyFitOneRowAndABoxBeyond) {
    const auto named = named_categories;
    const std::string long_name(3 * (reply_bounds::CELL_CHARS + 5), 'x');
    struct Case {
        const char* what;
        Json categories;
        bool in_box;
    } cases[] = {
        {"three short", named(3, "类别"), false},
        {"six of four code points", named(6, "类别"), false},
        {"seven", named(7, "类别"), true},
        {"two, one name longer than the row",
         Json::array({Json{{"id", 1}, {"name", "账号"}}, Json{{"id", 2}, {"name", long_name}}}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model.set_categories(c.categories);
        d->_load();
        ASSERT_TRUE(idle());
        auto* box = d->_category_host->findChild<QComboBox*>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->isVisible(), c.in_box);
        EXPECT_EQ(d->_category_group->buttons().size(), c.in_box ? 0 : qsizetype(c.categories.size()));
        if (c.in_box) EXPECT_EQ(box->count(), int(c.categories.size()));
        EXPECT_EQ(d->_selected_category(), 1);  // the first, as before
        EXPECT_LE(d->_category_host->sizeHint().width(), 600);
    }
    // The long name: cut in the box, whole in its tool tip once chosen.
    auto* box = d->_category_host->findChild<QComboBox*>();
    box->setCurrentIndex(1);
    EXPECT_LE(box->currentText().size(), reply_bounds::CELL_CHARS + 1);
    EXPECT_EQ(plain_tool_tip::plain_of(box->toolTip()), QString::fromStdString(long_name));

    // Seven: the last one chosen with the keyboard is the one sent, and stays chosen across a reload.
    model.set_categories(named(7, "类别"));
    d->_load();
    ASSERT_TRUE(idle());
    box->setFocus();
    QTest::keyClick(box, Qt::Key_End);
    EXPECT_EQ(d->_selected_category(), 7);
    d->_load();
    ASSERT_TRUE(idle());
    EXPECT_EQ(d->_selected_category(), 7);
    d->_stack->setCurrentIndex(0);
    d->_edit->setPlainText(u8("登录失败"));
    ASSERT_TRUE(d->_btn_submit->isEnabled());
    QTest::mouseClick(d->_btn_submit, Qt::LeftButton);
    ASSERT_TRUE(idle());
    const std::vector<Json> bodies = model.post_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["category_id"], 7);
    // Back to a handful: radios again.
    model.set_categories(named(3, "类别"));
    d->_load();
    ASSERT_TRUE(idle());
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(d->_selected_category(), 0);  // 7 is no longer offered: nothing chosen
}

// Replaced choices go to a worker (free_on_worker), which drops them while
// the window goes on: the radios and the box show texts of their own, so a
// radio deleted or a tool tip replaced after that frees nothing the worker
// touched (the thread check sees the order). The worker's end is not waited
// for in between (no events but the deletions).
TEST_F(FeedbackSubmitTest, TheCategoryTextsShownOutliveTheChoicesLetGo) {
    const std::string long_name(2 * reply_bounds::CELL_CHARS, 'x');
    const std::string next_name(2 * reply_bounds::CELL_CHARS, 'z');
    Json next = named_categories(7, "类别");
    next[0]["name"] = next_name;
    struct Case {
        const char* what;
        std::vector<Json> before;  // shown one after the other
    } cases[] = {
        {"radios, deleted once the next are shown", {named_categories(3, "类别")}},
        {"a box's tool tip, kept while radios are shown, replaced by the next box",
         {Json::array({Json{{"id", 1}, {"name", long_name}}, Json{{"id", 2}, {"name", "账号"}}}),
          named_categories(3, "类别")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const Json& categories : c.before) d->_set_categories(categories);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        d->_set_categories(next);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(d->_category_group->buttons().isEmpty());
        auto* box = d->_category_host->findChild<QComboBox*>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->count(), 7);
        EXPECT_EQ(plain_tool_tip::plain_of(box->toolTip()), QString::fromStdString(next_name));
        EXPECT_EQ(d->_selected_category(), 1);
        ASSERT_TRUE(idle());
    }
}
