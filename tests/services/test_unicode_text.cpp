// The character classes and code-point measures that the bet-text rules
// rely on.
#include <gtest/gtest.h>

#include "app/app_paths.h"
#include "app/values.h"
#include "services/safe_error.h"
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
    // The regex class for white space is the same set.
    const QRegularExpression re = regex(QStringLiteral("\\A[") + QString::fromLatin1(kSpaceClass) + "]+\\z");
    EXPECT_TRUE(re.match(Q("\u3000\u00a0 \t\n\u2029")).hasMatch());
    EXPECT_FALSE(re.match(Q("\u180e")).hasMatch());
    EXPECT_FALSE(re.match(Q("\u200b")).hasMatch());
}

// Bet text and the error texts shown to the user are trimmed by one rule:
// Unicode White_Space (QChar::isSpace), which does not hold the information
// separators U+001C..U+001F, the zero-width characters or U+FEFF.
TEST(UnicodeText, TrimIsOneRuleForBetTextAndErrorTexts) {
    struct Row {
        const char* name;
        QString in;
        QString out;
    };
    const std::vector<Row> rows = {
        {"ascii blanks and line ends", Q(" \t\r\n a b \v\f"), Q("a b")},
        {"no-break and ideographic spaces", Q("\u00a0\u3000a\u3000b\u00a0"), Q("a\u3000b")},
        {"separators of lines and paragraphs, next line", Q("\u2028\u0085a\u2029"), Q("a")},
        {"typographic spaces", Q("\u2002\u200a\u202f\u205fa\u1680"), Q("a")},
        {"information separators stay", Q("\x1c\x1d a \x1e\x1f"), Q("\x1c\x1d a \x1e\x1f")},
        {"separator behind a blank stays", Q(" \x1f" "a "), Q("\x1f" "a")},
        {"zero-width characters and U+FEFF stay", Q("\u200b a \ufeff"), Q("\u200b a \ufeff")},
        {"mongolian vowel separator stays", Q("\u180ea "), Q("\u180ea")},
        {"emoji at both ends", Q(" 😀a😀\u3000"), Q("😀a😀")},
        {"blank only", Q(" \u3000\t"), QString()},
        {"empty", QString(), QString()},
    };
    app_paths::set_frozen_for_tests(false);  // the development build shows texts trimmed
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(trim(r.in), r.out);
        EXPECT_EQ(from_points(trim(PointsView(points(r.in)))), r.out);
        EXPECT_EQ(safe_error::parse_error_display(r.in), r.out);
        EXPECT_EQ(safe_error::safe_user_message(r.in), r.out.isEmpty() ? safe_error::DEFAULT_USER_MESSAGE : r.out);
        EXPECT_EQ(safe_error::format_parse_errors_display(QStringList{r.in, r.in}),
                  r.out.isEmpty() ? QString() : r.out + QStringLiteral(" | ") + r.out);
    }
    app_paths::set_frozen_for_tests(std::nullopt);
    EXPECT_EQ(rtrim(Q(" a \u3000\x1f")), Q(" a \u3000\x1f"));
    EXPECT_EQ(rtrim(Q(" a \u3000")), Q(" a"));
}

TEST(UnicodeText, CodePointsNotUtf16Units) {
    const QString s = Q("😀a👍🏽");
    EXPECT_EQ(length(s), 4);
    EXPECT_EQ(points(s).size(), 4u);
    EXPECT_EQ(from_points(points(s)), s);
    EXPECT_EQ(trim(PointsView(points(Q(" 😀 ")))), PointsView(points(Q("😀"))));
}

TEST(UnicodeText, SlicesKeepUFeff) {
    const QString s = QStringLiteral(u"\uFEFFa\uFEFF😀b");
    const Points p = points(s);
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(from_points(p), s);
    EXPECT_EQ(from_points(PointsView(p).substr(2)), QStringLiteral(u"\uFEFF😀b"));
    EXPECT_EQ(from_points(PointsView(p).substr(0, 1)), QStringLiteral(u"\uFEFF"));
    EXPECT_EQ(trim(QStringLiteral(u" \uFEFF ")), QStringLiteral(u"\uFEFF"));
}

TEST(UnicodeText, DigitsOfEveryScriptFoldToAscii) {
    EXPECT_EQ(ascii_digits(Q("５各１０")), Q("5各10"));
    EXPECT_EQ(ascii_digits(Q("٠٩ ०७ 𝟒𝟗")), Q("09 07 49"));
    EXPECT_EQ(ascii_digits(Q("²①⑩一 ab 12")), Q("²①⑩一 ab 12"));  // not Nd: as they are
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
