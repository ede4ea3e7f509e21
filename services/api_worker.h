// Background tasks: a callable runs on a one-shot worker thread and its
// result or error comes back to the GUI thread as a callback.
//
// The GUI thread never waits for a task. Callbacks are skipped when the
// owner given at the start has been destroyed; the task itself is never
// cancelled. Tasks may be started from the GUI thread or from a worker
// thread; either way the callbacks run on the GUI thread.
#pragma once

#include "services/handover.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <any>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace api_worker {

using TaskFn = std::function<std::any()>;
using SuccessFn = std::function<void(std::any&)>;
using ErrorFn = std::function<void(std::exception_ptr)>;

// Thrown by a callback to end the program (for example once an update has
// been handed over to its applying script). The runner lets it through: it
// makes every event loop of the GUI thread return with `code`, and
// `exit_requested()` tells the start-up loop not to go round again.
// Thrown inside a task's work it is only a failure of that task.
class ExitRequest : public std::exception {
public:
    explicit ExitRequest(int code = 0) : code_(code) {}
    int code() const noexcept { return code_; }
    const char* what() const noexcept override { return "program exit requested"; }

private:
    int code_;
};

// The code of the first exit request made by a callback in this run, if any.
std::optional<int> exit_requested();
void reset_exit_request_for_tests();

class ApiWorker : public QThread {
    Q_OBJECT
public:
    explicit ApiWorker(TaskFn fn, QObject* parent = nullptr);
    ~ApiWorker() override;

signals:
    // The value the work returned; shared, never copied on the way.
    void succeeded(std::shared_ptr<std::any> value);
    // The error that ended the work, as it was thrown.
    void failed(std::exception_ptr error);

protected:
    void run() override;
    bool event(QEvent* e) override;

private:
    // Qt hands queued signals and the thread's end to the GUI thread under
    // its own locks, which ThreadSanitizer does not see; the same order is
    // kept with locks it sees (services/handover.h): the worker emits its
    // result holding _handover and every event of this object takes it
    // before Qt reads the event (after the registry's lock, under which the
    // constructor published the object, whichever thread made it); the
    // thread's very end posts the object's deletion, and the destructor
    // waits for that end.
    TaskFn _fn;
    std::mutex _handover;
    handover::ThreadEnd _end;
};

// Type-erased start. `on_success` gets the value as the work returned it
// (an empty std::any for a work returning nothing).
ApiWorker* run_api_task_any(TaskFn fn, SuccessFn on_success, ErrorFn on_error = {}, QObject* parent = nullptr);

// Typed start: `fn` returns R (or nothing); `on_success` takes R (or nothing).
template <class F, class S>
ApiWorker* run_api_task(F fn, S on_success, ErrorFn on_error = {}, QObject* parent = nullptr) {
    using R = std::invoke_result_t<F&>;
    using V = std::decay_t<R>;
    TaskFn work = [fn = std::move(fn)]() mutable -> std::any {
        if constexpr (std::is_void_v<R>) {
            fn();
            return {};
        } else if constexpr (std::is_same_v<V, std::any>) {
            return fn();
        } else {
            static_assert(std::is_copy_constructible_v<V>, "a task result must be copyable (wrap it in a shared_ptr)");
            return std::any(fn());
        }
    };
    SuccessFn done = [s = std::move(on_success)](std::any& v) mutable {
        if constexpr (std::is_void_v<R>) {
            if constexpr (std::is_invocable_v<S&>)
                s();
            else
                s(v);
        } else if constexpr (std::is_same_v<V, std::any>) {
            s(v);
        } else {
            s(std::move(*std::any_cast<V>(&v)));
        }
    };
    return run_api_task_any(std::move(work), std::move(done), std::move(on_error), parent);
}

// Owner test of the callbacks: no owner means alive; otherwise whether the
// guarded object still exists.
bool _widget_alive(const std::optional<QPointer<QObject>>& obj);

// Workers created and not yet deleted (running, or ended and awaiting their
// deferred deletion).
std::size_t live_worker_count();

// At quit the program waits this long in all for tasks still running; those
// that outlast it are left to end with the process, with their callbacks
// cut off (a running thread must never be destroyed).
void set_quit_wait(std::chrono::milliseconds wait);
// What the application's destruction runs; callable directly by tests.
// Returns how many running workers were left behind.
std::size_t _shutdown_workers(std::chrono::milliseconds wait);

// Progress of the concurrent parse of a multi-buyer message, reported on
// worker threads and delivered in order on the GUI thread.
class ParseProgressBridge : public QObject {
    Q_OBJECT
public:
    explicit ParseProgressBridge(QObject* parent = nullptr) : QObject(parent) {}

    // From any thread, never waiting: progress() is emitted on the bridge's
    // thread (a posted call, dropped if the bridge goes first).
    void report(int done, int total, int max_concurrent, int cache_hits, int fetch_count, int parse_gen,
                QString progress_html) {
        handover::post(this, [this, done, total, max_concurrent, cache_hits, fetch_count, parse_gen,
                              html = std::move(progress_html)] {
            emit progress(done, total, max_concurrent, cache_hits, fetch_count, parse_gen, html);
        });
    }

signals:
    void progress(int done, int total, int max_concurrent, int cache_hits, int fetch_count, int parse_gen,
                  QString progress_html);
};

}  // namespace api_worker

Q_DECLARE_METATYPE(std::shared_ptr<std::any>)
Q_DECLARE_METATYPE(std::exception_ptr)
