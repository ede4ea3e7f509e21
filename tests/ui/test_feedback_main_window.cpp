// The feedback window through the real main window against the double: the
// button's own unread count, the window's groups and marks, a staff reply
// arriving within one poll, and the count back on the button after closing;
// a ticket sent with a pasted screenshot and a video, answered, followed up
// with a picture and closed by staff.
#include "tests/support/fake_feedback_model.h"
#include "tests/support/fake_tutorials_model.h"
#include "tests/support/test_paths.h"
#include "tests/ui/support_main_window.h"
#include "ui/panels/floating_message.h"
#include "tests/ui/support_feedback.h"
#include "ui/tabs/feedback/feedback_dialog.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QClipboard>
#include <QFile>
#include <QApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>

using namespace testsupport;

namespace {

using feedback_test::u8;
using feedback_test::tip_text;
using feedback_test::entries;

// Chinese text arrives as an input method's commit.
void type_text(QWidget* w, const QString& text) {
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(w, &commit);
}

}  // namespace

TEST_F(MainWindowTest, FeedbackUnreadMarksFromTheButtonThroughThePollAndBack) {
    testdouble::FakeFeedbackModel model(server_);
    const long long a = model.add_ticket("登录后白屏");
    const long long b = model.add_ticket("开奖号码不对");
    const long long c = model.add_ticket("已经好了", "closed");
    model.staff_reply(a, "请清一下缓存");
    model.staff_reply(b, "已更正");
    main_tabs::Factories f = double_factories(log_);
    f.feedback_dialog = nullptr;  // the real window
    main_tabs::set_factories_for_tests(f);
    BrindleApp& w = open_window();
    w.show();
    settle();
    ASSERT_TRUE(pump_until([&] { return w._btn_feedback->text() == u8("问题反馈 (2)"); }));
    EXPECT_TRUE(w._btn_feedback->styleSheet().contains(u8("#dc2626")));
    auto* d = dynamic_cast<FeedbackDialog*>(w._feedback_dialog);
    ASSERT_TRUE(d);

    QTest::mouseClick(w._btn_feedback, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return d->isVisible() && d->_order.size() == 3; }));
    EXPECT_EQ(d->_status_bar->tabText(1), u8("处理中 (2)"));
    EXPECT_EQ(d->_status_bar->tabText(2), u8("已完成 (1)"));
    QTest::mouseClick(d->_status_bar, Qt::LeftButton, {}, d->_status_bar->tabRect(1).center());
    QStringList shown = entries(d->_list);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown[0].startsWith(u8("● ")));
    EXPECT_TRUE(shown[1].startsWith(u8("● ")));

    // Read one ticket; the other stays marked.
    QTest::mouseClick(d->_list->viewport(), Qt::LeftButton, {}, d->_list->visualItemRect(d->_list->item(0)).center());
    ASSERT_TRUE(pump_until([&] { return !d->_list->item(0)->text().startsWith(u8("● ")); }));
    ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));

    // A staff answer on the read ticket shows within one poll (fired here,
    // the timer runs at 10 s while the window is shown).
    EXPECT_TRUE(d->_list_poll->isActive());
    model.staff_reply(a, "还有问题吗？");
    d->_poll_list();
    ASSERT_TRUE(pump_until([&] { return d->_list->item(0)->text().startsWith(u8("● ")); }));
    EXPECT_EQ(d->_list->item(0)->foreground().color(), QColor(u8("#dc2626")));
    EXPECT_EQ(d->_list->currentRow(), 0);  // still selected
    EXPECT_EQ(w._btn_feedback->text(), u8("问题反馈 (2)"));  // nothing handed over while shown

    // Closing hands the last count to the button.
    model.staff_reply(c, "补充一句");  // the server now counts three
    d->_poll_list();
    ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));
    for (QPushButton* btn : d->findChildren<QPushButton*>())
        if (btn->text() == u8("×")) QTest::mouseClick(btn, Qt::LeftButton);
    EXPECT_FALSE(d->isVisible());
    EXPECT_FALSE(d->_list_poll->isActive());
    EXPECT_EQ(w._btn_feedback->text(), u8("问题反馈 (3)"));
    EXPECT_TRUE(w._btn_feedback->styleSheet().contains(u8("#dc2626")));
}

