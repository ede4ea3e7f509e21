// The tutorial video block: its arithmetic, controls and notices on the
// offscreen platform, and playback of a generated clip through the relay
// under Xvfb with the xcb platform (a child run of this program).
#include "platform/ffmpeg_log.h"
#include "platform/link_opener.h"
#include "tests/services/support_event_wait.h"
#include "tests/support/media_server.h"
#include "tests/support/test_clips.h"
#include "tests/support/test_paths.h"
#include "tests/ui/quiet_qpa.h"
#include "tests/ui/support_xvfb_child.h"
#include "ui/rules/popup_close.h"
#include "ui/tabs/tutorials/tutorial_dialog.h"
#include "ui/tabs/tutorials/tutorial_video.h"
#include "ui/tabs/tutorials/video_proxy.h"

#include <QApplication>
#include <QAudioOutput>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QMediaPlayer>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>
#include <QVideoWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using testsupport::pump_for;
using testsupport::pump_until;
using tutorial_video::_clock;

namespace {

// Takes the browser's place in the notice test. It records each address it is given and reports
// success, so a link click can be checked without starting a program.
class RecordingOpener : public link_opener::LinkOpener {
public:
    bool open_in_browser(const QString& a) const override {
        opened << a;
        return true;
    }
    // Reports failure and records nothing, so an address sent by this route leaves opened empty
    // and the comparison fails.
    bool open_with_system(const QString&) const override { return false; }
    // Mutable because the interface's open_in_browser is const, and the override still has to
    // append to the list.
    mutable QStringList opened;
};

// Reads in binary mode, so the clip's bytes reach the media server unchanged. A file that cannot
// be opened gives an empty string and no error, so callers have to know beforehand that the clip
// exists.
std::string read_file(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Forces the has-video answer for one scope. The destructor puts nullopt back even when an ASSERT
// leaves the test early, so the choice does not leak into later tests. Both users declare it ahead
// of their blocks, so it outlives them.
struct ForceVideo {
    explicit ForceVideo(bool on) { tutorial_video::set_has_video_for_tests(on); }
    ~ForceVideo() { tutorial_video::set_has_video_for_tests(std::nullopt); }
};

}  // namespace

TEST(TutorialVideo, ClockAndTheWindowsLibraryChoice) {
    // Times are cut down to whole seconds: 999 gives 00:00 and 59999 gives 00:59. Hours appear
    // from 3600000 on, without a leading zero, and do not wrap: 360000000 / 3600000 is 100 hours.
    // 3725000 ms is 3600 + 120 + 5 seconds, so 1:02:05. Negative times show as 00:00.
    struct Case {
        long long ms;
        const char* text;
    } cases[] = {{0, "00:00"},         {999, "00:00"},        {59999, "00:59"},        {60000, "01:00"},
                 {3599999, "59:59"},   {3600000, "1:00:00"},  {3661000, "1:01:01"},    {3725000, "1:02:05"},
                 {360000000, "100:00:00"}, {-1500, "00:00"}, {-5000, "00:00"}};
    // The input is streamed into the message because all rows share this line, and a failure could
    // not be told apart otherwise.
    for (const auto& c : cases) EXPECT_EQ(_clock(c.ms), QString::fromUtf8(c.text)) << c.ms;

    using ffmpeg_log::_pick_avutil_dll;
    EXPECT_EQ(_pick_avutil_dll({}), QString());
    // Other libraries of the family carry the same kind of version suffix and must not be picked;
    // with no match the answer is an empty name, as for an empty list.
    EXPECT_EQ(_pick_avutil_dll({QStringLiteral("Qt6Core.dll"), QStringLiteral("avcodec-59.dll")}), QString());
    EXPECT_EQ(_pick_avutil_dll({QStringLiteral("avutil-58.dll"), QStringLiteral("avutil-59.dll")}),
              QStringLiteral("avutil-59.dll"));
    EXPECT_EQ(_pick_avutil_dll({QStringLiteral("avutil-9.dll"), QStringLiteral("AVUTIL-10.DLL")}),
              QStringLiteral("avutil-9.dll"));  // text order, not numeric
    ffmpeg_log::quiet_ffmpeg();                 // no library or a library: never fails
}

TEST(TutorialVideo, NoticesWithoutAddressOrWithoutMultimedia) {
    // A function-local static is initialised once per process, so the call does not repeat when
    // the test does. The comma operator supplies the bool that the initialiser needs.
    static const bool quiet = (testsupport::quiet_offscreen_notes(), true);
    (void)quiet;
    RecordingOpener opener;
    // The setter receives a plain pointer to a local object, so the nullptr at the end of the test
    // must be reached before opener goes out of scope.
    link_opener::set_opener_for_tests(&opener);
    ForceVideo off(false);
    TutorialBody body;
    // The invalid-address notice wins over the one about the environment: video is forced off here
    // as well, yet the text speaks of the address.
    _VideoBlock none(QString(), &body);
    EXPECT_EQ(none.note()->text(), QStringLiteral("视频地址无效"));
    EXPECT_FALSE(none.player());
    EXPECT_FALSE(none.video());

    // The address carries an ampersand and quotes, which would end or garble the href if pasted in
    // raw. The notice must show them as entities, while the opener must still get the plain form.
    _VideoBlock plain(QStringLiteral("https://v.example/a.mp4?x=1&y=\"2\""), &body);
    EXPECT_FALSE(plain.player());
    EXPECT_FALSE(plain.relay());
    EXPECT_EQ(plain.note()->text(),
              QStringLiteral("当前环境不能内嵌播放，<a href=\"https://v.example/a.mp4?x=1&amp;y=&quot;2&quot;\">打开视频</a>"));
    // Before any metadata the ratio is 0.5625, so 640 wide gives 640 * 0.5625 = 360 high.
    plain.set_display_width(640);
    EXPECT_EQ(plain.size(), QSize(640, 360));  // no bar in a notice state
    // If the label opened links itself, a click would go past the LinkOpener and the recording
    // opener would see nothing.
    EXPECT_FALSE(plain.note()->openExternalLinks());
    // Emitting the signal stands in for a click on the link's place in the rich text. The test
    // supplies the unescaped address itself, so this checks that the slot passes it on unchanged.
    emit plain.note()->linkActivated(QStringLiteral("https://v.example/a.mp4?x=1&y=\"2\""));
    EXPECT_EQ(opener.opened, QStringList{QStringLiteral("https://v.example/a.mp4?x=1&y=\"2\"")});
    plain.enter_fullscreen();  // refused without a player
    EXPECT_FALSE(plain.in_fullscreen());
    // Nothing is expected afterwards: the point is that both calls return on a block that has
    // neither player nor relay.
    plain.stop();
    plain.release();
    link_opener::set_opener_for_tests(nullptr);
}

TEST(TutorialVideo, SizingControlsAndTheirSlots) {
    ForceVideo on(true);
    // Declared ahead of the block, so the upstream is still there while the block and its relay
    // are destroyed.
    testdouble::MediaServer server;
    // An upstream that keeps the player waiting: no error comes in between.
    testdouble::MediaServer::Route waiting{testdouble::MediaServer::Kind::File, "late"};
    waiting.delay_ms = 20000;
    server.route("/v.mp4", waiting);
    TutorialBody body;
    _VideoBlock block(QString::fromStdString(server.url("/v.mp4")), &body);
    ASSERT_TRUE(block.player());
    ASSERT_TRUE(block.relay());
    // The player reads from the relay's local address and not from the server's, which is why
    // release() has to deal with both the source and the relay.
    EXPECT_EQ(block.player()->source(), QUrl(block.relay()->local_url()));
    EXPECT_FALSE(block.bar()->isHidden());

    // Block height is the picture plus a 36 px bar: 640 * 0.5625 + 36 = 396, and 200 * 0.5625 =
    // 112.5 counts as 112, giving 148. The button side fits about 0.42 of the picture height, held
    // between 36 and 84: 112 gives 47 and 150 gives 63. The radius is half the side and the font a
    // third, both cut down, with the font at least 14. Width 0 still leaves a 1 px picture, hence
    // 37.
    struct Size {
        double ratio;
        int width, block_h, side, radius, font;
    } sizes[] = {
        {0.5625, 640, 396, 84, 42, 28}, {0.5625, 100, 92, 36, 18, 14}, {0.5625, 200, 148, 47, 23, 15},
        {0.5625, 0, 37, 36, 18, 14},    {0.75, 640, 516, 84, 42, 28},  {0.75, 200, 186, 63, 31, 21},
    };
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.ratio) + " " + std::to_string(s.width));
        // At 1600 px the heights come out whole, 900 and 1200, so the block gets back exactly
        // 0.5625 and 0.75 and no rounding blurs the sizes below.
        block._apply_resolution(QSize(1600, int(1600 * s.ratio)));
        block.set_display_width(s.width);
        EXPECT_EQ(block.size(), QSize(std::max(1, s.width), s.block_h));
        EXPECT_EQ(block.play_button()->size(), QSize(s.side, s.side));
        const QString qss = block.play_button()->styleSheet();
        EXPECT_TRUE(qss.contains(QStringLiteral("border-radius: %1px").arg(s.radius))) << qss.toStdString();
        EXPECT_TRUE(qss.contains(QStringLiteral("font-size: %1px").arg(s.font))) << qss.toStdString();
    }
    block._apply_resolution(QSize(1600, 900));
    // The widths sit on both sides of the two limits: the duration and the mute button appear from
    // 300, the volume slider from 460.
    struct Controls {
        int width;
        bool volume, duration, mute;
    } controls[] = {{299, false, false, false}, {300, false, true, true}, {459, false, true, true}, {460, true, true, true}};
    for (const auto& c : controls) {
        block.set_display_width(c.width);
        // isVisibleTo tells whether a control would show if the block were shown. The body is
        // never shown in this test, so isVisible() would be false for each of them.
        EXPECT_EQ(block.volume_slider()->isVisibleTo(&block), c.volume) << c.width;
        EXPECT_EQ(block.duration_label()->isVisibleTo(&block), c.duration) << c.width;
        EXPECT_EQ(block.mute_button()->isVisibleTo(&block), c.mute) << c.width;
    }

    // Resolutions from the metadata.
    struct Res {
        QSize size;
        int natural;
        double ratio;
    } res[] = {{{1920, 1080}, 1920, 0.5625}, {{1080, 1920}, 1080, 1920.0 / 1080.0}, {{1000, 10}, 1000, 0.05}, {{0, 50}, 1000, 0.05}};
    // The ratio is height over width and the natural width is the metadata's width. 10 / 1000 =
    // 0.01 is raised to 0.05. A size with no width changes nothing, so the last row expects the
    // values of the row before it and depends on this order.
    for (const auto& r : res) {
        block._apply_resolution(r.size);
        EXPECT_EQ(block.natural_width(), r.natural);
        EXPECT_DOUBLE_EQ(block.ratio(), r.ratio);
    }

    // Duration, position and the seek slider.
    block._on_duration(0);
    // Without a known duration there is nowhere to seek to. The maximum stays at 1, so the
    // disabled slider still has a range.
    EXPECT_FALSE(block.seek_slider()->isEnabled());
    EXPECT_EQ(block.seek_slider()->maximum(), 1);
    EXPECT_EQ(block.duration_label()->text(), QStringLiteral("--:--"));
    // The slider counts in milliseconds, so its maximum is the duration itself; 125000 ms is 2
    // minutes 5 seconds.
    block._on_duration(125000);
    EXPECT_TRUE(block.seek_slider()->isEnabled());
    EXPECT_EQ(block.seek_slider()->maximum(), 125000);
    EXPECT_EQ(block.duration_label()->text(), QStringLiteral("02:05"));
    // A report past the end is held at the slider's maximum, but the label shows the time as
    // reported: 130000 ms is 02:10.
    block._on_position(130000);
    EXPECT_EQ(block.seek_slider()->value(), 125000);
    EXPECT_EQ(block.time_label()->text(), QStringLiteral("02:10"));
    block._on_position(-20);
    EXPECT_EQ(block.seek_slider()->value(), 0);
    block.seek_slider()->setSliderDown(true);  // a drag: reports are ignored, the text follows the handle
    block.seek_slider()->setValue(60000);
    block._on_position(5000);
    EXPECT_EQ(block.seek_slider()->value(), 60000);
    EXPECT_EQ(block.time_label()->text(), QStringLiteral("01:00"));
    block.seek_slider()->setSliderDown(false);

    // Volume and mute.
    QAudioOutput* audio = block.audio();
    // The slider's 0 to 100 becomes the audio output's 0.0 to 1.0, so 55 is 0.55.
    block.volume_slider()->setValue(55);
    EXPECT_FLOAT_EQ(audio->volume(), 0.55f);
    EXPECT_FALSE(audio->isMuted());
    EXPECT_EQ(block.mute_button()->text(), QStringLiteral("静音"));
    // Moving the slider to 0 counts as muting. The last volume above 0 is kept as saved_volume, so
    // 55 and not 0 is what comes back.
    block.volume_slider()->setValue(0);
    EXPECT_TRUE(audio->isMuted());
    EXPECT_EQ(block.mute_button()->text(), QStringLiteral("开声"));
    EXPECT_EQ(block.saved_volume(), 55);
    // Unmuting from 0 has to move the slider back as well, because sound at volume 0 would stay
    // silent even when not muted.
    QTest::mouseClick(block.mute_button(), Qt::LeftButton);
    EXPECT_EQ(block.volume_slider()->value(), 55);
    EXPECT_FALSE(audio->isMuted());
    block.volume_slider()->setValue(70);
    // Muting by the button sets the audio's mute flag and leaves the slider at 70, so the next
    // click needs to restore no volume.
    QTest::mouseClick(block.mute_button(), Qt::LeftButton);
    EXPECT_TRUE(audio->isMuted());
    EXPECT_EQ(block.volume_slider()->value(), 70);
    EXPECT_EQ(block.saved_volume(), 70);
    EXPECT_EQ(block.mute_button()->text(), QStringLiteral("开声"));
    QTest::mouseClick(block.mute_button(), Qt::LeftButton);
    EXPECT_FALSE(audio->isMuted());
    EXPECT_EQ(block.mute_button()->text(), QStringLiteral("静音"));
    QTest::mouseClick(block.mute_button(), Qt::LeftButton);
    block.volume_slider()->setValue(30);  // any move above 0 unmutes
    EXPECT_FALSE(audio->isMuted());
    EXPECT_FLOAT_EQ(audio->volume(), 0.3f);

    // A playback error: the notice with the video's own address, never the relay's.
    block._on_error();
    EXPECT_TRUE(block.note()->isVisibleTo(&block));
    EXPECT_TRUE(block.video()->isHidden());  // a native picture would cover the notice
    EXPECT_TRUE(block.bar()->isHidden());
    EXPECT_TRUE(block.note()->text().startsWith(QStringLiteral("视频无法直接播放，")));
    EXPECT_TRUE(block.note()->text().contains(QString::fromStdString(server.url("/v.mp4"))));
    // Metadata and a new width can still arrive after the error. They may resize the notice, but
    // must not make room for the bar again: 640 * 900 / 1600 is exactly 360.
    block._apply_resolution(QSize(1600, 900));
    block.set_display_width(640);
    EXPECT_EQ(block.height(), 360);  // no bar under the notice

    // The port is read first because relay() is null after release().
    const int port = block.relay()->port();
    block.release();
    EXPECT_FALSE(block.relay());
    EXPECT_TRUE(block.player()->source().isEmpty());
    // A refused connection is the proof that the relay stopped listening. It is polled because the
    // listener may need a turn of the event loop to close.
    EXPECT_TRUE(pump_until([&] {
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        return !s.waitForConnected(200);
    }));
    block.release();  // a second release closes nothing
}

