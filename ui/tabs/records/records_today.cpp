/*
 * Gives the records screens their starting day, a fixed one under the mutex if set and the wall
 * clock's otherwise, and joins two row counts into one int for the pager.
 */
#include "ui/tabs/records/records_today.h"
#include "app/wall_clock.h"

#include <QString>
#include <algorithm>
#include <limits>
#include <mutex>

namespace records_today {

namespace {
std::mutex g_mu;
std::optional<QDate> g_fixed;
}  // namespace

QDate today() {
    {
        // The lock ends with this block, so the wall clock is read without it.
        std::lock_guard lk(g_mu);
        if (g_fixed) return *g_fixed;
    }
    return wall_clock::today();
}

QString today_text() { return today().toString(QStringLiteral("yyyy-MM-dd")); }

void set_today_for_tests(std::optional<QDate> day) {
    std::lock_guard lk(g_mu);
    g_fixed = day;
}

// A total of -5 with 3 waiting gives 3.
int counted_total(long long total, std::size_t waiting) {
    constexpr long long most = std::numeric_limits<int>::max();
    // Both parts bounded first: their sum stays far inside long long.
    const long long rows = std::clamp<long long>(total, 0, most);
    const long long more = static_cast<long long>(std::min<std::size_t>(waiting, static_cast<std::size_t>(most)));
    return static_cast<int>(std::min(rows + more, most));
}

}  // namespace records_today
