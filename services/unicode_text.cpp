#include "services/unicode_text.h"

#include "app/values.h"

namespace unicode_text {

Points points(const QString& s) {
    Points out;
    const qsizetype n = s.size();
    out.reserve(static_cast<std::size_t>(n));
    const char16_t* u = reinterpret_cast<const char16_t*>(s.utf16());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = u[i];
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(u[i + 1])) {
            out.push_back(QChar::surrogateToUcs4(c, u[i + 1]));
            ++i;
        } else {
            out.push_back(c);  // a lone surrogate counts as one character
        }
    }
    return out;
}

QString from_points(PointsView p) { return values::q(p); }

qsizetype length(const QString& s) {
    const qsizetype n = s.size();
    qsizetype count = n;
    const char16_t* u = reinterpret_cast<const char16_t*>(s.utf16());
    for (qsizetype i = 0; i + 1 < n; ++i) {
        if (QChar::isHighSurrogate(u[i]) && QChar::isLowSurrogate(u[i + 1])) {
            --count;
            ++i;
        }
    }
    return count;
}

bool is_space(char32_t c) { return QChar::isSpace(c); }
bool is_decimal_digit(char32_t c) { return QChar::isDigit(c); }
bool is_numeric_digit(char32_t c) { return QChar::digitValue(c) >= 0; }

// QString::trimmed removes exactly the QChar::isSpace set (every White_Space
// character lies in the BMP), which is is_space.
QString trim(const QString& s) { return s.trimmed(); }

QString rtrim(const QString& s) {
    qsizetype e = s.size();
    while (e > 0 && s.at(e - 1).isSpace()) --e;
    return s.left(e);
}

PointsView trim(PointsView s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool all_decimal_digits(PointsView s) {
    if (s.empty()) return false;
    for (char32_t c : s)
        if (!is_decimal_digit(c)) return false;
    return true;
}

bool all_decimal_digits(const QString& s) { return all_decimal_digits(points(s)); }

bool all_numeric_digits(PointsView s) {
    if (s.empty()) return false;
    for (char32_t c : s)
        if (!is_numeric_digit(c)) return false;
    return true;
}

QString ascii_digits(const QString& s) {
    Points p = points(s);
    bool changed = false;
    for (char32_t& c : p) {
        if (c < 0x80 || !is_decimal_digit(c)) continue;
        c = U'0' + static_cast<char32_t>(QChar::digitValue(c));
        changed = true;
    }
    return changed ? from_points(p) : s;
}

long long decimal_value_capped(PointsView s, long long cap) {
    if (s.empty()) return -1;
    long long v = 0;
    for (char32_t c : s) {
        if (!is_decimal_digit(c)) return -1;
        if (v <= cap) v = v * 10 + QChar::digitValue(c);
    }
    return v > cap ? cap + 1 : v;
}

long long decimal_value_capped(const QString& s, long long cap) { return decimal_value_capped(points(s), cap); }

QRegularExpression regex(const QString& pattern) {
    return QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption);
}

std::size_t find_from(PointsView hay, PointsView needle, std::size_t from) {
    if (from > hay.size()) return PointsView::npos;
    return hay.find(needle, from);
}

}  // namespace unicode_text
