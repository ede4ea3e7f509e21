// The session with the real local store and memory cache.
#include "services/session.h"

#include "app/app_paths.h"
#include "app/atomic_file.h"
#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/reconcile_service.h"
#include "services/bet_keywords.h"
#include "services/customer_service.h"
#include "services/data_cache.h"
#include "services/local_store.h"
#include "services/lottery_maps.h"
#include "services/risk_maps.h"
#include "tests/services/support_event_wait.h"
#include "tests/services/support_local_store.h"
#include "tests/support/fake_server.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testsupport::pump_until;

namespace {

// Runs the session with its default hooks, so logging in and out opens, seals and closes a real
// store inside the sandbox.
class SessionStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = session::hooks();
        session::set_hooks(session::default_hooks());
    }
    // The fault hook goes first, so that the close can write its sealed file. The session ends
    // before the saved hooks return, and the store is closed last, once no worker is left to use
    // it.
    void TearDown() override {
        atomic_file::set_fault_hook_for_tests(nullptr);
        session::clear_session();
        session::set_hooks(saved_);
        EXPECT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));
        local_store::close_store();
    }
    std::shared_ptr<ApiClient> client() {
        return std::make_shared<ApiClient>(QString::fromStdString(server_.api_base()), QStringLiteral("t"));
    }

    // Declared before server_, so it is destroyed after it.
    testsupport::StoreSandbox sandbox_;
    testdouble::FakeServer server_;
    session::Hooks saved_;
};

}  // namespace

// The scope is a tenant part and a user part joined by "_". The tenant part is tenant_id, then
// license_code, then "t"; the user part is id, then user_id, then "u". Null, 0, false and empty
// text pass on to the next choice: tenant_id 0 with license_code "A" and id 1 gives "A_1". Text is
// not trimmed.
TEST_F(SessionStoreTest, ScopeRule) {
    struct Row {
        const char* name;
        Json user;
        const char* scope;
    };
    const std::vector<Row> rows = {
        {"tenant and user ids", {{"tenant_id", 9}, {"id", 5}}, "9_5"},
        {"license code when no tenant id", {{"license_code", "LC-7"}, {"id", 5}}, "LC-7_5"},
        {"zero tenant id passes to the code", {{"tenant_id", 0}, {"license_code", "A"}, {"id", 1}}, "A_1"},
        {"empty tenant id passes to the code", {{"tenant_id", ""}, {"license_code", "A"}, {"id", 1}}, "A_1"},
        {"user_id when id is null", {{"tenant_id", 3}, {"id", nullptr}, {"user_id", 44}}, "3_44"},
        {"neither gives the fallbacks", Json::object(), "t_u"},
        {"false passes on", {{"tenant_id", false}, {"id", false}}, "t_u"},
        {"text kept as it is", {{"tenant_id", " Ab "}, {"id", "x"}}, " Ab _x"},
    };
    for (const Row& r : rows) EXPECT_EQ(session::_store_scope_for_tests(r.user), QString::fromUtf8(r.scope)) << r.name;
}

TEST_F(SessionStoreTest, LoginOpensTheUsersStoreAndTheEndSealsAndClosesIt) {
    session::init_session(client(), Json{{"tenant_id", 9}, {"id", 5}});
    ASSERT_TRUE(local_store::is_open());
    EXPECT_EQ(local_store::current_scope(), "9_5");
    // Gives the seal something to carry: the row is counted again in the sealed file once the
    // store is closed.
    local_store::outbox_enqueue("k", "bet", "submit", Json{{"n", 1}});

    session::clear_session();
    EXPECT_FALSE(local_store::is_open());
    auto [sealed, key] = local_store::_paths_for_scope(QStringLiteral("9_5"));
    // Reads the file on disk with its key, not the open store, so it shows that the queued order
    // survived the logout.
    EXPECT_EQ(testsupport::count_in_sealed(sealed, key, "SELECT COUNT(*) FROM outbox"), 1);

    // A second end closes nothing and fails in nothing.
    EXPECT_NO_THROW(session::clear_session());
}

