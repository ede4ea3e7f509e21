// The error-prone review with its blocks, the multi-buyer confirmation and
// the quick-select pad, through real widgets and events on the offscreen
// platform. Heights are compared with what the same fonts and document
// layout give, never with fixed pixels (except the clamps of the dialogs).
#include "ui/tabs/review/error_prone_review_dialog.h"
#include "ui/tabs/review/multi_segment_dialog.h"
#include "ui/tabs/review/quick_select_dialog.h"
#include "ui/tabs/review/review_segment_block.h"

#include "services/bet_content_check.h"
#include "ui/look/flow_layout.h"
#include "ui/rules/popup_close.h"
#include "ui/look/styles.h"
#include "tests/ui/quiet_qpa.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <cmath>
#include <memory>

using namespace bet_content_check;
using multi_segment::MultiSegmentParser;

namespace {

const QString kClose = QStringLiteral("×");

// One parser for the whole run, with default keywords and a lookup that finds nothing. Being
// static it outlives every block and dialog that is given its address.
MultiSegmentParser& parser() {
    static MultiSegmentParser p(bet_keywords::BetKeywordsConfig{}, [](const QString&) { return std::nullopt; });
    return p;
}

// Line numbers count from 0 and both ends belong to the span: span(0, 0) is the first line,
// span(3, 4) covers two lines.
ParseIssueSpan span(int start, int end, const QString& label = QStringLiteral("张三"),
                    std::vector<ParseIssueHint> hints = {}) {
    ParseIssueSpan s;
    s.start_line = start;
    s.end_line = end;
    s.label = label;
    s.parse_hints = std::move(hints);
    return s;
}

ErrorProneReviewOptions multi_options(std::vector<ParseIssueSpan> spans) {
    ErrorProneReviewOptions o;
    o.is_multi_buyer_format = true;
    o.parse_issue_segments = std::move(spans);
    return o;
}

// The pictures go to the folder named in the environment or, without one, to "look" beside the
// test program. A folder that could not be made shows up when saving a picture fails.
QString look_dir() {
    const QString env = qEnvironmentVariable("TALLIMER_LOOK_DIR");
    const QString dir = env.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/look") : env;
    QDir().mkpath(dir);
    return dir;
}

// Handling one round of events can post more, such as a layout pass or a zero timer, so three
// rounds are run. It does not wait for timers with a real delay; the pad's 50 ms fit needs qWait
// as well.
void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Editor height the way the block must reach it, from a copy of its document.
int expected_editor_height(QTextEdit* ed, int editor_widget_width) {
    // Text width is the widget's width less frame, side margins and 4, but at least 40. With a
    // frame of 1 and no margins, 500 gives 494; a document 17.2 high rounds up to 18, and 18 + 2 +
    // 4 + 4 makes 28.
    const QMargins m = ed->contentsMargins();
    const int frame = 2 * ed->frameWidth();
    const int t = std::max(40, editor_widget_width - frame - m.left() - m.right() - 4);
    // Setting the text width on the live document would change the very layout under test, so a
    // clone is measured.
    std::unique_ptr<QTextDocument> doc(ed->document()->clone());
    doc->setTextWidth(t);
    const int d = int(std::ceil(doc->documentLayout()->documentSize().height()));
    const int pad = m.top() + m.bottom() + 4;
    // The second value is the height for one line of the font, which holds even for an empty
    // document.
    return std::max(d + frame + pad + 4, ed->fontMetrics().lineSpacing() + frame + pad + 4);
}

QPushButton* button(QWidget* w, const QString& text) {
    for (auto* b : w->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}


// A pad button painted in `state` as its style draws it; the colour at `at`.
QColor painted_pad_button(QPushButton* b, QStyle::State state, const QPoint& at) {
    // The style sheet has to be applied before the option is filled and the button drawn.
    b->ensurePolished();
    QImage img(b->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is cleared before anything is painted on it.
    img.fill(Qt::transparent);
    QPainter painter(&img);
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    // Replaces the state taken from the widget, so that hovered and pressed looks can be painted
    // without moving a mouse.
    opt.state = QStyle::State_Enabled | state;
    b->style()->drawControl(QStyle::CE_PushButton, &opt, &painter, b);
    painter.end();
    return img.pixelColor(at);
}

}  // namespace

// Qt Test runs the private slots in order and feeds a slot the rows of its _data partner. Each
// test builds its own widgets; what they share is the parser, the panel's shut-down flag and the
// pad's screen-area hook, and the last two must be put back by the test that changes them.
class TestBetReviewDialogs : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the other slots. The font has to be in place before any widget is measured,
    // because the expected heights come from it.
    void initTestCase() {
        testsupport::quiet_offscreen_notes();
        styles::setup_app_font(qApp);
        popup_close::ensure_popup_close_support(qApp);
    }

    // ---- block ------------------------------------------------------------

    void blockTitles_data() {
        // Column names and types must match the QFETCH lines in blockTitles. shown and absent are
        // pieces of the label's HTML, and buttons is 0 or 3.
        QTest::addColumn<std::vector<ParseIssueHint>>("hints");
        QTest::addColumn<QStringList>("keywords");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<int>("buttons");
        // Exactly as long as a hint may be; the two rows with it test both sides of that limit.
        const QString h120(120, QChar(u'错'));
        std::vector<ParseIssueHint> seven;
        for (int i = 1; i <= 7; ++i) seven.push_back({QStringLiteral("error"), QStringLiteral("提示%1号").arg(i)});
        QTest::newRow("no hints: red check line") << std::vector<ParseIssueHint>{} << QStringList{}
                                                  << QStringLiteral("1-10各5")
                                                  << QStringList{"<b>张三</b> · ", "color:#dc2626;\">请核对本段下注正文"}
                                                  << QStringList{"关键字"} << 0;
        // The title stops after the fifth hint, so the sixth and seventh must be missing.
        QTest::newRow("seven hints: five shown") << seven << QStringList{} << QStringLiteral("x")
                                                 << QStringList{"提示1号", "提示5号"} << QStringList{"提示6号", "提示7号"}
                                                 << 0;
        QTest::newRow("120 characters whole")
            << std::vector<ParseIssueHint>{{QStringLiteral("warning"), h120}} << QStringList{} << QStringLiteral("x")
            << QStringList{"color:#b45309; font-weight:600;\">" + h120 + "</span>"} << QStringList{"…"} << 0;
        // One character over: the first 120 stay, an ellipsis follows and the last character is
        // gone.
        QTest::newRow("121 characters cut")
            << std::vector<ParseIssueHint>{{QStringLiteral("error"), h120 + "尾"}} << QStringList{}
            << QStringLiteral("x") << QStringList{h120 + "…"} << QStringList{"尾"} << 0;
        // The keywords are given as 各, 包, but 包 stands on the first line of the text and 各 on the
        // second, so the title lists 包 first.
        QTest::newRow("hits listed in order of first hit")
            << std::vector<ParseIssueHint>{} << QStringList{"各", "包"} << QStringLiteral("01包5\n02各5")
            << QStringList{"关键字：<span style=\"color:#d97706;\">包、各</span>"} << QStringList{} << 3;
        // The hint already names the keyword, so the title must not list it a second time; the
        // replace buttons depend on the hit in the text and stay.
        QTest::newRow("hint naming the keywords: no second list, buttons stay")
            << std::vector<ParseIssueHint>{{QStringLiteral("warning"), QStringLiteral("易错关键字：包")}}
            << QStringList{"包"} << QStringLiteral("01包5") << QStringList{"易错关键字：包"} << QStringList{"关键字：<"}
            << 3;
        // The keyword is set up but does not occur in the text, so there is nothing to replace.
        QTest::newRow("keywords without a hit: no buttons")
            << std::vector<ParseIssueHint>{} << QStringList{"包"} << QStringLiteral("01各5") << QStringList{}
            << QStringList{"关键字"} << 0;
    }
    void blockTitles() {
        QFETCH(std::vector<ParseIssueHint>, hints);
        QFETCH(QStringList, keywords);
        QFETCH(QString, text);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, absent);
        QFETCH(int, buttons);
        _SegmentBlock b(span(0, 0, QStringLiteral("张三"), hints), text, keywords, {}, false, &parser());
        const QString html = b._lbl->text();
        for (const QString& s : shown) QVERIFY2(html.contains(s), qPrintable(html));
        for (const QString& s : absent) QVERIFY2(!html.contains(s), qPrintable(html));
        // Checked before the buttons are read by index below.
        QCOMPARE(int(b._action_btns.size()), buttons);
        if (buttons) {
            QCOMPARE(b._action_btns[0]->text(), QStringLiteral("替换为空格"));
            QCOMPARE(b._action_btns[2]->text(), QStringLiteral("恢复"));
        }
    }

