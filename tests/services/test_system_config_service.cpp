#include "services/system_config_service.h"

#include "services/api_error.h"
#include "services/system_config_cache.h"
#include "tests/services/support_api_error.h"
#include "tests/services/support_session_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using testdouble::Reply;
using Json = nlohmann::ordered_json;

namespace {

const Json kConfig = Json::parse(R"({"lottery_types":["香港","澳门"],"amount_config":{"min":1}})");

class SystemConfigTest : public testsupport::ServerSessionTest {
protected:
    void SetUp() override {
        ServerSessionTest::SetUp();
        system_config_cache::_clear();
    }
    void TearDown() override {
        system_config_cache::_clear();
        ServerSessionTest::TearDown();
    }
    std::size_t loads() const { return server_.request_count("system_config.php"); }
    void serve_config(const Json& data) { server_.reply("GET", "system_config.php", Reply::ok({{"data", data}})); }

    SystemConfigService svc_;
};

const auto error_of = testsupport::refusal_text_of;

}  // namespace

TEST_F(SystemConfigTest, LoadSendsAPlainGetAndReturnsTheData) {
    serve_config(kConfig);
    Json got = svc_.load();
    EXPECT_EQ(got, kConfig);
    auto reqs = server_.requests("system_config.php");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, "/api/desktop/system_config.php");
}

TEST_F(SystemConfigTest, LoadReplyTable) {
    struct Row {
        const char* name;
        Json reply;
        QString error;  // empty: success
    };
    const std::vector<Row> rows = {
        {"empty object is a valid record", {{"success", true}, {"data", Json::object()}}, {}},
        {"data a list", {{"success", true}, {"data", Json::array({1})}}, QStringLiteral("配置数据格式错误")},
        {"data missing", {{"success", true}}, QStringLiteral("配置数据格式错误")},
        {"data null", {{"success", true}, {"data", nullptr}}, QStringLiteral("配置数据格式错误")},
        {"data a text", {{"success", true}, {"data", "{}"}}, QStringLiteral("配置数据格式错误")},
        {"refusal without message", {{"success", false}, {"data", Json::object()}}, QStringLiteral("加载系统配置失败")},
        {"refusal with message", {{"success", 0}, {"message", "租户不存在"}}, QStringLiteral("租户不存在")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        server_.reply("GET", "system_config.php", Reply::json(r.reply));
        if (r.error.isEmpty()) {
            EXPECT_EQ(svc_.load(), Json::object());
        } else {
            EXPECT_EQ(error_of([&] { svc_.load(); }), r.error);
        }
    }
}

TEST_F(SystemConfigTest, SaveSendsTypeAndDataInOrderAndReturnsTheReply) {
    Json reply = {{"success", true}, {"data", kConfig}, {"message", "已保存"}};
    server_.reply("POST", "system_config.php", Reply::json(reply));
    Json payload = Json::parse(R"({"z":1,"a":[2,3],"名":"值"})");
    Json got = svc_.save(QStringLiteral("bet_types"), payload);
    EXPECT_EQ(got, reply);
    auto reqs = server_.requests("system_config.php");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].json().dump(), R"({"save_type":"bet_types","data":{"z":1,"a":[2,3],"名":"值"}})");
}

TEST_F(SystemConfigTest, SaveRefusalTexts) {
    server_.reply("POST", "system_config.php", Reply::json({{"success", false}}));
    EXPECT_EQ(error_of([&] { svc_.save(QStringLiteral("lottery_types"), Json::object()); }), QStringLiteral("保存失败"));
    server_.reply("POST", "system_config.php", Reply::json({{"success", false}, {"message", "关键字重复"}}));
    EXPECT_EQ(error_of([&] { svc_.save(QStringLiteral("lottery_types"), Json::object()); }), QStringLiteral("关键字重复"));
}

TEST_F(SystemConfigTest, WithoutSessionTheLoginErrorPasses) {
    session::clear_session(false);
    try {
        svc_.load();
        FAIL() << "no error";
    } catch (const ApiError&) {
        FAIL() << "must not be an ApiError";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "未登录，请先登录");
    }
}

TEST_F(SystemConfigTest, CacheLoadsOnceAndSharesTheRecord) {
    serve_config(kConfig);
    auto a = system_config_cache::load_system_config();
    auto b = system_config_cache::load_system_config();
    EXPECT_EQ(loads(), 1u);
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get()) << "the same record, not a copy";
    EXPECT_EQ(*a, kConfig);

    auto c = system_config_cache::load_system_config(true);
    auto d = system_config_cache::load_system_config(true);
    EXPECT_EQ(loads(), 3u) << "each forced load asks the server";
    EXPECT_NE(c.get(), a.get());
    EXPECT_EQ(system_config_cache::load_system_config().get(), d.get());
}

TEST_F(SystemConfigTest, EmptyRecordIsCachedToo) {
    serve_config(Json::object());
    EXPECT_EQ(*system_config_cache::load_system_config(), Json::object());
    EXPECT_EQ(*system_config_cache::load_system_config(), Json::object());
    EXPECT_EQ(loads(), 1u);
}

TEST_F(SystemConfigTest, StoredRecordIsReturnedWithoutRequest) {
    auto saved = std::make_shared<Json>(Json{{"bet_types", Json::array()}});
    system_config_cache::store_system_config(saved);
    auto got = system_config_cache::load_system_config();
    EXPECT_EQ(got.get(), saved.get());
    EXPECT_EQ(loads(), 0u);
    // A holder that changes the record changes what the slot holds.
    (*saved)["bet_types"].push_back("特码");
    EXPECT_EQ((*system_config_cache::load_system_config())["bet_types"].size(), 1u);
}

