#include "services/draw_number_attrs.h"
#include "services/risk_maps.h"

#include <gtest/gtest.h>

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

TEST(DrawNumberWaves, AgreeWithTheTextKeyedTableOnEveryNumber) {
    for (int n = 1; n <= 49; ++n)
        EXPECT_EQ(draw_number_attrs::wave_color_key(n), risk_maps::wave_name(n)) << n;
    EXPECT_EQ(draw_number_attrs::_WAVE_RED.size() + draw_number_attrs::_WAVE_BLUE.size() +
                  draw_number_attrs::_WAVE_GREEN.size(),
              49u);
}

TEST(DrawNumberWaves, NamesKeysAndHex) {
    struct Case {
        const char* name;
        int num;
        const char* wave;
        const char* key;
    };
    const std::vector<Case> cases = {
        {"red_one", 1, "红", "red"},         {"blue_twenty_five", 25, "蓝", "blue"},
        {"green_forty_nine", 49, "绿", "green"}, {"zero_has_no_wave_but_red_key", 0, "", "red"},
        {"fifty_has_no_wave_but_red_key", 50, "", "red"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(draw_number_attrs::wave_color_name(c.num), u(c.wave)) << c.name;
        EXPECT_EQ(draw_number_attrs::wave_color_key(c.num), u(c.key)) << c.name;
    }
    EXPECT_EQ(draw_number_attrs::wave_hex(u("红")), QStringLiteral("#dc3545"));
    EXPECT_EQ(draw_number_attrs::wave_hex(u("蓝")), QStringLiteral("#007bff"));
    EXPECT_EQ(draw_number_attrs::wave_hex(u("绿")), QStringLiteral("#28a745"));
    EXPECT_EQ(draw_number_attrs::wave_hex(QStringLiteral("green")), QStringLiteral("#333"));
    EXPECT_EQ(draw_number_attrs::wave_hex(QString()), QStringLiteral("#333"));
}

}  // namespace
