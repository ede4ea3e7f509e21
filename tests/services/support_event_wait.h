// Drives the GUI thread's events from a test until a condition holds.
#pragma once

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

namespace testsupport {

// How many times longer a wait for something that is to happen may last: the
// thread-sanitized build runs several times slower, and more so beside other
// work, where an 80 MB upload outlasts a bound made for the others. Only the
// give-up point moves; a wait still ends as soon as its condition holds.
// TALLIMER_TEST_WAIT_SCALE (a whole number from 1) overrides.
inline int wait_scale() {
    static const int scale = [] {
        if (const char* s = std::getenv("TALLIMER_TEST_WAIT_SCALE")) {
            const int v = std::atoi(s);
            if (v >= 1) return v;
        }
#if defined(__SANITIZE_THREAD__)
        return 6;
#else
        return 1;
#endif
    }();
    return scale;
}

// Processes events (deferred deletions included) until `done` is true or the
// bound (times wait_scale()) has passed; returns `done()`.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound * wait_scale();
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