TEST_F(MainWindowTest, FeedbackTicketSentWithAScreenshotAndAVideoAnsweredFollowedUpAndClosed) {
    testdouble::FakeFeedbackModel model(server_);
    TempDir tmp;
    const QString video = QString::fromStdString(tmp.path()) + QStringLiteral("/录屏.mp4");
    {
        QFile f(video);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'v'));
    }
    QStringList picked = {video};
    FeedbackDialog::set_file_chooser_for_tests([&](QWidget*) { return std::exchange(picked, {}); });
    main_tabs::Factories f = double_factories(log_);
    f.feedback_dialog = nullptr;
    main_tabs::set_factories_for_tests(f);
    BrindleApp& w = open_window();
    w.show();
    settle();
    auto* d = dynamic_cast<FeedbackDialog*>(w._feedback_dialog);
    ASSERT_TRUE(d);
    QTest::mouseClick(w._btn_feedback, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return d->isVisible() && d->_category_group->buttons().size() == 2; }));
    d->_list_poll->stop();  // fired by hand below

    // A category, a description, a pasted screenshot and a chosen video.
    QAbstractButton* category = d->_category_group->buttons()[1];
    QTest::mouseClick(category, Qt::LeftButton, {}, QPoint(4, category->height() / 2));
    d->_edit->setFocus();
    type_text(d->_edit, QStringLiteral("结算金额和账单不一致"));
    QImage shot(64, 48, QImage::Format_RGB32);
    shot.fill(QColor(200, 30, 30));
    QGuiApplication::clipboard()->setImage(shot);
    QTest::keyClick(d->_edit, Qt::Key_V, Qt::ControlModifier);
    // "添加附件" waits while the compose area has an upload of its own.
    EXPECT_FALSE(d->_btn_attach->isEnabled());
    ASSERT_TRUE(pump_until([&] { return d->_attachments.size() == 1 && d->_btn_attach->isEnabled(); }));
    QTest::mouseClick(d->_btn_attach, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return d->_attachments.size() == 2 && !d->_is_uploading(); }));
    EXPECT_EQ(d->_edit->toPlainText(), QStringLiteral("结算金额和账单不一致"));
    const QString shot_url = d->_attachments[0].url, video_url = d->_attachments[1].url;
    ASSERT_TRUE(d->_btn_submit->isEnabled());
    QTest::mouseClick(d->_btn_submit, Qt::LeftButton);
    // Read while it shows: the tip leaves after two seconds, which a slow
    // build can spend loading the thread below.
    EXPECT_TRUE(pump_until([] { return tip_text() == u8("问题反馈|提交成功"); })) << tip_text().toStdString();

    // The new ticket is selected and its thread shows the picture and the video mark.
    const long long id = [&] {
        pump_until([&] { return model.last_ticket_id() > 0; });
        return model.last_ticket_id();
    }();
    ASSERT_GT(id, 0);
    ASSERT_TRUE(pump_until([&] { return d->_current_id == id && !d->_thread->host()->findChildren<_VideoMark*>().isEmpty(); }));
    EXPECT_EQ(d->_stack->currentIndex(), 1);
    QList<_ImageThumb*> thumbs = d->_thread->host()->findChildren<_ImageThumb*>();
    ASSERT_EQ(thumbs.size(), 1);
    EXPECT_EQ(thumbs[0]->url(), shot_url);
    ASSERT_TRUE(pump_until([&] { return !thumbs[0]->loading(); }));
    EXPECT_EQ(thumbs[0]->image().size(), QSize(64, 48));
    EXPECT_EQ(d->_thread->host()->findChildren<_VideoMark*>()[0]->url(), video_url);
    EXPECT_TRUE(d->_edit->toPlainText().isEmpty());
    EXPECT_TRUE(d->_attachments.empty());

    // Staff answers: the entry turns unread at the next poll; opening it reads it.
    model.staff_reply(id, "已核对，请看截图");
    d->_poll_list();
    ASSERT_TRUE(pump_until([&] { return d->_list->count() == 1 && d->_list->item(0)->text().startsWith(u8("● ")); }));
    QTest::mouseClick(d->_list->viewport(), Qt::LeftButton, {}, d->_list->visualItemRect(d->_list->item(0)).center());
    ASSERT_TRUE(pump_until([&] { return !d->_list->item(0)->text().startsWith(u8("● ")); }));
    ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));
    bool staff_shown = false;
    for (QLabel* l : d->_thread->host()->findChildren<QLabel*>())
        if (l->text() == u8("已核对，请看截图")) staff_shown = true;
    EXPECT_TRUE(staff_shown);

    // A follow-up with a pasted picture.
    shot.fill(QColor(30, 30, 200));
    QGuiApplication::clipboard()->setImage(shot);
    d->_follow->setFocus();
    type_text(d->_follow, QStringLiteral("还差两笔"));
    QTest::keyClick(d->_follow, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(pump_until([&] { return d->_follow_attachments.size() == 1 && !d->_is_uploading(); }));
    ASSERT_TRUE(d->_btn_follow->isEnabled());
    QTest::mouseClick(d->_btn_follow, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return model.replies(id).size() == 2; }));
    ASSERT_TRUE(pump_until([&] { return d->_thread->host()->findChildren<_ImageThumb*>().size() == 2; }));
    EXPECT_EQ(model.replies(id)[1]["content"].get<std::string>(),
              "还差两笔\n[附件]\n" + d->_thread->host()->findChildren<_ImageThumb*>()[1]->url().toStdString());
    EXPECT_TRUE(d->_follow->toPlainText().isEmpty());
    ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));

    // Staff closes it: the next poll closes the follow-up area.
    EXPECT_FALSE(d->_follow_bar->isHidden());
    model.close_ticket(id);
    d->_poll_list();
    ASSERT_TRUE(pump_until([&] { return d->_current_closed; }));
    EXPECT_TRUE(d->_follow->isHidden());
    EXPECT_TRUE(d->_follow_bar->isHidden());
    EXPECT_EQ(d->_status_bar->tabText(2), u8("已完成 (1)"));
    FeedbackDialog::set_file_chooser_for_tests(nullptr);
    ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));
}
