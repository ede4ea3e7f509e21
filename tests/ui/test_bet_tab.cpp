// The bet-entry screen: construction and start-up loading, layout, keys and
// the input method, find and replace, F1-F12.
#include "tests/ui/support_bet_tab.h"

#include "ui/look/styles.h"
#include "ui/qt/load_ui.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/tabs/bet_entry/content_find_bar.h"
#include "ui/widgets/loading_spinner.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>

#include <iostream>

// Qt's own step that offers a key press to the shortcuts first (QTest uses it too).
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                               const QString& text, bool autorep, ushort count);

using namespace testsupport;

namespace {

// ---- construction and start-up ----

TEST_F(BetTabTest, ConstructionRequestsNothingAndLeavesInputDisabled) {
    // The buyer is seeded so that an empty list can't be explained by a server with nothing to
    // send. What the test pins down is that the constructor asks for nothing until
    // load_initial_data is called.
    model_.seed("甲");
    BetTab& tab = make_tab();
    // Running the event loop for 50 ms gives a request posted by the constructor time to reach the
    // server. Checked at once, the empty request list would prove little.
    pump_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ(tab.customer_list->count(), 0);
    EXPECT_EQ(tab.table_recent->rowCount(), 0);
    EXPECT_FALSE(tab.selected_customer_id);
    EXPECT_FALSE(tab.content_text->isEnabled());
    EXPECT_FALSE(tab.btn_quick_select->isEnabled());
    EXPECT_FALSE(tab.btn_undo_bet->isEnabled());
    EXPECT_FALSE(tab.btn_submit->isEnabled());
    EXPECT_FALSE(tab.btn_paste->isEnabled());
    EXPECT_EQ(tab.label_list_title->text(), QStringLiteral("买家列表"));
}

TEST_F(BetTabTest, StartUpLoadCallsEachCallbackOnceAndSelectsTheFirstBuyerSilently) {
    model_.seed("甲");
    model_.seed("乙");
    // The supplier record is the one that must stay out of the buyer list: three are seeded, two
    // rows are expected.
    model_.seed("丙", "supplier");
    BetTab& tab = make_tab();
    int customers = 0, recent = 0, keywords = 0;
    tab.load_initial_data([&] { ++customers; }, [&] { ++recent; }, [&] { ++keywords; });
    ASSERT_TRUE(pump_until([&] { return customers && recent && keywords; }));
    // The wait above ends as soon as each counter is non-zero. These further 30 ms let a second
    // call of a callback show up, so that the checks for exactly 1 mean once and not merely at
    // least once.
    pump_for(std::chrono::milliseconds(30));
    EXPECT_EQ(customers, 1);
    EXPECT_EQ(recent, 1);
    EXPECT_EQ(keywords, 1);
    EXPECT_EQ(rows(tab), (QStringList{"乙", "甲"}));  // newest first, as the server sends them
    EXPECT_EQ(tab.selected_customer_name, QStringLiteral("乙"));
    EXPECT_EQ(tab.label_customer_badge->text(), QStringLiteral("[乙]"));
    // The message after << is evaluated only when the expectation fails, and then the list isn't
    // empty, so front() is never called on an empty list.
    EXPECT_TRUE(statuses_.empty()) << statuses_.front().toStdString();
    EXPECT_TRUE(tab.content_text->isEnabled());
    EXPECT_TRUE(tab.btn_undo_bet->isEnabled());
    // Selecting the first buyer automatically must not make the tab fetch the list again; that
    // would raise the count to 2.
    EXPECT_EQ(server_.request_count("customers.php"), 1u);
    // A selection by the user afterwards announces itself.
    QTest::mouseClick(tab.customer_list->viewport(), Qt::LeftButton, {},
                      tab.customer_list->visualItemRect(tab.customer_list->item(1)).center());
    // Row 1 is clicked because row 0 (乙) is already selected by the load, so the click is a real
    // change of buyer.
    EXPECT_EQ(tab.selected_customer_name, QStringLiteral("甲"));
    EXPECT_TRUE(status_has(QStringLiteral("已选择买家 甲")));
}

TEST_F(BetTabTest, StartUpAgainstADeadServerStillCompletesAndSaysSo) {
    BetTab& tab = make_tab();
    // The server stops after the tab is built and before the load, so the requests themselves are
    // what fails.
    server_.stop();
    int done = 0;
    // One counter serves all three callbacks, since each must run even when its request fails.
    // Code that waits for all three before going on would otherwise wait forever.
    tab.load_initial_data([&] { ++done; }, [&] { ++done; }, [&] { ++done; });
    ASSERT_TRUE(pump_until([&] { return done == 3; }));
    pump_for(std::chrono::milliseconds(30));
    EXPECT_EQ(done, 3);
    EXPECT_EQ(tab.customer_list->count(), 0);
    EXPECT_TRUE(tip_text().contains(QStringLiteral("加载失败")));
    // The silence that covers the automatic selection must end after a failed load too, or the
    // user's own later selection would go unannounced.
    EXPECT_FALSE(tab._suppress_customer_select_status);
}

TEST_F(BetTabTest, AFormLackingAWidgetIsRefusedByName) {
    // Read the form from the file, without the clear button.
    qputenv("LOTTERY_USE_COMPILED_UI", "0");
    // The reset follows each change of the variable, here and at the end of the test, so that a
    // form directory settled under the earlier value isn't kept.
    ui_qt::_reset_qt_dir_for_tests();
    QFile src(qEnvironmentVariable("TALLIMER_TEST_SOURCE_DIR") + QStringLiteral("/ui/qt/bet_tab.ui"));
    ASSERT_TRUE(src.open(QIODevice::ReadOnly));
    QString xml = QString::fromUtf8(src.readAll());
    // Renaming the widget instead of cutting it out leaves the form well formed and loadable, so
    // the missing name is the one thing the constructor can object to.
    xml.replace(QStringLiteral("name=\"btnClear\""), QStringLiteral("name=\"btnClearGone\""));
    // The altered form is written below the application directory; the source form is opened
    // read-only and stays as it is.
    const QString dir = QString::fromStdString((app_.path() / "ui" / "qt").string());
    QDir().mkpath(dir);
    QFile out(dir + "/bet_tab.ui");
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(xml.toUtf8());
    // Closing flushes the buffered text to disk. The constructor below reads the file by itself
    // and could otherwise get a part of it.
    out.close();
    try {
        BetTab tab([](const QString&) {});
        ADD_FAILURE() << "built without btnClear";
    } catch (const bet_tab::MissingWidget& e) {
        // The message carries the object name the code looked for, and what() holds it as UTF-8,
        // hence fromUtf8.
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("bet_tab.ui 缺少控件: btnClear"));
    }
    // The environment belongs to the whole process, so the variable is set to 1 before other tests
    // build their tabs.
    qputenv("LOTTERY_USE_COMPILED_UI", "1");
    ui_qt::_reset_qt_dir_for_tests();
}

