/*
 * Checks the shared in-memory cache and the business-data version that lives beside it. The first
 * half stores, loads, peeks and invalidates under a clock moved by hand, so every age is exact.
 * The second half bumps the version and checks which blobs disappear from a sandboxed local store
 * and when the listeners run. Listeners are called from the Qt event loop, so a test has to pump
 * events after a bump before it counts calls. The cache and the version outlive a single test,
 * which is why tests empty the one and compare the other with a starting value.
 */
#include "services/data_cache.h"

#include "services/local_store.h"
#include "tests/services/support_local_store.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <mutex>
#include <thread>

using data_cache::Clock;
using data_cache::Json;
using namespace std::chrono_literals;

namespace {

// The cache's clock, moved by hand.
class CacheTest : public ::testing::Test {
protected:
    // Entries left by earlier tests may carry times from another clock, so they are dropped before
    // this one is put in.
    void SetUp() override {
        data_cache::cache_invalidate();
        data_cache::set_clock_for_tests([this] { return now_; });
    }
    // The clock's lambda holds a pointer to this fixture, so it has to be taken out before the
    // fixture is destroyed.
    void TearDown() override {
        data_cache::set_clock_for_tests(nullptr);
        data_cache::cache_invalidate();
    }
    void advance(Clock::duration d) { now_ += d; }

    // Returns a loader that gives back its own copy of `value` and counts its runs in `loads`,
    // which is how a test tells a hit from a load.
    std::function<Json()> counting_loader(Json value) {
        return [this, value] {
            ++loads;
            return value;
        };
    }

    // Starts 1000 s past the clock's zero, so an entry with a default time would look old and not
    // fresh.
    Clock::time_point now_ = Clock::time_point{} + 1000s;
    int loads = 0;
};

}  // namespace

