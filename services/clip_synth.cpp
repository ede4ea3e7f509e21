/*
 * Turns queued words into trimmed WAV clips by driving one child process from a worker thread.
 * request() files a word in an ordered set under _lock; run() starts the child, waits for its
 * READY line, then takes entries through _next() one at a time. A request line goes out only after
 * the previous word's answer has been dealt with, so replies need no identifier. Results travel
 * back as posted signals, and _stopping cuts short both the queue wait and the wait for an answer.
 */
#include "services/clip_synth.h"

#include "app/app_paths.h"
#include "platform/speech_script.h"
#include "platform/wav_file.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <cstdlib>
#include <system_error>

namespace clip_synth {
namespace {
std::mutex g_timeouts_mu;
Timeouts g_timeouts;
std::function<void()> g_idle_hook;  // under g_timeouts_mu
}  // namespace

void set_idle_hook_for_tests(std::function<void()> hook) {
    std::lock_guard lk(g_timeouts_mu);
    g_idle_hook = std::move(hook);
}

std::function<void()> idle_hook() {
    std::lock_guard lk(g_timeouts_mu);
    return g_idle_hook;
}

void set_timeouts_for_tests(const Timeouts& t) {
    std::lock_guard lk(g_timeouts_mu);
    g_timeouts = t;
}

Timeouts current_timeouts() {
    std::lock_guard lk(g_timeouts_mu);
    return g_timeouts;
}

QString _cache_dir() { return app_paths::to_qstring(speech_engine::make_clip_folder()); }

// Scans inwards from both ends for the first frame whose loudest channel reaches the threshold,
// then rewrites the file in place. Read and write errors are swallowed, so trimming never costs
// the caller its clip.
void _trim_silence(const QString& path, int threshold, int pad_ms) {
    wav_file::Pcm pcm;
    try {
        pcm = wav_file::read(path);
    } catch (...) {
        return;
    }
    if (pcm.sample_width != 2 || pcm.channels < 1 || pcm.frames.isEmpty() || pcm.rate <= 0) return;
    const qsizetype samples = pcm.frames.size() / 2;
    const qsizetype nframes = samples / pcm.channels;
    if (nframes == 0) return;
    const auto* s = reinterpret_cast<const unsigned char*>(pcm.frames.constData());
    auto amplitude = [&](qsizetype frame) {
        int best = 0;
        for (int c = 0; c < pcm.channels; ++c) {
            const qsizetype i = (frame * pcm.channels + c) * 2;
            // Samples are put together low byte first: bytes 00 80 give -32768. Widening to int
            // before std::abs lets that value become 32768.
            const int v = int(std::int16_t(std::uint16_t(s[i]) | std::uint16_t(s[i + 1]) << 8));
            best = std::max(best, std::abs(v));  // -32768 counts 32768
        }
        return best;
    };
    qsizetype start = 0;
    while (start < nframes && amplitude(start) < threshold) ++start;
    qsizetype end = nframes - 1;
    while (end > start && amplitude(end) < threshold) --end;
    // A wholly silent clip ends here with start at nframes, and a single loud frame with start
    // equal to end; both files stay unchanged.
    if (start >= end) return;
    // Milliseconds become whole frames, rounded down: at 22050 Hz, 8 ms is 176 frames. Multiplying
    // before dividing keeps pads shorter than a second from becoming zero.
    const qsizetype pad = std::max<qsizetype>(0, qsizetype(pcm.rate) * pad_ms / 1000);
    start = std::max<qsizetype>(0, start - pad);
    end = std::min<qsizetype>(nframes - 1, end + pad);
    const qsizetype frame_bytes = qsizetype(pcm.channels) * 2;
    // `end` is inclusive, hence the + 1. In stereo, frames 10 to 19 are 40 bytes from offset 40.
    pcm.frames = pcm.frames.mid(start * frame_bytes, (end - start + 1) * frame_bytes);
    try {
        wav_file::write(path, pcm);
    } catch (...) {
        // the clip stays as the engine wrote it
    }
}

QString _request_line(const QString& word, const QString& path) {
    QByteArray utf16;
    for (QChar c : word) {
        utf16.append(char(c.unicode() & 0xff));
        utf16.append(char(c.unicode() >> 8));
    }
    // "A" becomes bytes 41 00 and then "QQA=". Base64 contains neither a bar nor a line break, so
    // the first bar always ends the word.
    return QString::fromLatin1(utf16.toBase64()) + u'|' + QDir::toNativeSeparators(path);
}

}  // namespace clip_synth

namespace {

enum class Read { Line, Eof, Timeout, Stopped };

// One line of the child's output within `timeout_ms`.
Read read_line(QProcess& child, int timeout_ms, const std::atomic<bool>& stopping, QString& line) {
    // Waits in slices of at most 100 ms so that a stop request is noticed long before the full
    // limit. A complete line already buffered is returned before the stop flag or the time is
    // looked at.
    QElapsedTimer t;
    t.start();
    while (!child.canReadLine()) {
        if (stopping) return Read::Stopped;
        if (child.state() != QProcess::Running && child.bytesAvailable() == 0) return Read::Eof;
        const qint64 left = timeout_ms - t.elapsed();
        if (left <= 0) return Read::Timeout;
        if (!child.waitForReadyRead(int(std::min<qint64>(left, 100))) && child.state() != QProcess::Running) {
            // The child may have ended during the wait. A full line is read normally, and leftover
            // text without a line break still counts as the last line; Eof means nothing remained.
            if (child.canReadLine()) break;
            if (child.bytesAvailable() == 0) return Read::Eof;
            line = QString::fromUtf8(child.readAll()).trimmed();
            return Read::Line;
        }
    }
    line = QString::fromUtf8(child.readLine()).trimmed();
    return Read::Line;
}

}  // namespace

