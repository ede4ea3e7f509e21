/*
 * Checks how display settings are read: text and DWORD values turned into a DPI number, the
 * replaceable display object, and the real X display. The parsing tests run tables of input and
 * expected result, where nullopt means no usable value. The others go through current_display or
 * system_display; those built only outside Windows either change DISPLAY for a moment or use the
 * one given, and skip when there is none.
 */
#include "platform/display_info.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace display_info;

TEST(DisplayInfo, RegistryDataAsWholeNumber) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<long long> dpi;
    };
    const std::vector<Case> cases = {
        {"plain digits", "120", 120},
        {"blanks around", "  144 ", 144},
        {"explicit plus", "+96", 96},
        {"negative stays negative for the caller to reject", "-96", -96},
        {"fraction is no whole number", "120.0", std::nullopt},
        {"trailing letters", "96dpi", std::nullopt},
        {"empty", "", std::nullopt},
        {"sign alone", "+", std::nullopt},
        {"overflow", "99999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dpi_from_text(c.text), c.dpi);
    }
    // Zero comes back as a number here, not as nullopt: as with -96 above, judging the range is
    // left to the caller.
    EXPECT_EQ(dpi_from_dword(96), 96);
    EXPECT_EQ(dpi_from_dword(0), 0);
}

// Unlike the registry reading, this one takes fractions and rounds them, 120.6 to 121, and gives
// nullopt for zero and for a negative number.
TEST(DisplayInfo, XftDpiSetting) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<long long> dpi;
    };
    const std::vector<Case> cases = {
        {"whole", "96", 96},
        {"fraction rounds", "120.6", 121},
        {"blanks", " 144 ", 144},
        {"zero is unset", "0", std::nullopt},
        {"negative", "-1", std::nullopt},
        {"text", "high", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dpi_from_xft(c.text), c.dpi);
    }
}

namespace {
struct Fixed final : DisplayInfo {
    std::optional<long long> applied_dpi() const override { return 120; }
    std::optional<long long> primary_width() const override { return 2048; }
};
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied, since a later setenv or unsetenv may invalidate the pointer getenv gave. old_
        // stays without a value when the variable was unset, and the destructor then unsets it
        // again.
        if (const char* v = std::getenv(name)) old_ = v;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Kept as a pointer, so the name must outlive the object; the string literals used here do.
    const char* name_;
    std::optional<std::string> old_;
};
}  // namespace

TEST(DisplayInfo, TestSeamReplacesAndRestoresTheSystemDisplay) {
    Fixed fixed;
    set_display_for_tests(&fixed);
    EXPECT_EQ(current_display().applied_dpi(), 120);
    EXPECT_EQ(current_display().primary_width(), 2048);
    // The seam holds a pointer to a local object, so it has to be reset before fixed goes out of
    // scope.
    set_display_for_tests(nullptr);
    EXPECT_EQ(&current_display(), &system_display());
}

#ifndef _WIN32
TEST(DisplayInfo, NoXDisplayReadsNothing) {
    {
        // Each block ends its ScopedEnv before the next begins, so DISPLAY is back to its first
        // value in between and after the test.
        ScopedEnv env("DISPLAY", nullptr);
        EXPECT_EQ(system_display().applied_dpi(), std::nullopt);
        EXPECT_EQ(system_display().primary_width(), std::nullopt);
    }
    {
        // A display that cannot be opened.
        ScopedEnv env("DISPLAY", ":987");
        EXPECT_EQ(system_display().applied_dpi(), std::nullopt);
        EXPECT_EQ(system_display().primary_width(), std::nullopt);
    }
}

TEST(DisplayInfo, RealXDisplayWhenThereIsOne) {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) GTEST_SKIP() << "no X display";
    const auto dpi = system_display().applied_dpi();
    const auto width = system_display().primary_width();
    ASSERT_TRUE(dpi.has_value());
    ASSERT_TRUE(width.has_value());
    EXPECT_GT(*dpi, 0);
    EXPECT_GT(*width, 0);
    // Set by the run under a virtual X server of a known size (no Xft.dpi there).
    if (const char* expected = std::getenv("TALLIMER_EXPECT_X_WIDTH")) {
        EXPECT_EQ(*width, std::stoll(expected));
        EXPECT_EQ(*dpi, 96);
    }
}
#endif
