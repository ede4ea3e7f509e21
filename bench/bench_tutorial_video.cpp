// Tutorial videos: the time from play to the first frame through the
// loopback relay, and a reflow of a page with ten video blocks. Needs a
// display for the picture: run under `xvfb-run -a env QT_QPA_PLATFORM=xcb`.
#include "tests/support/media_server.h"
#include "tests/support/test_clips.h"
#include "tests/support/test_paths.h"
#include "ui/tabs/tutorials/tutorial_dialog.h"
#include "ui/tabs/tutorials/tutorial_video.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaPlayer>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The clip is made inside this folder, but its bytes are read into the route below, so the
    // server answers from that copy.
    testsupport::TempDir tmp;
    const QString clip = testsupport::make_test_clip(QString::fromStdString(tmp.path()), QStringLiteral("mp4"));
    if (clip.isEmpty()) {
        std::fprintf(stderr, "ffmpeg is needed for the clip\n");
        return 1;
    }
    QFile f(clip);
    f.open(QIODevice::ReadOnly);
    testdouble::MediaServer media;
    media.route("/v.mp4", {testdouble::MediaServer::Kind::File, f.readAll().toStdString()});

    TutorialBody body;
    body.resize(1000, 800);
    body.show();
    std::string page;
    for (int i = 0; i < 10; ++i) page += "<p>第 " + std::to_string(i) + " 段</p><video src='" + media.url("/v.mp4") + "' width='640'></video>";
    body.set_html(QString::fromStdString(page));
    QElapsedTimer t;
    const int rounds = 200;
    t.start();
    for (int i = 0; i < rounds; ++i) {
        // The width alternates between 1000 and 1001, because setting the size a widget already
        // has would bring no resize event.
        body.resize(1000 + (i % 2), 800);  // a real resize each time
        QCoreApplication::processEvents();
        body.reflow();
    }
    std::printf("a resize of the page with ten video blocks, its events included: %.3f ms\n",
                t.nsecsElapsed() / 1e6 / rounds);
    t.restart();
    // Nothing changes size here and no events run, so this loop times the layout pass by itself,
    // after the first loop has already laid the page out.
    for (int i = 0; i < rounds; ++i) body.reflow();
    std::printf("reflow of ten video blocks alone: %.3f ms\n", t.nsecsElapsed() / 1e6 / rounds);

    // Paragraphs and videos alternate in the page, so index 1 is taken as the first video;
    // qobject_cast gives null for a widget of another type.
    auto* block = qobject_cast<_VideoBlock*>(body.items()[1].second);
    if (!block || !block->player()) {
        std::fprintf(stderr, "no player (no multimedia back end)\n");
        return 1;
    }
    bool framed = false;
    // The sink may also report an empty frame, which is no picture; only a valid one ends the
    // wait.
    QObject::connect(block->video()->videoSink(), &QVideoSink::videoFrameChanged, [&](const QVideoFrame& fr) {
        if (fr.isValid()) framed = true;
    });
    QElapsedTimer play;
    // Started before the toggle, so that opening the stream counts as well.
    play.start();
    // There is no app.exec() here: frames arrive only while the loop below pumps the events, for
    // at most 15 seconds.
    block->_toggle();
    while (!framed && play.elapsed() < 15000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::printf("play to first frame through the relay: %lld ms%s\n", (long long)play.elapsed(), framed ? "" : " (no frame)");
    body.set_html(QString());
    // Exit code 2 means that the wait ran out; 1 is kept for a missing clip or player.
    return framed ? 0 : 2;
}
