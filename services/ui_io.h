// Store work that the GUI thread must wait for without freezing: the job runs
// on a worker thread while the GUI thread spins a nested event loop.
#pragma once

#include "platform/call_stack.h"

#include <QObject>

#include <any>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace ui_io {

inline constexpr std::int64_t DEFAULT_TIMEOUT_MS = 120000;

// The job had not ended when the wait ended (time-out, or the program quitting).
class IoTimeoutError : public std::runtime_error, public call_stack::Traced {
public:
    IoTimeoutError() : std::runtime_error("本地库操作超时") {}
};

// Runs `fn` on a worker thread and returns its result, or rethrows its very
// error, as if it had run in place. Called on the GUI thread; without an
// application object (or off the GUI thread) the job runs in place, without
// a time-out. The wait lasts at most max(1, timeout_ms) ms; a job that
// outlasts it runs on to its end and its outcome is dropped.
std::any run_io_with_events_any(std::function<std::any()> fn, std::int64_t timeout_ms = DEFAULT_TIMEOUT_MS);

template <class F>
auto run_io_with_events(F fn, std::int64_t timeout_ms = DEFAULT_TIMEOUT_MS) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    using V = std::decay_t<R>;
    if constexpr (std::is_void_v<R>) {
        run_io_with_events_any(
            [fn = std::move(fn)]() mutable -> std::any {
                fn();
                return {};
            },
            timeout_ms);
    } else if constexpr (std::is_same_v<V, std::any>) {
        return run_io_with_events_any(std::move(fn), timeout_ms);
    } else {
        std::any v = run_io_with_events_any([fn = std::move(fn)]() mutable -> std::any { return std::any(fn()); },
                                            timeout_ms);
        return std::move(*std::any_cast<V>(&v));
    }
}

// How many calls of run_io_with_events are waiting on the GUI thread now
// (more than one when a call was made from inside another one's wait).
// Handlers that must not start a second wait check it.
int waiting_depth();

// Seals the local store to disk in the background (nothing when no store is
// open) and returns at once. `on_done` runs on the GUI thread after success
// and after failure alike, unless `parent` is gone by then.
void flush_local_store_async(QObject* parent = nullptr, std::function<void()> on_done = {});

}  // namespace ui_io
