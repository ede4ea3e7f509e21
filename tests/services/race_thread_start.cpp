// ThreadSanitizer sees a race between two threads that each start a thread
// object of Qt's, though the test mains watch every such start. Built in the
// thread-sanitized build only; scripts/tsan.sh runs it each way and expects:
//   race_thread_start           one thread writes, starts a QThread and says
//                               so (relaxed); the other waits for that,
//                               starts one too and writes: reported, the two
//                               starts order nothing between the writes.
//   race_thread_start ordered   the same, the saying a release and the
//                               waiting an acquire: nothing reported.
// It prints the variable at its end, so a run that stopped early is told
// from one that reported nothing.
#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "tests/support/test_env.h"

namespace {

// Apart from the flag: the tool keeps a few accesses per 8 bytes, and the
// flag's spinning loads beside the value could push out the first write.
alignas(64) int shared_value = 0;
alignas(64) std::atomic<bool> first_started{false};

__attribute__((noinline)) void first_starter_writes_shared_value(int v) {
    shared_value = v;
}
__attribute__((noinline)) void second_starter_writes_shared_value(int v) {
    shared_value = v;
}

// Runs nothing of ours on its thread (its run reads nothing).
class Idle : public QThread {
protected:
    void run() override {}
};

// The thread object is never deleted: Qt's wait orders nothing for the tool
// (a futex), and its deletion would race with the thread's own end in Qt.
void start_one() {
    auto* thread = new Idle;
    thread->start();
    thread->wait();
}

}  // namespace

int main(int argc, char** argv) {
    testsupport::set_test_environment();
    QCoreApplication app(argc, argv);
    const bool ordered = argc > 1 && std::strcmp(argv[1], "ordered") == 0;
    if (argc > 1 && !ordered) {
        std::fprintf(stderr, "usage: %s [ordered]\n", argv[0]);
        return 2;
    }
    const auto say = ordered ? std::memory_order_release : std::memory_order_relaxed;
    const auto hear = ordered ? std::memory_order_acquire : std::memory_order_relaxed;
    std::thread first([&] {
        first_starter_writes_shared_value(1);
        start_one();
        first_started.store(true, say);
    });
    std::thread second([&] {
        while (!first_started.load(hear)) std::this_thread::yield();
        start_one();
        second_starter_writes_shared_value(2);
    });
    first.join();
    second.join();
    std::printf("shared value %d\n", shared_value);
    return 0;
}