// ---- layout ----

TEST_F(BetTabTest, ColumnsAndCentrePanelsShareTheSpaceAsSet) {
    BetTab& tab = make_tab();
    // The tab widget is as high as its bar plus 2 pixels, but at least 28: a hint of 24 gives 26
    // and so 28, a hint of 30 gives 32.
    EXPECT_EQ(tab.tab_customer_type->height(), std::max(tab.tab_customer_type->tabBar()->sizeHint().height() + 2, 28));
    EXPECT_EQ(tab.tab_customer_type->tabBar()->expanding(), false);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(tab.splitter_main->isCollapsible(i));
    auto* input = tab.findChild<QFrame*>(QStringLiteral("panelInput"));
    auto* recent = tab.findChild<QFrame*>(QStringLiteral("panelRecent"));
    ASSERT_TRUE(input && recent);
    EXPECT_EQ(input->parentWidget()->objectName(), QStringLiteral("centerStack"));

    // A widget given to deleteLater lives until its DeferredDelete event is handled, so those
    // events are delivered by hand before the search for the old splitter.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(tab.findChild<QSplitter*>(QStringLiteral("splitterCenter")), nullptr);
    // Stretch 0 / 3 / 1; the form's own width limits (left 160-240, right
    // 240-320) bound what the splitter can give each column.
    EXPECT_EQ(tab.findChild<QFrame*>(QStringLiteral("panelLeft"))->sizePolicy().horizontalStretch(), 0);
    EXPECT_EQ(tab.findChild<QWidget*>(QStringLiteral("panelCenter"))->sizePolicy().horizontalStretch(), 3);
    EXPECT_EQ(tab.findChild<QFrame*>(QStringLiteral("panelRight"))->sizePolicy().horizontalStretch(), 1);
    window_->resize(1280, 780);
    QApplication::processEvents();
    // The sizes at 1280 are the base for the comparison at 1340. What counts is how the extra
    // width is shared out, not the absolute widths of the centre and right columns.
    const QList<int> before = tab.splitter_main->sizes();
    EXPECT_EQ(before[0], 200);
    window_->resize(1340, 780);
    QApplication::processEvents();
    const QList<int> wider = tab.splitter_main->sizes();
    EXPECT_EQ(wider[0], 200);  // the left column keeps its width
    // The left column takes none of the 60 extra pixels, so they split 3 to 1, about 45 and 15.
    // The tolerance of 0.5 covers whole-pixel rounding: 44 and 16 give 2.75, 46 and 14 give 3.29.
    // The step is small because a right column stopped by its 320 limit would spoil the ratio.
    EXPECT_NEAR(double(wider[1] - before[1]) / double(wider[2] - before[2]), 3.0, 0.5);
    window_->resize(1680, 1200);
    QApplication::processEvents();
    EXPECT_EQ(tab.splitter_main->sizes()[0], 200);
    // Tall: 6 to 4 between the bet-text panel and the recent panel.
    EXPECT_NEAR(double(input->height()) / double(recent->height()), 1.5, 0.08);
    EXPECT_GT(tab.customer_list->height(), 900);  // the empty type pages take no height

    // Short: the two minimum heights hold.
    window_->resize(1000, 420);
    QApplication::processEvents();
    EXPECT_GE(tab.content_text->height(), bet_tab::BET_CONTENT_MIN_HEIGHT);
    EXPECT_GE(tab.table_recent->height(), bet_tab::RECENT_TABLE_MIN_HEIGHT);
}

