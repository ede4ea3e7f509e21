/*
 * Drives the keyword chip editor through its two forms. The standard form keeps a _Chip widget per
 * keyword in a flow layout, while the compact form draws its chips on one canvas inside a scroll
 * area. Tests load a list with set_keywords, type into _input or click a cross, then compare
 * _items, the chips and the signals sent. A long compact list is built in steps from the event
 * loop, so a test has to let the loop run until is_building() is false before it looks at the
 * finished chips. Tests that need real widths put the editor on a shown page first.
 */
#include "ui/widgets/keyword_chip_editor.h"
#include "ui/rules/plain_tool_tip.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QApplication>
#include <QHelpEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace keyword_chip_editor;
using nlohmann::ordered_json;

namespace {

// The entries differ and carry their index, so a chip's text tells which keyword it stands for:
// numbered(100) ends with 词99.
QStringList numbered(int n) {
    QStringList out;
    for (int i = 0; i < n; ++i) out << QStringLiteral("词%1").arg(i);
    return out;
}

KeywordChipEditor::Options compact_opts(bool preserve = false) {
    KeywordChipEditor::Options o;
    o.compact = true;
    o.preserve_spaces = preserve;
    return o;
}

// Return goes straight to the input widget, so the editor needs neither focus nor to be shown. The
// text is set in one go, not key by key, and whatever was in the input before is replaced.
void type_and_enter(KeywordChipEditor& e, const QString& text) {
    e._input->clear();
    e._input->setText(text);
    QTest::keyClick(e._input, Qt::Key_Return);
}

// The compact input row stands below the chips (it is out of the rows during a build).
bool tail_in_rows(KeywordChipEditor& e) { return e._compact_body && e._compact_body->tail_placed(); }

// _cross_of gives the widget to click and a point inside it: the canvas in the compact form, where
// chips are not widgets. A failed ASSERT leaves only this helper, so the calling test goes on with
// the chip still there.
void click_cross(KeywordChipEditor& e, int index) {
    const auto [widget, at] = e._cross_of(index);
    ASSERT_NE(widget, nullptr) << "chip " << index << " has no cross";
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
}

// ---- construction ----

TEST(ChipEditorShell, ModuleConstants) {
    // Tests below rely on these numbers: 36 is the longest compact list built inside the call, and
    // 48 is the most chips placed in one step.
    EXPECT_EQ(COMPACT_BOX_HEIGHT, 88);
    EXPECT_EQ(_DEFAULT_LAYOUT_WIDTH, 220);
    EXPECT_EQ(_SYNC_CHIP_BUILD_LIMIT, 36);
    EXPECT_EQ(_CHIP_BUILD_BATCH, 48);
}

TEST(ChipEditorShell, HeightsByModeAndMinHeight) {
    struct Case {
        const char* name;
        bool compact;
        // Not set and 0 both end at the floor of 120 in the standard form; only a larger value
        // such as 200 has an effect.
        std::optional<int> min_height;
        int want_min;
        bool fixed;
    } cases[] = {
        {"standard default is at least 120", false, std::nullopt, 120, false},
        {"standard 0 is at least 120", false, 0, 120, false},
        {"standard 200", false, 200, 200, false},
        {"compact ignores min_height", true, 300, 90, true},
        {"compact default", true, std::nullopt, 90, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeywordChipEditor::Options o;
        o.compact = c.compact;
        o.min_height = c.min_height;
        KeywordChipEditor e(nullptr, o);
        EXPECT_EQ(e.minimumHeight(), c.want_min);
        // A fixed height has its maximum equal to its minimum. The standard form can grow, so
        // there the two differ and the comparison must come out false.
        EXPECT_EQ(e.maximumHeight() == c.want_min, c.fixed);
        EXPECT_EQ(e._box->objectName(), QStringLiteral("keywordChipBox"));
        EXPECT_EQ(e._box->styleSheet(), _BOX_STYLE);
        EXPECT_EQ(e._input->objectName(), QStringLiteral("keywordChipInput"));
        EXPECT_EQ(e._input->placeholderText(), QStringLiteral("输入后按回车键添加"));
        EXPECT_EQ(e.font().pointSize(), 10);
        EXPECT_EQ(e._dup_hint->font().pointSize(), 9);
        EXPECT_TRUE(e._dup_hint->isHidden());
        // Each form creates only its own container and leaves the other pointer null, so code
        // shared by both forms has to check before using _flow or _scroll.
        EXPECT_EQ(e._flow != nullptr, !c.compact);
        EXPECT_EQ(e._scroll != nullptr, c.compact);
        EXPECT_EQ(e._chip_count(), 0);
    }
}

TEST(ChipEditorShell, CompactShellIsEmptyUntilTheFirstLoad) {
    KeywordChipEditor e(nullptr, compact_opts());
    EXPECT_EQ(e._scroll->height(), COMPACT_BOX_HEIGHT);
    EXPECT_EQ(e._scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(e._chip_count(), 0);
    EXPECT_FALSE(tail_in_rows(e));
    // An empty list still counts as a load. It places the input row, which the constructor leaves
    // out of the rows in the compact form.
    e.set_keywords(ordered_json::array());
    EXPECT_TRUE(tail_in_rows(e));
    EXPECT_EQ(e._chip_count(), 0);
}

TEST(ChipEditorShell, StandardShellHoldsTheInputRowInItsFlow) {
    KeywordChipEditor e;
    // The input row is an item of the flow from the start, so the flow holds one item more than
    // there are chips, and the row has to stay last.
    ASSERT_EQ(e._flow->count(), 1);
    EXPECT_EQ(e._flow->itemAt(0)->widget(), e._input_row);
    EXPECT_EQ(e._input_row->parentWidget(), e._flow_host);
}

// ---- input ----

struct EnterCase {
    const char* name;
    bool preserve;
    QStringList start;
    QStringList reserved;
    QString typed;
    QStringList want_items;
    QString want_hint;      // empty: no hint
    // A refused entry stays exactly as typed, outer spaces included, so the user can correct it.
    // An accepted entry empties the input.
    QString want_left_in_input;
};

TEST(ChipEditorInput, EnterAddsOrRefuses) {
    const EnterCase cases[] = {
        {"empty input does nothing", false, {}, {}, "", {}, "", ""},
        {"spaces only do nothing and stay", false, {}, {}, "   ", {}, "", "   "},
        {"ideographic space only does nothing", false, {}, {}, "\u3000", {}, "", "\u3000"},
        {"entry is trimmed", false, {}, {}, " x ", {"x"}, "", ""},
        {"present entry is refused and kept", false, {"x"}, {}, " x ", {"x"}, "该关键字已存在", " x "},
        {"capitals differ from lower case", false, {"abc"}, {}, "ABC", {"abc", "ABC"}, "", ""},
        {"full-width form is not folded", false, {"A"}, {}, "Ａ", {"A", "Ａ"}, "", ""},
        {"reserved entry is refused", false, {}, {"默认"}, "默认", {}, "与默认关键字重复", "默认"},
        {"reserved and present: reserved message first", false, {"默认"}, {"默认"}, "默认", {"默认"},
         "与默认关键字重复", "默认"},
        {"one space is a keyword when spaces are kept", true, {}, {}, " ", {" "}, "", ""},
        {"leading space makes another keyword", true, {"a"}, {}, " a", {"a", " a"}, "", ""},
        {"exact copy is refused when spaces are kept", true, {" a"}, {}, " a", {" a"}, "该关键字已存在", " a"},
    };
    for (const EnterCase& c : cases) {
        SCOPED_TRACE(c.name);
        KeywordChipEditor::Options o;
        o.preserve_spaces = c.preserve;
        KeywordChipEditor e(nullptr, o);
        e.set_keywords(c.start);
        e.set_reserved_keywords(c.reserved);
        // The spies are set up after both lists are loaded, so they count only what the Enter key
        // causes.
        QSignalSpy changed(&e, &KeywordChipEditor::changed);
        QSignalSpy rejected(&e, &KeywordChipEditor::duplicate_rejected);
        type_and_enter(e, c.typed);
        EXPECT_EQ(e._items, c.want_items);
        EXPECT_EQ(e._input->text(), c.want_left_in_input);
        // The list grows only when the entry is accepted. This one comparison therefore also
        // settles whether changed has to be sent: once for an added entry, not at all for an
        // ignored or refused one.
        const bool added = c.want_items.size() > c.start.size();
        EXPECT_EQ(changed.count(), added ? 1 : 0);
        EXPECT_EQ(e._chip_count(), c.want_items.size());
        if (c.want_hint.isEmpty()) {
            EXPECT_TRUE(e._dup_hint->isHidden());
            EXPECT_EQ(rejected.count(), 0);
        } else {
            EXPECT_FALSE(e._dup_hint->isHidden());
            EXPECT_EQ(e._dup_hint->text(), c.want_hint);
            EXPECT_EQ(e._input->styleSheet(), QStringLiteral("color: #dc2626;"));
            ASSERT_EQ(rejected.count(), 1);
            EXPECT_EQ(rejected.at(0).at(0).toString(), c.want_hint);
        }
    }
}

TEST(ChipEditorInput, HintStaysUntilTheDelayAfterTheLatestRefusal) {
    KeywordChipEditor e;
    // The delay is cut to 250 ms to fit the waits. The second refusal comes at about 150 ms and
    // the check at about 300 ms: past the end of the first delay, but only 150 ms into the second.
    e._dup_hide_ms = 250;
    e.set_keywords(QStringList{"x"});
    type_and_enter(e, "x");
    QTest::qWait(150);
    // The refused text is still in the input, so Return alone submits it again.
    QTest::keyClick(e._input, Qt::Key_Return);  // refused again, timer restarts
    QTest::qWait(150);
    EXPECT_FALSE(e._dup_hint->isHidden()) << "would be gone had the first timer run on";
    QTRY_VERIFY_WITH_TIMEOUT(e._dup_hint->isHidden(), 1000);
    EXPECT_TRUE(e._dup_hint->text().isEmpty());
    EXPECT_TRUE(e._input->styleSheet().isEmpty());
    EXPECT_EQ(e._input->text(), QStringLiteral("x"));
}

TEST(ChipEditorInput, TypingHidesTheHintAtOnce) {
    KeywordChipEditor e;
    e.set_keywords(QStringList{"x"});
    type_and_enter(e, "x");
    ASSERT_FALSE(e._dup_hint->isHidden());
    QTest::keyClick(e._input, Qt::Key_Y);
    EXPECT_TRUE(e._dup_hint->isHidden());
    // The timer has to stop along with the hint. Left running, it could end the next hint too
    // early.
    EXPECT_FALSE(e._dup_hide_timer->isActive());
    EXPECT_TRUE(e._input->styleSheet().isEmpty());
}

TEST(ChipEditorInput, BackspaceNeverRemovesAChip) {
    KeywordChipEditor e;
    e.set_keywords(QStringList{"a", "b"});
    // The input is empty here, so neither key has a character to delete, and neither may fall
    // through to the chips.
    QTest::keyClick(e._input, Qt::Key_Backspace);
    QTest::keyClick(e._input, Qt::Key_Delete);
    EXPECT_EQ(e._items, (QStringList{"a", "b"}));
}

TEST(ChipEditorInput, InputWidthFollowsTextWithinBounds) {
    KeywordChipEditor e;
    const QFontMetrics fm(e._input->font());
    // The width is the text's advance plus 32, held between 52 and 180. An advance of 100 gives
    // 132, one of 10 gives 42 and is raised to 52, and one of 200 is cut to 180. The placeholder
    // sets the width while the input is empty.
    const int placeholder_w = std::clamp(fm.horizontalAdvance(e._input->placeholderText()) + 32, 52, 180);
    EXPECT_EQ(e._input->width(), placeholder_w);
    EXPECT_LE(e._input->maximumWidth(), 180);
    e._input->setText(QString(60, QChar('W')));
    EXPECT_EQ(e._input->maximumWidth(), 180);
    // Minimum and maximum are equal, so the input has a fixed width that is set anew for each
    // text, and a surrounding layout cannot stretch it.
    EXPECT_EQ(e._input->minimumWidth(), 180);
    e._input->setText(QStringLiteral("ab"));
    EXPECT_EQ(e._input->maximumWidth(), std::max(52, fm.horizontalAdvance(QStringLiteral("ab")) + 32));
    KeywordChipEditor::Options o;
    o.placeholder = QString();
    KeywordChipEditor bare(nullptr, o);
    // With no text and no placeholder the sum is 0 + 32, so the lower bound of 52 applies.
    EXPECT_EQ(bare._input->maximumWidth(), 52);
    EXPECT_EQ(bare._input->minimumWidth(), 52);
}

TEST(ChipEditorInput, PendingInputIsMergedWhenTheListIsRead) {
    struct Case {
        const char* name;
        QString pending;
        QStringList want;
        QString left;
    } cases[] = {
        {"new entry is appended", QStringLiteral(" 新词 "), {"a", "新词"}, ""},
        {"duplicate is dropped silently", QStringLiteral("a"), {"a"}, ""},
        {"reserved is dropped silently", QStringLiteral("默认"), {"a"}, ""},
        {"blanks stay in the input", QStringLiteral("  "), {"a"}, "  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeywordChipEditor e(nullptr, compact_opts());
        e.set_keywords(QStringList{"a"});
        e.set_reserved_keywords(ordered_json::array({"默认"}));
        e.set_readonly(true);  // merging ignores read-only mode
        e._input->setText(c.pending);
        QSignalSpy changed(&e, &KeywordChipEditor::changed);
        QSignalSpy rejected(&e, &KeywordChipEditor::duplicate_rejected);
        // Reading the list changes the editor: text still in the input is taken as an entry first.
        // Unlike Enter, this sends no signal and shows no hint, and it empties the input even when
        // the entry is a duplicate or reserved. Only blank text is left where it is.
        EXPECT_EQ(e.get_keywords(), c.want);
        EXPECT_EQ(e._input->text(), c.left);
        EXPECT_EQ(e._chip_count(), c.want.size());
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(rejected.count(), 0);
        EXPECT_TRUE(e._dup_hint->isHidden());
    }
}

TEST(ChipEditorInput, ReturnedListIsACopy) {
    KeywordChipEditor e;
    e.set_keywords(QStringList{"a"});
    QStringList got = e.get_keywords();
    got << "b";
    EXPECT_EQ(e.get_keywords(), QStringList{"a"});
}

TEST(ChipEditorInput, ReservedKeywordsAreFlattenedTrimmedAndOnlyAffectLaterEntries) {
    KeywordChipEditor e;
    e.set_keywords(QStringList{"甲"});
    // The nested array is flattened, outer spaces are cut and the empty string is dropped, which
    // leaves 甲 and 乙. 甲 is already a chip and stays one, because reserving a word does not touch
    // the list.
    ordered_json reserved = ordered_json::array({" 甲 ", ordered_json::array({"乙", ""})});
    e.set_reserved_keywords(reserved);
    EXPECT_EQ(e._items, QStringList{"甲"});
    EXPECT_TRUE(e._in_reserved(QStringLiteral("甲")));
    EXPECT_TRUE(e._in_reserved(QStringLiteral("乙")));
    EXPECT_FALSE(e._in_reserved(QString()));
    // A null JSON value clears the reserved words.
    e.set_reserved_keywords(ordered_json());
    EXPECT_FALSE(e._in_reserved(QStringLiteral("乙")));
}

TEST(ChipEditorInput, EffectiveWidthRules) {
    {
        QWidget page;
        page.resize(400, 200);
        auto* e = new KeywordChipEditor(&page, compact_opts());
        e->setGeometry(0, 0, 330, 90);
        // The viewport is sized by hand, as the page is not shown. Its width less 6 is the result:
        // 300 - 6 = 294.
        e->_scroll->viewport()->resize(300, 88);
        EXPECT_EQ(e->_effective_width(), 294) << "compact viewport";
    }
    struct Case {
        const char* name;
        int parent_width;  // 0: no parent
        int want;
    } cases[] = {
        {"narrow parent gives the floor of 120", 100, 120},
        {"parent 300 gives 284", 300, 284},
        {"no parent gives the default", 0, 220},
        {"parent of 20 gives the default", 20, 220},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> parent;
        KeywordChipEditor* e;
        std::unique_ptr<KeywordChipEditor> owned;
        // With a parent, the parent deletes the editor; without one, owned does. Holding the
        // editor in owned in both cases would give it two owners.
        if (c.parent_width) {
            parent = std::make_unique<QWidget>();
            parent->resize(c.parent_width, 50);
            e = new KeywordChipEditor(parent.get());
        } else {
            owned = std::make_unique<KeywordChipEditor>();
            e = owned.get();
        }
        // Both the box and the editor are made too narrow to count, so the rule falls back to the
        // parent's width less 16: 300 gives 284, and 100 gives 84, which is raised to 120. A
        // parent of 20 is itself too narrow, which leaves the default of 220.
        e->resize(20, 150);
        e->_box->resize(15, 100);
        EXPECT_EQ(e->_effective_width(), c.want);
    }
    KeywordChipEditor own;
    own.resize(250, 150);
    // A box of 10 is too narrow to be used, so the editor's width counts: 250 - 6 = 244. Once the
    // box is 200 wide it comes before the editor: 200 - 6 = 194.
    own._box->resize(10, 10);
    EXPECT_EQ(own._effective_width(), 244) << "editor's own width";
    own._box->resize(200, 10);
    EXPECT_EQ(own._effective_width(), 194) << "box width first";
}

TEST(ChipEditorInput, ReadOnlyHidesTheInputAndBlocksAddingAndRemoving) {
    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "standard");
        QWidget page;
        page.resize(400, 200);
        KeywordChipEditor::Options o;
        o.compact = compact;
        auto* e = new KeywordChipEditor(&page, o);
        e->resize(380, 150);
        page.show();
        e->set_keywords(QStringList{"a", "b"});
        e->set_readonly(true);
        EXPECT_TRUE(e->_input_row->isHidden());
        ASSERT_EQ(e->_chip_count(), 2);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(e->_cross_of(i).first, nullptr) << "no cross when read-only";
        if (!compact)
            for (_Chip* chip : e->_chip_widgets)
                EXPECT_EQ(chip->property("chipReadonly").toString(), QStringLiteral("true"));
        QSignalSpy changed(e, &KeywordChipEditor::changed);
        type_and_enter(*e, "c");
        // Called directly, since a read-only chip has no cross to click. The refusal sits in
        // _remove_at itself, so it holds for callers that do not come through a click as well.
        e->_remove_at(0);
        EXPECT_EQ(e->_items, (QStringList{"a", "b"}));
        EXPECT_EQ(changed.count(), 0);
        e->set_readonly(false);
        EXPECT_FALSE(e->_input_row->isHidden());
        EXPECT_NE(e->_cross_of(0).first, nullptr);
    }
}

// ---- chip building ----

TEST(ChipEditorBuild, CompactListUpToTheLimitIsBuiltAtOnce) {
    for (int n : {0, 1, 36}) {
        SCOPED_TRACE(n);
        KeywordChipEditor e(nullptr, compact_opts());
        int ready = 0;
        // Up to 36 keywords, on_ready runs before set_keywords returns. A caller must have
        // everything its callback uses in place before the call.
        e.set_keywords(numbered(n), [&] { ++ready; });
        EXPECT_EQ(ready, 1);
        EXPECT_EQ(e._chip_count(), n);
        EXPECT_FALSE(e.is_building());
        EXPECT_TRUE(tail_in_rows(e));
        for (int i = 0; i < n; ++i) EXPECT_EQ(e._chip_text(i), numbered(n)[i]);
    }
}

struct StepCase {
    const char* name;
    int count;
    // A list of 37 is over the limit of 36 and is therefore put off, but it fits into one step of
    // 48. 100 splits into 48 + 48 + 4, and 96 divides evenly, with no empty step at the end.
    std::vector<int> steps;
};

TEST(ChipEditorBuild, LongCompactListIsBuiltInSteps) {
    const StepCase cases[] = {
        {"37 keywords: one step of 37", 37, {37}},
        {"100 keywords: 48, 48, 4", 100, {48, 48, 4}},
        {"96 keywords: 48, 48", 96, {48, 48}},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        KeywordChipEditor e(nullptr, compact_opts());
        std::vector<int> steps;
        std::vector<int> chips_at_step;
        // The observer runs once a step's chips are placed, so the count read here already
        // includes them, and the last one recorded must equal the whole list.
        e._step_observer = [&](int placed) {
            steps.push_back(placed);
            chips_at_step.push_back(e._chip_count());
        };
        int ready = 0;
        bool ready_after_last = false;
        e.set_keywords(numbered(c.count), [&] {
            ++ready;
            // True only if all steps were seen before on_ready ran, which fixes the order: last
            // step first, then the callback.
            ready_after_last = steps.size() == c.steps.size();
        });
        // set_keywords only schedules the work. Until the event loop turns there are no chips, the
        // input row is out of the rows, and the layout stays marked as owed.
        EXPECT_EQ(ready, 0);
        EXPECT_EQ(e._chip_count(), 0);
        EXPECT_TRUE(e.is_building());
        EXPECT_FALSE(tail_in_rows(e));
        EXPECT_TRUE(e._layout_dirty);
        QTRY_VERIFY_WITH_TIMEOUT(!e.is_building(), 5000);
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(chips_at_step.back(), c.count);
        EXPECT_EQ(ready, 1);
        EXPECT_TRUE(ready_after_last);
        EXPECT_TRUE(tail_in_rows(e));
        EXPECT_FALSE(e._layout_dirty);
        EXPECT_EQ(e._chip_count(), c.count);
    }
}

TEST(ChipEditorBuild, OneThousandKeywordsNeverStallInputForLong) {
    KeywordChipEditor e(nullptr, compact_opts());
    e.resize(420, 90);
    e.show();
    QElapsedTimer clock;
    std::vector<qint64> step_ms;
    qint64 last = 0;
    clock.start();
    e._step_observer = [&](int) {
        const qint64 now = clock.nsecsElapsed();
        step_ms.push_back(now - last);
        last = now;
    };
    const auto begin = std::chrono::steady_clock::now();
    e.set_keywords(numbered(1000));
    // This covers the call alone. No step can have run yet, because the event loop has not turned
    // since the list was set.
    const auto call_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin).count();
    // Timing of the steps themselves: between two observer calls the event
    // loop ran, so measure each step around its own work instead.
    std::vector<qint64> work;
    e._step_observer = nullptr;
    // The empty list cancels the build still pending from the first call, and the loop then runs
    // once to clear what was posted. The second build thus starts from nothing, and placed_total
    // counts only its own chips.
    e.set_keywords(QStringList{});
    QCoreApplication::processEvents();
    int placed_total = 0;
    e._step_observer = [&](int placed) { placed_total += placed; };
    e.set_keywords(numbered(1000));
    // Each pass runs one turn of the event loop and times it, so the longest entry shows how long
    // input could be held up during the build.
    while (e.is_building()) {
        QElapsedTimer t;
        t.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        work.push_back(t.nsecsElapsed());
    }
    ASSERT_EQ(placed_total, _CHIPS_SHOWN) << "the chips shown, the rest counted";
    EXPECT_EQ(e._chip_count(), _CHIPS_SHOWN);
    EXPECT_EQ(e.get_keywords().size(), 1000);
    const qint64 longest = *std::max_element(work.begin(), work.end());
    std::printf("[ figures ] set_keywords(1000) returned in %.2f ms; %zu turns; longest turn %.2f ms\n",
                call_ns / 1e6, work.size(), longest / 1e6);
    // The times are in nanoseconds: 200 ms for the call, and below it 2 s for a single turn.
    EXPECT_LT(call_ns, 200'000'000) << "the call itself builds no chip";
    EXPECT_LT(longest, 2'000'000'000) << "one turn builds at most 48 chips";
    (void)step_ms;
}

TEST(ChipEditorBuild, ALongListShowsItsFirstChipsCutAndCountsTheRestAndKeepsEveryKeywordWhole) {
    KeywordChipEditor e(nullptr, compact_opts());
    e.resize(420, 90);
    e.show();
    QStringList words = numbered(150);
    const QString long_word = QString(300, QChar(0x957F));  // 300 x "长"
    words[0] = long_word;
    e.set_keywords(words);
    QTRY_VERIFY_WITH_TIMEOUT(!e.is_building(), 5000);
    ASSERT_EQ(e._chip_count(), _CHIPS_SHOWN);
    // A chip shows at most 200 characters and then an ellipsis, so 100 of the 300 are left out
    // here. Only the chip is cut: the list keeps the word as it is.
    EXPECT_EQ(e._chip_text(0), long_word.left(200) + QStringLiteral("…"));
    EXPECT_EQ(e._chip_text(1), QStringLiteral("词1"));
    // 150 keywords with 100 chips shown leave 50 that are only counted.
    EXPECT_EQ(e._compact_body->rest(), 50u);
    EXPECT_FALSE(e._compact_body->rest_rect().isEmpty());
    EXPECT_GT(e._compact_body->rest_rect().top(), e._compact_body->chip_rect(_CHIPS_SHOWN - 1).top());
    EXPECT_LT(e._compact_body->rest_rect().bottom(), e._input_row->y()) << "the count comes before the input row";
    EXPECT_EQ(e.get_keywords(), words) << "kept whole";

    // The cut chip shows its whole keyword as its tool tip (wrapped, a line wider than a tip).
    const QRect first = e._compact_body->chip_rect(0);
    // Compact chips are not widgets, so the event goes to the canvas, which finds the chip from
    // the position. The middle of the first chip is used to hit it for certain.
    QHelpEvent tip(QEvent::ToolTip, first.center(), e._compact_body->mapToGlobal(first.center()));
    QApplication::sendEvent(e._compact_body, &tip);
    EXPECT_EQ(plain_tool_tip::plain_of(QToolTip::text()), long_word);
    QToolTip::hideText();

    // A chip removed: the first keyword not shown comes into view.
    click_cross(e, 1);
    EXPECT_EQ(e._chip_count(), _CHIPS_SHOWN);
    // The chips now stand for keywords 0 and 2 to 100, so the last one shown is 词100. Of the 149
    // keywords left, 49 are counted.
    EXPECT_EQ(e._chip_text(_CHIPS_SHOWN - 1), QStringLiteral("词100"));
    EXPECT_EQ(e._compact_body->rest(), 49u);
    EXPECT_EQ(e.get_keywords().size(), 149);
    // An entry beyond the chips shown is counted, and kept.
    type_and_enter(e, QStringLiteral("新词"));
    EXPECT_EQ(e._chip_count(), _CHIPS_SHOWN);
    EXPECT_EQ(e._compact_body->rest(), 50u);
    EXPECT_EQ(e.get_keywords().last(), QStringLiteral("新词"));
    // A short list again: no count.
    e.set_keywords(numbered(3));
    EXPECT_EQ(e._compact_body->rest(), 0u);
    EXPECT_TRUE(e._compact_body->rest_rect().isEmpty());
}

TEST(ChipEditorInput, ReservedWordsOfAHugeListTakeOnePass) {
    KeywordChipEditor e(nullptr, compact_opts());
    ordered_json words = ordered_json::array();
    // The remainder makes each word occur twice, 50000 different words among 100000 entries, so
    // dropping the repeats is part of the timed work.
    for (int i = 0; i < 100000; ++i) words.push_back("默认" + std::to_string(i % 50000));
    QElapsedTimer t;
    t.start();
    e.set_reserved_keywords(words);
    // A list's contains for each word made this minutes of work.
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_EQ(e._reserved.size(), 50000) << "first occurrences";
    // Repeats are dropped but the order of first occurrence is kept, so the first word stays in
    // front.
    EXPECT_EQ(e._reserved.front(), QStringLiteral("默认0"));
    EXPECT_TRUE(e._in_reserved(QStringLiteral("默认49999")));
}

TEST(ChipEditorBuild, DifferentListDuringABuildCancelsTheOldOne) {
    KeywordChipEditor e(nullptr, compact_opts());
    int old_ready = 0, new_ready = 0;
    e.set_keywords(numbered(100), [&] { ++old_ready; });
    // Gives the event loop a turn, so the new list can arrive when the old build has already begun
    // to place chips.
    QTest::qWait(0);
    e.set_keywords(numbered(40), [&] { ++new_ready; });
    QTRY_VERIFY_WITH_TIMEOUT(!e.is_building(), 5000);
    // A step left over from the old build would run in this time and show up in the chip count or
    // in old_ready.
    QTest::qWait(20);
    EXPECT_EQ(old_ready, 0);
    EXPECT_EQ(new_ready, 1);
    EXPECT_EQ(e._chip_count(), 40);
    EXPECT_EQ(e._chip_text(39), QStringLiteral("词39"));
}

TEST(ChipEditorBuild, EqualListDuringABuildLetsItFinish) {
    KeywordChipEditor e(nullptr, compact_opts());
    int first_ready = 0, second_ready = 0;
    e.set_keywords(numbered(100), [&] { ++first_ready; });
    QCoreApplication::processEvents();  // first step: chips exist now
    ASSERT_TRUE(e.is_building());
    e.set_keywords(numbered(100), [&] { ++second_ready; });
    // For an equal list, on_ready runs at once although the build is still going on, so that
    // callback cannot count on all chips being there. The first callback still waits for the end.
    EXPECT_EQ(second_ready, 1);
    EXPECT_TRUE(e.is_building());
    QTRY_VERIFY_WITH_TIMEOUT(!e.is_building(), 5000);
    EXPECT_EQ(first_ready, 1);
    EXPECT_EQ(e._chip_count(), 100);
}

TEST(ChipEditorBuild, UnchangedListRebuildsNothingButAnEmptyOneAlwaysBuilds) {
    KeywordChipEditor e(nullptr, compact_opts());
    e.set_keywords(QStringList{"a", "b"});
    e._input->setText(QStringLiteral("待定"));
    int ready = 0;
    // Flattened and trimmed, this is a, b again. The comparison is made on the cleaned list, not
    // on the JSON as given, so nothing is loaded.
    e.set_keywords(ordered_json::array({"a", ordered_json::array({" b "})}), [&] { ++ready; });
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(e._chip_count(), 2);
    EXPECT_EQ(e._input->text(), QStringLiteral("待定")) << "not loaded again: a load empties the input";

    e.set_keywords(QStringList{"c"});
    EXPECT_TRUE(e._input->text().isEmpty()) << "pending text is discarded by a new list";
    EXPECT_EQ(e._items, QStringList{"c"});

    KeywordChipEditor empty(nullptr, compact_opts());
    empty.set_keywords(QStringList{});
    EXPECT_TRUE(tail_in_rows(empty));
    empty._input->setText(QStringLiteral("x"));
    empty.set_keywords(QStringList{});
    EXPECT_TRUE(empty._input->text().isEmpty()) << "no chip: the empty list is loaded again";
}

TEST(ChipEditorBuild, LoadingFlattensAndNeverSignals) {
    KeywordChipEditor e;
    QSignalSpy changed(&e, &KeywordChipEditor::changed);
    // Loading keeps the second A although typing it would be refused. The nested list is opened, B
    // is trimmed and the blank entry is dropped.
    e.set_keywords(ordered_json::array({"A", ordered_json::array({" B ", "A"}), "  "}), [&] {
        e._notify_changed();  // suppressed while loading
    });
    EXPECT_EQ(e._items, (QStringList{"A", "B", "A"}));
    EXPECT_EQ(changed.count(), 0);
    // The block on signals ends with the load; left set, it would swallow the next real change.
    EXPECT_FALSE(e._suppress_changed);
    e._notify_changed();
    EXPECT_EQ(changed.count(), 1);
    e.set_keywords(ordered_json());
    EXPECT_TRUE(e._items.isEmpty());
}

TEST(ChipEditorBuild, LoadingHidesAShownHint) {
    KeywordChipEditor e;
    e.set_keywords(QStringList{"x"});
    type_and_enter(e, "x");
    ASSERT_FALSE(e._dup_hint->isHidden());
    e.set_keywords(QStringList{"y"});
    EXPECT_TRUE(e._dup_hint->isHidden());
}

TEST(ChipEditorBuild, CompactRowsFillGreedilyWithinTheRowWidth) {
    QWidget page;
    page.resize(300, 200);
    auto* e = new KeywordChipEditor(&page, compact_opts());
    e->setGeometry(0, 0, 300, 90);
    page.show();
    QCoreApplication::processEvents();
    QStringList words{"短", "一个较长的关键字", "中等长度", QString(60, QChar(u'宽')), "尾", "再来一个", "末"};
    e->set_keywords(words);
    QCoreApplication::processEvents();
    const int width = e->_compact_layout_width;
    ASSERT_GT(width, 20);
    ChipCanvas* c = e->_compact_body;
    ASSERT_EQ(c->count(), words.size());
    std::vector<std::vector<int>> rows;  // charged widths per row
    for (int i = 0; i < c->count(); ++i) {
        // One new row at a time is enough only because row numbers start at 0 and rise without
        // gaps in chip order.
        if (rows.size() <= static_cast<size_t>(c->row_of(i))) rows.emplace_back();
        // For the fit, a chip is charged its width plus 6, although the gap seen between two chips
        // is 5. The checks below have to use the same charge as the layout.
        rows[c->row_of(i)].push_back(c->chip_rect(i).width() + 6);
        if (i == 0) EXPECT_EQ(c->chip_rect(i).topLeft(), QPoint(3, 3)) << "3 px in from the top left";
        // QRect::right() is the last pixel inside, hence the extra 1. A chip at x 3 that is 40
        // wide has its right at 42, and the next one starts at 42 + 1 + 5 = 48.
        if (i > 0 && c->row_of(i) == c->row_of(i - 1))
            EXPECT_EQ(c->chip_rect(i).left(), c->chip_rect(i - 1).right() + 1 + 5) << "5 px between chips";
        if (i > 0 && c->row_of(i) != c->row_of(i - 1))
            EXPECT_GE(c->chip_rect(i).top(), c->chip_rect(i - 1).bottom() + 1 + 4) << "4 px between rows";
    }
    ASSERT_GE(rows.size(), 2u);
    for (size_t r = 0; r < rows.size(); ++r) {
        int used = 0;
        for (int w : rows[r]) used += w;
        // A chip alone in its row is left out, since one wider than the row still has to stand
        // somewhere.
        if (rows[r].size() > 1) EXPECT_LE(used, width) << "row " << r;
        // Adding the next row's first chip must go over the width; otherwise the row was broken
        // too early. With a width of 280, a row that uses 250 may break before a chip charged 40,
        // but not before one charged 30.
        if (r + 1 < rows.size()) EXPECT_GT(used + rows[r + 1].front(), width) << "greedy: next chip did not fit";
    }
    EXPECT_TRUE(tail_in_rows(*e));
    EXPECT_GT(e->_input_row->y(), c->chip_rect(c->count() - 1).bottom()) << "the input row comes last";
    EXPECT_EQ(e->_compact_body->minimumWidth(), width);
}

TEST(ChipEditorBuild, FlowFormBuildsEverythingAtOnceAndIsAtLeast32High) {
    KeywordChipEditor e;
    int ready = 0;
    e.set_keywords(numbered(120), [&] { ++ready; });
    EXPECT_EQ(ready, 1);
    EXPECT_FALSE(e.is_building());
    EXPECT_EQ(e._chip_widgets.size(), 120);
    // The limit of 36 and the cut after 100 chips belong to the compact form. Here 120 keywords
    // give 120 chips at once, and the input row makes 121 items.
    EXPECT_EQ(e._flow->count(), 121);
    EXPECT_EQ(e._flow->itemAt(120)->widget(), e._input_row);
    EXPECT_EQ(e._flow_host->minimumWidth(), e._effective_width());
    // The host gets the height the flow needs at the effective width, but not less than 32, which
    // keeps room for the input row when there are no chips.
    EXPECT_EQ(e._flow_host->minimumHeight(), std::max(32, e._flow->heightForWidth(e._effective_width())));
    for (_Chip* chip : e._chip_widgets) EXPECT_EQ(chip->parentWidget(), e._flow_host);

    KeywordChipEditor few;
    few.set_keywords(QStringList{});
    EXPECT_GE(few._flow_host->minimumHeight(), 32);
}

// ---- removal ----

TEST(ChipEditorRemove, ClickOnTheCrossRemovesThatKeywordOnce) {
    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "standard");
        QWidget page;
        page.resize(400, 200);
        KeywordChipEditor::Options o;
        o.compact = compact;
        auto* e = new KeywordChipEditor(&page, o);
        e->setGeometry(0, 0, 380, compact ? 90 : 150);
        page.show();
        e->set_keywords(QStringList{"a", "b", "c"});
        QCoreApplication::processEvents();
        QSignalSpy changed(e, &KeywordChipEditor::changed);
        // A QPointer turns null when its object is deleted, so it can be asked about the chip
        // after the removal, when a plain pointer would dangle.
        QPointer<_Chip> old = compact ? nullptr : e->_chip_widgets[1];
        click_cross(*e, 1);
        EXPECT_EQ(e->_items, (QStringList{"a", "c"}));
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(e->_chip_count(), 2);
        EXPECT_EQ(e->_chip_text(1), QStringLiteral("c"));
        EXPECT_FALSE(e->is_building());
        if (!compact) {
            // Deferred deletions are sent by hand, because processEvents alone does not carry them
            // out at this loop level.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(old.isNull()) << "old chips are deleted later";
        }
        // Indexes are current after the removal.
        QCoreApplication::processEvents();
        click_cross(*e, 1);
        EXPECT_EQ(e->_items, QStringList{"a"});
        // An index outside the list is ignored without a signal, which is why the count stays at
        // the 2 from the clicks.
        e->_remove_at(5);
        e->_remove_at(-1);
        EXPECT_EQ(e->_items, QStringList{"a"});
        EXPECT_EQ(changed.count(), 2);
        if (compact) {
            // A press on a cross and a release elsewhere removes nothing; a click beside it neither.
            const auto [canvas, at] = e->_cross_of(0);
            QTest::mousePress(canvas, Qt::LeftButton, {}, at);
            // The release lands 40 px below the cross. Removal takes a press and a release on the
            // same cross, so this pair does nothing.
            QTest::mouseRelease(canvas, Qt::LeftButton, {}, at + QPoint(0, 40));
            QTest::mouseClick(canvas, Qt::LeftButton, {}, e->_compact_body->chip_rect(0).topLeft() + QPoint(8, 8));
            EXPECT_EQ(e->_items, QStringList{"a"});
        }
    }
}

