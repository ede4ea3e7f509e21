// Pictures of the order tables, the preview pages and the red marks with
// the application font, for looking at: written as PNG files into
// "look/" beside the test program (or into $TALLIMER_LOOK_DIR).
#include "ui/tabs/bet_entry/bet_preview_html.h"
#include "ui/look/styles.h"
#include "ui/panels/floating_panel.h"
#include "ui/order_table/order_table.h"
#include "ui/look/text_highlight.h"

#include <QApplication>
#include <QDir>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include "tests/ui/quiet_qpa.h"

using namespace order_table;
using Json = nlohmann::ordered_json;

namespace {

// The directory is created on each call, so a caller can write to the returned path at once;
// mkpath also succeeds when it already exists. A variable that is set but empty counts as unset,
// and the fallback path needs a running application object.
QString look_dir() {
    const QString env = qEnvironmentVariable("TALLIMER_LOOK_DIR");
    const QString dir = env.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/look") : env;
    QDir().mkpath(dir);
    return dir;
}

// Fails for a null image as well as for a failed write. QImage::save takes the format from the
// file suffix, so the name has to end in .png to give a PNG.
bool save(const QImage& img, const QString& name) {
    return !img.isNull() && img.save(look_dir() + QLatin1Char('/') + name);
}

// The window's picture with a top-level hint painted where it shows.
QImage with_hint(QWidget* window, QWidget* hint) {
    // grab() renders the window with its child widgets. A hint is a window of its own and would be
    // missing, so it is painted in afterwards.
    QImage img = window->grab().toImage();
    if (hint && hint->isVisible()) {
        QPainter p(&img);
        // A top-level widget's pos() is in screen coordinates, so subtracting the window's origin
        // on the screen gives the place inside the picture. With the origin at (40, 40), a hint at
        // (54, 58) is painted at (14, 18); what reaches past the picture's edge is cut off.
        p.drawPixmap(hint->pos() - window->mapToGlobal(QPoint(0, 0)), hint->grab());
    }
    return img;
}

}  // namespace