TEST_F(BetTabTest, ErrorRowAndRetryFollowTheKindOfError) {
    BetTab& tab = make_tab();
    ASSERT_TRUE(tab._parse_error_row && tab.btn_parse_retry);
    // isHidden() reads the widget's own flag, while isVisible() also depends on every parent being
    // shown. The row and the button can so be judged each by itself.
    EXPECT_TRUE(tab._parse_error_row->isHidden());
    // The first two cases share a text and differ in status: 0 gives no retry, 502 does. The
    // timeout text earns a retry even with status 0. Blank or empty text hides both row and
    // button, even with status 500.
    struct Case {
        const char* text;
        int status;
        bool row;
        bool retry;
    } cases[] = {
        {"第3行格式错误", 0, true, false},
        {"第3行格式错误", 502, true, true},
        {"请求超时", 0, true, true},
        {"   ", 0, false, false},
        {"", 500, false, false},
    };
    for (const Case& c : cases) {
        tab._set_parse_error(QString::fromUtf8(c.text), c.status);
        // The trace names text and status together because the same text occurs in two cases.
        SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.status));
        EXPECT_EQ(!tab._parse_error_row->isHidden(), c.row);
        EXPECT_EQ(!tab.btn_parse_retry->isHidden(), c.retry);
        EXPECT_EQ(tab._has_parse_errors(), c.row);
    }
    // Retry while a parse runs does nothing; otherwise it parses.
    tab._set_parse_error(QStringLiteral("请求超时"), 0);
    // The flag is raised by hand, so no parse is really under way; it has to be lowered by hand
    // below as well.
    tab._bet_content_parsing = true;
    tab.parsed_data = Json::array({Json::object()});
    QTest::mouseClick(tab.btn_parse_retry, Qt::LeftButton);
    EXPECT_TRUE(tab._bet_content_parsing);
    tab._bet_content_parsing = false;
}

// The error line in the narrowest right column the tab allows, in the
// program's font: a failure of two or three lines shows every line whole, a
// longer one its start in a bounded line with the whole in its tool tip, and
// the column keeps its width.
TEST_F(BetTabTest, AnErrorOfSeveralLinesShowsEveryLineInTheNarrowColumn) {
    // Font and style sheet belong to the whole application. Both are saved before setup_app_font()
    // and put back at the end, since other tests measure widgets in the same process.
    const QFont font_before = QApplication::font();
    const QString sheet_before = qApp->styleSheet();
    styles::setup_app_font();
    BetTab& tab = make_tab();
    window_->resize(1024, 640);
    // 160 + 624 + 240 makes up the window's 1024 pixels, with the left and right columns at the
    // lower ends of their limits. The assertion on the panel width below confirms that the
    // splitter really granted 240.
    tab.splitter_main->setSizes({160, 624, 240});
    QApplication::processEvents();
    auto* panel = tab.findChild<QFrame*>(QStringLiteral("panelRight"));
    ASSERT_TRUE(panel);
    ASSERT_EQ(panel->width(), 240);
    const int preview_before = tab.preview_text->height();
    // The page grows to at least 3000 characters, far more than six lines of a 240-pixel column
    // can hold, so it has to be cut.
    QString page = QStringLiteral("HTTP 503 Service Unavailable: ");
    while (page.size() < 3000) page += QStringLiteral("解析服务正在维护，请稍后再试。");
    const struct {
        const char* name;
        QString text;
        int status;
        bool whole;  // shown whole, else its start with the whole as the tool tip
    } cases[] = {
        {"a cut reply", QStringLiteral("网络请求失败: 回复未收完连接即已断开"), 0, true},
        {"a server's 503 text", QStringLiteral("HTTP 503: 解析服务暂时不可用，服务器正在重启，请稍后再试"), 503, true},
        {"three lines", QStringLiteral("第1段: 无法识别\n第2段: 金额缺失\n第3段: 号码超出范围"), 0, true},
        {"a 503 page", page, 503, false},
    };
    const QString shots = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tab._set_parse_error(c.text, c.status);
        // The layout reacts to the new text through posted events. Without this turn of the loop
        // the heights below would still be those of the previous case.
        pump_for(std::chrono::milliseconds(20));
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            // c is a reference into the array, so &c - cases is the index of the case and the
            // pictures are numbered 0 to 3. With a copy in the loop the subtraction would have no
            // meaning.
            panel->grab().save(QDir(shots).filePath(QStringLiteral("bet_error_%1.png").arg(&c - cases)));
        }
        const QLabel* line = tab.error_label;
        const QFontMetrics fm(line->font());
        // This works out the height the shown text needs when wrapped at the width the label
        // really has. The 100000 stands for no limit on the height.
        const QRect text = fm.boundingRect(QRect(0, 0, line->contentsRect().width(), 100000),
                                           Qt::TextWordWrap, line->text());
        if (c.whole) {
            EXPECT_EQ(line->text(), c.text);
            // Guards the test itself: a text that fitted on one line would pass even in a label
            // unable to grow.
            EXPECT_GE(text.height(), 2 * fm.lineSpacing());  // the case takes two lines or more
        } else {
            // Just the first 40 characters are compared, so the way the shortened text ends is
            // left open.
            EXPECT_TRUE(c.text.startsWith(line->text().left(40)));
            EXPECT_LT(line->text().size(), c.text.size());
            // plain_of() turns the tool tip back into the text it was made from, which must be the
            // whole reply with nothing lost.
            EXPECT_EQ(plain_tool_tip::plain_of(line->toolTip()), c.text);
            EXPECT_LE(line->height(), 6 * fm.lineSpacing());
        }
        // Every line of what is shown stands inside the line.
        EXPECT_GE(line->contentsRect().height(), text.height()) << line->text().left(80).toStdString();
        // A second measure, from the label's own height-for-width, which also counts its margins.
        EXPECT_GE(line->height(), line->heightForWidth(line->width()));
        // A long text could raise the minimum width of the label and push the column, or the whole
        // window, wider. Both have to hold still.
        EXPECT_EQ(panel->width(), 240);
        EXPECT_EQ(window_->width(), 1024);
        // The room for the error comes out of the preview above all, and the preview may lose less
        // than six line heights to it.
        EXPECT_GT(tab.preview_text->height(), preview_before - 6 * fm.lineSpacing());
    }
    // A short message after the cut page must also drop the page's tool tip, or the tip would tell
    // of an earlier error.
    tab._set_parse_error(QStringLiteral("内容有误"));
    EXPECT_TRUE(tab.error_label->toolTip().isEmpty());
    tab._set_parse_error(QString());
    pump_for(std::chrono::milliseconds(20));
    // With the error gone the preview gets its exact former height back, so nothing from the
    // earlier cases lingers in the layout.
    EXPECT_EQ(tab.preview_text->height(), preview_before);
    qApp->setStyleSheet(sheet_before);
    QApplication::setFont(font_before);
}

