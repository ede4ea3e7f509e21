// What a screen lets go of a huge reply is freed off the GUI thread, however
// the last reference goes.
#include "ui/rules/free_on_worker.h"

#include "services/api_worker.h"
#include "tests/services/support_event_wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <memory>

using testsupport::pump_until;

namespace {

// Notes the thread it was freed on (a moved-from probe notes nothing).
struct Probe {
    // Shared, so a test can still read the result once the probe is gone, and atomic, because a
    // worker may write it while the GUI thread polls it.
    std::shared_ptr<std::atomic<QThread*>> freed_on = std::make_shared<std::atomic<QThread*>>(nullptr);
    Probe() = default;
    // Moving empties the source's pointer, so the temporary passed to shared() writes nothing when
    // it dies on the GUI thread.
    Probe(Probe&&) = default;
    ~Probe() {
        if (freed_on) freed_on->store(QThread::currentThread());
    }
};

TEST(FreeOnWorker, TheLastReferenceGoneOnTheGuiThreadIsFreedOnAWorker) {
    QThread* const gui = QCoreApplication::instance()->thread();
    const struct {
        const char* how;
        std::function<void(std::shared_ptr<const Probe>)> drop;
    } cases[] = {
        {"reset on the GUI thread", [](std::shared_ptr<const Probe> p) { p.reset(); }},
        {"a copy outlives the owner's reference",
         [](std::shared_ptr<const Probe> p) {
             auto copy = p;
             p.reset();
             copy.reset();
         }},
        {"let go", [](std::shared_ptr<const Probe> p) { free_on_worker::let_go(std::move(p)); }},
    };
    for (const auto& c : cases) {
        std::shared_ptr<const Probe> held = free_on_worker::shared(Probe{});
        // Copied before the drop, since held is empty after the move.
        const auto freed_on = held->freed_on;
        c.drop(std::move(held));
        // Waiting for the worker count to reach zero as well keeps one case's worker from running
        // into the next.
        ASSERT_TRUE(pump_until([&] { return freed_on->load() && api_worker::live_worker_count() == 0; })) << c.how;
        EXPECT_NE(freed_on->load(), gui) << c.how;
    }
}

TEST(FreeOnWorker, OneGoneOnAWorkerIsFreedThere) {
    std::shared_ptr<const Probe> held = free_on_worker::shared(Probe{});
    const auto freed_on = held->freed_on;
    std::atomic<QThread*> worker{nullptr};
    // The task takes the only reference with it, so the reset inside it is the one that frees the
    // probe. worker is captured by reference, so the test must not return before the task has run;
    // the wait below sees to that.
    api_worker::run_api_task(
        [held = std::move(held), &worker]() mutable {
            worker = QThread::currentThread();
            held.reset();
        },
        [] {});
    ASSERT_TRUE(pump_until([&] { return freed_on->load() && api_worker::live_worker_count() == 0; }));
    EXPECT_EQ(freed_on->load(), worker.load());
}

}  // namespace