TEST(ChipEditorRemove, RemovalDuringABuildBuildsEverythingAtOnce) {
    KeywordChipEditor e(nullptr, compact_opts());
    int ready = 0;
    e.set_keywords(numbered(100), [&] { ++ready; });
    QCoreApplication::processEvents();
    ASSERT_TRUE(e.is_building());
    // Removing a keyword drops the pending steps and builds the remaining 99 within the call,
    // although that is far over the limit of 36. The caller sees a finished list on return.
    e._remove_at(0);
    EXPECT_FALSE(e.is_building());
    EXPECT_EQ(e._chip_count(), 99);
    QTest::qWait(20);
    EXPECT_EQ(ready, 0) << "the cancelled build's on_ready is dropped";
}

TEST(ChipEditorRemove, PageKeepsItsScrollPosition) {
    QScrollArea page;
    page.resize(420, 200);
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    auto* filler = new QWidget;
    // The filler makes the page much taller than its 200 px view, so 700 lies inside the scroll
    // range and is not cut back.
    filler->setFixedHeight(900);
    col->addWidget(filler);
    auto* e = new KeywordChipEditor(nullptr, compact_opts());
    col->addWidget(e);
    page.setWidget(content);
    page.setWidgetResizable(true);
    page.show();
    e->set_keywords(QStringList{"a", "b", "c"});
    QCoreApplication::processEvents();
    page.verticalScrollBar()->setValue(700);
    click_cross(*e, 0);
    // The removal noted 700 and puts it back later from the event loop. Moving to 0 in between
    // shows that the later restore wins.
    page.verticalScrollBar()->setValue(0);  // as if the rebuild had jumped
    QTRY_COMPARE_WITH_TIMEOUT(page.verticalScrollBar()->value(), 700, 1000);
}

