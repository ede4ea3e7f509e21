// Code-point view of bet text. Chat text is full of emoji (two UTF-16 units
// each) and full-width characters, while positions, lengths and ranges of
// the bet-text rules count characters: everything that measures or slices
// goes through std::u32string here, never through QString indices.
#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <string>
#include <string_view>

namespace unicode_text {

using Points = std::u32string;
using PointsView = std::u32string_view;

Points points(const QString& s);
QString from_points(PointsView p);
// Length in code points.
qsizetype length(const QString& s);

// Unicode White_Space (U+00A0 and U+3000 included; U+200B..U+200D and
// U+FEFF are not white space).
bool is_space(char32_t c);
// Unicode category Nd: ASCII, full-width and other scripts' decimal digits.
bool is_decimal_digit(char32_t c);
// Numeric type Decimal or Digit: Nd plus superscript and circled single
// digits ("²", "①"); not Chinese numerals, not "⑩".
bool is_numeric_digit(char32_t c);

// The one trimming of bet text and of the texts shown to the user (is_space
// at both ends; U+001C..U+001F, U+200B..U+200D and U+FEFF stay).
QString trim(const QString& s);
QString rtrim(const QString& s);
PointsView trim(PointsView s);

// Every character is Nd (false for the empty text).
bool all_decimal_digits(PointsView s);
bool all_decimal_digits(const QString& s);
// Every character is Decimal-or-Digit (false for the empty text).
bool all_numeric_digits(PointsView s);

// Every Nd digit (full-width and other scripts' decimal digits) replaced
// by its ASCII digit; every other character as it is: 「５各１０」 -> 「5各10」.
QString ascii_digits(const QString& s);

// Base-10 value of a run of Nd digits, leading zeros allowed. Values above
// `cap` come back as cap + 1, so a run of any length never overflows.
// -1 when the text is empty or holds a character that is not Nd.
long long decimal_value_capped(PointsView s, long long cap);
long long decimal_value_capped(const QString& s, long long cap);

// Inside a character class: exactly the White_Space set of is_space
// (PCRE's \s with Unicode properties also takes U+180E, which is not).
inline constexpr const char* kSpaceClass = "\\t\\n\\x{0B}\\f\\r\\x{85}\\p{Z}";

// A pattern compiled with Unicode properties (\d is Nd, \w and \b are Unicode).
QRegularExpression regex(const QString& pattern);

// std::u32string::find with the "from" position clamped like Python's find.
std::size_t find_from(PointsView hay, PointsView needle, std::size_t from);

}  // namespace unicode_text
