// The program's one wall clock: the times stored with local records (seconds
// since the epoch) and the local calendar day ("today") that the records, a
// customer's bets of a day, the refused orders, the risk day, the results and
// reconciliation dates and the calendars' 今天 start from. A test sets it
// here, so that no test depends on the hour it runs at. Safe from any thread.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

namespace wall_clock {

// Seconds since the epoch.
double now_seconds();
// The local date of now_seconds().
QDate today();
// "yyyy-MM-dd" of today().
QString today_text();

// From now on the clock reads `start` and goes on from there at the real
// rate; nullopt gives the system's clock back.
void set_start_for_tests(std::optional<QDateTime> start);

}  // namespace wall_clock