// ---- resize, show, refresh ----

TEST(ChipEditorLayout, ResizesMoveTheSameChipsOnlyWhenTheRowWidthChanges) {
    QWidget page;
    page.resize(500, 200);
    auto* e = new KeywordChipEditor(&page, compact_opts());
    e->setGeometry(0, 0, 300, 90);
    page.show();
    e->set_keywords(numbered(30));
    QCoreApplication::processEvents();
    ChipCanvas* c = e->_compact_body;
    auto rows_of = [&] {
        std::vector<int> rows;
        for (int i = 0; i < c->count(); ++i) rows.push_back(c->row_of(i));
        return rows;
    };
    const std::vector<int> narrow = rows_of();
    const QRect last = c->chip_rect(29);
    // Taller only (a table row re-fitted): nothing moves.
    e->resize(300, 120);
    QCoreApplication::processEvents();
    EXPECT_EQ(rows_of(), narrow);
    EXPECT_EQ(c->chip_rect(29), last);
    // Wider: the same chips on fewer rows, at once, none built again.
    e->resize(480, 90);
    QCoreApplication::processEvents();
    // The width used for the rows must follow the new size at once; left stale, the next resize
    // would be compared with the wrong width.
    EXPECT_EQ(e->_compact_layout_width, e->_compact_row_width());
    EXPECT_EQ(c->count(), 30);
    // The last chip's row number is the number of rows less one, so a smaller value means fewer
    // rows.
    EXPECT_LT(rows_of().back(), narrow.back());
    EXPECT_EQ(e->_chip_text(29), QStringLiteral("词29"));
    EXPECT_FALSE(e->_layout_dirty);
    e->resize(300, 90);
    QCoreApplication::processEvents();
    EXPECT_EQ(rows_of(), narrow) << "back to the first width, back to its rows";
}

