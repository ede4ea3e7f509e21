// The double-click hook's own logic against a backend double: pairing of
// presses, the gates, the hand-over with its 0.7 s rule, the foreign-window
// test and the start and stop notices.
#include "services/external_double_click_paste.h"
#include "tests/services/support_event_wait.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <atomic>
#include <map>
#include <thread>
#include <variant>

namespace {

using dblclick_capture::Press;
using WindowId = dblclick_capture::WindowId;
constexpr std::int64_t kOurPid = 4242;

class FakeBackend : public dblclick_capture::Backend {
public:
    struct Window {
        std::int64_t pid = 0;
        WindowId parent = 0;
    };
    std::map<WindowId, Window> windows;
    WindowId under_pointer = 0;
    int system_ms = 500;
    bool make_thread = true;
    int starts = 0;
    int stops = 0;
    std::chrono::milliseconds last_wait{0};
    std::function<void(bool)> on_ready;
    std::function<void(const Press&)> on_press;

    bool start(std::function<void(bool)> ready, std::function<void(const Press&)> press) override {
        ++starts;
        on_ready = std::move(ready);
        on_press = std::move(press);
        return make_thread;
    }
    void stop(std::chrono::milliseconds wait) override {
        ++stops;
        last_wait = wait;
    }
    WindowId window_at(int, int) override { return under_pointer; }
    std::int64_t window_process(WindowId w) override {
        auto it = windows.find(w);
        return it == windows.end() ? 0 : it->second.pid;
    }
    WindowId parent_of(WindowId w) override {
        auto it = windows.find(w);
        return it == windows.end() ? 0 : it->second.parent;
    }
    int double_click_ms() override { return system_ms; }
};

struct Rig {
    FakeBackend* backend = nullptr;
    std::int64_t wall_ms = 1'000'000;
    double mono_s = 100.0;
    std::vector<WindowId> own{1};
    int captures = 0;
    std::unique_ptr<ExternalDoubleClickPasteHook> hook;