TEST_F(BetTabTest, TwoOverlappingParsesShowOneOverlay) {
    int starts = 0, ends = 0;
    // The window is built here because the two busy hooks have to be passed to the tab's
    // constructor.
    window_ = std::make_unique<QWidget>();
    // The tab is a local with the window as its parent. It is destroyed first, at the end of the
    // test, and takes itself out of the parent's children, so the window doesn't delete it a
    // second time.
    BetTab tab([](const QString&) {}, window_.get(), {}, [&] { ++starts; }, [&] { ++ends; });
    window_->resize(1280, 780);
    window_->show();
    tab._notify_parse_busy_start();
    tab._notify_parse_busy_start();
    EXPECT_TRUE(tab._parse_loading->isVisible());
    // Two starts make the depth 2. This end brings it to 1 and the overlay stays; the next brings
    // it to 0, hides the overlay and runs the end hook. A plain on/off flag would uncover the
    // preview while the second parse still ran.
    tab._notify_parse_busy_end();
    EXPECT_TRUE(tab._parse_loading->isVisible());
    tab._notify_parse_busy_end();
    EXPECT_FALSE(tab._parse_loading->isVisible());
    tab._notify_parse_busy_end();  // one end too many changes nothing
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ends, 1);
    // The depth stops at zero. At -1 the next start would merely bring it back to 0, and the
    // overlay would fail to appear.
    EXPECT_EQ(tab._parse_busy_depth, 0);
    EXPECT_EQ(tab._parse_loading->parentWidget(), tab.preview_text);
}

TEST_F(BetTabTest, PreviewCopiesPlainTextWithoutFrameMarkers) {
    BetTab& tab = make_tab();
    // The static_cast further down relies on this check of the type.
    ASSERT_TRUE(qobject_cast<_PlainCopyTextEdit*>(tab.preview_text));
    EXPECT_TRUE(tab.preview_text->isReadOnly());
    EXPECT_EQ(tab.preview_text->objectName(), QStringLiteral("previewText"));
    tab._set_preview_html(QStringLiteral("<p><b style='color:red'>甲</b> 01</p><table><tr><td>A</td><td>B</td></tr></table>"
                                         "<p>末<img src='x.png'>尾</p>"));
    tab.preview_text->selectAll();
    // The caller owns the returned mime data, so a unique_ptr takes it. Asking for it directly
    // tests the copy without touching the clipboard.
    std::unique_ptr<QMimeData> mime(static_cast<const _PlainCopyTextEdit*>(tab.preview_text)->createMimeDataFromSelection());
    const QString text = mime->text();
    EXPECT_FALSE(mime->hasHtml());
    // The frame markers around the table and the picture go; the paragraph break stays a line break.
    EXPECT_EQ(text, QStringLiteral("甲 01AB\n末尾"));
    // These are the paragraph and line separators, Qt's markers for the beginning and end of a
    // frame, and the placeholder for an embedded object such as a picture.
    for (QChar c : {QChar(0x2029), QChar(0x2028), QChar(0xFDD0), QChar(0xFDD1), QChar(0xFFFC)})
        EXPECT_FALSE(text.contains(c)) << int(c.unicode());
}

TEST_F(BetTabTest, DoubleClickCaptureIsOfferedOnlyWhereItExists) {
    BetTab& tab = make_tab();
    EXPECT_FALSE(tab.chk_external_dbl_paste->isEnabled());
    EXPECT_EQ(tab.chk_external_dbl_paste->toolTip(), QStringLiteral("仅 Windows 支持监听双击"));
    tab.chk_external_dbl_paste->setChecked(true);  // by code: still switched back off
    EXPECT_FALSE(tab.chk_external_dbl_paste->isChecked());
    // Both check boxes must sit in the same layout, which is compared by identity and not by
    // position on the screen.
    EXPECT_EQ(bet_tab::_layout_containing(tab.chk_digit_speech), bet_tab::_layout_containing(tab.chk_external_dbl_paste));
}

// ---- keys ----

