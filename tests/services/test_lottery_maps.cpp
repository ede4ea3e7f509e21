/*
 * Drives the loading of the zodiac map against a fake server, with a clock the tests move by hand
 * and, where a test opens one, a local store that holds a mirror of the map. A load takes the map
 * from memory while it is fresh, else from the server, else from the mirror, else it leaves the
 * active map as it is. Most checks pair the signs read back with the number of requests the server
 * has seen, since that count tells an answer from memory from a reload. Readers on the
 * application's thread get the current map at once and leave the reload to the background, while
 * readers on other threads load a stale map first. The fixture's setup and teardown reset the
 * module's global state, so each test starts with nothing loaded.
 */
#include "services/lottery_maps.h"

#include "services/api_client.h"
#include "services/draw_number_attrs.h"
#include "services/local_store.h"
#include "services/session.h"
#include "tests/services/support_local_store.h"
#include "tests/support/fake_server.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

using risk_maps::ZodiacMap;
using testdouble::FakeServer;
using testdouble::Reply;
using values::Json;

namespace {

const char* const kEndpoint = "lottery_maps.php";

QString u(const char* s) { return QString::fromUtf8(s); }

// A null revision leaves the field out of the reply altogether instead of sending a null.
Json reply_map(const Json& zodiac_map, const Json& revision) {
    Json j = Json::object();
    j["success"] = true;
    j["zodiac_map"] = zodiac_map;
    if (!revision.is_null()) j["revision"] = revision;
    return j;
}

// A tenant map that differs from the built-in one on every number.
Json tenant_map(const char* sign) {
    Json m = Json::object();
    // The keys go out unpadded, "1" to "49", while the loaded map is read with "01" or "07", so
    // the padding on load is exercised by each test that uses this map.
    for (int n = 1; n <= 49; ++n) m[std::to_string(n)] = sign;
    return m;
}

// With these empty hooks, starting or ending a session neither opens a store nor loads a map, so
// the request counts hold just what the test itself caused.
session::Hooks quiet_hooks() {
    session::Hooks h;
    h.open_for_user = [](const SessionUser&) {};
    h.close_for_session = [] {};
    h.load_lottery_maps = [] {};
    h.kick_outbox_async = [] {};
    h.clear_caches = [] {};
    return h;
}

class LotteryMapsTest : public ::testing::Test {
protected:
    void SetUp() override {
        lottery_maps::reset_for_tests();
        // The clock reads a member of this fixture, so TearDown has to take it out again before
        // the fixture is destroyed.
        lottery_maps::set_clock_for_tests([this] { return now.load(); });
        saved_hooks = session::hooks();
        session::set_hooks(quiet_hooks());
        session::init_session(std::make_shared<ApiClient>(QString::fromStdString(server.api_base()),
                                                          QStringLiteral("token")),
                              Json{{"id", 1}, {"username", "op"}});
    }
    void TearDown() override {
        // This comes first because a reload still running would use the clock, the session and the
        // server that the next steps and the destructors take away.
        EXPECT_TRUE(lottery_maps::wait_for_background_reload(5000));
        session::clear_session(false);
        // The saved hooks go back after the session is cleared, so that the clearing still runs
        // with the quiet ones.
        session::set_hooks(saved_hooks);
        if (local_store::is_open()) local_store::close_store();
        lottery_maps::set_clock_for_tests({});
        lottery_maps::reset_for_tests();
    }

