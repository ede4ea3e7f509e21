// The system configuration tab's frame: keyword lists and hints, the dual
// keyword cell, the attribute picker, the pages, the tables' width rule,
// the UI-scale row and the shortcuts page.
#include "app/config.h"
#include "tests/services/support_event_wait.h"
#include "tests/support/test_paths.h"
#include "ui/look/display_scale.h"
#include "services/reply_bounds.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/tabs/sysconfig/attribute_multi_select.h"
#include "ui/tabs/sysconfig/config_scroll_page.h"
#include "ui/tabs/sysconfig/dual_keyword_cell.h"
#include "ui/tabs/sysconfig/global_keywords_hint.h"
#include "ui/tabs/sysconfig/keyword_lists.h"
#include "ui/tabs/sysconfig/keyword_table.h"
#include "ui/tabs/sysconfig/row_height_refit.h"
#include "ui/tabs/sysconfig/system_config_tab.h"
#include "ui/widgets/keyword_chip_editor.h"

#include <QAbstractEventDispatcher>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace system_config_tab;
using Json = nlohmann::ordered_json;

namespace {

// Expected lists are compared exactly, so this helper only decodes UTF-8: it neither trims, drops
// blanks nor removes repeats. L({" 大", "小"}) keeps its leading space.
QStringList L(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* s : items) out.append(QString::fromUtf8(s));
    return out;
}

// One turn of the event loop (timers due now included).
void one_turn() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

// The word goes through the editor's own Return handling, so trimming, blank refusal and the
// reserved-word check all apply as they would for a user. setText replaces what the input still
// holds, so an entry refused earlier does not run into the next one.
void type_entry(KeywordChipEditor* e, const QString& text) {
    e->_input->setText(text);
    QTest::keyClick(e->_input, Qt::Key_Return);
}

// Member order matters. The scoped app directory is declared first, so it exists before the tab is
// built and is removed after the tab is gone; statuses likewise outlives the tab that writes to
// it. The status callback captures this, so a harness has to stay where it was constructed.
struct TabHarness {
    testsupport::ScopedAppDir app;
    QStringList statuses;
    std::unique_ptr<SystemConfigTab> tab;
    explicit TabHarness(bool wipe_button = false) {
        tab = std::make_unique<SystemConfigTab>([this](const QString& s) { statuses.append(s); }, nullptr,
                                                wipe_button);
    }
};

}  // namespace

// ---- lists ------------------------------------------------------------------------

TEST(KeywordLists, NormalizeKeepsTextsWholeSkipsNestingAndBlanks) {
    struct Case {
        const char* name;
        Json in;
        QStringList out;
    };
    // Json::array is spelled out for lists because nlohmann turns a braced list of string-first
    // pairs into an object, which is how Json{{"k", 1}} becomes the map case. In the mixed row " 单
    // " is trimmed, the blank, the nested list and the map are dropped, and the number 7 becomes
    // the text "7". Null and empty text give the same empty list.
    const std::vector<Case> cases = {
        {"null", nullptr, {}},
        {"empty text", "", {}},
        {"spaces only, ideographic included", "  \u3000 ", {}},
        {"padded word trimmed, not split", "  大 单 ", L({"大 单"})},
        {"list: padded, blank, nested list, map, number", Json::array({" 单 ", "  ", Json::array({"x"}), Json{{"k", 1}}, 7}),
         L({"单", "7"})},
        {"repeats stay", Json::array({"双", "双"}), L({"双", "双"})},
        {"null inside a list is skipped", Json::array({nullptr, "合"}), L({"合"})},
        {"a lone number", 12, L({"12"})},
    };
    for (const Case& c : cases) EXPECT_EQ(_normalize_kw_items(c.in), c.out) << c.name;
}

TEST(KeywordLists, DedupeAndTextToList) {
    // Words are compared trimmed but returned as they came: " 大" arrives first and keeps its
    // space, the later "大" counts as its repeat, and the two blank entries vanish.
    EXPECT_EQ(_dedupe_keywords(L({" 大", "大", "", "小", "  "})), L({" 大", "小"}));
    EXPECT_EQ(_dedupe_keywords(L({"A", "a"})), L({"A", "a"})) << "case matters";
    // \r\n, a lone \r and a lone \n all end a line. The empty pieces between consecutive breaks
    // are dropped, and trimming also removes the ideographic space after 双.
    EXPECT_EQ(_text_to_list(QStringLiteral("大\r\n 小 \r\r单\n\n  \n双\u3000")), L({"大", "小", "单", "双"}));
    EXPECT_TRUE(_text_to_list(QString()).isEmpty());
    // Splitting does not remove repeats; that is left to _dedupe_keywords, so a caller that wants
    // unique words has to run both.
    EXPECT_EQ(_text_to_list(QStringLiteral("a\na")), L({"a", "a"}));
}

// ---- the hint -----------------------------------------------------------------------

TEST(GlobalKeywordsHint, AHugeListShowsItsFirstWordsCutAndCountsTheRest) {
    QWidget host;
    auto* hint = new _GlobalKeywordsHint(&host);
    host.resize(300, 100);
    host.show();
    Json words = Json::array();
    // The three characters take 9 bytes in UTF-8, so the loop stops after 116509 rounds at 1048581
    // bytes, which is 349527 characters. It stands for one absurdly long keyword at the head of
    // the list.
    const std::string megabyte = [] {
        std::string t;
        while (t.size() < 1024 * 1024) t += "默认词";
        return t;
    }();
    words.push_back(megabyte);
    // Counting the long word there are now 100000 entries, all different, so removing repeats
    // cannot change the count checked below.
    for (int i = 1; i < 100000; ++i) words.push_back("词" + std::to_string(i));
    hint->set_keywords(words);
    ASSERT_TRUE(hint->isVisible());
    // text() is the marked-up string, so the 400 characters above _HINT_CHARS leave room for the
    // span tags, the label and the count of the rest.
    EXPECT_LT(hint->text().size(), _HINT_CHARS + 400) << "the line lays out a bounded text";
    QTextDocument doc;
    doc.setHtml(hint->text());
    const QString shown = doc.toPlainText();
    // The long first word is cut to 200 characters and gets an ellipsis, while short words after
    // it are shown whole.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("默认关键字：") + QString::fromStdString(megabyte).left(200) +
                                 QStringLiteral("… || 词1 || 词2")));
    // The long word is entry 0, so 词99 is the hundredth shown and 100000 - 100 = 99900 words are
    // reported as left out.
    EXPECT_TRUE(shown.endsWith(QStringLiteral("词99 ") + reply_bounds::rest_text(100000 - 100))) << shown.right(40).toStdString();
    // The tool tip carries the first word uncut, all 349527 characters of it, unlike the line
    // itself.
    EXPECT_TRUE(plain_tool_tip::plain_of(hint->toolTip()).startsWith(QString::fromStdString(megabyte) + QStringLiteral(" || 词1")));
    // A short list again: all of it, no count, no tool tip.
    hint->set_keywords(Json::array({"大", "小"}));
    EXPECT_FALSE(hint->text().contains(QStringLiteral("未显示")));
    EXPECT_TRUE(hint->toolTip().isEmpty());
}

