/*
 * Checks a spinning arc and the overlay that covers a host widget with it. The spinner tests step
 * the angle by hand, watch its timer and read pixels of a rendered image to find the arc's gap.
 * The overlay tests share a fixture with a window, a host and an overlay, and check visibility,
 * texts and geometry after each call. Several checks read underscore members directly, so renaming
 * one breaks them.
 */
#include "ui/widgets/loading_spinner.h"

#include <QImage>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Asks for clear opacity, strong blue and little red: white fails on red and an untouched
// transparent pixel fails on alpha.
bool bluish(QRgb c) { return qAlpha(c) > 80 && qBlue(c) > 150 && qRed(c) < 120; }

// Blue ink near the point of the arc's circle at `deg` (counter-clockwise
// from three o'clock).
bool ink_at(const QImage& img, double deg, double radius) {
    // Image rows grow downwards, so the sine is subtracted. In a 40 px image with radius 17, 90
    // degrees gives x 20 and y 20 - 17 = 3.
    const double cx = img.width() / 2.0, cy = img.height() / 2.0;
    const double rad = deg * M_PI / 180.0;
    const int x = static_cast<int>(std::lround(cx + radius * std::cos(rad)));
    const int y = static_cast<int>(std::lround(cy - radius * std::sin(rad)));
    // Looking at the eight neighbours as well allows for rounding and soft edges.
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            if (bluish(img.pixel(x + dx, y + dy))) return true;
    return false;
}

