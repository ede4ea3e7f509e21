// Speech clips made once per word and run: a worker thread drives the speech
// engine's child process over its line protocol, writes each word's WAV into
// a private clip folder, cuts the silence around the sound and announces the
// clip. Urgent words go before the preload words still waiting.
#pragma once

#include "platform/speech_engine.h"
#include "services/handover.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <tuple>

namespace clip_synth {

// A new private folder "lottery_speech_XXXXXX" (mode 0700) in the user's
// runtime folder, else the temporary folder. std::system_error on failure.
QString _cache_dir();

// Rewrites a 16-bit PCM clip without the silence before and after its sound
// (amplitude below `threshold`), keeping `pad_ms` around it. Other clips stay
// as they are; a malformed file is left alone.
void _trim_silence(const QString& path, int threshold = 450, int pad_ms = 8);

// The request line of a word: Base64 of its UTF-16LE bytes, "|", the path.
QString _request_line(const QString& word, const QString& path);

struct Timeouts {
    int ready_ms = 30000;  // the first line, the engine's start included
    int word_ms = 10000;   // each answer
};
void set_timeouts_for_tests(const Timeouts& t);
Timeouts current_timeouts();

// Runs on the worker each time it finds nothing to do, just before it
// sleeps, with the queue's lock held (null: nothing).
void set_idle_hook_for_tests(std::function<void()> hook);
std::function<void()> idle_hook();

}  // namespace clip_synth

class _ClipSynth : public QThread {
    Q_OBJECT
public:
    using PrepareFn = std::function<speech_engine::ChildCommand(const QString& dir)>;
    explicit _ClipSynth(const QString& cache_dir, PrepareFn prepare = speech_engine::prepare_child);
    // Ends the worker: the child is told to quit (and killed), the thread
    // joined within a bounded time.
    ~_ClipSynth() override;

    void request(const QString& word, bool urgent = false);
    const QString& dir() const { return _dir; }

signals:
    // Emitted on the object's own thread (the one that made it), not on the
    // worker: the worker posts them.
    void clip_ready(const QString& word, const QString& path);
    void engine_failed(const QString& message);

protected:
    void run() override;

private:
    bool _next(std::tuple<int, long long, QString>& entry);
    // The worker's signals, posted to the object's thread.
    void _post_ready(const QString& word, const QString& path);
    void _post_failed(const QString& message);

    QString _dir;
    PrepareFn _prepare;
    std::mutex _lock;
    std::condition_variable _cv;
    std::set<QString> _known;
    std::set<std::tuple<int, long long, QString>> _pq;
    std::atomic<long long> _counter{0};
    std::atomic<bool> _stopping{false};
    handover::ThreadEnd _end;
};