TEST(GlobalKeywordsHint, TextEscapesOnlyMarkupAndDedupesUnlessSpacesKept) {
    QWidget host;
    auto* hint = new _GlobalKeywordsHint(&host);
    host.resize(300, 100);
    host.show();
    // " 大 " and "大" are equal once trimmed, so 大 appears once. The < and & become entities, while
    // the double quotes stay as they are, since they mean nothing outside a tag's attributes.
    hint->set_keywords(Json::array({"a<b", "x&\"y\"", " 大 ", "大"}));
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text(), QStringLiteral("<span style=\"color:#9ca3af\">默认关键字：</span><span style=\"color:#6b7280\">"
                                           "a&lt;b || x&amp;\"y\" || 大</span>"));
    QTextDocument doc;
    doc.setHtml(hint->text());
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("默认关键字：a<b || x&\"y\" || 大")) << "shows literally";
    // With the second argument true the two entries stay separate, although both are still shown
    // trimmed.
    hint->set_keywords(Json::array({" 大 ", "大"}), true);
    EXPECT_TRUE(hint->text().contains(QStringLiteral("大 || 大</span>"))) << "repeats shown, trimmed";
    // An empty list has to give back the space as well as hide the label: a minimum height left
    // over from the earlier words would keep a gap above the editor.
    hint->set_keywords(Json::array());
    EXPECT_FALSE(hint->isVisible());
    EXPECT_EQ(hint->minimumHeight(), 0);
    EXPECT_EQ(hint->heightForWidth(300), 0);
    hint->set_keywords(L({"单"}));
    EXPECT_TRUE(hint->isVisible()) << "a later non-empty list shows it again";
    EXPECT_GT(hint->minimumHeight(), 0);
}

TEST(GlobalKeywordsHint, HeightFollowsWidthAndFallsBackTo120) {
    QWidget host;
    auto* hint = new _GlobalKeywordsHint(&host);
    host.resize(400, 200);
    host.show();
    QStringList many;
    for (int i = 0; i < 30; ++i) many.append(QStringLiteral("关键字%1").arg(i));
    hint->set_keywords(many);
    // The text is the same for both widths, so a difference in height can only come from wrapping.
    const int wide = hint->heightForWidth(400);
    const int narrow = hint->heightForWidth(120);
    EXPECT_GT(narrow, wide) << "a narrower width wraps onto more lines";
    // Measured like the label would: a document at width − margins − 4, truncated, + 2.
    QTextDocument doc;
    doc.setDefaultFont(hint->font());
    doc.setHtml(hint->text());
    doc.setTextWidth(1.0);
    // A width of 3 less the 4 of padding is already negative, and QTextDocument takes a negative
    // text width as no wrapping at all. The floor of 1.0 keeps a very narrow hint tall instead of
    // collapsing it to one line.
    EXPECT_EQ(hint->heightForWidth(3), static_cast<int>(doc.size().height()) + 2) << "too narrow lays out at 1.0";
    // A preferred width of 0 keeps a long list of words from pushing its page or table column
    // wider; the hint takes the width it is given and answers with a height.
    EXPECT_EQ(hint->minimumSizeHint().width(), 0);
    EXPECT_EQ(hint->sizeHint().width(), 0);

    _GlobalKeywordsHint lone;
    lone.set_keywords(many);  // no parent, never sized
    // A widget that was never sized may still report Qt's default width, so the expectation
    // follows whatever width() says and uses 120 only when that is 0.
    EXPECT_EQ(lone._wrap_width(), lone.width() > 0 ? lone.width() : 120);
    QWidget parent;
    parent.resize(333, 10);
    // Declared after its parent on the stack, the child is destroyed first and detaches itself, so
    // the parent does not try to delete it.
    _GlobalKeywordsHint child(&parent);
    // With its own width at 0 the hint takes the parent's 333. The orphan below has neither and
    // ends at 120, the last step of the fallback.
    child.resize(0, 0);
    EXPECT_EQ(child._wrap_width(), 333);
    _GlobalKeywordsHint orphan;
    orphan.resize(0, 0);
    EXPECT_EQ(orphan._wrap_width(), 120);
}

// A grey line of several lines stands whole wherever it sits above its
// editor: in a field's section and in a table's keyword cell it is as tall
// as the label needs to draw every line at the width it is given, and the
// editor starts below it.
TEST(GlobalKeywordsHint, SeveralLinesStandWholeAboveTheirEditor) {
    QStringList words;
    for (int i = 0; i < 60; ++i) words.append(QStringLiteral("默认关键字%1").arg(i));
    // What QLabel itself needs to draw its lines at its width.
    const auto whole = [](const _GlobalKeywordsHint* h) { return h->QLabel::heightForWidth(h->width()); };
    // The call qualified with QLabel:: bypasses the hint's own heightForWidth, so the hint is
    // measured against the label's need and not against its own arithmetic. The integer division
    // turns that height into a number of full lines.
    const auto lines = [&](const _GlobalKeywordsHint* h) { return whole(h) / h->fontMetrics().lineSpacing(); };

    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* editor = _keyword_field();
    auto* hint = new _GlobalKeywordsHint;
    _add_keyword_section(layout, QStringLiteral("甲"), editor, QStringLiteral("说明"), hint);
    // The stretch takes up the spare height of the 700-pixel page, so the section is not spread
    // out and its geometry comes from what its parts ask for.
    layout->addStretch();
    page.resize(420, 700);
    page.show();
    // The words arrive after the page is shown, so the hint has to grow inside a layout that has
    // already settled.
    _apply_tenant_global_hint(editor, _json_list(words), hint);
    // The widths go narrower and then wider than the first, so the hint has to gain lines and also
    // give them up again.
    for (const int width : {420, 300, 520}) {
        page.resize(width, 700);
        // Laid out on later turns (the chips come in batches): a loaded
        // machine may need more than a fixed pause.
        testsupport::pump_until([&] {
            return hint->height() >= whole(hint) && hint->geometry().bottom() <= editor->geometry().top();
        });
        SCOPED_TRACE(width);
        // The result of the wait is not asserted; on a timeout the expectations below say which
        // condition failed. At least three lines are required first, because a hint that fits on
        // one line would pass the height checks without proving anything about wrapping.
        ASSERT_GE(lines(hint), 3);
        EXPECT_GE(hint->height(), whole(hint)) << "its last line clipped";
        EXPECT_LE(hint->geometry().bottom(), editor->geometry().top());
    }

    QTableWidget table(1, 2);
    table.resize(700, 500);
    table.setColumnWidth(1, 260);
    table.show();
    auto* cell = new _DualKeywordCell(&table);
    table.setCellWidget(0, 1, cell);
    int ready = 0;
    cell->set_keywords(_json_list(words), Json::array({"自"}), [&] { ++ready; });
    // The filling finishes on later turns of the event loop and reports through the callback, so
    // heights are read only after it has fired.
    ASSERT_TRUE(testsupport::pump_until([&] { return ready == 1; }));
    for (const int width : {260, 200, 340}) {
        table.setColumnWidth(1, width);
        // A plain QTableWidget is not wired to the tab's resize handling, so the refit for the new
        // width is asked for by hand; {1} names the column that holds keyword cells.
        SystemConfigTab::_sync_chip_table_row_heights(&table, {1});
        ASSERT_TRUE(testsupport::pump_until([&] { return _RowHeightRefit::pending(&table) == 0; }));
        const _GlobalKeywordsHint* in_cell = cell->_global_hint;
        testsupport::pump_until([&] {
            return in_cell->height() >= whole(in_cell) &&
                   in_cell->geometry().bottom() <= cell->_tenant_ed->geometry().top();
        });
        SCOPED_TRACE(width);
        ASSERT_GE(lines(in_cell), 3);
        EXPECT_GE(in_cell->height(), whole(in_cell)) << "its last line clipped";
        EXPECT_LE(in_cell->geometry().bottom(), cell->_tenant_ed->geometry().top());
        // Both sides are in viewport coordinates. Row top plus row height is the first pixel below
        // the row, so a cell reaching further would cover the next row or be cut off.
        EXPECT_LE(cell->geometry().bottom(), table.rowViewportPosition(0) + table.rowHeight(0));
    }
}

