// ThreadSanitizer sees a race where a suppression or a thread the test mains
// leave alone could hide it, with tests/tsan.supp in use. Built in the
// thread-sanitized build only; scripts/tsan.sh runs each way and expects:
//   race_left_alone result          a task's result is destroyed on the GUI
//                                   thread (its owner went first, so its
//                                   callback never ran) and its destructor
//                                   writes what another task's work wrote,
//                                   nothing orders them: reported.
//   race_left_alone result-ordered  the same task's own work wrote it before:
//                                   ordered by the hand-over, nothing reported.
//   race_left_alone qt-pool         a test's work on Qt's global pool and the
//                                   main thread write one variable: reported,
//                                   though the pool's threads are left alone.
//   race_left_alone named-like-qt   a thread of ours named like one of Qt's
//                                   writes it, and so does the main thread:
//                                   reported, it is not one of Qt's.
//   race_left_alone plain-named-like-qt
//   race_left_alone create-named-like-qt
//                                   the same on a plain QThread of ours (Qt's
//                                   own class, named like Qt's network
//                                   thread) and on one of QThread::create
//                                   named like a pool thread: reported.
// Each prints the variable at its end, so a run that stopped early is told
// from one that reported nothing.
#include "services/api_worker.h"
#include "services/handover.h"

#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

namespace {

// Each on a line of its own: the tool keeps a few accesses per 8 bytes, and
// the spinning loads of a flag beside the value would push out the first
// write before the second one is checked against it.
alignas(64) int shared_value = 0;

// Relaxed atomics: they order nothing for ThreadSanitizer, they only make the
// two writes happen in this order every run.
alignas(64) std::atomic<bool> first_wrote{false};
alignas(64) std::atomic<bool> second_wrote{false};

void wait_for(const std::atomic<bool>& flag) {
    while (!flag.load(std::memory_order_relaxed)) std::this_thread::yield();
}

// The racing writes, named so the report can be checked for them.
__attribute__((noinline)) void result_destructor_writes_shared_value(int v) { shared_value = v; }
__attribute__((noinline)) void pool_work_writes_shared_value(int v) { shared_value = v; }
__attribute__((noinline)) void named_thread_writes_shared_value(int v) { shared_value = v; }
__attribute__((noinline)) void plain_thread_writes_shared_value(int v) { shared_value = v; }
__attribute__((noinline)) void created_thread_writes_shared_value(int v) { shared_value = v; }

// Writes as it goes, the one copy that holds the result (a move hands that
// on, so the work's temporaries write nothing).
class Result {
public:
    explicit Result(int v) : _v(v) {}
    Result(const Result& o) : _v(o._v) {}
    Result(Result&& o) noexcept : _v(std::exchange(o._v, 0)) {}
    ~Result() {
        if (_v) {
            result_destructor_writes_shared_value(_v);
            second_wrote.store(true, std::memory_order_relaxed);
        }
    }

private:
    int _v;
};

class NamedLikeQt : public QThread {
public:
    NamedLikeQt() { setObjectName(QStringLiteral("Thread (pooled)")); }
    ~NamedLikeQt() override {
        wait();
        end.reached();
    }
    handover::ThreadEnd end;

protected:
    void run() override {
        end.mark_at_exit();
        named_thread_writes_shared_value(1);
        first_wrote.store(true, std::memory_order_relaxed);
    }
};

void result_way(bool ordered) {
    auto* owner = new QObject;
    if (ordered) {
        api_worker::run_api_task(
            [] {
                shared_value = 1;
                return Result(2);
            },
            [](Result) {}, {}, owner);
    } else {
        // The first task writes and then waits until the second's result has
        // gone, so its own callbacks (which would order the two writes on the
        // GUI thread) come only after.
        api_worker::run_api_task([] {
            shared_value = 1;
            first_wrote.store(true, std::memory_order_relaxed);
            wait_for(second_wrote);
        },
                                 [] {});
        wait_for(first_wrote);
        api_worker::run_api_task([] { return Result(2); }, [](Result) {}, {}, owner);
    }
    // Gone before the GUI thread sees the result: the callback is skipped
    // and the result goes with Qt's event.
    delete owner;
    QCoreApplication::processEvents();
    while (!second_wrote.load(std::memory_order_relaxed) || api_worker::live_worker_count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

int main(int argc, char** argv) {
    testsupport::set_test_environment();
    QCoreApplication app(argc, argv);
    const char* way = argc > 1 ? argv[1] : "";
    if (std::strcmp(way, "result") == 0 || std::strcmp(way, "result-ordered") == 0) {
        result_way(std::strcmp(way, "result-ordered") == 0);
    } else if (std::strcmp(way, "qt-pool") == 0) {
        QThreadPool::globalInstance()->start([] {
            pool_work_writes_shared_value(1);
            first_wrote.store(true, std::memory_order_relaxed);
        });
        wait_for(first_wrote);
        shared_value = 2;
        QThreadPool::globalInstance()->waitForDone();
    } else if (std::strcmp(way, "named-like-qt") == 0) {
        NamedLikeQt thread;
        thread.start();
        wait_for(first_wrote);
        shared_value = 2;
        thread.wait();
    } else if (std::strcmp(way, "plain-named-like-qt") == 0) {
        QThread thread;
        thread.setObjectName(QStringLiteral("QNetworkAccessManager thread"));
        handover::ThreadEnd end;
        QObject::connect(&thread, &QThread::started, [&end] {
            end.mark_at_exit();
            plain_thread_writes_shared_value(1);
            first_wrote.store(true, std::memory_order_relaxed);
        });
        thread.start();
        wait_for(first_wrote);
        shared_value = 2;
        thread.quit();
        thread.wait();
        end.reached();
    } else if (std::strcmp(way, "create-named-like-qt") == 0) {
        handover::ThreadEnd end;
        std::unique_ptr<QThread> thread(QThread::create([&end] {
            end.mark_at_exit();
            created_thread_writes_shared_value(1);
            first_wrote.store(true, std::memory_order_relaxed);
        }));
        thread->setObjectName(QStringLiteral("Thread (pooled)"));
        thread->start();
        wait_for(first_wrote);
        shared_value = 2;
        thread->wait();
        end.reached();
    } else {
        std::fprintf(stderr,
                     "usage: %s result|result-ordered|qt-pool|named-like-qt|plain-named-like-qt|"
                     "create-named-like-qt\n",
                     argv[0]);
        return 2;
    }
    std::printf("shared value %d\n", shared_value);
    return 0;
}