    void blockMarkupShownLiterally() {
        const QString name = QStringLiteral("<b>x</b><img src=a>");
        QWidget host;
        // The host owns the block through the parent argument, so it is not deleted here. Name,
        // hint, text and keyword all contain characters that mean something in HTML.
        auto& b = *new _SegmentBlock(span(0, 0, name, {{QStringLiteral("error"), QStringLiteral("a<b")}}),
                                     QStringLiteral("01<i>包5"), {QStringLiteral("<i>包")}, {}, false, &parser(), &host);
        host.resize(600, 200);
        host.show();
        b.apply_block_width(520);
        // The label renders the name as text: its plain rendering holds it.
        QTextDocument doc;
        // If the name went in unescaped, its tags would be taken as markup and be missing from the
        // plain text; the comparison finds that for name, hint and keyword at once.
        doc.setHtml(b._lbl->text());
        QCOMPARE(doc.toPlainText(), name + QStringLiteral(" · a<b · 关键字：<i>包"));
        QVERIFY(!b._lbl->text().contains(QStringLiteral("<img")));
    }

    void blockReplaceRestoreAndEdit() {
        // The outer blanks tell the buttons apart: both replacements trim the lines, while
        // restoring brings the blanks back.
        const QString base = QStringLiteral("  01包5 \n02包10各3");
        _SegmentBlock b(span(3, 4), base, {QStringLiteral("包"), QStringLiteral("各")}, {}, false, &parser());
        QCOMPARE(int(b._action_btns.size()), 3);
        b.editor->setFocus();
        QTest::keyClicks(b.editor, QStringLiteral("typed"));
        // The replacement works from the block's original text, so the typed word disappears. For
        // the same reason the next button still finds its keywords, although this click has
        // already turned them into equals signs.
        QTest::mouseClick(b._action_btns[1], Qt::LeftButton);
        QCOMPARE(b.editor->toPlainText(), QStringLiteral("01=5\n02=10=3"));
        QTest::mouseClick(b._action_btns[0], Qt::LeftButton);
        QCOMPARE(b.editor->toPlainText(), QStringLiteral("01 5\n02 10 3"));
        QTest::mouseClick(b._action_btns[2], Qt::LeftButton);
        QCOMPARE(b.editor->toPlainText(), base);
        // The edit carries the span's own line numbers, 3 and 4, together with the editor's
        // present lines.
        SegmentEdit e = b.segment_edit();
        QCOMPARE(e.start_line, 3);
        QCOMPARE(e.end_line, 4);
        QCOMPARE(e.new_lines, base.split('\n'));
        b.editor->clear();
        // A cleared block reports one empty line and not an empty list, so its place in the text
        // is kept when the edits are merged.
        QCOMPARE(b.segment_edit().new_lines, QStringList{QString()});
    }

    void blockWidthsAndHeights() {
        QWidget host;
        host.resize(700, 400);
        auto* b = new _SegmentBlock(span(0, 0), QStringLiteral("01-49各5"), {}, {}, true, &parser(), &host);
        host.show();
        // 100 is below the smallest block width and is raised to 120.
        b->apply_block_width(100);
        QCOMPARE(b->width(), 120);
        b->apply_block_width(520);
        QCOMPARE(b->width(), 520);
        // The inner width is the block width less 20: 520 gives 500.
        QCOMPARE(b->_inner_width(), 500);
        QCOMPARE(b->editor->height(), expected_editor_height(b->editor, 500));
        const int row = b->_label_row_height(500);
        // Two paddings of 8, the label row, a gap of 6 and the editor. With a row of 20 and an
        // editor of 40 that makes 82.
        QCOMPARE(b->content_height(), 8 + 8 + row + 6 + b->editor->height());
        QCOMPARE(b->height(), b->content_height());
        // Emptied: one empty line, never below one line of the font.
        b->editor->clear();
        QCOMPARE(b->editor->height(), expected_editor_height(b->editor, 500));
        // No width anywhere: 500 px inner.
        _SegmentBlock lone(span(0, 0), QStringLiteral("x"), {}, {}, false, &parser());
        // Without a width of its own, a parent or an apply_block_width call, the block has nothing
        // to measure by and falls back to 500.
        lone.resize(0, 0);
        QCOMPARE(lone._inner_width(), 500);
    }

