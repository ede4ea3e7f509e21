// Money arithmetic shared by every screen and service that shows or sums
// amounts. Amounts are doubles as the server sends them; these helpers make
// rounding, summing and printing behave the same everywhere.
//
// Rounding works on the exact binary value of the double, never on a scaled
// product (round(x * 100) / 100 turns 0.125 into 0.13, which is wrong here):
//   round_half_even(0.125, 2) == 0.12   (exact tie, even digit kept)
//   round_half_even(0.375, 2) == 0.38   (exact tie, even digit kept)
//   round_half_even(2.675, 2) == 2.67   (2.675 is stored just below the tie)
//   round_half_up(0.125, 2)   == 0.13   (exact tie, away from zero)
//   round_half_up(2.675, 2)   == 2.67   (not a tie in binary either)
// The result is the double nearest to the rounded decimal; the sign of a
// negative value that rounds to zero is kept (-0.001 gives -0.0).
#pragma once

#include <QString>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace money {

// Nearest multiple of 10^-places to the exact value; exact ties go to the
// even last digit. places may be 0..20; NaN and infinities come back as they are.
double round_half_even(double x, int places);
// Same, but an exact tie goes away from zero.
double round_half_up(double x, int places);
// The two-decimal rounding used for risk and money figures (half to even).
inline double round2(double x) { return round_half_even(x, 2); }

// Compensated running sum (Neumaier's improvement of Kahan's method), the
// way a float sum of a list is taken: start at 0.0, add in order, read value().
class NeumaierSum {
public:
    void add(double x);
    NeumaierSum& operator+=(double x) {
        add(x);
        return *this;
    }
    double value() const;

private:
    double sum_ = 0.0;
    double comp_ = 0.0;
};

double neumaier_sum(const std::vector<double>& xs);
double neumaier_sum(std::initializer_list<double> xs);

// The correctly rounded value of the exact sum of all terms (Shewchuk's
// partials, as math.fsum): independent of the order of the terms.
double exact_sum(const std::vector<double>& xs);

// C's "%g" with the given precision (default six significant digits):
// 100 -> "100", 12.5 -> "12.5", 0.5 -> "0.5", 1234567 -> "1.23457e+06".
// These texts, like the rounding above, never depend on the process locale:
// the decimal separator is always ".".
std::string format_g(double x, int precision = 6);
QString qformat_g(double x, int precision = 6);

// C's "%.Nf": fixed notation with the exact value rounded half to even.
std::string format_fixed(double x, int places);

// Whole amounts (a sheet's prizes and totals) lie within ±WHOLE_LIMIT, well
// inside long long: their sums and differences are taken here, checked, so
// that none of them wraps.
inline constexpr long long WHOLE_LIMIT = 9'200'000'000'000'000'000LL;
// Whether x (a double rounded to a whole number, or a whole number) is in
// that range; false for NaN.
bool whole_in_range(double x);
bool whole_in_range(long long x);
// a + b and a - b; none when an operand or the result is out of the range.
std::optional<long long> whole_sum(long long a, long long b);
std::optional<long long> whole_difference(long long a, long long b);

}  // namespace money
