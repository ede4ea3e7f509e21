// The painted settlement column: hit bands, hover and clicks through real
// mouse events on the offscreen platform, and the painted pixels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <vector>

#include "tests/services/support_event_wait.h"
#include "ui/tabs/settlement/settlement_column.h"

using namespace customer_settlement_dialog;

namespace {

// Counts the paints of one widget.
class PaintCounter : public QObject {
public:
    // Paints delivered since the filter was installed. update() only schedules a paint, so the
    // count is current only after the event loop has run.
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        // False lets the event go on to the watched widget, so the column still paints itself
        // while it is being counted.
        return false;
    }
};

// The column's parent: records the presses that the column passed on.
class Host : public QWidget {
public:
    // Buttons in order of arrival. Qt hands a mouse press to the parent only when the child
    // ignored it, so a press the column consumed is missing here.
    std::vector<Qt::MouseButton> presses;

protected:
    void mousePressEvent(QMouseEvent* e) override { presses.push_back(e->button()); }
};

// The height is taken as given and not worked out from the lines, so a test can choose its bands
// freely.
ColumnRow row(long long id, double amount, int h, int index, QStringList lines = {}) {
    ColumnRow r;
    r.bet_raw_id = id;
    r.amount = amount;
    r.row_h = h;
    r.row_index = index;
    r.win_lines = std::move(lines);
    return r;
}

// Body height is 20 + 28 = 48 and width 60 + 80 = 140; the hit bands and click points in the tests
// below follow from these numbers.
ColumnLayout two_rows() {
    ColumnLayout l;
    l.amount_w = 60;
    l.info_w = 80;
    l.rows = {row(5, 100, 20, 0), row(7, 12.5, 28, 1, {QStringLiteral("特: 12"), QStringLiteral("平码: 3")})};
    return l;
}

// Gives queued repaints 30 ms to arrive. Without this wait the paint counts would be read too
// early.
void settle() {
    testsupport::pump_for(std::chrono::milliseconds(30));
}

}  // namespace

TEST(SettlementColumn, BandsCoverTheAmountCellsOfClickableRows) {
    std::vector<long long> clicks;
    _SettlementColumn col([&](long long id) { clicks.push_back(id); });
    col.set_column_data(two_rows());
    // The 24 is the header, which belongs to the widget's height but not to body_height().
    EXPECT_EQ(col.size(), QSize(140, 24 + 48));
    EXPECT_EQ(col.column_width(), 140);
    EXPECT_EQ(col.body_height(), 48);
    EXPECT_EQ(col.row_count(), 2);
    ASSERT_EQ(col._amount_hits.size(), 2u);
    // A band is (top, bottom, id) in widget coordinates with the bottom excluded: the first row
    // runs from 24 to 24 + 20 = 44, and the next starts on that same 44 and ends at 72.
    EXPECT_EQ(col._amount_hits[0], std::make_tuple(24, 44, 5LL));
    EXPECT_EQ(col._amount_hits[1], std::make_tuple(44, 72, 7LL));
    struct Case {
        QPoint p;
        long long id;
    } cases[] = {{{10, 44}, 7}, {{10, 43}, 5}, {{10, 23}, 0}, {{10, 72}, 0}, {{60, 30}, 0},
                 {{59, 30}, 5}, {{-3, 30}, 5},  // no lower bound on x
                 {{10, 24}, 5}, {{10, 71}, 7}};
    // The points sit on the edges: y 43 is the last pixel of bet 5 and 44 the first of bet 7, 23
    // is still header and 72 is below the last row. x 59 is the last amount pixel; 60 already
    // belongs to the win info.
    for (const auto& c : cases) EXPECT_EQ(col._bet_id_at(c.p), c.id) << c.p.x() << "," << c.p.y();
}

TEST(SettlementColumn, WithoutCallbackOrIdNothingIsClickable) {
    _SettlementColumn plain;
    plain.set_column_data(two_rows());
    EXPECT_TRUE(plain._amount_hits.empty());
    // The same point hits bet 5 when a callback is set.
    EXPECT_EQ(plain._bet_id_at({10, 30}), 0);

    int calls = 0;
    _SettlementColumn col([&](long long) { ++calls; });
    ColumnLayout l = two_rows();
    // 0 is also the answer for "no bet here", so only positive ids get a band.
    l.rows[0].bet_raw_id = 0;
    l.rows[1].bet_raw_id = -4;
    col.set_column_data(l);
    EXPECT_TRUE(col._amount_hits.empty());

    // An empty layout: the minimum widths and the header only.
    _SettlementColumn empty([&](long long) { ++calls; });
    empty.set_column_data(ColumnLayout{});
    EXPECT_EQ(empty.size(), QSize(104, 24));
    EXPECT_EQ(calls, 0);
}

TEST(SettlementColumn, LeftPressOnAnAmountIsConsumedEverythingElseReachesTheParent) {
    Host host;
    host.resize(300, 200);
    std::vector<long long> clicks;
    // The host is the QObject parent and deletes the column with itself, so the test has no
    // delete.
    auto* col = new _SettlementColumn([&](long long id) { clicks.push_back(id); }, &host);
    col->set_column_data(two_rows());
    col->move(10, 10);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

    // Points are relative to the column, so moving it to (10, 10) does not shift them; y 50 falls
    // into the band 44 to 72.
    QTest::mouseClick(col, Qt::LeftButton, {}, QPoint(20, 50));   // bet 7
    QTest::mouseClick(col, Qt::RightButton, {}, QPoint(20, 30));  // bet 5, right button
    QTest::mouseClick(col, Qt::MiddleButton, {}, QPoint(20, 30));
    QTest::mouseClick(col, Qt::LeftButton, {}, QPoint(100, 30));  // win-info side
    QTest::mouseClick(col, Qt::LeftButton, {}, QPoint(20, 10));   // header
    EXPECT_EQ(clicks, std::vector<long long>{7});
    // Four of the five presses arrive, in the order sent; the one on bet 7 is absent because the
    // column kept it.
    EXPECT_EQ(host.presses, (std::vector<Qt::MouseButton>{Qt::RightButton, Qt::MiddleButton, Qt::LeftButton,
                                                          Qt::LeftButton}));
}

