/*
 * Derives the time and the local date from the system clock plus one shared atomic offset, so a
 * test that shifts the offset moves both together.
 */
#include "app/wall_clock.h"

#include <atomic>
#include <chrono>
#include <cmath>

namespace wall_clock {

namespace {
// Added to the system's clock; 0 unless a test set a start.
std::atomic<double> g_offset{0.0};

double system_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
}  // namespace

double now_seconds() { return system_seconds() + g_offset.load(std::memory_order_relaxed); }

QDate today() {
    const double now = now_seconds();
    // floor, not truncation, keeps times before 1970 from rounding up towards zero.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(now * 1000.0))).date();
}

QString today_text() { return today().toString(QStringLiteral("yyyy-MM-dd")); }

void set_start_for_tests(std::optional<QDateTime> start) {
    // A start of 1000 s with the system at 1700 s stores -700.
    const double offset = start ? static_cast<double>(start->toMSecsSinceEpoch()) / 1000.0 - system_seconds() : 0.0;
    g_offset.store(offset, std::memory_order_relaxed);
}

}  // namespace wall_clock
