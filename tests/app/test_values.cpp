/*
 * Pins down how loosely typed JSON values are read as truth values, text, integers and doubles.
 * Most checks are tables of input and expected result, with the input or a row name printed on
 * failure. Conversions that can fail give an empty optional or a caller's default, while
 * read_number throws ValueError. Truth values and number texts follow Python's conventions, and
 * text must pass between UTF-8, UTF-32 and QString without losing a character.
 */
#include "app/values.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using values::Json;

namespace {

TEST(Values, Truthiness) {
    // Only emptiness makes a text or container false: "0" and "false" are non-empty texts and so
    // true, as is an array whose one element is 0.
    const std::pair<Json, bool> cases[] = {
        {Json(), false},          {Json(false), false},         {Json(0), false},   {Json(0.0), false},
        {Json(""), false},        {Json::array(), false},       {Json::object(), false},
        {Json(true), true},       {Json(1), true},              {Json(-2), true},   {Json(0.5), true},
        {Json("0"), true},        {Json("false"), true},        {Json::array({0}), true},
        {Json::object({{"a", 0}}), true},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(values::truthy(v), want) << v.dump();
    EXPECT_FALSE(values::truthy_at(Json::object(), "success"));
    // An array has no keys, yet asking it for one gives false and not an exception.
    EXPECT_FALSE(values::truthy_at(Json::array(), "success"));
    EXPECT_TRUE(values::truthy_at(Json{{"success", 1}}, "success"));
}

TEST(Values, TextForms) {
    // A whole double keeps its ".0", which tells 5.0 from the integer 42. Exponents start at 1e16
    // and below 0.0001, with at least two digits: 1e-5 becomes "1e-05". Otherwise the shortest
    // digits that read back to the same double are used, so 2.675 stays "2.675".
    const std::pair<Json, std::string> cases[] = {
        {Json("香港"), "香港"}, {Json(42), "42"},          {Json(-7), "-7"},
        {Json(5.0), "5.0"},     {Json(47.5), "47.5"},      {Json(0.1), "0.1"},
        {Json(1e16), "1e+16"},  {Json(1e-5), "1e-05"},     {Json(0.0001), "0.0001"},
        {Json(123456789.0), "123456789.0"},                {Json(-0.5), "-0.5"},
        {Json(true), "True"},   {Json(false), "False"},    {Json(), "None"},
        {Json(1.0 / 3.0), "0.3333333333333333"},           {Json(2.675), "2.675"},
        {Json(1e100), "1e+100"},                           {Json(-1.5e-300), "-1.5e-300"},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(values::text_form(v), want) << v.dump();
    EXPECT_EQ(values::float_text(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(values::float_text(std::nan("")), "nan");
}

// U+FEFF is an ordinary character of a text: Qt's own conversions take a
// leading one for a byte-order mark and drop it.
TEST(Values, TextConversionsKeepEveryCharacter) {
    // Kept as a string of its own so that "a" can follow it; inside one literal that letter would
    // be read as another hex digit of \xBF.
    const std::string bom = "\xEF\xBB\xBF";
    struct Row {
        const char* name;
        std::string utf8;
        std::u32string points;
    };
    // Each row gives one text in two encodings. The emoji is one element of `points` but two
    // UTF-16 units in the QString, so lengths differ between the forms.
    const std::vector<Row> rows = {
        {"leading U+FEFF", bom + "甲:1", U"\uFEFF甲:1"},
        {"two leading U+FEFF", bom + bom + "a", U"\uFEFF\uFEFFa"},
        {"U+FEFF alone", bom, U"\uFEFF"},
        {"inner U+FEFF", "a" + bom + "b", U"a\uFEFFb"},
        {"emoji and full-width digits", "😀５", U"😀５"},
        {"empty", "", U""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString from_utf8 = values::q(r.utf8);
        EXPECT_EQ(from_utf8, values::q(std::u32string_view(r.points)));
        // Converting back is checked as well, since two conversions that both dropped U+FEFF would
        // still agree with each other.
        EXPECT_EQ(from_utf8.toStdString(), r.utf8);
        EXPECT_EQ(from_utf8.toStdU32String(), r.points);
        EXPECT_EQ(values::qtext_form(Json(r.utf8)), from_utf8);
        EXPECT_EQ(values::qstr_or(Json{{"k", r.utf8}}, "k"), from_utf8);
    }
    // Bytes that are no UTF-8 read as Qt reads them; a lone surrogate code
    // point stays (slices of bet text round-trip), one beyond U+10FFFF does not.
    EXPECT_EQ(values::q(bom + "a\xFF"), QStringLiteral(u"\uFEFFa\uFFFD"));
    // E4 B8 is the start of a three-byte character that never ends; without a leading U+FEFF the
    // result must equal Qt's own.
    EXPECT_EQ(values::q("a\xFF\xE4\xB8"), QString::fromUtf8("a\xFF\xE4\xB8"));
    const QString lone = values::q(std::u32string_view(U"a\xD800", 2));
    ASSERT_EQ(lone.size(), 2);
    EXPECT_EQ(lone.at(1).unicode(), 0xD800);
    // 0x110000 is one past the last code point and becomes a single replacement character.
    EXPECT_EQ(values::q(std::u32string_view(U"\x110000", 1)), QString(QChar(QChar::ReplacementCharacter)));
    // A number's text with U+FEFF before it is no number.
    EXPECT_THROW(values::read_number(Json(bom + "12")), values::ValueError);
}

TEST(Values, IntegersFromNumbersAndText) {
    EXPECT_EQ(values::to_int(Json(12)), 12);
    EXPECT_EQ(values::to_int(Json("12")), 12);
    EXPECT_EQ(values::to_int(Json(" 7 ")), 7);
    EXPECT_EQ(values::to_int(Json("-3")), -3);
    // A double is accepted only when nothing is lost: 4.0 gives 4, but 4.5 is refused, not
    // rounded.
    EXPECT_EQ(values::to_int(Json(4.0)), 4);
    EXPECT_FALSE(values::to_int(Json(4.5)).has_value());
    EXPECT_FALSE(values::to_int(Json("4.5")).has_value());
    EXPECT_FALSE(values::to_int(Json("12abc")).has_value());
    EXPECT_FALSE(values::to_int(Json("")).has_value());
    EXPECT_FALSE(values::to_int(Json("99999999999999999999999")).has_value());  // overflows: not a number
    EXPECT_FALSE(values::to_int(Json()).has_value());
    EXPECT_EQ(values::int_or(Json("x"), -1), -1);
}

TEST(Values, DoublesRejectNanAndInfinityTexts) {
    EXPECT_EQ(values::to_double(Json("47.5")), 47.5);
    EXPECT_EQ(values::to_double(Json(3)), 3.0);
    // Common parsers such as strtod accept "nan", "inf" and "Infinity", and turn "1e999" into
    // infinity, so these need refusing explicitly. "1.5x" shows that the whole text has to be a
    // number.
    for (const char* t : {"nan", "NaN", "inf", "-inf", "Infinity", "1e999", "", "abc", "1.5x"})
        EXPECT_FALSE(values::to_double(Json(t)).has_value()) << t;
    EXPECT_EQ(values::double_or(Json(), 0.97), 0.97);
}

TEST(Values, GetNeverInserts) {
    const Json obj = {{"a", 1}};
    EXPECT_TRUE(values::get(obj, "b").is_null());
    EXPECT_EQ(values::get(obj, "a"), 1);
    // Looking up a key in something that is not an object gives null, the same as a missing key.
    EXPECT_TRUE(values::get(Json("text"), "a").is_null());
    // The key exists, but its value is the number 1: str_or gives the default and does not convert
    // it to "1", as text_form would.
    EXPECT_EQ(values::str_or(Json{{"m", "x"}, {"n", 1}}, "n", "dflt"), "dflt");
}

}  // namespace
