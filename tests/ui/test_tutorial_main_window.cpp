// The tutorials window opened from the real main window's corner button,
// against the double: read two tutorials with pictures, close, then the
// feature is switched off and the next opening ends in the alert.
#include "tests/support/fake_tutorials_model.h"
#include "tests/support/media_server.h"
#include "tests/support/test_clips.h"
#include "tests/support/test_paths.h"
#include "tests/ui/support_main_window.h"
#include "tests/ui/support_xvfb_child.h"
#include "ui/tabs/tutorials/tutorial_dialog.h"
#include "ui/tabs/tutorials/tutorial_video.h"
#include "ui/tabs/tutorials/video_proxy.h"

#include <QFile>
#include <QListWidget>
#include <QMediaPlayer>
#include <QProcess>
#include <QSlider>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>

using namespace testsupport;

// The model, the factories and the alert catcher are all in place before the window opens, because
// the window is built with whatever is installed at that moment. The later steps build on each
// other: the refusal is checked against a list that was loaded before it.
TEST_F(MainWindowTest, TutorialsReadFromTheCornerButtonThenSwitchedOff) {
    testdouble::FakeTutorialsModel model(server_);
    // The sizes serve the width checks below. The second picture is wider than the 800 px column
    // and has no width of its own, so it must come out at 800.
    model.add_picture("one.png", 400, 120);
    model.add_picture("two.png", 900, 200);
    // The picture addresses are root-relative, so a counted request also shows that they were
    // resolved to the test server.
    model.set_tutorials(Json::array({
        Json{{"id", 1}, {"title", "第一步：登录"}, {"updated_at", "2026-12-01"},
             {"content", "<h2>登录</h2><p>输入租户代码。</p><p><img src='/media/one.png' style='width:50%'></p>"}},
        Json{{"id", 2}, {"title", "第二步：下单"}, {"updated_at", "2026-12-02"},
             {"content", "<ul><li>粘贴消息</li><li>按 Ctrl+S</li></ul><img src='/media/two.png'>"}},
    }));
    main_tabs::Factories f = double_factories(log_);
    f.tutorial_dialog = nullptr;  // the real window
    main_tabs::set_factories_for_tests(f);
    WindowModalAnswers answers;
    BrindleApp& w = open_window();
    w.show();
    settle();
    ASSERT_TRUE(pump_until([&] { return w._btn_tutorial->isVisible(); }));

    // The cast fails if the window was built with something other than the real dialog, for
    // instance when the factory was not cleared in time.
    auto* dialog = dynamic_cast<TutorialDialog*>(w._tutorial_dialog);
    ASSERT_TRUE(dialog);
    QTest::mouseClick(w._btn_tutorial, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return dialog->isVisible() && dialog->list()->count() == 2; }));
    // Both conditions are needed. The download count is also 0 before a download starts, and the
    // request count rises before the picture has been taken in. The comparison with 1 also fails
    // the wait if the picture is fetched twice.
    ASSERT_TRUE(pump_until([&] { return model.picture_requests("one.png") == 1 && dialog->body()->running_downloads() == 0; }));
    EXPECT_EQ(dialog->title_label()->text(), QStringLiteral("第一步：登录"));
    // The heading and the paragraph share one text block, because only media splits the content.
    ASSERT_EQ(dialog->body()->items().size(), 2u);  // the text, then the picture
    auto* first_picture = qobject_cast<_ImageBlock*>(dialog->body()->items()[1].second);
    ASSERT_TRUE(first_picture);
    EXPECT_EQ(first_picture->width(), 400);  // 50 % of the 800 px column

    // The second tutorial, chosen with a click in the list.
    QListWidget* list = dialog->list();
    // visualItemRect gives viewport coordinates, so the click has to go to the viewport and not to
    // the list itself.
    const QRect second = list->visualItemRect(list->item(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
    ASSERT_TRUE(pump_until([&] { return model.picture_requests("two.png") == 1 && dialog->body()->running_downloads() == 0; }));
    EXPECT_EQ(dialog->title_label()->text(), QStringLiteral("第二步：下单"));
    EXPECT_EQ(dialog->meta_label()->text(), QStringLiteral("更新于 2026-12-02"));
    auto* second_picture = qobject_cast<_ImageBlock*>(dialog->body()->items().back().second);
    ASSERT_TRUE(second_picture);
    EXPECT_EQ(second_picture->width(), 800);

    // Closed by its "×".
    QPushButton* close = nullptr;
    // The button is looked up by its label. The loop does not stop at a match, so the last button
    // with this label would be taken.
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("×")) close = b;
    ASSERT_TRUE(close);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());

    // Switched off on the server while the public switch still says on.
    model.set_refusal(testdouble::FakeTutorialsModel::Refusal::ByCode);
    // The count is taken just before the click, so the check below measures this opening alone,
    // whatever was requested earlier.
    const auto before = model.list_requests();
    QTest::mouseClick(w._btn_tutorial, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return answers.saw_text(QStringLiteral("未开启")); }));
    EXPECT_EQ(model.list_requests(), before + 1);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->list()->count(), 2);  // what was loaded stays

    // The public switch off: the button goes, the window stays hidden.
    server_.reply("GET", "public_config.php",
                  testdouble::Reply::ok(Json{{"tutorial_enabled", false}, {"feedback_enabled", true}}));
    QTest::mouseClick(w._btn_tutorial, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return !w._btn_tutorial->isVisible(); }));
    // The count has not moved since the refused opening, so with the public switch off the click
    // does not get as far as asking for the list.
    EXPECT_EQ(model.list_requests(), before + 1);
}

