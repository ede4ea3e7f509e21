#include "services/api_worker.h"

#include "tests/services/support_event_wait.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using api_worker::run_api_task;
using testsupport::pump_for;
using testsupport::pump_until;

namespace {

bool on_gui_thread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

struct TaggedError : std::runtime_error {
    explicit TaggedError(int t) : std::runtime_error("tagged " + std::to_string(t)), tag(t) {}
    int tag;
};

class ApiWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        pump_until([] { return api_worker::live_worker_count() == 0; });
        api_worker::reset_exit_request_for_tests();
    }
    void TearDown() override {
        EXPECT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }))
            << "workers left: " << api_worker::live_worker_count();
    }
};

}  // namespace

TEST_F(ApiWorkerTest, ValueReachesSuccessCallbackOnGuiThread) {
    std::thread::id work_thread;
    int got = 0;
    bool on_gui = false;
    int errors = 0;
    run_api_task(
        [&] {
            work_thread = std::this_thread::get_id();
            return 42;
        },
        [&](int v) {
            got = v;
            on_gui = on_gui_thread();
        },
        [&](std::exception_ptr) { ++errors; });
    ASSERT_TRUE(pump_until([&] { return got != 0; }));
    EXPECT_EQ(got, 42);
    EXPECT_TRUE(on_gui);
    EXPECT_NE(work_thread, std::this_thread::get_id());
    pump_for(50ms);
    EXPECT_EQ(errors, 0);
}

TEST_F(ApiWorkerTest, WorkWithoutValueStillReportsSuccess) {
    int calls = 0;
    bool empty = false;
    api_worker::run_api_task_any([] { return std::any{}; }, [&](std::any& v) {
        ++calls;
        empty = !v.has_value();
    });
    ASSERT_TRUE(pump_until([&] { return calls == 1; }));
    EXPECT_TRUE(empty);

    int void_calls = 0;
    run_api_task([] {}, [&] { ++void_calls; });
    ASSERT_TRUE(pump_until([&] { return void_calls == 1; }));
}

TEST_F(ApiWorkerTest, ErrorObjectArrivesUnchanged) {
    auto thrown = std::make_exception_ptr(TaggedError(7));
    std::exception_ptr got;
    int successes = 0;
    run_api_task([thrown]() -> int { std::rethrow_exception(thrown); }, [&](int) { ++successes; },
                 [&](std::exception_ptr e) { got = e; });
    ASSERT_TRUE(pump_until([&] { return got != nullptr; }));
    EXPECT_EQ(got, thrown) << "the very error object, not a copy or a wrapper";
    try {
        std::rethrow_exception(got);
    } catch (const TaggedError& e) {
        EXPECT_EQ(e.tag, 7);
    }
    EXPECT_EQ(successes, 0);
}

TEST_F(ApiWorkerTest, FailureWithoutErrorCallbackIsDroppedSilently) {
    int successes = 0;
    ::testing::internal::CaptureStderr();
    run_api_task([]() -> int { throw std::runtime_error("boom"); }, [&](int) { ++successes; });
    pump_until([] { return api_worker::live_worker_count() == 0; });
    pump_for(30ms);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(successes, 0);
    EXPECT_EQ(err, "");
}

TEST_F(ApiWorkerTest, ExitRequestInsideWorkIsOnlyAFailure) {
    int code = -1;
    run_api_task([]() -> int { throw api_worker::ExitRequest(5); }, [](int) {},
                 [&](std::exception_ptr e) {
                     try {
                         std::rethrow_exception(e);
                     } catch (const api_worker::ExitRequest& r) {
                         code = r.code();
                     }
                 });
    ASSERT_TRUE(pump_until([&] { return code != -1; }));
    EXPECT_EQ(code, 5);
    EXPECT_FALSE(api_worker::exit_requested().has_value());
}