// There is no clear_session between the logins, so init_session itself has to leave store 9_5 for
// 2_8.
TEST_F(SessionStoreTest, ReLoginAsAnotherAccountSwitchesTheStore) {
    session::init_session(client(), Json{{"tenant_id", 9}, {"id", 5}});
    session::init_session(client(), Json{{"tenant_id", 2}, {"id", 8}});
    EXPECT_EQ(local_store::current_scope(), "2_8");
}

TEST_F(SessionStoreTest, StoreThatCannotBeOpenedLeavesASessionWithoutStore) {
    // The data key cannot be written: the open fails.
    atomic_file::set_fault_hook_for_tests([](std::string_view, const fs::path& target) {
        // Writes to other targets go through; the missing key alone is enough to make the open
        // fail.
        if (target.extension() == ".key")
            throw fs::filesystem_error("read-only", std::make_error_code(std::errc::read_only_file_system));
    });
    auto c = client();
    EXPECT_NO_THROW(session::init_session(c, Json{{"tenant_id", 4}, {"id", 1}}));
    EXPECT_FALSE(local_store::is_open());
    EXPECT_EQ(session::get_client().get(), c.get());
    EXPECT_EQ((*session::get_user())["tenant_id"], 4);
    // Ending a session whose store did not open must not fail on the missing store.
    EXPECT_NO_THROW(session::clear_session());
}

TEST_F(SessionStoreTest, ClearWithoutClosingLeavesTheStoreOpen) {
    session::init_session(client(), Json{{"tenant_id", 9}, {"id", 5}});
    session::clear_session(false);
    // The store outlives its session here; the fixture's teardown closes it.
    EXPECT_TRUE(local_store::is_open());
    EXPECT_THROW(session::get_client(), std::runtime_error);
}

TEST_F(SessionStoreTest, MemoryCacheIsEmptiedAtSessionStartAndEnd) {
    // Put in before the login, so init_session has an entry to drop; the second entry does the
    // same for clear_session.
    data_cache::cache_set<Json>("customers:all:id_desc", Json::array({"甲"}));
    session::init_session(client(), Json{{"tenant_id", 1}, {"id", 1}});
    EXPECT_FALSE(data_cache::cache_peek<Json>("customers:all:id_desc", 1e9).has_value());

    data_cache::cache_set<Json>("customers:all:id_desc", Json::array({"乙"}));
    session::clear_session();
    EXPECT_FALSE(data_cache::cache_peek<Json>("customers:all:id_desc", 1e9).has_value());
}

namespace {

// Gives all 49 numbers the same sign and uses it as the revision too, so looking up a single
// number tells which reply was loaded. The keys are written without a leading zero, "1" for the
// number the tests ask for as "01".
Json whole_map_reply(const char* sign) {
    Json m = Json::object();
    for (int n = 1; n <= 49; ++n) m[std::to_string(n)] = sign;
    return Json{{"success", true}, {"zodiac_map", m}, {"revision", sign}};
}

TEST_F(SessionStoreTest, ReLoginToAnotherTenantLoadsThatTenantsZodiacMap) {
    // The map is kept outside the session, so one left by an earlier test could satisfy the first
    // wait.
    lottery_maps::reset_for_tests();
    server_.reply("GET", "lottery_maps.php", testdouble::Reply::json(whole_map_reply("鼠")));
    session::init_session(client(), Json{{"tenant_id", 1}, {"id", 1}});
    // The map loads in the background after init_session returns, so the test pumps until the sign
    // shows up.
    ASSERT_TRUE(pump_until([&] { return risk_maps::get_zodiac("01") == QStringLiteral("鼠"); }));
    session::clear_session();

    // Within the map's lifetime, but another tenant: its own map, not the last one's.
    server_.reply("GET", "lottery_maps.php", testdouble::Reply::json(whole_map_reply("牛")));
    session::init_session(client(), Json{{"tenant_id", 2}, {"id", 7}});
    EXPECT_TRUE(pump_until([&] { return risk_maps::get_zodiac("01") == QStringLiteral("牛"); }));
    // One request per login. Had the first tenant's map been kept as still fresh, the count would
    // have stayed at 1.
    EXPECT_EQ(server_.request_count("lottery_maps.php"), 2u);
    session::clear_session();
    lottery_maps::reset_for_tests();
}

}  // namespace