TEST_F(SystemConfigTest, FailedForcedLoadEmptiesTheSlot) {
    server_.reply_sequence("GET", "system_config.php",
                           {Reply::ok({{"data", kConfig}}), Reply::json({{"success", false}}),
                            Reply::ok({{"data", Json{{"v", 2}}}})});
    system_config_cache::load_system_config();
    EXPECT_EQ(error_of([] { system_config_cache::load_system_config(true); }), QStringLiteral("加载系统配置失败"));
    auto again = system_config_cache::load_system_config();
    EXPECT_EQ(loads(), 3u) << "the record held before is gone";
    EXPECT_EQ(*again, (Json{{"v", 2}}));
}

TEST_F(SystemConfigTest, BadDataNeverEntersTheSlot) {
    server_.reply_sequence("GET", "system_config.php",
                           {Reply::ok({{"data", Json::array()}}), Reply::ok({{"data", kConfig}})});
    EXPECT_EQ(error_of([] { system_config_cache::load_system_config(); }), QStringLiteral("配置数据格式错误"));
    EXPECT_EQ(*system_config_cache::load_system_config(), kConfig);
    EXPECT_EQ(loads(), 2u);
}

// A record the pages cannot read fails the load and never takes the place
// of the record held, not even on a forced load, which other failures empty.
TEST_F(SystemConfigTest, UnreadableRecordFailsAndKeepsTheHeldOne) {
    const Json layers_as_list = Json{{"keyword_layers", Json::array({1})}};
    const Json tenant_as_list = Json{{"keyword_layers", {{"tenant", Json::array({"x"})}}}};
    const Json rows_as_record = Json{{"keyword_layers", {{"global", {{"attributes", {{"rows", {{"a", 1}}}}}}}}}};
    const Json name_as_list =
        Json{{"keyword_layers", {{"global", {{"bet_types", {{"rows", Json::array({{{"name", Json::array({"特码"})}}})}}}}}}}};
    const Json number_as_abc = Json{{"zodiac", {{"zodiac_numbers", {{"鼠", Json::array({1, "abc"})}}}}}};
    const Json year_as_abc = Json{{"zodiac", {{"lottery_attribute_year", "abc"}}}};
    for (const Json& bad : {layers_as_list, tenant_as_list, rows_as_record, name_as_list, number_as_abc, year_as_abc}) {
        SCOPED_TRACE(bad.dump());
        system_config_cache::_clear();
        server_.reply_sequence("GET", "system_config.php", {Reply::ok({{"data", kConfig}}), Reply::ok({{"data", bad}})});
        system_config_cache::load_system_config();
        EXPECT_EQ(error_of([] { system_config_cache::load_system_config(true); }), QStringLiteral("响应格式错误"));
        const std::size_t asked = loads();
        EXPECT_EQ(*system_config_cache::load_system_config(), kConfig);
        EXPECT_EQ(loads(), asked) << "the record held stays";
    }
    // What the pages leave out, or read as nothing, passes.
    const Json readable = Json{{"keyword_layers",
                                {{"global",
                                  {{"attributes", {{"rows", Json::array({"not a row", {{"category", "x"}}, {{"name", 5}}})}}},
                                   {"lottery_types", ""}}}}},
                               {"zodiac", {{"lottery_attribute_year", "2026"}, {"zodiac_numbers", {{"鼠", Json::array({"01", 13})}}}}}};
    serve_config(readable);
    EXPECT_EQ(svc_.load(), readable);
}

TEST_F(SystemConfigTest, AnotherSessionNeverSeesThePreviousTenantsRecord) {
    serve_config(Json{{"tenant", "A"}});
    system_config_cache::load_system_config();
    // Re-login as another tenant.
    session::clear_session(false);
    serve_config(Json{{"tenant", "B"}});
    auto other = std::make_shared<ApiClient>(QString::fromStdString(server_.api_base()), QStringLiteral("tok-2"));
    session::init_session(other, Json{{"id", 1}, {"tenant_id", 2}});
    auto got = system_config_cache::load_system_config();
    EXPECT_EQ(*got, (Json{{"tenant", "B"}}));
    EXPECT_EQ(loads(), 2u);
    auto last = server_.requests("system_config.php").back();
    EXPECT_EQ(last.header("Authorization").value_or(""), "Bearer tok-2");

    // A record stored during a session is dropped at its end as well.
    system_config_cache::store_system_config(Json{{"tenant", "B2"}});
    session::clear_session(false);
    session::init_session(client_, Json{{"id", 5}, {"tenant_id", 9}});
    serve_config(Json{{"tenant", "A"}});
    EXPECT_EQ(*system_config_cache::load_system_config(), (Json{{"tenant", "A"}}));
}

TEST_F(SystemConfigTest, LoadRunningAcrossASessionEndDoesNotRefillTheSlot) {
    std::atomic<bool> arrived{false}, release{false};
    server_.on("GET", "system_config.php", [&](const testdouble::RecordedRequest&) {
        arrived = true;
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Reply::ok({{"data", Json{{"tenant", "A"}}}});
    });
    std::atomic<bool> done{false};
    std::thread t([&] {
        try {
            system_config_cache::load_system_config();
        } catch (...) {
        }
        done = true;
    });
    while (!arrived.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The load is on the wire while the user logs out and another logs in.
    session::clear_session(false);
    session::init_session(client_, Json{{"id", 5}, {"tenant_id", 3}});
    release = true;
    t.join();
    ASSERT_TRUE(done.load());
    serve_config(Json{{"tenant", "C"}});
    EXPECT_EQ(*system_config_cache::load_system_config(), (Json{{"tenant", "C"}}));
}
