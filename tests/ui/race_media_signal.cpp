// ThreadSanitizer sees a race in a slot connected directly to a media
// player's signal, though the player's back end emits that signal on one of
// GStreamer's streaming threads, which the test mains leave alone. Built in
// the thread-sanitized build only; scripts/tsan.sh runs it each way and
// expects the slot's write and the main thread's to be reported, and the
// program to run to its end (it prints the variable there):
//   race_media_signal                   the slot has no context object.
//   race_media_signal with-context      it has one on the main thread and
//                                       Qt::DirectConnection.
//   race_media_signal unrelated-connect the main thread connects another
//                                       slot between the two writes: the
//                                       checks of the two slots order
//                                       nothing between them.
// A slot of a receiver's connected by name with Qt::DirectConnection runs on
// that thread through the receiver's meta-object, out of the check's reach:
// the connect itself is reported ("thread check: ...") and ends the run,
// whichever way it names the two:
//   race_media_signal by-name           SIGNAL() and SLOT();
//   race_media_signal meta-method       two QMetaMethods;
//   race_media_signal by-index          QMetaObject::connect's indexes.
//   race_media_signal by-name-queued    by name, left to Qt: the slot is
//                                       queued to the main thread, where the
//                                       main thread's write follows it:
//                                       nothing reported.
// It names no thread of its own: the configure checks that a program using
// media objects is found to run threads all the same.
#include "tests/support/test_clips.h"
#include "tests/support/test_env.h"

#include <QAudioOutput>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMediaPlayer>
#include <QMetaMethod>
#include <QTemporaryDir>
#include <QUrl>
#include <QVideoSink>

#include <atomic>
#include <cstdio>

namespace {

// Apart from the flags: the tool keeps a few accesses per 8 bytes, and a
// flag's spinning loads beside the value could push out the first write.
alignas(64) int shared_value = 0;
// Relaxed: orders nothing for the tool, only the two writes in time.
alignas(64) std::atomic<bool> slot_wrote{false};

__attribute__((noinline)) void media_slot_writes_shared_value(int v) { shared_value = v; }
__attribute__((noinline)) void context_slot_writes_shared_value(int v) { shared_value = v; }
__attribute__((noinline)) void named_slot_writes_shared_value(int v) { shared_value = v; }

class Receiver : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void has_video_changed(bool has) {
        if (!has || slot_wrote.load(std::memory_order_relaxed)) return;
        named_slot_writes_shared_value(1);
        slot_wrote.store(true, std::memory_order_relaxed);
    }
};

}  // namespace

int main(int argc, char** argv) {
    testsupport::set_test_environment();
    QGuiApplication app(argc, argv);
    const QString way = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const QStringList named_ways = {QStringLiteral("by-name"), QStringLiteral("meta-method"),
                                    QStringLiteral("by-index"), QStringLiteral("by-name-queued")};
    if (!way.isEmpty() && way != QLatin1String("with-context") && way != QLatin1String("unrelated-connect") &&
        !named_ways.contains(way)) {
        std::fprintf(stderr, "usage: %s [with-context|unrelated-connect|by-name|meta-method|by-index|by-name-queued]\n",
                     argv[0]);
        return 2;
    }
    QTemporaryDir dir;
    const QString clip = testsupport::make_test_clip(dir.path(), QStringLiteral("mp4"));
    if (clip.isEmpty()) {
        std::fprintf(stderr, "race_media_signal: no test clip (ffmpeg missing?)\n");
        return 1;
    }
    QMediaPlayer player;
    QVideoSink sink;
    QAudioOutput audio;
    audio.setVolume(0);
    player.setVideoOutput(&sink);
    player.setAudioOutput(&audio);
    Receiver receiver;
    const QMetaObject* rm = receiver.metaObject();
    const int slot_index = rm->indexOfSlot("has_video_changed(bool)");
    if (way == QLatin1String("by-name")) {
        QObject::connect(&player, SIGNAL(hasVideoChanged(bool)), &receiver, SLOT(has_video_changed(bool)),
                         Qt::DirectConnection);
    } else if (way == QLatin1String("by-name-queued")) {
        QObject::connect(&player, SIGNAL(hasVideoChanged(bool)), &receiver, SLOT(has_video_changed(bool)));
    } else if (way == QLatin1String("meta-method")) {
        QObject::connect(&player, QMetaMethod::fromSignal(&QMediaPlayer::hasVideoChanged), &receiver,
                         rm->method(slot_index), Qt::DirectConnection);
    } else if (way == QLatin1String("by-index")) {
        QMetaObject::connect(&player, player.metaObject()->indexOfSignal("hasVideoChanged(bool)"), &receiver,
                             slot_index, Qt::DirectConnection);
    } else if (way == QLatin1String("with-context")) {
        QObject::connect(
            &player, &QMediaPlayer::hasVideoChanged, &app,
            [](bool has) {
                if (!has || slot_wrote.load(std::memory_order_relaxed)) return;
                context_slot_writes_shared_value(1);
                slot_wrote.store(true, std::memory_order_relaxed);
            },
            Qt::DirectConnection);
    } else {
        QObject::connect(&player, &QMediaPlayer::hasVideoChanged, [](bool has) {
            if (!has || slot_wrote.load(std::memory_order_relaxed)) return;
            media_slot_writes_shared_value(1);
            slot_wrote.store(true, std::memory_order_relaxed);
        });
    }
    player.setSource(QUrl::fromLocalFile(clip));
    player.play();
    QElapsedTimer waited;
    waited.start();
    while (!slot_wrote.load(std::memory_order_relaxed) && waited.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!slot_wrote.load(std::memory_order_relaxed)) {
        std::fprintf(stderr, "race_media_signal: the player never told it has video\n");
        return 1;
    }
    if (way == QLatin1String("unrelated-connect"))
        QObject::connect(&player, &QMediaPlayer::positionChanged, [](qint64) {});
    shared_value = 2;
    player.stop();
    std::printf("shared value %d\n", shared_value);
    return 0;
}

#include "race_media_signal.moc"
