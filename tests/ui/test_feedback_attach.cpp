// Attachments of the feedback window against the double: the intake's checks
// (kind, size at the limit, room per target) and its notices, refused pasted
// pictures deleted, the one-at-a-time upload queue over both targets with
// progress on the right row, failures, the switch turned off, a ticket
// switched during a follow-up upload, duplicates and removed chips.
#include "services/api_worker.h"
#include "tests/services/support_event_wait.h"
#include "tests/support/fake_feedback_model.h"
#include "tests/support/fake_server.h"
#include "tests/support/service_session.h"
#include "tests/support/test_paths.h"
#include "tests/ui/quiet_qpa.h"
#include "ui/panels/floating_message.h"
#include "tests/ui/support_feedback.h"
#include "ui/tabs/feedback/feedback_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>

#include <gtest/gtest.h>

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

class FeedbackAttachTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool quiet = (testsupport::quiet_offscreen_notes(), true);
        (void)quiet;
        floating_message::set_modal_hook_for_tests([](QDialog* d) { d->reject(); });
        dir = QString::fromStdString(tmp.path());
        anchor.resize(1300, 900);
        anchor.show();
        d = std::make_unique<FeedbackDialog>(&anchor);
        d->show();
        ASSERT_TRUE(pump_until([&] { return d->isVisible(); }));
        d->_list_poll->stop();
    }
    void TearDown() override {
        d.reset();
        clear_tip();
        FeedbackDialog::set_file_chooser_for_tests(nullptr);
        floating_message::set_modal_hook_for_tests({});
        pump_until([] { return api_worker::live_worker_count() == 0; });
    }
    QString file(const QString& name, qint64 size) { return feedback_test::write_file(dir, name, size); }
    bool idle() {
        const bool done = pump_until([&] { return !d->_is_uploading() && api_worker::live_worker_count() == 0; });
        pump_for(std::chrono::milliseconds(10));
        return done;
    }

    FakeServer server;
    FakeFeedbackModel model{server};
    testsupport::ServiceSession session{server.api_base(), "tok"};
    testsupport::TempDir tmp;
    QString dir;
    QWidget anchor;
    std::unique_ptr<FeedbackDialog> d;
};

}  // namespace

TEST_F(FeedbackAttachTest, IntakeChecksKindSizeAndRoomAndShowsTheFirstProblem) {
    const qint64 mb = 1048576;
    struct Case {
        const char* name;
        qint64 size;
        const char* notice;  // empty: accepted
    } cases[] = {
        {"a.png", 8 * mb, ""},
        {"b.PNG", 8 * mb + 1, "b.PNG 超过 8 MB"},
        {"empty.jpg", 0, "empty.jpg 超过 8 MB"},
        {"notes.txt", 10, "notes.txt 不是支持的图片或视频"},
        {"clip.MP4", 80 * mb, ""},
        {"big.webm", 80 * mb + 1, "big.webm 超过 80 MB"},
    };
    model.delay_uploads(std::chrono::milliseconds(200));
    for (const Case& c : cases) {
        clear_tip();
        const auto before = d->_job_seq;
        d->_accept_paths({file(QString::fromUtf8(c.name), c.size)}, u8("compose"));
        if (*c.notice) {
            EXPECT_EQ(tip_text(), u8("附件|") + u8(c.notice)) << c.name;
            EXPECT_EQ(d->_job_seq, before);
        } else {
            EXPECT_EQ(tip_text(), QString()) << c.name;
            EXPECT_EQ(d->_job_seq, before + 1);
        }
    }
    ASSERT_TRUE(idle());
    ASSERT_EQ(d->_attachments.size(), 2u);

    // Room: five per target, counting held and queued ones; only the first
    // problem of a call is shown, the rest still go.
    clear_tip();
    QStringList six;
    for (int i = 0; i < 6; ++i) six << file(QStringLiteral("p%1.png").arg(i), 100);
    d->_accept_paths({file(u8("bad.txt"), 5), six[0], six[1], six[2], six[3]}, u8("compose"));
    EXPECT_EQ(tip_text(), u8("附件|bad.txt 不是支持的图片或视频"));
    EXPECT_EQ(d->_queued(u8("compose")), 3);  // 2 held + 3 = 5
    ASSERT_TRUE(idle());
    EXPECT_EQ(d->_attachments.size(), 5u);
    EXPECT_FALSE(d->_btn_attach->isEnabled());
    clear_tip();
    d->_accept_paths({six[4]}, u8("compose"));
    EXPECT_EQ(tip_text(), u8("附件|最多上传 5 个附件"));
    // The follow-up box has an allowance of its own; a missing path is skipped quietly.
    clear_tip();
    d->_current_id = d->_follow_for = 7;
    d->_accept_paths({dir + u8("/gone.png"), dir, six[5]}, u8("follow"));
    EXPECT_EQ(tip_text(), QString());
    ASSERT_TRUE(idle());
    EXPECT_EQ(d->_follow_attachments.size(), 1u);
    EXPECT_EQ(model.uploads().back().filename, "file.png");
    EXPECT_EQ(model.uploads().back().content_type, "image/png");
}

