// The session with the real local store and memory cache.
#include "services/session.h"

#include "app/atomic_file.h"
#include "services/api_worker.h"
#include "services/data_cache.h"
#include "services/local_store.h"
#include "services/lottery_maps.h"
#include "services/risk_maps.h"
#include "tests/services/support_event_wait.h"
#include "tests/services/support_local_store.h"
#include "tests/support/fake_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testsupport::pump_until;

namespace {

class SessionStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = session::hooks();
        session::set_hooks(session::default_hooks());
    }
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

    testsupport::StoreSandbox sandbox_;
    testdouble::FakeServer server_;
    session::Hooks saved_;
};

}  // namespace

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
    local_store::outbox_enqueue("k", "bet", "submit", Json{{"n", 1}});

    session::clear_session();
    EXPECT_FALSE(local_store::is_open());
    auto [sealed, key] = local_store::_paths_for_scope(QStringLiteral("9_5"));
    EXPECT_EQ(testsupport::count_in_sealed(sealed, key, "SELECT COUNT(*) FROM outbox"), 1);

    // A second end closes nothing and fails in nothing.
    EXPECT_NO_THROW(session::clear_session());
}

TEST_F(SessionStoreTest, ReLoginAsAnotherAccountSwitchesTheStore) {
    session::init_session(client(), Json{{"tenant_id", 9}, {"id", 5}});
    session::init_session(client(), Json{{"tenant_id", 2}, {"id", 8}});
    EXPECT_EQ(local_store::current_scope(), "2_8");
}

TEST_F(SessionStoreTest, StoreThatCannotBeOpenedLeavesASessionWithoutStore) {
    // The data key cannot be written: the open fails.
    atomic_file::set_fault_hook_for_tests([](std::string_view, const fs::path& target) {
        if (target.extension() == ".key")
            throw fs::filesystem_error("read-only", std::make_error_code(std::errc::read_only_file_system));
    });
    auto c = client();
    EXPECT_NO_THROW(session::init_session(c, Json{{"tenant_id", 4}, {"id", 1}}));
    EXPECT_FALSE(local_store::is_open());
    EXPECT_EQ(session::get_client().get(), c.get());
    EXPECT_EQ((*session::get_user())["tenant_id"], 4);
    EXPECT_NO_THROW(session::clear_session());
}

TEST_F(SessionStoreTest, ClearWithoutClosingLeavesTheStoreOpen) {
    session::init_session(client(), Json{{"tenant_id", 9}, {"id", 5}});
    session::clear_session(false);
    EXPECT_TRUE(local_store::is_open());
    EXPECT_THROW(session::get_client(), std::runtime_error);
}

TEST_F(SessionStoreTest, MemoryCacheIsEmptiedAtSessionStartAndEnd) {
    data_cache::cache_set<Json>("customers:all:id_desc", Json::array({"甲"}));
    session::init_session(client(), Json{{"tenant_id", 1}, {"id", 1}});
    EXPECT_FALSE(data_cache::cache_peek<Json>("customers:all:id_desc", 1e9).has_value());

    data_cache::cache_set<Json>("customers:all:id_desc", Json::array({"乙"}));
    session::clear_session();
    EXPECT_FALSE(data_cache::cache_peek<Json>("customers:all:id_desc", 1e9).has_value());
}

namespace {

Json whole_map_reply(const char* sign) {
    Json m = Json::object();
    for (int n = 1; n <= 49; ++n) m[std::to_string(n)] = sign;
    return Json{{"success", true}, {"zodiac_map", m}, {"revision", sign}};
}

TEST_F(SessionStoreTest, ReLoginToAnotherTenantLoadsThatTenantsZodiacMap) {
    lottery_maps::reset_for_tests();
    server_.reply("GET", "lottery_maps.php", testdouble::Reply::json(whole_map_reply("鼠")));
    session::init_session(client(), Json{{"tenant_id", 1}, {"id", 1}});
    ASSERT_TRUE(pump_until([&] { return risk_maps::get_zodiac("01") == QStringLiteral("鼠"); }));
    session::clear_session();

    // Within the map's lifetime, but another tenant: its own map, not the last one's.
    server_.reply("GET", "lottery_maps.php", testdouble::Reply::json(whole_map_reply("牛")));
    session::init_session(client(), Json{{"tenant_id", 2}, {"id", 7}});
    EXPECT_TRUE(pump_until([&] { return risk_maps::get_zodiac("01") == QStringLiteral("牛"); }));
    EXPECT_EQ(server_.request_count("lottery_maps.php"), 2u);
    session::clear_session();
    lottery_maps::reset_for_tests();
}

}  // namespace