_ClipSynth::_ClipSynth(const QString& cache_dir, PrepareFn prepare) : _dir(cache_dir), _prepare(std::move(prepare)) {
    setObjectName(QStringLiteral("tm: clip synth"));
}

_ClipSynth::~_ClipSynth() {
    {
        // Under the lock: set between the worker's look at the flag and its
        // sleep, the wake-up would be lost and wait() below would hang.
        std::lock_guard lk(_lock);
        _stopping = true;
    }
    _cv.notify_all();
    wait();  // the worker looks at the flag at least every 100 ms
    _end.reached();
}

void _ClipSynth::_post_ready(const QString& word, const QString& path) {
    handover::post(this, [this, word, path] { emit clip_ready(word, path); });
}

void _ClipSynth::_post_failed(const QString& message) {
    handover::post(this, [this, message] { emit engine_failed(message); });
}

void _ClipSynth::request(const QString& word, bool urgent) {
    if (word.isEmpty()) return;
    {
        std::lock_guard lk(_lock);
        // A word is accepted once in the object's life, so a repeat changes neither its place nor
        // its urgency, even after a failed clip.
        if (!_known.insert(word).second) return;
        // The set sorts by urgency, then by arrival: (0, 7, "b") leaves before (1, 3, "a"). The
        // counter is unique, so equal urgency is first come, first served.
        _pq.emplace(urgent ? 0 : 1, _counter.fetch_add(1), word);
    }
    _cv.notify_one();
}

bool _ClipSynth::_next(std::tuple<int, long long, QString>& entry) {
    std::unique_lock lk(_lock);
    _cv.wait(lk, [this] {
        const bool go = _stopping.load() || !_pq.empty();
        if (!go)
            if (const auto hook = clip_synth::idle_hook()) hook();
        return go;
    });
    // Stopping wins over waiting entries, which are simply left in the queue.
    if (_stopping) return false;
    entry = *_pq.begin();
    _pq.erase(_pq.begin());
    return true;
}

void _ClipSynth::run() {
    _end.mark_at_exit();
    speech_engine::ChildCommand cmd;
    try {
        cmd = _prepare(_dir);
    } catch (...) {
        return;  // the script cannot be written: no child, no signal
    }
    const clip_synth::Timeouts limits = clip_synth::current_timeouts();
    // Created inside run() so that it belongs to the worker thread. That thread runs no event
    // loop, so progress depends on the blocking waitFor calls.
    QProcess child;
    child.setProgram(cmd.program);
    child.setArguments(cmd.arguments);
    child.setStandardErrorFile(QProcess::nullDevice());
    child.start();
    if (!child.waitForStarted(limits.ready_ms)) {
        _post_failed(child.errorString());
        return;
    }
    // Asks for a normal exit, closes the child's input, and kills it if it lingers. The waits add
    // up to at most about two seconds, which bounds the destructor's join.
    auto end_child = [&] {
        child.write("QUIT\r\n");
        child.waitForBytesWritten(500);
        child.closeWriteChannel();
        if (!child.waitForFinished(500)) {
            child.kill();
            child.waitForFinished(1000);
        }
    };
    QString line;
    switch (read_line(child, limits.ready_ms, _stopping, line)) {
    case Read::Stopped:
        end_child();
        return;
    case Read::Timeout:
        child.kill();
        child.waitForFinished(1000);
        _post_failed(QStringLiteral("语音引擎已中断"));
        return;
    // After Eof `line` is still empty, so it fails the READY comparison just like a wrong
    // greeting.
    case Read::Eof:
    case Read::Line:
        if (line != QLatin1String("READY")) {
            child.kill();
            child.waitForFinished(1000);
            _post_failed(QStringLiteral("语音引擎没有就绪"));
            return;
        }
    }
    std::tuple<int, long long, QString> entry;
    while (_next(entry)) {
        const QString& word = std::get<2>(entry);
        // File numbers come from the counter that also orders requests, so they are unique in the
        // folder but have gaps: one request takes 0 and its clip becomes 1.wav.
        const QString path =
            QDir::toNativeSeparators(QDir(_dir).absoluteFilePath(QString::number(_counter.fetch_add(1)) + ".wav"));
        const QByteArray request = (clip_synth::_request_line(word, path) + QStringLiteral("\r\n")).toUtf8();
        if (child.state() != QProcess::Running || child.write(request) != request.size() ||
            !child.waitForBytesWritten(limits.word_ms)) {
            _post_failed(QStringLiteral("语音引擎已中断"));
            break;
        }
        QString reply;
        const Read r = read_line(child, limits.word_ms, _stopping, reply);
        if (r == Read::Stopped) break;
        if (r == Read::Timeout) {  // a stuck child: killed, and reported
            child.kill();
            child.waitForFinished(1000);
            _post_failed(QStringLiteral("语音引擎已中断"));
            return;
        }
        // Eof also lands here with an empty reply. The empty path tells listeners that this word
        // has no clip; if the child has died, the next word's state check reports the engine
        // failure.
        if (reply != QLatin1String("OK") || !QFileInfo(path).isFile()) {
            _post_ready(word, QString());
            continue;
        }
        clip_synth::_trim_silence(path);
        _post_ready(word, path);
    }
    end_child();
}