// Each slot builds its own widgets, shows them and saves one or more pictures, so none depends on
// what an earlier one left behind. The checks cover exposure, the few steps that must work for the
// picture to mean anything, and the saving; the look itself is judged by eye.
class TestOrderTableLook : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        testsupport::quiet_offscreen_notes();
        styles::setup_app_font(qApp);
    }

    void recentBetsTable() {
        QWidget win;
        auto* lay = new QVBoxLayout(&win);
        auto* t = new QTableWidget(0, 7);
        lay->addWidget(t);
        t->setHorizontalHeaderLabels({QStringLiteral("#"), QStringLiteral("买家/上家"), QStringLiteral("彩种"),
                                      QStringLiteral("内容"), QStringLiteral("金额"), QStringLiteral("时间"),
                                      QStringLiteral("操作")});
        // Column 3 has no fixed width: it stretches over what the six fixed columns leave, so
        // resizing the window changes how much of the content fits.
        setup_order_table_widget(t, {.content_col = 3,
                                     .fixed_cols = {{0, 32}, {1, 96}, {2, lottery_type_column_width()}, {4, 72},
                                                    {5, 72}, {6, action_column_width(3) - 4}},
                                     .stretch_cols = {3},
                                     .lottery_col = 2});
        struct Row {
            const char* name;
            const char* type;
            const char* lottery;
            const char* content;
            const char* amount;
            const char* time;
            long long id;
        };
        // Each row brings a different case: a line break in the content, an ISO time with a "T", a
        // time without a year, content too long for its cell, a negative id and an empty customer
        // type.
        const Row rows[] = {
            {"王五", "supplier", "香港", "特码 01,02,03 各10\n平码 12 各20", "¥ 50.00", "2024-05-01 08:03:09", 11},
            {"赵六", "buyer", "澳门", "三中二 05,06,07 各5", "¥ 15.00", "2024-05-01T09:15:00", 12},
            {"钱七", "buyer", "香港", "特码 01,02,03,04,05,06,07,08,09,10,11,12,13,14,15,16,17,18,19,20 各10",
             "¥ 200.00", "05-01 10:00", 13},
            {"孙八", "supplier", "待写入", "特码 49 各100", "¥ 100.00", "2024-05-01 10:20:00", -4},
            {"周九", "", "澳门", "平特 马 各50", "¥ 50.00", "2024-05-01 10:21:07", 15},
        };
        for (const Row& r : rows) {
            const int i = t->rowCount();
            t->insertRow(i);
            t->setItem(i, 0, new QTableWidgetItem(QString::number(i + 1)));
            auto* name = new QTableWidgetItem(QString::fromUtf8(r.name));
            mark_customer_name_item(name, QString::fromUtf8(r.type));
            t->setItem(i, 1, name);
            t->setItem(i, 2, new QTableWidgetItem(QString::fromUtf8(r.lottery)));
            auto* content = new QTableWidgetItem(QString::fromUtf8(r.content));
            apply_edit_row_hint(content, content->text());
            t->setItem(i, 3, content);
            auto* amount = new QTableWidgetItem(QString::fromUtf8(r.amount));
            amount->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            t->setItem(i, 4, amount);
            t->setItem(i, 5, new QTableWidgetItem(format_bet_time(r.time)));
            // A positive id gets the three-button cell and the row with id -4 the lone "×" button.
            // The handlers stay empty because nothing is clicked here.
            t->setCellWidget(i, 6,
                             r.id > 0 ? create_bet_action_cell(r.id, content->text(), {}, {}, {})
                                      : create_table_action_cell({{QStringLiteral("×"), QStringLiteral("#dc2626"), {}}}));
            t->setRowHeight(i, RECENT_ROW_HEIGHT);
        }
        auto* hover = new TableRowHoverController(t, 6);
        auto* hints = new EditRowHintController(t, 6);
        win.resize(760, 250);
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        QApplication::setActiveWindow(&win);
        // A picture only: X without a window manager may not activate it.
        (void)QTest::qWaitForWindowActive(&win, 1000);
        t->setFocus();
        // Rows count from 0: the second row is selected and the third hovered, so one picture
        // shows both tints next to plain rows.
        t->selectRow(1);
        // Set by hand rather than through a mouse move, so the tint does not depend on where the
        // real pointer is.
        hover->set_hover_row(2);
        QVERIFY(save(win.grab().toImage(), QStringLiteral("recent_bets.png")));
        // The edit hint over the long row.
        QHelpEvent tip(QEvent::ToolTip, t->visualRect(t->model()->index(2, 3)).center(),
                       t->viewport()->mapToGlobal(t->visualRect(t->model()->index(2, 3)).center()));
        // An item view handles help events on its viewport, so the event goes there with a
        // viewport position. sendEvent runs synchronously and returns whether the event was
        // consumed, so the hint is already up when the picture is taken.
        QVERIFY(QApplication::sendEvent(t->viewport(), &tip));
        QVERIFY(save(with_hint(&win, hints->_hint), QStringLiteral("recent_bets_hint.png")));
    }

    void detailTableWithOddsEditorAndHint() {
        FloatingPanel panel;
        panel._suppress_deferred_center = true;
        auto* t = new QTableWidget;
        panel._root_layout->addWidget(t);
        // The second argument makes the odds column editable; without it the click below would
        // open no editor.
        setup_bet_detail_table(t, true);
        // The middle row has null odds and is the one edited, and the last row's bet data is long.
        // The totals agree with amount times count, as in 5 × 190 = 950.
        fill_bet_detail_rows(
            t, Json::array({{{"lottery_type", "香港"}, {"bet_type", "特码"}, {"bet_data", "01,02,03,04,05"},
                             {"amount", 10}, {"count", 5}, {"total", 50}, {"odds", 47.5}, {"id", 1}},
                            {{"lottery_type", "澳门"}, {"bet_type", "平码"}, {"bet_data", "12"}, {"amount", 20},
                             {"count", 1}, {"total", 20}, {"odds", nullptr}, {"id", 2}},
                            {{"lottery_type", "香港"}, {"bet_type", "三中二"},
                             {"bet_data", "05,06,07,08,09,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24"},
                             {"amount", 5}, {"count", 190}, {"total", 950}, {"odds", 1.25}, {"id", 3}}}));
        t->setMinimumSize(680, 170);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QApplication::setActiveWindow(&panel);
        (void)QTest::qWaitForWindowActive(&panel, 1000);  // as above: the clicks go to the widgets themselves
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {},
                          t->visualRect(t->model()->index(1, ODDS_COLUMN)).center());
        // indexWidget() returns the widget open on that cell or null, so the check covers both
        // that an editor opened and that it is a line edit.
        auto* editor = qobject_cast<QLineEdit*>(t->indexWidget(t->model()->index(1, ODDS_COLUMN)));
        QVERIFY(editor);
        // No Enter follows: the editor stays open with its text uncommitted, and so it appears in
        // the picture.
        QTest::keyClicks(editor, QStringLiteral("2.5"));
        auto* copy = t->findChild<_BetDataCopyController*>();
        const QPoint at = t->visualRect(t->model()->index(2, BET_DATA_COLUMN)).center();
        QHelpEvent tip(QEvent::ToolTip, at, t->viewport()->mapToGlobal(at));
        QVERIFY(QApplication::sendEvent(t->viewport(), &tip));
        QVERIFY(save(with_hint(&panel, copy->_hint), QStringLiteral("detail_table.png")));
    }

    void previewPages() {
        // Two recognised bets, a warning and an error go in together, so one page shows the three
        // kinds of line. The parsed data holds totals for the two recognised bets alone.
        const Json lines = Json::array({"【香港】特码 01,02,03 各10 共30", "【澳门】平码 12 各20 共20",
                                        "⚠️ 「合数单」已按属性别名处理", "❌ 无法识别：特马 50"});
        const Json parsed = Json::array({{{"total", 30}}, {{"total", 20}}});
        const QString single = bet_preview_html::build_single_bet_preview_html(QStringLiteral("王五"), lines, parsed);
        // The segments differ in outcome: one with a result and no "success" key, one that
        // succeeded with an empty result and a warning flag, and one that failed and has no
        // customer name.
        const Json segments = Json::array({
            {{"customer_name", "王五"}, {"formatted_results", Json::array({"【香港】特码 01 各10 共10"})},
             {"parsed_data", Json::array({{{"total", 10}}})}},
            {{"customer_name", "赵六"}, {"success", true}, {"empty_warn", true},
             {"formatted_results", Json::array()}, {"error", "该分段未能解析出有效下单明细"}},
            {{"customer_name", ""}, {"success", false}, {"error", "解析服务器忙，请重试"}},
        });
        const QString multi = bet_preview_html::build_multi_bet_preview_html(segments);
        const QString progress = bet_preview_html::build_progress_preview_html(
            {QStringLiteral("正在解析多买家下单…"), QStringLiteral("已完成 3 / 8 段")});
        const std::pair<QString, QString> pages[] = {
            {single, QStringLiteral("preview_single.png")},
            {multi, QStringLiteral("preview_multi.png")},
            {progress, QStringLiteral("preview_progress.png")}};
        // A failed QVERIFY returns from the slot, so the first page that cannot be shown or saved
        // ends the loop and the later ones are not written.
        for (const auto& [html, file] : pages) {
            QTextEdit view;
            view.setReadOnly(true);
            view.setHtml(html);
            view.resize(380, 320);
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            QVERIFY(save(view.grab().toImage(), file));
        }
    }

    void editorWithRedMarks() {
        QTextEdit editor;
        // The emoji takes two UTF-16 units, in QString as in the text cursor, so marks after it on
        // that line depend on positions counted in units rather than in visible characters.
        editor.setPlainText(
            QStringLiteral("王五\n特码 010250 各10\n香港澳门12,13各5\n😀 01050各10\n澳门一码5"));
        // The second fragment does not occur literally: the text has "澳门" between "香港" and the
        // numbers. The last list holds messages, with the offending digits inside a sentence.
        text_highlight::apply_error_highlights_to_text_edit(
            &editor, {QStringLiteral("010250"), QStringLiteral("香港12,13各5"), QStringLiteral("一码")},
            {QStringLiteral("数字50无效"), QStringLiteral("数字串01050长度为奇数")});
        // Three fragments and two messages end in four selections, not five. They are data on the
        // editor, so they can be counted before it is shown.
        QCOMPARE(editor.extraSelections().size(), 4);
        editor.resize(360, 200);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QVERIFY(save(editor.grab().toImage(), QStringLiteral("editor_marks.png")));
    }
};

// QTEST_MAIN supplies main() with the application object. The .moc include after it brings in the
// meta-object code that a Q_OBJECT class defined in a .cpp file needs.
QTEST_MAIN(TestOrderTableLook)
#include "tst_order_table_look.moc"