    void open_store() { local_store::open_store(QStringLiteral("t1_u1")); }
    void serve(const Json& body) { server.reply("GET", kEndpoint, Reply::json(body)); }
    std::size_t requests() const { return server.request_count(kEndpoint); }
    // Writes broken JSON straight into the mirror's row, past the store's own functions, so it
    // takes the store's lock itself. The row must exist already, as an UPDATE that matches no row
    // also returns SQLITE_OK.
    static void corrupt_mirror() {
        std::lock_guard<std::recursive_mutex> lock(local_store::_lock());
        ASSERT_EQ(sqlite3_exec(local_store::_require_conn(),
                               "UPDATE lottery_maps SET zodiac_map_json = '{not json' WHERE id = 1", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
    }

    testsupport::StoreSandbox sandbox;
    FakeServer server;
    // Atomic because the background reload may read the clock on its own thread while the test
    // body sets it.
    std::atomic<double> now{1000.0};
    session::Hooks saved_hooks;
};

TEST_F(LotteryMapsTest, FreshMapIsAnsweredFromMemoryUntilForced) {
    serve(reply_map(tenant_map("鼠"), "r1"));
    EXPECT_EQ(lottery_maps::load_lottery_maps().at(QStringLiteral("07")), u("鼠"));
    EXPECT_EQ(risk_maps::get_zodiac(7), u("鼠"));
    EXPECT_EQ(lottery_maps::load_lottery_maps().size(), 49u);
    EXPECT_EQ(requests(), 1u);
    // Forcing goes to the server although the map is still fresh.
    lottery_maps::load_lottery_maps(true);
    EXPECT_EQ(requests(), 2u);
    // A plain GET with no parameters.
    EXPECT_EQ(server.requests(kEndpoint).back().query, "");
    EXPECT_EQ(server.requests(kEndpoint).back().method, "GET");
}

TEST_F(LotteryMapsTest, FreshnessEndsAfterThreeHundredSeconds) {
    serve(reply_map(tenant_map("鼠"), 7));
    lottery_maps::load_lottery_maps();
    struct Step {
        const char* name;
        double at;
        bool stale;
        std::size_t requests_after_load;
    };
    // The map is loaded at 1000, so 1300 is exactly 300 seconds old and still fresh, and 1300.5 is
    // stale. The load of that step restarts the age at 1300.5, which is why the last step, at the
    // same time, adds no request.
    const std::vector<Step> steps = {
        {"just_loaded", 1000.0, false, 1},
        {"exactly_300_s_is_fresh", 1300.0, false, 1},
        {"300_5_s_is_stale", 1300.5, true, 2},
        {"reloaded_then_fresh_again", 1300.5, false, 2},
    };
    for (const auto& s : steps) {
        now = s.at;
        // Staleness has to be read before the load, which would refresh the map and hide it.
        EXPECT_EQ(lottery_maps::_cache_is_stale(), s.stale) << s.name;
        lottery_maps::load_lottery_maps();
        EXPECT_EQ(requests(), s.requests_after_load) << s.name;
    }
}

TEST_F(LotteryMapsTest, ReplyWithoutRevisionIsUsedButNotHeld) {
    open_store();
    serve(reply_map(Json{{"1", "鼠"}, {"  ", "牛"}}, nullptr));
    const ZodiacMap m = lottery_maps::load_lottery_maps();
    // The key "1" is padded to "01", and the key of two blanks is dropped with its sign.
    EXPECT_EQ(m, (ZodiacMap{{QStringLiteral("01"), u("鼠")}}));
    // No built-in signs are added for the other numbers.
    EXPECT_EQ(risk_maps::get_zodiac("01"), u("鼠"));
    EXPECT_EQ(risk_maps::get_zodiac("02"), QString());
    const auto mirrored = local_store::get_lottery_maps();
    ASSERT_TRUE(mirrored.has_value());
    EXPECT_EQ(mirrored->value, (Json{{"01", "鼠"}}));
    // The missing revision is mirrored as an empty text. Without a revision the map does not count
    // as fresh, so the second load asks the server again.
    EXPECT_EQ(mirrored->revision, "");
    lottery_maps::load_lottery_maps();
    EXPECT_EQ(requests(), 2u);
}

TEST_F(LotteryMapsTest, KeysArePaddedNotTrimmed) {
    serve(reply_map(Json{{" 1", "鼠"}, {"2", 5}, {"03", nullptr}}, "r"));
    const ZodiacMap m = lottery_maps::load_lottery_maps();
    // " 1" is already two characters long, so padding leaves it alone. A lookup of 1 asks for "01"
    // and finds nothing.
    EXPECT_EQ(m.count(QStringLiteral(" 1")), 1u);
    EXPECT_EQ(risk_maps::get_zodiac(1), QString());
    // A sign sent as the number 5 is turned into text, and a null sign reads back as empty.
    EXPECT_EQ(risk_maps::get_zodiac(2), QStringLiteral("5"));
    EXPECT_EQ(risk_maps::get_zodiac(3), QString());
}

TEST_F(LotteryMapsTest, AllBlankKeysInstallBuiltInButKeepRevision) {
    open_store();
    // Another map is made active first, so that the built-in one found afterwards must have been
    // installed by the load.
    risk_maps::apply_zodiac_map(ZodiacMap{{QStringLiteral("01"), u("鼠")}});
    serve(reply_map(Json{{" ", "鼠"}, {"", "牛"}}, "r9"));
    // The load that asked the server returns the cleaned map, which is empty here. The next load
    // answers from memory with the active map, which is the built-in one.
    EXPECT_TRUE(lottery_maps::load_lottery_maps().empty());
    EXPECT_EQ(risk_maps::get_zodiac_map(), risk_maps::_DEFAULT_ZODIAC_MAP);
    EXPECT_EQ(local_store::get_lottery_maps()->value, Json::object());
    // The revision is held, so the next loads answer from memory.
    EXPECT_EQ(lottery_maps::load_lottery_maps(), risk_maps::_DEFAULT_ZODIAC_MAP);
    EXPECT_EQ(requests(), 1u);
}

TEST_F(LotteryMapsTest, UnusableReplyFallsBackToMirrorThenToActiveMap) {
    struct Case {
        const char* name;
        Reply reply;
    };
    const std::vector<Case> cases = {
        {"success_false", Reply::json(Json{{"success", false}, {"zodiac_map", tenant_map("龙")}})},
        {"success_missing", Reply::json(Json{{"zodiac_map", tenant_map("龙")}})},
        {"zodiac_map_not_an_object", Reply::json(Json{{"success", true}, {"zodiac_map", Json::array({"龙"})}})},
        {"zodiac_map_empty", Reply::json(Json{{"success", true}, {"zodiac_map", Json::object()}})},
        {"server_error_status", Reply::json(Json{{"success", false}, {"message", "boom"}}, 500)},
        {"body_not_json", Reply::raw(200, "<html>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the revision held from the case before. Without it the map could still be fresh
        // and the load would send no request.
        lottery_maps::reset_for_tests();
        server.reply("GET", kEndpoint, c.reply);

        // Without a store: the active map stays and a copy is returned.
        risk_maps::apply_zodiac_map(ZodiacMap{{QStringLiteral("05"), u("狗")}});
        EXPECT_EQ(lottery_maps::load_lottery_maps(), (ZodiacMap{{QStringLiteral("05"), u("狗")}}));
        // A failed load that found no mirror leaves the map stale, so the next load tries the
        // server again.
        EXPECT_TRUE(lottery_maps::_cache_is_stale());

        // With a mirror: its map is installed and returned, with its revision.
        open_store();
        local_store::put_lottery_maps(tenant_map("羊"), "m1");
        // The server counts requests across all cases, so the checks compare with the count at
        // this point.
        const std::size_t before = requests();
        const ZodiacMap m = lottery_maps::load_lottery_maps();
        EXPECT_EQ(m.size(), 49u);
        EXPECT_EQ(risk_maps::get_zodiac("01"), u("羊"));
        EXPECT_EQ(requests(), before + 1);
        lottery_maps::load_lottery_maps();
        EXPECT_EQ(requests(), before + 1);  // the mirror's revision is held
        // The next case begins with its check without a store, so this one must be closed.
        local_store::close_store();
    }
}

TEST_F(LotteryMapsTest, MirrorWithoutRevisionIsUsedAndServerAskedAgain) {
    open_store();
    local_store::put_lottery_maps(tenant_map("猴"), "");
    server.reply("GET", kEndpoint, Reply::json(Json{{"message", "down"}}, 503));
    lottery_maps::load_lottery_maps();
    EXPECT_EQ(risk_maps::get_zodiac("49"), u("猴"));
    lottery_maps::load_lottery_maps();
    // A mirror with an empty revision gives its signs but does not count as fresh, so both loads
    // reach the server.
    EXPECT_EQ(requests(), 2u);
}

TEST_F(LotteryMapsTest, UnreadableMirrorKeepsActiveMap) {
    open_store();
    local_store::put_lottery_maps(tenant_map("猴"), "m");
    // The row keeps its revision "m" and loses only its readable map. The load must then hold
    // neither, and the map stays stale.
    corrupt_mirror();
    serve(Json{{"success", false}});
    EXPECT_EQ(lottery_maps::load_lottery_maps(), risk_maps::_DEFAULT_ZODIAC_MAP);
    EXPECT_TRUE(lottery_maps::_cache_is_stale());
}

TEST_F(LotteryMapsTest, NothingEverLoadedAnswersBuiltInMap) {
    server.reply("GET", kEndpoint, Reply::json(Json{{"message", "down"}}, 500));
    // No store is open in this test, so there is no mirror to fall back to either.
    EXPECT_EQ(lottery_maps::load_lottery_maps(), risk_maps::_DEFAULT_ZODIAC_MAP);
    EXPECT_EQ(lottery_maps::special_zodiac_for_01(), u("蛇"));
}

TEST_F(LotteryMapsTest, InvalidateBringsBuiltInMapBackAndNextLoadAsksServer) {
    serve(reply_map(tenant_map("鼠"), "r1"));
    lottery_maps::load_lottery_maps();
    ASSERT_EQ(risk_maps::get_zodiac("01"), u("鼠"));
    // Invalidating does two things at once: it makes the built-in map active and ends the
    // freshness, so the next load sends the second request although the clock has not moved.
    lottery_maps::invalidate_lottery_maps_cache();
    EXPECT_EQ(risk_maps::get_zodiac("01"), u("蛇"));
    EXPECT_TRUE(lottery_maps::_cache_is_stale());
    lottery_maps::load_lottery_maps();
    EXPECT_EQ(requests(), 2u);
    EXPECT_EQ(risk_maps::get_zodiac("01"), u("鼠"));
}

TEST_F(LotteryMapsTest, SpecialZodiacOf01) {
    serve(reply_map(Json{{"02", "鼠"}}, "r1"));
    // A served map without "01" gives an empty answer, not the built-in sign.
    EXPECT_EQ(lottery_maps::special_zodiac_for_01(), QString());
    serve(reply_map(Json{{"1", "马"}}, "r2"));
    EXPECT_EQ(lottery_maps::special_zodiac_for_01(), QString());  // still fresh
    // The reply changed after the first load, but the held map hides that until this forced call.
    EXPECT_EQ(lottery_maps::special_zodiac_for_01(true), u("马"));
}

TEST_F(LotteryMapsTest, WithoutSessionTheLoginErrorReachesTheCaller) {
    serve(reply_map(tenant_map("鼠"), "r1"));
    session::clear_session(false);
    try {
        // The catch for ApiError stands first, so a server error cannot pass for the missing login
        // even if its type is also a runtime_error.
        lottery_maps::load_lottery_maps();
        FAIL() << "expected the login error";
    } catch (const ApiError&) {
        FAIL() << "must not be a server error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "未登录，请先登录");
    }
    EXPECT_THROW(lottery_maps::special_zodiac_for_01(), std::runtime_error);
    // The login is checked before a request is sent, so the server sees none.
    EXPECT_EQ(requests(), 0u);
    EXPECT_EQ(risk_maps::get_zodiac_map(), risk_maps::_DEFAULT_ZODIAC_MAP);
}

TEST_F(LotteryMapsTest, GuiThreadReaderNeverWaitsForTheServer) {
    // The test body runs on the application's thread.
    Reply slow = Reply::json(reply_map(tenant_map("鼠"), "r1"));
    // The reply takes 1200 ms and the limit below is 800 ms, so a reader that waited for the
    // server even once would break the limit.
    slow.delay_before_headers = std::chrono::milliseconds(1200);
    server.reply("GET", kEndpoint, slow);

    const auto t0 = std::chrono::steady_clock::now();
    const ZodiacMap first = lottery_maps::map_without_waiting();
    for (int i = 0; i < 20; ++i) (void)draw_number_attrs::get_number_attributes(i + 1);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(waited, std::chrono::milliseconds(800));
    EXPECT_EQ(first, risk_maps::_DEFAULT_ZODIAC_MAP);

    // The reload has to finish before its effects are checked, as the reads above returned without
    // it.
    ASSERT_TRUE(lottery_maps::wait_for_background_reload(5000));
    EXPECT_EQ(requests(), 1u);  // one reload for all those readers
    EXPECT_EQ(draw_number_attrs::get_number_attributes(7).zodiac, u("鼠"));
    EXPECT_FALSE(lottery_maps::_cache_is_stale());
}

TEST_F(LotteryMapsTest, GuiThreadReaderRetriesAfterTheGapOnly) {
    server.reply("GET", kEndpoint, Reply::json(Json{{"message", "down"}}, 500));
    lottery_maps::map_without_waiting();
    ASSERT_TRUE(lottery_maps::wait_for_background_reload(5000));
    // The clock stands still, so this read falls within the gap after the failed reload and starts
    // no new one.
    lottery_maps::map_without_waiting();
    ASSERT_TRUE(lottery_maps::wait_for_background_reload(5000));
    EXPECT_EQ(requests(), 1u);
    // Moves the clock by exactly the gap, which is already enough for the next attempt.
    now = now + lottery_maps::BACKGROUND_RELOAD_GAP_SEC;
    lottery_maps::map_without_waiting();
    ASSERT_TRUE(lottery_maps::wait_for_background_reload(5000));
    EXPECT_EQ(requests(), 2u);
}

TEST_F(LotteryMapsTest, FreshMapGivesTheSameAnswerOnEveryThread) {
    serve(reply_map(tenant_map("鼠"), "r1"));
    lottery_maps::load_lottery_maps();
    const ZodiacMap on_gui = lottery_maps::map_without_waiting();
    ZodiacMap on_worker;
    // Joining before the comparison makes the worker's map complete and safe to read without a
    // lock.
    std::thread([&] { on_worker = lottery_maps::map_without_waiting(); }).join();
    EXPECT_EQ(on_gui, on_worker);
    EXPECT_EQ(on_gui, lottery_maps::load_lottery_maps());
    EXPECT_EQ(requests(), 1u);
}

TEST_F(LotteryMapsTest, WorkerThreadReaderLoadsAStaleMapFirst) {
    serve(reply_map(tenant_map("鼠"), "r1"));
    draw_number_attrs::NumberAttributes a;
    // On this thread the reader waits for the load, so its first answer already has the tenant's
    // sign. On the application's thread it would get the built-in one.
    std::thread([&] { a = draw_number_attrs::get_number_attributes(25); }).join();
    EXPECT_EQ(a.zodiac, u("鼠"));
    EXPECT_EQ(requests(), 1u);

    session::clear_session(false);
    lottery_maps::invalidate_lottery_maps_cache();
    bool failed = false;
    // The error must be caught inside the thread, since an exception leaving a thread's function
    // ends the process. The flag can be a plain bool because it is read after the join.
    std::thread([&] {
        try {
            draw_number_attrs::get_number_attributes(1);
        } catch (const std::runtime_error&) {
            failed = true;
        }
    }).join();
    EXPECT_TRUE(failed);
}

TEST_F(LotteryMapsTest, NumberAttributesTable) {
    serve(reply_map(Json{{"25", "龙"}, {"48", "马"}}, "r1"));
    lottery_maps::load_lottery_maps();
    struct Case {
        const char* name;
        int num;
        const char* zodiac;
        const char* wave;
        const char* size;
        const char* parity;
    };
    // Only 25 and 48 have a sign in the served map, so the others read as empty. 24 and 25 are the
    // two sides of the border between small and big, and 0 still has a size and a parity.
    const std::vector<Case> cases = {
        {"twenty_five_is_big_odd_blue", 25, "龙", "蓝", "大", "单"},
        {"twenty_four_is_small_even", 24, "", "红", "小", "双"},
        {"forty_nine_is_odd", 49, "", "绿", "大", "单"},
        {"forty_eight_is_even", 48, "马", "蓝", "大", "双"},
        {"zero_has_no_sign_nor_wave", 0, "", "", "小", "双"},
    };
    for (const auto& c : cases) {
        const auto a = draw_number_attrs::get_number_attributes(c.num);
        EXPECT_EQ(a.zodiac, u(c.zodiac)) << c.name;
        EXPECT_EQ(a.wave, u(c.wave)) << c.name;
        EXPECT_EQ(a.size, u(c.size)) << c.name;
        EXPECT_EQ(a.parity, u(c.parity)) << c.name;
        EXPECT_EQ(a.value(u("单双")), u(c.parity)) << c.name;
    }
    const auto e = draw_number_attrs::get_number_attributes(25).entries();
    // Stops the test on a wrong size, since the next lines index the entries. Their order is part
    // of what is checked.
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].first, u("生肖"));
    EXPECT_EQ(e[1].first, u("波色"));
    EXPECT_EQ(e[2].first, u("大小"));
    EXPECT_EQ(e[3].first, u("单双"));
    EXPECT_EQ(requests(), 1u);
}

TEST_F(LotteryMapsTest, ConcurrentLoadsAndReadersStayWhole) {
    server.on("GET", kEndpoint, [](const testdouble::RecordedRequest&) {
        // The counter is atomic because several loads can be answered at once. It alternates
        // between two maps, 牛 for the first request and 鼠 for the second, each with one sign for
        // all numbers.
        static std::atomic<int> n{0};
        return Reply::json(reply_map(tenant_map(n++ % 2 ? "鼠" : "牛"), ""));
    });
    // The reader expects one sign throughout and takes the first entry without a check, so a full
    // map of a single sign has to be active before it starts.
    risk_maps::apply_zodiac_map(tenant_map("牛"));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> loaders;
    for (int i = 0; i < 3; ++i)
        loaders.emplace_back([] {
            for (int k = 0; k < 5; ++k) lottery_maps::load_lottery_maps(true);
        });
    std::thread reader([&] {
        while (!stop) {
            const ZodiacMap m = risk_maps::get_zodiac_map();
            const QString first = m.begin()->second;
            for (const auto& [k, v] : m)
                if (v != first) ++bad;
        }
    });
    for (auto& t : loaders) t.join();
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    // Three threads with five forced loads each make 15 requests, so no load was answered by
    // another one's reply.
    EXPECT_EQ(requests(), 15u);
}

}  // namespace

namespace {

TEST_F(LotteryMapsTest, SessionStartStepLoadsTheMap) {
    serve(reply_map(tenant_map("兔"), "r1"));
    // The fixture installed the quiet hooks, so the default ones are called directly here and no
    // load has run before this one.
    const auto load = session::default_hooks().load_lottery_maps;
    ASSERT_TRUE(static_cast<bool>(load));
    load();
    EXPECT_EQ(requests(), 1u);
    EXPECT_EQ(risk_maps::get_zodiac(30), u("兔"));
    // The map is the tenant's: a login change forgets it, and the next
    // session's load asks the server again even within the map's lifetime.
    session::default_hooks().clear_caches();
    EXPECT_NE(risk_maps::get_zodiac(30), u("兔"));
    load();
    // The clock has not moved since the first load, so the second request can come only from the
    // clear.
    EXPECT_EQ(requests(), 2u);
    EXPECT_EQ(risk_maps::get_zodiac(30), u("兔"));
}

}  // namespace
