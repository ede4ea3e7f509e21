/*
 * Speaks words from clips that a synthesizer makes on request and a player plays. Two paths share
 * the table of finished clips: speak_words plays a word as soon as its clip exists, while
 * speak_sequence queues words and plays the head once the word before it has ended or failed.
 * Arriving clips and finished plays both push that queue on, and a generation number tells current
 * plays from those begun before a stop.
 */
#include "services/digit_speaker.h"

#include "platform/clip_player.h"
#include "services/spoken_words.h"

#include <QPointer>
#include <QTimer>

DigitSpeaker::DigitSpeaker(QObject* parent, _ClipSynth::PrepareFn prepare)
    : QObject(parent), _dir(clip_synth::_cache_dir()) {
    _synth = std::make_unique<_ClipSynth>(_dir, std::move(prepare));
    connect(_synth.get(), &_ClipSynth::clip_ready, this, &DigitSpeaker::_on_clip_ready);
    connect(_synth.get(), &_ClipSynth::engine_failed, this, &DigitSpeaker::_on_engine_failed);
    // Queued, so the next word starts from the event loop and not inside the player's callback or
    // the failing play call that ended the last one.
    connect(this, &DigitSpeaker::_seq_advanced, this, &DigitSpeaker::_on_seq_advanced, Qt::QueuedConnection);
    _synth->start();
    QTimer::singleShot(0, this, [this] { _preload(); });
}

DigitSpeaker::~DigitSpeaker() = default;

void DigitSpeaker::_preload() {
    for (const QString& w : spoken_words::_preload_words()) _synth->request(w, false);
}

void DigitSpeaker::_play(const QString& path) {
    try {
        clip_player::current_player().play(path);
    } catch (...) {
        // a clip that vanished or went bad: that word stays silent
    }
}

void DigitSpeaker::speak_words(const QStringList& words) {
    if (_failed) return;
    for (const QString& w : words) {
        if (w.isEmpty()) continue;
        const QString path = _paths.value(w);
        if (!path.isEmpty()) {
            _play(path);
        } else {
            // A set: a word typed three times before its clip is ready sounds once.
            _waiting.insert(w);
            _synth->request(w, true);
        }
    }
}

void DigitSpeaker::speak_sequence(const QStringList& words) {
    if (_failed) return;
    bool appended = false;
    for (const QString& w : words) {
        if (w.isEmpty()) continue;
        _synth->request(w, true);
        _seq << w;
        appended = true;
    }
    if (appended) _pump_seq();
}

void DigitSpeaker::_pump_seq() {
    // A word known to have failed never gets a clip: it is skipped, so the
    // sequence does not wait behind it for good.
    while (!_seq.isEmpty() && _failed_words.contains(_seq.front())) _seq.removeFirst();
    if (_seq_busy || _seq.isEmpty() || _failed) return;
    const QString path = _paths.value(_seq.front());
    if (path.isEmpty()) return;  // the head waits for its clip; nothing overtakes it
    _seq.removeFirst();
    _seq_busy = true;
    const quint64 gen = _seq_gen;
    QPointer<DigitSpeaker> self(this);
    auto done = [self, gen] {
        if (self) emit self->_seq_advanced(gen);
    };
    try {
        clip_player::current_player().play(path, done);
    } catch (...) {
        done();  // a play that fails counts as finished: the sequence goes on
    }
}

void DigitSpeaker::_on_seq_advanced(quint64 gen) {
    if (gen != _seq_gen) return;
    _seq_busy = false;
    _pump_seq();
}

void DigitSpeaker::_on_clip_ready(const QString& word, const QString& path) {
    if (path.isEmpty()) {
        _failed_words.insert(word);
        _waiting.remove(word);
        _seq.removeAll(word);
        _pump_seq();
        return;
    }
    _paths.insert(word, path);
    // Sounds only when speak_words left the word waiting; a clip made by the preload is just
    // stored.
    if (_waiting.remove(word)) _play(path);
    _pump_seq();
}

void DigitSpeaker::_on_engine_failed(const QString&) {
    _failed = true;
    emit engine_failed();
}

void DigitSpeaker::stop() {
    // A play begun earlier may still report its end under the old number, and _on_seq_advanced
    // ignores it; hence _seq_busy is cleared here, or the next sequence would never start. Clips
    // still being made are stored on arrival but stay silent, as _waiting is empty.
    ++_seq_gen;
    _seq.clear();
    _seq_busy = false;
    _waiting.clear();
    clip_player::current_player().stop_all();
}
