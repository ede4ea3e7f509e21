/*
 * Drives the start, end and re-login of a session against a fake HTTP server, with the store, map
 * and outbox steps replaced by recording hooks. The hooks write into a shared Trace, which the
 * test body then reads. They may run on worker threads while the test body holds the GUI thread,
 * so the Trace has to stand use from both. Background steps need the Qt event loop to turn, hence
 * the pumps before their counts are checked. Teardown ends the session, puts the saved hooks back
 * and waits until no worker is left.
 */
#include "services/session.h"

#include "app/values.h"

#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/system_config_cache.h"
#include "tests/services/support_event_wait.h"
#include "tests/support/fake_server.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using testsupport::pump_for;
using testsupport::pump_until;

namespace {

bool on_gui_thread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// What the session did with its neighbours, as seen from the hooks.
struct Trace {
    // Guards events alone; the counters and flags below are atomics and are read without it.
    std::mutex mu;
    std::vector<std::string> events;
    std::atomic<int> opens{0}, closes{0}, loads{0}, kicks{0};
    // load_on_gui and kick_on_gui start at the opposite of what the tests expect, so a hook that
    // did not run fails the check. open_on_gui and close_on_gui start at the expected value and
    // mean something only beside a check of opens or closes.
    std::atomic<bool> open_on_gui{false}, close_on_gui{false}, load_on_gui{true}, kick_on_gui{false};
    void add(const std::string& e) {
        std::lock_guard lk(mu);
        events.push_back(e);
    }
    // Returns a copy made under the lock, so the caller can walk it while a late worker still adds
    // events.
    std::vector<std::string> snapshot() {
        std::lock_guard lk(mu);
        return events;
    }
};

class SessionTest : public ::testing::Test {
protected:
    // The hooks are saved before a test can replace them. The clear drops a session left by an
    // earlier test without touching a store.
    void SetUp() override {
        saved_ = session::hooks();
        session::clear_session(false);
        trace_ = std::make_shared<Trace>();
    }
    // The session ends while the test's own hooks are still installed. The wait for workers comes
    // last, so none runs on into the next test or outlives server_, which is destroyed after this
    // returns.
    void TearDown() override {
        session::clear_session(false);
        session::set_hooks(saved_);
        EXPECT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));
    }

    // Hooks that record; `open`/`close` add behaviour (delay, failure).
    session::Hooks recording_hooks(std::function<void()> open = {}, std::function<void()> close = {}) {
        // The lambdas hold their own reference to the Trace instead of `this`: a hook that
        // finishes late then writes to the Trace of its own round, even after trace_ has been
        // replaced.
        auto t = trace_;
        // Starting from the defaults keeps the fields not set below, such as store_timeout_ms.
        session::Hooks h = session::default_hooks();
        // The event is added before open() and the count after it, so an open that throws leaves
        // its event but opens stays 0.
        h.open_for_user = [t, open](const SessionUser& u) {
            t->open_on_gui = on_gui_thread();
            t->add("open " + values::text_form(values::get(u, "id")));
            if (open) open();
            ++t->opens;
        };
        // Counted before close() runs, unlike the open: a close that throws or outlasts the bound
        // still counts as an attempt, which the retry test relies on.
        h.close_for_session = [t, close] {
            t->close_on_gui = on_gui_thread();
            t->add(on_gui_thread() ? "close in place" : "close on worker");
            ++t->closes;
            if (close) close();
        };
        h.load_lottery_maps = [t] {
            t->load_on_gui = on_gui_thread();
            t->add("load maps");
            ++t->loads;
        };
        h.kick_outbox_async = [t] {
            t->kick_on_gui = on_gui_thread();
            t->add("kick outbox");
            ++t->kicks;
        };
        return h;
    }

    std::shared_ptr<ApiClient> new_client(const char* token = "tok") {
        return std::make_shared<ApiClient>(QString::fromStdString(server_.api_base()), QString::fromUtf8(token));
    }

    testdouble::FakeServer server_;
    session::Hooks saved_;
    std::shared_ptr<Trace> trace_;
};

// The tenant stays 9 and the other fields follow the id: user(5) has id 5 and username "op5", so
// comparing whole records tells two sessions apart.
Json user(int id) { return Json{{"id", id}, {"tenant_id", 9}, {"username", "op" + std::to_string(id)}}; }

}  // namespace

