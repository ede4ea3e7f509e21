/*
 * Checks ball pictures and the label that paints a number on them, by comparing load and cache
 * counts and by reading pixels back from rendered images. The pixmap cache outlives a single test,
 * so the fixture empties it on both sides of each one. A failed lookup is cached as well, so tests
 * that want coloured balls write the pictures before their first request. The painting test leaves
 * them out on purpose and draws on the grey fallback, while the last test opens the shipped files
 * directly.
 */
#include "ui/look/number_ball.h"

#include "app/app_paths.h"
#include "tests/support/test_paths.h"

#include <QApplication>
#include <QImage>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace fs = std::filesystem;
using namespace number_ball;

namespace {

class Balls : public ::testing::Test {
protected:
    // Exact load and cache counts are compared below, so entries left by an earlier test would
    // shift them.
    void SetUp() override { _reset_pixmap_cache_for_tests(); }
    void TearDown() override { _reset_pixmap_cache_for_tests(); }
    // Plain test pictures: red and green square, blue twice as wide as high.
    void write_pictures() {
        const fs::path d = dir_.path() / "ui/assets/balls";
        fs::create_directories(d);
        const auto save = [&](const char* name, QSize size, Qt::GlobalColor c) {
            QImage img(size, QImage::Format_ARGB32);
            img.fill(c);
            // A failed assertion here leaves only the lambda: the test is marked as failed, but
            // the remaining pictures are still written.
            ASSERT_TRUE(img.save(app_paths::to_qstring(d / name)));
        };
        save("red.png", {100, 100}, Qt::red);
        save("blue.png", {100, 50}, Qt::blue);
        save("green.png", {64, 64}, Qt::green);
    }
    // As a member it is built before SetUp and destroyed after TearDown, so the cache is emptied
    // while the folder still exists.
    testsupport::ScopedAppDir dir_;
};

QColor centre(const QPixmap& p) { return p.toImage().pixelColor(p.width() / 2, p.height() / 2); }

// Height of the dark (text) pixels of a rendered ball.
int ink_height(const QImage& img) {
    // Counts from the first to the last row with a dark pixel, so rows 10 to 17 give 8. It needs a
    // light background: light grey has a qGray of 192, but pure red has 87 and would count as
    // text.
    int top = -1, bottom = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < 90) {
                if (top < 0) top = y;
                bottom = y;
            }
    return top < 0 ? 0 : bottom - top + 1;
}

QImage rendered(NumberBallLabel& w) {
    QImage img(w.size(), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, and a translucent label need not cover them all.
    img.fill(Qt::white);
    w.render(&img);
    return img;
}

}  // namespace

TEST_F(Balls, EachColourAndSizeIsLoadedOnceAndScaled) {
    write_pictures();
    const QPixmap red26 = ball_pixmap("red", 26);
    EXPECT_EQ(red26.size(), QSize(26, 26));
    EXPECT_EQ(centre(red26), QColor(Qt::red));
    EXPECT_EQ(_pixmap_file_loads(), 1u);
    // Equal cache keys mean the same pixmap was handed out again, not just one that looks alike.
    EXPECT_EQ(ball_pixmap("red", 26).cacheKey(), red26.cacheKey());
    EXPECT_EQ(_pixmap_file_loads(), 1u);
    EXPECT_EQ(_pixmap_cache_size(), 1u);

    const QPixmap blue26 = ball_pixmap("blue", 26);
    EXPECT_EQ(blue26.size(), QSize(26, 13));  // aspect ratio kept
    EXPECT_EQ(centre(blue26), QColor(Qt::blue));
    const QPixmap green = ball_pixmap("green");
    EXPECT_EQ(green.size(), QSize(BALL_SIZE, BALL_SIZE));
    EXPECT_EQ(centre(green), QColor(Qt::green));
    const QPixmap red35 = ball_pixmap("red", 35);
    EXPECT_NE(red35.cacheKey(), red26.cacheKey());
    // The entries are red:26, blue:26, green at the default size and red:35. A second size of one
    // colour reads its file again.
    EXPECT_EQ(_pixmap_cache_size(), 4u);
    EXPECT_EQ(_pixmap_file_loads(), 4u);

    // A history table of seven balls a row reads no file again.
    for (int row = 0; row < 20; ++row)
        for (const char* c : {"red", "blue", "green", "red", "blue", "green", "red"}) ball_pixmap(c, 26);
    EXPECT_EQ(_pixmap_file_loads(), 5u);  // green:26 is new
    EXPECT_EQ(_pixmap_cache_size(), 5u);
}

