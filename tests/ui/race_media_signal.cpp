// ThreadSanitizer sees a race in a slot connected to a media player's signal
// without a context object, though the player's back end emits that signal
// on one of GStreamer's streaming threads, which the test mains leave alone.
// Built in the thread-sanitized build only; scripts/tsan.sh expects the slot's
// write and the main thread's to be reported, and the program to run to its
// end (it prints the variable there).
#include "tests/support/test_clips.h"
#include "tests/support/test_env.h"

#include <QAudioOutput>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMediaPlayer>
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

}  // namespace

int main(int argc, char** argv) {
    testsupport::set_test_environment();
    QGuiApplication app(argc, argv);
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
    QObject::connect(&player, &QMediaPlayer::hasVideoChanged, [](bool has) {
        if (!has || slot_wrote.load(std::memory_order_relaxed)) return;
        media_slot_writes_shared_value(1);
        slot_wrote.store(true, std::memory_order_relaxed);
    });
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
    shared_value = 2;
    player.stop();
    std::printf("shared value %d\n", shared_value);
    return 0;
}