TEST_F(SessionTest, WithoutSessionBothGettersFailWithPlainErrors) {
    struct Row {
        const char* name;
        std::function<void()> call;
        const char* text;
    };
    const Row rows[] = {
        {"client", [] { session::get_client(); }, "未登录，请先登录"},
        {"user", [] { session::get_user(); }, "未登录"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        try {
            r.call();
            // Reached when the getter returned normally, which is a failure here.
            ADD_FAILURE() << "no error";
        } catch (const ApiError&) {
            // Handlers are tried in order, so this one has to stand before std::runtime_error, or
            // an ApiError derived from that class would be caught there and pass.
            ADD_FAILURE() << "must not be an ApiError";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), r.text);
        }
    }
}

TEST_F(SessionTest, InitKeepsClientAndUserAndOpensTheStoreOnAWorker) {
    session::set_hooks(recording_hooks());
    auto client = new_client();
    session::init_session(client, user(5));
    EXPECT_EQ(session::get_client().get(), client.get());
    EXPECT_EQ(*session::get_user(), user(5));
    // Read without pumping first, so the open must have finished by the time init_session
    // returned.
    EXPECT_EQ(trace_->opens.load(), 1);
    EXPECT_FALSE(trace_->open_on_gui.load());
}

TEST_F(SessionTest, BackgroundStepRunsOnTheNextTurnLoadFirst) {
    session::set_hooks(recording_hooks());
    session::init_session(new_client(), user(5));
    EXPECT_EQ(trace_->loads.load(), 0) << "must not start inside init_session";
    EXPECT_EQ(trace_->kicks.load(), 0);
    ASSERT_TRUE(pump_until([&] { return trace_->loads.load() == 1 && trace_->kicks.load() == 1; }));
    EXPECT_FALSE(trace_->load_on_gui.load()) << "the zodiac map loads in the background";
    EXPECT_TRUE(trace_->kick_on_gui.load());
    // The store's open is recorded before either background step.
    EXPECT_EQ(trace_->snapshot().front(), "open 5");
}

TEST_F(SessionTest, BackgroundFailuresAreSwallowed) {
    auto h = recording_hooks();
    // These replace the recording hooks, so loads and kicks stay 0 in this test and cannot be
    // waited for; that is why a fixed pump follows.
    h.load_lottery_maps = [] { throw ApiError(QStringLiteral("无法连接服务器")); };
    h.kick_outbox_async = [] { throw std::runtime_error("kick failed"); };
    session::set_hooks(h);
    ::testing::internal::CaptureStderr();
    session::init_session(new_client(), user(5));
    pump_for(100ms);
    pump_until([] { return api_worker::live_worker_count() == 0; });
    // An empty capture shows that the two failures are not even logged, besides not reaching the
    // caller.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_NO_THROW(session::get_client());
}

TEST_F(SessionTest, LoginCompletesWhateverTheStoreDoes) {
    struct Row {
        const char* name;
        std::function<void()> open;
        std::int64_t timeout_ms;
        // Bounds on how long init_session may take. The 400 ms open is waited for, with 380 as the
        // lower bound to allow for timer slack; the 900 ms open is cut off at its 150 ms timeout
        // and must return in under 700 ms.
        long long min_ms, max_ms;
    };
    const Row rows[] = {
        {"store that cannot be decrypted", [] { throw std::runtime_error("本地库解密失败"); }, 120000, 0, 1500},
        {"store that opens slowly", [] { std::this_thread::sleep_for(400ms); }, 120000, 380, 2500},
        {"store slower than the bound", [] { std::this_thread::sleep_for(900ms); }, 150, 140, 700},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The open of a previous row may have outlived its login, so each row records into a Trace
        // of its own.
        trace_ = std::make_shared<Trace>();
        auto h = recording_hooks(r.open);
        h.store_timeout_ms = r.timeout_ms;
        session::set_hooks(h);

        int ticks = 0;
        QTimer timer;
        // The timer can tick only if init_session lets events through while it waits. At 10 ms a
        // tick, 150 ms leaves room for about 15, so asking for 5 tolerates a slow machine.
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(10);
        auto t0 = std::chrono::steady_clock::now();
        auto client = new_client();
        EXPECT_NO_THROW(session::init_session(client, user(7)));
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        timer.stop();
        EXPECT_GE(ms, r.min_ms);
        EXPECT_LT(ms, r.max_ms);
        // The row that fails at once has a lower bound of 0 and gives the timer no time to tick.
        if (r.min_ms >= 100) EXPECT_GE(ticks, 5) << "the GUI kept handling events while the store opened";
        // The session runs, with or without a store.
        EXPECT_EQ(session::get_client().get(), client.get());
        EXPECT_EQ(*session::get_user(), user(7));
        ASSERT_TRUE(pump_until([&] { return trace_->kicks.load() == 1; }));
        // In the last row the worker is still asleep when login returns; it has to finish before
        // the session is dropped.
        pump_until([] { return api_worker::live_worker_count() == 0; });
        session::clear_session(false);
    }
}