// ---------------- playback under Xvfb ----------------

namespace {

// Tells the two runs of this program apart. The Playback fixture skips when the variable is unset
// and the PlaybackUnderXvfb tests skip when it is set, so a child never starts a child of its own.
bool child_mode() { return qEnvironmentVariableIsSet("TUTORIAL_VIDEO_CHILD"); }

// Serves generated clips to a visible page. Member order matters: dir reads tmp.path() in its
// initialiser, and host comes last so that it and its blocks are destroyed while the server and
// the clips still exist.
class Playback : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so an ordinary run generates no
        // clips and needs no display.
        if (!child_mode()) GTEST_SKIP() << "runs as a child under Xvfb";
        clip_mp4 = testsupport::make_test_clip(dir, QStringLiteral("mp4"));
        clip_webm = testsupport::make_test_clip(dir, QStringLiteral("webm"));
        ASSERT_FALSE(clip_mp4.isEmpty());
        ASSERT_FALSE(clip_webm.isEmpty());
        server.route("/a.mp4", {testdouble::MediaServer::Kind::File, read_file(clip_mp4)});
        server.route("/b.webm", {testdouble::MediaServer::Kind::File, read_file(clip_webm), "video/webm"});
        host.resize(900, 700);
        host.show();
    }
    // A block without a player counts as not playing, so notice blocks can be passed too.
    static bool playing(const _VideoBlock& b) {
        return b.player() && b.player()->playbackState() == QMediaPlayer::PlayingState;
    }

    testsupport::TempDir tmp;
    QString dir = QString::fromStdString(tmp.path());
    QString clip_mp4, clip_webm;
    testdouble::MediaServer server;
    TutorialBody host;
};

}  // namespace