namespace {

// Holds the requests of one token on the server until released. Shared with
// the handlers (std::shared_ptr): a handler thread leaves it after the test
// saw the reply, an order TSan cannot see through the socket.
class TokenGate {
public:
    // Compares the whole header, so with the token "first" a request carrying "Bearer second" is
    // let through.
    bool held(const testdouble::RecordedRequest& r) const { return r.header("Authorization") == "Bearer " + token_; }
    // The arrival is counted under the lock before the wait, and the wait gives the lock up, so
    // further requests can arrive. If the gate is already open, the predicate holds and the call
    // returns at once.
    void wait_here() {
        std::unique_lock lk(mu_);
        ++arrived_;
        cv_.notify_all();
        cv_.wait(lk, [&] { return open_; });
    }
    // Gives up after 5 seconds and returns false, so a request that is not sent fails the test
    // instead of hanging it. More arrivals than n also satisfy it.
    bool wait_arrived(int n) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, std::chrono::seconds(5), [&] { return arrived_ >= n; });
    }
    // The gate does not close again: requests that arrive later pass straight through.
    void open() {
        std::lock_guard lk(mu_);
        open_ = true;
        cv_.notify_all();
    }
    explicit TokenGate(std::string token) : token_(std::move(token)) {}

private:
    // Not changed after construction, which is why held() reads it without the lock.
    std::string token_;
    std::mutex mu_;
    // Shared by the handlers waiting for the opening and the test waiting for arrivals, so both
    // sides use notify_all; waking one waiter could pick the wrong kind.
    std::condition_variable cv_;
    int arrived_ = 0;
    bool open_ = false;
};

// Puts the tenant's mark where each kind of data keeps it: the customer's name, a keyword and its
// revision, or the signs and revision of the map. A name other than "customers" or "keywords" gets
// the map.
Json tenant_reply(const std::string& what, const char* tenant) {
    if (what == "customers") return Json{{"success", true}, {"customers", Json::array({Json{{"id", 1}, {"name", tenant}, {"customer_type", "buyer"}}})}};
    if (what == "keywords") return Json{{"success", true}, {"system_keywords", Json::array({tenant})}, {"revision", tenant}};
    return whole_map_reply(tenant);
}

}  // namespace

