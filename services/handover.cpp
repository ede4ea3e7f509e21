#include "services/handover.h"

#include <functional>
#include <vector>

namespace handover {

namespace {

// One per thread; its destructor runs when the thread exits.
struct ExitMarks {
    std::vector<std::function<void()>> at_exit;
    ~ExitMarks() {
        for (auto& f : at_exit) f();
    }
};

}  // namespace

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
QtQueuing::QtQueuing() { __tsan_ignore_thread_begin(); }
QtQueuing::~QtQueuing() { __tsan_ignore_thread_end(); }
#else
QtQueuing::QtQueuing() = default;
QtQueuing::~QtQueuing() = default;
#endif

void ThreadEnd::mark_at_exit(std::function<void()> then) {
    {
        std::lock_guard lk(_state->mu);
        _state->marked = true;
    }
    thread_local ExitMarks marks;
    marks.at_exit.push_back([state = _state, then = std::move(then)] {
        if (then) then();
        {
            std::lock_guard lk(state->mu);
            state->done = true;
        }
        state->cv.notify_all();
    });
}

void ThreadEnd::reached() const {
    std::unique_lock lk(_state->mu);
    _state->cv.wait(lk, [this] { return !_state->marked || _state->done; });
}

}  // namespace handover
