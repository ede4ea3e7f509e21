/*
 * Checks the lookup from a number to its wave colour and zodiac sign, and the colours chosen for
 * amounts and risks. The wave table is fixed, while the zodiac map is one active map for the whole
 * process that can be replaced at run time and falls back to a built-in one when handed nothing.
 * Lookups take an integer, text or Json and go by a two-digit key, so the tests mix these forms.
 * Tests that touch the active map use a fixture that resets it, and one test swaps maps under
 * concurrent readers.
 */
#include "services/risk_maps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

using risk_maps::ZodiacMap;
using values::Json;

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

// Applying an empty map restores the built-in one. This is done before and after each test because
// the active map outlives a test: a replaced map would otherwise change the signs that later tests
// see.
class ActiveMapTest : public ::testing::Test {
protected:
    void SetUp() override { risk_maps::apply_zodiac_map(ZodiacMap{}); }
    void TearDown() override { risk_maps::apply_zodiac_map(ZodiacMap{}); }
};

// 17 + 16 + 16 = 49, and no number may come out as "black", the answer for a number without a
// group. Together this shows that every number has exactly one colour.
TEST(RiskMapsTables, WaveGroupsPartitionTheFortyNineNumbers) {
    std::map<QString, int> counts;
    for (int n = 1; n <= 49; ++n) {
        const QString key = risk_maps::wave_name(n);
        ASSERT_NE(key, QStringLiteral("black")) << n;
        ++counts[key];
    }
    EXPECT_EQ(counts[QStringLiteral("red")], 17);
    EXPECT_EQ(counts[QStringLiteral("blue")], 16);
    EXPECT_EQ(counts[QStringLiteral("green")], 16);
    EXPECT_EQ(risk_maps::COLOR_MAP.size(), 49u);
    // Spot checks at group borders.
    EXPECT_EQ(risk_maps::wave_name("46"), QStringLiteral("red"));
    EXPECT_EQ(risk_maps::wave_name("25"), QStringLiteral("blue"));
    EXPECT_EQ(risk_maps::wave_name("49"), QStringLiteral("green"));
    EXPECT_EQ(risk_maps::wave_name("05"), QStringLiteral("green"));
    EXPECT_EQ(risk_maps::wave_name("03"), QStringLiteral("blue"));
}

// The sign is found at (n - 1) % 12: 7 gives index 6, and 13 starts again at index 0. As 49 = 4 x
// 12 + 1, the first sign has five numbers and the others four.
TEST(RiskMapsTables, BuiltInZodiacFollowsTheTwelveSignCycle) {
    const char* const cycle[12] = {"蛇", "龙", "兔", "虎", "牛", "鼠", "猪", "狗", "鸡", "猴", "羊", "马"};
    ASSERT_EQ(risk_maps::_DEFAULT_ZODIAC_MAP.size(), 49u);
    for (int n = 1; n <= 49; ++n)
        EXPECT_EQ(risk_maps::_DEFAULT_ZODIAC_MAP.at(values::zero_pad(QString::number(n))), u(cycle[(n - 1) % 12])) << n;
}

