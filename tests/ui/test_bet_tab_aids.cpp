// Entry aids of the bet-entry screen: the quick-select pad's insertions and
// generators, digit speech with a recording speaker and an injected clock,
// the paste button, and the double-click capture with a test hook.
#include "tests/ui/support_bet_parse.h"

#include "app/config.h"
#include "services/unicode_text.h"
#include "ui/tabs/bet_entry/entry_aids.h"
#include "ui/tabs/review/quick_select_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QInputMethodEvent>
#include <QTest>

#include <filesystem>

using namespace testsupport;
using Json = nlohmann::ordered_json;

namespace {

struct SpeakerLog {
    std::vector<std::pair<std::string, QStringList>> calls;  // ("words" | "sequence" | "stop", words)
    int made = 0;
};

class RecordingSpeaker : public entry_aids::Speaker {
public:
    explicit RecordingSpeaker(SpeakerLog& log) : log_(log) {}
    void speak_words(const QStringList& w) override { log_.calls.emplace_back("words", w); }
    void speak_sequence(const QStringList& w) override { log_.calls.emplace_back("sequence", w); }
    void stop() override { log_.calls.emplace_back("stop", QStringList()); }

private:
    SpeakerLog& log_;
};

struct HookLog {
    int made = 0;
    int stops = 0;
    std::vector<bool> enabled;
    std::vector<bool> busy;
    std::function<void()> fire;  // the double-click callback of the newest hook
    std::function<void(bool)> started;
};

class RecordingHook : public entry_aids::CaptureHook {
public:
    explicit RecordingHook(HookLog& log) : log_(log) {}
    void start(std::function<void(bool)> on_started) override { log_.started = std::move(on_started); }
    void set_enabled(bool e) override { log_.enabled.push_back(e); }
    void set_busy(bool b) override { log_.busy.push_back(b); }
    void stop() override { ++log_.stops; }

private:
    HookLog& log_;
};

class EntryAids : public BetParseTest {
protected:
    void SetUp() override {
        BetParseTest::SetUp();
        saved_speaker_ = entry_aids::speaker_factory();
        saved_hook_ = entry_aids::capture_hook_factory();
        saved_copy_ = entry_aids::external_copy();
        saved_clock_ = entry_aids::monotonic_seconds();
        entry_aids::monotonic_seconds() = [this] { return now_; };
        entry_aids::speaker_factory() = [this](QObject*) -> std::unique_ptr<entry_aids::Speaker> {
            ++speech_.made;
            return std::make_unique<RecordingSpeaker>(speech_);
        };
    }
    void TearDown() override {
        entry_aids::speaker_factory() = saved_speaker_;
        entry_aids::capture_hook_factory() = saved_hook_;
        entry_aids::external_copy() = saved_copy_;
        entry_aids::monotonic_seconds() = saved_clock_;
        entry_aids::set_capture_available_for_tests(std::nullopt);
        BetParseTest::TearDown();
    }
    QuickSelectDialog* pad(BetTab& tab) { return qobject_cast<QuickSelectDialog*>(tab._quick_select.data()); }
    static QPushButton* pad_button(QuickSelectDialog* p, const QString& text) {
        for (QPushButton* b : p->_interactive_buttons)
            if (b->text() == text) return b;
        return nullptr;
    }
    void select(BetTab& tab, int start, int end) {
        QTextCursor c = tab.content_text->textCursor();
        c.setPosition(start);
        c.setPosition(end, QTextCursor::KeepAnchor);
        tab.content_text->setTextCursor(c);
    }
    QStringList spoken() const {
        QStringList out;
        for (const auto& [kind, words] : speech_.calls)
            if (kind != "stop") out << words;
        return out;
    }

