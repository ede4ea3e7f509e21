// The feedback window's picture and video windows on a real display: a child
// run of this program under Xvfb with the xcb platform. The picture window's
// sizes, a generated clip played through the relay, the link notice on a
// 404 and on a local address; with TALLIMER_FEEDBACK_SHOTS set, screen grabs
// of the window's pages, a thread and both viewers.
#include "tests/services/support_event_wait.h"
#include "tests/support/fake_tutorials_model.h"
#include "tests/support/media_server.h"
#include "tests/support/test_clips.h"
#include "tests/support/test_paths.h"
#include "ui/tabs/feedback/feedback_dialog.h"
#include "ui/tabs/tutorials/tutorial_video.h"
#include "ui/tabs/tutorials/video_proxy.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMediaPlayer>
#include <QProcess>
#include <QScreen>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTabBar>
#include <QTcpSocket>
#include <QVideoWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using testdouble::MediaServer;
using testsupport::pump_for;
using testsupport::pump_until;

namespace {

// Checks the viewers in two passes of one program. In a plain run the Viewers tests skip
// themselves in SetUp, while ViewersUnderXvfb.Run starts the same executable again under xvfb-run
// with an environment variable set. In that child the fixture shows an anchor widget, and the
// tests open picture and video windows on it. The parent judges the child by its exit code and
// merged output, so a failure there surfaces as one failed test that carries the whole log. The
// parent's command line fixes the child's screen size, on which the expected window sizes depend.
QString u8(const char* s) { return QString::fromUtf8(s); }

// Presence alone decides; the value is not read. The two sides use it in opposite directions: the
// fixture skips without it and Run skips with it, so a child cannot start a child of its own.
bool child_mode() { return qEnvironmentVariableIsSet("FEEDBACK_VIEWERS_CHILD"); }

std::string read_bytes(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Paints a gradient, red growing to the right and green downwards. Integer division keeps both
// below 255: at x = 199 of 200, red is 199 * 255 / 200 = 253. With a zero width or height no pixel
// is visited, so nothing is divided by zero.
QImage picture(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, 160));
    return image;
}

// True when the connection is refused and also when nothing answers within 200 ms. Each call
// blocks for up to that long on a fresh socket, so it can be polled until a listener has gone.
bool port_closed(int port) {
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    return !s.waitForConnected(200);
}

// Overrides the playback check for one scope. The destructor clears the override instead of
// restoring an earlier one, so of two nested guards the inner would also end the outer. It has to
// exist before a _VideoPlayer is built, because the constructor already chooses by it.
struct ForceVideo {
    explicit ForceVideo(bool on) { tutorial_video::set_has_video_for_tests(on); }
    ~ForceVideo() { tutorial_video::set_has_video_for_tests(std::nullopt); }
};

class Viewers : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or a failed ASSERT in SetUp keeps the test body from running, so the bodies can
        // rely on a visible anchor.
        if (!child_mode()) GTEST_SKIP() << "runs as a child under Xvfb";
        anchor.resize(1000, 700);
        anchor.show();
        ASSERT_TRUE(pump_until([&] { return anchor.isVisible(); }));
    }
    // Parent of the windows under test. Those on a test's stack are destroyed before the fixture
    // is, so the anchor does not try to delete them as its children.
    QWidget anchor;
};

}  // namespace

