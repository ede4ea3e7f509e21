// ThreadSanitizer sees a race in a task's callback, with tests/tsan.supp in
// use. Built in the thread-sanitized build only; scripts/tsan.sh runs it both
// ways and expects:
//   race_task_callback            one task's work and another task's success
//                                 callback write one variable, nothing orders
//                                 them: a data race in the callback is reported.
//   race_task_callback --ordered  a task's work writes it and its own success
//                                 callback writes it after: ordered by the hand-
//                                 over, nothing is reported.
//   race_task_callback direct-slot          the main thread writes the
//                                           variable, and a slot connected to
//                                           a task's succeeded() with
//                                           Qt::DirectConnection writes it
//                                           inside the emit, on the task's
//                                           thread, which the tool leaves alone
//                                           there: the mains report the connect.
//   race_task_callback automatic-on-task    an automatic connection whose
//                                           receiver lives on the task's
//                                           thread: reported too.
//   race_task_callback queued-slot          the same slot queued to the main
//                                           thread, after its write: nothing
//                                           is reported.
// A suppression that matched our callbacks (the slot objects Qt calls them
// through, moc's code, the runner's wrappers) would hide the first; a hand-over
// the tool cannot see would make the second a false report.
#include "services/api_worker.h"

#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QThread>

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
alignas(64) std::atomic<bool> connected{false};

void wait_for(const std::atomic<bool>& flag) {
    while (!flag.load(std::memory_order_relaxed)) std::this_thread::yield();
}

// The racing write, named so the report can be checked for it.
__attribute__((noinline)) void callback_writes_shared_value(int v) { shared_value = v; }

}  // namespace

int main(int argc, char** argv) {
    testsupport::set_test_environment();
    QCoreApplication app(argc, argv);
    const char* way = argc > 1 ? argv[1] : "";
    const bool ordered = std::strcmp(way, "--ordered") == 0;
    if (std::strcmp(way, "direct-slot") == 0 || std::strcmp(way, "queued-slot") == 0) {
        const bool direct = way[0] == 'd';
        // The work ends (and its result is emitted) once the slot is
        // connected and the main thread has written.
        api_worker::ApiWorker* worker =
            api_worker::run_api_task([] { wait_for(connected); }, [] { QCoreApplication::quit(); });
        QObject::connect(
            worker, &api_worker::ApiWorker::succeeded, &app,
            [](const std::shared_ptr<std::any>&) { callback_writes_shared_value(2); },
            direct ? Qt::DirectConnection : Qt::QueuedConnection);
        shared_value = 1;
        connected.store(true, std::memory_order_relaxed);
    } else if (std::strcmp(way, "automatic-on-task") == 0) {
        api_worker::run_api_task(
            [] {
                wait_for(connected);
                // Lives on the task's thread, past the emit (left to the
                // process's end).
                auto* here = new QObject;
                auto* worker = qobject_cast<api_worker::ApiWorker*>(QThread::currentThread());
                QObject::connect(worker, &api_worker::ApiWorker::succeeded, here,
                                 [](const std::shared_ptr<std::any>&) { callback_writes_shared_value(2); });
            },
            [] { QCoreApplication::quit(); });
        shared_value = 1;
        connected.store(true, std::memory_order_relaxed);
    } else if (ordered) {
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
