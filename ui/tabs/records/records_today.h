// The business day the records screens start from: the wall clock's day (app/wall_clock.h),
// or a fixed day set by a test (so that no test depends on the clock's day).
// Safe to call from any thread.
#pragma once

#include <QDate>
#include <cstddef>
#include <optional>

namespace records_today {

QDate today();
// "yyyy-MM-dd" of today().
QString today_text();
// nullopt restores the calendar.
void set_today_for_tests(std::optional<QDate> day);

// A list reply's "total" as the records screens count and page it, with
// `waiting` rows of the outbox shown above the server's: none below 0, and
// no more than the pager counts (the largest int). Nothing of it wraps.
int counted_total(long long total, std::size_t waiting = 0);

}  // namespace records_today