TEST(SettlementColumn, HoverRepaintsOnlyWhenTheHoveredBetChangesAndAlwaysOnLeave) {
    QWidget host;
    host.resize(400, 200);
    auto* col = new _SettlementColumn([](long long) {}, &host);
    col->set_column_data(two_rows());
    col->move(0, 0);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // Lets the paints caused by showing the window pass first, so that the counter starts from a
    // quiet widget.
    settle();
    PaintCounter counter;
    col->installEventFilter(&counter);

    // Moves are given in host coordinates, which equal the column's own because it sits at (0, 0).
    QTest::mouseMove(&host, QPoint(10, 30));  // onto bet 5
    settle();
    EXPECT_EQ(col->_hover_bet_id, 5);
    EXPECT_EQ(col->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(counter.paints, 1);

    QTest::mouseMove(&host, QPoint(12, 35));  // still bet 5
    settle();
    EXPECT_EQ(counter.paints, 1);
    EXPECT_EQ(col->cursor().shape(), Qt::PointingHandCursor);

    QTest::mouseMove(&host, QPoint(12, 60));  // bet 7
    settle();
    EXPECT_EQ(col->_hover_bet_id, 7);
    EXPECT_EQ(counter.paints, 2);

    // x 100 is beyond the 60 pixel amount cell, so the hover falls back to 0 although y 60 is
    // still inside the row of bet 7.
    QTest::mouseMove(&host, QPoint(100, 60));  // win-info side of bet 7
    settle();
    EXPECT_EQ(col->_hover_bet_id, 0);
    EXPECT_EQ(col->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(counter.paints, 3);

    QTest::mouseMove(&host, QPoint(300, 150));  // out of the column: leave repaints anyway
    settle();
    // The id was 0 before the leave as well, so the fourth paint comes from leaving and not from a
    // changed bet.
    EXPECT_EQ(col->_hover_bet_id, 0);
    EXPECT_EQ(counter.paints, 4);
}

TEST(SettlementColumn, PaintsZebraRowsFrameAndTheHoveredAmountInBlue) {
    _SettlementColumn col([](long long) {});
    ColumnLayout l;
    l.amount_w = 60;
    l.info_w = 60;
    // Rows start at y 24, 44 and 64, which makes the total height 24 + 60 = 84.
    l.rows = {row(1, 100, 20, 0), row(2, 12.5, 20, 1), row(3, 13.5, 20, 2)};
    col.set_column_data(l);
    auto pixel = [](const QImage& img, int x, int y) { return QColor(img.pixel(x, y)).name(); };
    auto blue_pixels = [](const QImage& img, const QRect& r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c(img.pixel(x, y));
                // Grey shades, black and white have equal channels and cannot pass both limits, so
                // only coloured text counts, including part of its smoothed edges.
                if (c.blue() > 200 && c.red() < 120) ++n;
            }
        return n;
    };
    QImage img = col.grab().toImage();
    ASSERT_EQ(img.size(), QSize(120, 84));
    EXPECT_EQ(pixel(img, 90, 10), QStringLiteral("#f8f9fa"));   // header band
    // x 90 lies in the win-info half, and these rows have no win lines, so no text can cover the
    // background.
    EXPECT_EQ(pixel(img, 90, 30), QStringLiteral("#ffffff"));   // row 0
    EXPECT_EQ(pixel(img, 90, 50), QStringLiteral("#f9f9f9"));   // row 1
    EXPECT_EQ(pixel(img, 90, 70), QStringLiteral("#ffffff"));   // row 2
    EXPECT_EQ(pixel(img, 1, 40), QStringLiteral("#000000"));    // frame, left
    EXPECT_EQ(pixel(img, 118, 40), QStringLiteral("#000000"));  // frame, right
    EXPECT_EQ(pixel(img, 60, 34), QStringLiteral("#dddddd"));   // divider
    // Each row is filled after the line above it: the next row's fill covers
    // a row's bottom line, and the first row covers the rule's lower half.
    EXPECT_EQ(pixel(img, 30, 44), QStringLiteral("#f9f9f9"));
    EXPECT_EQ(pixel(img, 90, 23), QStringLiteral("#000000"));   // header rule
    EXPECT_EQ(pixel(img, 90, 24), QStringLiteral("#ffffff"));
    EXPECT_EQ(pixel(img, 60, 10), QStringLiteral("#dddddd"));   // divider through the header
    EXPECT_EQ(pixel(img, 90, 81), QStringLiteral("#000000"));   // frame, bottom
    // The amount cell of bet 2 (y 44 to 63), drawn in a little so that the frame, the divider and
    // the row lines stay outside the count.
    const QRect cell2(2, 45, 56, 18);
    EXPECT_EQ(blue_pixels(img, cell2), 0);

    // Set directly, without a mouse event; grab() renders the widget again and so picks it up.
    col._hover_bet_id = 2;
    img = col.grab().toImage();
    // A lower bound and not an exact count, because the glyph pixels depend on the font in use.
    EXPECT_GT(blue_pixels(img, cell2), 5);
    EXPECT_EQ(blue_pixels(img, QRect(2, 25, 56, 18)), 0);  // row 0 stays black
}
