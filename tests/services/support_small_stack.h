// Work on a thread with a small stack: the default stack of a task thread
// on Windows is 1 MB, an eighth of Linux's.
#pragma once

#include <QThread>

#include <exception>
#include <memory>

namespace testsupport {

// Runs `fn` on a thread whose stack is `bytes` (the default task stack of
// Windows is 1 MB), and rethrows what it threw.
template <class F>
auto on_small_stack(F fn, unsigned bytes = 1u << 20) {
    using R = decltype(fn());
    std::exception_ptr error;
    std::shared_ptr<R> out;
    std::unique_ptr<QThread> t(QThread::create([&] {
        try {
            out = std::make_shared<R>(fn());
        } catch (...) {
            error = std::current_exception();
        }
    }));
    t->setStackSize(bytes);
    t->start();
    t->wait();
    if (error) std::rethrow_exception(error);
    return *out;
}

}  // namespace testsupport