class BetTabKeys : public BetTabTest {
protected:
    // The order matters: the buyer is seeded before the load that fetches it, and the load selects
    // that buyer, which enables the editor. Focus is set last because a disabled widget doesn't
    // take it, and the events are then run so that keys sent next find it in place.
    BetTab& ready_tab() {
        model_.seed("甲");
        BetTab& tab = make_tab();
        load(tab);
        tab.content_text->setFocus();
        QApplication::processEvents();
        return tab;
    }
};

TEST_F(BetTabKeys, HandEditsArmTheDebounceAndNothingElseDoes) {
    BetTab& tab = ready_tab();
    tab.content_text->setPlainText(QStringLiteral("01各5"));
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        bool arms;
    } cases[] = {
        {"digit", Qt::Key_7, Qt::NoModifier, true},
        {"shift letter", Qt::Key_A, Qt::ShiftModifier, true},
        {"backspace", Qt::Key_Backspace, Qt::NoModifier, true},
        {"delete", Qt::Key_Delete, Qt::NoModifier, true},
        {"return", Qt::Key_Return, Qt::NoModifier, true},
        {"keypad enter", Qt::Key_Enter, Qt::KeypadModifier, true},
        {"ctrl v", Qt::Key_V, Qt::ControlModifier, false},
        {"alt letter", Qt::Key_A, Qt::AltModifier, false},
        {"left", Qt::Key_Left, Qt::NoModifier, false},
        {"home", Qt::Key_Home, Qt::NoModifier, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The token grows with each arming, while the flag falls again by itself. Comparing tokens
        // therefore still shows an arming after the flag has lapsed, and a difference of exactly 1
        // rules out arming twice for one key.
        const long long before = tab._debounce_arm_token;
        QTest::keyClick(tab.content_text, c.key, c.mods);
        EXPECT_EQ(tab._debounce_arm_token - before, c.arms ? 1 : 0);
        QApplication::processEvents();
        EXPECT_FALSE(tab._debounce_next_parse);  // an arming lapses at the next turn
    }
    // Backspace with the caret at the start changes nothing, yet arms (and lapses).
    QTextCursor c = tab.content_text->textCursor();
    c.movePosition(QTextCursor::Start);
    tab.content_text->setTextCursor(c);
    const long long before = tab._debounce_arm_token;
    QTest::keyClick(tab.content_text, Qt::Key_Backspace);
    EXPECT_EQ(tab._debounce_arm_token, before + 1);
    // No text changed, so nothing has used up the arming and the flag still stands here. If it
    // didn't lapse at the next turn, a later paste would be taken for typing and made to wait.
    EXPECT_TRUE(tab._debounce_next_parse);
    QApplication::processEvents();
    EXPECT_FALSE(tab._debounce_next_parse);
}

TEST_F(BetTabKeys, TypedTextWaitsForTheDebouncePastedTextDoesNot) {
    BetTab& tab = ready_tab();
    QTest::keyClicks(tab.content_text, QStringLiteral("01"));
    EXPECT_TRUE(tab._parse_timer->isActive());
    EXPECT_FALSE(tab._parse_immediate_timer->isActive());
    // The content counts as being parsed from the edit on, before the timer fires. That keeps the
    // submit button off while the parsed data belong to the older text.
    EXPECT_TRUE(tab._bet_content_parsing);
    QApplication::clipboard()->setText(QStringLiteral("02各10"));
    QTest::keyClick(tab.content_text, Qt::Key_V, Qt::ControlModifier);
    // The paste stops the wait begun by the typing and starts the immediate timer instead, so a
    // single parse covers both changes.
    EXPECT_FALSE(tab._parse_timer->isActive());
    EXPECT_TRUE(tab._parse_immediate_timer->isActive());
    EXPECT_TRUE(tab.content_text->toPlainText().contains(QStringLiteral("02各10")));
    // Waits for the parse to end, so that the test doesn't finish with one still running.
    ASSERT_TRUE(pump_until([&] { return !tab._bet_content_parsing; }));
}

TEST_F(BetTabKeys, CommittedInputMethodTextArmsPreeditDoesNot) {
    BetTab& tab = ready_tab();
    const long long before = tab._debounce_arm_token;
    // A preedit string is text still being composed. It isn't part of the document yet, so there
    // is nothing to parse.
    QInputMethodEvent preedit(QStringLiteral("jia"), {});
    QApplication::sendEvent(tab.content_text, &preedit);
    EXPECT_EQ(tab._debounce_arm_token, before);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("甲"));
    QApplication::sendEvent(tab.content_text, &commit);
    EXPECT_EQ(tab._debounce_arm_token, before + 1);
    EXPECT_EQ(tab.content_text->toPlainText(), QStringLiteral("甲"));  // the editor still applied it
    EXPECT_TRUE(tab._parse_timer->isActive());
}

