// Parsing on the bet-entry screen in the real main window against the
// double, through the real widgets: one buyer typed, thirty pasted, an edit
// during the parse, a busy reply with "重试", the submit button's state, a
// keyword revision from the heartbeat, the error-prone review corrected and
// confirmed, and the quick-select pad. Pictures are written only when
// TALLIMER_SCREENSHOT_DIR names a folder:
//   TALLIMER_SCREENSHOT_DIR=/tmp/shots xvfb-run -a env QT_QPA_PLATFORM=xcb ./ui_test_bet_tab_parse_window
#include "tests/ui/support_main_window.h"

#include "app/app_paths.h"
#include "app/values.h"
#include "services/bet_keywords.h"
#include "services/data_cache.h"
#include "tests/support/fake_customers_model.h"
#include "tests/support/fake_parse_model.h"
#include "ui/tabs/bet_entry/bet_tab.h"
#include "ui/tabs/review/error_prone_review_dialog.h"
#include "ui/tabs/review/quick_select_dialog.h"
#include "ui/tabs/review/review_segment_block.h"
#include "ui/widgets/loading_spinner.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>

using namespace testsupport;
using Json = nlohmann::ordered_json;
using testdouble::ParseScript;

namespace {

// A null widget returns early, so a caller may pass a pop-up pointer unchecked. The name goes
// through fromLatin1 and must stay within Latin-1: "parse_progress" becomes parse_progress.png in
// the folder. The results of mkpath and save are not looked at, so a picture that cannot be
// written does not fail a test.
void shoot(QWidget* w, const char* name) {
    const QByteArray dir = qgetenv("TALLIMER_SCREENSHOT_DIR");
    if (dir.isEmpty() || !w) return;
    QDir().mkpath(QString::fromUtf8(dir));
    w->grab().save(QString::fromUtf8(dir) + QChar('/') + QString::fromLatin1(name) + QStringLiteral(".png"));
}

// Fixture for tests that drive the bet-entry tab inside the program's window. The usual order is
// to seed customers, call open(), pick a buyer, paste or type, then settle_parse() before reading
// results. Seeding comes first because open() waits for the customer list to fill, and
// select_buyer() can click just what that list holds.
class ParseWindow : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // With nullopt no factory override is left, so the tab at index 0 is the real BetTab. With
        // another kind of tab there, the cast in open() would give null and ASSERT_TRUE(tab) would
        // end the test.
        main_tabs::set_factories_for_tests(std::nullopt);  // the program's own tabs
        // The keyword cache belongs to the process and outlives one test. It is dropped here and
        // again in TearDown, so a revision such as "r2" learned in one test does not carry over
        // into the next.
        bet_keywords::invalidate_bet_keywords_cache();
        data_cache::cache_invalidate();  // no customer list of an earlier test
        // Runs the window as a development build. The busy-reply test depends on it, because it
        // looks for the server's own words "gone away" in the error label.
        app_paths::set_frozen_for_tests(false);
    }
    // The modal hook goes first, so no callback that refers to a finished test body can run while
    // the window closes. The frozen override is lifted after the base class has torn down, which
    // keeps one build setting for the window's whole life.
    void TearDown() override {
        floating_message::set_modal_hook_for_tests({});
        MainWindowTest::TearDown();
        app_paths::set_frozen_for_tests(std::nullopt);
        bet_keywords::invalidate_bet_keywords_cache();
    }
    // Returns null when the first tab is not a BetTab, so callers assert on the result. The window
    // has to be active before the keyboard tests start, since focus and shortcuts depend on it,
    // and the customer list arrives by a later reply, hence the wait for at least one entry.
    BetTab* open() {
        BrindleApp& w = open_window();
        w.resize(1280, 780);
        w.show();
        settle();
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        auto* tab = dynamic_cast<BetTab*>(w.tab_widget->widget(0));
        if (tab) {
            pump_until([&] { return tab->customer_list->count() > 0; });
            tab->content_text->setFocus();
        }
        return tab;
    }
    // visualItemRect gives viewport coordinates, so the click goes to the viewport and not to the
    // list itself. A name that is not listed clicks nothing. Focus is then put back on the text,
    // as the click may have moved it to the list.
    void select_buyer(BetTab* tab, const QString& name) {
        for (int i = 0; i < tab->customer_list->count(); ++i)
            if (tab->customer_list->item(i)->text() == name)
                QTest::mouseClick(tab->customer_list->viewport(), Qt::LeftButton, {},
                                  tab->customer_list->visualItemRect(tab->customer_list->item(i)).center());
        tab->content_text->setFocus();
    }
    // Idle means four things at once: no parse running, no busy depth left, and neither the
    // delayed nor the immediate timer pending. Without the timer checks it could return during the
    // pause between the last key and the parse. The ASSERT ends this helper alone, not the calling
    // test. The extra 20 ms let queued follow-up work run.
    void settle_parse(BetTab* tab) {
        ASSERT_TRUE(pump_until([&] {
            return !tab->_bet_content_parsing && tab->_parse_busy_depth == 0 && !tab->_parse_timer->isActive() &&
                   !tab->_parse_immediate_timer->isActive();
        }));
        pump_for(std::chrono::milliseconds(20));
    }
    // Replaces the whole text: Ctrl+A selects what is there, so Ctrl+V overwrites it instead of
    // adding to it. The editor takes its normal paste path, as it would for a user, and the
    // clipboard keeps the text afterwards.
    static void paste(BetTab* tab, const QString& text) {
        QApplication::clipboard()->setText(text);
        QTest::keyClick(tab->content_text, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(tab->content_text, Qt::Key_V, Qt::ControlModifier);
    }
    // The heartbeat's pause: running while no parse runs.
    bool heartbeat_running() const { return window_->_session_timer && window_->_session_timer->isActive(); }

    // Both doubles are built on the inherited server_, which exists before them and is destroyed
    // after them. They answer the customer and parse requests and let a test read how many parses
    // were asked for.
    testdouble::FakeCustomersModel customers_{server_};
    testdouble::FakeParseModel parse_{server_};
};