    double now_ = 100.0;
    SpeakerLog speech_;
    HookLog hooks_;
    entry_aids::SpeakerFactory saved_speaker_;
    entry_aids::CaptureHookFactory saved_hook_;
    entry_aids::ExternalCopy saved_copy_;
    entry_aids::MonotonicSeconds saved_clock_;
};

TEST_F(EntryAids, ThePadOpensBelowItsButtonEveryTimeAndClosesOnTheSecondClick) {
    BetTab& tab = ready();
    QTest::mouseClick(tab.btn_quick_select, Qt::LeftButton);
    QuickSelectDialog* p = pad(tab);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->isVisible());
    const QPoint below = tab.btn_quick_select->mapToGlobal(QPoint(0, tab.btn_quick_select->height())) + QPoint(0, 4);
    EXPECT_EQ(p->pos(), below);
    p->move(below + QPoint(200, 100));
    QTest::mouseClick(tab.btn_quick_select, Qt::LeftButton);
    EXPECT_FALSE(p->isVisible());
    QTest::mouseClick(tab.btn_quick_select, Qt::LeftButton);
    EXPECT_TRUE(p->isVisible());
    EXPECT_EQ(p->pos(), below);
    // Without a customer the button is off and the pad's buttons follow.
    tab.customer_list->setCurrentRow(-1);
    EXPECT_FALSE(tab.btn_quick_select->isEnabled());
    EXPECT_FALSE(pad_button(p, QStringLiteral("各"))->isEnabled());
    tab._toggle_quick_select();
    EXPECT_TRUE(status_has(QStringLiteral("请先选择买家后再使用快捷选择")));
}

TEST_F(EntryAids, AKeywordGoesInAtTheCaretAsTypedAndWaitsForTheDebounce) {
    BetTab& tab = ready();
    set_quietly(tab, QStringLiteral("3 24 3310"));
    select(tab, 7, 7);
    tab._toggle_quick_select();
    QTest::mouseClick(pad_button(pad(tab), QStringLiteral("各")), Qt::LeftButton);
    EXPECT_EQ(tab.content_text->toPlainText(), QStringLiteral("3 24 33各10"));
    EXPECT_TRUE(tab._parse_timer->isActive());
    // A selection is replaced by the keyword.
    settle(tab);
    select(tab, 0, 1);
    QTest::mouseClick(pad_button(pad(tab), QStringLiteral("各")), Qt::LeftButton);
    EXPECT_EQ(tab.content_text->toPlainText(), QStringLiteral("各 24 33各10"));
}

