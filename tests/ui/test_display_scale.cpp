/*
 * Checks how the program picks its interface scale and places its main window, without depending
 * on the real monitor for most cases. The scale half feeds a fake display and a temporary config
 * through the chain of stored mode, display readings, resolved factor and finally QT_SCALE_FACTOR.
 * The geometry half stores a window rectangle, restores it onto a widget against given screen
 * areas, and compares minimum size, position and maximised flag. Both halves share the config file
 * and the first also the process environment, so the scale fixture restores what it changes. The
 * last two tests use the platform's own screen and so derive their expectations from it.
 */
#include "ui/look/display_scale.h"

#include "app/config.h"
#include "platform/display_info.h"
#include "tests/support/test_paths.h"

#include <QGuiApplication>
#include <QScreen>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace display_scale;
using Json = nlohmann::ordered_json;

// Found by GoogleTest through argument-dependent lookup, which searches the namespace of the
// argument's type. QString and QRect are global, so these overloads must stay outside the unnamed
// namespace below, or failures would print without readable values.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
// Prints position and size, for example (192,104 1536x832), the same four numbers as the QRect
// initialisers in the tables.
void PrintTo(const QRect& r, std::ostream* os) {
    *os << "(" << r.x() << "," << r.y() << " " << r.width() << "x" << r.height() << ")";
}

namespace {

// An empty optional stands for a reading the system could not give. Both fields start empty, so a
// test that sets neither exercises the fallbacks.
struct FakeDisplay final : display_info::DisplayInfo {
    std::optional<long long> dpi;
    std::optional<long long> width;
    std::optional<long long> applied_dpi() const override { return dpi; }
    std::optional<long long> primary_width() const override { return width; }
};

// Puts a fake display in place and keeps QT_SCALE_FACTOR as it was.
class ScaleEnv : public ::testing::Test {
protected:
    // The old value must be read before the variable is removed. A separate flag is kept because
    // qgetenv returns an empty array both for an unset variable and for one set to nothing.
    void SetUp() override {
        had_ = qEnvironmentVariableIsSet("QT_SCALE_FACTOR");
        old_ = qgetenv("QT_SCALE_FACTOR");
        qunsetenv("QT_SCALE_FACTOR");
        // Registers the address of a fixture member, so later changes to display_ are seen by the
        // next reading without registering again.
        display_info::set_display_for_tests(&display_);
    }
    void TearDown() override {
        // The registered pointer must go before the fixture is destroyed, since display_ dies with
        // it.
        display_info::set_display_for_tests(nullptr);
        if (had_) qputenv("QT_SCALE_FACTOR", old_);
        else qunsetenv("QT_SCALE_FACTOR");
    }
    void store(const Json& cfg) { config::save_config(cfg); }

    testsupport::ScopedAppDir dir_;
    FakeDisplay display_;
    bool had_ = false;
    QByteArray old_;
};

}  // namespace

// Fixes the order, stored values and labels of the choices, then the factor behind each stored
// value.
TEST(ScaleChoices, ValuesLabelsAndFactors) {
    // An assertion, not an expectation: the loop below indexes SCALE_CHOICES by the length of the
    // expected list.
    ASSERT_EQ(SCALE_CHOICES.size(), 5u);
    const std::vector<std::pair<QString, QString>> expected = {
        {"auto", "跟随屏幕"}, {"100", "标准 100%"}, {"125", "较大 125%"}, {"150", "大 150%"}, {"175", "更大 175%"}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(SCALE_CHOICES[i].value, expected[i].first);
        EXPECT_EQ(SCALE_CHOICES[i].label, expected[i].second);
    }
    // Exact comparison is sound here, as 1, 1.25, 1.5 and 1.75 have exact binary representations.
    EXPECT_EQ(_MANUAL("100"), 1.0);
    EXPECT_EQ(_MANUAL("125"), 1.25);
    EXPECT_EQ(_MANUAL("150"), 1.5);
    EXPECT_EQ(_MANUAL("175"), 1.75);
    // "auto" has no factor of its own; it yields an empty optional and the factor comes from the
    // screen instead.
    EXPECT_FALSE(_MANUAL("auto").has_value());
    EXPECT_EQ(SCALE_AUTO, "auto");
}