TEST_F(SessionStoreTest, LoadsHeldAcrossALogoutAndALoginToAnotherTenantKeepNothing) {
    // Map and keywords outlast a session, so both are emptied first; what is found at the end then
    // comes from this test.
    lottery_maps::reset_for_tests();
    bet_keywords::invalidate_bet_keywords_cache();
    const auto gate = std::make_shared<TokenGate>("first");
    for (const auto& [endpoint, what] : std::vector<std::pair<std::string, std::string>>{
             {"customers.php", "customers"}, {"bet_keywords.php", "keywords"}, {"lottery_maps.php", "maps"}}) {
        // The handler outlives the loop and its temporary list, so it needs its own copy of the
        // name. The form `what = what` is used because a structured binding cannot be captured by
        // plain name before C++20.
        server_.on("GET", endpoint, [gate, what = what](const testdouble::RecordedRequest& r) {
            if (!gate->held(r)) return testdouble::Reply::json(tenant_reply(what, "乙"));
            gate->wait_here();
            return testdouble::Reply::json(tenant_reply(what, "甲"));
        });
    }
    // The fixture's client() has one fixed token; the gate needs a different token for each login
    // to tell their requests apart.
    auto client_of = [&](const char* token) {
        return std::make_shared<ApiClient>(QString::fromStdString(server_.api_base()), QString::fromLatin1(token));
    };
    session::init_session(client_of("first"), Json{{"tenant_id", 1}, {"id", 1}});
    // Three loads of the first tenant go on the wire and stay there.
    std::vector<std::thread> loads;
    // A load blocks until its reply comes, so each gets its own thread and the test body stays
    // free to log out and in.
    loads.emplace_back([] { customer_service::CustomerService().list_customers(QStringLiteral("buyer")); });
    loads.emplace_back([] { bet_keywords::load_bet_keywords(true); });
    loads.emplace_back([] { lottery_maps::load_lottery_maps(true); });
    // From here on the three requests are known to have left under the first tenant's session;
    // ending it sooner could catch a load that had not begun.
    ASSERT_TRUE(gate->wait_arrived(3));

    session::clear_session();
    // The user id is the same in both logins and the tenant alone differs, so the scopes are "1_1"
    // and "2_1".
    session::init_session(client_of("second"), Json{{"tenant_id", 2}, {"id", 1}});
    // The second tenant's map has to be in place before the gate opens, so the held reply comes
    // last and would show if it overwrote it.
    EXPECT_TRUE(pump_until([] { return risk_maps::get_zodiac("01") == QStringLiteral("乙"); }));
    gate->open();
    // A thread ends after it has dealt with its late reply, so the checks below see whatever it
    // would have stored.
    for (auto& t : loads) t.join();
    pump_until([] { return api_worker::live_worker_count() == 0; });

    // Nothing of the first tenant in the caches, the keywords or the map.
    const auto customers = data_cache::cache_peek<Json>("customers:buyer:id_desc", 1e9);
    // An absent entry passes as well: the rule is that the first tenant's mark is missing, not
    // that something is cached.
    EXPECT_FALSE(customers && customers->dump().find("甲") != std::string::npos);
    const auto keywords = bet_keywords::get_bet_keywords_snapshot();
    EXPECT_NE(keywords.revision, QStringLiteral("甲"));
    EXPECT_FALSE(keywords.record && keywords.record->system_keywords.contains(QStringLiteral("甲")));
    // Stricter than the checks before it, since the second tenant's map is known to have been
    // loaded.
    EXPECT_EQ(risk_maps::get_zodiac("01"), QStringLiteral("乙"));
    EXPECT_EQ(lottery_maps::get_lottery_maps_revision(), QStringLiteral("乙"));
    // Nor in the second tenant's store.
    const auto mirrored = local_store::get_customers("buyer", "id_desc");
    EXPECT_FALSE(mirrored && mirrored->value.dump().find("甲") != std::string::npos);
    const auto maps = local_store::get_lottery_maps();
    EXPECT_FALSE(maps && maps->revision == "甲");
    const auto kw = local_store::get_bet_keywords();
    EXPECT_FALSE(kw && kw->revision == "甲");

    session::clear_session();
    lottery_maps::reset_for_tests();
    bet_keywords::invalidate_bet_keywords_cache();
}