TEST(KeywordSection, NoteAndHintOnlyWhenGiven) {
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* plain = _keyword_field();
    _add_keyword_section(layout, QStringLiteral("甲"), plain);
    auto* withall = _keyword_field();
    auto* hint = new _GlobalKeywordsHint;
    _add_keyword_section(layout, QStringLiteral("乙"), withall, QStringLiteral("说明"), hint);
    auto boxes = page.findChildren<QGroupBox*>();
    ASSERT_EQ(boxes.size(), 2);
    // Only direct children count, because labels inside the editor would otherwise be taken for a
    // note or a hint.
    EXPECT_EQ(boxes[0]->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).size(), 0);
    EXPECT_EQ(boxes[0]->layout()->count(), 1);
    // The three items are the note, the hint and the editor; the plain section above holds the
    // editor alone, with no empty placeholders.
    EXPECT_EQ(boxes[1]->layout()->count(), 3);
    // The height equals the maximum height, so the editor does not stretch when its section is
    // given more room than it needs.
    EXPECT_EQ(withall->height(), keyword_chip_editor::COMPACT_BOX_HEIGHT + 2);
    EXPECT_EQ(withall->maximumHeight(), keyword_chip_editor::COMPACT_BOX_HEIGHT + 2);
    // Without a hint only the reserved words change.
    _apply_tenant_global_hint(plain, Json::array({" 单 "}));
    // The reserved word was passed as " 单 " and the typed one has no spaces. The refusal shows
    // that reserved words are trimmed before they are compared.
    type_entry(plain, QStringLiteral("单"));
    EXPECT_TRUE(plain->get_keywords().isEmpty());
}

TEST(KeywordField, DefaultsAndTheSpaceKeepingSeparator) {
    // The field is created without a parent, so the test owns it and has to delete it at the end.
    KeywordChipEditor* e = _keyword_field();
    EXPECT_EQ(e->_input->placeholderText(), QStringLiteral("输入后按回车键添加"));
    EXPECT_TRUE(e->_compact);
    EXPECT_FALSE(e->_preserve_spaces);
    // With _preserve_spaces off, an entry of spaces alone adds nothing and " 元 " is stored as "元".
    // The number separator field behaves differently, as the page contents test shows.
    type_entry(e, QStringLiteral("   "));
    type_entry(e, QStringLiteral(" 元 "));
    EXPECT_EQ(e->get_keywords(), L({"元"}));
    delete e;
}

// ---- the dual cell ------------------------------------------------------------------

class DualCellTest : public ::testing::Test {
protected:
    void SetUp() override {
        table.setColumnCount(2);
        table.setRowCount(2);
        table.resize(700, 500);
        // The table is shown before any cell is placed, so cells have a real column width to
        // measure against and isVisible() on their parts is meaningful.
        table.show();
    }
    // setCellWidget hands the cell to the table, which deletes it. Column 1 is the keyword column
    // throughout these tests.
    _DualKeywordCell* place(int row) {
        auto* cell = new _DualKeywordCell(&table);
        table.setCellWidget(row, 1, cell);
        return cell;
    }
    QTableWidget table;
};

TEST_F(DualCellTest, RowHeightWithoutAndWithAWrappedHint) {
    auto* plain = place(0);
    int ready = 0;
    plain->set_keywords(Json::array(), Json::array({"x"}), [&] { ++ready; });
    ASSERT_TRUE(testsupport::pump_until([&] { return ready == 1; }));
    EXPECT_FALSE(plain->_global_hint->isVisible());
    // 96 is the height of a row whose hint is hidden; the sums below add the hint's wrapped height
    // to this same base.
    EXPECT_EQ(table.rowHeight(0), 96);

    auto* hinted = place(1);
    QStringList words;
    for (int i = 0; i < 40; ++i) words.append(QStringLiteral("默认%1").arg(i));
    table.setColumnWidth(1, 500);
    hinted->set_keywords(_json_list(words), Json::array(), [&] { ++ready; });
    ASSERT_TRUE(testsupport::pump_until([&] { return ready == 2; }));
    const int wide = table.rowHeight(1);
    // The hint is measured at _hint_width(500), not at 500, because the cell does not give it the
    // whole column.
    EXPECT_EQ(wide, 96 + hinted->_global_hint->heightForWidth(hinted->_hint_width(500)));
    table.setColumnWidth(1, 200);
    // setColumnWidth alone leaves the row height as it was here. The height can be read right
    // after this call, without turning the event loop, because the row is in view.
    SystemConfigTab::_sync_chip_table_row_heights(&table, {1});
    const int narrow = table.rowHeight(1);
    EXPECT_EQ(narrow, 96 + hinted->_global_hint->heightForWidth(hinted->_hint_width(200)));
    EXPECT_GT(narrow, wide) << "a narrower column wraps the hint onto more lines";
    // The pair is row and column, and (-1, -1) means that the widget is not one of the table's
    // cells.
    EXPECT_EQ(_table_cell_index(&table, &table), std::make_pair(-1, -1));
    EXPECT_EQ(_table_cell_index(&table, hinted), std::make_pair(1, 1));
}

TEST_F(DualCellTest, GlobalWordsRefusedAsTenantEntries) {
    auto* cell = place(0);
    int ready = 0;
    // Only 大 and 小 survive from the global list: " 大 " is trimmed, the blank and the nested list
    // are skipped, and the second 大 is a repeat.
    cell->set_keywords(Json::array({" 大 ", "", Json::array({"no"}), "大", "小"}), Json::array({"单"}), [&] { ++ready; });
    ASSERT_TRUE(testsupport::pump_until([&] { return ready == 1; }));
    EXPECT_TRUE(cell->_global_hint->text().contains(QStringLiteral("大 || 小</span>")));
    // The spy is connected after the fill, so it counts only what the typed word causes.
    QSignalSpy dup(cell->tenant_editor(), &KeywordChipEditor::duplicate_rejected);
    type_entry(cell->tenant_editor(), QStringLiteral("小"));
    ASSERT_EQ(dup.size(), 1);
    EXPECT_EQ(dup[0][0].toString(), QStringLiteral("与默认关键字重复"));
    EXPECT_EQ(cell->tenant_editor()->get_keywords(), L({"单"}));
}