    void blockSignalsOnlyRealChanges() {
        QWidget host;
        host.resize(700, 400);
        auto* b = new _SegmentBlock(span(0, 0), QStringLiteral("01"), {}, {}, false, &parser(), &host);
        host.show();
        b->apply_block_width(300);
        // The spy is attached after the first layout, so the signals of setting up do not count.
        QSignalSpy spy(b, &_SegmentBlock::geometry_changed);
        b->editor->setFocus();
        b->editor->moveCursor(QTextCursor::End);
        QTest::keyClick(b->editor, Qt::Key_2);
        // The height stays the same because the third character fits on the first line.
        QCOMPARE(spy.count(), 0);  // same line
        const int before = b->height();
        // Type until the text wraps onto a second line: exactly one signal then.
        int guard = 0;
        while (b->height() == before && guard++ < 200) QTest::keyClick(b->editor, Qt::Key_5);
        // The typing loop stops at the first growth or after 200 keys, so a block that fails to
        // grow fails here instead of looping on.
        QVERIFY(b->height() > before);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(b->editor->height(), expected_editor_height(b->editor, b->_inner_width()));
        // A resize that changes no height says nothing.
        spy.clear();
        // One pixel wider leaves the wrapping as it is, and resizing to the present size changes
        // nothing; neither may be reported.
        b->apply_block_width(301);
        b->resize(b->size());
        QCOMPARE(spy.count(), 0);
        // The marker for a height update in progress must be cleared again once the update is
        // over.
        QVERIFY(!b->_syncing);
    }

    // ---- review dialog ---------------------------------------------------

    void reviewSizing() {
        QWidget main;
        main.resize(1000, 800);
        main.show();
        BetErrorProneReviewDialog dlg(&main);
        bet_keywords::BetKeywordsConfig cfg;

        // One short block: fields raised to 80, frame at the 420 floor.
        dlg.show_review(QStringLiteral("张三:01各5"), multi_options({span(0, 0)}), cfg, &parser(), &main);
        settle();
        QCOMPARE(dlg._segment_blocks.size(), 1);
        // A one-line block is above 80 px at the program's font sizes; smaller
        // type brings it under, and the field area stays at 80.
        _SegmentBlock* one = dlg._segment_blocks[0];
        QCOMPARE(dlg._fields->height(), std::max(80, one->height()));
        // The tiny type forces the block under 80 so that the floor really decides the height. The
        // remeasure is called directly because these style changes are made from outside the
        // dialog.
        one->editor->setStyleSheet(QStringLiteral("QTextEdit { font-size: 3pt; padding: 0; }"));
        one->_lbl->setStyleSheet(QStringLiteral("font-size: 3pt;"));
        dlg._remeasure_fields_and_dialog(true);
        QVERIFY(one->content_height() < 80);
        QCOMPARE(dlg._fields->height(), 80);
        QCOMPARE(dlg._fields->width(), 520);
        QCOMPARE(dlg.height(), 420);
        QCOMPARE(dlg._scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(dlg._intro->text().count(QStringLiteral("；")), 2);  // no keywords: three parts

        // Five long blocks: clamped to 700, the bar as needed.
        QStringList lines;
        // Five spans of six lines each: 0-5, 6-11, 12-17, 18-23 and 24-29.
        std::vector<ParseIssueSpan> spans;
        for (int i = 0; i < 5; ++i) {
            for (int j = 0; j < 6; ++j) lines << QStringLiteral("买家%1:%2各5").arg(i).arg(j);
            spans.push_back(span(i * 6, i * 6 + 5));
        }
        dlg.show_review(lines.join('\n'), multi_options(spans), cfg, &parser(), &main);
        settle();
        int sum = 0;
        for (auto& b : dlg._segment_blocks) sum += b->height();
        // Five blocks have four gaps of 8 between them, 32 in all.
        QCOMPARE(dlg._fields->height(), sum + 4 * 8);
        int intro = dlg._intro->heightForWidth(528);
        // Makes sure the content really exceeds the upper clamp, as the next check would mean
        // little otherwise. The fixed parts add up to 166, so introduction and blocks together
        // must pass 534.
        QVERIFY(58 + 32 + intro + sum + 32 + 44 > 700);
        QCOMPARE(dlg.height(), 700);
        QCOMPARE(dlg._scroll->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);

        // No spans: empty field area at 420.
        dlg.show_review(QStringLiteral("a\nb"), multi_options({}), cfg, &parser(), &main);
        settle();
        // Without any block the floor of 80 does not apply and the field area closes completely.
        QCOMPARE(dlg._fields->height(), 0);
        QCOMPARE(dlg.height(), 420);

        // Medium: the natural height itself when it lies between the clamps.
        QStringList mid;
        for (int j = 0; j < 12; ++j) mid << QStringLiteral("李四:%1各5").arg(j);
        // Keywords are trimmed and blank ones dropped, so this list ends up as the single entry 各.
        cfg.error_prone_keywords = QStringList{QStringLiteral(" 各 "), QStringLiteral("  ")};
        dlg.show_review(mid.join('\n'), multi_options({span(0, 11)}), cfg, &parser(), &main);
        settle();
        QCOMPARE(dlg._keywords, QStringList{QStringLiteral("各")});
        // A keyword in use adds a fourth part to the introduction, hence three separators where
        // the first review had two.
        QCOMPARE(dlg._intro->text().count(QStringLiteral("；")), 3);
        intro = dlg._intro->heightForWidth(528);
        // The same sum without gaps, since there is one block. With an introduction of 60 and a
        // block of 300 it gives 58 + 32 + 60 + 300 + 44 = 494, which lies between the clamps and
        // is used as it is.
        const int natural = 58 + 32 + intro + std::max(80, dlg._segment_blocks[0]->height()) + 44;
        QCOMPARE(dlg.height(), std::max(420, std::min(natural, 700)));
    }

    void reviewRemeasuresOncePerTurn() {
        QWidget main;
        main.resize(1000, 800);
        main.show();
        BetErrorProneReviewDialog dlg(&main);
        QStringList mid;
        for (int j = 0; j < 10; ++j) mid << QStringLiteral("李四:%1各5").arg(j);
        dlg.show_review(mid.join('\n'), multi_options({span(0, 9)}), {}, &parser(), &main);
        settle();
        QTextEdit* ed = dlg._segment_blocks[0]->editor;
        ed->setFocus();
        ed->moveCursor(QTextCursor::End);
        const int h0 = dlg.height();
        const QPoint pos0 = dlg.pos();
        // Several new lines within one turn: one remeasure, the panel grows.
        int count = dlg._remeasure_count;
        // Each pass adds a line and so changes the block's height, which makes three requests to
        // remeasure without the event loop running in between.
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(ed, Qt::Key_Return);
            QTest::keyClicks(ed, QStringLiteral("x"));
        }
        // Still unchanged: the requests have been noted, but the work waits for the event loop and
        // is then done once for all three.
        QCOMPARE(dlg._remeasure_count, count);
        settle();
        QCOMPARE(dlg._remeasure_count, count + 1);
        QVERIFY(dlg.height() > h0);
        // A keystroke that changes no height: nothing remeasured or moved.
        count = dlg._remeasure_count;
        const QPoint pos1 = dlg.pos();
        // The letter joins the short last line, so the height is the same and the panel must
        // neither be measured again nor shift under the user's cursor.
        QTest::keyClick(ed, Qt::Key_Y);
        settle();
        QCOMPARE(dlg._remeasure_count, count);
        QCOMPARE(dlg.pos(), pos1);
        (void)pos0;
    }