// One digit is padded to two, so 7, "7" and "07" share a key. Nothing is trimmed or shortened:
// "007" and " 7" stay as they are and miss, and a miss gives an empty sign, not an error.
TEST_F(ActiveMapTest, NumbersAsIntegerOrTextFindTheSameSign) {
    struct Case {
        const char* name;
        risk_maps::Num num;
        const char* sign;
    };
    const std::vector<Case> cases = {
        {"int_7", 7, "猪"},
        {"text_7", "7", "猪"},
        {"text_07", "07", "猪"},
        {"json_int_7", Json(7), "猪"},
        {"first_is_snake", "01", "蛇"},
        {"twelfth_is_horse", "12", "马"},
        {"three_digits_find_nothing", "007", ""},
        {"leading_blank_finds_nothing", " 7", ""},
        {"out_of_range_finds_nothing", "50", ""},
        {"zero_finds_nothing", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(risk_maps::get_zodiac(c.num), u(c.sign)) << c.name;
}

// The key "1" is padded on installation and so is found as "01". The number 2 has no sign now,
// although the built-in map has one for it.
TEST_F(ActiveMapTest, TenantMapReplacesWholeMapWithoutFallback) {
    risk_maps::apply_zodiac_map(ZodiacMap{{QStringLiteral("1"), u("鼠")}});
    EXPECT_EQ(risk_maps::get_zodiac("01"), u("鼠"));
    EXPECT_EQ(risk_maps::get_zodiac(2), QString());
    EXPECT_EQ(risk_maps::get_zodiac_map().size(), 1u);
}

// "01" and "1" are two keys in the Json but one in the map, hence 3 entries from 4. The empty sign
// for "50" still counts as an entry.
TEST_F(ActiveMapTest, RecordMapIsTakenInOrderLaterKeyWins) {
    Json m = Json::object();
    m["01"] = "牛";
    m["1"] = "鼠";  // pads to the same number, later wins
    m["50"] = "";   // installed as it is
    m["2"] = 5;     // values become text
    risk_maps::apply_zodiac_map(m);
    EXPECT_EQ(risk_maps::get_zodiac(1), u("鼠"));
    EXPECT_EQ(risk_maps::get_zodiac("02"), QStringLiteral("5"));
    const ZodiacMap active = risk_maps::get_zodiac_map();
    EXPECT_EQ(active.size(), 3u);
    EXPECT_TRUE(active.count(QStringLiteral("50")));
}

TEST_F(ActiveMapTest, NothingOrEmptyRestoresBuiltInMap) {
    const std::vector<std::pair<const char*, Json>> resets = {
        {"null", Json()}, {"empty_object", Json::object()}};
    for (const auto& [name, reset] : resets) {
        risk_maps::apply_zodiac_map(ZodiacMap{{QStringLiteral("01"), u("鼠")}});
        // Makes sure that there is a change to undo; without it the reset could pass by doing
        // nothing.
        ASSERT_EQ(risk_maps::get_zodiac("01"), u("鼠"));
        risk_maps::apply_zodiac_map(reset);
        EXPECT_EQ(risk_maps::get_zodiac("01"), u("蛇")) << name;
        EXPECT_EQ(risk_maps::get_zodiac_map(), risk_maps::_DEFAULT_ZODIAC_MAP) << name;
    }
    risk_maps::apply_zodiac_map(ZodiacMap{{QStringLiteral("01"), u("鼠")}});
    risk_maps::apply_zodiac_map(ZodiacMap{});
    EXPECT_EQ(risk_maps::get_zodiac("01"), u("蛇"));
}

// The map is handed out by value, so the only way to change signs here is to apply a map.
TEST_F(ActiveMapTest, ChangingReturnedCopyLeavesActiveMapAlone) {
    ZodiacMap copy = risk_maps::get_zodiac_map();
    copy[QStringLiteral("01")] = u("鼠");
    copy.erase(QStringLiteral("02"));
    EXPECT_EQ(risk_maps::get_zodiac("01"), u("蛇"));
    EXPECT_EQ(risk_maps::get_zodiac("02"), u("龙"));
}

TEST_F(ActiveMapTest, ReadersNeverSeeAPartlyInstalledMap) {
    // Two complete maps are swapped in while readers look up every number:
    // each snapshot must be one map or the other, never a mix.
    ZodiacMap a, b;
    // Each map has one sign for all 49 numbers, so a mixture shows up as two different signs in a
    // snapshot.
    for (int n = 1; n <= 49; ++n) {
        a[values::zero_pad(QString::number(n))] = u("甲");
        b[values::zero_pad(QString::number(n))] = u("乙");
    }
    // Installed before any thread starts. A reader that still saw the built-in map would find
    // twelve signs and count it as a mixture.
    risk_maps::apply_zodiac_map(a);
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::thread writer([&] {
        for (int i = 0; i < 1000; ++i) risk_maps::apply_zodiac_map(i % 2 ? a : b);
        stop = true;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!stop) {
                const ZodiacMap m = risk_maps::get_zodiac_map();
                std::set<QString> signs;
                for (const auto& [k, v] : m) signs.insert(v);
                // Counted in an atomic and checked once after the threads have ended. The size
                // test also catches a map that is only half filled.
                if (signs.size() != 1 || m.size() != 49) ++mixed;
                (void)risk_maps::get_zodiac(7);
            }
        });
    // The writer sets stop as its last step, so joining it first means the readers' loops are
    // about to end and their joins return.
    writer.join();
    for (auto& t : readers) t.join();
    EXPECT_EQ(mixed.load(), 0);
}

// The style uses the short form #333, while QColor::name() writes all six digits, so both stand
// for the same grey. Unlike the wave styles, this one is not bold.
TEST(RiskMapsColours, NumbersOutsideTheTableAreBlack) {
    for (const risk_maps::Num& n : {risk_maps::Num("00"), risk_maps::Num(50), risk_maps::Num("x")}) {
        EXPECT_EQ(risk_maps::wave_name(n), QStringLiteral("black")) << n.key.toStdString();
        EXPECT_EQ(risk_maps::wave_qcolor(n).name(), QStringLiteral("#333333"));
        EXPECT_EQ(risk_maps::number_color_style(n), QStringLiteral("color: #333;"));
    }
}

TEST(RiskMapsColours, WaveColoursAndStyles) {
    EXPECT_EQ(risk_maps::wave_qcolor(1).name(), QStringLiteral("#dc3545"));
    EXPECT_EQ(risk_maps::wave_qcolor("03").name(), QStringLiteral("#007bff"));
    EXPECT_EQ(risk_maps::wave_qcolor("5").name(), QStringLiteral("#28a745"));
    EXPECT_EQ(risk_maps::number_color_style("01"), QStringLiteral("color: #dc3545; font-weight: bold;"));
    EXPECT_EQ(risk_maps::number_color_style(3), QStringLiteral("color: #007bff; font-weight: bold;"));
    EXPECT_EQ(risk_maps::number_color_style(49), QStringLiteral("color: #28a745; font-weight: bold;"));
    EXPECT_EQ(risk_maps::SEQUENCE_COLOR.name(), QStringLiteral("#6c757d"));
    EXPECT_EQ(risk_maps::TABLE_BORDER, QStringLiteral("#dee2e6"));
}

TEST(RiskMapsColours, AmountColourFadesWhenNothingIsBet) {
    struct Case {
        const char* name;
        double amount;
        bool faded;
    };
    const std::vector<Case> cases = {
        {"zero_faded", 0.0, true}, {"negative_faded", -5.0, true}, {"small_positive_opaque", 0.01, false}};
    // rgb() ignores the alpha channel, so the base colour can be compared apart from the fading.
    // The cut lies at zero: 0.01 is already fully opaque.
    for (const auto& c : cases) {
        const QColor col = risk_maps::amount_qcolor("01", c.amount);
        EXPECT_EQ(col.rgb(), QColor::fromString("#dc3545").rgb()) << c.name;
        if (c.faded)
            EXPECT_NEAR(col.alphaF(), 0.6, 0.005) << c.name;
        else
            EXPECT_EQ(col.alpha(), 255) << c.name;
    }
    // The shared colour is not touched by the faded copies.
    EXPECT_EQ(risk_maps::wave_qcolor("01").alpha(), 255);
}

// NaN is neither above nor below zero, so it takes the neutral colour. Treating whatever is not
// positive as negative would paint both NaN and 0 red.
TEST(RiskMapsColours, RiskColourBySign) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(risk_maps::risk_qcolor(0.0), risk_maps::RISK_ZERO);
    EXPECT_EQ(risk_maps::risk_qcolor(-0.0), risk_maps::RISK_ZERO);
    EXPECT_EQ(risk_maps::risk_qcolor(nan), risk_maps::RISK_ZERO);
    EXPECT_EQ(risk_maps::risk_qcolor(0.001), risk_maps::RISK_POSITIVE);
    EXPECT_EQ(risk_maps::risk_qcolor(-4604.5), risk_maps::RISK_NEGATIVE);
    EXPECT_EQ(risk_maps::RISK_POSITIVE.name(), QStringLiteral("#28a745"));
    EXPECT_EQ(risk_maps::RISK_NEGATIVE.name(), QStringLiteral("#dc3545"));
    EXPECT_EQ(risk_maps::RISK_ZERO.name(), QStringLiteral("#6c757d"));
}

}  // namespace
