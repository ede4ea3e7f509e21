// Digit speech on the real bet-entry screen: the switch on, "12.5" typed
// through real key events, the words reaching the clip player in order from
// clips the speech child made; a quick-select keyword spoken as a sequence.
#include "platform/clip_player.h"
#include "services/clip_synth.h"
#include "tests/ui/support_bet_parse.h"
#include "ui/tabs/bet_entry/entry_aids.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace testsupport;

namespace {

class RecordingPlayer : public clip_player::ClipPlayer {
public:
    void play(const QString& path, clip_player::DoneFn on_done) override {
        played << path;
        if (on_done) pending.push_back(std::move(on_done));
    }
    void stop_all() override {
        auto copy = std::move(pending);
        pending.clear();
        for (auto& d : copy) d();
    }
    QStringList played;
    std::vector<clip_player::DoneFn> pending;
};

class DigitSpeechOnScreen : public BetParseTest {
protected:
    void SetUp() override {
        BetParseTest::SetUp();
        clip_player::set_player_for_tests(&player_);
        qputenv("TALLIMER_SPEECH_CHILD", QDir(QCoreApplication::applicationDirPath())
                                             .filePath(QStringLiteral("fake_speech_child"))
                                             .toUtf8());
        qputenv("FAKE_SPEECH_MODE", "ok");
    }
    void TearDown() override {
        BetParseTest::TearDown();
        clip_player::set_player_for_tests(nullptr);
        qunsetenv("TALLIMER_SPEECH_CHILD");
        qunsetenv("FAKE_SPEECH_MODE");
    }
    // The word each played clip was made for (the fake child logs nothing
    // here: a clip's word is known by the order of the clips the speaker
    // asked for, so the test compares clip paths with the speaker's map).
    RecordingPlayer player_;
};

}  // namespace

TEST_F(DigitSpeechOnScreen, TypedDigitsAreSpokenInOrder) {
    BetTab& tab = ready();
    tab.chk_digit_speech->setChecked(true);
    // The first press makes the speaker; the preload follows. Wait until the
    // clips of the digits and the point exist, then type.
    QTest::keyClick(tab.content_text, Qt::Key_0);
    ASSERT_TRUE(pump_until([&] { return player_.played.size() == 1; }, std::chrono::seconds(10)));
    const QString zero = player_.played.back();
    player_.played.clear();
    pump_for(std::chrono::milliseconds(600));  // the preload's 24 clips
    QTest::keyClicks(tab.content_text, QStringLiteral("12.5"));
    ASSERT_TRUE(pump_until([&] { return player_.played.size() == 4; }, std::chrono::seconds(10)));
    // Four different clips, none of them the zero's, each played once.
    QStringList unique = player_.played;
    unique.removeDuplicates();
    EXPECT_EQ(unique.size(), 4);
    EXPECT_FALSE(player_.played.contains(zero));
    for (const QString& p : player_.played) EXPECT_TRUE(QFileInfo(p).isFile());
    // Typing "1" again plays the very clip of the first word.
    const QString one = player_.played.front();
    player_.played.clear();
    QTest::keyClick(tab.content_text, Qt::Key_1);
    ASSERT_EQ(player_.played.size(), 1);
    EXPECT_EQ(player_.played.front(), one);
    EXPECT_TRUE(player_.pending.empty());  // typed words want no completion

    // A quick-select keyword: a sequence, one word at a time.
    player_.played.clear();
    tab._insert_keyword(QStringLiteral("12"));
    ASSERT_TRUE(pump_until([&] { return player_.played.size() == 1; }));
    EXPECT_EQ(player_.played.front(), one);
    ASSERT_EQ(player_.pending.size(), 1u);
    pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(player_.played.size(), 1);  // the second waits for the first
    auto done = std::move(player_.pending.front());
    player_.pending.clear();
    done();
    ASSERT_TRUE(pump_until([&] { return player_.played.size() == 2; }));
    EXPECT_NE(player_.played[1], one);
    tab.chk_digit_speech->setChecked(false);  // stop: silences
    EXPECT_TRUE(player_.pending.empty());
}

// Pictures of the switch (folder TALLIMER_SPEECH_SHOTS, else skipped): on,
// off, and with a speaker that cannot be made ("朗读不可用" on the status line).
TEST_F(DigitSpeechOnScreen, Look) {
    const QString dir = qEnvironmentVariable("TALLIMER_SPEECH_SHOTS");
    if (dir.isEmpty()) GTEST_SKIP() << "set TALLIMER_SPEECH_SHOTS to write the pictures";
    QDir().mkpath(dir);
    BetTab& tab = ready();
    auto shoot = [&](const QString& name) {
        pump_for(std::chrono::milliseconds(50));
        QWidget* row = tab.chk_digit_speech->parentWidget();
        EXPECT_TRUE(row->grab().save(QDir(dir).filePath(name)));
    };
    tab.chk_digit_speech->setChecked(true);
    shoot(QStringLiteral("speech_on.png"));
    tab.chk_digit_speech->setChecked(false);
    shoot(QStringLiteral("speech_off.png"));
    const auto saved = entry_aids::speaker_factory();
    entry_aids::speaker_factory() = [](QObject*) -> std::unique_ptr<entry_aids::Speaker> {
        throw entry_aids::SpeakerUnavailable("none");
    };
    tab_.reset();
    statuses_.clear();
    BetTab& again = ready({});
    again.chk_digit_speech->setChecked(true);
    QTest::keyClick(again.content_text, Qt::Key_1);
    EXPECT_TRUE(std::count(statuses_.begin(), statuses_.end(), QStringLiteral("朗读不可用")) == 1);
    pump_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(again.chk_digit_speech->parentWidget()->grab().save(QDir(dir).filePath(QStringLiteral("speech_unavailable.png"))));
    entry_aids::speaker_factory() = saved;
}
