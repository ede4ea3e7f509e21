/*
 * Runs a LoadQueue against work that blocks on named gates, so a test decides when each load ends
 * and whether it succeeds. Gates is shared by the worker threads and the test thread, and Screen
 * turns the queue's callbacks into lists of text. The table test replays short scripts of
 * requests, answers, drops and cancels and compares those lists. The other two tests cover an
 * owner that dies during a load and a reply function that throws. A gate may be opened before its
 * worker reaches it, because the entry waits in the map.
 */
#include "ui/rules/load_queue.h"

#include "tests/services/support_event_wait.h"

#include <gtest/gtest.h>

#include <QObject>

#include <algorithm>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using testsupport::pump_until;

namespace {

// Work that waits until the test lets the load with that parameter go,
// answering it or failing it.
struct Gates {
    // Guards both containers below, which worker threads and the test thread use at the same time.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> sent;  // parameters in sending order
    std::map<std::string, int> open;  // 1 answer, 2 fail

    // Blocks the calling worker until let() stores an entry for p, then returns "rows of p1" for
    // p1 or throws, depending on the stored number.
    std::string run(const std::string& p) {
        std::unique_lock lk(mu);
        // Recorded before the wait, so a load that is still blocked already shows in sent_list().
        sent.push_back(p);
        cv.notify_all();
        // The predicate looks at the map, so a let() that came first is not lost and a wake-up
        // meant for another parameter goes back to sleep.
        cv.wait(lk, [&] { return open.count(p) != 0; });
        const int how = open[p];
        // Using up the entry makes a second load of the same parameter wait for its own let().
        open.erase(p);
        if (how == 2) throw std::runtime_error("load of " + p + " failed");
        return "rows of " + p;
    }
    void let(const std::string& p, int how) {
        std::lock_guard lk(mu);
        open[p] = how;
        cv.notify_all();
    }
    std::size_t sent_count() {
        std::lock_guard lk(mu);
        return sent.size();
    }
    // Returns a copy taken under the lock, so the caller can walk it while workers append.
    std::vector<std::string> sent_list() {
        std::lock_guard lk(mu);
        return sent;
    }
};

struct Screen {
    std::shared_ptr<Gates> gates = std::make_shared<Gates>();
    // Declared before loads, so the queue is destroyed before the owner it points to.
    QObject owner;
    std::vector<std::string> shown;  // "param=rows" or "param!failure"
    std::vector<std::string> started;
    std::unique_ptr<load_queue::LoadQueue<std::string, std::string>> loads;