TEST_F(Viewers, PictureWindowSizesAndRefits) {
    // Nothing reserves screen space under a bare Xvfb, so the available area is the whole size
    // given in Run's -screen argument. Changing that argument means changing this assertion and
    // the table below with it.
    const QSize avail = anchor.screen()->availableGeometry().size();
    ASSERT_EQ(avail, QSize(1280, 800));  // the child's screen
    // The large pictures meet a limit of the screen less 80 each way, 1200 by 720: 4000 x 1000
    // shrinks by 0.3 to 1200 x 300, and 4000 x 3000 by 0.24 to 960 x 720. The small ones meet
    // lower bounds: 200 x 100 grows to 480 wide, and 100 x 400 keeps its height in a window 320
    // wide.
    struct {
        QSize image, window;
    } cases[] = {{{200, 100}, {480, 240}}, {{4000, 1000}, {1200, 300}}, {{4000, 3000}, {960, 720}},
                 {{100, 400}, {320, 400}}};
    for (const auto& c : cases) {
        _ImageViewer viewer(picture(c.image.width(), c.image.height()), &anchor);
        EXPECT_EQ(viewer.size(), c.window) << c.image.width() << "x" << c.image.height();
        EXPECT_EQ(viewer.windowTitle(), u8("图片"));
        viewer.show();
        ASSERT_TRUE(pump_until([&] { return !viewer.label()->pixmap().isNull(); }));
        const QSize shown = viewer.label()->pixmap().size();
        const QSize area = viewer.contentsRect().size();
        // A fit that keeps the proportions fills one direction and may leave room in the other, so
        // one matching side is enough. The 0.05 below absorbs the rounding to whole pixels.
        EXPECT_TRUE(shown.width() == area.width() || shown.height() == area.height()) << shown.width();
        EXPECT_NEAR(double(shown.width()) / shown.height(), double(c.image.width()) / c.image.height(), 0.05);
        // Re-fitted from the unscaled picture after a resize.
        viewer.resize(c.window.width() + 200, c.window.height() + 100);
        // The new fit follows the resize event, so the test waits for a size other than the one
        // recorded before.
        ASSERT_TRUE(pump_until([&] { return viewer.label()->pixmap().size() != shown; }));
        EXPECT_LE(viewer.label()->pixmap().width(), viewer.contentsRect().width());
        EXPECT_EQ(viewer.image().size(), c.image);
    }
}

TEST_F(Viewers, VideoPlaysThroughTheRelayAndFallsBackToTheLink) {
    testsupport::TempDir tmp;
    const QString clip = testsupport::make_test_clip(QString::fromStdString(tmp.path()), QStringLiteral("mp4"));
    ASSERT_FALSE(clip.isEmpty());
    MediaServer server;
    server.route("/a.mp4", {MediaServer::Kind::File, read_bytes(clip)});
    server.route("/gone.mp4", {MediaServer::Kind::Status, "", "text/plain", true, "", 404});
    ForceVideo on(true);

    // On the heap so that it can be deleted midway. It is still read after close(), so closing
    // must release the playback without destroying the window.
    auto* player = new _VideoPlayer(QString::fromStdString(server.url("/a.mp4")), &anchor);
    EXPECT_EQ(player->size(), QSize(960, 540));
    EXPECT_EQ(player->windowTitle(), u8("视频"));
    EXPECT_FALSE(player->started());
    player->show();
    // The position is required as well as the state, since a player can report PlayingState before
    // the media has advanced.
    ASSERT_TRUE(pump_until(
        [&] { return player->player()->playbackState() == QMediaPlayer::PlayingState && player->player()->position() > 200; },
        std::chrono::seconds(8)));
    ASSERT_TRUE(player->relay());
    // Copied while the relay exists: close() drops the relay, and the number is needed afterwards
    // to see its listener disappear.
    const int port = player->relay()->port();
    EXPECT_TRUE(player->player()->source().toString().startsWith(u8("http://127.0.0.1:")));
    EXPECT_TRUE(player->note()->isHidden());
    player->close();
    EXPECT_FALSE(player->relay());
    EXPECT_TRUE(player->player()->source().isEmpty());
    EXPECT_NE(player->player()->playbackState(), QMediaPlayer::PlayingState);
    EXPECT_TRUE(pump_until([&] { return port_closed(port); }));
    delete player;

    // A 404 from the relay's upstream: the link notice, the address escaped.
    const QString gone = QString::fromStdString(server.url("/gone.mp4")) + u8("?a=1&b=\"2\"");
    _VideoPlayer failing(gone, &anchor);
    failing.show();
    ASSERT_TRUE(pump_until([&] { return failing.note()->isVisible(); }, std::chrono::seconds(8)));
    EXPECT_TRUE(failing.note()->text().startsWith(u8("视频无法直接播放，<a href=\"")));
    // The notice is rich text with the address inside a quoted href. A raw quote from the query
    // would end that attribute early, so & has to arrive as &amp; and the quote as &quot;.
    EXPECT_TRUE(failing.note()->text().contains(u8("a=1&amp;b=&quot;2&quot;")));
    EXPECT_TRUE(failing.video()->isHidden());
    failing.close();

    // A local address is never handed to the player.
    _VideoPlayer local(u8("file:///etc/hosts.mp4"), &anchor);
    local.show();
    ASSERT_TRUE(pump_until([&] { return local.note()->isVisible(); }));
    // Neither a relay nor a source exists, so the address was turned down before either was set
    // up.
    EXPECT_FALSE(local.relay());
    EXPECT_TRUE(local.player()->source().isEmpty());
    local.close();

    // Closed before it was ever shown: nothing started, nothing to release.
    {
        _VideoPlayer never(QString::fromStdString(server.url("/a.mp4")), &anchor);
        never.close();
        EXPECT_FALSE(never.started());
        EXPECT_FALSE(never.relay());
    }
    server.stop();
}

