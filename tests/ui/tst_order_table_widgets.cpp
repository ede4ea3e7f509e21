// The order tables as the operator meets them: the painter's branches by
// pixel colour, the odds editor, action cells, row hover, edit-row hints and
// the copy menu, all through real Qt objects and events.
#include "ui/order_table/order_table.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <memory>

#include "tests/ui/quiet_qpa.h"
#include "ui/panels/floating_panel.h"

using namespace order_table;
using Json = nlohmann::ordered_json;

namespace {

// Handling one event may post another or start a zero timer, so a single pass could stop halfway
// through a chain; three passes let short chains finish.
void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// The event is built by hand and delivered synchronously, so the reaction can be checked right
// after the call and the real pointer plays no part. No button is held, as in plain hovering.
void move_to(QWidget* viewport, QPoint local) {
    QMouseEvent e(QEvent::MouseMove, QPointF(local), QPointF(viewport->mapToGlobal(local)), Qt::NoButton,
                  Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &e);
}

void leave(QWidget* viewport) {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(viewport, &e);
}

// The result tells whether a filter or the widget consumed the request, which the hint tests check
// along with the hint itself.
bool tooltip_at(QWidget* viewport, QPoint local) {
    QHelpEvent e(QEvent::ToolTip, local, viewport->mapToGlobal(local));
    return QApplication::sendEvent(viewport, &e);
}

// The point is in viewport coordinates, the ones the event helpers here expect. It depends on the
// current layout, so it has to be asked for again after a resize or a refill.
QPoint center(QTableWidget* t, int r, int c) { return t->visualRect(t->model()->index(r, c)).center(); }

// Sum of the channel differences, from 0 to 765, with alpha ignored. For example #eff6ff against
// white gives 16 + 9 + 0 = 25.
int distance(QRgb a, const QColor& b) {
    return std::abs(qRed(a) - b.red()) + std::abs(qGreen(a) - b.green()) + std::abs(qBlue(a) - b.blue());
}

// Pixels of `img` inside x in [x0, x1) within `tolerance` of the colour.
int count_near(const QImage& img, const QColor& c, int x0, int x1, int tolerance = 60) {
    // The column range is clamped to the picture, so callers may pass bounds beyond its edges. The
    // default tolerance also takes in pixels that antialiasing has shifted a little from the pure
    // colour.
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = std::max(0, x0); x < std::min(img.width(), x1); ++x)
            if (distance(img.pixel(x, y), c) <= tolerance) ++n;
    return n;
}

// Bounding box of the pixels that differ from the background colour.
QRect ink(const QImage& img, const QColor& bg) {
    // Starts as a null rectangle, and uniting with null gives the other operand. A picture without
    // ink therefore returns QRect(), which callers can compare against directly.
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (distance(img.pixel(x, y), bg) > 90) box |= QRect(x, y, 1, 1);
    return box;
}

// A recent-bets style list: # / name / lottery / content / amount / time / actions.
struct RecentList {
    RecentList() : table(new QTableWidget(0, 7, &window)) {
        auto* lay = new QVBoxLayout(&window);
        lay->addWidget(table);
        setup_order_table_widget(table, {.content_col = 3,
                                         .fixed_cols = {{0, 32}, {1, 120}, {2, lottery_type_column_width()},
                                                        {4, 72}, {5, 72}, {6, 96}},
                                         .stretch_cols = {3},
                                         .lottery_col = 2});
        // The cast gives null if the setup installed another kind of delegate, and paint() would
        // then have nothing to call.
        delegate = qobject_cast<RecentTableDelegate*>(table->itemDelegate());
    }
    void add_row(const QString& name, const QString& type, const QString& lottery, const QString& content,
                 long long id = 0) {
        // Rows are appended, so the first call makes row 0. The default id of 0 gives the lone "×"
        // cell, and a positive id the three-button one.
        const int r = table->rowCount();
        table->insertRow(r);
        table->setItem(r, 0, new QTableWidgetItem(QString::number(r + 1)));
        auto* name_item = new QTableWidgetItem(name);
        mark_customer_name_item(name_item, type);
        table->setItem(r, 1, name_item);
        table->setItem(r, 2, new QTableWidgetItem(lottery));
        auto* content_item = new QTableWidgetItem(content);
        apply_edit_row_hint(content_item, content);
        table->setItem(r, 3, content_item);
        table->setItem(r, 4, new QTableWidgetItem(QStringLiteral("¥ 30.00")));
        table->setItem(r, 5, new QTableWidgetItem(QStringLiteral("08:03:09")));
        table->setCellWidget(r, 6,
                             id > 0 ? create_bet_action_cell(id, content, {}, {}, {})
                                    : create_table_action_cell({{QStringLiteral("×"), QStringLiteral("#dc2626"), {}}}));
        table->setRowHeight(r, RECENT_ROW_HEIGHT);
    }
    // Calls the delegate directly on an off-screen picture of one cell, so a test picks the state
    // and the width without showing a window or really selecting anything. Magenta is no colour of
    // the table: a pixel still magenta afterwards was not painted.
    QImage paint(int r, int c, QStyle::State state, int width = 200) const {
        QImage img(width, RECENT_ROW_HEIGHT, QImage::Format_ARGB32);
        img.fill(Qt::magenta);
        QPainter p(&img);
        QStyleOptionViewItem opt;
        opt.initFrom(table->viewport());
        // The cell starts at the origin, so x positions in the tests count from the cell's left
        // edge whatever the real column's place and width are.
        opt.rect = QRect(0, 0, width, RECENT_ROW_HEIGHT);
        // Replaces the state initFrom() copied from the viewport, so the real focus or activity of
        // the window cannot leak into the picture.
        opt.state = state | QStyle::State_Enabled;
        opt.widget = table;
        opt.font = table->font();
        delegate->paint(&p, opt, table->model()->index(r, c));
        return img;
    }
    // Declared before the table because members are built in declaration order and the table takes
    // the window as its parent. On destruction the window deletes the table, so neither raw
    // pointer below is deleted by hand.
    QWidget window;
    QTableWidget* table;
    RecentTableDelegate* delegate = nullptr;
};

}  // namespace

// A dialog whose odds handler uses its own members.
class OddsDialog : public QWidget {
    Q_OBJECT
public:
    OddsDialog() {
        table = new QTableWidget(this);
        setup_bet_detail_table(table, true);
        fill_bet_detail_rows(table, Json::array({{{"odds", 2}}}));
        // The dialog is also passed as the context object, which ties the handler to its life: an
        // edit that ends while the dialog is being destroyed must not reach the lambda.
        set_odds_commit(
            table,
            [this](QLineEdit* e) {
                // Counts the call instead of touching "seen". By the time the base class deletes
                // the child table, the dialog's own members are already gone.
                if (destroying) {
                    ++late_calls;
                    return;
                }
                seen.push_back(e->text());
            },
            this);
        resize(700, 150);
        table->resize(700, 150);
    }
    // The destructor's body runs before the members and the child widgets are destroyed, so the
    // flag is already set for anything their teardown triggers.
    ~OddsDialog() override { destroying = true; }
    QTableWidget* table;
    std::vector<QString> seen;
    // Both are static because the test reads the counter after the dialog is gone. The flag is not
    // set back, so they serve one dialog per run.
    static inline bool destroying = false;
    static inline int late_calls = 0;
};

