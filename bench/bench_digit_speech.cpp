// Digit speech: from speak_words to the player's start for a ready clip, and
// the synthesis time per word through the Linux child with espeak-ng.
#include "platform/clip_player.h"
#include "services/clip_synth.h"
#include "services/digit_speaker.h"
#include "services/spoken_words.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <chrono>
#include <cstdio>

namespace {

class StartClock : public clip_player::ClipPlayer {
public:
    void play(const QString&, clip_player::DoneFn on_done) override {
        ++starts;
        if (on_done) on_done();
    }
    void stop_all() override {}
    int starts = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString child = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/tallimer_speech"));
    qputenv("TALLIMER_SPEECH_CHILD", child.toUtf8());
    StartClock player;
    clip_player::set_player_for_tests(&player);

    QElapsedTimer made;
    made.start();
    DigitSpeaker speaker;
    const QStringList words = spoken_words::_preload_words();
    while (made.elapsed() < 60000) {
        bool all = true;
        for (const QString& w : words) all = all && !speaker.clip_path(w).isEmpty();
        if (all || speaker.failed()) break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    if (speaker.failed()) {
        std::fprintf(stderr, "the speech engine failed (is espeak-ng installed?)\n");
        return 1;
    }
    const double per_word = made.elapsed() / double(words.size());
    const int rounds = 2000;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < rounds; ++i) speaker.speak_words({words[i % words.size()]});
    const double start_us = t.nsecsElapsed() / 1e3 / rounds;
    std::printf("synthesis through the child with espeak-ng: %.1f ms per word (24 preload words, start-up included)\n",
                per_word);
    std::printf("speak_words to the player's start for a ready clip: %.2f us (%d starts)\n", start_us, player.starts);
    clip_player::set_player_for_tests(nullptr);
    return 0;
}