TEST_F(ParseWindow, AOneBuyerOrderTypedIsParsedOnceAfterTheLastKey) {
    customers_.seed("甲");
    BetTab* tab = open();
    ASSERT_TRUE(tab);
    select_buyer(tab, QStringLiteral("甲"));
    // A chosen buyer is not enough for submitting; the button has to wait for a parsed order.
    EXPECT_FALSE(tab->btn_submit->isEnabled());
    QElapsedTimer since_last;
    QTest::keyClicks(tab->content_text, QStringLiteral("01"));
    QInputMethodEvent commit;  // "各" comes from the input method
    commit.setCommitString(QStringLiteral("各"));
    QApplication::sendEvent(tab->content_text, &commit);
    QTest::keyClicks(tab->content_text, QStringLiteral("20"));
    // Started after the last key event has returned. The first parse request must then be at least
    // 590 ms away, and the count of exactly one shows that the half-typed texts before it, such as
    // "01" or "01各2", were not sent.
    since_last.start();
    // Ctrl+S while the parse is pending does nothing.
    QTest::keyClick(tab->content_text, Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(tab->btn_submit->isEnabled());
    ASSERT_TRUE(pump_until([&] { return parse_.parse_count() == 1; }));
    EXPECT_GE(since_last.elapsed(), 590);
    settle_parse(tab);
    EXPECT_EQ(parse_.parse_count(), 1u);
    // One segment holds one number, 01, at 20, so the label reads one segment, one bet and 20.00.
    EXPECT_EQ(tab->label_total->text(), QStringLiteral("合计：1段/1注 ￥20.00"));
    EXPECT_TRUE(tab->preview_text->toPlainText().contains(QStringLiteral("甲")));
    EXPECT_TRUE(tab->btn_submit->isEnabled());
    EXPECT_TRUE(heartbeat_running());
    shoot(window_.get(), "parse_one_buyer");
}

// A multi-buyer page is read into its document on the parse's worker, not
// on the window's thread: the preview shows that document, the same page and
// the same picture as the page set on the window's thread. The next parse's
// document replaces it and the one shown before is let go; a worker's
// document serves only the page it was read from.
TEST_F(ParseWindow, AMultiBuyerPreviewIsReadOnTheWorkerAndShowsAsThePageSetHere) {
    for (const char* n : {"客1", "客2", "客3"}) customers_.seed(n);
    BetTab* tab = open();
    ASSERT_TRUE(tab);
    QString page;
    // Copies the page's HTML out of each parse payload, or an empty string when the field is not
    // text. The second parse therefore overwrites the first page. The hook writes to a local
    // variable, so it is taken off again at the end of the test.
    tab->_on_parse_result_for_tests = [&](const Json& payload) {
        const Json& html = values::get(values::get(payload, "multi_payload"), "preview_html");
        page = html.is_string() ? QString::fromStdString(html.get<std::string>()) : QString();
    };
    const QTextDocument* own = tab->preview_text->document();
    paste(tab, QStringLiteral("客1：01各10\n客2：02各20\n客3：【澳门】03各30\n"));
    settle_parse(tab);
    ASSERT_FALSE(page.isEmpty());
    // A QPointer turns null when its document is destroyed, which lets the test prove the release
    // later without touching freed memory.
    QPointer<QTextDocument> shown = tab->preview_text->document();
    EXPECT_NE(shown.data(), own) << "the page was read into the edit's own document on the window's thread";
    // A QObject has to live on the thread that uses it, so the worker's document must have been
    // moved to the window's thread before it is shown. Its parent is the preview, which then owns
    // it.
    EXPECT_EQ(shown->thread(), tab->thread());
    EXPECT_EQ(shown->parent(), tab->preview_text);
    EXPECT_TRUE(shown->toPlainText().contains(QStringLiteral("客2")));
    EXPECT_EQ(shown->defaultFont(), QApplication::font());
    const QString html = shown->toHtml();
    const QImage picture = tab->preview_text->grab().toImage();
    shoot(window_.get(), "parse_multi_preview");

    // The same page set here (no worker's document for it): nothing differs.
    tab->_set_preview_html(page);
    pump_for(std::chrono::milliseconds(20));
    EXPECT_EQ(tab->preview_text->document()->toHtml(), html);
    EXPECT_EQ(tab->preview_text->grab().toImage(), picture);

    paste(tab, QStringLiteral("客1：04各10\n客3：05各50\n"));
    settle_parse(tab);
    EXPECT_NE(tab->preview_text->document(), shown.data());
    EXPECT_TRUE(tab->preview_text->toPlainText().contains(QStringLiteral("50")));
    pump_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(shown.isNull()) << "the document shown before is kept";

    // A worker's document of another page is not shown, and is let go.
    const Json other{{"kind", "multi"}, {"multi_payload", {{"preview_html", "<body><div>旧的一页</div></body>"}}}};
    // Puts a document made from a different page into the slot by hand. _set_preview_html must
    // notice that it does not belong to the page it is given.
    tab->_prepared_preview = BetTab::_prepare_preview(other, QApplication::font(), tab->thread());
    ASSERT_TRUE(tab->_prepared_preview && tab->_prepared_preview->doc);
    QPointer<QTextDocument> unused = tab->_prepared_preview->doc;
    const QTextDocument* before = tab->preview_text->document();
    // Here page is the second parse's HTML, which the edit already shows, while the slot holds
    // 旧的一页. The expected result is the same document object as before, no text from the other
    // page, and an empty slot.
    tab->_set_preview_html(page);
    EXPECT_EQ(tab->preview_text->document(), before);
    EXPECT_FALSE(tab->preview_text->toPlainText().contains(QStringLiteral("旧的一页")));
    EXPECT_TRUE(tab->preview_text->toPlainText().contains(QStringLiteral("客3")));  // the second parse's page
    EXPECT_EQ(tab->_prepared_preview, nullptr);
    pump_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(unused.isNull());
    tab->_on_parse_result_for_tests = nullptr;
}

TEST_F(ParseWindow, ThirtyBuyersPastedAreParsedFiveAtATimeWithProgressAndAnEditCancelsTheRest) {
    std::vector<std::string> names;
    for (int i = 1; i <= 30; ++i) names.push_back("客" + std::to_string(i));
    for (const auto& n : names) customers_.seed(n);
    // The delay keeps several requests open at the same time, so the peak is measurable and the
    // progress display has time to appear.
    parse_.set_delay(std::chrono::milliseconds(150));
    BetTab* tab = open();
    ASSERT_TRUE(tab);
    // The last of the thirty is chosen on purpose: a multi-buyer parse that moved the selection to
    // the first buyer would be noticed further down.
    select_buyer(tab, QStringLiteral("客30"));
    QString message = QStringLiteral("😀 群聊记录\n");
    for (int i = 1; i <= 30; ++i)
        message += QString::fromStdString(names[i - 1]) + QStringLiteral("：１２各") + QString::number(i) + QChar('\n');
    // Opening the window sends requests of its own. Resetting the peak here leaves them out of the
    // limit checked below.
    server_.reset_peak();
    paste(tab, message);
    ASSERT_TRUE(pump_until([&] { return tab->_progress_shown_for_tests > 0; }));
    EXPECT_FALSE(heartbeat_running());
    EXPECT_TRUE(tab->_parse_loading->isVisible());
    shoot(window_.get(), "parse_progress");
    settle_parse(tab);
    EXPECT_LE(server_.peak_in_flight(), 5);
    EXPECT_EQ(parse_.parse_count(), 31u);  // the nameless first part too
    EXPECT_TRUE(tab->_is_multi_customer_active);
    EXPECT_EQ(tab->parsed_data.size(), 30u);
    EXPECT_TRUE(tab->error_label->text().startsWith(QStringLiteral("可能错误: 【第1段】")));  // the chat line
    EXPECT_TRUE(tab->preview_text->toPlainText().contains(QStringLiteral("客7")));
    EXPECT_EQ(tab->selected_customer_name, QStringLiteral("客30"));  // already among them: kept
    EXPECT_TRUE(heartbeat_running());
    shoot(window_.get(), "parse_multi_buyer");

    // An edit during a slow parse: nothing beyond what was in flight is sent.
    parse_.set_delay(std::chrono::milliseconds(500));
    QString edited = message;
    // Changing １２ to １３ alters each of the thirty buyers' segments, so results kept from the first
    // parse cannot answer for them and new requests are needed.
    paste(tab, edited.replace(QStringLiteral("１２"), QStringLiteral("１３")));
    ASSERT_TRUE(pump_until([&] { return server_.in_flight() > 0; }));
    // Taken while requests are in flight. A parse that ran on after the deletion would send about
    // thirty segments, far over the five allowed here.
    const std::size_t before = parse_.parse_count();
    QTest::keyClick(tab->content_text, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(tab->content_text, Qt::Key_Delete);
    settle_parse(tab);
    EXPECT_LE(parse_.parse_count() - before, 5u);
    EXPECT_TRUE(tab->parsed_data.empty());
    ASSERT_TRUE(pump_until([&] { return server_.in_flight() == 0; }));
}

TEST_F(ParseWindow, ABusyReplyShowsRetryWhichParsesAgain) {
    customers_.seed("甲");
    // Any segment containing 忙 gets a 500 with this raw body.
    parse_.script(ParseScript{"忙", 500, nullptr, R"({"success":false,"message":"SQLSTATE[HY000] gone away"})"});
    BetTab* tab = open();
    ASSERT_TRUE(tab);
    select_buyer(tab, QStringLiteral("甲"));
    paste(tab, QStringLiteral("忙01各5"));
    settle_parse(tab);
    EXPECT_TRUE(tab->error_label->text().contains(QStringLiteral("gone away")));  // a development build
    ASSERT_FALSE(tab->btn_parse_retry->isHidden());
    EXPECT_FALSE(tab->btn_submit->isEnabled());
    shoot(window_.get(), "parse_error_retry");
    QTest::mouseClick(tab->btn_parse_retry, Qt::LeftButton);
    settle_parse(tab);
    // One request came from the paste and one from the button. The retry must ask again although
    // the text has not changed, and the failed request was not repeated by itself.
    EXPECT_EQ(parse_.parse_count(), 2u);
}

TEST_F(ParseWindow, AHundredAndOneSegmentsAreRefusedOnThePreview) {
    for (int i = 1; i <= 101; ++i) customers_.seed("c" + std::to_string(i));
    BetTab* tab = open();
    ASSERT_TRUE(tab);
    QString message;
    for (int i = 1; i <= 101; ++i) message += QStringLiteral("c") + QString::number(i) + QStringLiteral("：01各1\n");
    paste(tab, message);
    settle_parse(tab);
    // The page is refused before the first request goes out, not after a hundred of them. The
    // heartbeat keeps running too, since no parse is under way even though the loading widget
    // stays visible.
    EXPECT_EQ(parse_.parse_count(), 0u);
    EXPECT_TRUE(tab->_parse_loading->isVisible());
    EXPECT_TRUE(heartbeat_running());
    shoot(window_.get(), "parse_over_limit");
}

TEST_F(ParseWindow, AKeywordRevisionFromTheHeartbeatReparsesOnce) {
    customers_.seed("甲");
    server_.reply("GET", "me.php", testdouble::Reply::json(me_reply(Json{{"keyword_revision", "r1"}})));
    parse_.serve_keywords(Json::object(), "r1");
    BetTab* tab = open();
    ASSERT_TRUE(tab);
    select_buyer(tab, QStringLiteral("甲"));
    // This beat makes r1 known before the first parse, so the next beat with r1 brings nothing new
    // and must not parse again.
    beat();
    paste(tab, QStringLiteral("01各5"));
    settle_parse(tab);
    ASSERT_EQ(parse_.parse_count(), 1u);
    beat();  // the same revision
    settle_parse(tab);
    EXPECT_EQ(parse_.parse_count(), 1u);
    server_.reply("GET", "me.php", testdouble::Reply::json(me_reply(Json{{"keyword_revision", "r2"}})));
    // The heartbeat reply and the keyword endpoint move to r2 together, so the revision announced
    // is also the one the tab then loads.
    parse_.serve_keywords(Json::object(), "r2");
    beat();
    // The wait for the second request comes before settle_parse, which could otherwise find the
    // tab idle before the reparse has begun. The extra 100 ms afterwards give an unwanted third
    // request time to show up.
    ASSERT_TRUE(pump_until([&] { return parse_.parse_count() == 2; }));
    settle_parse(tab);
    pump_for(std::chrono::milliseconds(100));
    EXPECT_EQ(parse_.parse_count(), 2u);
    EXPECT_EQ(tab->_keywords_revision(), QStringLiteral("r2"));
}

TEST_F(ParseWindow, AFailingSegmentIsCorrectedInTheReviewAndParsedAgain) {
    for (const char* n : {"甲", "乙", "丙"}) customers_.seed(n);
    // The status is 200, so this is a text the server could not read rather than a failed
    // connection. It leads to the review dialog, not to the retry button.
    parse_.script(ParseScript{"坏", 200,
                              nlohmann::ordered_json{{"success", false},
                                                     {"error", "无法识别"},
                                                     {"formatted_results", nlohmann::ordered_json::array({"❌ 第1行：无法识别 坏"})}}});
    BetTab* tab = open();
    ASSERT_TRUE(tab);
    select_buyer(tab, QStringLiteral("甲"));
    paste(tab, QStringLiteral("甲：01各10\n乙：坏\n丙：03各10\n"));
    ASSERT_TRUE(pump_until([&] { return tab->_error_prone_popup && tab->_error_prone_popup->isVisible(); }));
    auto* review = static_cast<BetErrorProneReviewDialog*>(tab->_error_prone_popup.data());
    EXPECT_FALSE(tab->btn_submit->isEnabled());
    // Three segments were sent and one failed, so the review holds a single block, for 乙.
    ASSERT_EQ(review->_segment_blocks.size(), 1);
    pump_for(std::chrono::milliseconds(150));  // the pop-up settles its blocks after the show
    shoot(review, "review_one_block");
    const std::size_t before = parse_.parse_count();
    QTextEdit* editor = review->_segment_blocks.front()->editor;
    ASSERT_TRUE(editor);
    // Only the failing word is replaced, and the rest of the block stays as the dialog wrote it.
    // After the confirmation the main text must contain 乙：02各10.
    editor->setPlainText(editor->toPlainText().replace(QStringLiteral("坏"), QStringLiteral("02各10")));
    QTest::mouseClick(review->_btn_confirm, Qt::LeftButton);
    settle_parse(tab);
    EXPECT_FALSE(review->isVisible());
    EXPECT_TRUE(tab->content_text->toPlainText().contains(QStringLiteral("乙：02各10")));
    EXPECT_EQ(parse_.parse_count(), before + 1);  // only the corrected segment is asked again
    EXPECT_FALSE(tab->_multi_review_pending);
    EXPECT_TRUE(tab->btn_submit->isEnabled());
}

TEST_F(ParseWindow, ClosingTheReviewKeepsSubmissionRefusedUntilTheTextChanges) {
    for (const char* n : {"甲", "乙"}) customers_.seed(n);
    parse_.script(ParseScript{"坏", 200, nlohmann::ordered_json{{"success", false}, {"error", "无法识别"}}});
    BetTab* tab = open();
    ASSERT_TRUE(tab);
    select_buyer(tab, QStringLiteral("甲"));
    paste(tab, QStringLiteral("甲：01各10\n乙：坏\n"));
    ASSERT_TRUE(pump_until([&] { return tab->_error_prone_popup && tab->_error_prone_popup->isVisible(); }));
    auto* review = static_cast<BetErrorProneReviewDialog*>(tab->_error_prone_popup.data());
    QTest::mouseClick(review->_btn_close, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return !review->isVisible(); }));
    // The tab remembers the text for which the review was closed. That stops the same text from
    // opening it again, while submission stays refused.
    EXPECT_TRUE(tab->_error_prone_dismissed_content.has_value());
    EXPECT_FALSE(tab->btn_submit->isEnabled());
    // The same text does not bring it back by itself.
    tab->_prompt_multi_review_dialog(tab->content_text->toPlainText().trimmed());
    pump_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(review->isVisible());
    // An edit and a new parse offer it again.
    QTest::keyClick(tab->content_text, Qt::Key_End, Qt::ControlModifier);
    // The space and the backspace bring the text back to what it was, and the trimmed text never
    // changed. The "1" typed next is what makes it differ from the dismissed text, so the review
    // may return.
    QTest::keyClicks(tab->content_text, QStringLiteral(" "));
    QTest::keyClick(tab->content_text, Qt::Key_Backspace);
    QTest::keyClicks(tab->content_text, QStringLiteral("1"));
    ASSERT_TRUE(pump_until([&] { return review->isVisible(); }));
}