    void reviewSignals() {
        QWidget main;
        main.resize(1000, 800);
        main.show();
        BetErrorProneReviewDialog dlg(&main);
        // The two signals exclude each other: a review ends either in content_resolved with the
        // text or in dismissed_without_change.
        QSignalSpy resolved(&dlg, &BetErrorProneReviewDialog::content_resolved);
        QSignalSpy dismissed(&dlg, &BetErrorProneReviewDialog::dismissed_without_change);
        const QString text = QStringLiteral("张三:01各5\n李四:02各5");
        // Opens or refills the same dialog. A failed QVERIFY in here leaves just the lambda; the
        // failure is recorded, but the test goes on.
        const auto open = [&] {
            dlg.show_review(text, multi_options({span(1, 1, QStringLiteral("李四"))}), {}, &parser(), &main);
            settle();
            QVERIFY(dlg.isVisible());
        };
        open();
        bool visible_at_emit = false;
        // The slot runs inside the emit, so it sees whether the dialog is still up at that moment.
        // It must be: the result goes out first and the dialog hides afterwards.
        auto c = connect(&dlg, &BetErrorProneReviewDialog::content_resolved, this,
                         [&] { visible_at_emit = dlg.isVisible(); });
        QTest::mouseClick(dlg._btn_confirm, Qt::LeftButton);
        disconnect(c);
        QCOMPARE(resolved.count(), 1);
        QCOMPARE(resolved[0][0].toString(), text);
        QVERIFY(visible_at_emit);
        QCOMPARE(dismissed.count(), 0);
        // Hiding after a confirmation must not be reported as a dismissal as well, and the marker
        // for that phase has to be cleared for the next review.
        QVERIFY(!dlg.isVisible() && !dlg._resolving);

        // Four ways to close the dialog without confirming, and each must give exactly one
        // dismissal and no result.
        struct Case {
            const char* name;
            std::function<void()> close;
        } cases[] = {
            {"x", [&] { QTest::mouseClick(dlg._btn_close, Qt::LeftButton); }},
            {"esc", [&] { QTest::keyClick(dlg._segment_blocks[0]->editor, Qt::Key_Escape); }},
            {"owner hide", [&] { dlg.hide(); }},
            {"close-down", [&] { FloatingPanel::_on_application_quit(); }},
        };
        for (auto& cs : cases) {
            resolved.clear();
            dismissed.clear();
            open();
            cs.close();
            QVERIFY2(!dlg.isVisible(), cs.name);
            QVERIFY2(dismissed.count() == 1 && resolved.count() == 0, cs.name);
        }
        // The flag belongs to the class and not to this dialog, so it would outlast the test if it
        // were not cleared by hand.
        FloatingPanel::_shutting_down = false;

        // A refill while shown says nothing; a confirm before any review is a dismissal.
        open();
        // Cleared after the first opening, so that the count covers the refill of the visible
        // dialog alone.
        dismissed.clear();
        open();
        QCOMPARE(dismissed.count(), 0);
        dlg.hide();
        BetErrorProneReviewDialog fresh(&main);
        QSignalSpy fd(&fresh, &BetErrorProneReviewDialog::dismissed_without_change);
        QSignalSpy fr(&fresh, &BetErrorProneReviewDialog::content_resolved);
        // Shown without show_review, so there is no text that a confirmation could hand back.
        fresh.show();
        fresh._on_confirm();
        QCOMPARE(fd.count(), 1);
        QCOMPARE(fr.count(), 0);
    }

