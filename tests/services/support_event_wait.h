// Drives the GUI thread's events from a test until a condition holds.
#pragma once

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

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

// Delivers everything posted to this thread before the call (queued calls,
// zero-delay single shots, deferred deletions) and, `turns` times over, what
// that posted in turn: after it, a turn that was due has run, whatever the
// machine's speed. Returns false if the bound passed first.
inline bool pump_posted(int turns = 1, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    for (int i = 0; i < turns; ++i) {
        auto delivered = std::make_shared<bool>(false);
        QTimer::singleShot(0, QCoreApplication::instance(), [delivered] { *delivered = true; });
        if (!pump_until([delivered] { return *delivered; }, bound)) return false;
    }
    return true;
}

// Processes events for a while regardless (to show that something does NOT happen).
inline void pump_for(std::chrono::milliseconds span) {
    pump_until([] { return false; }, span);
}

}  // namespace testsupport