TEST_F(DualCellTest, ASecondFillDuringALongBuildWins) {
    auto* cell = place(0);
    QStringList many;
    for (int i = 0; i < 200; ++i) many.append(QStringLiteral("k%1").arg(i));
    int first = 0, second = 0;
    // The first fill gets its own global word and its own callback, so anything it leaves behind
    // after being replaced can be recognised.
    cell->set_keywords(Json::array({"旧"}), _json_list(many), [&] { ++first; });
    one_turn();
    // The build must still be running at this point; if all the chips were done already, the
    // second fill would interrupt nothing and the checks below would prove little.
    ASSERT_TRUE(cell->tenant_editor()->is_building()) << "200 chips take several turns";
    cell->set_keywords(Json::array({"新"}), Json::array({"a"}), [&] { ++second; });
    // A fixed pause is used because the test has to show that something does not happen: waiting
    // for second alone could end before a late call of the first callback.
    testsupport::pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    // The reserved words must come from the same fill as the chips. Mixing them would refuse words
    // that are no longer global, or accept ones that now are.
    EXPECT_TRUE(cell->tenant_editor()->_in_reserved(QStringLiteral("新")));
    EXPECT_FALSE(cell->tenant_editor()->_in_reserved(QStringLiteral("旧")));
    EXPECT_EQ(cell->tenant_editor()->get_keywords(), L({"a"}));
}

TEST(DualCell, OutsideATableChangesNoRowHeight) {
    _DualKeywordCell lone;
    lone.resize(100, 100);
    // With no table column to ask, the cell measures at its own width.
    EXPECT_EQ(lone._measure_width(), 100);
    lone._sync_table_row_height();  // no table: nothing to do, nothing thrown
    QTableWidget t(1, 1);
    // The cell is a child of the viewport but was not set with setCellWidget, so it has no row.
    // Looking only at the parent would resize a row that is not its own.
    auto* cell = new _DualKeywordCell(t.viewport());
    t.setRowHeight(0, 30);
    cell->_sync_table_row_height();
    EXPECT_EQ(t.rowHeight(0), 30) << "not a cell widget of the table";
}

// ---- the attribute picker ---------------------------------------------------------

namespace {

// tick and press_ok are the input; the other fields are filled in by run_with. The case table
// initialises this struct by position, as in {L({"小"}), false}, so the first two fields have to
// keep their order.
struct DialogScript {
    QStringList tick;    // boxes to click (toggle)
    bool press_ok = true;
    QString error_seen;  // the error label's text after OK
    QStringList listed;
    bool had_hint = false;
    bool closed = false;
};

// The hook stands in for running the dialog, so everything happens inside the click on the
// picker's button and the results are ready when that click returns. The hook is static and holds
// a reference to s, which is why it is cleared before returning; left in place it would outlive
// the script.
void run_with(DialogScript& s, _AttributeMultiSelect& w) {
    _AttributeMultiSelect::set_exec_hook_for_tests([&s](QDialog* dlg) {
        dlg->show();
        // The boxes are recorded before any is clicked, so an asterisk marks a selection the
        // dialog opened with, not one made by the script.
        for (QCheckBox* cb : dlg->findChildren<QCheckBox*>()) s.listed.append(cb->text() + (cb->isChecked() ? "*" : ""));
        for (QLabel* l : dlg->findChildren<QLabel*>())
            if (l->text() == QStringLiteral("请先在「号码属性」子页添加属性名，再回到此处选择。")) s.had_hint = true;
        // The click lands 5 pixels from the left edge, on the indicator. A box stretched across
        // the dialog does not react to a click in the empty space to the right of its text.
        // Clicking toggles, so naming a ticked box unticks it.
        for (QCheckBox* cb : dlg->findChildren<QCheckBox*>())
            if (s.tick.contains(cb->text())) QTest::mouseClick(cb, Qt::LeftButton, {}, QPoint(5, cb->height() / 2));
        auto* box = dlg->findChild<QDialogButtonBox*>();
        if (s.press_ok) {
            QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
            auto* err = dlg->findChild<QLabel*>(QStringLiteral("attributeSelectError"));
            if (err && err->isVisible()) s.error_seen = err->text();
        }
        // The dialog is still open here if OK was refused or not pressed. Escape then cancels it,
        // and closed records that it really went away.
        if (dlg->isVisible()) QTest::keyClick(dlg, Qt::Key_Escape);
        s.closed = !dlg->isVisible();
    });
    QTest::mouseClick(w._btn, Qt::LeftButton);
    _AttributeMultiSelect::set_exec_hook_for_tests(nullptr);
}

}  // namespace

TEST(AttributeMultiSelect, DialogCases) {
    struct Case {
        const char* name;
        QStringList offered;
        QStringList selected;
        int min_count;
        bool validator_refuses;
        DialogScript script;
        QStringList listed;
        QString error;
        QStringList after;
        int changed;
    };
    // In the first row 单 and 大 are named in that order, yet the result is 大, 单, the order offered.
    // In the stale row 旧 is no longer offered but is listed last and ticked, so it stays until the
    // user drops it. A minimum of 0 is treated as 1 as long as there is something to choose.
    const std::vector<Case> cases = {
        {"two ticked, accepted in the list's order", L({"大", "小", "单"}), {}, 2, false, {L({"单", "大"})},
         L({"大", "小", "单"}), {}, L({"大", "单"}), 1},
        {"one of two needed: error and dialog stays", L({"大", "小"}), {}, 2, false, {L({"大"})}, L({"大", "小"}),
         QStringLiteral("请至少选择 2 个属性"), {}, 0},
        {"min 0 counts 1", L({"大", "小"}), {}, 0, false, {{}}, L({"大", "小"}), QStringLiteral("请至少选择 1 个属性"),
         {}, 0},
        {"stale selection listed after, ticked; unticked drops it", L({"大", "小"}), L({"旧", "大"}), 1, false,
         {L({"旧"})}, L({"大*", "小", "旧*"}), {}, L({"大"}), 1},
        {"validator text unchanged, stays open", L({"大", "小"}), {}, 2, true, {L({"大", "小"})}, L({"大", "小"}),
         QStringLiteral("该属性组合已存在"), {}, 0},
        {"unchanged selection still signals", L({"大", "小"}), L({"大", "小"}), 2, false, {{}}, L({"大*", "小*"}), {},
         L({"大", "小"}), 1},
        {"cancel changes nothing", L({"大", "小"}), L({"大"}), 1, false, {L({"小"}), false}, L({"大*", "小"}), {},
         L({"大"}), 0},
        {"nothing offered: hint, OK closes unchanged", {}, {}, 2, false, {{}}, {}, {}, {}, 0},
    };
    for (const Case& c : cases) {
        QWidget host;
        // The picker asks for the offered names through this callback. It refers to c, which lives
        // in the case table longer than the picker does.
        _AttributeMultiSelect w([&] { return c.offered; }, &host, c.min_count,
                                c.validator_refuses ? _AttributeMultiSelect::Validator(
                                                          [](const QStringList&) -> std::optional<QString> {
                                                              return QStringLiteral("该属性组合已存在");
                                                          })
                                                    : _AttributeMultiSelect::Validator{});
        host.show();
        // The selection is set before the spy is attached, so the count covers only what the
        // dialog does.
        w.set_values(c.selected);
        const QString text_before = w._btn->text();
        QSignalSpy changed(&w, &_AttributeMultiSelect::changed);
        // run_with writes its findings into the script, and the case itself is const, so it works
        // on a copy.
        DialogScript s = c.script;
        run_with(s, w);
        EXPECT_EQ(s.listed, c.listed) << c.name;
        EXPECT_EQ(s.error_seen, c.error) << c.name;
        EXPECT_TRUE(s.closed) << c.name;
        // A case with an empty after and no change is compared with the selection it started from;
        // any other case with after. The cancel case lists {"大"} in after, which is also its
        // starting selection.
        EXPECT_EQ(w.get_values(), c.after.isEmpty() && c.changed == 0 ? c.selected : c.after) << c.name;
        EXPECT_EQ(changed.size(), c.changed) << c.name;
        if (c.changed == 0) EXPECT_EQ(w._btn->text(), text_before) << c.name;
        if (c.offered.isEmpty()) EXPECT_TRUE(s.had_hint) << c.name;
    }
}