TEST_F(BetTabKeys, CtrlSSubmitsOnlyOnTheTabOnlyWhileEnabledAndOncePerPress) {
    BetTab& tab = ready_tab();
    int submits = 0;
    tab._submit_started_for_tests = [&] { ++submits; };
    // One parsed line together with the loaded buyer satisfies the rule for the submit button, so
    // each refusal below comes from the one condition changed there.
    tab.parsed_data = Json::array({Json{{"lottery_type", "香港六合彩"}}});
    tab._update_submit_button();
    ASSERT_TRUE(tab.btn_submit->isEnabled());
    auto press = [&](bool autorep) {
        // The shortcut step is called directly because it takes the auto-repeat flag as an
        // argument, which QTest::keyClick doesn't offer. The text \x13 is the control character
        // that Ctrl+S produces.
        qt_sendShortcutOverrideEvent(tab.content_text, 0, Qt::Key_S, Qt::ControlModifier, QStringLiteral("\x13"), autorep, 1);
    };
    EXPECT_FALSE(tab._submit_shortcut->isEnabled());
    press(false);
    EXPECT_EQ(submits, 0);  // not the current tab
    tab.set_main_tab_active(true);
    press(false);
    press(true);  // held down: repeats do nothing
    press(true);
    EXPECT_EQ(submits, 1);
    // The tab is still the active one here, so the disabled button alone has to stop the
    // submission.
    tab._bet_content_parsing = true;
    tab._update_submit_button();
    press(false);
    EXPECT_EQ(submits, 1);  // disabled button
    tab._bet_content_parsing = false;
    tab._update_submit_button();
    // The reverse case: the button is enabled again and the inactive tab alone stands in the way.
    tab.set_main_tab_active(false);
    press(false);
    EXPECT_EQ(submits, 1);
}

TEST_F(BetTabKeys, SubmitAndPasteButtonsFollowTheRule) {
    BetTab& tab = ready_tab();
    // In these rows submitting needs parsed data, no error, no parse or submission under way, and
    // either a buyer or multi-customer mode. Pasting depends on the buyer in single mode and on
    // parsed data in multi mode, which is why the last row refuses it although a buyer is
    // selected.
    struct Case {
        const char* name;
        bool data, customer, multi, error, parsing, submitting;
        bool submit, paste;
    } cases[] = {
        {"clean single parse", true, true, false, false, false, false, true, true},
        {"parsing", true, true, false, false, true, false, false, true},
        {"submitting", true, true, false, false, false, true, false, true},
        {"no parsed line", false, true, false, false, false, false, false, true},
        {"parse error", true, true, false, true, false, false, false, true},
        {"no customer", true, false, false, false, false, false, false, false},
        {"multi without customer", true, false, true, false, false, false, true, true},
        {"multi without lines", false, true, true, false, false, false, false, false},
    };
    // The loop clears the selected id in some rows, so the real one is kept here to be put back in
    // the others.
    const auto id = tab.selected_customer_id;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tab.parsed_data = c.data ? Json::array({Json::object()}) : Json::array();
        tab.selected_customer_id = c.customer ? id : std::nullopt;
        tab._is_multi_customer_active = c.multi;
        tab._bet_content_parsing = c.parsing;
        tab._bet_submit_in_progress = c.submitting;
        // This comes after the plain field writes because it is the call that brings the buttons
        // up to date; set earlier, it would judge them by the previous row's values.
        tab._set_parse_error(c.error ? QStringLiteral("第1行格式错误") : QString());
        EXPECT_EQ(tab.btn_submit->isEnabled(), c.submit);
        EXPECT_EQ(tab.btn_paste->isEnabled(), c.paste);
    }
}

// ---- find, replace, age keys ----

class BetTabFind : public BetTabKeys {
protected:
    // Searches start from the caret, so each test fixes its position. Setting it without
    // KeepAnchor also drops any selection.
    void set_text(BetTab& tab, const QString& text, int caret = 0) {
        tab.content_text->setPlainText(text);
        QTextCursor c = tab.content_text->textCursor();
        c.setPosition(caret);
        tab.content_text->setTextCursor(c);
    }
    static QString status(BetTab& tab) { return tab._content_find_bar->_lbl_status->text(); }
    // Start is included and end is not. Without a selection both equal the caret, so (0, 0) means
    // a caret at the very beginning.
    static QPair<int, int> sel(BetTab& tab) {
        const QTextCursor c = tab.content_text->textCursor();
        return {c.selectionStart(), c.selectionEnd()};
    }
};

TEST_F(BetTabFind, FindWrapsOnceIgnoringCase) {
    BetTab& tab = ready_tab();
    QTest::keyClick(tab.content_text, Qt::Key_F, Qt::ControlModifier);
    ContentFindBar* bar = tab._content_find_bar;
    ASSERT_TRUE(bar->isVisible());
    EXPECT_TRUE(bar->_edit_find->hasFocus());
    set_text(tab, QStringLiteral("xAB ab"));
    bar->_edit_find->setText(QStringLiteral("ab"));
    QTest::mouseClick(bar->_btn_next, Qt::LeftButton);
    // In "xAB ab" the matches cover 1 to 3 and 4 to 6. The first is found although its case
    // differs; the third click finds nothing after 6 and comes round to 1 to 3, and that is when
    // the status speaks up.
    EXPECT_EQ(sel(tab), qMakePair(1, 3));
    EXPECT_EQ(status(tab), QString());
    QTest::mouseClick(bar->_btn_next, Qt::LeftButton);
    EXPECT_EQ(sel(tab), qMakePair(4, 6));
    QTest::mouseClick(bar->_btn_next, Qt::LeftButton);
    EXPECT_EQ(sel(tab), qMakePair(1, 3));
    EXPECT_EQ(status(tab), QStringLiteral("已从另一端继续"));
    // Backwards with nothing before the caret starts from the end.
    set_text(tab, QStringLiteral("10 a 10 b"), 0);
    bar->_edit_find->setText(QStringLiteral("10"));
    QTest::mouseClick(bar->_btn_prev, Qt::LeftButton);
    // The second "10" begins at position 5, after "10 a ". Going backwards from 0 leads to the
    // last match in the text, not the first.
    EXPECT_EQ(sel(tab), qMakePair(5, 7));
    // Nowhere: red, caret at the start.
    bar->_edit_find->setText(QStringLiteral("zz"));
    QTest::mouseClick(bar->_btn_next, Qt::LeftButton);
    EXPECT_EQ(status(tab), QStringLiteral("未找到"));
    EXPECT_TRUE(bar->_lbl_status->styleSheet().contains(QStringLiteral("#dc2626")));
    EXPECT_EQ(sel(tab), qMakePair(0, 0));
    // Typing clears the status; an empty term is refused.
    bar->_edit_find->clear();
    EXPECT_EQ(status(tab), QString());
    QTest::mouseClick(bar->_btn_next, Qt::LeftButton);
    EXPECT_EQ(status(tab), QStringLiteral("请输入查找内容"));
    EXPECT_TRUE(bar->_edit_find->hasFocus());
}

