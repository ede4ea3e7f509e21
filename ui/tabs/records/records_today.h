// The business day the records screens start from: the wall clock's day (app/wall_clock.h),
// or a fixed day set by a test (so that no test depends on the clock's day).
// Safe to call from any thread.
#pragma once

#include <QDate>
#include <optional>

namespace records_today {

QDate today();
// "yyyy-MM-dd" of today().
QString today_text();
// nullopt restores the calendar.
void set_today_for_tests(std::optional<QDate> day);

}  // namespace records_today
