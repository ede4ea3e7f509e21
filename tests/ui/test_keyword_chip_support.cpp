// Flattening, scroll keeping, the chip flow layout and the chip.
#include "ui/widgets/keyword_chip_editor.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QHeaderView>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace keyword_chip_editor;
using nlohmann::ordered_json;

namespace {

// A null value and an empty array both flatten to an empty list, whichever way the keep flag is
// set.
TEST(FlattenKeywords, NullAndEmptyGiveNothing) {
    for (bool keep : {false, true}) {
        EXPECT_TRUE(_flatten_keywords(ordered_json(), keep).isEmpty());
        EXPECT_TRUE(_flatten_keywords(ordered_json::array(), keep).isEmpty());
    }
}

// Walks through each kind of element in one array: strings, nested arrays, an object, null and a
// number. Results come out in input order, and the repeated "a" stays, so flattening does not
// remove duplicates.
TEST(FlattenKeywords, ElementByElement) {
    // ordered_json keeps insertion order, which makes "d" before "e" a fixed result. Only the
    // object's values reach the output: the keys are dropped, the null under k2 gives nothing and
    // the array under k3 is opened up.
    ordered_json map = ordered_json::object();
    map["k1"] = "d";
    map["k2"] = nullptr;
    map["k3"] = ordered_json::array({"e"});
    const ordered_json input = ordered_json::array(
        {" a ", "", "  ", ordered_json::array({"b", ordered_json::array({"c"})}), map, "a", 12});
    // Without keep, each string is trimmed first and dropped if nothing is left, so " a " becomes
    // "a" while "" and "  " vanish. The number 12 turns into the text "12".
    EXPECT_EQ(_flatten_keywords(input, false),
              (QStringList{"a", "b", "c", "d", "e", "a", "12"}));
    // With keep, strings pass through untrimmed, so " a " and "  " survive as they are. The truly
    // empty "" is still dropped.
    EXPECT_EQ(_flatten_keywords(input, true),
              (QStringList{" a ", "  ", "b", "c", "d", "e", "a", "12"}));
}

TEST(FlattenKeywords, UnicodeWhiteSpaceIsTrimmed) {
    // U+3000 is the ideographic space and U+00A0 the no-break space, so trimming has to cover more
    // than ASCII blanks. The third element is nothing but white space: it disappears when trimming
    // and counts as the third entry when keeping.
    const ordered_json input = ordered_json::array({"\u3000甲\u00a0", "\t乙\n", "\u3000"});
    EXPECT_EQ(_flatten_keywords(input, false), (QStringList{"甲", "乙"}));
    EXPECT_EQ(_flatten_keywords(input, true).size(), 3);
}

TEST(ScrollKeeping, SnapshotListsEnclosingScrollAreasInnermostFirst) {
    QScrollArea outer;
    outer.resize(200, 100);
    auto* page = new QWidget;
    page->setMinimumSize(180, 1000);
    auto* page_layout = new QVBoxLayout(page);
    auto* inner = new QScrollArea;
    inner->setFixedHeight(100);
    auto* content = new QWidget;
    content->setMinimumSize(150, 800);
    auto* target = new QWidget(content);
    inner->setWidget(content);
    page_layout->addWidget(inner);
    outer.setWidget(page);
    outer.show();
    // Scroll bar ranges are only up to date once the layout events have run. Setting values
    // earlier would clamp them to a stale range, and the saved 500 and 300 would not be reached.
    QCoreApplication::processEvents();
    outer.verticalScrollBar()->setValue(500);
    inner->verticalScrollBar()->setValue(300);

    const ScrollSnapshot snaps = _snapshot_ancestor_scroll(target);
    ASSERT_EQ(snaps.size(), 2u);
    EXPECT_EQ(snaps[0].first.data(), inner);
    EXPECT_EQ(snaps[0].second, 300);
    EXPECT_EQ(snaps[1].first.data(), &outer);
    EXPECT_EQ(snaps[1].second, 500);

    outer.verticalScrollBar()->setValue(0);
    inner->verticalScrollBar()->setValue(0);
    // Lowering the minimum alone does not shrink the page, and a QScrollArea leaves its widget's
    // size alone unless told to resize it, hence the explicit resize on the next line.
    page->setMinimumSize(180, 400);  // content shrank below the saved position
    page->resize(180, 400);
    QCoreApplication::processEvents();
    const int max_now = outer.verticalScrollBar()->maximum();
    // The two asserts make sure the clamp is really exercised: the page is 400 high in a viewport
    // of at most 100, so the new maximum is roughly 300, above 0 but below the saved 500.
    ASSERT_GT(max_now, 0);
    ASSERT_LT(max_now, 500);
    _restore_ancestor_scroll(snaps);
    // The outer position ends at the nearest reachable value, while the inner area, whose content
    // did not change, gets its exact 300 back.
    EXPECT_EQ(outer.verticalScrollBar()->value(), max_now);
    EXPECT_EQ(inner->verticalScrollBar()->value(), 300);

    // A widget with no scroll area above it yields an empty snapshot, and restoring an empty
    // snapshot is a valid call that does nothing here.
    QWidget lone;
    EXPECT_TRUE(_snapshot_ancestor_scroll(&lone).empty());
    _restore_ancestor_scroll({});
}

TEST(ScrollKeeping, GoneScrollAreaIsSkipped) {
    // Snapshot entries hold a guarded pointer, which reads null once its scroll area is destroyed.
    // Restoring must check it, because chips can change while the surrounding widgets go away.
    ScrollSnapshot snaps;
    {
        QScrollArea area;
        snaps.emplace_back(&area, 40);
    }
    _restore_ancestor_scroll(snaps);  // no crash under ASan
    EXPECT_TRUE(snaps[0].first.isNull());
}

// The lookup climbs from a widget through its parents to the table, then reports the row whose
// cell widget lies on that path. This lets a deeply nested widget find its row.
TEST(ScrollKeeping, TableRowOfAWidget) {
    QTableWidget table(10, 2);
    auto* cell = new QWidget;
    auto* deep = new QWidget(cell);
    table.setCellWidget(7, 1, cell);
    auto* other_cell = new QWidget;
    table.setCellWidget(2, 0, other_cell);

    EXPECT_EQ(_table_row_for_widget(deep), std::make_pair(&table, 7));
    EXPECT_EQ(_table_row_for_widget(cell), std::make_pair(&table, 7));
    EXPECT_EQ(_table_row_for_widget(other_cell), std::make_pair(&table, 2));
    // The header belongs to the table but sits in no cell, so the table is found and the row is
    // -1.
    EXPECT_EQ(_table_row_for_widget(static_cast<QWidget*>(table.horizontalHeader())), std::make_pair(&table, -1));
    QWidget outside;
    // With no table among the ancestors, both halves signal failure: a null table and row -1. The
    // cast gives make_pair the pointer type that the comparison needs.
    EXPECT_EQ(_table_row_for_widget(&outside), std::make_pair(static_cast<QTableWidget*>(nullptr), -1));
}

TEST(ScrollKeeping, RestoreAfterChipChangeBringsTheRowBack) {
    QTableWidget table(30, 2);
    table.resize(240, 150);
    auto* cell = new QWidget;
    auto* editor_like = new QWidget(cell);
    table.setCellWidget(7, 1, cell);
    table.show();
    QCoreApplication::processEvents();
    table.scrollToBottom();
    QCoreApplication::processEvents();
    // The cells hold no items, so the row's rectangle is asked for through a model index.
    const QRect before = table.visualRect(table.model()->index(7, 0));
    ASSERT_FALSE(table.viewport()->rect().intersects(before)) << "row 7 scrolled out";
    // The snapshot is empty on purpose: no saved scroll position can help, so row 7 can only
    // return to view through the table lookup that starts at the nested widget.
    _restore_scroll_after_chip_change(editor_like, {});
    const QRect after = table.visualRect(table.model()->index(7, 0));
    EXPECT_TRUE(table.viewport()->rect().contains(after));
}

// ---- chip flow layout ----

QSpacerItem* box(int w, int h) { return new QSpacerItem(w, h, QSizePolicy::Fixed, QSizePolicy::Fixed); }

// The widget starts without a parent. An installed layout hands it to the host, which then deletes
// it; otherwise the caller must.
QWidget* sized(int w, int h) {
    auto* widget = new QWidget;
    widget->setFixedSize(w, h);
    return widget;
}

TEST(ChipFlowLayout, EmptyLayout) {
    FlowLayout l;
    EXPECT_EQ(l.count(), 0);
    EXPECT_EQ(l.itemAt(0), nullptr);
    EXPECT_EQ(l.takeAt(0), nullptr);
    // The margins add 4 on each side. The 7 equals an invalid QSize of -1 plus 8, whereas the
    // height for a width is 8, that is 4 + 0 + 4.
    EXPECT_EQ(l.minimumSize(), QSize(7, 7));
    EXPECT_EQ(l.sizeHint(), QSize(7, 7));
    for (int w : {0, 60, 500}) EXPECT_EQ(l.heightForWidth(w), 8);
    EXPECT_TRUE(l.hasHeightForWidth());
    EXPECT_EQ(l.expandingDirections(), Qt::Orientations());
}

// One layout run: the width offered, the expected top-left corner of each of three 40 by 20 items,
// and the expected total height with margins.
struct ChipWrapCase {
    const char* name;
    int width;
    std::vector<QPoint> positions;
    int height;
};

// Items start at x = 4 with a gap of 6, so the second starts at 50 and reaches 90. At width 95 the
// inner right() is 4 + 87 - 1 = 90, and 90 is not beyond it, so the item stays. At width 94
// right() is 89 and it wraps. Rows are 20 + 6 apart, giving y = 4, 30, 56 and heights of 30 + 20 +
// 4 = 54 or 56 + 20 + 4 = 80.
TEST(ChipFlowLayout, WrapsBeforeTheEffectiveRightColumn) {
    const ChipWrapCase cases[] = {
        {"width 100: third item wraps", 100, {{4, 4}, {50, 4}, {4, 30}}, 54},
        {"width 95: second item ends on right() and stays", 95, {{4, 4}, {50, 4}, {4, 30}}, 54},
        {"width 94: second and third items wrap", 94, {{4, 4}, {4, 30}, {4, 56}}, 80},
        {"width 60: one item per row", 60, {{4, 4}, {4, 30}, {4, 56}}, 80},
    };
    for (const ChipWrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget host;
        auto* l = new FlowLayout(&host);
        std::vector<QWidget*> ws;
        for (int i = 0; i < 3; ++i) {
            ws.push_back(sized(40, 20));
            l->addWidget(ws.back());
        }
        // With false the call also places the items, which the geometry checks below depend on.
        // The rectangle's height of 0 has no influence, as the needed height is the return value.
        EXPECT_EQ(l->_do_layout(QRect(0, 0, c.width, 0), false), c.height);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(ws[i]->geometry(), QRect(c.positions[i], QSize(40, 20))) << i;
    }
}

// Widths under 60, negative ones included, give the same height as 60, where three rows need 80.
// At 200 all three items share one row and need only 4 + 20 + 4 = 28.
TEST(ChipFlowLayout, NeverMeasuresBelowSixty) {
    QWidget host;
    auto* l = new FlowLayout(&host);
    for (int i = 0; i < 3; ++i) l->addWidget(sized(40, 20));
    EXPECT_EQ(l->heightForWidth(10), l->heightForWidth(60));
    EXPECT_EQ(l->heightForWidth(-3), l->heightForWidth(60));
    EXPECT_NE(l->heightForWidth(200), l->heightForWidth(60));
}

TEST(ChipFlowLayout, SpacerIsSkippedButCountsInTheMinimum) {
    QWidget host;
    auto* l = new FlowLayout(&host);
    l->addWidget(sized(40, 20));
    l->addItem(box(70, 50));
    auto* after = sized(40, 20);
    l->addWidget(after);
    l->setGeometry(QRect(0, 0, 200, 100));
    // The second widget lands at 4 + 40 + 6 = 50, as if the spacer between them did not exist.
    EXPECT_EQ(after->geometry().topLeft(), QPoint(50, 4)) << "no gap for the spacer";
    EXPECT_EQ(l->itemAt(1)->geometry(), QRect()) << "spacer not placed";
    // The minimum is the largest item plus both margins, and the spacer is the largest here
    // although it is never placed.
    EXPECT_EQ(l->minimumSize(), QSize(70 + 8, 50 + 8));
    EXPECT_EQ(l->sizeHint(), l->minimumSize());
    EXPECT_EQ(l->geometry(), QRect(0, 0, 200, 100));
}

// An item wraps only if its row already has some height. The explicitly hidden widget reports size
// zero, so the row is still 0 high when the wide one arrives: it would reach 10 + 90 = 100, past
// the inner right() of 75, yet it stays on the first row.
TEST(ChipFlowLayout, ZeroHeightRowKeepsAnOverflowingItem) {
    QWidget host;
    host.show();
    auto* l = new FlowLayout(&host);
    auto* hidden = sized(30, 20);
    hidden->hide();
    l->addWidget(hidden);
    auto* wide = sized(90, 20);
    l->addWidget(wide);
    QCoreApplication::processEvents();  // the adopted widget is shown
    l->setGeometry(QRect(0, 0, 80, 100));
    EXPECT_EQ(wide->geometry().topLeft(), QPoint(4 + 0 + 6, 4)) << "hidden item still adds its gap";
}

TEST(ChipFlowLayout, AdoptsAddedWidgetsAndTakeAtLeavesThem) {
    QWidget host;
    host.show();
    auto* l = new FlowLayout(&host);
    auto* shown = sized(40, 20);
    auto* hidden = sized(40, 20);
    hidden->hide();
    l->addWidget(shown);
    l->addWidget(hidden);
    EXPECT_EQ(shown->parentWidget(), &host);
    // Qt shows a widget added to a visible parent's layout through a queued call, so visibility
    // can only be checked after events have run.
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown->isVisible());
    EXPECT_FALSE(hidden->isVisible()) << "explicitly hidden stays hidden";

