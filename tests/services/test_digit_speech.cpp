// Digit speech: silence trimming, the speech
// child's protocol against a fake child with scripted faults, the real Linux
// child with espeak-ng, and the speaker with a player whose completions the
// test fires.
#include "platform/clip_player.h"
#include "platform/speech_engine.h"
#include "platform/wav_file.h"
#include "services/clip_synth.h"
#include "services/digit_speaker.h"
#include "services/spoken_words.h"
#include "tests/services/support_event_wait.h"
#include "tests/support/test_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <atomic>
#include <thread>
#include <deque>

using testsupport::pump_for;
using testsupport::pump_until;

namespace {

// Both speech children are found relative to the test program, so the tests do not depend on the
// directory they are started from.
QString tests_dir() { return QCoreApplication::applicationDirPath(); }
QString fake_child() { return QDir(tests_dir()).filePath(QStringLiteral("fake_speech_child")); }
QString real_child() { return QDir(tests_dir()).filePath(QStringLiteral("../bin/tallimer_speech")); }

// Builds the callback that tells the synth which child to run. mode and log are captured by value
// because the callback runs later, when the caller's temporaries are gone.
_ClipSynth::PrepareFn fake(const QString& mode, const QString& log = {}) {
    return [mode, log](const QString&) {
        // The fake child takes its script from the environment it inherits, so both variables must
        // be set before it starts. They are set for the whole process, and each fake overwrites
        // the values of the one before.
        qputenv("FAKE_SPEECH_MODE", mode.toUtf8());
        qputenv("FAKE_SPEECH_LOG", log.toUtf8());
        return speech_engine::ChildCommand{fake_child(), {}};
    };
}

// A file that cannot be opened reads as empty text, so a missing request log counts as zero lines.
QString read_text(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Builds a clip from one inner list per frame, with one value per channel, interleaved as WAV
// stores them.
wav_file::Pcm pcm16(int channels, int rate, const std::vector<std::vector<int>>& frames) {
    wav_file::Pcm p;
    p.channels = channels;
    p.sample_width = 2;
    p.rate = rate;
    for (const auto& f : frames)
        for (int v : f) {
            // The detour through the unsigned type makes the two shifts well defined for negative
            // samples. Low byte first: 1000 is stored as E8 03, and -32768 as 00 80.
            const auto s = std::uint16_t(std::int16_t(v));
            p.frames.append(char(s & 0xff));
            p.frames.append(char(s >> 8));
        }
    return p;
}

struct Clips {
    struct Played {
        QString path;
        // Empty for a play nobody waits for, as with typed words; a play from a sequence carries
        // one.
        clip_player::DoneFn done;
    };
    QString folder;
    std::vector<Played> played;
};

// Records plays; the test fires completions itself.
class FakePlayer : public clip_player::ClipPlayer {
public:
    void play(const QString& path, clip_player::DoneFn on_done) override {
        // Stands in for a player that will not play the clip: the completion runs inside the call
        // and nothing is recorded, so a caller has to cope with being called back before play
        // returns.
        if (refuse) {
            if (on_done) on_done();
            return;
        }
        if (!QFileInfo(path).isFile()) throw std::runtime_error("no clip");
        plays.push_back({path, std::move(on_done)});
    }
    void stop_all() override {
        ++stops;
        // The list is taken over and emptied before any completion runs, because a completion may
        // start a new play, which would otherwise change the vector being walked.
        auto copy = std::move(plays);
        plays.clear();
        for (auto& p : copy)
            if (p.done) p.done();
    }
    // Finishes the oldest sequence play (one with a completion).
    bool finish_sequence_play() {
        for (auto it = plays.begin(); it != plays.end(); ++it)
            if (it->done) {
                // The completion is moved out and its entry erased before it is called. Calling it
                // first could add a play and leave the iterator dangling.
                auto done = std::move(it->done);
                plays.erase(it);
                done();
                return true;
            }
        return false;
    }
    // The plays not yet finished or stopped, oldest first; the tests read it as what is sounding
    // now.
    std::vector<Clips::Played> plays;
    int stops = 0;
    bool refuse = false;
};

}  // namespace

TEST(DigitSpeech, TrimmingSilence) {
    testsupport::TempDir tmp;
    const QString path = QString::fromStdString((tmp.path() / "c.wav").string());
    // Makes a mono clip of n frames whose samples are computed from their index.
    auto frames = [](int n, std::function<int(int)> f) {
        std::vector<std::vector<int>> out;
        for (int i = 0; i < n; ++i) out.push_back({f(i)});
        return out;
    };
    // Sound from frame 1000 to 5000 of 6000 at 22050 Hz: 824 to 5176 kept.
    wav_file::write(path, pcm16(1, 22050, frames(6000, [](int i) { return i >= 1000 && i <= 5000 ? 1000 : 10; })));
    // Trimming rewrites the file in place. The margin is 8 ms: 22050 x 8 / 1000 = 176 whole
    // frames, hence 1000 - 176 = 824 and 5000 + 176 = 5176.
    clip_synth::_trim_silence(path);
    auto p = wav_file::read(path);
    EXPECT_EQ(p.frames.size() / 2, 5176 - 824 + 1);

    struct Case {
        const char* name;
        wav_file::Pcm in;
        // Counted in frames, not samples, so a stereo clip has half as many as its sample values.
        qsizetype frames_after;
    };
    // At 1000 Hz the 8 ms margin is 8 frames a side. Sound at 50 and 60 spans 11 frames, and with
    // the margins 42 to 68 stay: 11 + 16 = 27. The stereo clip has sound from 12 to 14, so 3 + 16
    // = 19. With sound at frames 0 and 99 the margins are cut off at the ends of the clip, leaving
    // 100.
    std::vector<Case> cases = {
        {"exactly 450 counts as sound", pcm16(1, 1000, frames(100, [](int i) { return i == 50 || i == 60 ? 450 : 449; })), 11 + 16},
        {"-32768 counts as 32768", pcm16(1, 1000, frames(100, [](int i) { return i == 10 || i == 20 ? -32768 : 0; })), 11 + 16},
        {"either stereo channel", pcm16(2, 1000, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
                                                 {0, 0}, {0, 0}, {0, 900}, {0, 0}, {900, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
                                                 {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}),
         3 + 16},
        {"all silence unchanged", pcm16(1, 1000, frames(100, [](int) { return 3; })), 100},
        {"one loud frame unchanged", pcm16(1, 1000, frames(100, [](int i) { return i == 40 ? 9000 : 0; })), 100},
        {"loud first and last frames kept", pcm16(1, 1000, frames(100, [](int i) { return i == 0 || i == 99 ? 9000 : 0; })), 100},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        wav_file::write(path, c.in);
        clip_synth::_trim_silence(path);
        // One frame takes two bytes for each channel, so the divisor is 2 for mono and 4 for
        // stereo.
        EXPECT_EQ(wav_file::read(path).frames.size() / (2 * c.in.channels), c.frames_after);
    }
    // An 8-bit clip is left exactly as it was.
    wav_file::Pcm eight;
    eight.channels = 1;
    eight.sample_width = 1;
    eight.rate = 8000;
    eight.frames = QByteArray(400, char(0x80));
    wav_file::write(path, eight);
    QFile f8(path);
    ASSERT_TRUE(f8.open(QIODevice::ReadOnly));
    // The bytes of the whole file are kept, header included, so even a rewrite with the same
    // samples but another header would be noticed.
    const QByteArray bytes8 = f8.readAll();
    f8.close();
    clip_synth::_trim_silence(path);
    QFile g8(path);
    ASSERT_TRUE(g8.open(QIODevice::ReadOnly));
    EXPECT_EQ(g8.readAll(), bytes8);
}

TEST(DigitSpeech, ClipFolderIsPrivate) {
    const QString dir = clip_synth::_cache_dir();
    EXPECT_TRUE(QFileInfo(dir).fileName().startsWith(QStringLiteral("lottery_speech_")));
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(dir).constData(), &st), 0);
    // The mask leaves the permission bits; 0700 gives access to the owner and to nobody else.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    QDir(dir).removeRecursively();
    // The word travels as Base64 of its UTF-16 little-endian bytes: 五 is U+4E94, so 94 4E, which
    // encodes to lE4=. A bar separates it from the path, and the encoding keeps the word itself
    // plain ASCII.
    EXPECT_EQ(clip_synth::_request_line(QStringLiteral("五"), QStringLiteral("/x/1.wav")), QStringLiteral("lE4=|/x/1.wav"));
}