// A known manual mode gives its factor whatever the screen. Any other mode is worked out from the
// system scale and width.
TEST(ScaleRules, RecommendedAndResolved) {
    struct Case {
        const char* name;
        QString mode;
        double os_scale;
        // Physical pixels. The rule divides them by the system scale before comparing with 2560
        // and 3200.
        long long width;
        double factor;
    };
    // At 100 dpi the scale is 100/96, about 1.0417: 2667 divided by it is about 2560.3 and earns
    // 1.25, while 2665 gives about 2558.4 and earns nothing. A scale of zero cannot divide, so the
    // width is used unchanged.
    const std::vector<Case> cases = {
        {"full hd adds nothing", "auto", 1.0, 1920, 1.0},
        {"2k at 100% gets 125", "auto", 1.0, 2560, 1.25},
        {"just below 2k adds nothing", "auto", 1.0, 2559, 1.0},
        {"4k bound is inclusive", "auto", 1.0, 3200, 1.5},
        {"uhd gets 150", "auto", 1.0, 3840, 1.5},
        {"windows at 125% already magnifies", "auto", 1.25, 3840, 1.0},
        {"100 dpi still counts as 100% and divides back", "auto", 100.0 / 96.0, 2667, 1.25},
        {"100 dpi below 2k after dividing back", "auto", 100.0 / 96.0, 2665, 1.0},
        {"zero system scale takes the width as it is", "auto", 0.0, 2560, 1.25},
        {"manual 100 ignores a 4k screen", "100", 1.0, 3840, 1.0},
        {"manual 175 on top of 150%", "175", 1.5, 1920, 1.75},
        {"manual 125 on a small screen", "125", 1.0, 1280, 1.25},
        {"unknown mode resolves as auto", "200", 1.0, 2560, 1.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(resolved_scale(c.mode, c.os_scale, c.width), c.factor);
    }
    // These two pin the limit up to which the system counts as not magnifying. At 1.06 nothing is
    // added even on 3840 pixels; at 1.05 the width divides back to about 3657, still above 3200,
    // so 1.5 results.
    EXPECT_DOUBLE_EQ(recommended_scale(1.06, 3840), 1.0);
    EXPECT_DOUBLE_EQ(recommended_scale(1.05, 3840), 1.5);
}

// Trailing zeros and a bare decimal point are dropped, so 2.0 becomes "2". This is the form the
// install test expects in the environment variable.
TEST(ScaleRules, FactorText) {
    EXPECT_EQ(_factor_text(1.25), "1.25");
    EXPECT_EQ(_factor_text(1.5), "1.5");
    EXPECT_EQ(_factor_text(1.75), "1.75");
    EXPECT_EQ(_factor_text(2.0), "2");
}

// The config may hold any JSON type under ui_scale, so reading must yield one of the known modes
// for each of them and never throw.
TEST_F(ScaleEnv, StoredModeOfEveryType) {
    struct Case {
        const char* name;
        Json value;  // discarded when null and `absent`
        bool absent;
        QString mode;
    };
    // Matching is exact: no trimming, no change of case, no percent sign. The integer 125 is
    // accepted but the float 125.0 is not; the two stay distinct in the file because the float is
    // written with its decimal point.
    const std::vector<Case> cases = {
        {"missing key is auto", nullptr, true, "auto"},
        {"null is auto", nullptr, false, "auto"},
        {"empty text is auto", "", false, "auto"},
        {"zero is auto", 0, false, "auto"},
        {"false is auto", false, false, "auto"},
        {"json number 125 reads as 125", 125, false, "125"},
        {"text 150 stays", "150", false, "150"},
        {"text auto stays", "auto", false, "auto"},
        {"fraction text is auto", "1.25", false, "auto"},
        {"percent text is auto", "125%", false, "auto"},
        {"leading blank is auto", " 125", false, "auto"},
        {"upper case is auto", "AUTO", false, "auto"},
        {"json fraction is auto", 1.25, false, "auto"},
        {"whole json float is auto", 125.0, false, "auto"},
        {"true is auto", true, false, "auto"},
        {"a list is auto", Json::array({"125"}), false, "auto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An unrelated key keeps the config from being empty when ui_scale is left out.
        Json cfg = {{"other", 1}};
        // Only the flag tells a missing key from a stored null, since both rows carry nullptr as
        // their value.
        if (!c.absent) cfg["ui_scale"] = c.value;
        store(cfg);
        EXPECT_EQ(scale_mode(), c.mode);
    }
    // A file that cannot be parsed must read like one without the key.
    testsupport::write_file(config::CONFIG_FILE(), "{ not json");
    EXPECT_EQ(scale_mode(), "auto");
}

// An unknown mode is stored as "auto" rather than refused, so it replaces the earlier "125"
// instead of leaving it in force.
TEST_F(ScaleEnv, SetScaleModeStoresKnownModesOnly) {
    store({{"last_license_code", "A1"}, {"ui_scale", "125"}});
    set_scale_mode("200");
    // ordered_json compares objects as sequences, so this checks the order of the keys as well as
    // their values.
    EXPECT_EQ(config::load_config(), (Json{{"last_license_code", "A1"}, {"ui_scale", "auto"}}));
    set_scale_mode("150");
    EXPECT_EQ(config::load_config(), (Json{{"last_license_code", "A1"}, {"ui_scale", "150"}}));
    EXPECT_EQ(scale_mode(), "150");
    // Storing a mode leaves the running process alone; the variable is written by
    // install_ui_scale.
    EXPECT_FALSE(qEnvironmentVariableIsSet("QT_SCALE_FACTOR"));
    set_scale_mode(" 150");
    EXPECT_EQ(scale_mode(), "auto");
}

// The scale is dpi divided by 96, and the reported width is multiplied by it to get physical
// pixels. A missing or zero dpi counts as 96, a missing or negative width as 1920.
TEST_F(ScaleEnv, PrimaryDisplayReadings) {
    struct Case {
        const char* name;
        std::optional<long long> dpi, width;
        double os_scale;
        long long physical;
    };
    // 2048 at 120 dpi gives 2048 x 1.25 = 2560. The last two rows land on exact halves: 1923 x 1.5
    // = 2884.5 goes down to 2884 and 1925 x 1.5 = 2887.5 goes up to 2888, both even.
    const std::vector<Case> cases = {
        {"nothing readable", std::nullopt, std::nullopt, 1.0, 1920},
        {"no dpi value is 96", std::nullopt, 2560, 1.0, 2560},
        {"zero dpi is 96", 0, 2560, 1.0, 2560},
        {"negative width is 1920", 96, -5, 1.0, 1920},
        {"125 percent multiplies the width", 120, 2048, 1.25, 2560},
        {"half rounds to the even neighbour below", 144, 1923, 1.5, 2884},
        {"half rounds to the even neighbour above", 144, 1925, 1.5, 2888},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        display_.dpi = c.dpi;
        display_.width = c.width;
        const auto [os, phys] = read_primary_display();
        EXPECT_DOUBLE_EQ(os, c.os_scale);
        EXPECT_EQ(phys, c.physical);
    }
}

// Runs the whole chain. A factor of 1.0 writes nothing and also removes nothing, so an inherited
// value survives it.
TEST_F(ScaleEnv, InstallSetsTheVariableOnlyAboveOne) {
    struct Case {
        const char* name;
        Json stored;
        std::optional<long long> dpi, width;
        std::optional<QByteArray> inherited;
        double factor;
        // What the environment must hold afterwards; empty means the variable must not exist.
        std::optional<QByteArray> variable;
    };
    // At 120 dpi, 3072 becomes 3840 physical pixels, yet the factor stays 1.0 because the system
    // already magnifies by 1.25.
    const std::vector<Case> cases = {
        {"auto on full hd writes nothing", "auto", 96, 1920, std::nullopt, 1.0, std::nullopt},
        {"auto on 2k", "auto", 96, 2560, std::nullopt, 1.25, "1.25"},
        {"auto on 4k", nullptr, 96, 3200, std::nullopt, 1.5, "1.5"},
        {"auto at 125 percent windows scale", "auto", 120, 3072, std::nullopt, 1.0, std::nullopt},
        {"no readings at all", "auto", std::nullopt, std::nullopt, std::nullopt, 1.0, std::nullopt},
        {"manual 100 keeps an inherited value", "100", 96, 3840, "2", 1.0, "2"},
        {"auto overwrites an inherited value", "auto", 96, 2560, "2", 1.25, "1.25"},
        {"manual 175 at 150 percent", "175", 144, 1280, std::nullopt, 1.75, "1.75"},
        {"stored number 125", 125, 96, 1280, std::nullopt, 1.25, "1.25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store({{"ui_scale", c.stored}});
        display_.dpi = c.dpi;
        display_.width = c.width;
        // Set or cleared for each row, because the call in the previous row may have left its own
        // value behind.
        if (c.inherited) qputenv("QT_SCALE_FACTOR", *c.inherited);
        else qunsetenv("QT_SCALE_FACTOR");
        EXPECT_DOUBLE_EQ(install_ui_scale(), c.factor);
        EXPECT_EQ(qEnvironmentVariableIsSet("QT_SCALE_FACTOR"), c.variable.has_value());
        if (c.variable) EXPECT_EQ(qgetenv("QT_SCALE_FACTOR"), *c.variable);
    }
}

// ---- geometry -------------------------------------------------------------

namespace {

class Geometry : public ::testing::Test {
protected:
    void store(const Json& cfg) { config::save_config(cfg); }
    testsupport::ScopedAppDir dir_;
};

// Takes Json rather than int so that a test can store texts, floats and null in place of numbers.
Json rect_cfg(const Json& x, const Json& y, const Json& w, const Json& h) {
    return {{"window_x", x}, {"window_y", y}, {"window_w", w}, {"window_h", h}};
}

}  // namespace

// Without a stored rectangle the window takes 80 percent of the area, raised to the minimum and
// centred. The minimum is 1024 x 640, capped by the area itself.
TEST_F(Geometry, DefaultAndMinimumFollowTheArea) {
    struct Case {
        const char* name;
        QRect area;
        QSize minimum;
        QRect geometry;
    };
    // For 1280 x 680, 80 percent is 1024 x 544; the height rises to 640, which leaves margins of
    // 128 and 20. In the last row the same margins as full hd, 192 and 104, are added to the
    // area's origin.
    const std::vector<Case> cases = {
        {"full hd area gives 80 percent centred", {0, 0, 1920, 1040}, {1024, 640}, {192, 104, 1536, 832}},
        {"small area raises the height to the minimum", {0, 0, 1280, 680}, {1024, 640}, {128, 20, 1024, 640}},
        {"tiny area caps the minimum and is filled", {0, 0, 800, 560}, {800, 560}, {0, 0, 800, 560}},
        {"area off the origin keeps its centre", {1920, 40, 1920, 1040}, {1024, 640}, {2112, 144, 1536, 832}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(Json::object());
        QWidget w;
        _restore_window_geometry(&w, c.area, {c.area});
        EXPECT_EQ(w.minimumSize(), c.minimum);
        EXPECT_EQ(w.geometry(), c.geometry);
        EXPECT_FALSE(start_maximized(&w));
    }
}

// A usable record is shrunk to the area if too large, then shifted inside it. An unusable one, or
// one touching no listed screen, falls back to the default.
TEST_F(Geometry, SavedRectangleIsFittedIntoTheFirstScreenItTouches) {
    const QRect primary(0, 0, 1920, 1040);
    const QRect second(1920, 0, 1280, 984);
    struct Case {
        const char* name;
        Json cfg;
        std::vector<QRect> screens;
        QRect geometry;
    };
    // On the second monitor, 2500 moves to 1920 + 1280 - 1100 = 2100 and 500 to 984 - 700 = 284.
    // The rectangle at 1800 spans both monitors, and the second is listed first, so its left edge
    // 1920 wins. The huge width does not fit a 32-bit integer.
    const std::vector<Case> cases = {
        {"moved left to end at the right edge", rect_cfg(1500, 100, 1200, 800), {primary}, {720, 100, 1200, 800}},
        {"too large shrinks to the area", rect_cfg(-50, -20, 2500, 1200), {primary}, {0, 0, 1920, 1040}},
        {"kept as it is when inside", rect_cfg(10, 20, 1100, 700), {primary}, {10, 20, 1100, 700}},
        {"stays on the second monitor", rect_cfg(2000, 50, 1100, 700), {primary, second}, {2000, 50, 1100, 700}},
        {"fitted into the second monitor", rect_cfg(2500, 500, 1100, 700), {primary, second}, {2100, 284, 1100, 700}},
        {"monitor gone gives the default", rect_cfg(2000, 50, 1100, 700), {primary}, {192, 104, 1536, 832}},
        {"first listed screen wins when both touch", rect_cfg(1800, 10, 600, 400), {second, primary},
         {1920, 10, 600, 400}},
        {"width 199 gives the default", rect_cfg(10, 10, 199, 700), {primary}, {192, 104, 1536, 832}},
        {"height 149 gives the default", rect_cfg(10, 10, 700, 149), {primary}, {192, 104, 1536, 832}},
        {"smallest usable record", rect_cfg(10, 10, 200, 150), {primary}, {10, 10, 200, 150}},
        {"texts give the default", rect_cfg("100", "100", "1200", "800"), {primary}, {192, 104, 1536, 832}},
        {"floats give the default", rect_cfg(100.0, 100, 1200, 800), {primary}, {192, 104, 1536, 832}},
        {"a missing key gives the default", Json{{"window_x", 1}, {"window_y", 1}, {"window_w", 1200}},
         {primary}, {192, 104, 1536, 832}},
        {"null gives the default", rect_cfg(nullptr, 1, 1200, 800), {primary}, {192, 104, 1536, 832}},
        {"huge numbers give the default", rect_cfg(1, 1, 99999999999LL, 800), {primary}, {192, 104, 1536, 832}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.cfg);
        // A fresh widget for each row, so no minimum or geometry carries over from the one before.
        QWidget w;
        _restore_window_geometry(&w, primary, c.screens);
        // The minimum (1024 x 640) binds the geometry set after it.
        EXPECT_EQ(w.geometry(), QRect(c.geometry.topLeft(), c.geometry.size().expandedTo(QSize(1024, 640))));
    }
}

TEST_F(Geometry, MaximisedFlagIsReadAsATruthValue) {
    struct Case {
        const char* name;
        Json value;
        bool absent;
        bool maximised;
    };
    const std::vector<Case> cases = {
        {"true", true, false, true}, {"false", false, false, false}, {"missing", nullptr, true, false},
        {"null", nullptr, false, false}, {"one", 1, false, true},    {"text", "yes", false, true},
        {"zero", 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json cfg = rect_cfg(10, 10, 1200, 800);
        if (!c.absent) cfg["window_maximized"] = c.value;
        store(cfg);
        QWidget w;
        _restore_window_geometry(&w, QRect(0, 0, 1920, 1040), {QRect(0, 0, 1920, 1040)});
        EXPECT_EQ(start_maximized(&w), c.maximised);
        // The normal rectangle is applied even when the flag is set, so it is there to return to
        // when the window leaves the maximised state.
        EXPECT_EQ(w.geometry(), QRect(10, 10, 1200, 800));
    }
}

TEST_F(Geometry, NoScreenChangesNothing) {
    // A usable record is stored on purpose: the unchanged widget then shows that the lack of a
    // screen stops the restore, not the lack of a record.
    store(rect_cfg(10, 10, 1200, 800));
    QWidget w;
    w.setProperty("_start_maximized", false);
    const QRect before = w.geometry();
    _restore_window_geometry(&w, std::nullopt, {});
    EXPECT_EQ(w.geometry(), before);
    EXPECT_EQ(w.minimumSize(), QSize(0, 0));
}

TEST_F(Geometry, SaveWritesTheNormalRectangleAndKeepsOtherKeys) {
    store({{"ui_scale", "125"}, {"last_license_code", "T9"}});
    QWidget w;
    // Smaller than the restore minimum, which does not bind here because no restore has run on
    // this widget.
    w.setGeometry(40, 50, 900, 700);
    save_window_geometry(&w);
    EXPECT_EQ(config::load_config(), (Json{{"ui_scale", "125"},
                                           {"last_license_code", "T9"},
                                           {"window_maximized", false},
                                           {"window_x", 40},
                                           {"window_y", 50},
                                           {"window_w", 900},
                                           {"window_h", 700}}));
}

TEST_F(Geometry, MaximisedWindowRoundTrip) {
    QWidget w;
    w.setGeometry(60, 70, 640, 480);
    w.showMaximized();
    // The wait for the window to appear is bounded at 500 ms, so a platform that never shows it
    // cannot hang the test.
    QElapsedTimer t;
    t.start();
    while (!w.isVisible() && t.elapsed() < 500) QCoreApplication::processEvents();
    ASSERT_TRUE(w.isMaximized());
    // While maximised, geometry() would give the full-screen rectangle; the record must hold the
    // one from before.
    const QRect normal = w.normalGeometry();
    save_window_geometry(&w);
    const Json cfg = config::load_config();
    EXPECT_EQ(cfg["window_maximized"], true);
    EXPECT_EQ(cfg["window_x"], normal.x());
    EXPECT_EQ(cfg["window_w"], normal.width());
    EXPECT_EQ(cfg["window_h"], normal.height());
    EXPECT_EQ(QRect(cfg["window_x"].get<int>(), cfg["window_y"].get<int>(), cfg["window_w"].get<int>(),
                    cfg["window_h"].get<int>()),
              QRect(60, 70, 640, 480));

    QWidget next;
    restore_window_geometry(&next);
    EXPECT_TRUE(start_maximized(&next));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Position is compared only where the saved rectangle fits the real screen, as fitting would
    // otherwise move it. Size is left out because 640 x 480 is raised to the minimum.
    if (area.contains(QRect(60, 70, 640, 480)) && area.width() >= 1024 && area.height() >= 640)
        EXPECT_EQ(next.geometry().topLeft(), QPoint(60, 70));
}

TEST_F(Geometry, RealScreensOfThePlatform) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    store(Json::object());
    QWidget w;
    restore_window_geometry(&w);
    EXPECT_EQ(w.minimumSize(), QSize(std::min(1024, area.width()), std::min(640, area.height())));
    EXPECT_TRUE(area.contains(w.geometry()));
    // With nothing stored the default applies, so its centre must match that of the available
    // area.
    EXPECT_EQ(w.geometry().center(), area.center());
}