TEST(ChipEditorLayout, ResizeDuringABuildRebuildsNothing) {
    QWidget page;
    page.resize(500, 200);
    auto* e = new KeywordChipEditor(&page, compact_opts());
    page.show();
    e->set_keywords(numbered(100));
    // The width changes before the first step has run, and the explicit refresh that follows must
    // not start a second build beside the one pending.
    e->resize(333, 90);
    e->refresh_layout();
    EXPECT_EQ(e->_chip_count(), 0) << "refresh does nothing while building";
    QTRY_VERIFY_WITH_TIMEOUT(!e->is_building(), 5000);
}

TEST(ChipEditorLayout, RefreshRebuildsAndShowLaysOutOwedWork) {
    KeywordChipEditor e;
    e.refresh_layout();  // empty: nothing to do
    EXPECT_FALSE(e._layout_dirty);
    e.set_keywords(QStringList{"a"});
    _Chip* first = e._chip_widgets[0];
    e.refresh_layout();
    // Chips that are replaced are deleted later, so the old one still holds its address here. A
    // different pointer therefore means a newly made chip.
    EXPECT_NE(e._chip_widgets[0], first);
    EXPECT_TRUE(e._layout_dirty) << "flow form keeps it until shown";
    first = e._chip_widgets[0];
    // Showing the editor schedules the layout still owed, so the mark clears only after the event
    // loop has run, and the chips are made once more.
    e.show();
    QTRY_VERIFY_WITH_TIMEOUT(!e._layout_dirty, 1000);
    EXPECT_NE(e._chip_widgets[0], first);

    KeywordChipEditor c(nullptr, compact_opts());
    c.set_keywords(QStringList{"a"});
    c.refresh_layout();
    EXPECT_FALSE(c._layout_dirty) << "compact rows clear it when finished";
}

TEST(ChipEditorLayout, DeferredWorkIsDroppedWithTheEditor) {
    int steps = 0;
    auto* e = new KeywordChipEditor(nullptr, compact_opts());
    // steps belongs to the test and outlives the editor, so a step that ran after the delete would
    // still be counted.
    e->_step_observer = [&](int) { ++steps; };
    e->set_keywords(numbered(100));
    delete e;
    QTest::qWait(20);  // a pending step must not run on the gone editor
    EXPECT_EQ(steps, 0);
    auto* f = new KeywordChipEditor(nullptr, compact_opts());
    f->set_keywords(QStringList{"a", "b"});
    f->_remove_at(0);  // schedules the scroll restore
    delete f;
    // Nothing is compared here: the restore would fall due in this wait, and the test holds if the
    // loop gets through it without touching the deleted editor.
    QTest::qWait(20);
}

}  // namespace