TEST(DigitSpeech, WindowsScriptText) {
    const QByteArray s = speech_engine::_synth_script();
    // Windows PowerShell needs the UTF-8 byte order mark to read a script file as UTF-8 and not in
    // the system's code page.
    ASSERT_TRUE(s.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(s.endsWith("$synth.Dispose()\r\n"));
    EXPECT_EQ(s.count("\n"), s.count("\r\n"));  // CR LF only
    // These pieces are what the parent relies on: the READY line at the start, the decoding of the
    // Base64 word, the wave file as output, one OK or ERR for an answer, and QUIT to end.
    for (const char* part : {"Add-Type -AssemblyName System.Speech", "$synth.Rate = 0", "'zh-CN'", "WriteLine('READY')",
                             "-ieq 'QUIT'", "FromBase64String", "Encoding]::Unicode", "SetOutputToWaveFile($path)",
                             "WriteLine('OK')", "WriteLine('ERR')"})
        EXPECT_TRUE(s.contains(part)) << part;
    const auto cmd = speech_engine::_windows_command(QStringLiteral("/d/synth.ps1"));
    EXPECT_EQ(cmd.program, QStringLiteral("powershell"));
    // The first four arguments are compared; the script's path is not among them.
    EXPECT_EQ(cmd.arguments.mid(0, 4), (QStringList{"-NoProfile", "-ExecutionPolicy", "Bypass", "-File"}));
}

namespace {

// State of one run. The members are initialised top to bottom, each path from the one above it, so
// their order must stay. A run is declared before its synth, so the vectors the signals write to
// outlive the worker.
struct SynthRun {
    testsupport::TempDir tmp;
    QString dir = QString::fromStdString(tmp.path().string());
    QString log = QDir(dir).filePath(QStringLiteral("requests.log"));
    std::vector<std::pair<QString, QString>> ready;
    QStringList failures;
};

}  // namespace

TEST(DigitSpeech, ProtocolOrderAndFaults) {
    // The bounds are shortened so that the silent and the hanging child are given up on well
    // within the waits below. The setting is shared by the process and is put back at the end of
    // the test.
    clip_synth::set_timeouts_for_tests({3000, 800});
    {
        SynthRun r;
        _ClipSynth synth(r.dir, fake(QStringLiteral("err:二"), r.log));
        QObject::connect(&synth, &_ClipSynth::clip_ready, [&](const QString& w, const QString& p) { r.ready.emplace_back(w, p); });
        // All requests are queued before start(), so the order is decided by the queue alone and
        // not by a race with the worker.
        synth.request(QStringLiteral("一"));
        synth.request(QStringLiteral("二"));
        synth.request(QStringLiteral("三"));
        synth.request(QStringLiteral("二"), true);  // already waiting: keeps its place
        synth.request(QStringLiteral("四"), true);  // urgent: before the waiting normal ones
        // An empty word is ignored, and so is 一, which is already waiting. That is why four words
        // come out of the seven calls.
        synth.request(QString());
        synth.request(QStringLiteral("一"));
        synth.start();
        ASSERT_TRUE(pump_until([&] { return r.ready.size() == 4; }));
        std::vector<QString> words;
        for (const auto& [w, p] : r.ready) words.push_back(w);
        // 一, 二, 三 are queued in turn, the urgent repeat of 二 moves nothing, and the urgent 四 goes
        // to the front: 四, 一, 二, 三.
        EXPECT_EQ(words, (std::vector<QString>{"四", "一", "二", "三"}));
        EXPECT_EQ(r.ready[2].second, QString());  // ERR: an empty path, final
        for (int i : {0, 1, 3}) {
            EXPECT_TRUE(QFileInfo(r.ready[std::size_t(i)].second).isFile());
            EXPECT_TRUE(r.ready[std::size_t(i)].second.endsWith(QStringLiteral(".wav")));
        }
        // The counter numbers queue entries and files alike: unique and increasing.
        EXPECT_LT(QFileInfo(r.ready[0].second).baseName().toInt(), QFileInfo(r.ready[3].second).baseName().toInt());
        synth.request(QStringLiteral("二"));  // failed before: never again
        // Nothing is expected to happen, so the event loop gets time in which a wrong second
        // attempt could show up.
        pump_for(std::chrono::milliseconds(200));
        EXPECT_EQ(r.ready.size(), 4u);
        // One logged line per word sent to the child, so neither the repeats nor the word that had
        // failed reached it again.
        EXPECT_EQ(read_text(r.log).count(u'\n'), 4);
        // The trimmed tone: 200 ms of sound plus 8 ms either side at 22050 Hz.
        const qsizetype kept = wav_file::read(r.ready[0].second).frames.size() / 2;
        // 200 ms at 22050 Hz is 4410 frames, and the margins add 2 x 176, so about 4762 are kept.
        // The tolerance of 20 allows for the tone crossing the loudness threshold a little late at
        // either edge.
        EXPECT_NEAR(double(kept), 4410 + 2 * 176, 20.0);
        EXPECT_LT(kept, 8820);
    }
    struct Fault {
        QString mode;
        QString expected;
    } faults[] = {
        {QStringLiteral("garbage"), QStringLiteral("语音引擎没有就绪")},
        {QStringLiteral("silent"), QStringLiteral("语音引擎已中断")},   // no READY within the bound
        {QStringLiteral("hang:一"), QStringLiteral("语音引擎已中断")},  // no answer within the bound
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.mode.toStdString());
        SynthRun r;
        _ClipSynth synth(r.dir, fake(f.mode));
        QObject::connect(&synth, &_ClipSynth::engine_failed, [&](const QString& m) { r.failures << m; });
        synth.request(QStringLiteral("一"));
        synth.start();
        ASSERT_TRUE(pump_until([&] { return !r.failures.isEmpty(); }, std::chrono::seconds(8)));
        // The whole list is compared, so a second failure signal that had arrived by now would
        // fail as well.
        EXPECT_EQ(r.failures, QStringList{f.expected});
        // After a failure the worker ends by itself; nothing here asks it to stop.
        EXPECT_TRUE(synth.wait(3000));
    }
    {
        // The child dies in the middle of a word: that word fails, the next
        // request finds the engine gone.
        SynthRun r;
        _ClipSynth synth(r.dir, fake(QStringLiteral("die:一")));
        QObject::connect(&synth, &_ClipSynth::clip_ready, [&](const QString& w, const QString& p) { r.ready.emplace_back(w, p); });
        QObject::connect(&synth, &_ClipSynth::engine_failed, [&](const QString& m) { r.failures << m; });
        synth.request(QStringLiteral("一"));
        synth.request(QStringLiteral("二"));
        synth.start();
        ASSERT_TRUE(pump_until([&] { return !r.failures.isEmpty(); }));
        // One result for two requests: 一 comes back with an empty path, while 二 is not reported as
        // a word at all, because the engine failure takes its place.
        ASSERT_EQ(r.ready.size(), 1u);
        EXPECT_EQ(r.ready[0], std::make_pair(QStringLiteral("一"), QString()));
        EXPECT_EQ(r.failures, QStringList{QStringLiteral("语音引擎已中断")});
    }
    {
        SynthRun r;
        // A program that cannot be started must be reported through the same signal, even though
        // no word was requested.
        _ClipSynth synth(r.dir, [](const QString&) {
            return speech_engine::ChildCommand{QStringLiteral("/nonexistent/speech-child"), {}};
        });
        QObject::connect(&synth, &_ClipSynth::engine_failed, [&](const QString& m) { r.failures << m; });
        synth.start();
        ASSERT_TRUE(pump_until([&] { return !r.failures.isEmpty(); }));
        EXPECT_FALSE(r.failures[0].isEmpty());  // the system's own text
    }
    // Back to the defaults, since the following tests share this setting.
    clip_synth::set_timeouts_for_tests({});
}