TEST_F(BetTabFind, ReplaceOneAndAll) {
    BetTab& tab = ready_tab();
    QTest::keyClick(tab.content_text, Qt::Key_H, Qt::ControlModifier);
    ContentFindBar* bar = tab._content_find_bar;
    ASSERT_TRUE(bar->isVisible());
    EXPECT_TRUE(bar->_edit_replace->hasFocus());
    // Unlike finding, replacing heeds case: "aAa" keeps its A, and "ab" isn't found in "AB". The
    // scan goes on behind each replacement, so "aaa" holds one "aa" and leaves an "a". An empty
    // replacement is allowed and deletes the term.
    struct Case {
        const char* text;
        const char* term;
        const char* with;
        const char* result;
        const char* status;
    } all[] = {
        {"aAa", "a", "b", "bAb", "已替换 2 处"},
        {"aaa", "aa", "x", "xa", "已替换 1 处"},
        {"01各5 02各5", "各5", "", "01 02", "已替换 2 处"},
        {"AB", "ab", "x", "AB", "未找到"},
    };
    for (const Case& c : all) {
        SCOPED_TRACE(c.text);
        set_text(tab, QString::fromUtf8(c.text));
        bar->_edit_find->setText(QString::fromUtf8(c.term));
        bar->_edit_replace->setText(QString::fromUtf8(c.with));
        QTest::mouseClick(bar->_btn_replace_all, Qt::LeftButton);
        EXPECT_EQ(tab.content_text->toPlainText(), QString::fromUtf8(c.result));
        EXPECT_EQ(status(tab), QString::fromUtf8(c.status));
    }
    // One: a selection that is the term exactly is replaced; "AB" for "ab" is not.
    set_text(tab, QStringLiteral("ab AB ab"));
    QTextCursor cur = tab.content_text->textCursor();
    cur.setPosition(3);
    // Selects 3 to 5, the "AB" in the middle.
    cur.setPosition(5, QTextCursor::KeepAnchor);
    tab.content_text->setTextCursor(cur);
    bar->_edit_find->setText(QStringLiteral("ab"));
    bar->_edit_replace->setText(QStringLiteral("Z"));
    QTest::mouseClick(bar->_btn_replace, Qt::LeftButton);
    // The selected "AB" is left alone, the search goes on from its end and replaces the exact "ab"
    // at 6 in the same click. The "ab" at 0 lies before the caret and stays, also after the second
    // click.
    EXPECT_EQ(tab.content_text->toPlainText(), QStringLiteral("ab AB Z"));
    EXPECT_EQ(status(tab), QStringLiteral("已替换 1 处"));
    QTest::mouseClick(bar->_btn_replace, Qt::LeftButton);  // nothing after the caret: no wrap
    EXPECT_EQ(tab.content_text->toPlainText(), QStringLiteral("ab AB Z"));
    EXPECT_EQ(status(tab), QStringLiteral("未找到"));
    // Closing clears the status and gives the editor the focus.
    QTest::mouseClick(bar->_btn_close, Qt::LeftButton);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(status(tab), QString());
    EXPECT_TRUE(tab.content_text->hasFocus());
}

TEST_F(BetTabFind, BarOpensAtTheEditorsCornerAndStaysWhereDragged) {
    BetTab& tab = ready_tab();
    QTest::keyClick(tab.content_text, Qt::Key_F, Qt::ControlModifier);
    ContentFindBar* bar = tab._content_find_bar;
    const QPoint corner = tab.content_text->mapTo(tab._root, QPoint(tab.content_text->width(), 0));
    // QRect::topRight() lies one pixel inside the true right edge, x + width - 1, which the added
    // (1, 0) makes up for. The bar's edge then sits 8 pixels left of and 8 below the editor's top
    // right corner.
    EXPECT_EQ(bar->geometry().topRight() + QPoint(1, 0), corner + QPoint(-8, 8));
    // Drag by the title strip.
    QTest::mousePress(bar->_title_bar, Qt::LeftButton, {}, QPoint(40, 10));
    // The move event is made by hand so that it carries the held left button, as in a real drag.
    // From the press at (40, 10) the pointer goes 30 pixels left and 290 down, and the event goes
    // to the bar itself.
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 300), bar->_title_bar->mapToGlobal(QPointF(10, 300)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &move);
    QTest::mouseRelease(bar, Qt::LeftButton);
    EXPECT_TRUE(bar->user_has_moved());
    const QPoint dragged = bar->pos();
    QTest::keyClick(tab.content_text, Qt::Key_F, Qt::ControlModifier);
    // Pressing Ctrl+F while the bar is open must not send it back to its default corner.
    EXPECT_EQ(bar->pos(), dragged);
    // A narrower form keeps the bar inside.
    window_->resize(900, 500);
    QApplication::processEvents();
    EXPECT_TRUE(tab._root->rect().contains(bar->geometry()));
    // Closed and opened again: back at the default place.
    QTest::mouseClick(bar->_btn_close, Qt::LeftButton);
    QTest::keyClick(tab.content_text, Qt::Key_F, Qt::ControlModifier);
    // The corner is worked out afresh because the window has been resized since the first opening.
    const QPoint corner2 = tab.content_text->mapTo(tab._root, QPoint(tab.content_text->width(), 0));
    EXPECT_EQ(bar->geometry().topRight() + QPoint(1, 0), corner2 + QPoint(-8, 8));
}