    Screen() {
        // The work captures the shared pointer and not this, because a worker can still be inside
        // run() while the Screen is being torn down.
        auto g = gates;
        loads = std::make_unique<load_queue::LoadQueue<std::string, std::string>>(
            &owner, [g](const std::string& p) { return g->run(p); },
            [this](const std::string& p, std::string& rows) { shown.push_back(p + "=" + rows); },
            [this](const std::string& p, std::exception_ptr) { shown.push_back(p + "!failed"); });
        loads->on_started([this](const std::string& p) { started.push_back(p); });
    }
    ~Screen() {
        // Workers still waiting are let go so they end before the test does.
        for (const std::string& p : gates->sent_list()) gates->let(p, 1);
        // Waiting here keeps a worker of one case from running on into the next.
        pump_until([] { return api_worker::live_worker_count() == 0; });
    }
};

// For 'a' and 'f', p names the load expected to be running; 'd' and 'c' ignore it.
struct Step {
    char op;  // 'r' request, 'a' answer, 'f' fail, 'd' drop the running one, 'c' cancel
    std::string p;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> sent;
    std::vector<std::string> shown;
};

// In the third case p1 goes out, p2 is kept and p3 replaces it; answering p1 sends p3, so p2 is
// never sent and only p3 is shown.
TEST(LoadQueue, NewestLoadWinsAndNoReloadIsDropped) {
    const Case cases[] = {
        {"a single load is shown with its own parameters", {{'r', "p1"}, {'a', "p1"}}, {"p1"}, {"p1=rows of p1"}},
        {"a reload during a load is sent after it and only the newest is shown",
         {{'r', "p1"}, {'r', "p2"}, {'a', "p1"}, {'a', "p2"}},
         {"p1", "p2"},
         {"p2=rows of p2"}},
        {"several reloads during a load send only the newest parameters once",
         {{'r', "p1"}, {'r', "p2"}, {'r', "p3"}, {'a', "p1"}, {'a', "p3"}},
         {"p1", "p3"},
         {"p3=rows of p3"}},
        {"an older failure is never shown over the newer list",
         {{'r', "p1"}, {'r', "p2"}, {'f', "p1"}, {'a', "p2"}},
         {"p1", "p2"},
         {"p2=rows of p2"}},
        {"the newest failure is reported", {{'r', "p1"}, {'r', "p2"}, {'a', "p1"}, {'f', "p2"}}, {"p1", "p2"},
         {"p2!failed"}},
        {"a dropped load shows nothing and the screen may ask again",
         {{'r', "p1"}, {'d', ""}, {'a', "p1"}, {'r', "p1"}, {'a', "p1"}},
         {"p1", "p1"},
         {"p1=rows of p1"}},
        {"a reload asked after a drop still goes", {{'r', "p1"}, {'d', ""}, {'r', "p2"}, {'a', "p1"}, {'a', "p2"}},
         {"p1", "p2"},
         {"p2=rows of p2"}},
        {"a burst of reloads with the same parameters shows each reply as it lands",
         {{'r', "p1"}, {'r', "p1"}, {'a', "p1"}, {'r', "p1"}, {'a', "p1"}, {'a', "p1"}},
         {"p1", "p1", "p1"},
         {"p1=rows of p1", "p1=rows of p1", "p1=rows of p1"}},
        {"a reply for other parameters than the kept ones stays dropped",
         {{'r', "p1"}, {'r', "p2"}, {'r', "p1"}, {'r', "p2"}, {'a', "p1"}, {'a', "p2"}},
         {"p1", "p2"},
         {"p2=rows of p2"}},
        {"a failure with the same parameters kept behind it says nothing: the kept load answers it",
         {{'r', "p1"}, {'r', "p1"}, {'f', "p1"}, {'a', "p1"}},
         {"p1", "p1"},
         {"p1=rows of p1"}},
        {"a dropped load stays dropped with the same parameters kept behind it",
         {{'r', "p1"}, {'d', ""}, {'r', "p1"}, {'a', "p1"}, {'a', "p1"}},
         {"p1", "p1"},
         {"p1=rows of p1"}},
        {"a cancelled screen shows neither the running nor the kept load",
         {{'r', "p1"}, {'r', "p2"}, {'c', ""}, {'a', "p1"}},
         {"p1"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s;
        for (const Step& st : c.steps) {
            switch (st.op) {
                case 'r': s.loads->request(st.p); break;
                // The dropped load still counts as running until its answer lands: the scripts
                // answer p1 after the drop, and that step waits for running_params() to be p1.
                case 'd': s.loads->drop_running(); break;
                case 'c': s.loads->cancel(); break;
                default: {
                    // The load must be running and have reached the worker before it is answered.
                    ASSERT_TRUE(pump_until([&] {
                        const auto sent = s.gates->sent_list();
                        const auto& running = s.loads->running_params();
                        // With p1 asked twice, sent.back() may still be the earlier p1; the gate
                        // then opens early and the later worker passes straight through.
                        return !sent.empty() && sent.back() == st.p && running && *running == st.p;
                    }));
                    // Taken before the gate opens, since loading() can stay true when a kept load
                    // follows at once; only the higher count shows that the first one ended.
                    const long long before = s.loads->sent();
                    s.gates->let(st.p, st.op == 'a' ? 1 : 2);
                    // Ended: idle again, or the kept load went out.
                    ASSERT_TRUE(pump_until([&] { return !s.loads->loading() || s.loads->sent() > before; }));
                }
            }
        }
        EXPECT_EQ(s.gates->sent_list(), c.sent);
        EXPECT_EQ(s.started, c.sent);
        EXPECT_EQ(s.shown, c.shown);
        EXPECT_FALSE(s.loads->loading() && s.loads->has_kept());
    }
}

TEST(LoadQueue, NothingArrivesOnceTheOwnerIsGone) {
    auto gates = std::make_shared<Gates>();
    bool applied = false;
    {
        QObject owner;
        // The work holds its own reference to the gates, as the worker outlives this scope.
        load_queue::LoadQueue<std::string, std::string> loads(
            &owner, [gates](const std::string& p) { return gates->run(p); },
            [&](const std::string&, std::string&) { applied = true; });
        loads.request("p1");
        // Without this wait the scope could close before the worker is blocked in run().
        ASSERT_TRUE(pump_until([&] { return gates->sent_count() == 1; }));
    }
    gates->let("p1", 1);
    ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));
    // The condition is never true, so this just runs events for 50 ms more, giving a late reply
    // the chance to arrive and fail the check.
    pump_until([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(applied);
}

// The reply for p1 throws; the queue must still return to idle and accept and show p2.
TEST(LoadQueue, AReplyThatThrowsStillSendsTheKeptLoad) {
    Screen s;
    auto g = s.gates;
    std::vector<std::string> shown;
    load_queue::LoadQueue<std::string, std::string> loads(
        &s.owner, [g](const std::string& p) { return g->run(p); },
        [&](const std::string& p, std::string&) {
            // Recorded before the throw, so the list proves that the reply function was entered.
            shown.push_back(p);
            if (p == "p1") throw std::runtime_error("fill failed");
        });
    loads.request("p1");
    ASSERT_TRUE(pump_until([&] { return g->sent_count() == 1; }));
    g->let("p1", 1);
    ASSERT_TRUE(pump_until([&] { return shown.size() == 1 && !loads.loading(); }));
    // A request made while the reply was applied is not lost either.
    loads.request("p2");
    ASSERT_TRUE(pump_until([&] { return g->sent_count() == 2; }));
    g->let("p2", 1);
    ASSERT_TRUE(pump_until([&] { return shown.size() == 2; }));
    EXPECT_EQ(shown, (std::vector<std::string>{"p1", "p2"}));
}

}  // namespace
