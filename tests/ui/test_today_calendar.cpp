/*
 * Checks a calendar with a button for today below its grid and a filled circle around today's
 * cell. The program's clock is replaced first in each test that builds a calendar, because the
 * caption, the circle and the button take their day from it. Painting is checked on single cells
 * drawn into an image through a small subclass and compared at chosen pixels. The button is
 * pressed with simulated clicks, and the result is read from the calendar's state, its signals or
 * the date edit it serves.
 */
#include "ui/widgets/today_calendar.h"

#include "tests/support/test_clock.h"
#include "ui/look/styles.h"

#include <QDateEdit>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Exposes the cell painter so one cell can be painted into an image.
class PaintableCalendar : public TodayCalendarWidget {
public:
    using TodayCalendarWidget::TodayCalendarWidget;
    QImage paint_cell(QDate date, QSize size) const {
        QImage img(size, QImage::Format_ARGB32);
        // Magenta marks pixels the painter leaves untouched, so a cell that is not fully filled
        // differs from the expected background.
        img.fill(Qt::magenta);
        QPainter p(&img);
        paintCell(&p, QRect(QPoint(0, 0), size), date);
        // Painting must be finished before the image is handed out, as the painter still refers to
        // it.
        p.end();
        return img;
    }
};

QColor accent() { return QColor(styles::COLOR_ACCENT); }

// Allows a difference of up to 7 per colour channel, so small rounding in blended pixels does not
// fail a check. Alpha is not compared.
bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 8 && std::abs(a.green() - b.green()) < 8 && std::abs(a.blue() - b.blue()) < 8;
}

// QString::number writes month and day without a leading zero, so the first of January reads 1月1日.
QString today_caption() {
    const QDate d = wall_clock::today();
    return QStringLiteral("今天 ") + QString::number(d.month()) + QStringLiteral("月") + QString::number(d.day()) +
           QStringLiteral("日");
}

TEST(TodayCalendar, HasNoWeekNumbersAndATodayButtonBelowTheGrid) {
    // Must exist before the calendar, so that the caption and today_caption() are taken from the
    // same clock.
    testsupport::WallClockAt clock;
    TodayCalendarWidget cal;
    cal.resize(320, 280);
    cal.show();
    EXPECT_EQ(cal.verticalHeaderFormat(), QCalendarWidget::NoVerticalHeader);
    ASSERT_NE(cal._today_btn, nullptr);
    EXPECT_EQ(cal._today_btn->parentWidget(), &cal);
    EXPECT_EQ(cal._today_btn->text(), today_caption());
    EXPECT_FALSE(cal._today_btn->text().contains(QStringLiteral("月0")));
    EXPECT_EQ(cal._today_btn->cursor().shape(), Qt::PointingHandCursor);
    ASSERT_NE(cal.layout(), nullptr);
    // indexOf returns -1 for a widget the layout does not hold, so 0 or more proves that the
    // button is laid out and not just a child.
    EXPECT_GE(cal.layout()->indexOf(cal._today_btn), 0);
    auto* grid = cal.findChild<QTableView*>();
    ASSERT_NE(grid, nullptr);
    // Both geometries are relative to the calendar, so they can be compared directly.
    EXPECT_GE(cal._today_btn->geometry().top(), grid->geometry().bottom());
    EXPECT_TRUE(cal._today_btn->isVisible());
}

TEST(TodayCalendar, TodayIsAWhiteNumberInAnAccentCircle) {
    testsupport::WallClockAt clock;
    PaintableCalendar cal;
    const QDate today = wall_clock::today();
    cal.setSelectedDate(today);  // the selection highlight must not show
    const QImage img = cal.paint_cell(today, QSize(40, 30));
    const QColor bg = cal.palette().color(cal.backgroundRole());
    // 40 x 30: side 24, centred on (19, 14) (QRect::center of 0..39 x 0..29).
    EXPECT_TRUE(near(img.pixelColor(19 - 10, 14), accent())) << "inside the circle";
    // The radius is 12, so x = 9, ten pixels left of the centre, lies inside and x = 5, fourteen
    // pixels left, lies outside.
    EXPECT_TRUE(near(img.pixelColor(19 - 14, 14), bg)) << "outside the circle";
    EXPECT_TRUE(near(img.pixelColor(1, 1), bg)) << "whole cell filled";
    bool white = false;
    // Searches the middle of the circle only, because a light cell background outside it would
    // pass as white too. The digits' exact place depends on the font, so one bright pixel is
    // enough.
    for (int x = 12; x < 28 && !white; ++x)
        for (int y = 6; y < 24 && !white; ++y) white = img.pixelColor(x, y).lightness() > 235;
    EXPECT_TRUE(white) << "day number drawn in white";
}

TEST(TodayCalendar, OtherDatesArePaintedByTheBaseClass) {
    testsupport::WallClockAt clock;
    PaintableCalendar cal;
    const QDate other = wall_clock::today().addDays(3);
    const QImage img = cal.paint_cell(other, QSize(40, 30));
    // The same two spots that lie within today's circle must not show the accent colour here.
    EXPECT_FALSE(near(img.pixelColor(19, 14), accent()));
    EXPECT_FALSE(near(img.pixelColor(19 - 10, 14), accent()));
}

