// Work on a thread with a small stack: the default stack of a task thread
// on Windows is 1 MB, an eighth of Linux's.
#pragma once

#include <pthread.h>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

namespace testsupport {

// Runs `fn` on a thread whose stack is `bytes`, waits for it and gives back
// what it returned, or rethrows what it threw. (A plain POSIX thread: its
// join orders its writes before the caller's reads, as the thread check sees.)
template <class F>
auto on_small_stack(F fn, std::size_t bytes = std::size_t(1) << 20) {
    using R = decltype(fn());
    struct Run {
        std::function<void()> body;
        static void* start(void* self) {
            static_cast<Run*>(self)->body();
            return nullptr;
        }
    };
    std::optional<R> out;
    std::exception_ptr error;
    Run run{[&] {
        try {
            out.emplace(fn());
        } catch (...) {
            error = std::current_exception();
        }
    }};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t thread;
    const int started = pthread_create(&thread, &attr, &Run::start, &run);
    pthread_attr_destroy(&attr);
    if (started != 0) throw std::runtime_error("cannot start a thread");
    pthread_join(thread, nullptr);
    if (error) std::rethrow_exception(error);
    return std::move(*out);
}

}  // namespace testsupport