TEST_F(FeedbackAttachTest, RefusedPastedPicturesAreDeletedAndAcceptedOnesNamed) {
    d->_image_max_mb = 1;
    // Noise does not compress: well over 1 MB as PNG.
    QImage huge(1200, 1200, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < huge.height(); ++y)
        for (int x = 0; x < huge.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            huge.setPixel(x, y, seed >> 8);
        }
    QStringList emitted;
    QObject::connect(d->_edit, &_FeedbackEditor::local_files, d.get(), [&](const QStringList& p) { emitted = p; });
    ASSERT_TRUE(d->_edit->_emit_saved_image(huge));  // the window takes it inside the emission
    ASSERT_EQ(emitted.size(), 1);
    EXPECT_EQ(tip_text(), u8("附件|粘贴的图片.png 超过 1 MB"));
    EXPECT_TRUE(d->_edit->temps().isEmpty());
    EXPECT_FALSE(QFile::exists(emitted[0]));  // refused: deleted at once
    EXPECT_EQ(d->_job_seq, 0);

    // A small one is queued under the pasted name and its file goes after the upload.
    QImage small(20, 20, QImage::Format_RGB32);
    small.fill(Qt::blue);
    model.delay_uploads(std::chrono::milliseconds(200));
    ASSERT_TRUE(d->_edit->_emit_saved_image(small));
    ASSERT_EQ(emitted.size(), 1);
    ASSERT_TRUE(d->_active);
    EXPECT_EQ(d->_active->name, u8("粘贴的图片.png"));
    EXPECT_TRUE(d->_active->is_temp);
    ASSERT_TRUE(idle());
    EXPECT_FALSE(QFile::exists(emitted[0]));
    EXPECT_EQ(d->_attachments.size(), 1u);
}