TEST_F(Playback, PlayPauseSeekAndOneVideoAtATime) {
    host.set_html(QString::fromStdString("<video src='" + server.url("/a.mp4") + "'></video><video src='" +
                                         server.url("/a.mp4") + "' style='width: 50%'></video>"));
    // Each item pairs something with the widget that shows it. The cast gives null for any other
    // kind of widget, which the next assertion catches before a pointer is used.
    auto* a = qobject_cast<_VideoBlock*>(host.items()[0].second);
    auto* b = qobject_cast<_VideoBlock*>(host.items()[1].second);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->player() && b->player());
    EXPECT_FALSE(playing(*a));
    // Gives a queued start time to come through; checking once, straight after loading, could miss
    // it.
    pump_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(playing(*a));  // never starts by itself

    QTest::mouseClick(a->play_button(), Qt::LeftButton);
    // The position is asked for as well, because the playing state alone does not show that the
    // clip is advancing.
    ASSERT_TRUE(pump_until([&] { return playing(*a) && a->player()->position() > 200; }, std::chrono::seconds(20)));
    EXPECT_EQ(a->bar_play()->text(), QStringLiteral("暂停"));
    EXPECT_TRUE(a->play_button()->isHidden());
    // The duration arrives with the metadata at a time of its own, so it is polled. The clip runs
    // for two seconds.
    EXPECT_TRUE(pump_until([&] { return a->duration_label()->text() == QStringLiteral("00:02"); }));
    // The metadata may or may not bring a resolution on this back end; the
    // ratio is then either the clip's or still the default.
    EXPECT_TRUE(a->ratio() == 0.5625 || std::abs(a->ratio() - 180.0 / 320.0) < 1e-9);

    // A click on the playing picture pauses it.
    QTest::mouseClick(a->video(), Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(pump_until([&] { return !playing(*a); }));
    EXPECT_FALSE(a->play_button()->isHidden());
    EXPECT_EQ(a->bar_play()->text(), QStringLiteral("播放"));

    // A drag seeks once, on release; a report never seeks.
    const qint64 before = a->player()->position();
    // setSliderDown emits sliderPressed and sliderReleased as a mouse drag does, so the block's
    // own drag handling runs.
    a->seek_slider()->setSliderDown(true);
    a->seek_slider()->setValue(1500);
    // The player is paused, so its position moves only by a seek. No change in 100 ms shows that a
    // held handle asks for none.
    pump_for(std::chrono::milliseconds(100));
    EXPECT_EQ(a->player()->position(), before);
    a->seek_slider()->setSliderDown(false);
    // A seek may land beside the exact time, so anything within 200 ms of 1500 counts.
    ASSERT_TRUE(pump_until([&] { return std::abs(a->player()->position() - 1500) < 200; }, std::chrono::seconds(20)));
    // The report moves the slider to 100. If a slider move by itself caused a seek, the player
    // would drop from about 1500 to 100, well under the 1000 checked here.
    a->_on_position(100);
    pump_for(std::chrono::milliseconds(100));
    EXPECT_GT(a->player()->position(), 1000);

    // Starting the other video pauses this one.
    QTest::mouseClick(a->bar_play(), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return playing(*a); }));
    QTest::mouseClick(b->play_button(), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return playing(*b) && !playing(*a); }, std::chrono::seconds(20)));
    EXPECT_TRUE(pump_until([&] { return b->player()->position() > 300; }, std::chrono::seconds(20)));
    // The argument is the block to leave alone; nullptr spares none.
    host.pause_others(nullptr);  // the window hides: all pause
    ASSERT_TRUE(pump_until([&] { return !playing(*a) && !playing(*b); }));

    // Replacing the page releases both relays. The webm clip plays on a
    // page of its own (two pipelines prerolling a webm over HTTP at once
    // sometimes leave it at 0 here, without an audio device).
    const int pa = a->relay()->port();
    // The old page's blocks go with it, so a and b must not be used after this line. Their relay
    // is checked through the port number read beforehand.
    host.set_html(QString::fromStdString("<p>webm</p><video src='" + server.url("/b.webm") + "'></video>"));
    EXPECT_TRUE(pump_until([&] {
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), quint16(pa));
        return !s.waitForConnected(200);
    }));
    // The paragraph is item 0 of this page, so the video is item 1.
    auto* webm = qobject_cast<_VideoBlock*>(host.items()[1].second);
    ASSERT_TRUE(webm && webm->player());
    QTest::mouseClick(webm->play_button(), Qt::LeftButton);
    EXPECT_TRUE(pump_until([&] { return playing(*webm) && webm->player()->position() > 300; }, std::chrono::seconds(20)));
}