TEST(DigitSpeech, DestroyedAsTheWorkerGoesToSleepEndsAtOnce) {
    testsupport::TempDir tmp;
    // Atomic because the worker's hook increments it while the test's thread polls it.
    std::atomic<int> idle{0};
    // Holds the worker between its look at the stop flag and its sleep: a
    // stop signalled in that gap must still wake it.
    clip_synth::set_idle_hook_for_tests([&] {
        // fetch_add returns the old value, so only the first pass sleeps. Those 300 ms hold the
        // gap open long enough for the destructor below to signal its stop inside it.
        if (idle.fetch_add(1) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    // Nothing is requested, so the worker finds an empty queue and goes straight towards its
    // sleep.
    auto synth = std::make_unique<_ClipSynth>(QString::fromStdString(tmp.path()), fake(QStringLiteral("ok")));
    synth->start();
    ASSERT_TRUE(pump_until([&] { return idle.load() >= 1; }, std::chrono::seconds(10)));
    std::atomic<bool> ended{false};
    // A hanging destructor would block the thread that makes the assertions, so another thread
    // keeps the time: 100 x 50 ms gives 5 seconds, after which the process is ended with an error.
    std::thread watchdog([&] {
        for (int i = 0; i < 100 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (ended) return;
        std::fprintf(stderr, "the worker missed the stop and the destructor hangs\n");
        std::_Exit(1);
    });
    // The destructor runs while the worker is still held in the gap. Its return is the actual
    // check.
    synth.reset();
    ended = true;
    watchdog.join();
    // Cleared once the worker is gone and before idle goes out of scope, because the hook refers
    // to that local.
    clip_synth::set_idle_hook_for_tests(nullptr);
    EXPECT_GE(idle.load(), 1);
}

TEST(DigitSpeech, RealChildWithEspeak) {
    if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty()) GTEST_SKIP() << "espeak-ng missing";
    ASSERT_TRUE(QFileInfo(real_child()).isExecutable()) << real_child().toStdString();
    const QString dir = clip_synth::_cache_dir();
    std::vector<std::pair<QString, QString>> ready;
    {
        // The inner block ends the synth, and its worker with it, before the files are examined
        // and the folder is removed.
        _ClipSynth synth(dir, [](const QString&) { return speech_engine::ChildCommand{real_child(), {}}; });
        QObject::connect(&synth, &_ClipSynth::clip_ready, [&](const QString& w, const QString& p) { ready.emplace_back(w, p); });
        for (const QString& w : spoken_words::_preload_words()) synth.request(w);
        synth.start();
        // One result for each of the 24 preloaded words. The long bound is there because real
        // speech is made for every one of them.
        ASSERT_TRUE(pump_until([&] { return ready.size() == 24; }, std::chrono::seconds(60)));
    }
    for (const auto& [w, p] : ready) {
        SCOPED_TRACE(w.toStdString());
        ASSERT_FALSE(p.isEmpty());
        EXPECT_TRUE(p.startsWith(dir));
        const auto pcm = wav_file::read(p);
        EXPECT_EQ(pcm.sample_width, 2);
        // In bytes: at two per sample this asks for more than 1000 samples, so a file with little
        // more than a header does not pass.
        EXPECT_GT(pcm.frames.size(), 2000);
        // Trimmed: the first 8 ms are all that is left before the sound.
        const auto* s = reinterpret_cast<const qint16*>(pcm.frames.constData());
        int loud = 0;
        while (loud < pcm.frames.size() / 2 && std::abs(int(s[loud])) < 450) ++loud;
        // loud ends as the number of quiet samples before the first one that reaches 450. At 22050
        // Hz at most 176 are allowed, the margin that trimming leaves.
        EXPECT_LE(loud, pcm.rate * 8 / 1000);
    }
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(dir).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    QDir(dir).removeRecursively();
}

namespace {

// Puts a recording player in place of the real one. SetUp runs before a test creates its speaker,
// and TearDown after that local speaker is gone, so the player is not swapped under a living
// speaker.
class SpeakerTest : public ::testing::Test {
protected:
    void SetUp() override {
        clip_player::set_player_for_tests(&player);
        clip_synth::set_timeouts_for_tests({3000, 2000});
    }
    void TearDown() override {
        clip_player::set_player_for_tests(nullptr);
        clip_synth::set_timeouts_for_tests({});
    }
    // Waits until every word has a clip path. A word whose synthesis fails does not get one, so it
    // must not be listed here.
    void ready_all(DigitSpeaker& s, const QStringList& words) {
        ASSERT_TRUE(pump_until([&] {
            for (const QString& w : words)
                if (s.clip_path(w).isEmpty()) return false;
            return true;
        }));
    }
    // Turns the recorded paths back into words, in the order the plays started. Finished and
    // stopped plays are no longer recorded, so the result is what is sounding at this moment.
    QStringList played_words(const DigitSpeaker& s) const {
        QStringList out;
        for (const auto& p : player.plays)
            for (const QString& w : all_words)
                if (s.clip_path(w) == p.path) out << w;
        return out;
    }
    FakePlayer player;
    // The two additions are not preloaded. They give the tests words whose clips still have to be
    // made, or fail, at the time they are asked for.
    QStringList all_words = spoken_words::_preload_words() + QStringList{"a", "中"};
};

}  // namespace

TEST_F(SpeakerTest, TypedWordsOverlapAndWaitingWordsPlayOnce) {
    DigitSpeaker s(nullptr, fake(QStringLiteral("ok")));
    ready_all(s, {"一", "二"});  // the preload came through
    // The empty word in the middle is skipped without holding back the one after it.
    s.speak_words({"一", "", "二"});
    EXPECT_EQ(played_words(s), (QStringList{"一", "二"}));  // both within the call
    // Drops the records without any completion; typed words are not waited for, so the speaker
    // misses nothing.
    player.plays.clear();
    s.speak_words({"中"});
    // Asked for three times while the clip is still being made, the word must sound once when it
    // arrives. The pump further down leaves time for surplus plays to appear.
    s.speak_words({"中"});
    s.speak_words({"中"});
    EXPECT_TRUE(player.plays.empty());
    ASSERT_TRUE(pump_until([&] { return !player.plays.empty(); }));
    pump_for(std::chrono::milliseconds(100));
    EXPECT_EQ(played_words(s), QStringList{"中"});
}

TEST_F(SpeakerTest, SequencesOneWordAtATimeNeverOvertaken) {
    DigitSpeaker s(nullptr, fake(QStringLiteral("err:a")));
    // Every preloaded word the test plays is made first: under load the
    // preload can still be making "九" when the last step asks for it.
    ready_all(s, {"一", "二", "三", "四", "五", "六", "七", "八", "九"});
    s.speak_sequence({"一", "二"});
    // Added while the first sequence is still sounding: it joins the end of the same queue and
    // does not interrupt.
    s.speak_sequence({"三"});
    EXPECT_EQ(played_words(s), QStringList{"一"});
    EXPECT_TRUE(player.finish_sequence_play());
    EXPECT_EQ(played_words(s), QStringList{});  // the next comes from the event loop, never inside
    ASSERT_TRUE(pump_until([&] { return played_words(s) == QStringList{"二"}; }));
    EXPECT_TRUE(player.finish_sequence_play());
    ASSERT_TRUE(pump_until([&] { return played_words(s) == QStringList{"三"}; }));
    EXPECT_TRUE(player.finish_sequence_play());
    pump_for(std::chrono::milliseconds(50));

    // A head still being made waits; a ready word behind it does not overtake;
    // a head that fails is dropped with every occurrence and the next follows.
    s.speak_sequence({"中", "四"});
    pump_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(pump_until([&] { return played_words(s) == QStringList{"中"}; }));
    EXPECT_TRUE(player.finish_sequence_play());
    // Queued behind 四, which is still waiting. When 四 is done, a becomes the head, fails, and both
    // its places disappear, so 五 follows and nothing is left after it.
    s.speak_sequence({"a", "五", "a"});
    ASSERT_TRUE(pump_until([&] { return played_words(s) == QStringList{"四"}; }));
    EXPECT_TRUE(player.finish_sequence_play());
    ASSERT_TRUE(pump_until([&] { return played_words(s) == QStringList{"五"}; }));
    EXPECT_TRUE(player.finish_sequence_play());
    pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(s.queued(), 0);
    // A word known to have failed is skipped at once.
    s.speak_sequence({"a", "六"});
    ASSERT_TRUE(pump_until([&] { return played_words(s) == QStringList{"六"}; }));
    EXPECT_TRUE(player.finish_sequence_play());
    pump_for(std::chrono::milliseconds(30));

    // A refused play counts as finished: the sequence goes on.
    player.refuse = true;
    s.speak_sequence({"七", "八"});
    // Refused plays are not recorded, so the empty queue is the sign that both words were passed
    // over.
    ASSERT_TRUE(pump_until([&] { return s.queued() == 0; }));
    player.refuse = false;

    // stop during a sequence: silenced, queue emptied, the late completion ignored.
    s.speak_sequence({"一", "二", "三"});
    EXPECT_EQ(played_words(s), QStringList{"一"});
    s.stop();
    EXPECT_EQ(player.stops, 1);
    // The player fires the completion of 一 as part of stopping. Given time in the event loop, a
    // speaker that still listened to it would go on with 二.
    pump_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(player.plays.empty());
    EXPECT_EQ(s.queued(), 0);
    s.speak_sequence({"九"});  // starts at once after a stop
    EXPECT_EQ(played_words(s), QStringList{"九"});
}

TEST_F(SpeakerTest, AnEngineFailureSilencesForGood) {
    DigitSpeaker s(nullptr, fake(QStringLiteral("garbage")));
    // The spy is connected before the event loop runs again, so it is in place when the failure is
    // delivered.
    QSignalSpy failed(&s, &DigitSpeaker::engine_failed);
    ASSERT_TRUE(pump_until([&] { return s.failed(); }));
    EXPECT_EQ(failed.count(), 1);
    // Both ways of speaking are tried after the failure; neither may play or queue up for later.
    s.speak_words({"一"});
    s.speak_sequence({"二"});
    pump_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(player.plays.empty());
    s.stop();
    EXPECT_EQ(player.stops, 1);  // still silences
}

TEST(DigitSpeechPlayer, NoDeviceCallsDoneAtOnce) {
    testsupport::TempDir tmp;
    const QString path = QString::fromStdString((tmp.path() / "c.wav").string());
    // 2000 frames at 22050 Hz last about 91 ms, so even on a machine with sound the completion
    // comes well within the 5 seconds.
    wav_file::write(path, pcm16(1, 22050, std::vector<std::vector<int>>(2000, std::vector<int>{1000})));
    int done = 0;
    clip_player::system_player().play(path, [&] { ++done; });
    // Headless: no output device, an open failure: done before the return.
    // With a device the clip plays and done follows its end.
    if (done == 0) ASSERT_TRUE(pump_until([&] { return done == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(done, 1);
    // Refused clips: done at once; unreadable files throw without done.
    wav_file::Pcm eight;
    eight.channels = 1;
    eight.sample_width = 1;
    eight.rate = 8000;
    eight.frames = QByteArray(100, char(0x80));
    // Overwrites the clip with an 8-bit one, which the player refuses. The count is checked
    // without pumping, so the completion must come inside the call.
    wav_file::write(path, eight);
    clip_player::system_player().play(path, [&] { ++done; });
    EXPECT_EQ(done, 2);
    EXPECT_THROW(clip_player::system_player().play(path + ".missing", [&] { ++done; }), std::runtime_error);
    // Still 2: a throw takes the place of the completion, and a caller must not expect both.
    EXPECT_EQ(done, 2);
    // Leaves the shared player idle, since the completions given to it refer to a local of this
    // test.
    clip_player::system_player().stop_all();
}