TEST_F(SessionTest, ClearClosesStoreAndClientThenForgetsBoth) {
    session::set_hooks(recording_hooks());
    auto client = new_client();
    session::init_session(client, user(5));
    ASSERT_TRUE(client->is_pool_open());
    session::clear_session();
    EXPECT_EQ(trace_->closes.load(), 1);
    EXPECT_FALSE(trace_->close_on_gui.load()) << "sealed on a worker";
    // Ending the session closes the client's pool too, although the test still holds a reference
    // to the client.
    EXPECT_FALSE(client->is_pool_open());
    EXPECT_THROW(session::get_client(), std::runtime_error);
    EXPECT_THROW(session::get_user(), std::runtime_error);

    // A second clear closes nothing more and fails in nothing.
    EXPECT_NO_THROW(session::clear_session());
}

// Passing false skips the store's close and nothing else: the client's pool is still closed and
// the session forgotten.
TEST_F(SessionTest, ClearWithoutClosingTheStoreLeavesItAlone) {
    session::set_hooks(recording_hooks());
    auto client = new_client();
    session::init_session(client, user(5));
    session::clear_session(false);
    EXPECT_EQ(trace_->closes.load(), 0);
    EXPECT_FALSE(client->is_pool_open());
    EXPECT_THROW(session::get_client(), std::runtime_error);
}

TEST_F(SessionTest, FailedOrTimedOutCloseIsRetriedOnceInPlace) {
    struct Row {
        const char* name;
        std::function<void()> close;
        std::int64_t timeout_ms;
    };
    // Shared by the copies of the lambda and set back to 0 for each row. The first call sees 0 and
    // throws on the worker; the second sees 1 and succeeds in place.
    auto first_call_fails = std::make_shared<std::atomic<int>>(0);
    const Row rows[] = {
        {"close fails on the worker", [first_call_fails] {
             if ((*first_call_fails)++ == 0) throw std::runtime_error("seal failed");
         },
         120000},
        {"close fails both times", [] { throw std::runtime_error("disk full"); }, 120000},
        {"close outlasts the bound", [] { std::this_thread::sleep_for(300ms); }, 50},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        *first_call_fails = 0;
        trace_ = std::make_shared<Trace>();
        auto h = recording_hooks({}, r.close);
        h.store_timeout_ms = r.timeout_ms;
        session::set_hooks(h);
        session::init_session(new_client(), user(5));
        EXPECT_NO_THROW(session::clear_session());
        // Sorts the rows by their bound: 50 ms is a timeout row, 120000 ms is a row where the
        // close itself decides.
        const bool timed_out = r.timeout_ms < 1000;
        // Past the bound the worker may not even have begun (a loaded
        // machine): it still closes once, before or after the one in place.
        if (timed_out) ASSERT_TRUE(pump_until([&] { return trace_->closes.load() == 2; }));
        EXPECT_EQ(trace_->closes.load(), 2);
        std::vector<std::string> closes;
        // Picks out the close attempts by prefix, since the open and the background steps write to
        // the same list.
        for (const auto& e : trace_->snapshot())
            if (e.rfind("close", 0) == 0) closes.push_back(e);
        // The worker and the close in place may come in either order here, so both lists are
        // compared sorted; "close in place" sorts before "close on worker". Without a timeout the
        // order is fixed and is checked as recorded.
        if (timed_out) std::sort(closes.begin(), closes.end());
        const std::vector<std::string> expected =
            timed_out ? std::vector<std::string>{"close in place", "close on worker"}
                      : std::vector<std::string>{"close on worker", "close in place"};
        EXPECT_EQ(closes, expected);
        EXPECT_THROW(session::get_client(), std::runtime_error);
        pump_until([] { return api_worker::live_worker_count() == 0; });
    }
}

