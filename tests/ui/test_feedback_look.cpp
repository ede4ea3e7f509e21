// Pictures of the feedback window against the double, for looking at: the
// compose page with chips and an upload in progress, a thread with staff
// replies and thumbnails, and a closed ticket. Skipped unless
// TALLIMER_SCREENSHOT_DIR names a folder:
//   TALLIMER_SCREENSHOT_DIR=/tmp/shots xvfb-run -a env QT_QPA_PLATFORM=xcb ./ui_test_feedback_look
#include "services/api_worker.h"
#include "tests/services/support_event_wait.h"
#include "tests/support/fake_feedback_model.h"
#include "tests/support/fake_server.h"
#include "tests/support/fake_tutorials_model.h"
#include "tests/support/service_session.h"
#include "tests/support/test_paths.h"
#include "tests/ui/quiet_qpa.h"
#include "ui/panels/floating_message.h"
#include "ui/look/styles.h"
#include "tests/ui/support_feedback.h"
#include "ui/tabs/feedback/feedback_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>

#include <gtest/gtest.h>

using testdouble::FakeFeedbackModel;
using testdouble::FakeServer;
using testsupport::pump_for;
using testsupport::pump_until;

namespace {

using feedback_test::u8;

class FeedbackLook : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool quiet = (testsupport::quiet_offscreen_notes(), true);
        (void)quiet;
        dir_ = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR");
        if (dir_.isEmpty()) return;
        QDir().mkpath(dir_);
        styles::setup_app_font();
        floating_message::set_modal_hook_for_tests([](QDialog* d) { d->reject(); });
        files_ = QString::fromStdString(tmp_.path());
    }
    void TearDown() override {
        d_.reset();
        floating_message::set_modal_hook_for_tests({});
        pump_until([] { return api_worker::live_worker_count() == 0; });
    }
    void save(QWidget* w, const QString& name) {
        pump_for(std::chrono::milliseconds(80));
        EXPECT_TRUE(w->grab().save(dir_ + "/" + name + ".png")) << name.toStdString();
    }
    QString picture(const QString& name, int w, int h) {
        const QString path = files_ + u'/' + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        const std::string png = testdouble::png_bytes(w, h);
        f.write(png.data(), qint64(png.size()));
        return path;
    }
    QString video(const QString& name) {
        const QString path = files_ + u'/' + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(3 * 1048576, 'v'));
        return path;
    }
    bool idle() {
        const bool done = pump_until([&] { return !d_->_is_uploading() && api_worker::live_worker_count() == 0; });
        pump_for(std::chrono::milliseconds(30));
        return done;
    }

    QString dir_, files_;
    testsupport::TempDir tmp_;
    FakeServer server_;
    FakeFeedbackModel model_{server_};
    testsupport::ServiceSession session_{server_.api_base(), "tok"};
    QWidget anchor_;
    std::unique_ptr<FeedbackDialog> d_;
};

}  // namespace

TEST_F(FeedbackLook, ComposeWithChipsAndAnUploadThreadAndClosedTicket) {
    if (dir_.isEmpty()) GTEST_SKIP() << "set TALLIMER_SCREENSHOT_DIR to write the pictures";
    const long long answered = model_.add_ticket("对账页面的合计和结算单差了 20 元，麻烦看一下。", "pending", 0, "开奖结算");
    const long long closed = model_.add_ticket("登录时一直提示网络错误", "pending", 0, "账号登录");
    model_.add_ticket("导出的 Excel 打不开", "pending", 0, "账号登录");
    anchor_.resize(1400, 900);
    anchor_.show();
    d_ = std::make_unique<FeedbackDialog>(&anchor_);
    d_->open_dialog();
    ASSERT_TRUE(pump_until([&] { return d_->isVisible(); }));
    ASSERT_TRUE(idle());
    d_->_list_poll->stop();

    // Compose: a category, text, two chips, one upload running and one waiting.
    QAbstractButton* category = d_->_category_group->buttons()[1];
    category->click();
    d_->_edit->setPlainText(u8("结算单上的回水金额不对：\n客户 张三 今天香港特码回水应为 1.5%，显示成了 1%。"));
    d_->_accept_paths({picture(u8("截图1.png"), 640, 400), picture(u8("截图2.png"), 300, 500)}, u8("compose"));
    ASSERT_TRUE(idle());
    model_.delay_uploads(std::chrono::milliseconds(1500));
    d_->_accept_paths({video(u8("操作录屏.mp4")), picture(u8("截图3.png"), 200, 200)}, u8("compose"));
    ASSERT_TRUE(pump_until([&] { return d_->_active.has_value(); }));
    d_->_on_upload_tick(d_->_active->job_id, 1258291, 3 * 1048576);
    save(d_.get(), "feedback_compose_uploading");
    ASSERT_TRUE(idle());
    model_.delay_uploads(std::chrono::milliseconds(0));
    d_->_accept_paths({picture(u8("截图4.png"), 120, 90)}, u8("compose"));
    ASSERT_TRUE(idle());
    save(d_.get(), "feedback_compose_five_chips");

    // Send it; then staff answers two tickets with pictures and closes one.
    d_->_submit_new();
    ASSERT_TRUE(idle());
    const long long sent = model_.last_ticket_id();
    ASSERT_GT(sent, 0);
    d_->_accept_paths({picture(u8("对比.png"), 500, 300)}, u8("follow"));
    ASSERT_TRUE(idle());
    const QString staff_pic = d_->_follow_attachments.empty() ? QString() : d_->_follow_attachments[0].url;
    d_->_clear_follow_draft();
    model_.staff_reply(sent, "已收到，正在核对回水设置。");
    model_.staff_reply(sent, ("已修正，请刷新后查看：\n[附件]\n" + staff_pic.toStdString()).c_str());
    model_.staff_reply(answered, "请提供一下当天的对账截图。");
    model_.staff_reply(closed, "已处理，网络问题已恢复。");
    model_.close_ticket(closed);
    d_->_load(sent);
    ASSERT_TRUE(idle());
    d_->_follow->setPlainText(u8("好的，谢谢！"));
    save(d_.get(), "feedback_thread_staff_replies");

    d_->_load(closed);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(d_->_current_closed);
    save(d_.get(), "feedback_closed_ticket");
}