TEST_F(Balls, UnknownColourNamesAreRed) {
    write_pictures();
    const QPixmap red = ball_pixmap("red", 26);
    // "Red" shows that case matters. The fallback must happen before the cache key is formed, or
    // each name would add an entry.
    for (const char* name : {"purple", "Red", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ball_pixmap(name, 26).cacheKey(), red.cacheKey());
    }
    EXPECT_EQ(_pixmap_cache_size(), 1u);
    EXPECT_EQ(_pixmap_file_loads(), 1u);
}

TEST_F(Balls, MissingFolderGivesCachedGreySquares) {
    const QPixmap p = ball_pixmap("blue", 26);
    EXPECT_EQ(p.size(), QSize(26, 26));
    EXPECT_EQ(centre(p), QColor(Qt::lightGray));
    // A picture added later is not picked up: the grey square is cached.
    write_pictures();
    EXPECT_EQ(centre(ball_pixmap("blue", 26)), QColor(Qt::lightGray));
    // The failed first read is counted as a load, and the second call adds none.
    EXPECT_EQ(_pixmap_file_loads(), 1u);
    // Another size is another cache entry, so this call does read the new file.
    EXPECT_EQ(centre(ball_pixmap("blue", 35)), QColor(Qt::blue));
}

TEST_F(Balls, LabelIsAFixedTranslucentSquare) {
    write_pictures();
    NumberBallLabel ball("07", "green", nullptr, HISTORY_BALL_SIZE);
    EXPECT_EQ(ball.size(), QSize(26, 26));
    EXPECT_EQ(ball.minimumSize(), QSize(26, 26));
    EXPECT_EQ(ball.maximumSize(), QSize(26, 26));
    EXPECT_EQ(ball.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(ball.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_TRUE(ball.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(ball.number(), "07");
    EXPECT_EQ(ball.pixmap().cacheKey(), ball_pixmap("green", 26).cacheKey());
    NumberBallLabel dflt("49", "blue");
    EXPECT_EQ(dflt.size(), QSize(35, 35));
}

TEST_F(Balls, PaintsTheNumberInBlackWithTheSizeRule) {
    // Grey squares keep the background plain, so only the text is dark.
    struct Case {
        int size;
        int points;
    };
    std::map<int, int> heights;
    // The sizes sit on both sides of the step between 28 and 29. Heights are compared with each
    // other because their pixel values depend on the font in use.
    for (const Case& c : std::vector<Case>{{26, 8}, {28, 8}, {29, 10}, {35, 10}}) {
        NumberBallLabel ball("88", "red", nullptr, c.size);
        const QImage img = rendered(ball);
        EXPECT_EQ(img.pixelColor(1, 1), QColor(Qt::lightGray)) << c.size;
        heights[c.size] = ink_height(img);
        EXPECT_GT(heights[c.size], 0) << "no text painted at size " << c.size;
    }
    EXPECT_EQ(heights[26], heights[28]);
    EXPECT_EQ(heights[29], heights[35]);
    EXPECT_GT(heights[29], heights[28]);

    NumberBallLabel empty("", "red", nullptr, 35);
    EXPECT_EQ(ink_height(rendered(empty)), 0);
}

TEST_F(Balls, ShippedPicturesLoad) {
    const fs::path src = std::getenv("TALLIMER_TEST_SOURCE_DIR");
    for (const char* c : {"red", "blue", "green"}) {
        SCOPED_TRACE(c);
        const QImage img(app_paths::to_qstring(src / "ui/assets/balls" / (std::string(c) + ".png")));
        ASSERT_FALSE(img.isNull());
        // Scaling keeps the aspect ratio, so a picture that is not square would give a pixmap
        // smaller than the ball in one direction.
        EXPECT_EQ(img.width(), img.height());
        EXPECT_TRUE(img.hasAlphaChannel());
        EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0);  // transparent outside the ball
    }
}
