// ThreadSanitizer sees a race in a task's callback, with tests/tsan.supp in
// use. Built in the thread-sanitized build only; scripts/tsan.sh runs it both
// ways and expects:
//   race_task_callback            one task's work and another task's success
//                                 callback write one variable, nothing orders
//                                 them: a data race in the callback is reported.
//   race_task_callback --ordered  a task's work writes it and its own success
//                                 callback writes it after: ordered by the hand-
//                                 over, nothing is reported.
// A suppression that matched our callbacks (the slot objects Qt calls them
// through, moc's code, the runner's wrappers) would hide the first; a hand-over
// the tool cannot see would make the second a false report.
#include "services/api_worker.h"

#include "tests/support/test_env.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Apart from the flags: the tool keeps a few accesses per 8 bytes, and a
// flag's spinning loads beside the value could push out the first write.
alignas(64) int shared_value = 0;

// Relaxed atomics: they order nothing for ThreadSanitizer, they only make the
// two writes happen in this order every run.
alignas(64) std::atomic<bool> work_wrote{false};
alignas(64) std::atomic<bool> callback_wrote{false};

void wait_for(const std::atomic<bool>& flag) {
    while (!flag.load(std::memory_order_relaxed)) std::this_thread::yield();
}

// The racing write, named so the report can be checked for it.
__attribute__((noinline)) void callback_writes_shared_value(int v) { shared_value = v; }

}  // namespace

int main(int argc, char** argv) {
    testsupport::set_test_environment();
    QCoreApplication app(argc, argv);
    const bool ordered = argc > 1 && std::strcmp(argv[1], "--ordered") == 0;
    if (ordered) {
        api_worker::run_api_task([] { shared_value = 1; }, [] {
            callback_writes_shared_value(2);
            QCoreApplication::quit();
        });
    } else {
        // The first task writes and then waits until the second's callback
        // has written too, so its own callbacks (which would order the two
        // writes on the GUI thread) come only after.
        api_worker::run_api_task(
            [] {
                shared_value = 1;
                work_wrote.store(true, std::memory_order_relaxed);
                wait_for(callback_wrote);
            },
            [] { QCoreApplication::quit(); });
        wait_for(work_wrote);
        api_worker::run_api_task([] {}, [] {
            callback_writes_shared_value(2);
            callback_wrote.store(true, std::memory_order_relaxed);
        });
    }
    app.exec();
    std::printf("shared value %d\n", shared_value);
    return 0;
}