TEST_F(ApiWorkerTest, ExitRequestFromCallbackEndsTheEventLoop) {
    // Started before the loop runs; the callback asks the program to end.
    run_api_task([] { return 1; }, [](int) { throw api_worker::ExitRequest(3); });
    QTimer guard;  // a runner that swallowed the request would leave the loop running
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(5000);
    int rc = QCoreApplication::exec();
    EXPECT_EQ(rc, 3);
    ASSERT_TRUE(api_worker::exit_requested().has_value());
    EXPECT_EQ(*api_worker::exit_requested(), 3);
}

TEST_F(ApiWorkerTest, CallbackErrorIsReportedAndNotPassedOn) {
    int errors = 0;
    ::testing::internal::CaptureStderr();
    run_api_task([] { return 1; }, [](int) { throw std::logic_error("callback exploded"); },
                 [&](std::exception_ptr) { ++errors; });
    pump_until([] { return api_worker::live_worker_count() == 0; });
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, 0);
    EXPECT_NE(err.find("callback exploded"), std::string::npos) << err;
    EXPECT_NE(err.find("logic_error"), std::string::npos) << err;

    // Later tasks are not affected.
    int later = 0;
    run_api_task([] { return 2; }, [&](int v) { later = v; });
    ASSERT_TRUE(pump_until([&] { return later == 2; }));

    // Same for an error callback that fails.
    ::testing::internal::CaptureStderr();
    run_api_task([]() -> int { throw std::runtime_error("x"); }, [](int) {},
                 [](std::exception_ptr) { throw std::runtime_error("error callback exploded"); });
    pump_until([] { return api_worker::live_worker_count() == 0; });
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("error callback exploded"), std::string::npos) << err;
}

TEST_F(ApiWorkerTest, DestroyedOwnerGetsNoCallbackButTaskRunsToItsEnd) {
    struct Row {
        const char* name;
        bool fail;
    };
    for (Row row : {Row{"success is dropped", false}, Row{"error is dropped", true}}) {
        SCOPED_TRACE(row.name);
        auto* owner = new QObject;
        std::atomic<bool> release{false};
        std::atomic<bool> ran_to_end{false};
        int callbacks = 0;
        bool fail = row.fail;
        QPointer<api_worker::ApiWorker> worker = run_api_task(
            [&, fail] {
                while (!release.load()) std::this_thread::sleep_for(1ms);
                ran_to_end = true;
                if (fail) throw std::runtime_error("late");
                return 1;
            },
            [&](int) { ++callbacks; }, [&](std::exception_ptr) { ++callbacks; }, owner);
        delete owner;  // while the work still runs
        release = true;
        ASSERT_TRUE(pump_until([&] { return worker.isNull(); })) << "worker not deleted";
        pump_for(20ms);
        EXPECT_TRUE(ran_to_end.load());
        EXPECT_EQ(callbacks, 0);
    }
}

TEST_F(ApiWorkerTest, LiveOwnerGetsItsCallback) {
    QObject owner;
    int got = 0;
    run_api_task([] { return 9; }, [&](int v) { got = v; }, {}, &owner);
    ASSERT_TRUE(pump_until([&] { return got == 9; }));
}

TEST_F(ApiWorkerTest, WorkerIsDeletedOnlyAfterItsCallback) {
    QPointer<api_worker::ApiWorker> worker;
    bool alive_in_callback = false;
    bool called = false;
    worker = run_api_task([] { return 1; }, [&](int) {
        called = true;
        alive_in_callback = !worker.isNull();
    });
    ASSERT_TRUE(pump_until([&] { return called && worker.isNull(); }));
    EXPECT_TRUE(alive_in_callback);
}