QImage render(LoadingSpinner& s) {
    QImage img(s.size(), QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so without the fill the ink test could read leftovers.
    img.fill(Qt::transparent);
    s.render(&img);
    return img;
}

// The arc square keeps 3 px free on each side: 28 - 6 = 22 and 40 - 6 = 34.
TEST(Spinner, SizeAndArcSquare) {
    LoadingSpinner plain;
    EXPECT_EQ(plain.size(), QSize(28, 28));
    EXPECT_EQ(plain._arc_rect(), QRectF(3, 3, 22, 22));
    LoadingSpinner big(nullptr, 40);
    EXPECT_EQ(big.size(), QSize(40, 40));
    EXPECT_EQ(big.minimumSize(), big.maximumSize());
    EXPECT_EQ(big._arc_rect(), QRectF(3, 3, 34, 34));
}

// Fourteen steps reach 336; the fifteenth would be 360 and must read 0.
TEST(Spinner, AngleRunsInStepsOf24AndWrapsToZero) {
    LoadingSpinner s;
    EXPECT_EQ(s._angle, 0);
    for (int i = 1; i <= 14; ++i) {
        s._on_tick();
        EXPECT_EQ(s._angle, i * 24);
    }
    s._on_tick();
    EXPECT_EQ(s._angle, 0);
}

TEST(Spinner, TimerRunsOnlyWhileSpinningAndKeepsItsPhase) {
    LoadingSpinner s;
    EXPECT_FALSE(s._timer->isActive());
    EXPECT_EQ(s._timer->interval(), 50);
    s.start();
    EXPECT_TRUE(s._timer->isActive());
    // Two ticks of 50 ms are enough for 48 degrees; the longer limit allows for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(s._angle >= 48, 1000);
    s.stop();
    EXPECT_FALSE(s._timer->isActive());
    const int stopped_at = s._angle;
    // Longer than two periods, so a timer that still ran would have moved the angle.
    QTest::qWait(120);
    EXPECT_EQ(s._angle, stopped_at);
    s._on_tick();  // resumes from where it stopped
    EXPECT_EQ(s._angle, (stopped_at + 24) % 360);
}

// After about 30 ms some 20 ms of the period remain. A restart would lift that back to about 50,
// so the remaining time must not grow.
TEST(Spinner, SecondStartDoesNotRestartThePeriod) {
    LoadingSpinner s;
    s.start();
    QTest::qWait(30);
    const int remaining = s._timer->remainingTime();
    s.start();
    EXPECT_LE(s._timer->remainingTime(), remaining);
    s.stop();
}

// At angle 0 there is ink at 90, 180 and 260 degrees, while 315 lies in the gap. Four steps of 24
// turn it by 96 degrees, moving the gap from 270-360 to 6-96, so 45 is now empty and 315 is inked.
TEST(Spinner, ArcLeavesAQuarterGapAfterItsStart) {
    LoadingSpinner s(nullptr, 40);
    const double r = 17;  // half of the 34 px square
    QImage img = render(s);
    EXPECT_TRUE(ink_at(img, 90, r)) << "top of the arc";
    EXPECT_TRUE(ink_at(img, 180, r));
    EXPECT_TRUE(ink_at(img, 260, r));
    EXPECT_FALSE(ink_at(img, 315, r)) << "the gap lies between six and three o'clock";
    for (int i = 0; i < 4; ++i) s._on_tick();  // 96 degrees
    img = render(s);
    EXPECT_FALSE(ink_at(img, 45, r)) << "the gap turned counter-clockwise";
    EXPECT_TRUE(ink_at(img, 315, r));
}

// The host and the overlay are raw pointers owned through their Qt parents and are deleted with
// window_.
class Overlay : public ::testing::Test {
protected:
    void SetUp() override {
        window_.resize(500, 400);
        host_ = new QWidget(&window_);
        host_->setGeometry(10, 10, 300, 200);
        overlay_ = new LoadingOverlay(host_, QStringLiteral("正在解析，请稍候…"));
        // The window is shown because isVisible() is true only when all the parents are visible
        // too; the overlay must stay hidden regardless.
        window_.show();
    }
    QWidget window_;
    QWidget* host_ = nullptr;
    LoadingOverlay* overlay_ = nullptr;
};

TEST_F(Overlay, NewOverlayIsHiddenWithItsMessage) {
    EXPECT_EQ(overlay_->parentWidget(), host_);
    EXPECT_TRUE(overlay_->isHidden());
    EXPECT_TRUE(overlay_->_progress_lbl->isHidden());
    EXPECT_TRUE(overlay_->_progress_lbl->text().isEmpty());
    EXPECT_EQ(overlay_->_lbl->text(), QStringLiteral("正在解析，请稍候…"));
    EXPECT_FALSE(overlay_->_spinner->_timer->isActive());
    EXPECT_TRUE(overlay_->testAttribute(Qt::WA_StyledBackground));
    EXPECT_EQ(overlay_->styleSheet(), QStringLiteral("background: rgba(255,255,255,0.82);"));
    EXPECT_FALSE(overlay_->testAttribute(Qt::WA_TransparentForMouseEvents));
    LoadingOverlay plain(host_);
    EXPECT_EQ(plain._lbl->text(), QStringLiteral("加载中，请稍候…"));
}

TEST_F(Overlay, StartCoversTheHostAndSpinsStopHides) {
    // Created after the overlay and therefore above it at first, so the later check on the last
    // child proves that start() raised the overlay.
    auto* sibling = new QWidget(host_);
    sibling->show();
    overlay_->start();
    EXPECT_TRUE(overlay_->isVisible());
    EXPECT_EQ(overlay_->geometry(), QRect(0, 0, 300, 200));
    EXPECT_TRUE(overlay_->_spinner->_timer->isActive());
    EXPECT_EQ(host_->children().last(), overlay_) << "raised above its siblings";
    overlay_->stop();
    EXPECT_TRUE(overlay_->isHidden());
    EXPECT_FALSE(overlay_->_spinner->_timer->isActive());
}

TEST_F(Overlay, ProgressLineIsTrimmedAndShownOnlyWithText) {
    struct Case {
        const char* name;
        QString text;
        QString shown_text;
        bool visible;
    } cases[] = {
        {"text with spaces around is shown without them", QStringLiteral("  第 2/5 段 "), QStringLiteral("第 2/5 段"), true},
        {"empty text hides", QString(), QString(), false},
        {"white space only hides", QStringLiteral(" \t\u3000"), QString(), false},
    };
    // The label can be visible only while the overlay itself is shown.
    overlay_->start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        overlay_->set_progress(c.text);
        EXPECT_EQ(overlay_->_progress_lbl->text(), c.shown_text);
        EXPECT_EQ(overlay_->_progress_lbl->isVisible(), c.visible);
    }
    overlay_->set_progress(QStringLiteral("x"));
    // The call without an argument acts like an empty text and hides the line again.
    overlay_->set_progress();
    EXPECT_TRUE(overlay_->_progress_lbl->isHidden());
}

