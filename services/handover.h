// Hand-overs between threads through Qt, ordered also as ThreadSanitizer
// sees them. Qt queues calls and ends its threads under its own locks (futexes
// and atomics of an uninstrumented library), which the tool does not see, so
// what one thread did before a hand-over looks unordered with what the other
// does after it. These keep the same order with locks the tool sees.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

// An object made on one thread and reached by another only through Qt's
// queue (a task's worker made on another task's thread) is published by its
// maker under a lock that the other thread takes before it first touches the
// object, its own mutexes included: locking a mutex reads it before the lock
// orders anything.
namespace handover {

// Runs `fn` on `context`'s thread through Qt's queue, as
// QMetaObject::invokeMethod(context, fn, Qt::QueuedConnection) does (dropped
// if `context` goes first); false when it could not be queued. The queuing
// thread holds a lock of the call's own while Qt queues it and the call takes
// that lock before it runs, so the call, and Qt's freeing of it after, come
// after the queuing.
template <class F>
bool post(QObject* context, F fn);

// Qt's own work while it queues a call or a signal's arguments for another
// thread: its queue (shared by every thread that posts to that thread) and
// the event it makes, which the receiving thread reads and frees under Qt's
// locks. For its lifetime ThreadSanitizer leaves this thread's memory
// accesses alone (a no-op in other builds); the order of what the call
// reads is kept by a lock of ours, as in post().
class QtQueuing {
public:
    QtQueuing();
    ~QtQueuing();
    QtQueuing(const QtQueuing&) = delete;
    QtQueuing& operator=(const QtQueuing&) = delete;
};

template <class F>
bool post(QObject* context, F fn) {
    // All of it inside: the lock itself reaches the other thread through
    // Qt's queue too.
    QtQueuing queuing;
    auto order = std::make_shared<std::mutex>();
    std::lock_guard lk(*order);
    return QMetaObject::invokeMethod(
        context,
        [order, fn = std::move(fn)]() mutable {
            { std::lock_guard taken(*order); }
            fn();
        },
        Qt::QueuedConnection);
}

// The real end of a QThread: QThread::wait() returns once Qt has marked the
// thread finished, a few steps before the thread is through with the object
// (its finished() signal, its own data). The thread calls mark_at_exit() in
// run(); whoever destroys the object waits for reached() after wait().
class ThreadEnd {
public:
    // Called on the thread: marks its end when the thread exits, after Qt's
    // end of it (a thread's thread-local objects go last); `then` runs on
    // the thread just before the mark.
    void mark_at_exit(std::function<void()> then = {});
    // Blocks until the marked thread is through; returns at once when no
    // thread was marked (one that never started).
    void reached() const;

private:
    struct State {
        mutable std::mutex mu;
        mutable std::condition_variable cv;
        bool marked = false;
        bool done = false;
    };
    std::shared_ptr<State> _state = std::make_shared<State>();
};

}  // namespace handover
