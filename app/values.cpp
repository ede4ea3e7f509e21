/*
 * Turns loosely typed JSON values into truth values, text and numbers. to_int and to_double hold
 * the parsing rules and answer nullopt for what they cannot read; the _or forms replace that with
 * a fallback, while require_int and read_number throw ValueError. Lookups by key go through get,
 * which yields null for a missing key, and UTF-8 becomes QString through q, which keeps a leading
 * U+FEFF.
 */
#include "app/values.h"

#include <QList>
#include <QStringDecoder>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace values {

namespace {
const Json kNull;

// Works on bytes, which cannot split a UTF-8 character: multi-byte sequences use only bytes from
// 0x80 up. std::from_chars skips no white space itself, so number texts need this first.
std::string trim_ascii_ws(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\n' || s[b] == '\r' || s[b] == '\f' || s[b] == '\v')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\n' || s[e - 1] == '\r' || s[e - 1] == '\f' ||
                     s[e - 1] == '\v'))
        --e;
    return s.substr(b, e - b);
}
}  // namespace

QString q(std::string_view utf8) {
    if (!utf8.starts_with("\xEF\xBB\xBF")) return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    // ConvertInitialBom keeps the mark as a character. Stateless makes a sequence cut off at the
    // end an error at once instead of holding it for a next call.
    QStringDecoder decode(QStringConverter::Utf8,
                          QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    return decode(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

QString q(std::u32string_view points) {
    qsizetype units = 0;
    // The buffer is uninitialized and sized exactly, so this count must agree with the loop below:
    // U+1F600 takes two units, U+110000 one, as it becomes U+FFFD.
    for (char32_t c : points) units += QChar::requiresSurrogates(c) && c <= 0x10FFFF ? 2 : 1;
    QString out(units, Qt::Uninitialized);
    char16_t* d = reinterpret_cast<char16_t*>(out.data());
    for (char32_t c : points) {
        if (c > 0x10FFFF) {
            *d++ = QChar::ReplacementCharacter;
        } else if (QChar::requiresSurrogates(c)) {
            *d++ = QChar::highSurrogate(c);
            *d++ = QChar::lowSurrogate(c);
        } else {
            *d++ = static_cast<char16_t>(c);
        }
    }
    return out;
}

bool truthy(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return v.get<bool>();
        case Json::value_t::number_integer: return v.get<long long>() != 0;
        case Json::value_t::number_unsigned: return v.get<unsigned long long>() != 0;
        // -0.0 is false; NaN is true, since it compares unequal to 0.0.
        case Json::value_t::number_float: return v.get<double>() != 0.0;
        case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return !v.empty();
        default: return false;
    }
}

const Json& get(const Json& obj, const std::string& key) {
    if (!obj.is_object()) return kNull;
    auto it = obj.find(key);
    // The result refers to kNull or into obj, so a found value stays valid only while obj does.
    return it == obj.end() ? kNull : *it;
}

bool truthy_at(const Json& obj, const std::string& key) { return truthy(get(obj, key)); }

std::string float_text(double d) {
    // Handled first: the code below relies on an exponent, which these texts lack.
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    // Shortest digits, then laid out the way a repr of a float is.
    std::array<char, 64> buf{};
    // Without a precision, to_chars gives the shortest round-trip digits. -47.5 becomes
    // "-4.75e+01", so digits is "475" and exp is 1; two digits go before the point, giving
    // "-47.5".
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::scientific);
    std::string sci(buf.data(), end);  // e.g. "-4.75e+01"
    bool neg = false;
    if (!sci.empty() && sci[0] == '-') {
        neg = true;
        sci.erase(0, 1);
    }
    auto epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    int exp = 0;
    const char* e = sci.c_str() + epos + 1;
    // from_chars takes a minus sign but no plus.
    if (*e == '+') ++e;
    std::from_chars(e, sci.c_str() + sci.size(), exp);
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;
    std::string out;
    // Exponents -4 to 15 are written out: 1e15 gives "1000000000000000.0", 1e16 gives "1e+16" and
    // 0.00001 gives "1e-05".
    if (exp < -4 || exp >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        const std::string e = std::to_string(std::abs(exp));
        out += (exp < 0 ? "e-" : "e+") + std::string(e.size() < 2 ? 1 : 0, '0') + e;
    } else if (exp < 0) {
        out = "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
    } else {
        const std::size_t int_len = static_cast<std::size_t>(exp) + 1;
        if (digits.size() <= int_len) {
            // 1200 has digits "12" and int_len 4, so two zeros fill it up to "1200.0".
            out = digits + std::string(int_len - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, int_len) + "." + digits.substr(int_len);
        }
    }
    return neg ? "-" + out : out;
}

std::string text_form(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "None";
        case Json::value_t::boolean: return v.get<bool>() ? "True" : "False";
        case Json::value_t::number_integer: return std::to_string(v.get<long long>());
        case Json::value_t::number_unsigned: return std::to_string(v.get<unsigned long long>());
        case Json::value_t::number_float: return float_text(v.get<double>());
        case Json::value_t::string: return v.get<std::string>();
        // Non-ASCII stays unescaped, and invalid UTF-8 becomes U+FFFD where dump would otherwise
        // throw. Inside a list null prints as "null", not "None".
        default: return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

QString qtext_form(const Json& v) { return q(text_form(v)); }

std::string message_text(const Json& v) { return v.is_null() ? std::string() : text_form(v); }

std::string str_or(const Json& obj, const std::string& key, const std::string& fallback) {
    const Json& v = get(obj, key);
    // An empty text counts as present and is returned; the fallback is for a missing key or
    // another type.
    return v.is_string() ? v.get<std::string>() : fallback;
}

QString qstr_or(const Json& obj, const std::string& key, const QString& fallback) {
    const Json& v = get(obj, key);
    return v.is_string() ? q(v.get_ref<const std::string&>()) : fallback;
}

std::optional<long long> to_int(const Json& v) {
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_unsigned()) {
        auto u = v.get<unsigned long long>();
        if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
        return static_cast<long long>(u);
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // The bound lies below 2^63 (about 9.223e18), since casting a double outside the range of
        // long long is undefined. 5.0 gives 5, 5.5 gives nullopt.
        if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.2e18) return std::nullopt;
        return static_cast<long long>(d);
    }
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_string()) {
        std::string t = trim_ascii_ws(v.get<std::string>());
        if (!t.empty() && t[0] == '+') t.erase(0, 1);
        if (t.empty()) return std::nullopt;
        long long out = 0;
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
        // The whole text must be used up: "12abc" and "12.0" give nullopt, though the number 12.0
        // reads as 12.
        if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

long long require_int(const Json& v, const char* what) {
    if (auto n = to_int(v)) return *n;
    throw ValueError(std::string(what) + " is not a whole number: " + text_form(v));
}

long long int_or(const Json& v, long long fallback) { return to_int(v).value_or(fallback); }

std::optional<double> to_double(const Json& v) {
    if (v.is_number()) {
        double d = v.get<double>();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    if (v.is_string()) {
        std::string t = trim_ascii_ws(v.get<std::string>());
        if (!t.empty() && t[0] == '+') t.erase(0, 1);
        if (t.empty()) return std::nullopt;
        double out = 0;
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
        // from_chars accepts "nan" and "inf", hence the isfinite test; "1e999" fails through ec.
        if (ec != std::errc() || p != t.data() + t.size() || !std::isfinite(out)) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

double double_or(const Json& v, double fallback) { return to_double(v).value_or(fallback); }

double read_number(const Json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        // trimmed() removes Unicode spaces such as U+3000, which trim_ascii_ws leaves in place.
        const QString t = q(v.get_ref<const std::string&>()).trimmed();
        if (auto d = to_double(Json(t.toStdString()))) return *d;
        throw ValueError("could not convert string to float: '" + v.get<std::string>() + "'");
    }
    throw ValueError("not a number: " + text_form(v));
}

// 0 and false give "" here, while message_text gives "0" and "False".
std::string text_or_empty(const Json& v) { return truthy(v) ? text_form(v) : std::string(); }

QString zero_pad(const QString& s, int width) {
    // Counted in code points, so a character stored as a surrogate pair counts once.
    const int len = static_cast<int>(s.toUcs4().size());
    return len >= width ? s : QString(width - len, QLatin1Char('0')) + s;
}

std::string zero_pad(const std::string& s, int width) { return zero_pad(q(s), width).toStdString(); }

}  // namespace values