TEST_F(EntryAids, GeneratorsReplaceTheSelectionOrRestoreItWithTheirMessage) {
    BetTab& tab = ready();
    tab._toggle_quick_select();
    QuickSelectDialog* p = pad(tab);
    const QString no_amount =
        QStringLiteral("格式错误：请在内容中包含'各X'、'个X'、'买X'或'=X'表示金额，如：3 24 33 45各10 或 20 10 15=10");
    struct Case {
        const char* name;
        QString text;
        bool combo;
        QString mode;
        QString status;
        bool replaced;
        QString begins;  // what the text starts with afterwards, when checked
    } cases[] = {
        {"three numbers, 三中三", QStringLiteral("3 24 33各10"), false, QStringLiteral("3in3"),
         QStringLiteral("成功生成 1 组三中三号码"), true, QString()},
        {"three numbers, both kinds", QStringLiteral("3 24 33各10"), false, QStringLiteral("3in3and3in2"),
         QStringLiteral("成功生成 2 组三中三三中二号码"), true, QString()},
        {"blank lines around a batch are dropped", QStringLiteral("\n3 24 33各10\n"), false, QStringLiteral("3in3"),
         QStringLiteral("成功生成 1 组三中三号码"), true, QStringLiteral("前\n三中三")},
        {"two numbers are too few", QStringLiteral("3 24各10"), false, QStringLiteral("3in3"), QString(), false, QString()},
        {"blank selection", QStringLiteral(" \n "), false, QStringLiteral("3in3"),
         QStringLiteral("请先在文本框中选中要生成的内容（如：3 24 33各10）"), false, QString()},
        {"combination", QStringLiteral("3 24 33 45各10"), true, QStringLiteral("combo3in3"),
         QStringLiteral("成功处理 1 行复式三中三号码"), true, QString()},
        {"blank lines of a combination stay", QStringLiteral("\n3 24 33 45各10"), true, QStringLiteral("combo3in3"),
         QStringLiteral("成功处理 1 行复式三中三号码"), true, QStringLiteral("前\n\n")},
        {"one line of two fails, combination", QStringLiteral("3 24 33 45各10\n3 24 33 45"), true,
         QStringLiteral("combo3in3"), QStringLiteral("成功处理 1 行复式三中三号码，部分行处理失败：") + no_amount, true, QString()},
        {"no amount, combination", QStringLiteral("3 24 33 45"), true, QStringLiteral("combo2in2"), no_amount, false,
         QString()},
        {"blank selection, combination", QStringLiteral("  "), true, QStringLiteral("combo2in2"),
         QStringLiteral("请先在文本框中选中要生成复式的号码（如：3 24 33 45各10）"), false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settle(tab);
        set_quietly(tab, QStringLiteral("前\n") + c.text);
        const int start = 2;
        const int end = start + static_cast<int>(c.text.size());
        select(tab, start, end);
        statuses_.clear();
        if (c.combo)
            emit p->combo_mode_clicked(c.mode);
        else
            emit p->batch_mode_clicked(c.mode);
        if (!c.status.isEmpty())
            EXPECT_TRUE(status_has(c.status)) << QStringList(statuses_.begin(), statuses_.end()).join('|').toStdString();
        const QString after = tab.content_text->toPlainText();
        EXPECT_EQ(after != QStringLiteral("前\n") + c.text, c.replaced);
        if (!c.begins.isEmpty()) EXPECT_TRUE(after.startsWith(c.begins)) << after.toStdString();
        if (c.replaced) {
            EXPECT_TRUE(tab._parse_immediate_timer->isActive());  // parsed at once
            EXPECT_EQ(tab.content_text->textCursor().position(), after.size());
        } else if (!unicode_text::trim(c.text).isEmpty()) {
            EXPECT_EQ(tab.content_text->textCursor().selectionStart(), start);  // shown again
            EXPECT_EQ(tab.content_text->textCursor().selectionEnd(), end);
            EXPECT_FALSE(statuses_.empty());
        }
        EXPECT_TRUE(pump_until([&] { return tab.content_text->hasFocus(); }, std::chrono::milliseconds(1000)));
    }
}

TEST_F(EntryAids, GeneratorsWaitForACustomer) {
    BetTab& tab = ready();
    tab._toggle_quick_select();
    QuickSelectDialog* p = pad(tab);
    tab._on_customer_select(-1);
    ASSERT_FALSE(tab.selected_customer_id.has_value());
    const QString text = QStringLiteral("3 24 33 45各10");
    for (const bool combo : {false, true}) {
        SCOPED_TRACE(combo ? "combination" : "batch");
        set_quietly(tab, text);
        select(tab, 0, static_cast<int>(text.size()));
        statuses_.clear();
        if (combo)
            emit p->combo_mode_clicked(QStringLiteral("combo3in3"));
        else
            emit p->batch_mode_clicked(QStringLiteral("3in3"));
        EXPECT_EQ(statuses_, std::vector<QString>{QStringLiteral("请先选择买家后再使用此功能")});
        EXPECT_EQ(tab.content_text->toPlainText(), text);
    }
}

TEST_F(EntryAids, SpeechSaysTypedTextOnceAcrossKeyAndInputMethodWithinThreeTenths) {
    BetTab& tab = ready();
    tab.chk_digit_speech->setChecked(true);
    EXPECT_TRUE(status_has(QStringLiteral("已开启朗读")));
    EXPECT_EQ(speech_.made, 1);
    EXPECT_EQ(config::load_config()["digit_speech"], true);
    auto ime = [&](const QString& text) {
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QApplication::sendEvent(tab.content_text, &commit);
    };
    struct Step {
        const char* name;
        std::function<void()> act;
        double advance;
        QStringList said;
    } steps[] = {
        {"a key", [&] { QTest::keyClick(tab.content_text, Qt::Key_1); }, 0.1, {QStringLiteral("一")}},
        {"the same commit soon after", [&] { ime(QStringLiteral("1")); }, 0.5, {}},
        {"a commit", [&] { ime(QStringLiteral("2")); }, 0.1, {QStringLiteral("二")}},
        {"the same key soon after", [&] { QTest::keyClick(tab.content_text, Qt::Key_2); }, 0.1, {}},
        {"that key again", [&] { QTest::keyClick(tab.content_text, Qt::Key_2); }, 0.5, {QStringLiteral("二")}},
        {"the commit twice", [&] { ime(QStringLiteral("3")); ime(QStringLiteral("3")); }, 0.5,
         {QStringLiteral("三"), QStringLiteral("三")}},
        {"ctrl v", [&] { QApplication::clipboard()->setText(QStringLiteral("9")); QTest::keyClick(tab.content_text, Qt::Key_V, Qt::ControlModifier); }, 0.5, {}},
        {"the paste button", [&] { QTest::mouseClick(tab.btn_paste, Qt::LeftButton); }, 0.5, {}},
        {"a long commit", [&] { ime(QString(21, QChar('1'))); }, 0.5, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const QStringList before = spoken();
        s.act();
        EXPECT_EQ(spoken().mid(before.size()), s.said);
        now_ += s.advance;
    }
    // Quick-select words are queued, not played over each other.
    tab._insert_keyword(QStringLiteral("各"));
    EXPECT_EQ(speech_.calls.back().first, "sequence");
    tab.chk_digit_speech->setChecked(false);
    EXPECT_EQ(speech_.calls.back().first, "stop");
    EXPECT_TRUE(status_has(QStringLiteral("已关闭朗读")));
}

TEST_F(EntryAids, ASpeakerThatCannotBeMadeIsReportedOnceAndNeverTriedAgain) {
    int attempts = 0;
    entry_aids::speaker_factory() = [&](QObject*) -> std::unique_ptr<entry_aids::Speaker> {
        ++attempts;
        throw entry_aids::SpeakerUnavailable("none");
    };
    BetTab& tab = ready();
    tab.chk_digit_speech->setChecked(true);
    QTest::keyClick(tab.content_text, Qt::Key_1);
    QTest::keyClick(tab.content_text, Qt::Key_2);
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(std::count(statuses_.begin(), statuses_.end(), QStringLiteral("朗读不可用")), 1);
    // The switch as saved comes back checked, silently and without a speaker.
    tab_.reset();
    statuses_.clear();
    ready({});
    EXPECT_TRUE(tab_->chk_digit_speech->isChecked());
    EXPECT_TRUE(statuses_.empty() || !status_has(QStringLiteral("已开启朗读")));
    EXPECT_EQ(attempts, 1);
}

// A setting that cannot be written keeps the switch and says so.
TEST_F(EntryAids, AFailedSaveOfTheSpeechSwitchKeepsItsStateAndShowsAnError) {
    BetTab& tab = ready();
    std::filesystem::create_directories(config::CONFIG_FILE());  // a folder where the file should be
    tab.chk_digit_speech->setChecked(true);
    EXPECT_TRUE(tab.chk_digit_speech->isChecked());
    EXPECT_TRUE(tip_text().contains(QStringLiteral("保存设置失败")));
    std::filesystem::remove_all(config::CONFIG_FILE());
}

TEST_F(EntryAids, ThePasteButtonReplacesTheTextOnlyWithSomethingToPaste) {
    BetTab& tab = ready();
    set_quietly(tab, QStringLiteral("原文"));
    QApplication::clipboard()->setText(QString());
    QTest::mouseClick(tab.btn_paste, Qt::LeftButton);
    EXPECT_EQ(tab.content_text->toPlainText(), QStringLiteral("原文"));
    QApplication::clipboard()->setText(QStringLiteral("01各5"));
    QTest::mouseClick(tab.btn_paste, Qt::LeftButton);
    EXPECT_EQ(tab.content_text->toPlainText(), QStringLiteral("01各5"));
    EXPECT_TRUE(tab._parse_immediate_timer->isActive());
}

TEST_F(EntryAids, WithoutABackendTheCaptureSwitchStaysOff) {
    entry_aids::set_capture_available_for_tests(false);
    BetTab& tab = ready();
    tab.chk_external_dbl_paste->setEnabled(true);
    tab.chk_external_dbl_paste->setChecked(true);
    EXPECT_FALSE(tab.chk_external_dbl_paste->isChecked());
    EXPECT_TRUE(statuses_.empty() || !status_contains(QStringLiteral("监听双击")));
}

TEST_F(EntryAids, TheCaptureHookFollowsTheSwitchAndTheTabAndAppendsBlocks) {
    entry_aids::set_capture_available_for_tests(true);
    entry_aids::capture_hook_factory() = [&](std::function<void()> fire, QWidget*) -> std::unique_ptr<entry_aids::CaptureHook> {
        ++hooks_.made;
        hooks_.fire = std::move(fire);
        return std::make_unique<RecordingHook>(hooks_);
    };
    entry_aids::external_copy() = [](std::function<void()> done) { QTimer::singleShot(0, qApp, done); };
    BetTab& tab = ready();
    tab.set_main_tab_active(true);
    tab.chk_external_dbl_paste->setChecked(true);
    ASSERT_EQ(hooks_.made, 1);
    hooks_.started(true);
    EXPECT_TRUE(pump_until([&] { return status_has(QStringLiteral("监听双击已就绪")); }));

    set_quietly(tab, QStringLiteral("已有"));
    QApplication::clipboard()->setText(QStringLiteral("01各5\r\n02各5 "));
    hooks_.fire();
    ASSERT_TRUE(pump_until([&] { return hooks_.busy.size() == 2; }));
    EXPECT_EQ(hooks_.busy, (std::vector<bool>{true, false}));
    const QString block = tab.selected_customer_name + QStringLiteral("：\n01各5\n02各5\n\n");
    EXPECT_EQ(tab.content_text->toPlainText(), QStringLiteral("已有") + block);
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
    // Nothing copied: the text stays, busy is cleared all the same.
    hooks_.fire();
    ASSERT_TRUE(pump_until([&] { return hooks_.busy.size() == 4; }));
    EXPECT_TRUE(status_has(QStringLiteral("未复制到文本，请在外部窗口双击选中文字后再试")));

    // Another tab: disabled, not removed; double-clicks there do nothing.
    tab.set_main_tab_active(false);
    EXPECT_EQ(hooks_.enabled.back(), false);
    EXPECT_EQ(hooks_.stops, 0);
    QApplication::clipboard()->setText(QStringLiteral("x"));
    hooks_.fire();
    pump_for(std::chrono::milliseconds(10));
    EXPECT_EQ(hooks_.busy.size(), 4u);
    tab.set_main_tab_active(true);
    EXPECT_EQ(hooks_.enabled.back(), true);
    EXPECT_EQ(hooks_.made, 1);

    // A failed start unchecks the box; checking it again makes a new hook.
    tab.chk_external_dbl_paste->setChecked(false);
    EXPECT_EQ(hooks_.stops, 1);
    tab.chk_external_dbl_paste->setChecked(true);
    ASSERT_EQ(hooks_.made, 2);
    hooks_.started(false);
    pump_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(tab.chk_external_dbl_paste->isChecked());
    EXPECT_TRUE(status_has(QStringLiteral("监听双击启动失败")));
    EXPECT_TRUE(tip_text().contains(QStringLiteral("未能安装全局鼠标监听")));
    tab.chk_external_dbl_paste->setChecked(true);
    EXPECT_EQ(hooks_.made, 3);

    // A hook that cannot be made.
    tab.chk_external_dbl_paste->setChecked(false);
    entry_aids::capture_hook_factory() = [](std::function<void()>, QWidget*) -> std::unique_ptr<entry_aids::CaptureHook> {
        throw std::runtime_error("权限不足");
    };
    tab.chk_external_dbl_paste->setChecked(true);
    EXPECT_FALSE(tab.chk_external_dbl_paste->isChecked());
    EXPECT_TRUE(status_has(QStringLiteral("监听双击异常：权限不足")));
}

TEST(EntryAidsText, OrderBlocksOfCapturedText) {
    using entry_aids::format_order_content_with_customer;
    EXPECT_EQ(format_order_content_with_customer(QStringLiteral(" 甲 "), QStringLiteral("a\r\nb\rc ")),
              QStringLiteral("甲：\na\nb\nc\n\n"));
    EXPECT_EQ(format_order_content_with_customer(QStringLiteral("甲"), QStringLiteral("  ")), QStringLiteral("甲：\n\n"));
    EXPECT_EQ(format_order_content_with_customer(QString(), QStringLiteral("x")), QStringLiteral("x\n\n"));
    EXPECT_EQ(format_order_content_with_customer(QString(), QString()), QString());
}

}  // namespace