    void reviewMerges_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::vector<ParseIssueSpan>>("spans");
        QTest::addColumn<QStringList>("edits");  // per block; "-" untouched
        QTest::addColumn<QString>("merged");
        // The block covers the second line and grows to two lines; the result is joined with the
        // line ends that the text came with.
        QTest::newRow("CRLF restored") << QStringLiteral("a:1\r\nb:2\r\nc:3") << std::vector{span(1, 1)}
                                       << QStringList{"b:22\nb:23"} << QStringLiteral("a:1\r\nb:22\r\nb:23\r\nc:3");
        // A single carriage return separates lines like the others but comes back as a line feed,
        // even though nothing was edited.
        QTest::newRow("lone CR becomes LF") << QStringLiteral("a:1\rb:2") << std::vector{span(0, 0)}
                                            << QStringList{"-"} << QStringLiteral("a:1\nb:2");
        QTest::newRow("untouched blocks") << QStringLiteral("a:1\nb:2\nc:3") << std::vector{span(2, 2), span(0, 0)}
                                          << QStringList{"-", "-"} << QStringLiteral("a:1\nb:2\nc:3");
        QTest::newRow("emptied block keeps one empty line")
            << QStringLiteral("a:1\nb:2\nc:3") << std::vector{span(0, 1)} << QStringList{""}
            << QStringLiteral("\nc:3");
        QTest::newRow("blocks in reverse order, both edited")
            << QStringLiteral("a:1\nb:2\nc:3\nd:4") << std::vector{span(2, 3), span(0, 0)}
            << QStringList{"c:9", "a:7\na:8"} << QStringLiteral("a:7\na:8\nb:2\nc:9");
        // With no blocks there is nothing to merge, and the text returns unchanged with its line
        // ends.
        QTest::newRow("no spans") << QStringLiteral("a\r\nb") << std::vector<ParseIssueSpan>{} << QStringList{}
                                  << QStringLiteral("a\r\nb");
    }
    // Edits are typed as key events into the editors, so they take the same way as a user's typing
    // before the confirm button merges them.
    void reviewMerges() {
        QFETCH(QString, text);
        QFETCH(std::vector<ParseIssueSpan>, spans);
        QFETCH(QStringList, edits);
        QFETCH(QString, merged);
        QWidget main;
        main.resize(1000, 800);
        main.show();
        BetErrorProneReviewDialog dlg(&main);
        QSignalSpy resolved(&dlg, &BetErrorProneReviewDialog::content_resolved);
        dlg.show_review(text, multi_options(spans), {}, &parser(), &main);
        settle();
        for (int i = 0; i < edits.size(); ++i) {
            if (edits[i] == QLatin1String("-")) continue;
            QTextEdit* ed = dlg._segment_blocks[i]->editor;
            ed->selectAll();
            QTest::keyClick(ed, Qt::Key_Delete);
            for (const QString& part : edits[i].split('\n', Qt::KeepEmptyParts)) {
                // Return goes before every part but the first. For "a:7\na:8" the editor is empty
                // at the first part and holds a:7 at the second, so Return is pressed once; an
                // empty edit presses nothing.
                if (ed->toPlainText().size() || part != edits[i].split('\n').first()) QTest::keyClick(ed, Qt::Key_Return);
                QTest::keyClicks(ed, part);
            }
            // Confirms that the typing produced the intended text, so a wrong merge below cannot
            // come from the keys.
            QCOMPARE(ed->toPlainText(), edits[i]);
        }
        QTest::mouseClick(dlg._btn_confirm, Qt::LeftButton);
        QCOMPARE(resolved.count(), 1);
        QCOMPARE(resolved[0][0].toString(), merged);
    }

    void reviewRefillDuringSettling() {
        QWidget main;
        main.resize(1000, 800);
        main.show();
        auto dlg = std::make_unique<BetErrorProneReviewDialog>(&main);
        const QString first = QStringLiteral("a:1\nb:2\nc:3");
        // Opening three blocks leaves layout work waiting in the event queue. The zero timer then
        // refills the dialog in the middle of that work, when the blocks it was meant for are
        // being replaced.
        dlg->show_review(first, multi_options({span(0, 0), span(1, 1), span(2, 2)}), {}, &parser(), &main);
        // Runs inside the settling pass's event processing.
        QTimer::singleShot(0, dlg.get(), [&] {
            dlg->show_review(QStringLiteral("x:1"), multi_options({span(0, 0)}), {}, &parser(), &main);
        });
        settle();
        QTest::qWait(0);
        settle();
        // Just the refilled block may remain, with its own text; leftovers of the first review
        // would show in the count.
        QCOMPARE(dlg->_segment_blocks.size(), 1);
        QCOMPARE(dlg->_segment_blocks[0]->editor->toPlainText(), QStringLiteral("x:1"));
        // Hidden during the pass, then destroyed with a pass pending.
        dlg->show_review(first, multi_options({span(0, 0)}), {}, &parser(), &main);
        // Hides the dialog while its layout pass is still under way, which the pass has to cope
        // with.
        QTimer::singleShot(0, dlg.get(), [&] { dlg->hide(); });
        settle();
        dlg->show_review(first, multi_options({span(0, 0)}), {}, &parser(), &main);
        // Destroys the dialog before its waiting pass has run. The events processed afterwards
        // must not reach the deleted object.
        dlg.reset();
        settle();
    }

    // ---- confirmation ----------------------------------------------------

    void confirmationRolesAndRows() {
        QWidget main;
        main.resize(1000, 800);
        main.show();
        MultiSegmentDialog dlg(&main);
        multi_segment::MultiSegmentResult r;
        r.has_multi_customers = true;
        const QString c120(120, QChar(u'一'));
        // The five rows cover the cases: 0 has no name, 1 and 3 exist, 2 and 4 are missing. Row 3
        // holds exactly 120 characters and row 4 holds 121.
        for (int i = 0; i < 5; ++i) {
            multi_segment::BetSegment s;
            if (i) s.customer_name = QStringLiteral("客%1").arg(i);
            s.customer_found = i % 2 == 1;
            s.content = i == 3 ? c120 : i == 4 ? c120 + "二" : QStringLiteral("01各5\n02各5");
            r.segments.push_back(s);
        }
        r.missing_customers = QStringList{QStringLiteral("客2"), QStringLiteral("客4")};
        QSignalSpy create(&dlg, &MultiSegmentDialog::create_and_submit);
        QSignalSpy ok(&dlg, &MultiSegmentDialog::confirm_submit);
        // The same dialog is filled twice, so every text that contains the role must be rewritten
        // by the second filling.
        for (const QString role : {QStringLiteral("上家"), QStringLiteral("买家")}) {
            dlg.set_segment_data(r, role);
            dlg.show_centered(&main);
            settle();
            QCOMPARE(dlg._table->horizontalHeaderItem(0)->text(), role + "姓名");
            QCOMPARE(dlg._info->text(), "检测到多段下单格式，系统将按" + role + "分段分别提交。");
            QCOMPARE(dlg._warn->text(), "需要新建以下" + role + "：客2、客4\n点击「新建并继续」将自动创建这些" + role);
            // Missing customers swap the plain confirm button for the one that creates them first.
            QVERIFY(dlg._warn->isVisible() && dlg._btn_create->isVisible() && !dlg._btn_ok->isVisible());
            QCOMPARE(dlg._table->item(0, 0)->text(), "未指定" + role);
            // customer_found is false for this row too, but without a name there is nobody to
            // create, so the present choice is used.
            QCOMPARE(dlg._table->item(0, 1)->text(), QStringLiteral("使用当前选择"));
        }
        QCOMPARE(dlg._table->rowCount(), 5);
        // The line break becomes a blank so that the content fits on one table row.
        QCOMPARE(dlg._table->item(0, 2)->text(), QStringLiteral("01各5 02各5"));
        QCOMPARE(dlg._table->item(1, 1)->text(), QStringLiteral("已存在"));
        QCOMPARE(dlg._table->item(2, 1)->text(), QStringLiteral("需新建"));
        QCOMPARE(dlg._table->item(2, 1)->foreground().color(), QColor("#dc3545"));
        // No brush means that an existing customer keeps the table's normal text colour; red is
        // kept for the missing ones.
        QVERIFY(dlg._table->item(1, 1)->foreground().style() == Qt::NoBrush);
        QCOMPARE(dlg._table->item(3, 2)->text(), c120);
        // The preview cuts after 120 characters and adds three dots, while row 3 with exactly 120
        // stays whole.
        QCOMPARE(dlg._table->item(4, 2)->text(), c120 + "...");
        QTest::mouseClick(dlg._btn_create, Qt::LeftButton);
        QTest::mouseClick(dlg._btn_create, Qt::LeftButton);
        // Both clicks come through: the dialog neither hides nor disables its buttons by itself
        // and leaves that to its owner.
        QCOMPARE(create.count(), 2);
        QVERIFY(dlg.isVisible());  // the owner hides it
        for (auto* b : dlg.findChildren<QPushButton*>()) QVERIFY(b->isEnabled());

        // Two segments, nobody missing: the complete state, no leftovers.
        multi_segment::MultiSegmentResult two;
        // Uses the existing customer twice, so nobody is missing and the state of the earlier
        // filling has to disappear.
        two.segments = {r.segments[1], r.segments[1]};
        dlg.set_segment_data(two);
        settle();
        QCOMPARE(dlg._table->rowCount(), 2);
        QVERIFY(!dlg._warn->isVisible() && !dlg._btn_create->isVisible() && dlg._btn_ok->isVisible());
        QTest::mouseClick(dlg._btn_ok, Qt::LeftButton);
        QCOMPARE(ok.count(), 1);
        QVERIFY(dlg.isVisible());
        QTest::mouseClick(dlg._btn_cancel, Qt::LeftButton);
        QVERIFY(!dlg.isVisible());
        dlg.show_centered(&main);
        settle();
        // The key is sent to the table, so Escape has to work while a child of the dialog receives
        // the keys.
        QTest::keyClick(dlg._table, Qt::Key_Escape);
        QVERIFY(!dlg.isVisible());
        // Two clicks on create and one on confirm; cancelling and Escape must not have added any
        // signal.
        QCOMPARE(ok.count() + create.count(), 3);
        dlg.set_segment_data({});
        QCOMPARE(dlg._table->rowCount(), 0);
    }

    // ---- quick-select pad -----------------------------------------------

    void padButtonsAsData() {
        QuickSelectDialog pad;
        QCOMPARE(pad.windowFlags(), Qt::Tool | Qt::FramelessWindowHint);
        QCOMPARE(pad.minimumSize(), QSize(280, 200));
        QCOMPARE(int(pad._interactive_buttons.size()), 91);
        QCOMPARE(int(pad._flow_widgets.size()), 11);
        // Buttons per row. They add up to the 91 above, so no button is missing from the list that
        // set_controls_enabled works on.
        const int sizes[] = {6, 14, 8, 6, 4, 4, 26, 5, 10, 4, 4};
        for (int i = 0; i < 11; ++i) QCOMPARE(pad._flow_widgets[i]->layout()->count(), sizes[i]);
        // Left out on purpose, since the pad must stay closable while its other buttons are
        // disabled.
        QVERIFY(!pad._interactive_buttons.contains(pad._btn_close));
        QCOMPARE(pad._flow_widgets[9]->parentWidget(), pad._body);
        QCOMPARE(pad._flow_widgets[4]->parentWidget(), pad._left_col);
        QCOMPARE(pad._flow_widgets[5]->parentWidget(), pad._right_col);

        QSignalSpy kw(&pad, &QuickSelectDialog::keyword_clicked);
        QSignalSpy batch(&pad, &QuickSelectDialog::batch_mode_clicked);
        QSignalSpy combo(&pad, &QuickSelectDialog::combo_mode_clicked);
        pad.show();
        // A button is found by row and position; value is the text that its signal must carry, and
        // spy is the one signal expected to fire.
        struct Case {
            int row, index;
            const char* label;
            const char* value;
            QSignalSpy* spy;
            const char* border;
        } cases[] = {
            {0, 0, "香港", "香港", &kw, "#198754"},     {0, 3, "红波", "红波", &kw, "#dc3545"},
            {1, 12, "大", "大", &kw, "#6c757d"},       {3, 2, "大", "大", &kw, "#6f42c1"},
            {6, 0, "合1", "合数1", &kw, "#6c757d"},    {6, 8, "合9", "合数9", &kw, "#6c757d"},
            {6, 9, "合10", "合数十", &kw, "#6c757d"},  {6, 12, "合13", "合数十三", &kw, "#6c757d"},
            {6, 13, "金", "金", &kw, "#0d6efd"},       {7, 4, "4头", "4头", &kw, "#6c757d"},
            {8, 0, "0尾", "0尾", &kw, "#6c757d"},      {8, 9, "9尾", "9尾", &kw, "#6c757d"},
            {9, 2, "三中三三中二", "3in3and3in2", &batch, "#0d6efd"},
            {10, 3, "复式二中二", "combo2in2", &combo, "#198754"},
        };
        for (const Case& c : cases) {
            auto* b = qobject_cast<QPushButton*>(pad._flow_widgets[c.row]->layout()->itemAt(c.index)->widget());
            QVERIFY(b);
            QCOMPARE(b->text(), QString::fromUtf8(c.label));
            // A button that took the focus on a click would pull it away from the field the user
            // is typing in.
            QCOMPARE(b->focusPolicy(), Qt::NoFocus);
            // Its look as painted: the border's colour, the background plain, hovered and pressed.
            const QPoint top(b->width() / 2, 0), inside(b->width() / 2, 2);
            QCOMPARE(painted_pad_button(b, QStyle::State_Raised, top), QColor(c.border));
            QCOMPARE(painted_pad_button(b, QStyle::State_Raised, inside), QColor("#ffffff"));
            // Grey-bordered buttons have darker hover and pressed backgrounds than the coloured
            // ones.
            const bool grey = QLatin1String(c.border) == QLatin1String("#6c757d");
            QCOMPARE(painted_pad_button(b, QStyle::State_MouseOver, inside), QColor(grey ? "#e9ecef" : "#f8f9fa"));
            QCOMPARE(painted_pad_button(b, QStyle::State_Sunken, inside), QColor(grey ? "#dee2e6" : "#e9ecef"));
            const int before = c.spy->count();
            QTest::mouseClick(b, Qt::LeftButton);
            QCOMPARE(c.spy->count(), before + 1);
            // Label and value can differ: 合1 sends 合数1 but 合10 sends 合数十 with a Chinese numeral,
            // and the mode buttons send codes such as combo2in2.
            QCOMPARE(c.spy->last()[0].toString(), QString::fromUtf8(c.value));
        }
        // Each click raised its own spy by one; an equal total shows that no click also fired one
        // of the other two signals.
        QCOMPARE(kw.count() + batch.count() + combo.count(), int(std::size(cases)));
        QVERIFY(pad.isVisible());
        QCOMPARE(QApplication::focusWidget() == nullptr || !pad._interactive_buttons.contains(
                     qobject_cast<QPushButton*>(QApplication::focusWidget())), true);

        // Disabled: grey look, clicks say nothing, the close button works.
        pad.set_controls_enabled(false);
        for (auto* b : pad._interactive_buttons) QVERIFY(!b->isEnabled());
        // This reads the real widget instead of a painted state, at the same point as before:
        // halfway across and 2 px down, just inside the border.
        const QImage on_img = pad._interactive_buttons[0]->grab().toImage();
        QCOMPARE(on_img.pixelColor(on_img.width() / 2, 2), QColor("#f3f4f6"));
        kw.clear();
        QTest::mouseClick(pad._interactive_buttons[0], Qt::LeftButton);
        QCOMPARE(kw.count(), 0);
        QVERIFY(pad._btn_close->isEnabled());
        pad.set_controls_enabled(true);
        QCOMPARE(pad._interactive_buttons[0]->grab().toImage().pixelColor(on_img.width() / 2, 2), QColor("#ffffff"));
        QTest::mouseClick(pad._btn_close, Qt::LeftButton);
        QVERIFY(!pad.isVisible());
        pad.show();
        settle();
        QTest::keyClick(&pad, Qt::Key_Escape);
        QVERIFY(!pad.isVisible());
    }

    void padFitAndCap() {
        QuickSelectDialog pad;
        pad.show();
        // Fits at once instead of waiting for the delayed fit that showing the pad starts.
        pad._fit_to_content();
        const QSize body = pad._natural_body_size;
        QCOMPARE(pad._body->size(), body);
        // The scroll area is as large as its content, so no scroll bar is needed.
        QCOMPARE(pad._scroll->size(), body);
        QVERIFY(pad._fitted && !pad._user_resized);
        QCOMPARE(*pad._fitted_frame_size, pad.size());
        QVERIFY(!pad._scroll->verticalScrollBar()->isVisible());
        const int header = pad._header_wrap->sizeHint().height();
        const QRect area = pad.screen()->availableGeometry();
        // Body width plus 10, capped at 92 percent of the screen, with 280 as the floor that wins
        // over the cap. The height works the same way with header plus 30, 88 percent and 200.
        QCOMPARE(pad.width(), std::max(280, std::min(body.width() + 10, int(area.width() * 0.92))));
        QCOMPARE(pad.height(), std::max(200, std::min(body.height() + header + 30, int(area.height() * 0.88))));
        // Keyword rows at 228 and as tall as their wrapped lines; mode rows on one line.
        for (int i = 0; i < 9; ++i) QCOMPARE(pad._flow_widgets[i]->width(), 228);
        auto* mode = static_cast<FlowLayout*>(pad._flow_widgets[10]->layout());
        // A mode row takes the width it needs for one line, up to 460.
        QCOMPARE(pad._flow_widgets[10]->width(), std::min(460, mode->intrinsic_width()));

        // A small screen caps the first fit (products cut, not rounded); the
        // scroll area stays locked to the whole body, no bars.
        struct Reset {
            ~Reset() { QuickSelectDialog::available_area_for_tests = nullptr; }
        } reset;
        struct Cap {
            QRect area;
            QSize cap;
        } caps[] = {{QRect(0, 0, 640, 480), QSize(588, 422)}, {QRect(0, 0, 300, 240), QSize(276, 211)}};
        // For 640 by 480 the caps are 588.8 and 422.4, cut to 588 and 422. For 300 by 240 they are
        // 276 and 211, and there the width still ends at 280 because the floor comes last.
        for (const Cap& c : caps) {
            QuickSelectDialog::available_area_for_tests = [c] { return std::optional<QRect>(c.area); };
            QuickSelectDialog small;
            small.show();
            small._fit_to_content();
            QCOMPARE(small.size(), QSize(std::max(280, std::min(body.width() + 10, c.cap.width())),
                                         std::max(200, std::min(body.height() + header + 30, c.cap.height()))));
            QVERIFY(small.width() <= std::max(280, c.cap.width()) && small.height() <= c.cap.height());
            // The frame is smaller than the scroll area here, so the content is cropped at the
            // frame's edge instead of getting bars or being wrapped again.
            QCOMPARE(small._scroll->size(), small._natural_body_size);
            QCOMPARE(small._natural_body_size, body);
            QVERIFY(!small._scroll->verticalScrollBar()->isVisible());
            QVERIFY(!small._scroll->horizontalScrollBar()->isVisible());
            QVERIFY(!small._user_resized);
        }
    }

    void padResizeStates() {
        QuickSelectDialog pad;
        pad.show();
        pad._fit_to_content();
        settle();
        // A fit that fired later would undo the sizes set below in the middle of the test.
        QTest::qWait(60);  // the 50 ms deferred fit
        const QSize fitted = *pad._fitted_frame_size;
        // A difference of up to 6 px from the fitted size is not taken for the user's doing; 7 px
        // in one direction, as in the next step, is enough.
        pad.resize(fitted + QSize(6, 6));
        QVERIFY(!pad._user_resized);
        QCOMPARE(pad._scroll->size(), pad._natural_body_size);
        pad.resize(fitted + QSize(7, 0));
        QVERIFY(pad._user_resized);
        pad.resize(fitted);  // stays the user's once switched
        QVERIFY(pad._user_resized);
        // Starts from a fitted pad again so that the height can be tried by itself, this time 7 px
        // smaller.
        pad._fit_to_content();
        pad.resize(fitted + QSize(0, -7));
        QVERIFY(pad._user_resized);
        // Shrunk well below the body: rows wrap to the viewport, bars browse the rest.
        pad.resize(fitted - QSize(200, 120));
        QVERIFY(pad._user_resized);
        const int vw = pad._scroll->viewport()->width();
        QVERIFY2(vw < fitted.width() - 200, qPrintable(QStringLiteral("%1 %2").arg(vw).arg(fitted.width())));
        // Two columns share the viewport after 16 and 6 are taken off: a viewport of 300 gives
        // (300 - 22) / 2 = 139, and no column goes below 120.
        QCOMPARE(pad._flow_widgets[0]->width(), std::max(120, (vw - 16 - 6) / 2));
        QCOMPARE(pad._scroll->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QVERIFY(pad._scroll->verticalScrollBar()->isVisible());

        // Viewport widths: wraps of keyword and mode rows.
        struct W {
            int viewport, col, mode_max;
        } widths[] = {{600, 228, 584}, {300, 139, 284}, {200, 120, 228}, {478, 228, 462}};
        for (const W& w : widths) {
            // Without bars the viewport is as wide as the scroll area, which the check two lines
            // down relies on.
            pad._suppress_scrollbars();
            pad._scroll->setFixedWidth(w.viewport);
            QCOMPARE(pad._scroll->viewport()->width(), w.viewport);
            pad._sync_viewport_layout();
            for (int i = 0; i < 9; ++i) QCOMPARE(pad._flow_widgets[i]->width(), w.col);
            auto* mode = static_cast<FlowLayout*>(pad._flow_widgets[10]->layout());
            QCOMPARE(pad._flow_widgets[10]->width(), std::min(w.mode_max, mode->intrinsic_width()));
            // A narrower row wraps into more lines, so its height has to follow the new width.
            QCOMPARE(pad._flow_widgets[0]->height(),
                     static_cast<FlowLayout*>(pad._flow_widgets[0]->layout())->heightForWidth(w.col));
        }
        // Bars: 2 px over stays off, 3 px over shows.
        pad._scroll->setFixedSize(300, 200);
        // The body is made slightly larger than the viewport in both directions; an excess of 2 px
        // is tolerated, 3 px switches both bars on.
        for (int extra : {2, 3}) {
            const QSize v = pad._scroll->viewport()->size();
            pad._body->setFixedSize(v.width() + extra, v.height() + extra);
            pad._update_scrollbars_for_resize();
            const auto want = extra == 3 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
            QCOMPARE(pad._scroll->verticalScrollBarPolicy(), want);
            QCOMPARE(pad._scroll->horizontalScrollBarPolicy(), want);
        }
        // Hide and show: fitted again, no bars.
        pad.hide();
        pad.show();
        // Showing the pad again drops the user's size at once, and the delayed fit that follows
        // must arrive at the same size as the first one.
        QVERIFY(!pad._user_resized);
        settle();
        QTest::qWait(60);
        QVERIFY(!pad._user_resized);
        QCOMPARE(pad.size(), fitted);
        QVERIFY(!pad._scroll->verticalScrollBar()->isVisible());
    }

    void padDragging() {
        QuickSelectDialog pad;
        // Starts away from the screen's corner and then lets the delayed fit pass, so that the
        // later position checks see the drag alone.
        pad.move(200, 150);
        pad.show();
        pad._fit_to_content();
        settle();
        QTest::qWait(60);
        const QPoint start = pad.pos();
        // The title strip, 3 px inside its left edge: inside the 8 px shell margin
        // the card's coordinates differ from the pad's.
        const QPoint in_strip = pad._header_wrap->mapTo(&pad, QPoint(3, 3));
        QVERIFY(pad._can_drag_from(QPointF(in_strip)));
        QVERIFY(!pad._can_drag_from(QPointF(3, 3)));  // shell margin, outside the card
        QTest::mousePress(pad._header_wrap, Qt::LeftButton, {}, QPoint(3, 3));
        QTest::mouseMove(pad._header_wrap, QPoint(43, 23));
        // The pointer goes from (3, 3) to (43, 23), so the pad has to move by exactly 40 and 20.
        QCOMPARE(pad.pos(), start + QPoint(40, 20));
        QTest::mouseRelease(pad._header_wrap, Qt::LeftButton, {}, QPoint(43, 23));
        // Releasing ends the drag; a position left behind would let the next mouse move carry the
        // pad along.
        QVERIFY(!pad._drag_pos);
        // From the body, or with the right button: no drag armed.
        const QPoint p1 = pad.pos();
        QTest::mousePress(pad._body, Qt::LeftButton, {}, QPoint(2, 2));
        QVERIFY(!pad._drag_pos);
        QTest::mouseRelease(pad._body, Qt::LeftButton, {}, QPoint(2, 2));
        QTest::mousePress(pad._header_wrap, Qt::RightButton, {}, QPoint(5, 5));
        QVERIFY(!pad._drag_pos);
        QTest::mouseRelease(pad._header_wrap, Qt::RightButton, {}, QPoint(5, 5));
        QCOMPARE(pad.pos(), p1);
    }

    // ---- pictures --------------------------------------------------------

    void looks() {
        // Produces pictures for a person to look at. Apart from the pad's resize state, the checks
        // just confirm that each file was written.
        QWidget main;
        main.resize(1100, 900);
        main.show();
        BetErrorProneReviewDialog review(&main);
        bet_keywords::BetKeywordsConfig cfg;
        cfg.error_prone_keywords = {QStringLiteral("各")};
        // One block over two lines with an error and a warning, so the picture shows both hint
        // colours.
        review.show_review(QStringLiteral("张三:01各5\n02,03各10"),
                           multi_options({span(0, 1, QStringLiteral("张三"),
                                               {{QStringLiteral("error"), QStringLiteral("第2行解析失败：未识别的号码")},
                                                {QStringLiteral("warning"), QStringLiteral("易错关键字：各")}})}),
                           cfg, &parser(), &main);
        settle();
        QVERIFY(review.grab().save(look_dir() + "/review_one_block.png"));
        QStringList lines;
        std::vector<ParseIssueSpan> spans;
        for (int i = 0; i < 5; ++i) {
            lines << QStringLiteral("买家%1:01-10各5 澳门特码 12,13,14各20").arg(i) << QStringLiteral("15各3");
            spans.push_back(span(2 * i, 2 * i + 1, QStringLiteral("买家%1").arg(i),
                                 {{QStringLiteral("error"), QStringLiteral("下单内容解析失败，请检查格式")}}));
        }
        review.show_review(lines.join('\n'), multi_options(spans), cfg, &parser(), &main);
        settle();
        QVERIFY(review.grab().save(look_dir() + "/review_five_blocks.png"));
        review.hide();

        MultiSegmentDialog conf(&main);
        multi_segment::MultiSegmentResult r;
        for (int i = 0; i < 4; ++i) {
            multi_segment::BetSegment s;
            if (i) s.customer_name = QStringLiteral("客户%1").arg(i);
            // The third customer alone is missing, matching the list set below, so the picture
            // shows the warning and the create button.
            s.customer_found = i != 2;
            s.content = QStringLiteral("01-10各5\n澳门特码 12,13各20");
            r.segments.push_back(s);
        }
        r.missing_customers = QStringList{QStringLiteral("客户2")};
        for (const QString role : {QStringLiteral("买家"), QStringLiteral("上家")}) {
            conf.set_segment_data(r, role);
            conf.show_centered(&main);
            settle();
            QVERIFY(conf.grab().save(look_dir() + (role == "买家" ? "/confirm_buyer.png" : "/confirm_supplier.png")));
        }
        conf.hide();

        QuickSelectDialog pad;
        pad.show();
        pad._fit_to_content();
        settle();
        QTest::qWait(60);
        QVERIFY(pad.grab().save(look_dir() + "/pad_fitted.png"));
        pad.set_controls_enabled(false);
        QVERIFY(pad.grab().save(look_dir() + "/pad_disabled.png"));
        pad.set_controls_enabled(true);
        // Shrinks the pad far beyond the 6 px tolerance, so the last picture shows the wrapped
        // rows and scroll bars of the user's own size.
        pad.resize(pad.size() - QSize(200, 120));
        QVERIFY(pad._user_resized);
        settle();
        QVERIFY(pad.grab().save(look_dir() + "/pad_user_resized.png"));
    }
};

// Supplies a main that creates the application object before the test class runs; widgets cannot
// be built without one.
QTEST_MAIN(TestBetReviewDialogs)
#include "tst_bet_review_dialogs.moc"
