#include "app/money.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace money {

namespace {

constexpr int kMaxPlaces = 20;
// Enough fractional digits to write any double exactly (the smallest
// subnormal has 1074 of them).
constexpr int kExactDigits = 1100;

std::string printf_fixed(double x, int places) {
    int n = std::snprintf(nullptr, 0, "%.*f", places, x);
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), "%.*f", places, x);
    out.resize(static_cast<std::size_t>(n));
    return out;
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
    // glibc writes the exact binary value and rounds it to nearest, ties to even.
    return std::strtod(printf_fixed(x, places).c_str(), nullptr);
}

double round_half_up(double x, int places) {
    if (!std::isfinite(x)) return x;
    places = std::clamp(places, 0, kMaxPlaces);
    const std::string exact = printf_fixed(x, kExactDigits);
    const std::size_t dot = exact.find('.');
    const std::size_t cut = places == 0 ? dot : dot + 1 + static_cast<std::size_t>(places);
    const std::size_t next = places == 0 ? dot + 1 : cut;
    bool tie = exact[next] == '5';
    for (std::size_t i = next + 1; tie && i < exact.size(); ++i) tie = exact[i] == '0';
    if (!tie) return round_half_even(x, places);
    return std::strtod(increment_magnitude(exact.substr(0, cut)).c_str(), nullptr);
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
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", precision, x);
    return buf;
}

QString qformat_g(double x, int precision) { return QString::fromStdString(format_g(x, precision)); }

std::string format_fixed(double x, int places) { return printf_fixed(x, std::clamp(places, 0, kMaxPlaces)); }

}  // namespace money