TEST_F(BetTabFind, AgeKeysAppendAWordForTheSelectedCustomerOnly) {
    BetTab& tab = ready_tab();
    // The caret is put at the start to show that the word goes to the end of the text and not to
    // the caret.
    set_text(tab, QStringLiteral("01各5"), 0);
    QTest::keyClick(tab.content_text, Qt::Key_F3);
    // The word is added without a space before it, so "01各5" and "3岁 " join. Its trailing space is
    // what separates it from the next word, as F12 shows below.
    EXPECT_EQ(tab.content_text->toPlainText(), QStringLiteral("01各53岁 "));
    EXPECT_EQ(tab.content_text->textCursor().position(), tab.content_text->toPlainText().size());
    EXPECT_TRUE(tab._parse_immediate_timer->isActive());  // no debounce for F-keys
    QTest::keyClick(tab.content_text, Qt::Key_F12);
    EXPECT_EQ(tab.content_text->toPlainText(), QStringLiteral("01各53岁 12岁 "));
    // Without a customer: a status text and no change.
    tab._apply_customers_list(Json::array());
    // The editor is disabled without a buyer, so the focus moves to the list, which still lies
    // inside the tab and lets the key reach it.
    tab.customer_list->setFocus();
    QApplication::processEvents();
    QTest::keyClick(tab.customer_list, Qt::Key_F3);
    // An assertion and not an expectation, because back() on an empty list further down would be
    // undefined.
    ASSERT_FALSE(statuses_.empty());
    EXPECT_EQ(tab.content_text->toPlainText(), QStringLiteral("01各53岁 12岁 "));
    EXPECT_EQ(statuses_.back(), QStringLiteral("请先选择买家/上家后再使用 F1–F12"));
}

TEST_F(BetTabFind, KeysDoNothingWhileTheFocusIsOutsideTheTab) {
    model_.seed("甲");
    window_ = std::make_unique<QWidget>();
    // The line edit is a sibling of the tab in the same window. The window is active and yet the
    // focus is outside the tab, which is the case under test.
    auto* other = new QLineEdit(window_.get());
    auto* layout = new QVBoxLayout(window_.get());
    tab_ = std::make_unique<BetTab>([this](const QString& s) { statuses_.push_back(s); });
    layout->addWidget(tab_.get());
    layout->addWidget(other);
    window_->resize(1280, 780);
    window_->show();
    // With a buyer loaded and text in place, F3 would append a word if the focus were in the tab,
    // so the focus is the one thing that holds the keys back.
    load(*tab_);
    tab_->content_text->setPlainText(QStringLiteral("01"));
    other->setFocus();
    QApplication::processEvents();
    QTest::keyClick(other, Qt::Key_F3);
    QTest::keyClick(other, Qt::Key_F, Qt::ControlModifier);
    QTest::keyClick(other, Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(tab_->content_text->toPlainText(), QStringLiteral("01"));
    EXPECT_FALSE(tab_->_content_find_bar->isVisible());
}

TEST_F(BetTabFind, FindAndReplaceKeysAreBoundWhateverTheTheme) {
    BetTab& tab = ready_tab();
    QList<QKeySequence> bound;
    // One shortcut can carry several key sequences, so all of them are gathered before the
    // look-up.
    for (QShortcut* s : tab.findChildren<QShortcut*>()) bound += s->keys();
    EXPECT_TRUE(bound.contains(QKeySequence(QStringLiteral("Ctrl+F"))));
    EXPECT_TRUE(bound.contains(QKeySequence(QStringLiteral("Ctrl+H"))));
    // The platform's own bindings for Find may include more than Ctrl+F; each of them has to open
    // the bar as well.
    for (const QKeySequence& k : QKeySequence::keyBindings(QKeySequence::Find)) EXPECT_TRUE(bound.contains(k));
    // F1-F12 are the tab's own, not a standard key of this platform's theme.
    for (int age = 1; age <= 12; ++age) {
        const QKeySequence f(QStringLiteral("F") + QString::number(age));
        EXPECT_TRUE(bound.contains(f));
        int owners = 0;
        for (QShortcut* s : tab.findChildren<QShortcut*>()) owners += s->keys().contains(f) ? 1 : 0;
        // Exactly one owner is required: when two enabled shortcuts share a key in the same
        // context, Qt reports the press as ambiguous instead of activating either.
        EXPECT_EQ(owners, 1) << age;
    }
}

}  // namespace