    Rig() {
        auto fake = std::make_unique<FakeBackend>();
        backend = fake.get();
        backend->windows[1] = {kOurPid, 0};       // our main window
        backend->windows[900] = {777, 0};         // another program's
        backend->under_pointer = 900;
        ExternalDoubleClickPasteHook::Options o;
        o.backend = std::move(fake);
        o.own_process = kOurPid;
        o.wall_ms = [this] { return wall_ms; };
        o.monotonic_seconds = [this] { return mono_s; };
        o.own_windows = [this] { return own; };
        o.double_click_ms = [] { return 500; };
        hook = std::make_unique<ExternalDoubleClickPasteHook>([this] { ++captures; }, nullptr, std::move(o));
        hook->refresh_app_windows();
    }
    void press(std::int64_t at_ms, int x, int y, bool left = true, bool injected = false) {
        wall_ms = at_ms;
        hook->record_press(Press{x, y, left, injected});
    }
};

// One step of a pairing case.
struct At {
    std::int64_t ms;
    int x = 10;
    int y = 10;
    bool left = true;
    bool injected = false;
};
struct Drain {
    double mono_s;
};
struct Busy {
    bool value;
};
struct Enabled {
    bool value;
};
using Step = std::variant<At, Drain, Busy, Enabled>;

struct PairCase {
    const char* name;
    int system_ms;
    std::vector<Step> steps;
    int captures;
};

class Pairing : public ::testing::TestWithParam<PairCase> {};

TEST_P(Pairing, GivesTheCapturesOfTheCase) {
    const PairCase& c = GetParam();
    Rig rig;
    rig.backend->system_ms = c.system_ms;
    for (const Step& s : c.steps) {
        if (auto* a = std::get_if<At>(&s)) rig.press(a->ms, a->x, a->y, a->left, a->injected);
        if (auto* d = std::get_if<Drain>(&s)) {
            rig.mono_s = d->mono_s;
            rig.hook->drain_click_queue();
        }
        if (auto* b = std::get_if<Busy>(&s)) rig.hook->set_busy(b->value);
        if (auto* e = std::get_if<Enabled>(&s)) rig.hook->set_enabled(e->value);
    }
    EXPECT_EQ(rig.captures, c.captures);
}

// Presses at absolute wall-clock milliseconds; drains at monotonic seconds.
INSTANTIATE_TEST_SUITE_P(
    Cases, Pairing,
    ::testing::Values(
        PairCase{"FirstPressAlone", 500, {At{1000}, Drain{100}}, 0},
        PairCase{"AtTheInterval", 500, {At{1000}, At{1500}, Drain{100}}, 1},
        PairCase{"OnePastTheInterval", 500, {At{1000}, At{1501}, Drain{100}}, 0},
        PairCase{"ShortSystemTimeGives100", 40, {At{1000}, At{1100}, Drain{100}}, 1},
        PairCase{"ShortSystemTimeOnePast100", 40, {At{1000}, At{1101}, Drain{100}}, 0},
        PairCase{"EightPixelsBothAxes", 500, {At{1000, 10, 10}, At{1100, 18, 2}, Drain{100}}, 1},
        PairCase{"NinePixelsAcross", 500, {At{1000, 10, 10}, At{1100, 19, 10}, Drain{100}}, 0},
        PairCase{"NinePixelsDown", 500, {At{1000, 10, 10}, At{1100, 10, 1}, Drain{100}}, 0},
        // The third press starts a new pair, which the fourth completes.
        PairCase{"TripleClick", 500, {At{1000}, At{1100}, Drain{100}, At{1200}, Drain{101}}, 1},
        PairCase{"QuadrupleClick", 500, {At{1000}, At{1100}, Drain{100}, At{1200}, At{1300}, Drain{101}}, 2},
        PairCase{"TwoPairsInOnePoll", 500, {At{1000}, At{1100}, At{2000}, At{2100}, Drain{100}}, 1},
        // Neither an injected nor a right press is recorded: the far point
        // would break the pair if it were.
        PairCase{"InjectedIgnored", 500, {At{1000}, At{1100, 300, 300, true, true}, At{1200}, Drain{100}}, 1},
        PairCase{"RightPressIgnored", 500, {At{1000}, At{1100, 300, 300, false}, At{1200}, Drain{100}}, 1},
        PairCase{"BusyRecordsNothing", 500, {Busy{true}, At{1000}, Busy{false}, At{1100}, Drain{100}}, 0},
        PairCase{"AfterBusyPairsAgain", 500, {Busy{true}, At{1000}, Busy{false}, At{1100}, At{1200}, Drain{100}}, 1},
        PairCase{"DisabledRecordsNothing", 500, {Enabled{false}, At{1000}, At{1100}, Drain{100}}, 0},
        PairCase{"NotBusyEnablesAgain", 500, {Busy{true}, Enabled{false}, Busy{false}, At{1000}, At{1100}, Drain{100}}, 1},
        PairCase{"QueuedThenBusyDiscarded", 500,
                 {At{1000}, At{1100}, Busy{true}, Drain{100}, Busy{false}, Drain{101}}, 0},
        PairCase{"QueuedThenDisabledDiscarded", 500,
                 {At{1000}, At{1100}, Enabled{false}, Drain{100}, Enabled{true}, Drain{101}}, 0},
        PairCase{"GapOfExactlyTheMinimum", 500,
                 {At{1000}, At{1100}, Drain{100.5}, At{5000}, At{5100}, Drain{101.2}}, 2},
        PairCase{"GapJustUnderTheMinimum", 500,
                 {At{1000}, At{1100}, Drain{100.0}, At{5000}, At{5100}, Drain{100.699}}, 1},
        // The 0.7 s run from the last delivered capture, not a dropped one.
        PairCase{"GapFromTheDelivered", 500,
                 {At{1000}, At{1100}, Drain{100.0}, At{5000}, At{5100}, Drain{100.5}, At{9000}, At{9100},
                  Drain{100.75}},
                 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A chain of `depth` child windows of ours below our main window; returns
// the deepest.
WindowId chain_below_main(FakeBackend& b, int depth) {
    WindowId parent = 1;
    WindowId id = 1000;
    for (int i = 0; i < depth; ++i, ++id) {
        b.windows[id] = {kOurPid, parent};
        parent = id;
    }
    return parent;
}

TEST(ForeignWindow, OnlyWindowsReachingOursWithin32AncestorsAreOurs) {
    Rig rig;
    FakeBackend& b = *rig.backend;
    const ExternalDoubleClickPasteHook::WindowSet own{1};
    EXPECT_FALSE(rig.hook->is_external_window(1, own));
    EXPECT_FALSE(rig.hook->is_external_window(chain_below_main(b, 32), own));
    b.windows.clear();
    b.windows[1] = {kOurPid, 0};
    EXPECT_TRUE(rig.hook->is_external_window(chain_below_main(b, 33), own));
    b.windows[900] = {777, 0};
    EXPECT_TRUE(rig.hook->is_external_window(900, own));
    EXPECT_TRUE(rig.hook->is_external_window(0, own));
    // Vanished between the two queries: no process to be read.
    EXPECT_TRUE(rig.hook->is_external_window(12345, own));
}

TEST(ForeignWindow, APopUpOfOursCountsForeignUntilTheSetIsRenewed) {
    Rig rig;
    FakeBackend& b = *rig.backend;
    b.windows[50] = {kOurPid, 0};  // opened after the last renewal
    b.under_pointer = 50;
    rig.own.push_back(50);
    rig.press(1000, 10, 10);
    rig.press(1100, 10, 10);
    rig.hook->drain_click_queue();
    EXPECT_EQ(rig.captures, 1);
    rig.hook->refresh_app_windows();
    rig.press(5000, 10, 10);
    rig.press(5100, 10, 10);
    rig.mono_s += 5;
    rig.hook->drain_click_queue();
    EXPECT_EQ(rig.captures, 1);
}

// The watch thread copies the set of our windows at every pair while the
// GUI thread renews it: each copy is a whole set, seen in order with its
// renewal (the thread check reports a copy unordered with the next renewal).
TEST(ForeignWindow, TheWatchThreadCopiesTheSetWhileTheGuiThreadRenewsIt) {
    Rig rig;
    rig.backend->under_pointer = 1;  // our main window: every pair reads the set
    constexpr int kRenewals = 500;
    // Relaxed: the flags order nothing for the thread check, only the runs in time.
    std::atomic<bool> stop{false};
    std::atomic<int> pairs{0};
    // The watch thread's own clock (the rig's is the test's).
    std::int64_t at = 1'000'000;
    std::thread watch([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            rig.wall_ms = at;
            rig.hook->record_press(Press{10, 10});
            rig.wall_ms = at + 100;
            rig.hook->record_press(Press{10, 10});
            at += 5000;
            pairs.fetch_add(1, std::memory_order_relaxed);
        }
    });
    // The renewals start once the watch thread copies.
    while (pairs.load(std::memory_order_relaxed) == 0) std::this_thread::yield();
    for (int renewals = 0; renewals < kRenewals; ++renewals) {
        // Every set holds the main window, one more of ours beside it at times.
        rig.own = renewals % 2 ? std::vector<WindowId>{1, 50} : std::vector<WindowId>{1};
        rig.hook->refresh_app_windows();
    }
    stop.store(true, std::memory_order_relaxed);
    watch.join();
    EXPECT_GT(pairs.load(), 1);
    // Every pair was over ours: none is a capture, though each was a pair.
    rig.mono_s += 5;
    rig.hook->drain_click_queue();
    EXPECT_EQ(rig.captures, 0);
    rig.backend->under_pointer = 900;
    rig.press(at, 10, 10);
    rig.press(at + 100, 10, 10);
    rig.mono_s += 5;
    rig.hook->drain_click_queue();
    EXPECT_EQ(rig.captures, 1);
}

TEST(ForeignWindow, APairOverOursLeavesItsSecondPressAsTheStartOfTheNext) {
    Rig rig;
    rig.backend->under_pointer = 1;
    rig.press(1000, 10, 10);
    rig.press(1100, 10, 10);
    rig.hook->drain_click_queue();
    EXPECT_EQ(rig.captures, 0);
    rig.backend->under_pointer = 900;
    rig.press(1200, 10, 10);
    rig.hook->drain_click_queue();
    EXPECT_EQ(rig.captures, 1);
}

TEST(HookLifecycle, WithoutBackendStartedFalseComesOnTheNextTurn) {
    ExternalDoubleClickPasteHook::Options o;
    o.backend.reset();
    int captures = 0;
    ExternalDoubleClickPasteHook hook([&] { ++captures; }, nullptr, std::move(o));
    QSignalSpy spy(&hook, &ExternalDoubleClickPasteHook::started);
    hook.start();
    EXPECT_EQ(spy.count(), 0);
    ASSERT_TRUE(testsupport::pump_until([&] { return spy.count() == 1; }));
    EXPECT_FALSE(spy.at(0).at(0).toBool());
    EXPECT_FALSE(hook.running());
    hook.stop();
    EXPECT_FALSE(hook.running());
}

TEST(HookLifecycle, ReadyFromTheWatchThreadReachesTheGuiOnceAndStopDiscards) {
    Rig rig;
    QSignalSpy spy(rig.hook.get(), &ExternalDoubleClickPasteHook::started);
    rig.hook->start();
    ASSERT_EQ(rig.backend->starts, 1);
    std::thread([&] { rig.backend->on_ready(true); }).join();
    ASSERT_TRUE(testsupport::pump_until([&] { return spy.count() == 1; }));
    EXPECT_TRUE(spy.at(0).at(0).toBool());

    // A second start starts nothing and reports the outcome again.
    rig.hook->start();
    EXPECT_EQ(rig.backend->starts, 1);
    ASSERT_TRUE(testsupport::pump_until([&] { return spy.count() == 2; }));
    EXPECT_TRUE(spy.at(1).at(0).toBool());

    // The watch thread's presses arrive through the backend's callback.
    rig.wall_ms = 1000;
    rig.backend->on_press(Press{5, 5});
    rig.wall_ms = 1100;
    rig.backend->on_press(Press{5, 5});
    rig.hook->stop();
    EXPECT_EQ(rig.backend->stops, 1);
    EXPECT_EQ(rig.backend->last_wait, std::chrono::milliseconds(300));
    rig.hook->start();
    rig.hook->drain_click_queue();
    EXPECT_EQ(rig.captures, 0);
    rig.hook->stop();
}

TEST(HookLifecycle, AnOutcomeAfterStopIsNotReported) {
    Rig rig;
    QSignalSpy spy(rig.hook.get(), &ExternalDoubleClickPasteHook::started);
    rig.hook->start();
    auto late = rig.backend->on_ready;
    rig.hook->stop();
    late(true);
    testsupport::pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(spy.count(), 0);
}

TEST(HookLifecycle, ThePollTimerDeliversWhileStarted) {
    Rig rig;
    rig.hook->start();
    rig.backend->on_ready(true);
    rig.press(1000, 10, 10);
    rig.press(1100, 10, 10);
    EXPECT_TRUE(testsupport::pump_until([&] { return rig.captures == 1; }, std::chrono::seconds(2)));
    rig.hook->stop();
}

}  // namespace

namespace {

TEST(ExternalCopy, WithoutABackendTheWaitsPassAndTheCompletionComesOnTheGuiThread) {
    ASSERT_FALSE(dblclick_capture::available());
    const auto gui = std::this_thread::get_id();
    std::thread::id ran_on;
    int done = 0;
    const auto t0 = std::chrono::steady_clock::now();
    external_double_click_paste::run_external_copy_async([&](bool) {
        ++done;
        ran_on = std::this_thread::get_id();
    }, 0.05);
    EXPECT_EQ(done, 0);
    ASSERT_TRUE(testsupport::pump_until([&] { return done == 1; }, std::chrono::seconds(3)));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(130));
    EXPECT_EQ(ran_on, gui);
    testsupport::pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(done, 1);
}

}  // namespace