// Bet lists, details, risk, the reconciliation overview and the settlement
// sheet are mirrored into the store after their reply: a reply of the first
// tenant that arrives after the re-login must not land in the second's store.
TEST_F(SessionStoreTest, RepliesHeldAcrossAReLoginAreNotMirroredIntoTheNextStore) {
    const auto gate = std::make_shared<TokenGate>("first");
    // Every reply carries the mark somewhere in its body, in "note" where there is no row to hold
    // it, so one text search over the stored payloads covers all five.
    const std::vector<std::pair<std::string, Json>> endpoints{
        {"bets_list.php", Json{{"success", true}, {"bets", Json::array({Json{{"id", 1}, {"content", "甲"}}})}, {"total", 1}}},
        {"bet_details.php", Json{{"success", true}, {"details", Json::array({Json{{"id", 1}, {"content", "甲"}}})}}},
        {"customer_tm_risk.php", Json{{"success", true}, {"items", Json::array()}, {"note", "甲"}}},
        {"customers_data.php", Json{{"success", true}, {"data", Json{{"note", "甲"}}}}},
        {"customer_settlement.php", Json{{"success", true}, {"data", Json{{"note", "甲"}}}}}};
    for (const auto& [endpoint, reply] : endpoints) {
        server_.on("GET", endpoint, [gate, reply = reply](const testdouble::RecordedRequest& r) {
            Json body = reply;
            // Requests of the second login get a bare success without the mark, so a mark in the
            // store can come only from a held reply.
            if (!gate->held(r)) return testdouble::Reply::json(Json{{"success", true}});
            gate->wait_here();
            return testdouble::Reply::json(body);
        });
    }
    auto client_of = [&](const char* token) {
        return std::make_shared<ApiClient>(QString::fromStdString(server_.api_base()), QString::fromLatin1(token));
    };
    session::init_session(client_of("first"), Json{{"tenant_id", 1}, {"id", 1}});
    // Without an open store nothing could be mirrored, and an empty result at the end would prove
    // nothing.
    ASSERT_TRUE(local_store::is_open());
    std::vector<std::thread> loads;
    // An exception that leaves a thread's function ends the whole program. A load may fail once
    // its session is gone, and that is not what this test judges. The callable is copied into the
    // wrapper, which runs after swallow has returned.
    auto swallow = [](auto fn) {
        return [fn] {
            try {
                fn();
            } catch (const std::exception&) {
            }
        };
    };
    loads.emplace_back(swallow([] { bet_service::BetService().list_bets(); }));
    loads.emplace_back(swallow([] { bet_service::BetService().get_bet_details(1); }));
    loads.emplace_back(swallow([] { bet_service::BetService().get_tm_risk(); }));
    loads.emplace_back(swallow([] { ReconcileService().fetch(QStringLiteral("2026-12-19")); }));
    loads.emplace_back(swallow(
        [] { ReconcileService().fetch_customer_settlement(Json(3), QStringLiteral("2026-12-19")); }));
    // The number awaited comes from the table, and each of its endpoints has one load above;
    // adding an endpoint needs a matching load.
    ASSERT_TRUE(gate->wait_arrived(static_cast<int>(endpoints.size())));

    session::clear_session();
    session::init_session(client_of("second"), Json{{"tenant_id", 2}, {"id", 1}});
    ASSERT_TRUE(local_store::is_open());
    // Opened only after the second store is open, so the late replies have a wrong store they
    // could land in.
    gate->open();
    for (auto& t : loads) t.join();
    pump_until([] { return api_worker::live_worker_count() == 0; });

    std::vector<std::string> leaked;
    {
        // The statement runs on the store's own connection, so the store's lock is held for the
        // whole read. The block ends before clear_session closes the store.
        std::lock_guard lk(local_store::_lock());
        sqlite3_stmt* st = nullptr;
        // Reads the table directly instead of asking for known keys, so a reply stored under an
        // unexpected key is found too.
        ASSERT_EQ(sqlite3_prepare_v2(local_store::_require_conn(), "SELECT cache_key, payload_json FROM cache_blob", -1,
                                     &st, nullptr),
                  SQLITE_OK);
        while (sqlite3_step(st) == SQLITE_ROW) {
            // Copied at once, because SQLite's text pointer is valid only until the next step or
            // finalize on the statement.
            const std::string payload = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            if (payload.find("甲") != std::string::npos)
                leaked.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        }
        // A statement left open would keep SQLite from closing the connection cleanly at the
        // logout.
        sqlite3_finalize(st);
    }
    EXPECT_TRUE(leaked.empty()) << "first tenant's replies in the second store: " << ::testing::PrintToString(leaked);
    session::clear_session();
}

// A reply that comes back to the store it was asked from is still mirrored.
TEST_F(SessionStoreTest, RepliesOfTheOpenStoreAreMirrored) {
    server_.reply("GET", "bets_list.php",
                  testdouble::Reply::json(Json{{"success", true}, {"bets", Json::array({Json{{"id", 5}}})}, {"total", 1}}));
    session::init_session(client(), Json{{"tenant_id", 1}, {"id", 1}});
    ASSERT_TRUE(local_store::is_open());
    bet_service::BetService().list_bets();
    EXPECT_EQ(bet_service::BetService().list_bets({}, false).value("total", 0), 1);
    // Names this opening of the store; a later write must present it to be accepted.
    const std::uint64_t before = local_store::open_generation();
    EXPECT_TRUE(local_store::put_cache_blob_on(before, "k", Json::array()));
    session::clear_session();
    session::init_session(client(), Json{{"tenant_id", 1}, {"id", 1}});
    // The same user logs in again, so the scope is "1_1" both times and still the old number is
    // refused: it stands for one opening, not for the account.
    EXPECT_FALSE(local_store::put_cache_blob_on(before, "k2", Json::array()));
    EXPECT_FALSE(local_store::get_cache_blob("k2"));
    session::clear_session();
}

