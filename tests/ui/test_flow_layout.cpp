/*
 * Checks how FlowLayout sets fixed-size items in rows and what it reports about its own size. A
 * typical test adds items, places them with setGeometry or _do_layout, and compares positions and
 * heights with sums worked out by hand. Placing and measuring are separate: heightForWidth only
 * computes, so an item's geometry means something only after a placing call, while sizeHint
 * depends on the geometry set last.
 */
#include "ui/look/flow_layout.h"

#include <QSpacerItem>
#include <QWidget>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Fixed policies make w and h the minimum, the hint and the maximum at once, so the sums in the
// tests are exact. The layout takes the item over; one taken back with takeAt is the test's to
// delete.
QSpacerItem* box(int w, int h) { return new QSpacerItem(w, h, QSizePolicy::Fixed, QSizePolicy::Fixed); }

// Reads what the last placement stored in the items, so a placing call must come first.
std::vector<QPoint> positions(const FlowLayout& l) {
    std::vector<QPoint> out;
    for (int i = 0; i < l.count(); ++i) out.push_back(l.itemAt(i)->geometry().topLeft());
    return out;
}

TEST(FlowLayout, EmptyLayoutHasNoItemsAndMeasuresOnlyItsMargins) {
    FlowLayout plain;
    EXPECT_EQ(plain.count(), 0);
    EXPECT_EQ(plain.itemAt(0), nullptr);
    EXPECT_EQ(plain.takeAt(0), nullptr);
    EXPECT_EQ(plain.intrinsic_width(), 0);
    EXPECT_EQ(plain.heightForWidth(100), 0);
    EXPECT_EQ(plain.sizeHint(), QSize(0, 0));
    EXPECT_EQ(plain.expandingDirections(), Qt::Orientations());
    EXPECT_TRUE(plain.hasHeightForWidth());

    // Margins count on both sides even without an item: 5 + 5 = 10.
    FlowLayout margined(nullptr, 5);
    EXPECT_EQ(margined.intrinsic_width(), 10);
    EXPECT_EQ(margined.heightForWidth(300), 10);
}

TEST(FlowLayout, OutOfRangeIndexesGiveNullAndChangeNothing) {
    FlowLayout l;
    l.addItem(box(10, 10));
    l.addItem(box(10, 10));
    for (int index : {-1, 2, 5}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(l.itemAt(index), nullptr);
        EXPECT_EQ(l.takeAt(index), nullptr);
        EXPECT_EQ(l.count(), 2);
    }
    QLayoutItem* first = l.itemAt(0);
    QLayoutItem* taken = l.takeAt(0);
    EXPECT_EQ(taken, first);
    EXPECT_EQ(l.count(), 1);
    delete taken;
}

TEST(FlowLayout, WrapsFourItemsAtWidth100) {
    FlowLayout l(nullptr, 0, 4, 4);
    for (int i = 0; i < 4; ++i) l.addItem(box(30, 20));
    // Three items need 3 * 30 + 2 * 4 = 98 and fit in 100; a fourth would end at 132. It starts a
    // row at 20 + 4 = 24, which makes the height 44. With false the call also places the items.
    EXPECT_EQ(l._do_layout(QRect(0, 0, 100, 0), false), 44);
    const std::vector<QPoint> want{{0, 0}, {34, 0}, {68, 0}, {0, 24}};
    EXPECT_EQ(positions(l), want);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(l.itemAt(i)->geometry().size(), QSize(30, 20));
}

struct WrapCase {
    const char* name;
    int width;
    int third_item_y;
};

TEST(FlowLayout, ItemMayEndExactlyOnTheExclusiveRightEdge) {
    // The right edge is the first x past the row. The third item spans 68 to 98, so a width of 98
    // is enough and 97 is one short.
    const WrapCase cases[] = {
        {"width 98: third item ends on the edge and stays", 98, 0},
        {"width 97: third item moves to the second row", 97, 24},
        {"width 64: second item already wraps", 64, 24},
    };
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        FlowLayout l(nullptr, 0, 4, 4);
        for (int i = 0; i < 4; ++i) l.addItem(box(30, 20));
        l.setGeometry(QRect(0, 0, c.width, 100));
        EXPECT_EQ(l.itemAt(2)->geometry().y(), c.third_item_y);
        EXPECT_EQ(l.geometry(), QRect(0, 0, c.width, 100));
    }
}

TEST(FlowLayout, OversizedItemStandsAloneAndSticksOut) {
    FlowLayout l(nullptr, 0, 4, 4);
    l.addItem(box(30, 10));
    l.addItem(box(150, 20));
    l.addItem(box(30, 10));
    l.setGeometry(QRect(0, 0, 100, 0));
    // The first row is 10 high, so the wide item starts at 10 + 4 = 14. The next row starts at 14
    // + 20 + 4 = 38 and ends at 48.
    EXPECT_EQ(l.itemAt(1)->geometry(), QRect(0, 14, 150, 20));
    EXPECT_EQ(l.itemAt(2)->geometry().topLeft(), QPoint(0, 38));
    EXPECT_EQ(l.heightForWidth(100), 48);
}