    // takeAt passes ownership of the layout item to the caller, who deletes it. The widget is not
    // part of that: it remains a visible child of the host.
    QLayoutItem* item = l->takeAt(0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->widget(), shown);
    EXPECT_EQ(shown->parentWidget(), &host);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(l->count(), 1);
    delete item;
    EXPECT_EQ(l->takeAt(5), nullptr);
    EXPECT_EQ(l->itemAt(-1), nullptr);

    FlowLayout loose;
    auto* orphan = sized(10, 10);
    loose.addWidget(orphan);
    EXPECT_EQ(orphan->parentWidget(), nullptr) << "an uninstalled layout reparents nothing";
    // Nothing adopted this widget, so it has to be deleted by hand.
    delete orphan;
}

TEST(ChipFlowLayout, DetachedWidgetLeavesTheLayout) {
    QWidget host;
    auto* l = new FlowLayout(&host);
    auto* a = sized(40, 20);
    auto* b = sized(40, 20);
    l->addWidget(a);
    l->addWidget(b);
    // Losing the parent sends the host a child-removed event, and QLayout answers by dropping the
    // matching item. From here on the test owns the widget and deletes it at the end.
    a->setParent(nullptr);
    EXPECT_EQ(l->count(), 1);
    EXPECT_EQ(l->itemAt(0)->widget(), b);
    delete a;
}