TEST(AttributeMultiSelect, SetValuesTrimsAndSignalsNothing) {
    _AttributeMultiSelect w([] { return QStringList{}; });
    QSignalSpy changed(&w, &_AttributeMultiSelect::changed);
    w.set_values(L({"  大 ", "", "单"}));
    EXPECT_EQ(w.get_values(), L({"大", "单"}));
    EXPECT_EQ(w._btn->text(), QStringLiteral("大, 单"));
    w.set_values({});
    EXPECT_EQ(w._btn->text(), QStringLiteral("选择属性…"));
    // Setting values from code updates the button text but sends no signal, so filling a row is
    // not mistaken for an edit by the user. Accepting the dialog does signal, even if the choice
    // is the same.
    EXPECT_EQ(changed.size(), 0);
}

// ---- the frame -----------------------------------------------------------------------

TEST(SystemConfigFrame, NinePagesInOrderNothingStarted) {
    testsupport::ScopedAppDir app;
    QStringList statuses;
    // Taken before the tab is built, so the later comparison holds whether or not the directory
    // starts with a config file.
    const auto before = std::filesystem::exists(config::CONFIG_FILE());
    SystemConfigTab tab([&](const QString& s) { statuses.append(s); });
    QStringList titles;
    for (int i = 0; i < tab._inner->count(); ++i) titles.append(tab._inner->tabText(i));
    EXPECT_EQ(titles, L({"生肖配置", "彩票类型", "金额识别", "号码分隔符", "特别关键字", "号码属性", "下单类型", "组合属性",
                         "快捷键查看"}));
    EXPECT_EQ(tab._inner->widget(0), tab._zodiac_page);
    // There are nine pages but only seven entries here: the zodiac page and the shortcuts page are
    // kept apart. An entry's index is therefore one less than its tab index, so 下单类型 is tab 6 and
    // _pages[5].
    ASSERT_EQ(tab._pages.size(), 7);
    QStringList types;
    for (auto* p : tab._pages) types.append(p->save_type);
    EXPECT_EQ(types, L({"lottery_types", "amount_config", "number_separators", "ignore_keywords", "attributes_config",
                        "bet_types", "combo_attributes_config"}));
    // The right margin is wider than the other three, and it belongs to the page's inner form.
    EXPECT_EQ(tab._pages[0]->_form->contentsMargins(), QMargins(3, 3, 14, 3));
    EXPECT_EQ(tab._pages[0]->_form->spacing(), 12);
    EXPECT_EQ(tab._inner->currentIndex(), 0);
    EXPECT_FALSE(tab._loaded || tab._loading || tab._applying);
    EXPECT_TRUE(tab._save_timers.empty() && tab._applied_panels.empty());
    for (QTimer* t : tab.findChildren<QTimer*>())
        if (t->isActive()) {
            // Only the chip editors' own debounce may run; the tab schedules nothing.
            EXPECT_NE(t->parent(), &tab) << "a timer of the tab runs after construction";
        }
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_EQ(std::filesystem::exists(config::CONFIG_FILE()), before) << "building writes no config.json";
    EXPECT_EQ(tab._wipe_login_button, nullptr);
    // Inner page changes before a load do nothing.
    tab._inner->setCurrentIndex(5);
    // With _loaded still false, switching pages must not mark a panel as applied; otherwise a
    // later load could take that page for one already filled.
    EXPECT_TRUE(tab._applied_panels.empty());
    EXPECT_TRUE(statuses.isEmpty());
}