TEST_F(Viewers, WithoutEmbeddedPlaybackOnlyTheLink) {
    ForceVideo off(false);
    _VideoPlayer player(u8("https://example.invalid/v.mp4"), &anchor);
    EXPECT_FALSE(player.player());
    EXPECT_FALSE(player.video());
    EXPECT_EQ(player.note()->text(),
              u8("当前环境不能内嵌播放，<a href=\"https://example.invalid/v.mp4\">打开视频</a>"));
    player.show();
    // Gives a start queued by show() the time to run; without the wait the two checks below could
    // pass too early.
    pump_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(player.started());
    EXPECT_FALSE(player.relay());
}

// Screen grabs for a look: the compose page, the list page with its empty
// detail pane, a thread with thumbnails and a video mark, both viewers.
TEST_F(Viewers, Look) {
    const QString dir = qEnvironmentVariable("TALLIMER_FEEDBACK_SHOTS");
    if (dir.isEmpty()) GTEST_SKIP() << "TALLIMER_FEEDBACK_SHOTS not set";
    QDir().mkpath(dir);
    QScreen* screen = QGuiApplication::primaryScreen();
    // Captures the screen area under the window's frame, not the widget itself, so whatever
    // overlaps it is in the picture too. The 300 ms let pending layout and painting finish first.
    auto grab = [&](QWidget* w, const char* name) {
        pump_for(std::chrono::milliseconds(300));
        const QRect r = w->frameGeometry();
        EXPECT_TRUE(screen->grabWindow(0, r.x(), r.y(), r.width(), r.height())
                        .save(dir + u'/' + QString::fromUtf8(name)));
    };
    MediaServer server;
    server.route("/shot.png", {MediaServer::Kind::File, testdouble::png_bytes(320, 200), "image/png"});
    server.route("/gone.png", {MediaServer::Kind::Status, "", "text/plain", true, "", 404});

    FeedbackDialog d(&anchor);
    d.open_dialog();
    ASSERT_TRUE(pump_until([&] { return d.isVisible(); }));
    using Json = nlohmann::ordered_json;
    d._set_categories(Json::array({Json{{"id", 1}, {"name", "账号登录"}}, Json{{"id", 2}, {"name", "开奖结算"}}}));
    d._edit->setPlainText(u8("结算单打不开，截图见附件。"));
    grab(&d, "feedback_compose.png");

    // Failure hints and a description near the limit.
    d._hint->setText(u8("无法连接服务器，请检查网络（可能需要能访问国外网络）"));
    d._form_hint->setText(u8("无法连接服务器，请检查网络（可能需要能访问国外网络）"));
    // 1995 characters and five digits make exactly 2000, the figure in the counter. The emoji goes
    // past it by one code point, which is two units in a QString.
    d._edit->setPlainText(QString(1995, QChar(u'字')) + u8("12345😀"));
    grab(&d, "feedback_compose_limit.png");
    d._edit->setPlainText(u8("结算单打不开，截图见附件。"));

    d._status_bar->setCurrentIndex(1);
    grab(&d, "feedback_list_empty.png");

    // Both groups with read and unread entries, one of them selected.
    Json rows = Json::array();
    const char* cats[] = {"账号登录", "开奖结算", "", "下单"};
    // Entries 3 and 6 are closed; 1, 5 and 7 are pending; 2, 4 and 8 replied. The odd ones are
    // unread, four in total, matching the unread_count passed below. Entries 2 and 6 get the empty
    // category name.
    for (int i = 1; i <= 8; ++i)
        rows.push_back(Json{{"id", i}, {"status", i % 3 == 0 ? "closed" : (i % 2 ? "pending" : "replied")},
                            {"category_name", cats[i % 4]}, {"content", "描述 " + std::to_string(i)},
                            {"unread", i % 2}, {"created_at", "2026-12-1" + std::to_string(i % 10) + " 09:3" + std::to_string(i) + ":00"}});
    d._apply_list(Json{{"success", true}, {"unread_count", 4}, {"feedbacks", rows},
                       {"categories", Json::array({Json{{"id", 1}, {"name", "账号登录"}}})}});
    d._status_bar->setCurrentIndex(1);
    // With the list's own signals blocked, row 0 becomes current and is painted as selected, but
    // nothing connected to those signals reacts.
    d._list->blockSignals(true);
    d._list->setCurrentRow(0);
    d._list->blockSignals(false);
    grab(&d, "feedback_list_pending.png");
    d._status_bar->setCurrentIndex(2);
    grab(&d, "feedback_list_closed.png");
    d._status_bar->setCurrentIndex(1);

    QList<_ThreadView::Message> thread;
    // One message with a picture that loads, one that answers 404 and a video link, so three kinds
    // of attachment share a grab. The markup in the text should show up literally. The last
    // message has no text or urls entry, so both are optional.
    thread << _ThreadView::Message{{QStringLiteral("meta"), u8("我 · 2026-12-18 09:12:00")},
                                   {QStringLiteral("color"), u8("#6b7280")},
                                   {QStringLiteral("text"), u8("结算单打不开 <b>不是粗体</b>")},
                                   {QStringLiteral("urls"), QStringList{QString::fromStdString(server.url("/shot.png")),
                                                                        QString::fromStdString(server.url("/gone.png")),
                                                                        QString::fromStdString(server.url("/c.mp4"))}}};
    thread << _ThreadView::Message{{QStringLiteral("meta"), u8("客服 · 2026-12-18 10:00:00")},
                                   {QStringLiteral("color"), u8("#2563eb")},
                                   {QStringLiteral("text"), u8("已修复，请重新打开。")}};
    thread << _ThreadView::Message{{QStringLiteral("meta"), u8("这条反馈已完成，不能再补充说明。")},
                                   {QStringLiteral("color"), u8("#6b7280")}};
    d._thread->set_messages(thread);
    // Two requests stand for the two picture addresses. A timeout is not asserted, so the grab is
    // taken either way, and the pause inside grab leaves time to draw the answers.
    pump_until([&] { return server.request_count() >= 2u; });
    grab(&d, "feedback_thread.png");

    _ImageViewer viewer(picture(1600, 900), &anchor);
    viewer.show();
    grab(&viewer, "feedback_image_viewer.png");
    viewer.close();
    ForceVideo off(false);
    _VideoPlayer video(u8("https://example.invalid/v.mp4"), &anchor);
    video.show();
    grab(&video, "feedback_video_link.png");
    video.close();
    d.hide();
    server.stop();
}

TEST(ViewersUnderXvfb, Run) {
    if (child_mode()) GTEST_SKIP() << "the child itself";
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        GTEST_SKIP() << "xvfb-run or ffmpeg missing";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FEEDBACK_VIEWERS_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The X and media libraries keep allocations LeakSanitizer cannot name.
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    child.setProcessEnvironment(env);
    // readAll() below reads the standard output channel; merging brings the child's error output
    // into the same log.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The -a option lets xvfb-run pick a free display number, so runs side by side do not collide.
    // The filter's dot is literal, so it selects the Viewers fixture and not this test.
    child.start(QStringLiteral("xvfb-run"), {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1280x800x24"),
                                             QCoreApplication::applicationFilePath(),
                                             QStringLiteral("--gtest_filter=Viewers.*")});
    // Covers the whole child, clip generation included. It is also false when the program could
    // not be started, and on a timeout the QProcess destructor kills the child.
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString out = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // The summary line shows that the child got through to the end of its run.
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ]"))) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("[  FAILED  ]"))) << out.toStdString();
}