TEST_F(SessionStoreTest, UnreadableStoreIsToldToTheSessionOnce) {
    // Used for both logins, so the second one meets the damaged file of scope "6_2".
    const Json user{{"tenant_id", 6}, {"id", 2}};
    session::init_session(client(), user);
    local_store::outbox_enqueue("queued", "bet", "submit", Json{{"n", 1}});
    // Seals the queued order to disk; the damage is done to that file while no store is open.
    session::clear_session();
    auto [sealed, key] = local_store::_paths_for_scope(QStringLiteral("6_2"));
    std::string bytes = testsupport::read_file(sealed);
    // XOR with a non-zero value is sure to change the byte, and the file keeps its length.
    bytes[bytes.size() / 2] ^= 0x5a;
    testsupport::write_file(sealed, bytes);

    // Captures the second login alone, since that is where the damaged file is met and reported.
    testing::internal::CaptureStderr();
    session::init_session(client(), user);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(local_store::is_open());  // on a fresh store

    const auto rec = session::take_store_recovery();
    ASSERT_TRUE(rec.has_value());
    ASSERT_FALSE(rec->moved_aside.empty());
    const QString warning = session::store_recovery_warning(*rec);
    const QString moved = app_paths::to_qstring(rec->moved_aside[0]);
    EXPECT_TRUE(moved.contains(QStringLiteral(".db.enc.unreadable-")));
    EXPECT_TRUE(warning.contains(moved));
    EXPECT_TRUE(warning.contains(QStringLiteral("没有发送到服务器")));
    // The clerk's warning and the log name the same path, so the file set aside can be found from
    // either.
    EXPECT_NE(err.find(moved.toStdString()), std::string::npos) << err;
    // Told once; the renamed file still holds the order.
    EXPECT_FALSE(session::take_store_recovery().has_value());
    // Byte for byte what the test wrote, so the file was moved and not rewritten.
    EXPECT_EQ(testsupport::read_file(rec->moved_aside[0]), bytes);
    fs::remove(rec->moved_aside[0]);
    // A second file may have been moved aside along with the first.
    if (rec->moved_aside.size() > 1) fs::remove(rec->moved_aside[1]);
}