TEST_F(ApiWorkerTest, TasksRunConcurrentlyAndTheFirstToFinishCallsBackFirst) {
    std::vector<std::string> order;
    std::atomic<int> inside{0};
    std::atomic<int> peak{0};
    auto work = [&](std::chrono::milliseconds d) {
        int now = ++inside;
        int p = peak.load();
        while (now > p && !peak.compare_exchange_weak(p, now)) {
        }
        std::this_thread::sleep_for(d);
        --inside;
    };
    run_api_task([&] { work(300ms); }, [&] { order.push_back("slow"); });
    run_api_task([&] { work(20ms); }, [&] { order.push_back("fast"); });
    ASSERT_TRUE(pump_until([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
    EXPECT_EQ(peak.load(), 2);
}

TEST_F(ApiWorkerTest, TaskStartedFromAWorkerThreadCallsBackOnGuiThread) {
    struct Row {
        const char* name;
        bool from_task;    // from inside another task's work, else from a plain std::thread
        bool outer_waits;  // that work runs on until the inner callback came, so
                           // nothing of the outer task reaches the GUI thread first
    };
    for (Row row : {Row{"from a plain thread", false, false}, Row{"from inside a task", true, false},
                    Row{"from inside a task still running at the callback", true, true}}) {
        SCOPED_TRACE(row.name);
        std::atomic<bool> started_off_gui{false};
        int got = 0;
        bool on_gui = false;
        std::promise<void> delivered;
        auto start_inner = [&] {
            started_off_gui = !on_gui_thread();
            run_api_task([] { return 5; }, [&](int v) {
                got = v;
                on_gui = on_gui_thread();
                delivered.set_value();
            });
        };
        if (row.from_task) {
            run_api_task(
                [&, waits = row.outer_waits] {
                    start_inner();
                    if (waits) delivered.get_future().wait_for(30s);
                },
                [] {});
        } else {
            std::thread t(start_inner);
            t.join();
        }
        ASSERT_TRUE(pump_until([&] { return got == 5; }));
        EXPECT_TRUE(started_off_gui.load());
        EXPECT_TRUE(on_gui);
    }
}

TEST_F(ApiWorkerTest, StressThousandTasksFromGuiAndWorkerThreads) {
    constexpr int kGui = 400;
    constexpr int kPerThread = 100;
    constexpr int kThreads = 4;
    constexpr int kInner = 100;  // started from inside tasks, like an outbox kick
    constexpr int kOrphans = 100;  // owner destroyed before delivery (GUI-started)
    constexpr int kTotal = kGui + kThreads * kPerThread + kInner + kOrphans;
    static_assert(kTotal == 1000);

    std::vector<int> calls(kTotal, 0);
    std::atomic<int> ran{0};
    int off_gui_callbacks = 0;
    int delivered = 0;
    auto on_done = [&](int id) {
        ++calls[id];
        ++delivered;
        if (!on_gui_thread()) ++off_gui_callbacks;
    };
    auto start = [&](int id, QObject* owner) {
        run_api_task(
            [&ran, id] {
                ++ran;
                if (id % 7 == 0) throw TaggedError(id);
                return id;
            },
            [&](int v) { on_done(v); },
            [&](std::exception_ptr e) {
                try {
                    std::rethrow_exception(e);
                } catch (const TaggedError& t) {
                    on_done(t.tag);
                }
            },
            owner);
    };

    int id = 0;
    for (; id < kGui; ++id) start(id, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        int first = id + t * kPerThread;
        threads.emplace_back([&, first] {
            for (int i = 0; i < kPerThread; ++i) start(first + i, nullptr);
        });
    }
    id += kThreads * kPerThread;
    const int inner_first = id;
    run_api_task(
        [&, inner_first] {
            for (int i = 0; i < kInner; ++i) start(inner_first + i, nullptr);
        },
        [] {});
    id += kInner;
    const int orphan_first = id;
    {
        QObject doomed;
        for (int i = 0; i < kOrphans; ++i) start(orphan_first + i, &doomed);
    }  // destroyed before the GUI thread handles any delivery
    for (auto& t : threads) t.join();

    const int expected = kTotal - kOrphans;
    ASSERT_TRUE(pump_until([&] { return delivered >= expected && ran.load() == kTotal; }, 25s))
        << "delivered " << delivered << " ran " << ran.load();
    ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }, 10s))
        << "workers not deleted: " << api_worker::live_worker_count();
    pump_for(20ms);
    EXPECT_EQ(delivered, expected);
    EXPECT_EQ(off_gui_callbacks, 0);
    for (int i = 0; i < kTotal; ++i) {
        int want = (i >= orphan_first) ? 0 : 1;
        ASSERT_EQ(calls[i], want) << "task " << i;
    }
}

