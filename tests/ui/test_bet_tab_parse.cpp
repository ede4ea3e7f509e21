// The parse cycle of the bet-entry screen through real key events against
// the parse double: debounce, immediate parses, generations, the busy count
// with the overlay and the heartbeat callbacks; the single-buyer results on
// the error line, totals and status in both builds; the busy prompt.
#include "tests/ui/support_bet_parse.h"

#include "services/bet_content_check.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QTest>

using namespace testsupport;
using Json = nlohmann::ordered_json;
using testdouble::ParseScript;

namespace {

// The fixture adds nothing of its own; the parse double, the recorded requests and the two
// heartbeat counters used below come from the base class.
class ParseCycle : public BetParseTest {};

TEST_F(ParseCycle, TypingParsesOnce600msAfterTheLastKeyAndAPasteAtOnce) {
    BetTab& tab = ready();
    QElapsedTimer since_first;
    QTest::keyClick(tab.content_text, Qt::Key_0);
    // Started after the key has been handled, this clock can read slightly less than the pause
    // that has run. That is why the bounds here are 590 and not the full 600.
    since_first.start();
    pump_for(std::chrono::milliseconds(250));
    // The second key within the pause: a machine too busy to turn the loop
    // in time lets the pause of the first run out (its parse is then due).
    const std::size_t first = since_first.elapsed() < 590 ? 0 : 1;
    // The count taken here is the base for the rest of the test: 0 or 1 now, one more after the
    // second key, and one more again after the paste.
    EXPECT_EQ(parses(), first);
    QElapsedTimer since_last;
    QTest::keyClick(tab.content_text, Qt::Key_1);
    since_last.start();
    ASSERT_TRUE(pump_until([&] { return parses() == first + 1; }));
    // A lower bound only. The second key must restart the pause instead of running out the rest of
    // the first one, and a slow machine may answer later still.
    EXPECT_GE(since_last.elapsed(), 590);
    settle(tab);
    // Both keys travel in one text. A request for "0" alone exists only if the first pause ran
    // out.
    EXPECT_EQ(parse_.contents().back(), "01");
    EXPECT_EQ(parse_.contents().size(), first + 1);
    EXPECT_FALSE(tab.parsed_data.empty());

    QApplication::clipboard()->setText(QStringLiteral("02各10"));
    // Selecting all makes the paste replace the "01"; without it the request would carry both
    // texts.
    QTest::keyClick(tab.content_text, Qt::Key_A, Qt::ControlModifier);
    QElapsedTimer since_paste;
    since_paste.start();
    QTest::keyClick(tab.content_text, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(pump_until([&] { return parses() == first + 2; }));
    // Staying under 500 ms shows that the paste did not wait for the 600 ms pause.
    EXPECT_LT(since_paste.elapsed(), 500);
    settle(tab);
    EXPECT_EQ(parse_.contents().back(), "02各10");
    // Counted again after everything has settled, so a pause left over from the paste's own key
    // presses would show up as an extra parse.
    EXPECT_EQ(parses(), first + 2);
}

// Which timer each kind of change picks, and that one request follows it.
TEST_F(ParseCycle, EachKindOfChangePicksItsDelay) {
    BetTab& tab = ready();
    set_quietly(tab, QStringLiteral("01"));
    QApplication::clipboard()->setText(QStringLiteral("05各5"));
    // The cases share one editor and run in this order: the undo key takes back the letter typed
    // by the case before it, so moving a row changes what the next one does.
    struct Case {
        const char* name;
        std::function<void()> act;
        bool debounced;
    } cases[] = {
        {"shift letter", [&] { QTest::keyClick(tab.content_text, Qt::Key_A, Qt::ShiftModifier); }, true},
        {"undo key", [&] { QTest::keyClick(tab.content_text, Qt::Key_Z, Qt::ControlModifier); }, false},
        {"committed input-method word",
         [&] {
             // A committed word reaches the editor without a key press, yet it has to count as
             // typing and wait for the pause.
             QInputMethodEvent commit;
             commit.setCommitString(QStringLiteral("各"));
             QApplication::sendEvent(tab.content_text, &commit);
         },
         true},
        {"backspace at the start, then the paste button",
         [&] {
             QTextCursor c = tab.content_text->textCursor();
             c.movePosition(QTextCursor::Start);
             tab.content_text->setTextCursor(c);
             // With the cursor at the start this key deletes nothing, so no text change uses up
             // what the key press armed. If that arming lingered, the paste by button would wait
             // 600 ms instead of being parsed at once.
             QTest::keyClick(tab.content_text, Qt::Key_Backspace);
             QApplication::processEvents();  // the operator's click comes later
             QTest::mouseClick(tab.btn_paste, Qt::LeftButton);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both timers must be idle and earlier requests counted before the next act; otherwise a
        // timer of the previous case could satisfy the checks.
        settle(tab);
        const std::size_t before = parses();
        c.act();
        // Read directly after the act, because once the event loop turns an immediate timer may
        // already have fired and be inactive again. Exactly one of the two may be running.
        EXPECT_EQ(tab._parse_timer->isActive(), c.debounced);
        EXPECT_EQ(tab._parse_immediate_timer->isActive(), !c.debounced);
        settle(tab);
        EXPECT_EQ(parses(), before + 1);
    }
}

TEST_F(ParseCycle, AChangeUnderTheGuardStartsNothingButUsesUpTheArming) {
    BetTab& tab = ready();
    // Arms the pause as typing would. The guarded change below must consume this flag, or the next
    // unrelated change, such as a paste, would be delayed by it.
    tab._arm_parse_debounce();
    tab._with_suppressed_content_changed([&] { tab.content_text->setPlainText(QStringLiteral("01各5")); });
    EXPECT_FALSE(tab._debounce_next_parse);
    EXPECT_FALSE(tab._parse_timer->isActive());
    EXPECT_FALSE(tab._parse_immediate_timer->isActive());
    EXPECT_FALSE(tab._suppress_content_changed);
    // The guard ends also when its work fails.
    EXPECT_THROW(tab._with_suppressed_content_changed([] { throw std::runtime_error("x"); }), std::runtime_error);
    EXPECT_FALSE(tab._suppress_content_changed);
    // Long enough for an immediate parse to reach the double. A debounced one would take longer
    // and is ruled out by the timer check above.
    pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(parses(), 0u);
}

TEST_F(ParseCycle, AnEditDuringAParseDropsTheOldResultAndTheBusyStateLastsUntilTheLastTask) {
    // Texts containing this mark are answered after 600 ms, so the second, unmarked text overtakes
    // the first and the old reply arrives last.
    parse_.script(ParseScript{"慢", 200, nullptr, "", std::chrono::milliseconds(600)});
    BetTab& tab = ready();
    paste(tab, QStringLiteral("慢01各5"));
    ASSERT_TRUE(pump_until([&] { return parses() == 1; }));
    EXPECT_EQ(busy_starts_, 1);
    paste(tab, QStringLiteral("快02各7"));
    // Two separate states are at work: the parsing flag belongs to the newest text and drops as
    // soon as its result is in, while the busy count covers every task still running.
    ASSERT_TRUE(pump_until([&] { return tab.parsed_data.size() == 1 && !tab._bet_content_parsing; }));
    EXPECT_EQ(tab.parsed_data[0]["bet_data"], "快02各7");
    // The first task still runs: overlay and heartbeat pause stay.
    EXPECT_TRUE(tab._parse_loading->isVisible());
    EXPECT_EQ(busy_ends_, 0);
    settle(tab);
    EXPECT_FALSE(tab._parse_loading->isVisible());
    // The callbacks belong to the count leaving 0 and returning to 0, so two overlapping parses
    // give one start and one end, not two of each.
    EXPECT_EQ(busy_starts_, 1);
    EXPECT_EQ(busy_ends_, 1);
    EXPECT_EQ(tab.parsed_data[0]["bet_data"], "快02各7");  // the late old result changed nothing
}

TEST_F(ParseCycle, EmptyingTheTextDuringAParseHidesTheOverlayButHoldsTheHeartbeatUntilTheTaskIsBack) {
    parse_.script(ParseScript{"慢", 200, nullptr, "", std::chrono::milliseconds(600)});
    BetTab& tab = ready();
    paste(tab, QStringLiteral("慢01各5"));
    ASSERT_TRUE(pump_until([&] { return parses() == 1; }));
    // Clearing the text abandons the result but does not recall the running task, whose reply is
    // still about 600 ms away.
    tab.content_text->clear();
    EXPECT_FALSE(tab._parse_loading->isVisible());
    EXPECT_FALSE(tab._bet_content_parsing);
    // The count stays with the task, not with the text. Setting it to 0 here would end the
    // heartbeat pause early, and the task's own release would come on top.
    EXPECT_EQ(tab._parse_busy_depth, 1);
    // A parse started now does not bring the overlay back: the count never passed 0.
    paste(tab, QStringLiteral("慢03各5"));
    ASSERT_TRUE(pump_until([&] { return parses() == 2; }));
    // The count goes from 1 to 2 while the abandoned task is still out, and back to 0 once both
    // are done, which again gives a single start and end.
    EXPECT_EQ(tab._parse_busy_depth, 2);
    EXPECT_FALSE(tab._parse_loading->isVisible());
    EXPECT_EQ(busy_ends_, 0);
    settle(tab);
    EXPECT_EQ(busy_starts_, 1);
    EXPECT_EQ(busy_ends_, 1);
    EXPECT_EQ(tab.parsed_data[0]["bet_data"], "慢03各5");
}

TEST_F(ParseCycle, ADirectParseWithTheTimerPendingParsesTwiceAndAppliesBoth) {
    BetTab& tab = ready();
    int applied = 0;
    // The hook runs once for each result being applied, so it tells applied replies apart from
    // requests merely sent.
    tab._on_parse_result_for_tests = [&](const Json&) { ++applied; };
    QTest::keyClick(tab.content_text, Qt::Key_1);
    ASSERT_TRUE(tab._parse_timer->isActive());
    // A direct parse leaves the pending timer alone. The same text is therefore asked twice, now
    // and when the pause ends, and as it has not changed neither reply counts as outdated.
    tab.do_parse();
    EXPECT_TRUE(tab._parse_timer->isActive());
    settle(tab);
    EXPECT_EQ(parses(), 2u);
    EXPECT_EQ(applied, 2);
}

// Applying a result that fails must not keep the heartbeat paused.
TEST_F(ParseCycle, AResultWhoseApplicationFailsStillReleasesTheBusyCount) {
    BetTab& tab = ready();
    // The exception is thrown in the middle of applying the result, so the busy count has to be
    // released on the failing path as well as on the normal one.
    tab._on_parse_result_for_tests = [](const Json&) { throw std::runtime_error("预览失败"); };
    paste(tab, QStringLiteral("01各5"));
    settle(tab);
    EXPECT_EQ(tab._parse_busy_depth, 0);
    // Starts are compared with ends instead of a fixed number, because an unmatched start is what
    // would leave the heartbeat paused.
    EXPECT_EQ(busy_ends_, busy_starts_);
    EXPECT_FALSE(tab._parse_loading->isVisible());
    EXPECT_FALSE(tab._bet_content_parsing);
}

TEST_F(ParseCycle, TheTextMustStillBeTheLastParsedOne) {
    BetTab& tab = ready();
    EXPECT_FALSE(tab._assert_content_matches_last_parse(QStringLiteral("01各5")));  // nothing parsed yet
    paste(tab, QStringLiteral("01各5"));
    settle(tab);
    // Blanks and line ends around the text do not count as a change; a different digit does.
    EXPECT_TRUE(tab._assert_content_matches_last_parse(QStringLiteral("  01各5\n")));
    EXPECT_FALSE(tab._assert_content_matches_last_parse(QStringLiteral("01各6")));
    EXPECT_TRUE(tip_text().contains(QStringLiteral("下单内容已变更，请等待解析完成后再提交。")));
    // A failed parse keeps the last good text.
    parse_.script(ParseScript{"坏", 200, Json{{"success", false}, {"error", "格式错误"}}});
    paste(tab, QStringLiteral("坏"));
    settle(tab);
    EXPECT_EQ(tab._last_parsed_content, QStringLiteral("01各5"));
    // Although the last good text is kept, submitting stays off, since the editor now holds a text
    // that was refused.
    EXPECT_FALSE(tab.btn_submit->isEnabled());
}

// ---- results, error line, busy prompt ----

class ParseResults : public BetParseTest {
protected:
    // Applies `result` as the current parse of `text`.
    void apply(BetTab& tab, const QString& text, const Json& result) {
        // The reply is handed to the tab directly, without a request. Passing the current
        // generation and the very text in the editor makes it count as the current parse instead
        // of an outdated one.
        set_quietly(tab, text);
        tab._apply_parse_result(result, tab._parse_generation(), text);
        QApplication::processEvents();
    }
    static Json fragments(int n) {
        Json out = Json::array();
        for (int i = 1; i <= n; ++i) out.push_back("f" + std::to_string(i));
        return out;
    }
};

TEST_F(ParseResults, TheErrorLineTotalsAndStatusOfEachKindOfResultInBothBuilds) {
    BetTab& tab = ready();
    // The lines add up to 120, yet a case without total_amount expects 0.00 and the one with
    // total_amount 1 expects 1.00: the amount shown comes from the reply's total, while the count
    // of 3 comes from the lines.
    const Json three = Json::array({Json{{"total", 40}}, Json{{"total", 40}}, Json{{"total", 40}}});
    const std::string warn_line = "⚠️ 第2行号码重复";
    // The expected wording is taken from the function that collects the hints, so the test checks
    // where the hint appears and not how it is phrased.
    const QString hint = bet_content_check::collect_deduped_parse_issue_hints(Json::array({warn_line})).front().text;
    // The rows pin the boundaries: six fragments are listed in full, eight show six and the count;
    // a hint line takes precedence over the error text of a refusal; a refusal without a text gets
    // a default one. An address in the error is replaced in the installed program but does not
    // count as a busy server, so it brings neither retry nor prompt.
    struct Case {
        const char* name;
        Json result;
        QString release_line;  // installed program
        QString dev_line;      // development build
        QString totals;
        bool retry;  // the development build's; the installed one shows no retry for its own busy text
    } cases[] = {
        {"clean", Json{{"success", true}, {"parsed_data", three}, {"formatted_results", Json::array({"a"})}, {"total_amount", 120}},
         "", "", QStringLiteral("合计：1段/3注 ￥120.00"), false},
        {"a warning line", Json{{"success", true}, {"parsed_data", three}, {"formatted_results", Json::array({warn_line})}},
         QStringLiteral("提示: ") + hint, QStringLiteral("提示: ") + hint, QStringLiteral("合计：1段/3注 ￥0.00"), false},
        {"eight fragments", Json{{"success", true}, {"parsed_data", three}, {"error_segments", fragments(8)}, {"total_amount", 1}},
         "可能错误: f1 | f2 | f3 | f4 | f5 | f6 ...共8处", "可能错误: f1 | f2 | f3 | f4 | f5 | f6 ...共8处",
         QStringLiteral("合计：1段/3注 ￥1.00"), false},
        {"six fragments", Json{{"success", true}, {"parsed_data", three}, {"error_segments", fragments(6)}},
         "可能错误: f1 | f2 | f3 | f4 | f5 | f6", "可能错误: f1 | f2 | f3 | f4 | f5 | f6", QStringLiteral("合计：1段/3注 ￥0.00"),
         false},
        {"refused with a hint line", Json{{"success", false}, {"error", "格式错误"}, {"formatted_results", Json::array({warn_line})}},
         hint, hint, QStringLiteral("合计：1段/0注 ￥0.00"), false},
        {"refused without an error", Json{{"success", false}}, "解析失败", "解析失败", QStringLiteral("合计：1段/0注 ￥0.00"), false},
        {"an address in the error", Json{{"success", false}, {"error", "无法访问 https://api.example.com/x"}},
         "解析服务器忙，请重试", "无法访问 https://api.example.com/x", QStringLiteral("合计：1段/0注 ￥0.00"), false},
        {"a busy server", Json{{"success", false}, {"error", "SQLSTATE[HY000] MySQL server has gone away"}},
         "解析服务器忙，请重试", "SQLSTATE[HY000] MySQL server has gone away", QStringLiteral("合计：1段/0注 ￥0.00"), true},
    };
    int dialogs = 0;
    // The hook answers the modal dialog in the user's place. Rejecting it keeps the busy case from
    // sending a retry that would disturb the following checks.
    floating_message::set_modal_hook_for_tests([&](QDialog* d) {
        ++dialogs;
        d->reject();
    });
    for (const bool release : {true, false}) {
        app_paths::set_frozen_for_tests(release);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (release ? " (release)" : " (development)"));
            dialogs = 0;
            paste(tab, QStringLiteral("x"));  // a new generation for each case
            settle(tab);
            apply(tab, QStringLiteral("x"), c.result);
            // The prompt is scheduled, not opened while the result is applied, so the loop has to
            // turn before dialogs are counted.
            pump_for(std::chrono::milliseconds(20));
            EXPECT_EQ(tab.error_label->text(), release ? c.release_line : c.dev_line);
            EXPECT_EQ(tab.label_total->text(), c.totals);
            // isHidden reads the button's own state; isVisible would also depend on its parents
            // being shown.
            EXPECT_EQ(!tab.btn_parse_retry->isHidden(), c.retry && !release);
            // Every non-empty line counts as an error here, even the mere hint of a reply that
            // succeeded.
            EXPECT_EQ(tab._has_parse_errors(), !(release ? c.release_line : c.dev_line).isEmpty());
            // The busy prompt is the installed program's only.
            EXPECT_EQ(dialogs, (c.retry && release) ? 1 : 0);
        }
    }
    EXPECT_TRUE(status_has(QStringLiteral("解析 3 条，合计 ¥120.00")));
}

TEST_F(ParseResults, AHintNoticeNamesAtMostThreeDistinctHints) {
    BetTab& tab = ready();
    // Six lines but five distinct hints, as the first is repeated. The notice should hold the
    // first three, so the fourth is the one to look for as absent.
    const Json lines = Json::array({"⚠️ 甲", "⚠️ 甲", "❌ 乙", "⚠️ 丙", "⚠️ 丁", "⚠️ 戊"});
    QStringList texts;
    for (const auto& h : bet_content_check::collect_deduped_parse_issue_hints(lines)) texts << h.text;
    // Guards the indexes used below: texts[3] must exist.
    ASSERT_GE(texts.size(), 4);
    apply(tab, QStringLiteral("x"), Json{{"success", true}, {"parsed_data", Json::array({Json::object()})}, {"formatted_results", lines}});
    EXPECT_TRUE(tip_text().contains(QStringLiteral("下单校对")));
    EXPECT_TRUE(tip_text().contains(QStringLiteral("• ") + texts[2]));
    EXPECT_FALSE(tip_text().contains(texts[3]));
    // One hint: the text alone.
    apply(tab, QStringLiteral("y"), Json{{"success", true}, {"parsed_data", Json::array({Json::object()})}, {"formatted_results", Json::array({"⚠️ 甲"})}});
    EXPECT_TRUE(tip_text().contains(texts[0]));
    // Bullets belong to a list of several hints, so a single one appears without.
    EXPECT_FALSE(tip_text().contains(QStringLiteral("• ")));
}

TEST_F(ParseResults, OneBusyPromptPerGenerationAndRetryNowParsesAgain) {
    // The prompt exists only in the installed program's mode.
    app_paths::set_frozen_for_tests(true);
    // Both scripts answer 503 and differ in the message alone: the first names a failed database
    // connection and counts as busy, the second does not.
    parse_.script(ParseScript{"忙", 503, nullptr, R"({"success":false,"message":"数据库连接失败"})"});
    parse_.script(ParseScript{"错", 503, nullptr, R"({"success":false,"message":"内容有误"})"});
    BetTab& tab = ready();
    int dialogs = 0;
    floating_message::set_modal_hook_for_tests([&](QDialog* d) {
        ++dialogs;
        // Pressing the retry button from within the hook sends the second request for the same
        // text, which fails busy in the same way.
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("马上重试")) b->click();
    });
    paste(tab, QStringLiteral("忙01"));
    ASSERT_TRUE(pump_until([&] { return parses() == 2; }));
    settle(tab);
    pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(dialogs, 1);  // the retry of the same generation failed busy again: no second prompt
    EXPECT_EQ(parses(), 2u);
    EXPECT_EQ(tab.error_label->text(), QStringLiteral("解析服务器忙，请重试"));

    // A new text may prompt once more.
    paste(tab, QStringLiteral("忙02"));
    ASSERT_TRUE(pump_until([&] { return dialogs == 2; }));
    settle(tab);

    // A prompt scheduled before an edit is dropped.
    floating_message::set_modal_hook_for_tests([&](QDialog* d) {
        ++dialogs;
        d->reject();
    });
    const int before = dialogs;
    tab._maybe_prompt_parse_server_busy({QStringLiteral("timeout")}, tab._parse_generation());
    set_quietly(tab, QStringLiteral("别的"));
    // Raised by hand in place of a real edit: when the prompt comes due, the generation it was
    // given no longer matches and it must not open.
    ++tab._shared->generation;
    pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(dialogs, before);

    // A 503 without a busy word: the single-buyer path drops the status, so no retry.
    paste(tab, QStringLiteral("错01"));
    settle(tab);
    pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(tab.error_label->text(), QStringLiteral("内容有误"));
    EXPECT_TRUE(tab.btn_parse_retry->isHidden());
    EXPECT_EQ(dialogs, before);
}

// Server texts are shown as text, never as markup.
TEST_F(ParseResults, TheErrorLineShowsMarkupAsPlainText) {
    // Development mode shows the server's error as it came, whereas the installed program replaces
    // some errors with a text of its own.
    app_paths::set_frozen_for_tests(false);
    BetTab& tab = ready();
    apply(tab, QStringLiteral("x"), Json{{"success", false}, {"error", "<b>粗体</b><img src=x>"}});
    // This check carries the proof. A QLabel left at its default format would render the tags,
    // while text() returns the same string either way.
    EXPECT_EQ(tab.error_label->textFormat(), Qt::PlainText);
    EXPECT_EQ(tab.error_label->text(), QStringLiteral("<b>粗体</b><img src=x>"));
}

TEST_F(ParseResults, ClearingEmptiesEveryParseStateAndIsHarmlessTwice) {
    BetTab& tab = ready();
    paste(tab, QStringLiteral("01各5"));
    settle(tab);
    // Without this precondition the disabled button at the end would prove nothing.
    ASSERT_TRUE(tab.btn_submit->isEnabled());
    tab.clear_content();
    tab.clear_content();
    settle(tab);
    EXPECT_TRUE(tab.parsed_data.empty());
    EXPECT_TRUE(tab.preview_text->toPlainText().isEmpty());
    // An empty editor counts 0 segments, unlike a refused text, which still counts as 1 segment
    // with 0 bets.
    EXPECT_EQ(tab.label_total->text(), QStringLiteral("合计：0段/0注 ￥0.00"));
    EXPECT_TRUE(tab._last_parsed_content.isEmpty());
    EXPECT_FALSE(tab.btn_submit->isEnabled());
}

// A parse reply that cannot be read in full (fields of the wrong types,
// garbled figures) is a failure of its segment, in both kinds of message: its
// error line with "重试", nothing of it applied, no submit, and the status
// line says the parse failed.
TEST_F(ParseResults, AReplyThatCannotBeReadIsAFailureOfItsSegment) {
    // A valid line whose figures agree (5 times 1 is 5), so each failure below comes from the one
    // field a case alters.
    const Json line = Json{{"lottery_type", "香港"}, {"bet_type", "特码"}, {"bet_data", "坏"}, {"amount", 5}, {"count", 1},
                           {"total", 5}};
    // Spoils a field inside the single line and leaves the rest of the reply valid.
    auto with = [&](const char* key, const Json& v) {
        Json l = line;
        l[key] = v;
        return Json{{"success", true}, {"parsed_data", Json::array({l})}, {"total_amount", 5}};
    };
    // Spoils or adds a field of the reply itself, around a valid line.
    auto reply = [&](const char* key, const Json& v) {
        Json r{{"success", true}, {"parsed_data", Json::array({line})}, {"total_amount", 5}};
        r[key] = v;
        return r;
    };
    const struct {
        const char* name;
        Json body;
    } cases[] = {
        {"lines as a record", reply("parsed_data", Json{{"a", 1}})},
        {"a line that is a text", reply("parsed_data", Json::array({"01各5"}))},
        {"display lines as a record", reply("formatted_results", Json{{"a", "b"}})},
        {"fragments as lists", reply("error_segments", Json::array({Json::array({"x"})}))},
        {"total as a list", reply("total_amount", Json::array({5}))},
        {"total 1e308", reply("total_amount", 1e308)},
        {"total -1", reply("total_amount", -1)},
        {"total NaN", reply("total_amount", "NaN")},
        {"a stake NaN", with("amount", "NaN")},
        {"a line total 1e308", with("total", 1e308)},
        {"a count -1", with("count", -1)},
        {"a bet text as a list", with("bet_data", Json::array({"01"}))},
    };
    BetTab& tab = ready({"甲", "乙"});
    int n = 0;
    for (const bool release : {true, false}) {
        app_paths::set_frozen_for_tests(release);
        for (const auto& c : cases) {
            for (const bool multi : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (multi ? " (two buyers)" : " (one buyer)") +
                             (release ? " (release)" : " (development)"));
                parse_.clear_scripts();
                // The mark matches every numbered bad text but not the first buyer's "01各10",
                // which gets the double's ordinary answer.
                parse_.script(ParseScript{"坏", 200, c.body});
                // A text of its own per case: nothing is taken from an earlier parse.
                const std::string bad = "坏" + std::to_string(++n);
                paste(tab, multi ? message_of({{"甲", "01各10"}, {"乙", bad}}) : QString::fromStdString(bad));
                settle(tab);
                pump_for(std::chrono::milliseconds(20));
                // Compared by part, because with two buyers the line also names the buyer whose
                // segment failed.
                EXPECT_TRUE(tab.error_label->text().contains(QStringLiteral("响应格式错误"))) << tab.error_label->text().toStdString();
                // Unlike the busy text, this failure offers the retry button in both builds.
                EXPECT_FALSE(tab.btn_parse_retry->isHidden());
                EXPECT_FALSE(tab.btn_submit->isEnabled());
                EXPECT_EQ(tab.parsed_data.size(), multi ? 1u : 0u);  // the other buyer's line only
                for (const Json& l : tab.parsed_data) EXPECT_NE(l.value("bet_data", ""), "坏");
                // With two buyers both segments are counted, but the bets and the amount are those
                // of the good one: 1 bet of 10.00, nothing of the spoiled reply's 5.
                EXPECT_EQ(tab.label_total->text(), multi ? QStringLiteral("合计：2段/1注 ￥10.00")
                                                         : QStringLiteral("合计：1段/0注 ￥0.00"));
                ASSERT_FALSE(statuses_.empty());
                // The status must not be left at the message that a parse is in progress.
                EXPECT_NE(statuses_.back(), QStringLiteral("解析中..."));
                if (!multi) EXPECT_EQ(statuses_.back(), QStringLiteral("解析失败：响应格式错误"));
                // Pictures are taken only when the variable is set, and just for the first spoiled
                // reply: number 1 is the single buyer, number 2 the two buyers, both in the
                // installed program's mode.
                if (const QString shots = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR"); n <= 2 && !shots.isEmpty())
                    window_->grab().save(QDir(shots).filePath(QStringLiteral("parse_unreadable_%1.png").arg(n)));
                // Asked again: the readable reply now given is applied.
                parse_.clear_scripts();
                parse_.script(ParseScript{"坏", 200, testdouble::FakeParseModel::lines_reply({"香港 特码 坏"}, Json::array({line}), 5)});
                const std::size_t before = parses();
                QTest::mouseClick(tab.btn_parse_retry, Qt::LeftButton);
                settle(tab);
                // The text is unchanged, so a new request shows that the failed reply was not kept
                // as its result. No exact count is asked for.
                EXPECT_GT(parses(), before);
                EXPECT_FALSE(tab.error_label->text().contains(QStringLiteral("响应格式错误")));
                EXPECT_EQ(tab.parsed_data.size(), multi ? 2u : 1u);
            }
        }
    }
}

}  // namespace

