/*
 * play() loads a WAV into memory and starts a sink on it, both held in a shared Live record that
 * stays in _live until the clip ends. The end of the samples, a failed start and stop_all() all
 * lead into _finish(), which tears the record down and runs the completion. In a Windows build the
 * calls go to wave_out instead.
 */
#include "platform/clip_player.h"

#include "platform/wav_file.h"
#include "platform/wave_out.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <QObject>

#include <vector>

namespace clip_player {
namespace {

class QtClipPlayer : public ClipPlayer {
public:
    void play(const QString& path, DoneFn on_done) override {
        const wav_file::Pcm pcm = wav_file::read(path);
        if (pcm.sample_width != 2 || pcm.frames.isEmpty() || pcm.channels < 1 || pcm.rate <= 0) {
            if (on_done) on_done();
            return;
        }
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        QAudioFormat format;
        format.setSampleRate(pcm.rate);
        format.setChannelCount(pcm.channels);
        format.setSampleFormat(QAudioFormat::Int16);
        if (device.isNull() || !device.isFormatSupported(format)) {  // no output: an open failure
            if (on_done) on_done();
            return;
        }
        auto live = std::make_shared<Live>();
        live->data = pcm.frames;
        live->done = std::move(on_done);
        live->buffer = new QBuffer(&live->data);
        live->buffer->open(QIODevice::ReadOnly);
        live->sink = new QAudioSink(device, format);
        // The weak pointer leaves _live as the owner; the lock keeps the record alive while
        // _finish() erases it there. Idle means the sink has used up the buffer.
        QObject::connect(live->sink, &QAudioSink::stateChanged, live->sink, [this, weak = std::weak_ptr<Live>(live)](QAudio::State s) {
            if (s != QAudio::IdleState && s != QAudio::StoppedState) return;
            if (auto l = weak.lock()) _finish(l);
        });
        // Listed before start(), which may report a state at once: _finish() must find the record
        // here to remove it.
        _live.push_back(live);
        live->sink->start(live->buffer);
        if (live->sink->error() != QAudio::NoError) _finish(live);
    }

    void stop_all() override {
        // _finish() erases from _live and a completion may start a new clip, so the loop walks a
        // copy.
        const auto copy = _live;
        for (const auto& l : copy) _finish(l);
    }

private:
    struct Live {
        QByteArray data;
        QBuffer* buffer = nullptr;
        QAudioSink* sink = nullptr;
        DoneFn done;
        bool finished = false;
    };

    void _finish(const std::shared_ptr<Live>& l) {
        if (l->finished) return;
        // Set before stop(), whose state change can lead back here; the second entry returns
        // above.
        l->finished = true;
        l->sink->stop();
        // The samples go only after their sink has stopped reading them.
        l->sink->deleteLater();
        l->buffer->deleteLater();
        std::erase(_live, l);
        QObject* holder = l->buffer;
        // The buffer reads l->data without owning it, so this connection holds the record until
        // the buffer is gone.
        QObject::connect(holder, &QObject::destroyed, [keep = l] {});
        if (l->done) l->done();
    }

    std::vector<std::shared_ptr<Live>> _live;
};

#ifdef _WIN32
// Windows: wave-out, a device per clip, its completion on a release thread.
class WaveOutPlayer : public ClipPlayer {
public:
    void play(const QString& path, DoneFn on_done) override { wave_out::_play_wav_now(path.toStdWString(), std::move(on_done)); }
    void stop_all() override { wave_out::_stop_wavs(); }
};
#endif

ClipPlayer* g_test_player = nullptr;

}  // namespace

ClipPlayer& system_player() {
#ifdef _WIN32
    static WaveOutPlayer player;
#else
    static QtClipPlayer player;
#endif
    return player;
}

void set_player_for_tests(ClipPlayer* player) { g_test_player = player; }

ClipPlayer& current_player() { return g_test_player ? *g_test_player : system_player(); }

}  // namespace clip_player
