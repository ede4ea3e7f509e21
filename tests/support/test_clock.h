// The program's wall clock held at a fixed local time for the life of a
// test, so that "today" is the same day at any hour and in any time zone.
#pragma once

#include "app/wall_clock.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace testsupport {

// The day that tests which need "today" work on.
inline const QDate kTestToday{2026, 12, 16};

inline QDateTime local_time(const QDate& day, int h, int m = 0, int s = 0) { return QDateTime(day, QTime(h, m, s)); }

class WallClockAt {
public:
    // The clock reads `start` now and goes on at the real rate from there.
    explicit WallClockAt(const QDateTime& start = local_time(kTestToday, 12)) { set(start); }
    ~WallClockAt() { wall_clock::set_start_for_tests(std::nullopt); }
    WallClockAt(const WallClockAt&) = delete;
    WallClockAt& operator=(const WallClockAt&) = delete;
    void set(const QDateTime& start) { wall_clock::set_start_for_tests(start); }
};

}  // namespace testsupport