TEST_F(FeedbackAttachTest, QueueRunsOneAtATimeInOrderAcrossBothTargets) {
    const QString a = file(u8("a.png"), 2 * 1048576), b = file(u8("b.jpg"), 1000), c = file(u8("c.mp4"), 3000);
    const QString f = file(u8("f.gif"), 500);
    d->_current_id = d->_follow_for = 4;
    model.delay_uploads(std::chrono::milliseconds(150));
    d->_accept_paths({a, b, c}, u8("compose"));
    d->_accept_paths({f}, u8("follow"));
    ASSERT_TRUE(d->_active);
    EXPECT_EQ(d->_active->name, u8("a.png"));
    EXPECT_EQ(d->_jobs.size(), 3u);
    // Rows: the active one shows progress, the others wait; each target has its own.
    EXPECT_EQ(d->_compose_status_box->count(), 3);
    EXPECT_EQ(d->_follow_status_box->count(), 1);
    EXPECT_FALSE(d->_compose_status_host->isHidden());
    auto* first = qobject_cast<_UploadStatus*>(d->_compose_status_box->itemAt(0)->widget());
    auto* waiting = qobject_cast<_UploadStatus*>(d->_follow_status_box->itemAt(0)->widget());
    ASSERT_TRUE(first && waiting);
    EXPECT_EQ(waiting->detail_label()->text(), u8("等待上传"));
    EXPECT_FALSE(d->_btn_submit->isEnabled());
    EXPECT_FALSE(d->_btn_follow->isEnabled());

    // A tick of another job, or of total 0, never moves the wrong row.
    d->_on_upload_tick(99, 5, 10);
    EXPECT_EQ(d->_active->sent, 0);
    d->_on_upload_tick(d->_active->job_id, 1048576, 0);
    EXPECT_EQ(d->_active->total, 2 * 1048576);
    EXPECT_EQ(first->bar()->value(), 50);

    std::vector<std::string> order;
    ASSERT_TRUE(idle());
    for (const auto& u : model.uploads()) order.push_back(u.filename);
    EXPECT_EQ(order, (std::vector<std::string>{"file.png", "file.jpg", "file.mp4", "file.gif"}));
    EXPECT_EQ(d->_attachments.size(), 3u);
    EXPECT_EQ(d->_follow_attachments.size(), 1u);
    EXPECT_TRUE(d->_compose_status_host->isHidden());
    EXPECT_TRUE(d->_follow_status_host->isHidden());
    EXPECT_FALSE(d->_attach_host->isHidden());
    EXPECT_EQ(d->_attach_box->count(), 3);
    EXPECT_TRUE(d->_btn_attach->isEnabled());

    // A chip's "移除" forgets its item.
    QPushButton* remove = nullptr;
    for (QPushButton* btn : d->_attach_host->findChildren<QPushButton*>())
        if (btn->text() == u8("移除") && !remove) remove = btn;
    ASSERT_TRUE(remove);
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(d->_attachments.size(), 2u);
    EXPECT_EQ(d->_attachments[0].name, u8("b.jpg"));

    // The same file twice: one chip, no message.
    clear_tip();
    d->_accept_paths({b}, u8("compose"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(d->_attachments.size(), 2u);
    EXPECT_EQ(tip_text(), QString());
}

TEST_F(FeedbackAttachTest, FailuresTheSwitchAndATicketChangeDuringAFollowUpUpload) {
    const QString a = file(u8("a.png"), 100), b = file(u8("b.png"), 200), c = file(u8("c.png"), 300);
    // A failure in the middle: a warning, and the next job goes.
    model.script_upload(Reply::raw(200, "{\"success\": true}"));  // no url: ignored quietly
    model.script_upload(Reply::fail("磁盘已满"));
    d->_accept_paths({a, b, c}, u8("compose"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(tip_text(), u8("上传失败|磁盘已满"));
    ASSERT_EQ(d->_attachments.size(), 1u);
    EXPECT_EQ(d->_attachments[0].name, u8("c.png"));

    // Switched off in the middle: the queue empties, no warning, and the
    // pasted picture of a waiting job is deleted.
    clear_tip();
    d->_attachments.clear();
    model.delay_uploads(std::chrono::milliseconds(200));
    model.script_upload(Reply::fail("问题反馈已关闭", "FEATURE_DISABLED", 403));
    d->_accept_paths({a}, u8("compose"));
    QStringList pasted_paths;
    auto grab_paths = [&](const QStringList& p) { pasted_paths = p; };
    QObject::connect(d->_edit, &_FeedbackEditor::local_files, d.get(), grab_paths);
    QObject::connect(d->_follow, &_FeedbackEditor::local_files, d.get(), grab_paths);
    QImage tiny(8, 8, QImage::Format_RGB32);
    tiny.fill(Qt::green);
    ASSERT_TRUE(d->_edit->_emit_saved_image(tiny));  // waits behind the first
    const QString pasted = pasted_paths.value(0);
    ASSERT_EQ(d->_jobs.size(), 1u);
    ASSERT_TRUE(pump_until([&] { return !d->isVisible(); }));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(d->_jobs.empty());
    EXPECT_FALSE(QFile::exists(pasted));
    EXPECT_FALSE(tip_text().startsWith(u8("上传失败")));
    d->show();

    // A ticket switch during a follow-up upload drops its result; the
    // compose upload after it is not affected; a waiting follow-up job's
    // pasted picture goes with the draft.
    model.delay_uploads(std::chrono::milliseconds(300));
    d->_current_id = d->_follow_for = 4;
    d->_accept_paths({b}, u8("follow"));
    tiny.fill(Qt::red);
    ASSERT_TRUE(d->_follow->_emit_saved_image(tiny));
    const QString pasted2 = pasted_paths.value(0);
    ASSERT_NE(pasted2, pasted);
    d->_accept_paths({c}, u8("compose"));
    ASSERT_TRUE(d->_active);
    EXPECT_EQ(d->_active->target, u8("follow"));
    d->_load_detail(9);  // another ticket: the draft goes
    EXPECT_TRUE(d->_active->dropped);
    EXPECT_EQ(d->_queued(u8("follow")), 0);
    EXPECT_TRUE(d->_is_uploading());
    EXPECT_FALSE(QFile::exists(pasted2));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(d->_follow_attachments.empty());
    EXPECT_EQ(d->_attachments.size(), 1u);
}

TEST_F(FeedbackAttachTest, FiveChipsKeepTheirSizeAndThePageScrollsInsteadOfOverlapping) {
    d->resize(980, 680);
    QStringList five;
    for (int i = 0; i < 5; ++i) five << file(QStringLiteral("c%1.png").arg(i), 100 + i);
    d->_accept_paths(five, u8("compose"));
    ASSERT_TRUE(idle());
    ASSERT_EQ(d->_attachments.size(), 5u);
    QApplication::processEvents();
    const QList<_ImageThumb*> thumbs = d->_attach_host->findChildren<_ImageThumb*>();
    ASSERT_EQ(thumbs.size(), 5);
    int lowest = 0;
    for (_ImageThumb* t : thumbs) {
        EXPECT_EQ(t->height(), feedback_dialog::_THUMB_SIZE);
        lowest = std::max(lowest, t->mapTo(d.get(), QPoint(0, t->height())).y());
    }
    // "提交" sits below the last chip; the page scrolls to reach it.
    EXPECT_GT(d->_btn_submit->mapTo(d.get(), QPoint(0, 0)).y(), lowest);
    auto* scroll = qobject_cast<QScrollArea*>(d->_stack->widget(0));
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_GE(d->_edit->height(), 180);
}