// ---- chip ----

struct ChipCase {
    const char* name;
    bool compact;
    bool readonly;
    // Depends on compact alone, as does the point size; the other three margins are 2 in every
    // case.
    int left_margin;
    int point_size;
};

TEST(Chip, BuildsByModeAndReadOnly) {
    const ChipCase cases[] = {
        {"standard writable", false, false, 6, 10},
        {"compact writable", true, false, 4, 9},
        {"standard read-only", false, true, 6, 10},
        {"compact read-only", true, true, 4, 9},
    };
    for (const ChipCase& c : cases) {
        SCOPED_TRACE(c.name);
        _Chip chip(QStringLiteral("关键 字"), c.compact, [] {}, c.readonly);
        EXPECT_EQ(chip.objectName(), QStringLiteral("keywordChipItem"));
        EXPECT_EQ(chip.parentWidget(), nullptr);
        EXPECT_EQ(chip.layout()->contentsMargins(), QMargins(c.left_margin, 2, 2, 2));
        EXPECT_EQ(chip.layout()->spacing(), 2);
        auto* label = chip.findChild<QLabel*>(QStringLiteral("keywordChipLabel"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QStringLiteral("关键 字"));
        EXPECT_EQ(label->font().pointSize(), c.point_size);
        EXPECT_TRUE(chip.toolTip().isEmpty());
        auto* btn = chip.findChild<QPushButton*>(QStringLiteral("keywordChipRemove"));
        // A read-only chip has no remove button at all, rather than a disabled one.
        EXPECT_EQ(btn != nullptr, !c.readonly);
        // The property is left unset on a writable chip instead of being set to false. On a
        // read-only one it carries the text "true", which a style sheet selector can match.
        EXPECT_EQ(chip.property("chipReadonly").isValid(), c.readonly);
        if (c.readonly) EXPECT_EQ(chip.property("chipReadonly").toString(), QStringLiteral("true"));
        if (btn) {
            EXPECT_EQ(btn->text(), QStringLiteral("×"));
            EXPECT_TRUE(btn->isFlat());
            EXPECT_EQ(btn->cursor().shape(), Qt::PointingHandCursor);
            EXPECT_EQ(btn->font().pointSize(), 10);
        }
        EXPECT_EQ(chip.sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);
        EXPECT_EQ(chip.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        EXPECT_TRUE(chip.styleSheet().isEmpty()) << "styled by the one sheet of its editor";
    }
}

TEST(Chip, ColoursFollowTheReadOnlyProperty) {
    // Renders one chip to an image and returns two samples: the middle of the top edge for the
    // border, and a point 3 pixels in from the left for the fill, which lies inside the 6 pixel
    // left margin and so clear of the label.
    const auto border_colour = [](bool readonly) {
        QWidget host;
        host.setStyleSheet(_CHIP_STYLE);  // as the chips' parent in an editor has it
        auto* chip = new _Chip(QStringLiteral("abc"), false, [] {}, readonly);
        chip->setParent(&host);
        chip->adjustSize();
        host.resize(chip->size() + QSize(10, 10));
        host.show();
        QImage img(chip->size(), QImage::Format_ARGB32);
        // Magenta occurs in none of the expected colours, so a pixel the chip failed to paint
        // cannot pass for a match.
        img.fill(Qt::magenta);
        chip->render(&img);
        return std::make_pair(img.pixelColor(img.width() / 2, 0), img.pixelColor(3, img.height() / 2));
    };
    const auto [rw_border, rw_fill] = border_colour(false);
    const auto [ro_border, ro_fill] = border_colour(true);
    EXPECT_EQ(rw_border, QColor(QStringLiteral("#13a125")));
    EXPECT_EQ(rw_fill, QColor(QStringLiteral("#daf2e8")));
    EXPECT_EQ(ro_border, QColor(QStringLiteral("#9ca3af")));
    EXPECT_EQ(ro_fill, QColor(QStringLiteral("#f3f4f6")));
}

// The compact editor paints its chips: each as wide and high as the chip
// widget under the shared sheet, in its colours, the cross red under the mouse.
TEST(Chip, PaintedChipsMatchTheChipWidget) {
    for (bool readonly : {false, true}) {
        SCOPED_TRACE(readonly ? "read-only" : "writable");
        QWidget host;
        host.setStyleSheet(_CHIP_STYLE);
        host.resize(600, 200);
        KeywordChipEditor::Options o;
        o.compact = true;
        auto* e = new KeywordChipEditor(&host, o);
        e->setGeometry(0, 0, 560, 90);
        const QStringList words{QStringLiteral("abc"), QStringLiteral("一个较长的关键字"), QStringLiteral("词1_2")};
        e->set_keywords(words);
        e->set_readonly(readonly);
        host.show();
        QCoreApplication::processEvents();
        ChipCanvas* canvas = e->_compact_body;
        for (int i = 0; i < words.size(); ++i) {
            // A real compact chip under the same sheet serves as the ruler for the painted one.
            // Its size hint is read after it is shown and events have run, so that the sheet's
            // fonts and padding are applied.
            auto* widget = new _Chip(words[i], true, [] {}, readonly, &host);
            widget->show();
            QCoreApplication::processEvents();
            const QRect painted = canvas->chip_rect(i);
            EXPECT_NEAR(painted.width(), widget->sizeHint().width(), 1) << words[i].toStdString();
            EXPECT_NEAR(painted.height(), widget->sizeHint().height(), 4) << words[i].toStdString();
            delete widget;
        }
        QImage img(canvas->size(), QImage::Format_ARGB32);
        img.fill(Qt::magenta);
        canvas->render(&img);
        const QRect r = canvas->chip_rect(0);
        EXPECT_EQ(img.pixelColor(r.center().x(), r.top()), QColor(readonly ? "#9ca3af" : "#13a125"));
        EXPECT_EQ(img.pixelColor(r.left() + 3, r.center().y()), QColor(readonly ? "#f3f4f6" : "#daf2e8"));
        // The remaining checks need a cross to hover over, so the read-only pass ends with its
        // colours.
        if (readonly) continue;
        // Under the mouse the cross turns red and the cursor a pointing hand.
        const QPoint cross = e->_cross_of(0).second;
        QTest::mouseMove(canvas, cross);
        QCoreApplication::processEvents();
        // hovered() gives the index of the chip whose cross is under the mouse, not of the chip
        // itself: further down, a point inside chip 0 but off its cross yields -1.
        EXPECT_EQ(canvas->hovered(), 0);
        EXPECT_EQ(canvas->cursor().shape(), Qt::PointingHandCursor);
        img.fill(Qt::magenta);
        canvas->render(&img);
        // The cross has soft edges and covers only part of its rectangle, so one clearly red pixel
        // is enough. The magenta background cannot count, since its blue of 255 fails the limit of
        // 90.
        bool red = false;
        for (int x = canvas->cross_rect(0).left(); x <= canvas->cross_rect(0).right(); ++x)
            for (int y = canvas->cross_rect(0).top(); y <= canvas->cross_rect(0).bottom(); ++y)
                if (const QColor c = img.pixelColor(x, y); c.red() > 150 && c.green() < 90 && c.blue() < 90) red = true;
        EXPECT_TRUE(red) << "the cross is drawn red";
        QTest::mouseMove(canvas, r.topLeft() + QPoint(6, 6));
        EXPECT_EQ(canvas->hovered(), -1);
    }
}

// The chip only reports a click through its callback and neither hides nor deletes itself; taking
// it away is up to whoever supplied the callback. The second click relies on the button still
// being there.
TEST(Chip, EachClickCallsOnRemoveOnceAndTheChipStays) {
    int calls = 0;
    QWidget host;
    auto* chip = new _Chip(QStringLiteral("x"), true, [&] { ++calls; });
    chip->setParent(&host);
    host.show();
    auto* btn = chip->findChild<QPushButton*>(QStringLiteral("keywordChipRemove"));
    QTest::mouseClick(btn, Qt::LeftButton);
    QTest::mouseClick(btn, Qt::LeftButton);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(chip->isVisible());
}

}  // namespace