TEST_F(ParseWindow, ThePadInsertsAWordAndGeneratesACombination) {
    customers_.seed("甲");
    BetTab* tab = open();
    ASSERT_TRUE(tab);
    select_buyer(tab, QStringLiteral("甲"));
    ASSERT_TRUE(tab->btn_quick_select->isEnabled());
    QTest::mouseClick(tab->btn_quick_select, Qt::LeftButton);
    auto* pad = qobject_cast<QuickSelectDialog*>(tab->_quick_select.data());
    ASSERT_TRUE(pad && pad->isVisible());
    shoot(pad, "quick_select_pad");
    QTest::keyClicks(tab->content_text, QStringLiteral("3 24 33 45"));
    QPushButton* ge = nullptr;
    // The pad's buttons are found by their label, so the test does not depend on their order.
    for (QPushButton* b : pad->_interactive_buttons)
        if (b->text() == QStringLiteral("各")) ge = b;
    ASSERT_TRUE(ge);
    QTest::mouseClick(ge, Qt::LeftButton);
    QTest::keyClicks(tab->content_text, QStringLiteral("10"));
    // The word lands at the cursor with no space added: "3 24 33 45", then 各 from the pad, then
    // the typed 10.
    EXPECT_EQ(tab->content_text->toPlainText(), QStringLiteral("3 24 33 45各10"));
    settle_parse(tab);
    // Selects the whole line first, so the combination button has the text to work on. The checks
    // ask for a changed text that still parses, not for an exact wording.
    QTest::keyClick(tab->content_text, Qt::Key_A, Qt::ControlModifier);
    QPushButton* combo = nullptr;
    for (QPushButton* b : pad->_interactive_buttons)
        if (b->text() == QStringLiteral("复式三中三")) combo = b;
    ASSERT_TRUE(combo);
    QTest::mouseClick(combo, Qt::LeftButton);
    EXPECT_NE(tab->content_text->toPlainText(), QStringLiteral("3 24 33 45各10"));
    settle_parse(tab);
    EXPECT_FALSE(tab->parsed_data.empty());
    QTest::mouseClick(tab->btn_quick_select, Qt::LeftButton);
    EXPECT_FALSE(pad->isVisible());
}

}  // namespace
