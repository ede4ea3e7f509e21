// Drives the GUI thread's events from a test until a condition holds.
#pragma once

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <functional>

namespace testsupport {

// Processes events (deferred deletions included) until `done` is true or the
// bound has passed; returns `done()`.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::usleep(200);
    }
    return true;
}

// Processes events for a while regardless (to show that something does NOT happen).
inline void pump_for(std::chrono::milliseconds span) {
    pump_until([] { return false; }, span);
}

}  // namespace testsupport