TEST_F(Playback, FullScreenInAndOut) {
    host.set_html(QString::fromStdString("<video src='" + server.url("/a.mp4") + "' width='400'></video>"));
    auto* a = qobject_cast<_VideoBlock*>(host.items()[0].second);
    ASSERT_TRUE(a && a->player());
    QTest::mouseClick(a->play_button(), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return playing(*a); }, std::chrono::seconds(20)));
    // Taken once playback runs; each return from full screen must bring back exactly this size.
    const QSize embedded = a->size();
    auto back_in_block = [&] {
        EXPECT_FALSE(a->in_fullscreen());
        EXPECT_EQ(a->bar()->parentWidget(), a);
        EXPECT_EQ(a->fullscreen_button()->text(), QStringLiteral("全屏"));
        EXPECT_TRUE(a->hold_label()->isHidden());
        EXPECT_EQ(a->size(), embedded);
        EXPECT_FALSE(a->fullscreen_window()->isVisible());
        // The video output is switched later than the widgets. Pumping first keeps the poll from
        // accepting a value that a queued switch is about to replace.
        pump_for(std::chrono::milliseconds(30));
        EXPECT_TRUE(pump_until([&] { return a->player()->videoOutput() == a->video(); }, std::chrono::seconds(5)));
    };
    // An ASSERT inside this lambda leaves the lambda and not the test, so the steps after a failed
    // entry still run and may add failures of their own.
    auto enter = [&] {
        a->enter_fullscreen();
        ASSERT_TRUE(a->in_fullscreen());
        EXPECT_EQ(a->bar()->parentWidget(), a->fullscreen_window());
        EXPECT_EQ(a->fullscreen_button()->text(), QStringLiteral("还原"));
        EXPECT_FALSE(a->hold_label()->isHidden());
        // The bar has moved into the window, so the block shrinks by its height: at 400 px wide,
        // 225 + 36 = 261 becomes 225.
        EXPECT_EQ(a->height(), embedded.height() - tutorial_video::_BAR_H);
        // The embedded block is 400 wide, under the 460 the volume slider needs, so seeing it here
        // shows that the controls follow the window's width.
        EXPECT_TRUE(a->volume_slider()->isVisibleTo(a->fullscreen_window()));
        pump_for(std::chrono::milliseconds(30));
        EXPECT_TRUE(pump_until([&] { return a->player()->videoOutput() == a->fullscreen_window()->video; },
                               std::chrono::seconds(5)));
        // This property is how the pop-up closing code can recognise the window.
        EXPECT_TRUE(a->fullscreen_window()->property(popup_close::_TUTORIAL_VIDEO_FULLSCREEN).toBool());
    };

    // Esc through the application's own filter, ahead of an open pop-up.
    popup_close::ensure_popup_close_support(qApp);
    enter();
    QTest::keyClick(a->fullscreen_window(), Qt::Key_Escape);
    back_in_block();
    EXPECT_TRUE(playing(*a));  // the playback state is kept

    enter();
    // Pausing here also means that the exit by button is tried with a paused player, unlike the
    // one by Esc.
    QTest::keyClick(a->fullscreen_window(), Qt::Key_Space);  // pauses
    ASSERT_TRUE(pump_until([&] { return !playing(*a); }));
    QTest::mouseClick(a->fullscreen_button(), Qt::LeftButton);
    back_in_block();

    enter();
    QTest::mouseDClick(a->fullscreen_window()->video, Qt::LeftButton);
    back_in_block();

    enter();
    a->fullscreen_window()->close();  // a close request only leaves
    back_in_block();
    // The window is hidden and not destroyed: the next enter() asks the same block for it again.
    EXPECT_TRUE(a->fullscreen_window()->isHidden());

    enter();
    // Three switches follow each other with no event loop turn between them, so whatever they
    // queued must still end with the block's own picture as the output.
    a->leave_fullscreen();
    a->enter_fullscreen();
    a->leave_fullscreen();  // in and out before the loop turns
    back_in_block();

    enter();
    a->_on_error();  // an error in full screen leaves it first
    EXPECT_FALSE(a->in_fullscreen());
    EXPECT_FALSE(a->note()->isHidden());
}