// A blank message falls back to a fixed text, and other messages are trimmed. Loading and progress
// are started first, so the error has a running spinner and a filled line to take away.
TEST_F(Overlay, BlockingErrorShowsRedTextWithoutSpinner) {
    for (const QString& msg : {QString(), QStringLiteral("   ")}) {
        overlay_->show_blocking_error(msg);
        EXPECT_EQ(overlay_->_lbl->text(), QStringLiteral("操作被阻止"));
    }
    overlay_->start();
    overlay_->set_progress(QStringLiteral("1/3"));
    overlay_->show_blocking_error(QStringLiteral("  一次最多 20 段 "));
    EXPECT_TRUE(overlay_->isVisible());
    EXPECT_EQ(overlay_->geometry(), host_->rect());
    EXPECT_EQ(overlay_->_lbl->text(), QStringLiteral("一次最多 20 段"));
    EXPECT_EQ(overlay_->_lbl->styleSheet(), loading_spinner::_ERROR_TEXT_STYLE);
    EXPECT_TRUE(overlay_->_spinner->isHidden());
    EXPECT_FALSE(overlay_->_spinner->_timer->isActive());
    EXPECT_TRUE(overlay_->_progress_lbl->isHidden());
    EXPECT_TRUE(overlay_->_progress_lbl->text().isEmpty());

    // Back to loading: spinner and grey text return, the text stays.
    overlay_->stop();
    overlay_->start();
    EXPECT_TRUE(overlay_->_spinner->isVisible());
    EXPECT_EQ(overlay_->_lbl->styleSheet(), loading_spinner::_TEXT_STYLE);
    EXPECT_EQ(overlay_->_lbl->text(), QStringLiteral("一次最多 20 段"));
    // Unlike the error text, this message keeps its surrounding spaces.
    overlay_->set_message(QStringLiteral(" 正在解析 "));
    EXPECT_EQ(overlay_->_lbl->text(), QStringLiteral(" 正在解析 "));
}

// The overlay is never started here, so its new size comes from following the host and not from
// start().
TEST_F(Overlay, FollowsHostSizeEvenWhileHidden) {
    host_->resize(260, 150);
    EXPECT_TRUE(overlay_->isHidden());
    EXPECT_EQ(overlay_->geometry(), QRect(0, 0, 260, 150));
}

TEST_F(Overlay, RebindMovesToTheNewHostAndIgnoresTheOld) {
    auto* other = new QWidget(&window_);
    other->setGeometry(0, 250, 120, 80);
    other->show();
    overlay_->rebind_host(other);
    EXPECT_EQ(overlay_->parentWidget(), other);
    EXPECT_EQ(overlay_->geometry(), QRect(0, 0, 120, 80));
    EXPECT_TRUE(overlay_->isHidden());
    // The old host is resized first, to show that its changes no longer reach the overlay.
    host_->resize(290, 190);
    EXPECT_EQ(overlay_->geometry(), QRect(0, 0, 120, 80));
    other->resize(140, 90);
    EXPECT_EQ(overlay_->geometry(), QRect(0, 0, 140, 90));
}

TEST_F(Overlay, RebindAfterTheFormerHostIsGone) {
    auto* keep = new QWidget(&window_);
    // Moved with plain setParent because deleting the host would delete its children, the overlay
    // among them. rebind_host must then work although the former host no longer exists.
    overlay_->setParent(keep);  // survives its host
    delete host_;
    host_ = nullptr;
    auto* next = new QWidget(&window_);
    next->resize(80, 60);
    overlay_->rebind_host(next);
    EXPECT_EQ(overlay_->parentWidget(), next);
    EXPECT_EQ(overlay_->geometry(), QRect(0, 0, 80, 60));
}

}  // namespace