TEST(SystemConfigFrame, PageContents) {
    TabHarness h;
    SystemConfigTab& tab = *h.tab;
    EXPECT_EQ(tab._num_sep->toolTip(), QStringLiteral("分隔符可为单独空格"));
    // The same single space is accepted as a number separator and refused in the amount suffix
    // field further down, so keeping spaces is a setting of the individual field.
    type_entry(tab._num_sep, QStringLiteral(" "));
    type_entry(tab._num_sep, QStringLiteral(","));
    EXPECT_EQ(tab._num_sep->get_keywords(), L({" ", ","})) << "a lone space is a separator";
    type_entry(tab._amt_suf, QStringLiteral(" "));
    EXPECT_TRUE(tab._amt_suf->get_keywords().isEmpty());

    EXPECT_EQ(tab._year_spin->minimum(), 1970);
    EXPECT_EQ(tab._year_spin->maximum(), 2100);
    EXPECT_EQ(tab._year_spin->value(), 2025);
    EXPECT_EQ(tab.btn_year_sync->text(), QStringLiteral("按年份生成生肖与五行并保存"));
    // The way to the grid goes from a sign's box up to its container and takes the second item of
    // that container's layout. Putting another item before the grid would break this lookup and
    // not the page itself.
    auto* grid = qobject_cast<QGridLayout*>(tab._zodiac_boxes.value(QStringLiteral("鼠"))->parentWidget()->layout()
                                                ->itemAt(1)
                                                ->layout());
    ASSERT_NE(grid, nullptr);
    auto pos = [&](const char* sign) {
        int r, c, rs, cs;
        grid->getItemPosition(grid->indexOf(tab._zodiac_boxes.value(QString::fromUtf8(sign))), &r, &c, &rs, &cs);
        return std::make_pair(r, c);
    };
    // The signs fill rows of three: counted from 0, 兔 is 3 and lands at row 3 / 3 = 1, column 0,
    // while 猪 is 11 and lands at row 3, column 2.
    EXPECT_EQ(pos("兔"), std::make_pair(1, 0));
    EXPECT_EQ(pos("猪"), std::make_pair(3, 2));
    EXPECT_EQ(tab._zodiac_kw_edits.size(), 12);
    EXPECT_EQ(tab._wuxing_labels.keys().size(), 5);
    EXPECT_EQ(tab._zodiac_boxes.value(QStringLiteral("马"))->title(), QStringLiteral("马"));

    auto headers = [](QTableWidget* t) {
        QStringList out;
        for (int c = 0; c < t->columnCount(); ++c) out.append(t->horizontalHeaderItem(c)->text());
        return out;
    };
    EXPECT_EQ(headers(tab._attr_table), L({"属性名", "分类", "识别关键字"}));
    EXPECT_EQ(headers(tab._bet_table), L({"类型名", "识别关键字"}));
    EXPECT_EQ(headers(tab._combo_table), L({"属性", "逻辑", "识别关键字"}));
    EXPECT_EQ(tab._attr_table->horizontalHeader()->sectionResizeMode(2), QHeaderView::Stretch);
    EXPECT_EQ(tab._bet_table->horizontalHeader()->sectionResizeMode(1), QHeaderView::Stretch);
    // The combined table's keyword column is Fixed because its widths are computed from the
    // viewport. The other two tables let the header stretch the last column.
    EXPECT_EQ(tab._combo_table->horizontalHeader()->sectionResizeMode(2), QHeaderView::Fixed);
    EXPECT_FALSE(tab._combo_table->verticalHeader()->isVisible() && !tab._combo_table->verticalHeader()->isHidden());
    EXPECT_TRUE(tab._combo_table->verticalHeader()->isHidden());
    EXPECT_FALSE(tab._attr_table->verticalHeader()->isHidden());
    EXPECT_EQ(tab._combo_table->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(tab._attr_table->minimumHeight(), 360);
    // Only the combined-attribute page has add and remove buttons.
    EXPECT_EQ(tab._pages[6]->findChildren<QPushButton*>(QStringLiteral("comboAddButton")).size(), 1);
    EXPECT_TRUE(tab._pages[4]->findChildren<QPushButton*>().isEmpty());
}

TEST(SystemConfigFrame, ComboWidthRule) {
    struct Case {
        int vw, attr, logic, kw;
    };
    // The rows fit 12% for the attribute, 8% but at least 52 for the logic, and for the keywords
    // the smaller of 80% and what is left. At 500 the logic takes 52 instead of 40, leaving 388.
    // At 1234 the parts are 148, 98 and 987, one pixel short of the total because each is rounded
    // down. At 50 the remainder would be -8 and is held at 0.
    for (const Case& c : std::vector<Case>{{1000, 120, 80, 800}, {800, 96, 64, 640}, {650, 78, 52, 520},
                                          {500, 60, 52, 388}, {100, 12, 52, 36}, {50, 6, 52, 0}, {1234, 148, 98, 987}}) {
        const ComboWidths w = _combo_column_widths(c.vw);
        EXPECT_EQ(w.attr, c.attr) << c.vw;
        EXPECT_EQ(w.logic, c.logic) << c.vw;
        EXPECT_EQ(w.keyword, c.kw) << c.vw;
    }
    // Through the viewport's resize; a width of 0 changes nothing.
    TabHarness h;
    SystemConfigTab& tab = *h.tab;
    // 33 is a marker: if the rule ran for a viewport of width 0, this value would be overwritten.
    tab._combo_table->setColumnWidth(0, 33);
    tab._combo_table->viewport()->resize(0, 100);
    tab._update_combo_column_widths();
    EXPECT_EQ(tab._combo_table->columnWidth(0), 33);
    tab._combo_table->viewport()->resize(1000, 300);
    QResizeEvent ev(QSize(1000, 300), QSize(0, 100));
    // The event is handed to the filter directly, so the result does not depend on when Qt
    // delivers the resize. Returning true would keep the viewport from handling its own resize.
    EXPECT_FALSE(tab.eventFilter(tab._combo_table->viewport(), &ev)) << "the filter passes every event on";
    EXPECT_EQ(tab._combo_table->columnWidth(0), 120);
    EXPECT_EQ(tab._combo_table->columnWidth(1), 80);
    EXPECT_EQ(tab._combo_table->columnWidth(2), 800);
}

TEST(SystemConfigFrame, RowHeightsRefitOnTheTurnAfterAColumnResize) {
    TabHarness h;
    SystemConfigTab& tab = *h.tab;
    tab.resize(1280, 780);
    tab.show();
    // The attribute table is on tab 5, and only the current page gets laid out, so it has to be
    // selected before column widths mean anything.
    tab._inner->setCurrentIndex(5);
    QTableWidget* t = tab._attr_table;
    t->setRowCount(1);
    auto* cell = new _DualKeywordCell(t);
    t->setCellWidget(0, _ATTR_COL_KEYWORD, cell);
    QStringList words;
    for (int i = 0; i < 60; ++i) words.append(QStringLiteral("默认词%1").arg(i));
    bool ready = false;
    cell->set_keywords(_json_list(words), Json::array(), [&] { ready = true; });
    ASSERT_TRUE(testsupport::pump_until([&] { return ready; }));
    // Any refit started by the filling gets time to finish, so before is a settled height.
    testsupport::pump_for(std::chrono::milliseconds(20));
    const int before = t->rowHeight(0);
    // Widen the first column: the stretched keyword column narrows.
    t->horizontalHeader()->resizeSection(0, 700);
    const int inside = t->rowHeight(0);
    one_turn();
    const int after = t->rowHeight(0);
    EXPECT_GT(after, before) << "narrower keyword column, taller hint";
    // The column width is read back from the table because the stretch decides it; the test sets
    // only the first column.
    EXPECT_EQ(after, 96 + cell->_global_hint->heightForWidth(cell->_hint_width(t->columnWidth(2))));
    (void)inside;
}

// Only the cells of the rows in view stand (and the one being typed in); the
// others are hidden, yet their rows keep the height their words need.
TEST(SystemConfigFrame, TablesPlaceOnlyTheCellsInView) {
    TabHarness h;
    SystemConfigTab& tab = *h.tab;
    for (QTableWidget* t : {tab._attr_table, tab._bet_table, tab._combo_table})
        EXPECT_TRUE(qobject_cast<_KeywordTable*>(t));

    // The tab's tables are only checked for their type; the placing is tested on a table of its
    // own, whose size and row count the test controls.
    _KeywordTable t(60, 2);
    t.resize(700, 400);
    t.setColumnWidth(1, 500);
    t.show();
    QStringList words;
    for (int i = 0; i < 30; ++i) words.append(QStringLiteral("默认词%1").arg(i));
    int ready = 0;
    std::vector<_DualKeywordCell*> cells;
    for (int r = 0; r < t.rowCount(); ++r) {
        auto* cell = new _DualKeywordCell(&t);
        t.setCellWidget(r, 1, cell);
        cell->set_keywords(_json_list(words), Json::array({"甲", "乙"}), [&] { ++ready; });
        cells.push_back(cell);
    }
    ASSERT_TRUE(testsupport::pump_until([&] { return ready == t.rowCount(); }));
    testsupport::pump_for(std::chrono::milliseconds(20));

    // The rows in view are widened by _ROWS_BEYOND_VIEW at each end and clamped to the table.
    // rowAt gives -1 below the last row, so the sum relies on there being enough rows to fill the
    // viewport, which 60 hinted rows do.
    auto in_view = [&](int r) {
        const int first = std::max(0, t.rowAt(0) - _KeywordTable::_ROWS_BEYOND_VIEW);
        const int last = std::min(t.rowCount() - 1, t.rowAt(t.viewport()->height() - 1) + _KeywordTable::_ROWS_BEYOND_VIEW);
        return r >= first && r <= last;
    };
    // isHidden is used because it tells whether the cell itself was hidden, whatever its parents
    // do. The upper bound of 10 catches a table that shows too many cells even if in_view were to
    // agree with it.
    auto check = [&](const char* when) {
        int shown = 0;
        for (int r = 0; r < t.rowCount(); ++r) {
            EXPECT_EQ(!cells[r]->isHidden(), in_view(r)) << when << ": row " << r;
            if (in_view(r)) {
                ++shown;
                EXPECT_EQ(cells[r]->geometry(), t.visualRect(t.model()->index(r, 1))) << when << ": row " << r;
            }
        }
        EXPECT_GT(shown, 0) << when;
        EXPECT_LT(shown, 10) << when;
    };
    check("filled");
    // All rows hold the same words, so the height worked out from the first cell is the right one
    // for row 59 too.
    const int hinted = 96 + cells[0]->_global_hint->_text_height(cells[0]->_hint_width(t.columnWidth(1)));
    EXPECT_GT(hinted, 96);
    EXPECT_EQ(t.rowHeight(0), hinted);
    EXPECT_TRUE(cells[59]->isHidden());
    EXPECT_EQ(t.rowHeight(59), hinted) << "a hidden cell measures its words all the same";

    // Scrolled to the end: the last rows stand in their places, the first go.
    cells[0]->tenant_editor()->_input->setFocus();
    // Focus may arrive late from the window system, and the cell is kept only while it has focus,
    // so the scroll has to wait for it.
    ASSERT_TRUE(testsupport::pump_until([&] { return cells[0]->tenant_editor()->_input->hasFocus(); }));
    t.verticalScrollBar()->setValue(t.verticalScrollBar()->maximum());
    one_turn();
    // The loop starts at 1: row 0 is out of view but its input has the focus, and it is checked
    // separately below.
    for (int r = 1; r < t.rowCount(); ++r)
        EXPECT_EQ(!cells[r]->isHidden(), in_view(r)) << "scrolled: row " << r;
    EXPECT_TRUE(in_view(59));
    EXPECT_EQ(cells[59]->geometry(), t.visualRect(t.model()->index(59, 1)));
    // 乙 is the second chip and must share the first line with 甲. Chips still laid out for the
    // width of a hidden cell could have pushed it onto a second line.
    EXPECT_EQ(cells[59]->tenant_editor()->_compact_body->row_of(1), 0)
        << "chips built while hidden are laid out again at the width the cell is shown with";
    EXPECT_FALSE(cells[0]->isHidden()) << "the cell being typed in stays";
    EXPECT_TRUE(cells[0]->tenant_editor()->_input->hasFocus());

    // A narrower keyword column re-fits every row, shown or not.
    cells[0]->tenant_editor()->_input->clearFocus();
    t.setColumnWidth(1, 250);
    // The table is still scrolled to the end, so row 59 is in view and its cell follows the new
    // column width; hidden cells give no such sign.
    ASSERT_TRUE(testsupport::pump_until([&] { return cells[59]->width() == t.visualRect(t.model()->index(59, 1)).width(); }));
    // The cell is narrower than its column because visualRect leaves out the grid line.
    EXPECT_LT(cells[59]->width(), 250);
    SystemConfigTab::_sync_chip_table_row_heights(&t, {1});
    ASSERT_TRUE(testsupport::pump_until([&] { return _RowHeightRefit::pending(&t) == 0; }));
    one_turn();
    const int narrow = 96 + cells[0]->_global_hint->_text_height(cells[0]->_hint_width(250));
    EXPECT_GT(narrow, hinted);
    EXPECT_EQ(t.rowHeight(0), narrow);
    // Row 59 is in view and row 0 is not, so the pair shows that the refit reaches both kinds of
    // row.
    EXPECT_EQ(t.rowHeight(59), narrow);
    check("narrowed");
    EXPECT_TRUE(cells[0]->isHidden()) << "out of view once it holds no focus";
}

// After the keyword column's width changed, the rows in view take their new
// heights at once and the others over the next turns; a row scrolled to
// before the pass came to it is measured as it comes into view, and a newer
// width starts the pass again, so every row ends at the last width's height.
TEST(SystemConfigFrame, RowsInViewRefitAtOnceTheRestInStepsNoneLeftWrong) {
    _KeywordTable t(200, 2);
    t.resize(700, 400);
    t.setColumnWidth(1, 500);
    t.show();
    std::vector<_DualKeywordCell*> cells;
    int ready = 0;
    for (int r = 0; r < t.rowCount(); ++r) {
        QStringList words;
        // Rows of different lengths wrap onto different numbers of lines.
        for (int i = 0; i < 10 + r % 30; ++i) words.append(QStringLiteral("默认词%1").arg(i));
        auto* cell = new _DualKeywordCell(&t);
        t.setCellWidget(r, 1, cell);
        cell->set_keywords(_json_list(words), Json::array({"甲"}), [&] { ++ready; });
        cells.push_back(cell);
    }
    ASSERT_TRUE(testsupport::pump_until([&] { return ready == t.rowCount(); }));
    ASSERT_TRUE(testsupport::pump_until([&] { return _RowHeightRefit::pending(&t) == 0; }));
    // This computes a row's proper height at a given column width directly from its words, so it
    // can be asked for rows the pass has not reached.
    auto wanted = [&](int r, int width) {
        return std::max(_TABLE_CHIP_ROW_HEIGHT, 96 + cells[r]->_global_hint->_text_height(cells[r]->_hint_width(width)));
    };
    // Unlike the previous test, only rows that really touch the viewport count here, without the
    // extra ones beyond it. The list is built from the current row positions, so it has to be
    // asked again after a resize or a scroll.
    auto in_view = [&] {
        std::vector<int> rows;
        for (int r = std::max(0, t.rowAt(0)); r >= 0 && r < t.rowCount() && t.rowViewportPosition(r) < t.viewport()->height(); ++r)
            rows.push_back(r);
        return rows;
    };
    // Row 190 has 10 + 190 % 30 = 20 words and lies far below the first screen, so the pass that
    // starts at the top has not come to it when it is checked.
    const int far = 190;
    const int far_before = t.rowHeight(far);

    t.setColumnWidth(1, 250);
    SystemConfigTab::_sync_chip_table_row_heights(&t, {1});
    ASSERT_FALSE(in_view().empty());
    // No turn of the event loop runs between the sync call and these checks, so the heights must
    // have been set inside the call.
    for (int r : in_view()) EXPECT_EQ(t.rowHeight(r), wanted(r, 250)) << "in view at once: row " << r;
    EXPECT_GT(_RowHeightRefit::pending(&t), 0) << "the rest is left for later turns";
    EXPECT_EQ(t.rowHeight(far), far_before) << "not measured yet";
    // This guards the check above: if the row needed the same height at both widths, finding it
    // unchanged would not show that it was left for later.
    EXPECT_NE(wanted(far, 250), far_before);

    // Scrolled there before the pass came to it: measured as it comes into view.
    t.scrollTo(t.model()->index(far, 1), QAbstractItemView::PositionAtTop);
    // Still no turn of the event loop since the resize, so these heights come from the scrolling
    // itself and not from the pass.
    for (int r : in_view()) EXPECT_EQ(t.rowHeight(r), wanted(r, 250)) << "scrolled to: row " << r;

    // A newer width while the pass runs: it starts again at that width.
    one_turn();
    t.setColumnWidth(1, 400);
    SystemConfigTab::_sync_chip_table_row_heights(&t, {1});
    ASSERT_TRUE(testsupport::pump_until([&] { return _RowHeightRefit::pending(&t) == 0; }));
    for (int r = 0; r < t.rowCount(); ++r) EXPECT_EQ(t.rowHeight(r), wanted(r, 400)) << "once the steps end: row " << r;
}

TEST(SystemConfigFrame, ScaleRowStoresOnlyRealChanges) {
    testsupport::ScopedAppDir app;
    // The scale is stored as text, not as a number, and the tab has to show the matching item when
    // it is built, without reporting a save.
    config::save_config(Json{{"ui_scale", "150"}});
    QStringList statuses;
    {
        SystemConfigTab tab([&](const QString& s) { statuses.append(s); }, nullptr, true);
        ASSERT_NE(tab._wipe_login_button, nullptr);
        auto* row = qobject_cast<QHBoxLayout*>(tab.layout()->itemAt(0)->layout());
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->itemAt(0)->widget(), tab._wipe_login_button) << "the red button comes first";
        EXPECT_EQ(tab._wipe_login_button->text(), QStringLiteral("设置清空登录密码"));
        EXPECT_EQ(tab._scale_combo->currentText(), QStringLiteral("大 150%"));
        EXPECT_TRUE(statuses.isEmpty());
        // The file's time stamp shows whether anything was written, even if the content would have
        // been the same.
        const auto stamp = std::filesystem::last_write_time(config::CONFIG_FILE());
        tab._scale_combo->setCurrentIndex(tab._scale_combo->currentIndex());  // the item already shown
        EXPECT_EQ(std::filesystem::last_write_time(config::CONFIG_FILE()), stamp);
        EXPECT_TRUE(statuses.isEmpty());
        tab._scale_combo->setCurrentIndex(tab._scale_combo->findText(QStringLiteral("较大 125%")));
        // The value is read back through load_config, so this checks the stored setting and not
        // just what the combo box shows.
        EXPECT_EQ(config::load_config().value("ui_scale", ""), "125");
        EXPECT_EQ(statuses, QStringList{QStringLiteral("界面比例已保存，重新启动客户端后生效")});
    }
    {
        // With the file gone the scale falls back to following the screen. This tab is also built
        // without the wipe button, so the row starts with its label.
        std::filesystem::remove(config::CONFIG_FILE());
        SystemConfigTab tab([&](const QString& s) { statuses.append(s); });
        EXPECT_EQ(tab._scale_combo->currentText(), QStringLiteral("跟随屏幕"));
        auto* row = qobject_cast<QHBoxLayout*>(tab.layout()->itemAt(0)->layout());
        auto* first = qobject_cast<QLabel*>(row->itemAt(0)->widget());
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->text(), QStringLiteral("界面比例"));
    }
}