// A video tutorial in the real main window, under Xvfb (a child run):
// play, seek, full screen left by Esc, another tutorial chosen (the relay
// closed), the window closed (the video paused).
namespace {
// The variable splits the work between two processes. Without it the video test skips itself; with
// it the starter at the end skips, so a child does not launch another child.
bool video_child() { return qEnvironmentVariableIsSet("TUTORIAL_WINDOW_VIDEO_CHILD"); }
}  // namespace

TEST_F(MainWindowTest, VideoTutorialPlayedSeekedInFullScreenAndLeft) {
    if (!video_child()) GTEST_SKIP() << "runs as a child under Xvfb";
    testsupport::TempDir tmp;
    const QString clip = testsupport::make_test_clip(QString::fromStdString(tmp.path()), QStringLiteral("mp4"));
    ASSERT_FALSE(clip.isEmpty());
    QFile f(clip);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The clip comes from a server of its own, so the tutorial carries a full address instead of a
    // root-relative one.
    testdouble::MediaServer media;
    media.route("/intro.mp4", {testdouble::MediaServer::Kind::File, f.readAll().toStdString()});
    testdouble::FakeTutorialsModel model(server_);
    model.set_tutorials(Json::array({
        Json{{"id", 1}, {"title", "视频：第一次下单"}, {"updated_at", "2026-12-03"},
             {"content", "<p>看一遍就会。</p><video src='" + media.url("/intro.mp4") + "' width='480'></video>"}},
        Json{{"id", 2}, {"title", "文字：对账"}, {"updated_at", "2026-12-04"}, {"content", "<p>对账说明</p>"}},
    }));
    main_tabs::Factories factories = double_factories(log_);
    factories.tutorial_dialog = nullptr;
    main_tabs::set_factories_for_tests(factories);
    WindowModalAnswers answers;
    BrindleApp& w = open_window();
    w.show();
    settle();
    ASSERT_TRUE(pump_until([&] { return w._btn_tutorial->isVisible(); }));
    auto* dialog = dynamic_cast<TutorialDialog*>(w._tutorial_dialog);
    ASSERT_TRUE(dialog);
    QTest::mouseClick(w._btn_tutorial, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return dialog->isVisible() && dialog->body()->items().size() == 2; }));
    auto* video = qobject_cast<_VideoBlock*>(dialog->body()->items()[1].second);
    // The player and the relay are checked here because the steps below use both without asking
    // again.
    ASSERT_TRUE(video && video->player() && video->relay());
    // The lambda captures the variable by reference, not the block it points to. After the pointer
    // is set to the rebuilt block further down, the same lambda reports on the new player; in
    // between it must not be called.
    auto playing = [&] { return video->player()->playbackState() == QMediaPlayer::PlayingState; };

    QTest::mouseClick(video->play_button(), Qt::LeftButton);
    // A position above 200 ms shows that the clip really advances, which the playing state alone
    // would not. The longer limit leaves time for playback to start.
    ASSERT_TRUE(pump_until([&] { return playing() && video->player()->position() > 200; }, std::chrono::seconds(8)));
    // Pressing, moving and releasing in this order raises the slider's own signals as a drag by
    // hand would. The check accepts 1100 for a target of 1200, since a seek need not land exactly.
    video->seek_slider()->setSliderDown(true);
    video->seek_slider()->setValue(1200);
    video->seek_slider()->setSliderDown(false);
    ASSERT_TRUE(pump_until([&] { return video->player()->position() >= 1100; }));

    QTest::mouseClick(video->fullscreen_button(), Qt::LeftButton);
    ASSERT_TRUE(video->in_fullscreen());
    QTest::keyClick(video->fullscreen_window(), Qt::Key_Escape);
    EXPECT_FALSE(video->in_fullscreen());
    EXPECT_TRUE(dialog->isVisible());  // Esc left full screen only

    // Another tutorial: the video's relay is closed.
    const int port = video->relay()->port();
    // Choosing another tutorial destroys this block, and the relay can no longer be asked for its
    // port. That is why the port is copied first and the QPointer, which turns null on deletion,
    // watches the block.
    QPointer<_VideoBlock> guard(video);
    QListWidget* list = dialog->list();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    ASSERT_TRUE(pump_until([&] { return dialog->title_label()->text() == QStringLiteral("文字：对账"); }));
    // Each try uses a fresh socket and waits up to 200 ms. The condition holds once a connection
    // to the old port fails.
    EXPECT_TRUE(pump_until([&] {
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        return !s.waitForConnected(200);
    }));
    // Deletion may come only after the event loop has run, so it is waited for and not checked at
    // once.
    EXPECT_TRUE(pump_until([&] { return guard.isNull(); }));

    // Back to the video, play, close the window: paused.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    // Two blocks identify the video tutorial, as the other one has a single text block. The old
    // pointer is dead by now and has to be fetched again.
    ASSERT_TRUE(pump_until([&] { return dialog->body()->items().size() == 2; }));
    video = qobject_cast<_VideoBlock*>(dialog->body()->items()[1].second);
    ASSERT_TRUE(video && video->player());
    QTest::mouseClick(video->play_button(), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return playing() && video->player()->position() > 200; }, std::chrono::seconds(8)));
    dialog->hide();
    ASSERT_TRUE(pump_until([&] { return !playing(); }));
    // The wait above would also end for a stopped player. This check demands a pause, which keeps
    // the position.
    EXPECT_EQ(video->player()->playbackState(), QMediaPlayer::PausedState);
}

TEST(TutorialWindowVideoUnderXvfb, Run) {
    if (video_child()) GTEST_SKIP();
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        GTEST_SKIP() << "xvfb-run or ffmpeg missing";
    // The test name and the variable must match the test above and video_child() exactly, or the
    // child would run nothing or skip. The last argument is the virtual screen's width, height and
    // colour depth.
    const auto run = testsupport::run_under_xvfb(
        QStringLiteral("MainWindowTest.VideoTutorialPlayedSeekedInFullScreenAndLeft"),
        QStringLiteral("TUTORIAL_WINDOW_VIDEO_CHILD"), QStringLiteral("1280x900x24"));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0) << run.output.toStdString();
    // An exit code of 0 is not enough, because a skipped test also ends with it. GoogleTest then
    // reports 0 tests passed, so this text is missing.
    EXPECT_TRUE(run.output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << run.output.toStdString();
}