TEST(PlaybackUnderXvfb, Run) {
    if (child_mode()) GTEST_SKIP() << "the child itself";
    // Missing tools skip the test instead of failing it, since playback cannot be tried without
    // them.
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        GTEST_SKIP() << "xvfb-run or ffmpeg missing";
    // The dot right after the name keeps the filter to the Playback fixture; PlaybackLook and
    // PlaybackUnderXvfb do not match.
    const auto run = testsupport::run_under_xvfb(QStringLiteral("Playback.*"), QStringLiteral("TUTORIAL_VIDEO_CHILD"));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0) << run.output.toStdString();
    // Exit code 0 is not enough, because skipped tests give it too. The count has to be raised
    // whenever a Playback test is added.
    EXPECT_TRUE(run.output.contains(QStringLiteral("[  PASSED  ] 2 tests"))) << run.output.toStdString();
}

// Pictures under Xvfb (the picture is a native window: the screen is
// grabbed, not the widget): blocks at 300, 460 and 800 px playing and
// paused, the error notice and full screen. Written into
// TALLIMER_TUTORIAL_SHOTS by `PlaybackUnderXvfb.Look`.
class PlaybackLook : public Playback {};

TEST_F(PlaybackLook, Pictures) {
    const QString shots = qEnvironmentVariable("TALLIMER_TUTORIAL_SHOTS");
    if (shots.isEmpty()) GTEST_SKIP();
    QDir().mkpath(shots);
    host.resize(1000, 1100);
    // 300 and 460 are the widths at which the duration, mute and volume controls first appear; 800
    // leaves room for all of them.
    host.set_html(QString::fromStdString("<video src='" + server.url("/a.mp4") + "' width='300'></video>"
                                         "<video src='" + server.url("/a.mp4") + "' width='460'></video>"
                                         "<video src='" + server.url("/a.mp4") + "' width='800'></video>"));
    auto* small = qobject_cast<_VideoBlock*>(host.items()[0].second);
    auto* mid = qobject_cast<_VideoBlock*>(host.items()[1].second);
    auto* wide = qobject_cast<_VideoBlock*>(host.items()[2].second);
    ASSERT_TRUE(small && mid && wide);
    QTest::mouseClick(wide->play_button(), Qt::LeftButton);
    // The message carries the player's state, position and error, as the child's output is all
    // that remains to explain a failure.
    ASSERT_TRUE(pump_until([&] { return playing(*wide) && wide->player()->position() > 500; }, std::chrono::seconds(8)))
        << int(wide->player()->playbackState()) << " " << wide->player()->position() << " "
        << wide->player()->errorString().toStdString() << " " << wide->note()->text().toStdString();
    pump_for(std::chrono::milliseconds(200));
    auto shoot = [&](const QString& name) {
        const QPixmap p = QGuiApplication::primaryScreen()->grabWindow(0);
        EXPECT_TRUE(p.save(QDir(shots).filePath(name)));
    };
    shoot(QStringLiteral("video_blocks_playing.png"));
    QTest::mouseClick(wide->bar_play(), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return !playing(*wide); }));
    pump_for(std::chrono::milliseconds(200));
    shoot(QStringLiteral("video_blocks_paused.png"));
    small->_on_error();
    pump_for(std::chrono::milliseconds(100));
    shoot(QStringLiteral("video_error_notice.png"));
    mid->enter_fullscreen();
    // The bar sits in the full-screen window at this point, so the same button starts playback
    // there.
    QTest::mouseClick(mid->bar_play(), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return playing(*mid) && mid->player()->position() > 500; }, std::chrono::seconds(8)));
    pump_for(std::chrono::milliseconds(300));
    shoot(QStringLiteral("video_fullscreen.png"));
    mid->leave_fullscreen();
}

TEST(PlaybackUnderXvfb, Look) {
    if (child_mode() || qEnvironmentVariable("TALLIMER_TUTORIAL_SHOTS").isEmpty()) GTEST_SKIP();
    // The screen is made large enough for the 1000 by 1100 page, because a grab shows only what
    // lies on the screen.
    const auto run = testsupport::run_under_xvfb(QStringLiteral("PlaybackLook.*"), QStringLiteral("TUTORIAL_VIDEO_CHILD"),
                                                 QStringLiteral("1280x1100x24"));
    ASSERT_TRUE(run.finished);
    // A skipped Pictures test would report 0 passed, so this line also proves that the pictures
    // were attempted.
    EXPECT_TRUE(run.output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << run.output.toStdString();
}
