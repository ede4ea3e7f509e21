// Reads typed digits and separators aloud from clips made once per word:
// typed words sound at once and overlap; the words of a quick-select
// keyword are spoken one after another. Lives on the GUI thread.
#pragma once

#include "services/clip_synth.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <memory>

class DigitSpeaker : public QObject {
    Q_OBJECT
public:
    // std::system_error when the clip folder cannot be made.
    explicit DigitSpeaker(QObject* parent = nullptr, _ClipSynth::PrepareFn prepare = speech_engine::prepare_child);
    ~DigitSpeaker() override;

    void speak_words(const QStringList& words);
    void speak_sequence(const QStringList& words);
    void stop();

    // State for tests and the screen.
    bool failed() const { return _failed; }
    const QString& dir() const { return _dir; }
    QString clip_path(const QString& word) const { return _paths.value(word); }
    int queued() const { return int(_seq.size()); }

signals:
    void _seq_advanced(quint64 gen);
    // The engine failed for good (the screen shows its state).
    void engine_failed();

private:
    void _preload();
    void _pump_seq();
    void _on_seq_advanced(quint64 gen);
    void _on_clip_ready(const QString& word, const QString& path);
    void _on_engine_failed(const QString& message);
    void _play(const QString& path);

    QString _dir;
    std::unique_ptr<_ClipSynth> _synth;
    QHash<QString, QString> _paths;
    QSet<QString> _waiting;
    QSet<QString> _failed_words;
    QStringList _seq;
    bool _seq_busy = false;
    quint64 _seq_gen = 0;
    bool _failed = false;
};