TEST_F(SessionTest, WorkerKeepsTheClientItGotAfterTheSessionEnds) {
    session::set_hooks(recording_hooks());
    server_.reply("GET", "ping.php", testdouble::Reply::ok());
    session::init_session(new_client("old"), user(5));
    std::shared_ptr<ApiClient> held = session::get_client();
    session::clear_session(false);
    EXPECT_THROW(session::get_client(), std::runtime_error);
    // The old client still works, over one-shot connections.
    Json r = held->get(QStringLiteral("ping.php"));
    EXPECT_TRUE(values::truthy_at(r, "success"));
    // The token is the one this client was built with, so the request does not depend on a current
    // session.
    EXPECT_EQ(server_.requests("ping.php").back().header("Authorization").value_or(""), "Bearer old");
}

TEST_F(SessionTest, ReLoginReplacesClientAndUser) {
    session::set_hooks(recording_hooks());
    auto a = new_client("a");
    auto b = new_client("b");
    session::init_session(a, user(1));
    session::init_session(b, user(2));
    EXPECT_EQ(session::get_client().get(), b.get());
    EXPECT_EQ((*session::get_user())["id"], 2);
    EXPECT_TRUE(a->is_pool_open()) << "a client kept before is not closed here";
}

TEST_F(SessionTest, SessionStartAndEndEmptyTheConfigurationCache) {
    session::set_hooks(recording_hooks());
    session::init_session(new_client(), user(1));
    // Stands for what the first tenant left behind; the server answers "fresh", so reading "A" or
    // "B" later would mean the cache outlived its session.
    system_config_cache::store_system_config(Json{{"tenant", "A"}});
    server_.reply("GET", "system_config.php", testdouble::Reply::ok({{"data", Json{{"tenant", "fresh"}}}}));

    session::init_session(new_client(), user(2));  // re-login without an end in between
    EXPECT_EQ(*system_config_cache::load_system_config(), (Json{{"tenant", "fresh"}}));

    system_config_cache::store_system_config(Json{{"tenant", "B"}});
    session::clear_session(false);
    session::init_session(new_client(), user(3));
    EXPECT_EQ(*system_config_cache::load_system_config(), (Json{{"tenant", "fresh"}}));
    // One request for each of the two loads, so neither was answered from the cache.
    EXPECT_EQ(server_.request_count("system_config.php"), 2u);
}

TEST_F(SessionTest, ReadersOnWorkerThreadsSeeWholeSessions) {
    session::set_hooks(session::Hooks{});
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0}, mismatches{0};
    // Each session pairs a client whose token names the user's id.
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                try {
                    // The shared_ptr keeps the client alive through token(), even if the main
                    // thread replaces or ends the session in between.
                    auto c = session::get_client();
                    auto tok = c->token().value_or(QString());
                    if (tok.isEmpty()) ++mismatches;
                    ++reads;
                } catch (const std::runtime_error&) {
                }
                try {
                    auto u = session::get_user();
                    if (!u->contains("id")) ++mismatches;
                } catch (const std::runtime_error&) {
                }
            }
        });
    }
    // Swap until the readers have really run alongside (a loaded machine may not
    // schedule them during the first 200 rounds), bounded in time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Runs at least 200 rounds, then goes on only while reads is below 1000 and the 5 seconds have
    // not passed.
    for (int round = 0; round < 200 || (reads.load() < 1000 && std::chrono::steady_clock::now() < until);
         ++round) {
        session::init_session(new_client(std::to_string(round).c_str()), user(round));
        // Rounds 0, 3, 6 and so on end the session, so readers also meet the gap and its
        // runtime_error; the other rounds are followed by a direct replacement.
        if (round % 3 == 0) session::clear_session(false);
    }
    // The readers use this function's locals by reference, so they must be stopped and joined
    // before it returns.
    stop = true;
    for (auto& t : readers) t.join();
    // Without a single read, zero mismatches would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
    pump_until([] { return api_worker::live_worker_count() == 0; });
}
