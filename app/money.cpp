#include "app/money.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace money {

namespace {

constexpr int kMaxPlaces = 20;
// Enough fractional digits to write any double exactly (the smallest
// subnormal has 1074 of them).
constexpr int kExactDigits = 1100;

// Number texts never go through the C library's printf or strtod: those
// follow the process locale, which Qt sets from the environment, and a
// comma-decimal locale would write "12,5" and read "12.5" as 12.

// "%.Nf" of the exact binary value, rounded to nearest with ties to even.
std::string fixed_text(double x, int places) {
    // The widest text: 309 integer digits, sign, point and the fraction.
    std::string out(static_cast<std::size_t>(places) + 320, '\0');
    const auto [end, ec] = std::to_chars(out.data(), out.data() + out.size(), x, std::chars_format::fixed, places);
    out.resize(ec == std::errc() ? static_cast<std::size_t>(end - out.data()) : 0);
    return out;
}

// The double nearest to a decimal text of fixed_text's form.
double read_decimal(const std::string& text) {
    double v = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

// Adds one unit of the last digit to the magnitude of a fixed-notation text.
std::string increment_magnitude(std::string s) {
    int i = static_cast<int>(s.size()) - 1;
    for (; i >= 0; --i) {
        char& c = s[static_cast<std::size_t>(i)];
        if (c == '.') continue;
        if (c < '0' || c > '9') break;  // the sign
        if (c == '9') {
            c = '0';
            continue;
        }
        ++c;
        return s;
    }
    // Carry out of the leading digit: "9.99" -> "10.00", "-9" -> "-10".
    s.insert(static_cast<std::size_t>(i + 1), 1, '1');
    return s;
}

}  // namespace

double round_half_even(double x, int places) {
    if (!std::isfinite(x)) return x;
    places = std::clamp(places, 0, kMaxPlaces);
    return read_decimal(fixed_text(x, places));
}

double round_half_up(double x, int places) {
    if (!std::isfinite(x)) return x;
    places = std::clamp(places, 0, kMaxPlaces);
    const std::string exact = fixed_text(x, kExactDigits);
    const std::size_t dot = exact.find('.');
    const std::size_t cut = places == 0 ? dot : dot + 1 + static_cast<std::size_t>(places);
    const std::size_t next = places == 0 ? dot + 1 : cut;
    bool tie = exact[next] == '5';
    for (std::size_t i = next + 1; tie && i < exact.size(); ++i) tie = exact[i] == '0';
    if (!tie) return round_half_even(x, places);
    return read_decimal(increment_magnitude(exact.substr(0, cut)));
}

void NeumaierSum::add(double x) {
    const double t = sum_ + x;
    if (std::fabs(sum_) >= std::fabs(x))
        comp_ += (sum_ - t) + x;
    else
        comp_ += (x - t) + sum_;
    sum_ = t;
}

double NeumaierSum::value() const {
    // A zero compensation must not turn -0.0 into 0.0, and an overflowed
    // sum must not become NaN.
    if (comp_ != 0.0 && std::isfinite(comp_)) return sum_ + comp_;
    return sum_;
}

double neumaier_sum(const std::vector<double>& xs) {
    NeumaierSum s;
    for (double x : xs) s.add(x);
    return s.value();
}

double neumaier_sum(std::initializer_list<double> xs) {
    NeumaierSum s;
    for (double x : xs) s.add(x);
    return s.value();
}

double exact_sum(const std::vector<double>& xs) {
    std::vector<double> partials;
    double special = 0.0;  // sum of the non-finite terms
    bool has_special = false;
    for (double x : xs) {
        if (!std::isfinite(x)) {
            special += x;
            has_special = true;
            continue;
        }
        std::size_t i = 0;
        for (double y : partials) {
            if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
            const double hi = x + y;
            const double lo = y - (hi - x);
            if (lo != 0.0) partials[i++] = lo;
            x = hi;
        }
        partials.resize(i);
        partials.push_back(x);
    }
    if (has_special) return special;

    double hi = 0.0;
    std::size_t n = partials.size();
    if (n == 0) return hi;
    hi = partials[--n];
    double lo = 0.0;
    while (n > 0) {
        const double x = hi;
        const double y = partials[--n];
        hi = x + y;
        const double yr = hi - x;
        lo = y - yr;
        if (lo != 0.0) break;
    }
    // Half-way case: make the final rounding see the rest of the partials.
    if (n > 0 && ((lo < 0.0 && partials[n - 1] < 0.0) || (lo > 0.0 && partials[n - 1] > 0.0))) {
        const double y = lo * 2.0;
        const double x = hi + y;
        const double yr = x - hi;
        if (y == yr) hi = x;
    }
    return hi;
}

std::string format_g(double x, int precision) {
    precision = std::clamp(precision, 0, 40);
    std::array<char, 64> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::general, precision);
    return ec == std::errc() ? std::string(buf.data(), end) : std::string();
}

QString qformat_g(double x, int precision) { return QString::fromLatin1(format_g(x, precision)); }

std::string format_fixed(double x, int places) { return fixed_text(x, std::clamp(places, 0, kMaxPlaces)); }

bool whole_in_range(double x) {
    return x >= -static_cast<double>(WHOLE_LIMIT) && x <= static_cast<double>(WHOLE_LIMIT);
}

bool whole_in_range(long long x) { return x >= -WHOLE_LIMIT && x <= WHOLE_LIMIT; }

std::optional<long long> whole_sum(long long a, long long b) {
    if (!whole_in_range(a) || !whole_in_range(b)) return std::nullopt;
    // With both in range, neither bound below can wrap.
    if (b > 0 ? a > WHOLE_LIMIT - b : a < -WHOLE_LIMIT - b) return std::nullopt;
    return a + b;
}

std::optional<long long> whole_difference(long long a, long long b) {
    if (!whole_in_range(b)) return std::nullopt;
    return whole_sum(a, -b);
}

}  // namespace money