TEST(FlowLayout, HeightForTinyWidthsMeasuresAtOnePixel) {
    FlowLayout l;
    l.addItem(box(30, 20));
    l.addItem(box(10, 5));
    l.addItem(box(40, 7));
    for (int width : {0, -5, 1}) {
        SCOPED_TRACE(width);
        EXPECT_EQ(l.heightForWidth(width), 20 + 4 + 5 + 4 + 7);
    }
    // Measuring never moves an item.
    EXPECT_EQ(l.itemAt(2)->geometry(), QRect());
}

TEST(FlowLayout, RectangleOffsetAndMarginsArePartOfTheResult) {
    FlowLayout l(nullptr, 3, 4, 4);
    l.addItem(box(30, 20));
    l.addItem(box(30, 20));
    // Inner width 60 - 6 = 54: the second item wraps.
    EXPECT_EQ(l._do_layout(QRect(10, 50, 60, 0), false), 3 + 20 + 4 + 20 + 3);
    EXPECT_EQ(l.itemAt(0)->geometry().topLeft(), QPoint(13, 53));
    EXPECT_EQ(l.itemAt(1)->geometry().topLeft(), QPoint(13, 77));
}

TEST(FlowLayout, IntrinsicWidthCountsEveryItemAndGap) {
    struct Case {
        const char* name;
        int margin;
        int want;
    } cases[] = {{"margin 0", 0, 128}, {"margin 5", 5, 138}};
    // The items and two gaps give 30 + 4 + 40 + 4 + 50 = 128; a margin of 5 adds 10.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowLayout l(nullptr, c.margin, 4, 4);
        l.addItem(box(30, 10));
        l.addItem(box(40, 10));
        l.addItem(box(50, 10));
        EXPECT_EQ(l.intrinsic_width(), c.want);
    }
}

TEST(FlowLayout, SizeHintIsLimitedByTheLastGeometry) {
    FlowLayout l(nullptr, 0, 4, 4);
    for (int i = 0; i < 4; ++i) l.addItem(box(30, 20));
    EXPECT_EQ(l.sizeHint(), QSize(132, 20));  // one row before any placement
    l.setGeometry(QRect(0, 0, 60, 10));
    EXPECT_EQ(l.sizeHint(), QSize(60, l.heightForWidth(60)));
    // Two items would need 64, more than 60, so the four items take four rows: 92.
    EXPECT_EQ(l.sizeHint().height(), 20 * 4 + 4 * 3);
    EXPECT_EQ(l.minimumSize(), l.sizeHint());
    l.setGeometry(QRect(0, 0, 500, 10));
    EXPECT_EQ(l.sizeHint(), QSize(132, 20));
}

TEST(FlowLayout, HiddenWidgetStillTakesOneGap) {
    QWidget host;
    auto* l = new FlowLayout(nullptr, 0, 4, 4);
    auto* a = new QWidget;
    a->setFixedSize(30, 20);
    auto* hidden = new QWidget;
    hidden->setFixedSize(30, 20);
    hidden->hide();
    auto* b = new QWidget;
    b->setFixedSize(30, 20);
    l->addWidget(a);
    l->addWidget(hidden);
    l->addWidget(b);
    EXPECT_EQ(a->parentWidget(), nullptr);  // adding does not reparent
    host.setLayout(l);
    EXPECT_EQ(a->parentWidget(), &host);  // installing adopts
    EXPECT_EQ(l->intrinsic_width(), 30 + 4 + 0 + 4 + 30);
    l->setGeometry(QRect(0, 0, 200, 30));
    // The hidden widget has no width but keeps its gap, so b starts at 30 + 4 + 0 + 4.
    EXPECT_EQ(b->geometry().x(), 38);
}

TEST(FlowLayout, MarginsChangedLaterTakeEffect) {
    FlowLayout l(nullptr, 0, 4, 4);
    l.addItem(box(30, 20));
    EXPECT_EQ(l.intrinsic_width(), 30);
    l.setContentsMargins(2, 3, 4, 5);
    // Left 2 and right 4 widen 30 to 36; top 3 and bottom 5 raise 20 to 28.
    EXPECT_EQ(l.intrinsic_width(), 36);
    EXPECT_EQ(l.heightForWidth(100), 28);
    l.setGeometry(QRect(0, 0, 100, 40));
    EXPECT_EQ(l.itemAt(0)->geometry().topLeft(), QPoint(2, 3));
}

}  // namespace