TEST(SystemConfigFrame, UnwritableConfigIsReportedNotClaimedSaved) {
    testsupport::ScopedAppDir app;
    QStringList statuses;
    // The tab is built before the folder takes the file's place, so construction runs normally and
    // only the later save meets the obstacle. The folder holds another folder, and a rename cannot
    // replace a directory that is not empty.
    SystemConfigTab tab([&](const QString& s) { statuses.append(s); });
    // A folder in the file's place: the rename that replaces it fails (also as root).
    std::filesystem::create_directories(config::CONFIG_FILE() / "keep");
    tab._scale_combo->setCurrentIndex(tab._scale_combo->findData(QStringLiteral("175")));
    ASSERT_EQ(statuses.size(), 1);
    // The wording of the failure message is left open; what counts is that exactly one message
    // comes, that it has text, and that it is not the one claiming success.
    EXPECT_NE(statuses[0], QStringLiteral("界面比例已保存，重新启动客户端后生效"));
    EXPECT_FALSE(statuses[0].isEmpty());
}

TEST(SystemConfigFrame, ShortcutsTable) {
    TabHarness h;
    QTableWidget* t = h.tab->_shortcuts_table;
    ASSERT_NE(t, nullptr);
    // The row count is asserted because the loop below dereferences an item in each of the 11
    // rows.
    ASSERT_EQ(t->rowCount(), 11);
    QStringList keys;
    for (int r = 0; r < 11; ++r) keys.append(t->item(r, 0)->text());
    EXPECT_EQ(keys, L({"F1 \u2013 F12", "Ctrl + S", "Ctrl + V", "Ctrl + C", "Ctrl + X", "Ctrl + A", "Ctrl + Z",
                       "Ctrl + Y", "Ctrl + F", "Ctrl + H", "Esc"}));
    EXPECT_EQ(t->item(10, 2)->text(), QStringLiteral("关掉最上面的一个浮层，例如查找替换条和各类弹窗"));
    EXPECT_EQ(t->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(t->selectionMode(), QAbstractItemView::NoSelection);
    EXPECT_EQ(t->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(t->verticalHeader()->isHidden());
    EXPECT_TRUE(t->item(0, 0)->font().bold());
    EXPECT_FALSE(t->item(0, 1)->font().bold());
    // At 330 pixels the long note of the last row cannot fit on one line. The shortcuts page has
    // to be current, and one turn has to pass, before its row heights reflect that.
    h.tab->resize(330, 700);
    h.tab->show();
    h.tab->_inner->setCurrentIndex(8);
    one_turn();
    EXPECT_GT(t->rowHeight(10), t->rowHeight(1)) << "a long note wraps in a narrow window and its row grows";
}

TEST(SystemConfigRows, TableRowsChipLookupAndPanelKeys) {
    TabHarness h;
    SystemConfigTab& tab = *h.tab;
    QTableWidget* t = tab._attr_table;
    // The map in the third cell is split in the keyword editor: global words become reserved and
    // tenant words become chips. {2} names the chip columns and {1} the columns that can be
    // selected but not edited.
    const int r0 = SystemConfigTab::_table_add_row(
        t, Json::array({"红", "波色", Json{{"global", {"大", "小"}}, {"tenant", {"单"}}}}), {2}, {1});
    // The row lists one cell for a table of three columns. Column 0 gets an item with empty text,
    // while the others get neither an item nor, even though {2} is given again, a chip editor.
    const int r1 = SystemConfigTab::_table_add_row(t, Json::array({""}), {2});
    EXPECT_EQ(r0, 0);
    EXPECT_EQ(r1, 1);
    EXPECT_EQ(t->item(0, 0)->text(), QStringLiteral("红"));
    EXPECT_TRUE(t->item(0, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(t->item(0, 1)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(t->item(0, 1)->flags() & Qt::ItemIsSelectable);
    KeywordChipEditor* chip = SystemConfigTab::_table_chip(t, 0, 2);
    ASSERT_NE(chip, nullptr);
    // Chips are built on later turns, so the words can be read only after the event loop has run.
    testsupport::pump_for(std::chrono::milliseconds(10));
    EXPECT_EQ(chip->get_keywords(), L({"单"}));
    EXPECT_TRUE(chip->_in_reserved(QStringLiteral("大")));
    EXPECT_EQ(SystemConfigTab::_table_chip(t, 0, 0), nullptr) << "a plain cell";
    EXPECT_EQ(SystemConfigTab::_table_chip(t, 1, 2), nullptr) << "a short cells list leaves the rest empty";
    EXPECT_EQ(t->item(1, 0)->text(), QString());
    EXPECT_EQ(t->item(1, 1), nullptr);

    // A keyword page answers with its save_type, and the zodiac page has a key of its own. Null,
    // the shortcuts page and a widget inside a page, such as the attribute table, all give an
    // empty key.
    EXPECT_EQ(tab._panel_key_for_widget(tab._zodiac_page), QStringLiteral("zodiac"));
    EXPECT_EQ(tab._panel_key_for_widget(tab._pages[5]), QStringLiteral("bet_types"));
    EXPECT_EQ(tab._panel_key_for_widget(tab._inner->widget(8)), QString()) << "the shortcuts page";
    EXPECT_EQ(tab._panel_key_for_widget(nullptr), QString());
    EXPECT_EQ(tab._panel_key_for_widget(tab._attr_table), QString());

    // The state of an apply in progress is set up by hand. Invalidating has to do three things
    // together: forget the applied panels, move the token on so it no longer matches one taken
    // earlier, and clear _applying, which would otherwise still claim that an apply is running.
    tab._applied_panels = {QStringLiteral("zodiac"), QStringLiteral("bet_types")};
    tab._applying = true;
    const int token = tab._apply_token;
    tab._invalidate_applied_panels();
    EXPECT_TRUE(tab._applied_panels.empty());
    EXPECT_EQ(tab._apply_token, token + 1);
    EXPECT_FALSE(tab._applying);
}