// A store that cannot be opened at the login (its folder under a regular
// file, which no permission bit can help, as when running as root; or a
// write the disk refuses): the session runs without one, and says why in
// the clerk's words, that orders go straight to the server and cannot wait
// for it, and what to do; the system's text goes to the log. A store that
// opens, or the session's end, leaves nothing to say.
TEST_F(SessionStoreTest, AStoreThatCannotBeOpenedIsKeptForTheSessionInTheClerksWords) {
    struct Case {
        const char* name;
        std::function<void()> spoil;
        // Compared with the start of the notice, so the cause comes before the general words about
        // orders.
        const char* says;  // the cause and what to do
        const char* logged;
    };
    const fs::path local_data = sandbox_.local_data();
    const Case cases[] = {
        {"the data folder's place is a regular file",
         [&] {
             fs::remove_all(local_data);
             // A regular file with the folder's name stands in its way, so the folder cannot be
             // created.
             testsupport::write_file(local_data, "not a folder");
         },
         "本地数据文件夹无法创建或写入，本地数据无法打开。请检查程序所在的文件夹和磁盘", "local_data"},
        {"the disk refuses the key's write",
         [] {
             atomic_file::set_fault_hook_for_tests([](std::string_view stage, const fs::path& target) {
                 // Refuses the "write" stage for whatever target comes first.
                 if (stage == "write") throw fs::filesystem_error("cannot write file", target, std::make_error_code(std::errc::permission_denied));
             });
         },
         "没有写入数据文件夹的权限，本地数据无法打开。请检查文件夹权限，或联系管理员。", "cannot write file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil();
        testing::internal::CaptureStderr();
        session::init_session(client(), Json{{"tenant_id", 4}, {"id", 8}});
        const std::string err = testing::internal::GetCapturedStderr();
        // The fault is needed for the login alone; it is lifted before the logout and the cleanup
        // below.
        atomic_file::set_fault_hook_for_tests(nullptr);
        EXPECT_FALSE(local_store::is_open());
        const std::optional<std::string> why = session::store_open_failure();
        ASSERT_TRUE(why.has_value());
        // The stored reason is the technical text and appears in the log as it is;
        // store_open_failure_notice turns it into the clerk's words.
        EXPECT_NE(err.find(*why), std::string::npos) << err;
        EXPECT_NE(err.find(c.logged), std::string::npos) << err;
        const QString notice = session::store_open_failure_notice(*why);
        EXPECT_TRUE(notice.startsWith(QString::fromUtf8(c.says))) << notice.toStdString();
        for (const char* words : {"下单和修改直接发送到服务器", "服务器连不上时不能暂存待写入", "“下单失败”", "重新提交",
                                  "重新登录"})
            EXPECT_TRUE(notice.contains(QString::fromUtf8(words))) << words << " not in " << notice.toStdString();
        // The "/" in this list rules out a file path of any kind in the notice.
        for (const char* technical : {"local_data", "cannot write file", "Not a directory", "Permission denied", "/"})
            EXPECT_FALSE(notice.contains(QString::fromUtf8(technical))) << technical << " in " << notice.toStdString();
        session::clear_session();
        EXPECT_FALSE(session::store_open_failure()) << "kept past the session";
        // Takes away the regular file of the first case as well, so the next login can create the
        // folder.
        fs::remove_all(local_data);
    }
    // With both causes gone the store opens, and no reason from the earlier logins may be left.
    session::init_session(client(), Json{{"tenant_id", 4}, {"id", 8}});
    ASSERT_TRUE(local_store::is_open());
    EXPECT_FALSE(session::store_open_failure());
}

// What a store could not save is that store's: the next login's store starts
// with none said, though the last one ended with its disk refusing, and its
// own first failure is told again.
TEST_F(SessionStoreTest, ASavingTroubleIsToldForEachLoginsStore) {
    std::vector<std::string> told;
    // The listener writes to a local by reference, so it is taken off at the end of the test,
    // before that local goes.
    local_store::set_save_problem_listener([&told](const std::string& why) { told.push_back(why); });
    const auto refuse_the_disk = [] {
        // Copied into both hooks, because they fire after refuse_the_disk has returned and its
        // locals are gone.
        const auto full = [](const fs::path& target) {
            return fs::filesystem_error("cannot write file", target, std::error_code(ENOSPC, std::generic_category()));
        };
        // Journal steps and whole-file writes have separate fault hooks; both are set so that
        // neither way of saving gets through.
        local_store::_set_journal_fault_hook_for_tests([full](std::string_view stage) {
            if (stage == "append" || stage == "sync" || stage == "cut") throw full("local_data/x.db.enc.journal");
        });
        atomic_file::set_fault_hook_for_tests([full](std::string_view stage, const fs::path& target) {
            if (stage == "write") throw full(target);
        });
    };
    const auto take_the_disk_back = [] {
        local_store::_set_journal_fault_hook_for_tests(nullptr);
        atomic_file::set_fault_hook_for_tests(nullptr);
    };
    // The same account logs in twice, so a trouble remembered by scope would show at the second
    // login.
    const Json user{{"tenant_id", 4}, {"id", 8}};
    int key = 0;
    const auto queue_one = [&key] {
        // Counts up over both logins, giving "k1" and then "k2", so the second failure cannot come
        // from a repeated key.
        local_store::outbox_enqueue("k" + std::to_string(++key), "bet", "create", Json{{"customer_id", 1}});
    };
    for (int login = 1; login <= 2; ++login) {
        SCOPED_TRACE(login == 1 ? "the first login" : "the next login");
        session::init_session(client(), user);
        ASSERT_TRUE(local_store::is_open());
        EXPECT_FALSE(local_store::save_problem()) << "a trouble said of the store closed before";
        // Set after the login, so the store opens normally and the queued order is the first thing
        // it fails to save.
        refuse_the_disk();
        EXPECT_ANY_THROW(queue_one());
        EXPECT_TRUE(local_store::save_problem());
        // One telling per login: 1 after the first, 2 after the second. If the trouble carried
        // over, the second would stay at 1; if the refused seal in between were told as well, it
        // would reach 3.
        EXPECT_EQ(told.size(), static_cast<std::size_t>(login)) << "its own first failure is told";
        session::clear_session();  // its last seal is refused too
        // Given back only after the logout, so the first store ends in trouble while the next one
        // can open.
        take_the_disk_back();
    }
    local_store::set_save_problem_listener(nullptr);
}
