#include "services/ui_io.h"

#include "services/api_worker.h"
#include "tests/services/support_event_wait.h"

#include <QCoreApplication>
#include <QString>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using testsupport::pump_for;
using testsupport::pump_until;
using ui_io::run_io_with_events;

namespace {

using Clock = std::chrono::steady_clock;

long long ms_since(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

class UiIoTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Jobs that outlived their wait still end and are cleaned up.
        EXPECT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));
    }
};

}  // namespace

TEST_F(UiIoTest, ReturnsTheJobsResult) {
    std::thread::id job_thread;
    QString v = run_io_with_events([&] {
        job_thread = std::this_thread::get_id();
        return QStringLiteral("已打开");
    });
    EXPECT_EQ(v, "已打开");
    EXPECT_NE(job_thread, std::this_thread::get_id()) << "the job must run on a worker thread";

    std::any none = ui_io::run_io_with_events_any([] { return std::any{}; });
    EXPECT_FALSE(none.has_value()) << "an empty result is a result, not a time-out";

    int n = 0;
    run_io_with_events([&] { n = 3; });
    EXPECT_EQ(n, 3);
}

TEST_F(UiIoTest, RethrowsTheSameErrorObject) {
    auto thrown = std::make_exception_ptr(std::runtime_error("密钥无法解开"));
    std::exception_ptr got;
    try {
        run_io_with_events([thrown]() -> int { std::rethrow_exception(thrown); });
    } catch (...) {
        got = std::current_exception();
    }
    EXPECT_EQ(got, thrown);
}

TEST_F(UiIoTest, GuiTimerKeepsFiringDuringALongJob) {
    std::vector<Clock::time_point> ticks;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] { ticks.push_back(Clock::now()); });
    timer.start(10);
    auto t0 = Clock::now();
    int r = run_io_with_events([] {
        std::this_thread::sleep_for(2s);
        return 1;
    });
    auto elapsed = ms_since(t0);
    timer.stop();
    EXPECT_EQ(r, 1);
    EXPECT_GE(elapsed, 1900);
    // ~200 ticks expected; allow for a loaded machine, but the GUI must not
    // have stood still for any long stretch.
    ASSERT_GE(ticks.size(), 60u);
    long long worst_gap = std::chrono::duration_cast<std::chrono::milliseconds>(ticks.front() - t0).count();
    for (size_t i = 1; i < ticks.size(); ++i)
        worst_gap = std::max<long long>(
            worst_gap, std::chrono::duration_cast<std::chrono::milliseconds>(ticks[i] - ticks[i - 1]).count());
    EXPECT_LT(worst_gap, 300) << "GUI thread stalled";
}

TEST_F(UiIoTest, TimeOutTable) {
    struct Row {
        const char* name;
        std::int64_t timeout_ms;
        std::chrono::milliseconds job;
        bool times_out;
        long long max_wait_ms;
    };
    const Row rows[] = {
        {"job longer than the bound times out at the bound", 200, 800ms, true, 650},
        {"zero bound counts as 1 ms", 0, 400ms, true, 300},
        {"negative bound counts as 1 ms", -50, 400ms, true, 300},
        {"job within the bound returns", 2000, 30ms, false, 1500},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto done_late = std::make_shared<std::atomic<bool>>(false);
        auto t0 = Clock::now();
        std::string error;
        try {
            auto job = row.job;
            run_io_with_events(
                [job, done_late] {
                    std::this_thread::sleep_for(job);
                    *done_late = true;
                    return 1;
                },
                row.timeout_ms);
        } catch (const ui_io::IoTimeoutError& e) {
            error = e.what();
        }
        auto waited = ms_since(t0);
        EXPECT_EQ(error, row.times_out ? "本地库操作超时" : "");
        EXPECT_LT(waited, row.max_wait_ms);
        if (row.times_out) {
            EXPECT_FALSE(done_late->load());
            // The job still ends later; its late result touches nothing.
            ASSERT_TRUE(pump_until([&] { return done_late->load(); }));
            pump_until([] { return api_worker::live_worker_count() == 0; });
        }
    }
}

TEST_F(UiIoTest, TimeOutIsNotAServerError) {
    try {
        run_io_with_events([] { std::this_thread::sleep_for(300ms); }, 1);
        FAIL() << "no time-out";
    } catch (const ui_io::IoTimeoutError&) {
        SUCCEED();
    }
}

TEST_F(UiIoTest, CallFromInsideAnotherWaitNestsAndTheOuterReturnsLast) {
    std::vector<std::string> events;
    int depth_inside = 0;
    QTimer::singleShot(20, [&] {
        depth_inside = ui_io::waiting_depth();
        run_io_with_events([] { std::this_thread::sleep_for(300ms); });
        events.push_back("inner returned");
    });
    run_io_with_events([] { std::this_thread::sleep_for(60ms); });
    events.push_back("outer returned");
    EXPECT_EQ(depth_inside, 1);
    EXPECT_EQ(ui_io::waiting_depth(), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"inner returned", "outer returned"}));
}

TEST_F(UiIoTest, QuitWhileWaitingRaisesTheTimeOutError) {
    std::string error;
    long long waited = -1;
    QTimer::singleShot(0, [&] {
        auto t0 = Clock::now();
        try {
            run_io_with_events([] { std::this_thread::sleep_for(600ms); }, 10000);
        } catch (const ui_io::IoTimeoutError& e) {
            error = e.what();
        }
        waited = ms_since(t0);
    });
    QTimer::singleShot(80, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    EXPECT_EQ(error, "本地库操作超时");
    EXPECT_GE(waited, 0);
    EXPECT_LT(waited, 500);
}

TEST_F(UiIoTest, OffTheGuiThreadTheJobRunsInPlace) {
    std::thread::id caller, job;
    int r = 0;
    std::thread t([&] {
        caller = std::this_thread::get_id();
        r = run_io_with_events([&] {
            job = std::this_thread::get_id();
            return 8;
        });
    });
    t.join();
    EXPECT_EQ(r, 8);
    EXPECT_EQ(job, caller);
}