// Each slot builds its own tables, sends events to the viewport and then reads cells, style sheets
// or the controllers' members. Slots that need real focus wait for an active window, because the
// odds editor reacts to losing focus; the rest need at most an exposed one.
class TestOrderTableWidgets : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { testsupport::quiet_offscreen_notes(); }
    // Runs after each test, failed ones included. The hook is shared by all controllers and often
    // captures a test's local variables by reference, so it must not stay installed for the next
    // test.
    void cleanup() { _BetDataCopyController::set_menu_exec_hook_for_tests({}); }

    // ---- the painter -----------------------------------------------------

    void selectionBeatsHoverAndColoursEveryCell() {
        RecentList list;
        list.add_row(QStringLiteral("王五"), QStringLiteral("supplier"), QStringLiteral("香港"), QStringLiteral("01"));
        list.add_row(QStringLiteral("赵六"), QStringLiteral("buyer"), QStringLiteral("澳门"), QStringLiteral("02"));
        // Row 0 is hovered throughout the loop, so the selected paintings of that row show which
        // of the two colours wins.
        _set_table_hover_row(list.table, 0);
        const QColor active(ROW_SELECT_BG), inactive(ROW_SELECT_INACTIVE_BG), hover(ROW_HOVER_BG);
        // Every branch: name (1), content (3), lottery (2) and standard (0, 4).
        for (int c : {0, 1, 2, 3, 4}) {
            // Pixel (1, 1) lies in the cell's corner, clear of the text, so it shows the
            // background. Selected with Active gives the strong colour, Selected alone the
            // inactive one.
            QCOMPARE(QColor(list.paint(0, c, QStyle::State_Selected | QStyle::State_Active).pixel(1, 1)), active);
            QCOMPARE(QColor(list.paint(0, c, QStyle::State_Selected).pixel(1, 1)), inactive);
            QCOMPARE(QColor(list.paint(0, c, {}).pixel(1, 1)), hover);         // hovered, not selected
            QCOMPARE(QColor(list.paint(1, c, {}).pixel(1, 1)), QColor(Qt::magenta));  // no fill at all
        }
        // -1 means that no row is hovered, and the cell goes back to having no fill.
        _set_table_hover_row(list.table, -1);
        QCOMPARE(QColor(list.paint(0, 4, {}).pixel(1, 1)), QColor(Qt::magenta));
        // The standard painting draws no selection of its own: its text stays dark.
        const QImage standard = list.paint(0, 4, QStyle::State_Selected | QStyle::State_Active);
        QVERIFY(count_near(standard, QColor(ROW_TEXT_COLOR), 0, 200) > 0);
        // The tolerance of 10 asks for a nearly exact match with the palette's highlight, so even
        // a thin band of the style's own selection would be found.
        QCOMPARE(count_near(standard, QApplication::palette().color(QPalette::Highlight), 0, 200, 10), 0);
    }

    void customerNameHasItsMarkThenTheName() {
        RecentList list;
        list.add_row(QStringLiteral("王五"), QStringLiteral("supplier"), QStringLiteral("香港"), QStringLiteral("01"));
        list.add_row(QStringLiteral("赵六"), QStringLiteral("buyer"), QStringLiteral("香港"), QStringLiteral("01"));
        // The capital letter is the point: the type is matched exactly, so "Buyer" is no buyer and
        // gets no mark.
        list.add_row(QStringLiteral("钱七"), QStringLiteral("Buyer"), QStringLiteral("香港"), QStringLiteral("01"));
        const QFontMetrics fm(list.table->font());
        // The name starts after a left padding of 6, the mark and one space. With a mark 30 wide
        // and a space 4 wide that is x = 40, and the checks split the cell there. Both marks are
        // taken to be as wide as "[上]".
        const int name_x = 6 + fm.horizontalAdvance(QStringLiteral("[上]")) + fm.horizontalAdvance(QLatin1Char(' '));
        const QImage supplier = list.paint(0, 1, QStyle::State_Selected | QStyle::State_Active);
        const QColor orange(SUPPLIER_MARK_COLOR), blue(BUYER_MARK_COLOR), dark(ROW_TEXT_COLOR);
        QVERIFY(count_near(supplier, orange, 6, name_x) > 5);
        QCOMPARE(count_near(supplier, orange, name_x, 200), 0);
        QVERIFY(count_near(supplier, dark, name_x, 200) > 5);
        // The stricter tolerance of 30 keeps the blended edges of the orange mark from counting as
        // dark text, and ending one pixel early leaves room for a glyph that reaches slightly left
        // of its origin.
        QCOMPARE(count_near(supplier, dark, 0, name_x - 1, 30), 0);
        QCOMPARE(count_near(supplier, orange, 0, 6), 0);
        const QImage buyer = list.paint(1, 1, {});
        QVERIFY(count_near(buyer, blue, 6, name_x) > 5);
        QCOMPARE(count_near(buyer, orange, 0, 200), 0);
        // Untagged (any other type): standard text, no mark.
        const QImage plain = list.paint(2, 1, {});
        QCOMPARE(count_near(plain, blue, 0, 200, 30), 0);
        // A name is painted as a name even while editing; other cells are plain white.
        QVERIFY(count_near(list.paint(0, 1, QStyle::State_Editing), orange, 6, name_x) > 5);
        // Editing takes precedence over an active selection: the cell is filled white and its text
        // left out, so nothing of the old value shows around or behind an editor.
        const QImage editing = list.paint(0, 3, QStyle::State_Editing | QStyle::State_Selected | QStyle::State_Active);
        QCOMPARE(ink(editing, Qt::white), QRect());
        QCOMPARE(QColor(editing.pixel(1, 1)), QColor(Qt::white));
    }

    void contentIsOneElidedLineAndLotteryIsCentred() {
        RecentList list;
        // The content holds two breaks of different kinds, so a painter that joined just the first
        // would be caught by the width check below.
        list.add_row(QStringLiteral("王五"), {}, QStringLiteral("待写入"), QStringLiteral("特码\r\n01各10\n02各10"));
        list.add_row(QStringLiteral("王五"), {}, QStringLiteral("香港澳门"),
                     QStringLiteral("特码 01,02,03,04,05,06,07,08,09,10,11,12,13,14,15 各10"));
        const QFontMetrics fm(list.table->font());
        const QImage one_line = list.paint(0, 3, {}, 400);
        const QRect box = ink(one_line, Qt::magenta);
        // Together the checks prove a single line: the ink is no taller than one line of the font,
        // and it is wider than the first two parts, so the part after the second break is on that
        // line too.
        QVERIFY(box.height() <= fm.height());
        QVERIFY(box.left() >= 6);
        QVERIFY(box.width() > fm.horizontalAdvance(QStringLiteral("特码 01各10")));
        const QImage elided = list.paint(1, 3, {}, 120);
        // The text is far wider than 120, so it has to end before the right padding: its last ink
        // column is at most 113.
        QVERIFY(ink(elided, Qt::magenta).right() < 120 - 6);
        const QImage lottery = list.paint(0, 2, {}, 120);
        const QRect lbox = ink(lottery, Qt::magenta);
        // The last pixel column is 119, so 119 - right is the empty space on the right. Ink from
        // 40 to 79 leaves 40 on both sides; the slack of 2 allows for uneven space around the
        // glyphs.
        QVERIFY(std::abs(lbox.left() - (119 - lbox.right())) <= 2);
        // Never elided: four characters in a narrow cell still draw in full.
        const QImage narrow = list.paint(1, 2, {}, 60);
        // The limit is three characters although four are painted, because the picture is 60 wide
        // and the ink's box cannot reach beyond it.
        QVERIFY(ink(narrow, Qt::magenta).width() >= fm.horizontalAdvance(QStringLiteral("香港澳")));
        // A text wider than the cell shows its start, cut, from the left (centred it showed its
        // middle): "甲" then flat strokes, so only its start has tall ink at the left.
        const QString long_text = QStringLiteral("甲") + QString(199, QChar(0x4E00));
        list.add_row(QStringLiteral("王五"), {}, long_text, QStringLiteral("01各5"));
        const QImage cut = list.paint(2, 2, {}, 120);
        // The crop covers the left padding of 4 and the width of the first character. Ink taller
        // than half the ascent must come from "甲", since the flat strokes that follow cannot reach
        // that height.
        const QRect start = ink(cut.copy(0, 0, 4 + fm.horizontalAdvance(QStringLiteral("甲")), cut.height()), Qt::magenta);
        QVERIFY2(start.height() > fm.ascent() / 2, qPrintable(QString::number(start.height())));
        QVERIFY(ink(cut, Qt::magenta).right() <= 119 - 4);
        // The helper returns the text to draw with its alignment. Text that is too wide comes back
        // cut and left-aligned; text that fits comes back unchanged and centred.
        const auto [shown, alignment] = RecentTableDelegate::_lottery_text(fm, long_text, 120);
        QVERIFY(shown.endsWith(QStringLiteral("…")));
        // The ellipsis is one character, so chopping it off leaves the part that was kept, which
        // must be the start of the original. A size above 2 means that at least two real
        // characters remain.
        QVERIFY(long_text.startsWith(shown.chopped(1)));
        QVERIFY(shown.size() > 2);
        QCOMPARE(alignment, Qt::AlignLeft | Qt::AlignVCenter);
        QCOMPARE(RecentTableDelegate::_lottery_text(fm, QStringLiteral("香港"), 120),
                 (std::pair<QString, Qt::Alignment>{QStringLiteral("香港"), Qt::AlignCenter}));
    }

    void singleLineTakesEveryKindOfBreak() {
        // "\r\n" is listed as one break, so it must give one space and not two. The last entries
        // are the control and Unicode separators that also end a line.
        const QString breaks[] = {QStringLiteral("\n"),     QStringLiteral("\r"),     QStringLiteral("\r\n"),
                                  QStringLiteral("\v"),     QStringLiteral("\f"),     QString(QChar(0x1c)),
                                  QString(QChar(0x1d)),     QString(QChar(0x1e)),     QString(QChar(0x85)),
                                  QString(QChar(0x2028)),   QString(QChar(0x2029))};
        for (const QString& b : breaks) {
            QCOMPARE(RecentTableDelegate::_single_line(QStringLiteral("a") + b + QStringLiteral("b")),
                     QStringLiteral("a b"));
            // A break at the very end is dropped, while one at the start still becomes a space.
            // Two breaks in a row give two spaces, because the empty line between them is kept.
            QCOMPARE(RecentTableDelegate::_single_line(QStringLiteral("a") + b), QStringLiteral("a"));
            QCOMPARE(RecentTableDelegate::_single_line(b + QStringLiteral("a")), QStringLiteral(" a"));
            QCOMPARE(RecentTableDelegate::_single_line(QStringLiteral("a") + b + b + QStringLiteral("b")),
                     QStringLiteral("a  b"));
        }
        // Two breaks end this text: the first becomes a space and the last is dropped, which
        // leaves "a ".
        QCOMPARE(RecentTableDelegate::_single_line(QStringLiteral("a\r\n\r\n")), QStringLiteral("a "));
        QCOMPARE(RecentTableDelegate::_single_line(QStringLiteral("\n")), QString());
        // A tab and an ideographic space do not break a line, so they pass through unchanged.
        QCOMPARE(RecentTableDelegate::_single_line(QStringLiteral("a\tb\u3000c")), QStringLiteral("a\tb\u3000c"));
    }

    // ---- the odds editor -------------------------------------------------

    void oneClickOpensTheOddsEditorAndEnterCommitsTrimmed() {
        // What the handler can learn from the editor during a commit: the typed text, and the
        // earlier text and the row, which the editor carries as dynamic properties.
        struct Commit {
            QString before, text;
            int row;
        };
        std::vector<Commit> commits;
        QWidget win;
        auto* lay = new QVBoxLayout(&win);
        auto* t = new QTableWidget;
        auto* other = new QLineEdit;
        lay->addWidget(t);
        lay->addWidget(other);
        setup_bet_detail_table(t, true);
        // The second row has no odds and no id, so it also shows that such a line can be filled
        // in.
        fill_bet_detail_rows(t, Json::array({{{"bet_data", "01"}, {"odds", 1.5}, {"id", 7}}, {{"bet_data", "02"}}}));
        set_odds_commit(t, [&](QLineEdit* e) {
            commits.push_back({e->property("_odds_before").toString(), e->text(), e->property("_odds_row").toInt()});
        });
        // Watches the delegate's own commitData signal: the edit has to go through the view's
        // normal commit as well as through the handler.
        QSignalSpy committed(t->itemDelegate(), &QAbstractItemDelegate::commitData);
        win.resize(700, 200);
        win.show();
        QApplication::setActiveWindow(&win);
        QVERIFY(QTest::qWaitForWindowActive(&win));

        const QModelIndex odds = t->model()->index(0, ODDS_COLUMN);
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, center(t, 0, ODDS_COLUMN));
        auto* editor = qobject_cast<QLineEdit*>(t->indexWidget(odds));
        QVERIFY(editor);
        settle();  // the 0 ms caret step
        QCOMPARE(editor->text(), QStringLiteral("1.5"));
        // The caret stands after the three characters and nothing is selected, so typing adds to
        // the value instead of replacing it. The later key press relies on this: "1.5" and 5 give
        // "1.55".
        QCOMPARE(editor->cursorPosition(), 3);
        QVERIFY(!editor->hasSelectedText());
        QVERIFY(editor->hasFocus());
        QVERIFY(!editor->hasFrame());
        QCOMPARE(editor->alignment(), Qt::AlignCenter);
        QCOMPARE(editor->cursor().shape(), Qt::IBeamCursor);
        QCOMPARE(editor->focusPolicy(), Qt::StrongFocus);
        // No validator and the default length limit: the editor accepts any text, so the commit
        // handler has to cope with text that is not a number.
        QVERIFY(editor->validator() == nullptr);
        QCOMPARE(editor->maxLength(), 32767);
        QCOMPARE(editor->geometry(), t->visualRect(odds));
        QVERIFY(editor->styleSheet().contains(QStringLiteral("border: 1px solid #2563eb;")));
        QCOMPARE(editor->property("_odds_before").toString(), QStringLiteral("1.5"));
        QCOMPARE(editor->property("_odds_row").toInt(), 0);

        // A second click on the open cell keeps the editor and what was typed.
        QTest::keyClick(editor, Qt::Key_5);
        QTest::mouseClick(editor, Qt::LeftButton);
        // Asks for the same cell directly, besides the click. Both must leave the very same widget
        // in place, since a new editor would lose the typed 5.
        _begin_odds_edit(t, 0, ODDS_COLUMN);
        QCOMPARE(t->indexWidget(odds), editor);
        QCOMPARE(editor->text(), QStringLiteral("1.55"));

        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral(" 2 "));
        QTest::keyClick(editor, Qt::Key_Return);
        settle();
        // Enter, then the focus-out of the closing editor: the handler hears both.
        QVERIFY(!commits.empty());
        // The first call sees the text exactly as typed, with its spaces, while the cell ends up
        // with the trimmed "2". A handler that needs a clean value has to trim it itself.
        QCOMPARE(commits[0].text, QStringLiteral(" 2 "));
        for (const Commit& c : commits) {
            // Repeated calls for one edit carry the same earlier text and row, so a handler can
            // recognise them as one change.
            QCOMPARE(c.before, QStringLiteral("1.5"));
            QCOMPARE(c.row, 0);
        }
        QCOMPARE(t->item(0, ODDS_COLUMN)->text(), QStringLiteral("2"));
        // The line's id lives in a role of the odds item, and rewriting the text must not lose it.
        QCOMPARE(t->item(0, ODDS_COLUMN)->data(DETAIL_ID_ROLE).toLongLong(), 7);
        QVERIFY(committed.count() >= 1);

        // Leaving the editor commits too; the text from before the edit survives
        // the view's own rewrite of the cell.
        commits.clear();
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, center(t, 0, ODDS_COLUMN));
        editor = qobject_cast<QLineEdit*>(t->indexWidget(odds));
        QVERIFY(editor);
        settle();
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("3"));
        // Moving the focus to the other field ends the edit without Enter.
        other->setFocus();
        settle();
        QCOMPARE(t->item(0, ODDS_COLUMN)->text(), QStringLiteral("3"));
        QVERIFY(!commits.empty());
        // The earlier text is taken anew when an editor opens: it is now the committed "2", no
        // longer the "1.5" of the first edit.
        for (const Commit& c : commits) QCOMPARE(c.before, QStringLiteral("2"));

        // Other columns open nothing.
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, center(t, 1, 2));
        QVERIFY(!t->indexWidget(t->model()->index(1, 2)));
        QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, center(t, 1, 2));
        QVERIFY(!t->indexWidget(t->model()->index(1, 2)));
    }

    void closingTheDialogWithAnOpenEditorCallsNoHalfDestroyedHandler() {
        // Held by a unique_ptr so the test can destroy the dialog at an exact moment, in the
        // middle of an edit.
        auto dialog = std::make_unique<OddsDialog>();
        dialog->show();
        QApplication::setActiveWindow(dialog.get());
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        QVERIFY(table_odds_commit(dialog->table));
        QTest::mouseClick(dialog->table->viewport(), Qt::LeftButton, {}, center(dialog->table, 0, ODDS_COLUMN));
        auto* editor = qobject_cast<QLineEdit*>(dialog->table->indexWidget(dialog->table->model()->index(0, ODDS_COLUMN)));
        QVERIFY(editor);
        // The focus matters: it is the loss of focus during closing that would end the edit and
        // call the handler. Without it the test would pass without proving anything.
        QVERIFY(editor->hasFocus());
        QTest::keyClicks(editor, QStringLiteral("5"));
        dialog.reset();  // ends the edit by the window's own close: no handler may run now
        settle();
        QCOMPARE(OddsDialog::late_calls, 0);
    }

    // Tries the ways into an edit one after another: click, double click, F2, typing a character
    // and the direct call. Each must leave the cell without a widget.
    void readOnlyTableNeverEdits() {
        QWidget win;
        auto* t = new QTableWidget(&win);
        t->resize(700, 150);
        setup_bet_detail_table(t, false);
        fill_bet_detail_rows(t, Json::array({{{"bet_data", "01"}, {"odds", 1.5}}}));
        win.resize(700, 150);
        win.show();
        QApplication::setActiveWindow(&win);
        QVERIFY(QTest::qWaitForWindowActive(&win));
        const QModelIndex odds = t->model()->index(0, ODDS_COLUMN);
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, center(t, 0, ODDS_COLUMN));
        QVERIFY(!t->indexWidget(odds));
        QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, center(t, 0, ODDS_COLUMN));
        QVERIFY(!t->indexWidget(odds));
        // Key presses act on the current cell, so it has to be set first; otherwise the keys would
        // prove nothing about the odds column.
        t->setCurrentCell(0, ODDS_COLUMN);
        QTest::keyClick(t, Qt::Key_F2);
        QTest::keyClick(t, Qt::Key_7);
        QVERIFY(!t->indexWidget(odds));
        // The function refuses by itself when the table is read-only, so it does not rely on its
        // callers to check.
        _begin_odds_edit(t, 0, ODDS_COLUMN);
        QVERIFY(!t->indexWidget(odds));
        QCOMPARE(t->item(0, ODDS_COLUMN)->text(), QStringLiteral("1.5"));
    }

    void typedOddsSurviveAReparseWithoutEnter() {
        QWidget win;
        auto* lay = new QVBoxLayout(&win);
        auto* t = new QTableWidget;
        lay->addWidget(t);
        setup_bet_detail_table(t, true);
        // The two lines differ in nothing but their bet data and neither has odds, so the carried
        // value can be matched to its line by that field alone.
        const Json lines = Json::array({{{"lottery_type", "香港"}, {"bet_type", "特码"}, {"bet_data", "01"},
                                         {"amount", 10}, {"total", 10}},
                                        {{"lottery_type", "香港"}, {"bet_type", "特码"}, {"bet_data", "02"},
                                         {"amount", 10}, {"total", 10}}});
        fill_parsed_preview_rows(t, lines);
        win.resize(700, 200);
        win.show();
        QApplication::setActiveWindow(&win);
        QVERIFY(QTest::qWaitForWindowActive(&win));
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, center(t, 1, ODDS_COLUMN));
        auto* editor = qobject_cast<QLineEdit*>(t->indexWidget(t->model()->index(1, ODDS_COLUMN)));
        QVERIFY(editor);
        QTest::keyClicks(editor, QStringLiteral("2.50"));
        const CarriedOdds carried = snapshot_detail_odds(t);  // commits the open editor first
        // Rows without odds are not carried, so one entry comes from two rows.
        QCOMPARE(carried.size(), std::size_t{1});
        const Json reordered = Json::array({lines[1], lines[0]});
        // The return value is the sum of the totals, 10 + 10 = 20. The odds follow their line and
        // not their row number: "02" was in row 1, is now in row 0 and keeps its value, shown as
        // "2.5" for the typed "2.50".
        QCOMPARE(fill_parsed_preview_rows(t, reordered, carried), 20.0);
        QCOMPARE(t->item(0, ODDS_COLUMN)->text(), QStringLiteral("2.5"));
        QCOMPARE(t->item(1, ODDS_COLUMN)->text(), QString());
    }

    void closingWhileTheCaretStepIsPendingIsHarmless() {
        auto win = std::make_unique<QWidget>();
        auto* t = new QTableWidget(win.get());
        setup_bet_detail_table(t, true);
        fill_bet_detail_rows(t, Json::array({{{"odds", 2}}}));
        win->show();
        // Opening the editor queues the caret step. settle() is deliberately not called before the
        // window goes, so the step is still waiting when its editor is destroyed.
        _begin_odds_edit(t, 0, ODDS_COLUMN);
        // A QPointer turns null when its object is destroyed, so it can still be asked after the
        // window is gone; a plain pointer could not.
        QPointer<QWidget> editor = t->indexWidget(t->model()->index(0, ODDS_COLUMN));
        QVERIFY(editor);
        win.reset();
        settle();
        QVERIFY(editor.isNull());
    }

    // ---- action cells ----------------------------------------------------

    void actionCellsBindTheirRowAndDropTheSignalArgument() {
        QTableWidget t(2, 1);
        t.setColumnWidth(0, 140);
        std::vector<std::string> calls;
        // A button's clicked signal carries a bool. The handlers must get the id and text bound
        // when the cell was made, not that flag, so the recorded calls contain 42 and never 0 or
        // 1.
        auto on_edit = [&](long long id, const QString& text) {
            calls.push_back("edit " + std::to_string(id) + " " + text.toStdString());
        };
        auto on_detail = [&](long long id) { calls.push_back("detail " + std::to_string(id)); };
        auto on_undo = [&](long long id) { calls.push_back("undo " + std::to_string(id)); };
        t.setCellWidget(0, 0, create_bet_action_cell(42, QStringLiteral("T"), on_edit, on_detail, on_undo));
        t.setCellWidget(1, 0, create_bet_records_action_cell(43, QStringLiteral("U"), on_edit, on_undo));
        t.setRowHeight(0, RECENT_ROW_HEIGHT);
        t.setRowHeight(1, RECENT_ROW_HEIGHT);
        t.resize(200, 120);
        t.show();
        QVERIFY(QTest::qWaitForWindowExposed(&t));
        // Goes through the layout, so the buttons come in the order they appear on the screen. The
        // cast gives null for a layout item that is no button.
        auto buttons_of = [&](int row) {
            QList<QPushButton*> out;
            QLayout* lay = t.cellWidget(row, 0)->layout();
            for (int i = 0; i < lay->count(); ++i) out << qobject_cast<QPushButton*>(lay->itemAt(i)->widget());
            return out;
        };
        const QList<QPushButton*> three = buttons_of(0);
        QCOMPARE(three.size(), 3);
        QCOMPARE(three[0]->text(), QStringLiteral("改"));
        QCOMPARE(three[1]->text(), QStringLiteral("详"));
        QCOMPARE(three[2]->text(), QStringLiteral("×"));
        for (QPushButton* b : three) QTest::mouseClick(b, Qt::LeftButton);
        const QList<QPushButton*> two = buttons_of(1);
        QCOMPARE(two.size(), 2);
        // Clicked in reverse order, so the recorded list shows that each button has its own
        // handler: undo 43 comes before edit 43.
        QTest::mouseClick(two[1], Qt::LeftButton);
        QTest::mouseClick(two[0], Qt::LeftButton);
        QCOMPARE(calls, (std::vector<std::string>{"edit 42 T", "detail 42", "undo 42", "undo 43", "edit 43 U"}));

        QWidget* cell = t.cellWidget(0, 0);
        // The minimum widths fit 28 per button, 2 between buttons, 8 for the side margins and 4
        // more. Three buttons give 84 + 4 + 8 + 4 = 100, two give 70, one gives 40, and an empty
        // cell keeps 12.
        QCOMPARE(cell->minimumWidth(), 100);
        QCOMPARE(t.cellWidget(1, 0)->minimumWidth(), 70);
        // The cell starts without a style sheet of its own. The row hover uses that sheet for its
        // tint and clears it again, so anything put there would be lost.
        QVERIFY(cell->styleSheet().isEmpty());
        for (QPushButton* b : three) {
            QCOMPARE(b->size(), QSize(28, 24));
            QCOMPARE(b->cursor().shape(), Qt::PointingHandCursor);
            QVERIFY(b->toolTip().isEmpty());
        }
        // right() is the last pixel inside the button, hence the - 1. A button at x = 20 ends at
        // 47, and a neighbour at 50 leaves 50 - 47 - 1 = 2 empty pixels.
        QCOMPARE(three[1]->x() - three[0]->geometry().right() - 1, 2);
        // Centred in a cell wider than its minimum, inside the 4 / 2 margins.
        const int left = three[0]->x(), right = cell->width() - three[2]->geometry().right() - 1;
        QVERIFY(left >= 4 && right >= 4);
        QVERIFY(std::abs(left - right) <= 1);
        QVERIFY(three[0]->y() >= 2 && cell->height() - three[0]->geometry().bottom() - 1 >= 2);
        QVERIFY(three[0]->styleSheet().contains(QStringLiteral("#ca8a04")));
        QVERIFY(three[0]->styleSheet().contains(QStringLiteral("#a16207")));

        // No table takes over these two cells, so the test owns them and unique_ptr deletes them.
        std::unique_ptr<QWidget> single(create_table_action_cell({{QStringLiteral("×"), QStringLiteral("#dc2626"), {}}}));
        QCOMPARE(single->minimumWidth(), 40);
        std::unique_ptr<QWidget> none(create_table_action_cell({}));
        QCOMPARE(none->minimumWidth(), 12);
    }

    // ---- row hover -------------------------------------------------------

    void hoverTintsOnlyTheHoveredRowsActionCell() {
        RecentList list;
        // Odd rows get an id and so three buttons, even rows the lone "×", which puts both kinds
        // of action cell under the hover.
        for (int i = 0; i < 8; ++i)
            list.add_row(QStringLiteral("客%1").arg(i), QStringLiteral("buyer"), QStringLiteral("香港"),
                         QStringLiteral("01各10"), i % 2 ? 100 + i : 0);
        list.table->removeCellWidget(3, 6);  // a row without a cell widget is skipped
        auto* hover = new TableRowHoverController(list.table, 6);
        list.window.resize(700, 400);
        list.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list.window));
        // Without mouse tracking Qt sends move events only while a button is held, so hovering
        // would go unnoticed.
        QVERIFY(list.table->hasMouseTracking() && list.table->viewport()->hasMouseTracking());
        QWidget* vp = list.table->viewport();
        const QString tint = QStringLiteral("background:#eff6ff;");
        // Takes the style sheets of the whole action column at once, with "-" for a row that has
        // no widget, so one comparison covers every row.
        auto sheets = [&] {
            QStringList out;
            for (int r = 0; r < list.table->rowCount(); ++r) {
                QWidget* w = list.table->cellWidget(r, 6);
                out << (w ? w->styleSheet() : QStringLiteral("-"));
            }
            return out;
        };
        move_to(vp, center(list.table, 2, 1));
        QCOMPARE(table_hover_row(list.table), 2);
        QCOMPARE(sheets()[2], tint);
        // A marker in an unhovered cell reveals any restyling: a pass over the column would
        // overwrite it, so its survival shows that a move within the same row does no work.
        list.table->cellWidget(4, 6)->setStyleSheet(QStringLiteral("marker"));
        move_to(vp, center(list.table, 2, 4));  // same row: nothing restyled
        QCOMPARE(sheets()[4], QStringLiteral("marker"));
        move_to(vp, center(list.table, 5, 3));
        QCOMPARE(table_hover_row(list.table), 5);
        // A change of row restyles the whole column: row 5 gets the tint, row 2 loses it, and the
        // marker in row 4 is wiped as well.
        QStringList want(8, QString());
        want[3] = QStringLiteral("-");
        want[5] = tint;
        QCOMPARE(sheets(), want);
        // This needs a window taller than its rows; otherwise the point would lie on a row and not
        // below them.
        move_to(vp, QPoint(10, vp->height() - 3));  // blank area below the last row
        QCOMPARE(table_hover_row(list.table), -1);
        want[5].clear();
        QCOMPARE(sheets(), want);
        move_to(vp, center(list.table, 1, 1));
        leave(vp);
        QCOMPARE(table_hover_row(list.table), -1);
        QCOMPARE(hover->_row, -1);
        QCOMPARE(vp->cursor().shape(), Qt::ArrowCursor);

        // A refill brings new cells; -1 leaves them plain until the next move.
        move_to(vp, center(list.table, 1, 1));
        list.table->setCellWidget(1, 6, create_table_action_cell({}));
        // Resetting makes the controller forget its row. If it still held row 1, the next move
        // over that row would count as no change and the new cell would stay without its tint.
        hover->set_hover_row(-1);
        QVERIFY(list.table->cellWidget(1, 6)->styleSheet().isEmpty());
        // A second reset must be harmless, since a refill may happen while no row is hovered.
        hover->set_hover_row(-1);
        move_to(vp, center(list.table, 1, 1));
        QCOMPARE(list.table->cellWidget(1, 6)->styleSheet(), tint);
    }

    void pointerIsAnIBeamOnlyOverEditableOdds() {
        for (bool editable : {true, false}) {
            QTableWidget t;
            setup_bet_detail_table(&t, editable);
            fill_bet_detail_rows(&t, Json::array({{{"bet_data", "01"}, {"odds", 2}}}));
            t.resize(700, 120);
            t.show();
            QVERIFY(QTest::qWaitForWindowExposed(&t));
            move_to(t.viewport(), center(&t, 0, ODDS_COLUMN));
            QCOMPARE(t.viewport()->cursor().shape(), editable ? Qt::IBeamCursor : Qt::ArrowCursor);
            QCOMPARE(table_hover_row(&t), 0);
            move_to(t.viewport(), center(&t, 0, 2));
            QCOMPARE(t.viewport()->cursor().shape(), Qt::ArrowCursor);
            // Goes back over the odds first, so that in the editable table leaving has to turn an
            // I-beam into an arrow and not merely keep one.
            move_to(t.viewport(), center(&t, 0, ODDS_COLUMN));
            leave(t.viewport());
            QCOMPARE(t.viewport()->cursor().shape(), Qt::ArrowCursor);
            QCOMPARE(table_hover_row(&t), -1);
        }
    }

    // ---- hints -----------------------------------------------------------

    void hintPlacementFlipsAndClamps() {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QWidget hint;
        hint.resize(150, 30);
        _place_hint(&hint, area.topLeft() + QPoint(100, 200));
        // With enough room the hint sits 14 to the right of the point and 18 below it: 100 + 14 =
        // 114 and 200 + 18 = 218.
        QCOMPARE(hint.pos(), area.topLeft() + QPoint(114, 218));
        const QPoint corner(area.right() - 20, area.bottom() - 10);
        _place_hint(&hint, corner);
        // Near the corner there are 20 pixels to the right and 10 below, too few for a hint of 150
        // by 30. It flips to the other side on both axes, 8 away from the point.
        QCOMPARE(hint.pos(), corner - QPoint(150 + 8, 30 + 8));
        hint.resize(area.width() + 50, 30);
        _place_hint(&hint, area.topLeft() + QPoint(10, 10));
        // Wider than the screen, the hint fits on neither side, so it is held at the left edge.
        // Vertically there is room, which gives 10 + 18 = 28.
        QCOMPARE(hint.pos(), QPoint(area.left(), area.top() + 28));
    }

    void editRowHintDwellsFollowsRowsAndCancels() {
        // The same steps run in a frameless tool window and in an ordinary one, and the hint has
        // to behave alike in both.
        for (const Qt::WindowFlags flags : {Qt::Tool | Qt::FramelessWindowHint, Qt::WindowFlags(Qt::Window)}) {
            RecentList list;
            list.window.setWindowFlags(flags);
            // The spaces around the content are there on purpose: the hint must show it trimmed.
            list.add_row(QStringLiteral("王五"), QStringLiteral("supplier"), QStringLiteral("香港"),
                         QStringLiteral("  特码 01各10  "), 7);
            list.add_row(QStringLiteral("赵六"), QStringLiteral("buyer"), QStringLiteral("澳门"), QStringLiteral("02"));
            // A tooltip of nothing but spaces must count as empty; the hint over this cell then
            // falls back to the bare heading.
            list.table->item(1, 0)->setToolTip(QStringLiteral("   "));
            new TableRowHoverController(list.table, 6);
            auto* hints = new EditRowHintController(list.table, 6);
            list.window.move(40, 40);
            list.window.resize(700, 200);
            list.window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&list.window));
            QWidget* vp = list.table->viewport();
            QVERIFY(hints->_needs_custom());  // every top-level window passes the bit test

            move_to(vp, center(list.table, 0, 3));
            QVERIFY(hints->_dwell->isActive());
            QCOMPARE(hints->_dwell->interval(), 450);
            QVERIFY(hints->_dwell->isSingleShot());
            QTest::qWait(200);
            move_to(vp, center(list.table, 0, 3) + QPoint(3, 0));  // restarts the countdown
            // After 200 ms of waiting, a countdown that went on would have about 250 of its 450 ms
            // left. More than 300 proves that the move started it again.
            QVERIFY(hints->_dwell->remainingTime() > 300);
            QSignalSpy fired(hints->_dwell, &QTimer::timeout);
            // The long limit is for slow machines; wait() returns as soon as the timer fires.
            QVERIFY(fired.wait(5000));
            QLabel* hint = hints->_hint.data();
            QVERIFY(hint && hint->isVisible());
            QCOMPARE(hint->text(), QStringLiteral("双击编辑\n特码 01各10"));
            // The hint is placed from the last pointer position and not from the cell, with the
            // same offset of 14 and 18 as in the placement test. The window was moved to (40, 40)
            // so that there is room and no flip.
            const QPoint rest = vp->mapToGlobal(center(list.table, 0, 3) + QPoint(3, 0));
            QCOMPARE(hint->pos(), rest + QPoint(14, 18));
            QVERIFY(hint->wordWrap());
            QCOMPARE(hint->maximumWidth(), 420);
            QVERIFY(hint->windowFlags() & Qt::WindowDoesNotAcceptFocus);
            // If the hint took mouse events or the focus, showing it could draw the pointer away
            // from the table, and the leave event that follows would hide it again.
            QVERIFY(hint->testAttribute(Qt::WA_TransparentForMouseEvents));

            move_to(vp, center(list.table, 0, 4));  // same row: stays, first cell's text
            QVERIFY(hint->isVisible());
            QCOMPARE(hint->pos(), rest + QPoint(14, 18));
            move_to(vp, center(list.table, 1, 0));  // another row: hidden, waiting again
            QVERIFY(!hint->isVisible());
            QVERIFY(hints->_dwell->isActive());
            // Called directly so the test need not wait 450 ms again. The timer itself has been
            // proved above.
            hints->_show_hint();  // the countdown's end
            QCOMPARE(hint->text(), QStringLiteral("双击编辑"));  // blank tooltip
            QVERIFY(hint->isVisible());
            leave(vp);
            QVERIFY(!hint->isVisible());
            QVERIFY(!hints->_dwell->isActive());

            move_to(vp, center(list.table, 1, 1));
            QWheelEvent wheel(QPointF(center(list.table, 1, 1)), QPointF(vp->mapToGlobal(center(list.table, 1, 1))),
                              {}, QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            // Scrolling moves other rows under a pointer that stands still, so a waiting hint
            // would appear for the wrong row; the wheel has to cancel it.
            QApplication::sendEvent(vp, &wheel);
            QVERIFY(!hints->_dwell->isActive());

            // The action column and the empty area have no hint and cancel one.
            move_to(vp, center(list.table, 1, 1));
            move_to(vp, center(list.table, 0, 6));
            QVERIFY(!hints->_dwell->isActive());
            // Whether the request is consumed over the empty area is left open; what counts is
            // that no hint is visible afterwards.
            QVERIFY(!tooltip_at(vp, QPoint(10, vp->height() - 3)) || !hint->isVisible());
            QVERIFY(!hint->isVisible());

            // A tooltip request over a hint cell shows at once and is consumed.
            QVERIFY(tooltip_at(vp, center(list.table, 1, 3)));
            QVERIFY(hint->isVisible());
            QCOMPARE(hint->text(), QStringLiteral("双击编辑\n02"));
            tooltip_at(vp, center(list.table, 0, 6));
            // Hiding the window hides the hint and stops the countdown.
            move_to(vp, center(list.table, 1, 3));
            // The move just before starts the countdown, so hiding the window has a running timer
            // to stop. Otherwise the hint would pop up later without its window.
            list.window.hide();
            QVERIFY(!hint->isVisible());
            QVERIFY(!hints->_dwell->isActive());
        }
    }

    void hintShowsMarkupAsPlainText() {
        RecentList list;
        list.add_row(QStringLiteral("王五"), {}, QStringLiteral("香港"), QStringLiteral("x"));
        const QString markup = QStringLiteral("<b>粗</b><img src=\"file:///etc/passwd\">");
        // Setting the tooltip replaces the whole text that apply_edit_row_hint() left on the item.
        // The hint shows a non-blank tooltip as it stands, so no heading is expected here.
        list.table->item(0, 3)->setToolTip(markup);
        auto* hints = new EditRowHintController(list.table, 6);
        list.window.resize(700, 200);
        list.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list.window));
        QVERIFY(tooltip_at(list.table->viewport(), center(list.table, 0, 3)));
        // QLabel by default guesses whether a text is markup and would render this one. Bet text
        // comes from input, so the format has to be fixed to plain text.
        QCOMPARE(hints->_hint->textFormat(), Qt::PlainText);
        QCOMPARE(hints->_hint->text(), markup);
    }

    void destroyingTheTableWhileAHintWaitsShowsNothing() {
        auto list = std::make_unique<RecentList>();
        list->add_row(QStringLiteral("王五"), {}, QStringLiteral("香港"), QStringLiteral("x"));
        // Turns the recent list into a detail table as well, so that the edit hint and the copy
        // hint work on one table and both have something pending when it dies.
        setup_bet_detail_table(list->table, false);
        fill_bet_detail_rows(list->table, Json::array({{{"bet_data", "01,02"}}}));
        new TableRowHoverController(list->table, 6);
        auto* hints = new EditRowHintController(list->table, 6);
        auto* copy = list->table->findChild<_BetDataCopyController*>();
        list->window.resize(700, 200);
        list->window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list->window));
        move_to(list->table->viewport(), center(list->table, 0, 2));
        // A single move starts both countdowns, because the cell lies in the bet data column and
        // also counts for the edit hint.
        QVERIFY(hints->_dwell->isActive() && copy->_dwell->isActive());
        QPointer<QTimer> a(hints->_dwell), b(copy->_dwell);
        hints->_show_hint();
        copy->_show_hint();
        QPointer<QLabel> hint_a(hints->_hint), hint_b(copy->_hint);
        QVERIFY(hint_a && hint_b);
        move_to(list->table->viewport(), center(list->table, 0, 2) + QPoint(0, 1));
        list.reset();
        settle();
        QVERIFY(a.isNull() && b.isNull());
        QVERIFY(hint_a.isNull() && hint_b.isNull());  // the hint windows end with their controllers
        // Looks through the top-level windows for a label still visible, which would catch a hint
        // that outlived its table without being known to either pointer.
        for (QWidget* w : QApplication::topLevelWidgets()) QVERIFY(!(qobject_cast<QLabel*>(w) && w->isVisible()));
    }

    // ---- copy menu -------------------------------------------------------

    void rightClickCopiesTheFullBetText() {
        FloatingPanel panel;
        panel._suppress_deferred_center = true;
        auto* t = new QTableWidget;
        panel._root_layout->addWidget(t);
        // Sees what the copy controller passes on (filters run newest first).
        struct Spy : QObject {
            int releases = 0;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::MouseButtonRelease) ++releases;
                return false;
            }
        } spy;
        // Must come before the setup call: the copy controller's filter is then the newer one and
        // runs first, so the spy sees just what the controller lets through. The spy is declared
        // after the panel and is destroyed before it, which removes the filter.
        t->viewport()->installEventFilter(&spy);
        setup_bet_detail_table(t, false);
        // The text is long enough to be cut in the cell and has spaces at both ends. The clipboard
        // must receive it whole, neither shortened nor trimmed.
        const QString full = QStringLiteral("  特码 01,02,03,04,05,06,07,08,09,10,11,12,13,14,15,16,17,18,19,20 各10  ");
        fill_bet_detail_rows(t, Json::array({{{"bet_data", full.toStdString()}}, {{"bet_data", "   "}}}));
        t->setMinimumSize(700, 200);
        panel._block_outside_dismiss = false;
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));

        int menus = 0;
        QStringList entries;
        QPoint at;
        bool flag_during = false;
        bool choose = true;
        // Stands in for running the menu, which would block in an event loop of its own. It
        // records what the menu offers and the panel's flag at that moment, then answers with the
        // first entry or with no choice.
        _BetDataCopyController::set_menu_exec_hook_for_tests([&](QMenu* menu, const QPoint& p) -> QAction* {
            ++menus;
            entries.clear();
            for (QAction* a : menu->actions()) entries << a->text();
            at = p;
            flag_during = panel._block_outside_dismiss;
            return choose ? menu->actions().value(0) : nullptr;
        });
        QApplication::clipboard()->setText(QStringLiteral("before"));
        QWidget* vp = t->viewport();
        const QPoint on_data = center(t, 0, BET_DATA_COLUMN);
        // A full right click, press and release. Nothing opens inside the release itself; the menu
        // is queued, so the count is still 0 until settle() runs.
        QTest::mousePress(vp, Qt::RightButton, {}, on_data);
        QTest::mouseRelease(vp, Qt::RightButton, {}, on_data);
        QCOMPARE(menus, 0);  // opened after the event in hand
        settle();
        QCOMPARE(menus, 1);
        QCOMPARE(entries, QStringList{QStringLiteral("复制")});
        QCOMPARE(at, vp->mapToGlobal(on_data));
        // While the menu is open the panel must ignore clicks outside itself, or using the menu
        // would dismiss the panel beneath it.
        QVERIFY(flag_during);
        QVERIFY(!panel._block_outside_dismiss);  // restored
        QCOMPARE(QApplication::clipboard()->text(), full);

        // Closing the menu without choosing leaves the clipboard alone.
        choose = false;
        QApplication::clipboard()->setText(QStringLiteral("before"));
        // Starts with the flag already set this time: the old value has to come back, so a plain
        // reset to false afterwards would fail here.
        panel._block_outside_dismiss = true;
        QTest::mouseRelease(vp, Qt::RightButton, {}, on_data);
        settle();
        QCOMPARE(menus, 2);
        QVERIFY(panel._block_outside_dismiss);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));

        // No menu on another column, a blank cell, below the last row, a message row.
        QTest::mouseRelease(vp, Qt::RightButton, {}, center(t, 0, 0));
        QTest::mouseRelease(vp, Qt::RightButton, {}, center(t, 1, BET_DATA_COLUMN));
        QTest::mouseRelease(vp, Qt::RightButton, {}, QPoint(on_data.x(), vp->height() - 2));
        settle();
        QCOMPARE(menus, 2);
        // A span over all seven columns is how a message row looks. The click still lands on the
        // first row, but there is no bet text to copy.
        t->setSpan(0, 0, 1, 7);
        QTest::mouseRelease(vp, Qt::RightButton, {}, on_data);
        settle();
        QCOMPARE(menus, 2);
        t->clearSpans();

        // One click giving a release and a context-menu event opens one menu.
        QTest::mouseRelease(vp, Qt::RightButton, {}, on_data);
        QContextMenuEvent context(QContextMenuEvent::Mouse, on_data, vp->mapToGlobal(on_data));
        // Both events arrive before the queue runs, so two requests could be waiting; the count
        // goes from 2 to 3, not 4.
        QVERIFY(QApplication::sendEvent(vp, &context));  // consumed
        settle();
        QCOMPARE(menus, 3);

        // Left and middle releases pass on, the right one too.
        spy.releases = 0;
        QTest::mouseClick(vp, Qt::LeftButton, {}, on_data);
        QTest::mouseClick(vp, Qt::MiddleButton, {}, on_data);
        QTest::mouseRelease(vp, Qt::RightButton, {}, on_data);
        // The three releases all reach the spy, so the controller watches them without consuming
        // any. Just the right one adds a menu, from 3 to 4.
        QCOMPARE(spy.releases, 3);
        settle();
        QCOMPARE(menus, 4);
        // With this policy Qt delivers right-button presses and releases to the widget itself, and
        // the release is what the controller listens for.
        QCOMPARE(vp->contextMenuPolicy(), Qt::PreventContextMenu);
        QCOMPARE(t->contextMenuPolicy(), Qt::PreventContextMenu);
    }

    void outsideDismissFlagIsRestoredWhenTheMenuFails() {
        FloatingPanel panel;
        panel._suppress_deferred_center = true;
        auto* t = new QTableWidget;
        panel._root_layout->addWidget(t);
        setup_bet_detail_table(t, false);
        panel._block_outside_dismiss = false;
        auto* copy = t->findChild<_BetDataCopyController*>();
        _BetDataCopyController::set_menu_exec_hook_for_tests(
            [&](QMenu*, const QPoint&) -> QAction* { throw std::runtime_error("menu failed"); });
        // The popup is called directly because an exception must not travel through Qt's event
        // dispatch. The flag has to be restored while the stack unwinds, or the panel could no
        // longer be dismissed by an outside click.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, copy->_popup(QStringLiteral("x"), QPoint(5, 5)));
        QVERIFY(!panel._block_outside_dismiss);
    }

    void destroyingTheTableWithAMenuQueuedOpensNothing() {
        auto panel = std::make_unique<FloatingPanel>();
        panel->_suppress_deferred_center = true;
        auto* t = new QTableWidget;
        panel->_root_layout->addWidget(t);
        setup_bet_detail_table(t, false);
        fill_bet_detail_rows(t, Json::array({{{"bet_data", "01,02"}}}));
        t->setMinimumSize(700, 150);
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        // Lives on the test's stack, so the hook can still count safely should the menu open after
        // the panel is gone.
        int menus = 0;
        _BetDataCopyController::set_menu_exec_hook_for_tests([&](QMenu*, const QPoint&) -> QAction* {
            ++menus;
            return nullptr;
        });
        // The release queues the menu, and the panel is destroyed before the queue runs. The
        // waiting call has to disappear with its controller.
        QTest::mouseRelease(t->viewport(), Qt::RightButton, {}, center(t, 0, BET_DATA_COLUMN));
        panel.reset();
        settle();
        QCOMPARE(menus, 0);
    }

    void copyHintDwellsAndAnswersTooltipRequests() {
        QWidget win(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        auto* lay = new QVBoxLayout(&win);
        auto* t = new QTableWidget;
        lay->addWidget(t);
        setup_bet_detail_table(t, false);
        fill_bet_detail_rows(t, Json::array({{{"bet_data", "01,02"}}, {{"bet_data", "03"}}}));
        auto* copy = t->findChild<_BetDataCopyController*>();
        win.move(40, 40);
        win.resize(700, 200);
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        QWidget* vp = t->viewport();
        move_to(vp, center(t, 0, BET_DATA_COLUMN));
        QVERIFY(copy->_dwell->isActive());
        QCOMPARE(copy->_dwell->interval(), 450);
        // Run by hand in place of the 450 ms wait, as in the edit hint test.
        copy->_show_hint();  // the countdown's end
        QLabel* hint = copy->_hint.data();
        QVERIFY(hint && hint->isVisible());
        QCOMPARE(hint->text(), QStringLiteral("右键复制"));
        // The position is taken from the move that started the countdown, with the usual offset of
        // 14 and 18.
        QCOMPARE(hint->pos(), vp->mapToGlobal(center(t, 0, BET_DATA_COLUMN)) + QPoint(14, 18));
        move_to(vp, center(t, 0, BET_DATA_COLUMN) + QPoint(20, 0));  // same row: stays put
        QVERIFY(hint->isVisible());
        move_to(vp, center(t, 1, BET_DATA_COLUMN));
        QVERIFY(!hint->isVisible());
        move_to(vp, center(t, 1, 0));  // off the bet data: cancelled
        QVERIFY(!copy->_dwell->isActive());
        // As with the edit hint, the request may or may not be consumed off the bet data, but no
        // hint may come up.
        QVERIFY(!tooltip_at(vp, center(t, 1, 0)) || !hint->isVisible());
        QVERIFY(!hint->isVisible());
        QVERIFY(tooltip_at(vp, center(t, 1, BET_DATA_COLUMN)));
        QVERIFY(hint->isVisible());
        QTest::mouseRelease(vp, Qt::RightButton, {}, center(t, 1, BET_DATA_COLUMN));
        QVERIFY(!hint->isVisible());  // a right release hides the hint before the menu
        // The release above has already queued a menu. The hook must be in place before settle()
        // runs it, or a real menu would open and block the test.
        _BetDataCopyController::set_menu_exec_hook_for_tests([](QMenu*, const QPoint&) { return nullptr; });
        settle();
        QVERIFY(tooltip_at(vp, center(t, 1, BET_DATA_COLUMN)));
        leave(vp);
        QVERIFY(!hint->isVisible());
        QVERIFY(tooltip_at(vp, center(t, 1, BET_DATA_COLUMN)));
        // The hint is a window of its own and would stay on the screen, so closing the table's
        // window has to hide it too.
        win.close();
        QVERIFY(!hint->isVisible());
    }
};

// The .moc file included after this line holds the meta-object code for both Q_OBJECT classes
// defined here, the odds dialog as well as the test class.
QTEST_MAIN(TestOrderTableWidgets)
#include "tst_order_table_widgets.moc"