// An entry is a hit while its age is at most the lifetime: 5 s against 5.0 hits, 5.001 s misses.
// At -1.0 even age 0 is too old.
TEST_F(CacheTest, FreshnessIsInclusiveOfTheLifetime) {
    struct Case {
        const char* name;
        Clock::duration age;
        // The lifetime is given in seconds by the reader and isn't kept with the entry, so the
        // same entry can be fresh for one caller and stale for another.
        double ttl;
        bool hit;
    };
    const Case cases[] = {
        {"age equal to the lifetime hits", 5s, 5.0, true},
        {"a moment older misses", 5s + 1ms, 5.0, false},
        {"lifetime 0 hits at age 0", 0s, 0.0, true},
        {"lifetime 0 misses a moment later", 1ms, 0.0, false},
        {"negative lifetime never hits", 0s, -1.0, false},
        {"fractional lifetime", 1500ms, 1.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        data_cache::cache_set<Json>("k", Json("stored"));
        advance(c.age);
        loads = 0;
        EXPECT_EQ(data_cache::cache_get<Json>("k", counting_loader("loaded"), c.ttl), c.hit ? "stored" : "loaded");
        EXPECT_EQ(loads, c.hit ? 0 : 1);
        // A get that missed has replaced the entry with the loaded value, so it is stored and aged
        // again before the peek is tried.
        data_cache::cache_set<Json>("k", Json("stored"));
        advance(c.age);
        EXPECT_EQ(data_cache::cache_peek<Json>("k", c.ttl).has_value(), c.hit);
    }
}

// The entry is dated from before the loader runs. The load ends at 3 s, and 2 s later the age is 5
// s, still a hit; one more millisecond makes it a miss. Dated from the end of the load, the age
// would then be only 2.001 s and the second load would not happen.
TEST_F(CacheTest, LoadedValueCountsFromTheStartOfTheCall) {
    auto slow = [this] {
        ++loads;
        advance(3s);  // the load takes three seconds
        return Json(42);
    };
    EXPECT_EQ(data_cache::cache_get<Json>("k", slow, 5.0), 42);
    advance(2s);  // 5 s after the call began
    EXPECT_EQ(data_cache::cache_get<Json>("k", slow, 5.0), 42);
    EXPECT_EQ(loads, 1);
    advance(1ms);
    data_cache::cache_get<Json>("k", slow, 5.0);
    EXPECT_EQ(loads, 2);
}

// A null is a stored value for cache_get, so the second loader isn't run. cache_peek reports it as
// absent, so its caller can't tell a stored null from a missing entry.
TEST_F(CacheTest, CachedNothingIsServedWithoutLoadingButPeeksAsAMiss) {
    EXPECT_TRUE(data_cache::cache_get<Json>("k", counting_loader(nullptr), 10).is_null());
    EXPECT_TRUE(data_cache::cache_get<Json>("k", counting_loader("other"), 10).is_null());
    EXPECT_EQ(loads, 1);
    EXPECT_FALSE(data_cache::cache_peek<Json>("k", 10).has_value());
}

TEST_F(CacheTest, FailingLoaderStoresNothingAndTheNextCallLoadsAgain) {
    data_cache::cache_set<Json>("k", Json("old"));
    // 60 s is past the lifetime of 10 that the failing calls use, but within the 100 of the last
    // peek.
    advance(60s);
    // The return type has to be written out: a body that only throws would be deduced as void,
    // which is no loader for Json.
    auto failing = [this]() -> Json {
        ++loads;
        throw std::runtime_error("server down");
    };
    EXPECT_THROW(data_cache::cache_get<Json>("k", failing, 10), std::runtime_error);
    EXPECT_THROW(data_cache::cache_get<Json>("k", failing, 10), std::runtime_error);
    EXPECT_EQ(loads, 2) << "the expired entry is never served";
    // The old entry is still there (a longer lifetime sees it).
    EXPECT_EQ(data_cache::cache_peek<Json>("k", 100), std::optional<Json>("old"));
}

TEST_F(CacheTest, PeekNeverCreatesRefreshesOrRemoves) {
    EXPECT_FALSE(data_cache::cache_peek<Json>("missing", 10).has_value());
    EXPECT_EQ(data_cache::cache_get<Json>("missing", counting_loader(1), 10), 1);
    EXPECT_EQ(loads, 1) << "the peek created nothing";
    data_cache::cache_set<Json>("k", Json("v"));
    advance(20s);
    EXPECT_FALSE(data_cache::cache_peek<Json>("k", 10).has_value());
    // The age is exactly 20 s. Had the missed peek before it renewed the entry, the check one
    // millisecond later would still hit.
    EXPECT_EQ(data_cache::cache_peek<Json>("k", 20), std::optional<Json>("v")) << "not removed, not refreshed";
    advance(1ms);
    EXPECT_FALSE(data_cache::cache_peek<Json>("k", 20).has_value());
}

// At the peek, 16 s have passed since the first store but only 8 s since the second, so a lifetime
// of 10 holds only if the second one set the time anew.
TEST_F(CacheTest, SetRestartsTheLifetime) {
    data_cache::cache_set<Json>("k", Json(1));
    advance(8s);
    data_cache::cache_set<Json>("k", Json(2));
    advance(8s);
    EXPECT_EQ(data_cache::cache_peek<Json>("k", 10), std::optional<Json>(2));
}

// The prefix is compared literally, colon included: dropping `bets_list:` takes the two numbered
// keys and leaves `bets_listX`.
TEST_F(CacheTest, InvalidateByPrefix) {
    const std::vector<std::string> keys = {"bets_list:1", "bets_list:2", "bets_listX", "customers:all:id_desc",
                                           "tm_risk:香港"};
    auto present = [&] {
        std::vector<std::string> out;
        // The huge lifetime makes age irrelevant, so a key can be absent only because it was
        // removed.
        for (const auto& k : keys)
            if (data_cache::cache_peek<Json>(k, 1e9)) out.push_back(k);
        return out;
    };
    auto fill = [&] {
        for (const auto& k : keys) data_cache::cache_set<Json>(k, Json(1));
    };
    fill();
    data_cache::cache_invalidate("bets_list:");
    EXPECT_EQ(present(), (std::vector<std::string>{"bets_listX", "customers:all:id_desc", "tm_risk:香港"}));
    data_cache::cache_invalidate("tm_risk:");
    EXPECT_EQ(present(), (std::vector<std::string>{"bets_listX", "customers:all:id_desc"}));
    data_cache::cache_invalidate("");
    EXPECT_TRUE(present().empty());
    // Filled again, since the call without a prefix would otherwise have nothing left to remove.
    fill();
    data_cache::cache_invalidate();
    EXPECT_TRUE(present().empty());
}

// A cached page of 100,000 rows takes about a hundred milliseconds to free:
// dropped from the GUI thread, the last reference goes to a worker; dropped
// on a worker, it is freed there.
TEST_F(CacheTest, WhatTheGuiThreadDropsIsFreedOnAWorker) {
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    // The deleter may run on a worker while this thread polls, so the list is written and copied
    // under the lock.
    std::mutex mu;
    std::vector<std::thread::id> freed_on;
    auto value = [&] {
        // The deleter notes the thread it runs on, which is the thread that gave up the last
        // reference.
        return std::shared_ptr<int>(new int(1), [&](int* p) {
            std::lock_guard lk(mu);
            freed_on.push_back(std::this_thread::get_id());
            delete p;
        });
    };
    auto freed = [&] {
        std::lock_guard lk(mu);
        return freed_on;
    };
    data_cache::cache_set("bets_list:big", value());
    data_cache::cache_set("other", value());
    data_cache::cache_invalidate("bets_list:");
    // Waits in steps of 2 ms for at most 500 rounds and stops as soon as the value is freed.
    // Events are processed in each round in case the hand-over needs the event loop.
    for (int i = 0; i < 500 && freed().empty(); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(freed().size(), 1u);
    EXPECT_NE(freed()[0], std::this_thread::get_id());
    // A value still held elsewhere is only let go of.
    const auto kept = value();
    // Two entries are dropped together, but only `other` reaches its deleter. `kept` still holds
    // the second value, so the count of frees goes to 2, not 3.
    data_cache::cache_set("held", kept);
    data_cache::cache_invalidate();  // also "other"
    for (int i = 0; i < 500 && freed().size() < 2; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(freed().size(), 2u);
    EXPECT_NE(freed()[1], std::this_thread::get_id());
    // The one reference left is the local one, so the cache has given up its own.
    EXPECT_EQ(kept.use_count(), 1);
    // Dropped on a worker: freed there, at once.
    data_cache::cache_set("bets_list:w", value());
    std::thread::id worker;
    std::thread t([&] {
        worker = std::this_thread::get_id();
        data_cache::cache_invalidate("bets_list:");
    });
    // No polling after the join: the value has to be freed by the time the worker has ended.
    t.join();
    ASSERT_EQ(freed().size(), 3u);
    EXPECT_EQ(freed()[2], worker);
}

TEST_F(CacheTest, ALoadDuringWhichTheCacheWasInvalidatedStoresNothing) {
    // The change that invalidated came after the load read the server: its value may predate it.
    const Json got = data_cache::cache_get<Json>(
        "customers:buyer",
        [] {
            // Called inside the loader, so the drop falls between the start of the load and the
            // storing of its result, with no second thread needed.
            data_cache::cache_invalidate("customers:");
            return Json("read before the change");
        },
        10);
    EXPECT_EQ(got, "read before the change") << "the caller still gets it";
    EXPECT_FALSE(data_cache::cache_peek<Json>("customers:buyer", 10).has_value());
    // Hides the fixture's counter and starts at 0. The first call loads and returns 1; a second
    // load would return 2, so another 1 can only come from the cache.
    int loads = 0;
    EXPECT_EQ(data_cache::cache_get<Json>("customers:buyer", [&] { return Json(++loads); }, 10), 1);
    EXPECT_EQ(data_cache::cache_get<Json>("customers:buyer", [&] { return Json(++loads); }, 10), 1) << "stored now";
}

TEST_F(CacheTest, ValuesKeepTheirTypeAndALoaderMayUseTheCache) {
    data_cache::cache_set<int>("n", 5);
    EXPECT_EQ(data_cache::cache_peek<int>("n", 10), std::optional<int>(5));
    EXPECT_FALSE(data_cache::cache_peek<Json>("n", 10).has_value()) << "another type is a miss";
    // The cache stores the pointer and not the document, so a large reply is shared with its
    // readers. Comparing the addresses shows it.
    auto shared = std::make_shared<const Json>(Json{{"big", "reply"}});
    data_cache::cache_set("p", shared);
    EXPECT_EQ(data_cache::cache_peek<std::shared_ptr<const Json>>("p", 10)->get(), shared.get()) << "not copied";
    // A loader that reads and writes the cache itself does not deadlock.
    const Json outer = data_cache::cache_get<Json>(
        "outer",
        [] {
            data_cache::cache_set<Json>("inner", Json(1));
            // `inner` was set to 1 just before, so its own loader isn't run and the sum is 11, not
            // 12. Holding the cache's lock while a loader runs would block here.
            return Json(data_cache::cache_get<Json>("inner", [] { return Json(2); }, 10).get<int>() + 10);
        },
        10);
    EXPECT_EQ(outer, 11);
}

// ---- business-data version ----

namespace {

// The sandbox only prepares a place for a store; a test that needs an open one calls open_store()
// itself.
class BusinessVersionTest : public ::testing::Test {
protected:
    static void pump() {
        // Several passes, so that work posted while one pass runs is delivered too.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    // Looks the keys up in a fixed order, so the result can be compared with a plain list whatever
    // order the store keeps.
    static std::vector<std::string> blobs_present() {
        std::vector<std::string> out;
        for (const char* k : {"settlement:1:2026-12-18:", "reconcile:2026-12-18::", "bets_list:2026-12-18",
                              "tm_risk_mirror:x", "bet_details:9"})
            if (local_store::get_cache_blob(k)) out.push_back(k);
        return out;
    }
    // These keys have to match those in blobs_present(), or a blob would be written that no test
    // looks for.
    static void put_all_blobs() {
        for (const char* k : {"settlement:1:2026-12-18:", "reconcile:2026-12-18::", "bets_list:2026-12-18",
                              "tm_risk_mirror:x", "bet_details:9"})
            local_store::put_cache_blob(k, Json{{"k", k}});
    }
    // A test may end with a notification still queued. Listeners are looked up on delivery, so
    // without this the next test's listeners could receive it.
    void TearDown() override { pump(); }

    testsupport::StoreSandbox sandbox;
    QObject owner;  // every listener of a test is tied to it, so later tests never call it
};

}  // namespace

// A bump deletes the settlement, reconcile and bets_list blobs and leaves the other two. With
// wipe_bets_mirror false, bets_list stays as well.
TEST_F(BusinessVersionTest, BumpRaisesTheVersionAndDropsDerivedMirrors) {
    local_store::open_store(QStringLiteral("v"));
    put_all_blobs();
    // The version carries on from earlier tests, so only its difference from this value means
    // anything.
    const long long v0 = data_cache::business_data_version();
    data_cache::bump_business_data();
    EXPECT_EQ(data_cache::business_data_version(), v0 + 1);
    EXPECT_EQ(blobs_present(), (std::vector<std::string>{"tm_risk_mirror:x", "bet_details:9"}));
    // Restores what the first bump deleted, so that the second one has all five to choose from.
    put_all_blobs();
    data_cache::bump_business_data({.wipe_bets_mirror = false});
    EXPECT_EQ(data_cache::business_data_version(), v0 + 2);
    EXPECT_EQ(blobs_present(), (std::vector<std::string>{"bets_list:2026-12-18", "tm_risk_mirror:x", "bet_details:9"}));
}

TEST_F(BusinessVersionTest, MemoryCacheIsNotTouchedByABump) {
    // The key starts with `settlement:`, like a blob that a bump deletes from the store, so its
    // survival shows that the two places are kept apart.
    data_cache::cache_set<Json>("settlement:1:v3", Json(1));
    data_cache::bump_business_data();
    EXPECT_TRUE(data_cache::cache_peek<Json>("settlement:1:v3", 100).has_value());
    // This fixture doesn't empty the cache, so the test removes its own entry.
    data_cache::cache_invalidate();
}

TEST_F(BusinessVersionTest, WithTheStoreClosedABumpStillCountsAndNotifies) {
    ASSERT_FALSE(local_store::is_open());
    int calls = 0;
    data_cache::on_business_data_changed(&owner, [&] { ++calls; });
    const long long v0 = data_cache::business_data_version();
    EXPECT_NO_THROW(data_cache::bump_business_data());
    EXPECT_EQ(data_cache::business_data_version(), v0 + 1);
    pump();
    EXPECT_EQ(calls, 1);
}

// The trigger aborts the deletion of any key whose first 11 characters are `settlement:`. That
// deletion comes before the others, so its failure leaves all five blobs in place, while the
// version and the listeners go on as usual.
TEST_F(BusinessVersionTest, FailedDeletionSkipsTheRestButStillNotifies) {
    local_store::open_store(QStringLiteral("v"));
    put_all_blobs();
    // Make the database refuse to delete settlement sheets.
    ASSERT_EQ(sqlite3_exec(local_store::_require_conn(),
                           "CREATE TRIGGER keep_settlement BEFORE DELETE ON cache_blob "
                           "WHEN substr(old.cache_key, 1, 11) = 'settlement:' BEGIN SELECT RAISE(ABORT, 'refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    int calls = 0;
    data_cache::on_business_data_changed(&owner, [&] { ++calls; });
    const long long v0 = data_cache::business_data_version();
    EXPECT_NO_THROW(data_cache::bump_business_data());
    EXPECT_EQ(data_cache::business_data_version(), v0 + 1);
    EXPECT_EQ(blobs_present().size(), 5u) << "the deletions after the failing one are skipped";
    pump();
    EXPECT_EQ(calls, 1);
}

// One listener throws in the middle, and `b` must run all the same. `late` is added after the bump
// but before its delivery and is still called, so the listeners are read when the notification
// runs.
TEST_F(BusinessVersionTest, ListenersRunLaterOnTheGuiThreadInOrder) {
    std::vector<std::string> calls;
    data_cache::on_business_data_changed(&owner, [&] { calls.push_back("a"); });
    data_cache::on_business_data_changed(&owner, [&]() {
        calls.push_back("throws");
        throw std::runtime_error("listener failed");
    });
    data_cache::on_business_data_changed(&owner, [&] { calls.push_back("b"); });
    data_cache::bump_business_data();
    EXPECT_TRUE(calls.empty()) << "a bump on the GUI thread returns before any listener ran";
    data_cache::on_business_data_changed(&owner, [&] { calls.push_back("late"); });
    pump();
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "throws", "b", "late"}));
    calls.clear();
    data_cache::bump_business_data();
    data_cache::bump_business_data();
    pump();
    // Two bumps times four listeners make 8 calls.
    EXPECT_EQ(calls.size(), 8u) << "no coalescing: every bump runs every listener";
}

TEST_F(BusinessVersionTest, BumpFromAWorkerIsDeliveredOnTheGuiThread) {
    // The thread of the application object is what counts as the GUI thread.
    QThread* gui = QCoreApplication::instance()->thread();
    std::vector<QThread*> seen;
    data_cache::on_business_data_changed(&owner, [&] { seen.push_back(QThread::currentThread()); });
    std::thread worker([] { data_cache::bump_business_data(); });
    worker.join();
    // The worker has finished and nothing was called, so a bump only posts the notification and
    // leaves the calls to the event loop.
    EXPECT_TRUE(seen.empty());
    pump();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], gui);
}

TEST_F(BusinessVersionTest, ListenerOfADestroyedReceiverIsNeverCalled) {
    int gone_calls = 0, kept_calls = 0;
    auto* doomed = new QObject;
    data_cache::on_business_data_changed(doomed, [&] { ++gone_calls; });
    data_cache::on_business_data_changed(&owner, [&] { ++kept_calls; });
    data_cache::bump_business_data();
    // The notification is already queued at this point, so the receiver has to be checked on
    // delivery and not when the bump is made.
    delete doomed;  // between the bump and its notification
    pump();
    EXPECT_EQ(gone_calls, 0);
    EXPECT_EQ(kept_calls, 1);
    // One listener destroying another's receiver while listeners run.
    auto* victim = new QObject;
    int victim_calls = 0;
    // Registered before the victim's own listener and therefore run first. The receiver has to be
    // checked again before each call, as a single check at the start would still find the victim
    // alive. The pointer isn't reset, so this listener may run only once.
    data_cache::on_business_data_changed(&owner, [&] { delete victim; });
    data_cache::on_business_data_changed(victim, [&] { ++victim_calls; });
    data_cache::bump_business_data();
    pump();
    EXPECT_EQ(victim_calls, 0);
}

// Registrations aren't compared with each other, and std::function offers no way to compare two
// callables, so whoever registers twice is called twice per bump.
TEST_F(BusinessVersionTest, DuplicateRegistrationIsCalledTwice) {
    int calls = 0;
    std::function<void()> fn = [&] { ++calls; };
    data_cache::on_business_data_changed(&owner, fn);
    data_cache::on_business_data_changed(&owner, fn);
    data_cache::bump_business_data();
    pump();
    EXPECT_EQ(calls, 2);
}

TEST_F(BusinessVersionTest, PlainListenersWithoutReceiverAreKept) {
    // With no receiver to end it, the listener outlives this test and runs on later bumps too. It
    // therefore shares ownership of its counter instead of referring to a local variable.
    auto calls = std::make_shared<std::atomic<int>>(0);
    data_cache::on_business_data_changed([calls] { ++*calls; });
    data_cache::bump_business_data();
    pump();
    EXPECT_EQ(calls->load(), 1);
}
