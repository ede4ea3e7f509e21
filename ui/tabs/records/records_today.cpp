#include "ui/tabs/records/records_today.h"
#include "app/wall_clock.h"

#include <QString>
#include <mutex>

namespace records_today {

namespace {
std::mutex g_mu;
std::optional<QDate> g_fixed;
}  // namespace

QDate today() {
    {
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

}  // namespace records_today