// The side is the shorter edge less 6, but at least 16: 30 gives 24, 21 would give 15 and is
// raised to 16, 50 gives 44. The second cell starts at (5, 5) to show that its position plays no
// part.
TEST(TodayCalendar, CircleSideFollowsTheShorterSideWithAFloorOf16) {
    struct Case {
        const char* name;
        QRect cell;
        int side;
    } cases[] = {
        {"40 x 30 gives 24", QRect(0, 0, 40, 30), 24},
        {"shorter side 21 gives the floor", QRect(5, 5, 30, 21), 16},
        {"tiny cell gives the floor", QRect(0, 0, 8, 8), 16},
        {"square 50 gives 44", QRect(0, 0, 50, 50), 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TodayCalendarWidget::_circle_side(c.cell), c.side);
    }
}

TEST(TodayCalendar, ButtonSelectsTodayTurnsTheMonthAndEmits) {
    testsupport::WallClockAt clock;
    TodayCalendarWidget cal;
    cal.show();
    const QDate today = wall_clock::today();
    // Five months back is a different month whatever today is, so the page really has to turn.
    cal.setSelectedDate(today.addMonths(-5));
    cal.setCurrentPage(today.addMonths(-5).year(), today.addMonths(-5).month());
    // Created after the setup, so the counts hold only what the click emits.
    QSignalSpy clicked(&cal, &QCalendarWidget::clicked);
    QSignalSpy activated(&cal, &QCalendarWidget::activated);
    QTest::mouseClick(cal._today_btn, Qt::LeftButton);
    EXPECT_EQ(cal.selectedDate(), today);
    EXPECT_EQ(cal.monthShown(), today.month());
    EXPECT_EQ(cal.yearShown(), today.year());
    // Has to stop the test on failure, since at(0) below needs a recorded signal.
    ASSERT_EQ(clicked.count(), 1);
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toDate(), today);
    EXPECT_EQ(activated.at(0).at(0).toDate(), today);
}

TEST(TodayCalendar, OutsideTheRangeTheButtonEmitsTheNearestAllowedDate) {
    testsupport::WallClockAt clock;
    TodayCalendarWidget cal;
    const QDate today = wall_clock::today();
    // Today lies ten days before the allowed range, so the nearest allowed date is its first day.
    cal.setDateRange(today.addDays(10), today.addDays(40));
    QSignalSpy activated(&cal, &QCalendarWidget::activated);
    QTest::mouseClick(cal._today_btn, Qt::LeftButton);
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.at(0).at(0).toDate(), today.addDays(10));
}

// The day comes from the program's clock when shown and painted: past
// midnight the caption, the circle and the button follow the new day.
TEST(TodayCalendar, TheDayTurnsAtMidnight) {
    testsupport::WallClockAt clock(testsupport::local_time(QDate(2026, 12, 31), 23, 59, 59));
    PaintableCalendar cal;
    cal.show();
    EXPECT_EQ(cal._today_btn->text(), QStringLiteral("今天 12月31日"));
    EXPECT_TRUE(near(cal.paint_cell(QDate(2026, 12, 31), QSize(40, 30)).pixelColor(19 - 10, 14), accent()));

    // Only the clock moves here. Hiding and showing again gives the calendar the occasion to renew
    // its caption.
    clock.set(testsupport::local_time(QDate(2027, 1, 1), 0, 0, 0));
    cal.hide();
    cal.show();
    EXPECT_EQ(cal._today_btn->text(), QStringLiteral("今天 1月1日"));
    // The same object painted this date with a circle a moment ago, so a day remembered from
    // construction would fail here.
    EXPECT_FALSE(near(cal.paint_cell(QDate(2026, 12, 31), QSize(40, 30)).pixelColor(19 - 10, 14), accent()));
    EXPECT_TRUE(near(cal.paint_cell(QDate(2027, 1, 1), QSize(40, 30)).pixelColor(19 - 10, 14), accent()));
    QTest::mouseClick(cal._today_btn, Qt::LeftButton);
    EXPECT_EQ(cal.selectedDate(), QDate(2027, 1, 1));
    EXPECT_EQ(cal.yearShown(), 2027);
}

TEST(TodayCalendar, DateEditTakesTodayFromTheButtonAndClosesThePopup) {
    testsupport::WallClockAt clock;
    QWidget window;
    auto* edit = new QDateEdit(&window);
    const QDate today = wall_clock::today();
    // Starts a year back, so the final date can only come from the button.
    edit->setDate(today.addYears(-1));
    TodayCalendarWidget* cal = today_calendar::install_today_calendar(edit);
    EXPECT_TRUE(edit->calendarPopup());
    EXPECT_EQ(edit->calendarWidget(), cal);
    window.show();
    QTest::keyClick(edit, Qt::Key_F4);
    if (!cal->isVisible()) cal->window()->show();  // the style may not bind F4
    ASSERT_TRUE(cal->isVisible());
    QTest::mouseClick(cal->_today_btn, Qt::LeftButton);
    // The click lands on a button and not on a day cell, yet it must set the edit's date and close
    // the popup as a picked day does.
    EXPECT_EQ(edit->date(), today);
    EXPECT_FALSE(cal->isVisible());
}

}  // namespace