TEST_F(ApiWorkerTest, OwnerTestTable) {
    QObject* gone = new QObject;
    QPointer<QObject> gone_ptr(gone);
    delete gone;
    QObject here;
    struct Row {
        const char* name;
        std::optional<QPointer<QObject>> owner;
        bool alive;
    };
    std::vector<Row> rows = {
        {"no owner counts as alive", std::nullopt, true},
        {"existing owner is alive", QPointer<QObject>(&here), true},
        {"destroyed owner is gone", gone_ptr, false},
    };
    for (const auto& r : rows) EXPECT_EQ(api_worker::_widget_alive(r.owner), r.alive) << r.name;
}

TEST_F(ApiWorkerTest, ShutdownCutsOffStillRunningWorkersAndDeletesEndedOnes) {
    std::atomic<bool> release{false};
    std::atomic<bool> long_done{false};
    int callbacks = 0;
    api_worker::ApiWorker* long_worker = run_api_task(
        [&] {
            while (!release.load()) std::this_thread::sleep_for(1ms);
            long_done = true;
        },
        [&] { ++callbacks; });
    std::atomic<bool> quick_done{false};
    run_api_task([&] { quick_done = true; }, [&] { ++callbacks; });
    while (!quick_done.load()) std::this_thread::sleep_for(1ms);

    auto t0 = std::chrono::steady_clock::now();
    std::size_t left = api_worker::_shutdown_workers(100ms);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(left, 1u);
    EXPECT_LT(took, 2s);
    EXPECT_EQ(api_worker::live_worker_count(), 0u);

    release = true;
    while (!long_done.load()) std::this_thread::sleep_for(1ms);
    pump_for(50ms);
    EXPECT_EQ(callbacks, 0) << "callbacks after the quit handling";
    long_worker->wait();
    delete long_worker;  // left to the process at a real quit
}

TEST_F(ApiWorkerTest, ProgressBridgeDeliversInOrderWithoutBlockingTheEmitter) {
    api_worker::ParseProgressBridge bridge;
    std::vector<int> seen;
    std::vector<QString> html;
    bool all_on_gui = true;
    QObject::connect(&bridge, &api_worker::ParseProgressBridge::progress, &bridge,
                     [&](int done, int total, int max_c, int hits, int fetches, int gen, const QString& h) {
                         all_on_gui = all_on_gui && on_gui_thread();
                         seen.push_back(done);
                         html.push_back(h);
                         EXPECT_EQ(total, 200);
                         EXPECT_EQ(max_c, 5);
                         EXPECT_EQ(hits + fetches, done);
                         EXPECT_EQ(gen, 11);
                     });
    std::thread emitter([&] {
        for (int i = 0; i < 200; ++i)
            bridge.report(i, 200, 5, i / 2, i - i / 2, 11, QStringLiteral("<b>%1</b>").arg(i));
    });
    emitter.join();  // all emissions done while the GUI thread handled nothing
    EXPECT_TRUE(seen.empty());
    ASSERT_TRUE(pump_until([&] { return seen.size() == 200; }));
    for (int i = 0; i < 200; ++i) ASSERT_EQ(seen[i], i);
    EXPECT_EQ(html[17], "<b>17</b>");
    EXPECT_TRUE(all_on_gui);
}
