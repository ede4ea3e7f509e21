// The character classes and code-point measures that the bet-text rules
// rely on.
#include <gtest/gtest.h>

#include "services/unicode_text.h"

using namespace unicode_text;

namespace {

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

TEST(UnicodeText, ThreeDigitNotionsStayApart) {
    struct Row {
        char32_t c;
        bool nd;
        bool numeric;
    } rows[] = {
        {U'7', true, true},     {U'７', true, true},   {U'٣', true, true},    {0x1D7CE, true, true},
        {U'²', false, true},    {U'①', false, true},  {U'⑩', false, false},  {U'一', false, false},
        {U'Ⅻ', false, false},  {U'½', false, false},  {U'a', false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<unsigned>(r.c));
        EXPECT_EQ(is_decimal_digit(r.c), r.nd);
        EXPECT_EQ(is_numeric_digit(r.c), r.numeric);
    }
}

TEST(UnicodeText, WhiteSpaceExcludesZeroWidthCharacters) {
    for (char32_t c : {U' ', U'\t', U'\n', char32_t(0xA0), char32_t(0x3000), char32_t(0x2028), char32_t(0x85)})
        EXPECT_TRUE(is_space(c)) << static_cast<unsigned>(c);
    for (char32_t c : {char32_t(0x200B), char32_t(0x200C), char32_t(0x200D), char32_t(0xFEFF), char32_t(0x180E)})
        EXPECT_FALSE(is_space(c)) << static_cast<unsigned>(c);
    EXPECT_EQ(trim(Q("\u3000\u00a0a b\u200b\u3000")), Q("a b\u200b"));
    EXPECT_EQ(rtrim(Q(" a \u3000")), Q(" a"));
    // The regex class for white space is the same set.
    const QRegularExpression re = regex(QStringLiteral("\\A[") + QString::fromLatin1(kSpaceClass) + "]+\\z");
    EXPECT_TRUE(re.match(Q("\u3000\u00a0 \t\n\u2029")).hasMatch());
    EXPECT_FALSE(re.match(Q("\u180e")).hasMatch());
    EXPECT_FALSE(re.match(Q("\u200b")).hasMatch());
}

TEST(UnicodeText, CodePointsNotUtf16Units) {
    const QString s = Q("😀a👍🏽");
    EXPECT_EQ(length(s), 4);
    EXPECT_EQ(points(s).size(), 4u);
    EXPECT_EQ(from_points(points(s)), s);
    EXPECT_EQ(trim(PointsView(points(Q(" 😀 ")))), PointsView(points(Q("😀"))));
}

TEST(UnicodeText, DecimalValueNeverOverflows) {
    EXPECT_EQ(decimal_value_capped(Q("007"), 100), 7);
    EXPECT_EQ(decimal_value_capped(Q("４９"), 100), 49);
    EXPECT_EQ(decimal_value_capped(Q("123456789012345678901234567890"), 100), 101);
    EXPECT_EQ(decimal_value_capped(Q("0000000000000000000000000000001"), 100), 1);
    EXPECT_EQ(decimal_value_capped(Q(""), 100), -1);
    EXPECT_EQ(decimal_value_capped(Q("²"), 100), -1);
    EXPECT_EQ(decimal_value_capped(Q("1a"), 100), -1);
}

}  // namespace
