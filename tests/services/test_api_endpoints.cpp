// The account, update and sign-up endpoints of ApiClient against the server
// test double: what each sends, and how each reads its reply.
#include "services/api_client.h"

#include "app/api_env.h"
#include "tests/services/support_api_error.h"
#include "tests/support/fake_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <string>
#include <vector>

using Json = nlohmann::ordered_json;
using testdouble::FakeServer;
using testdouble::Reply;

namespace {

std::string u8(const QString& s) { return s.toStdString(); }
QString qs(const std::string& s) { return QString::fromStdString(s); }

using testsupport::api_error_of;

class EndpointTest : public ::testing::Test {
protected:
    void SetUp() override { api_env::reset_environment_for_tests(); }
    FakeServer server;
    ApiClient client{qs(server.api_base())};
};

// ---- the thin endpoints -------------------------------------------------------------

struct ThinCase {
    const char* name;
    const char* method;
    const char* endpoint;
    std::function<Json(ApiClient&)> call;
    std::string target;  // exact request target
    std::string body;
    const char* default_text;
};

std::vector<ThinCase> thin_cases() {
    const Json reg = Json::parse(R"({"tenant_name":"张记","admin":"a","captcha_token":"ct","invite":""})");
    return {
        {"public config", "GET", "public_config.php", [](ApiClient& c) { return c.fetch_public_config(); },
         "/api/desktop/public_config.php", "", "获取配置失败"},
        {"update check with trimmed code", "GET", "check_update.php",
         [](ApiClient& c) { return c.check_update(QStringLiteral("2.3.0"), QStringLiteral("  T 01 \t")); },
         "/api/desktop/check_update.php?current_version=2.3.0&license_code=T+01", "", "检查更新失败"},
        {"update check with blank code", "GET", "check_update.php",
         [](ApiClient& c) { return c.check_update(QStringLiteral("2.3.0"), QStringLiteral(" \u3000 ")); },
         "/api/desktop/check_update.php?current_version=2.3.0", "", "检查更新失败"},
        {"captcha without machine code has no query", "GET", "register_captcha.php",
         [](ApiClient& c) { return c.fetch_register_captcha(); }, "/api/desktop/register_captcha.php", "", "获取验证码失败"},
        {"captcha with machine code", "GET", "register_captcha.php",
         [](ApiClient& c) { return c.fetch_register_captcha(QStringLiteral("M-1 2")); },
         "/api/desktop/register_captcha.php?machine_code=M-1+2", "", "获取验证码失败"},
        {"register sends the body unchanged", "POST", "register.php",
         [reg](ApiClient& c) { return c.register_tenant(reg); }, "/api/desktop/register.php", reg.dump(), "注册失败"},
        {"recover", "POST", "register_recover.php",
         [](ApiClient& c) { return c.recover_registration(Json({{"machine_code", "m"}})); },
         "/api/desktop/register_recover.php", "{\"machine_code\":\"m\"}", "找回失败"},
        {"reset password", "POST", "register_reset_password.php",
         [](ApiClient& c) { return c.reset_registration_password(Json({{"z", 1}, {"a", "新"}})); },
         "/api/desktop/register_reset_password.php", "{\"z\":1,\"a\":\"新\"}", "重置失败"},
    };
}

TEST_F(EndpointTest, ThinEndpointsSendTheirRequestAndReturnTheWholeReply) {
    for (const auto& c : thin_cases()) {
        server.clear_requests();
        const Json reply = {{"success", 1}, {"registration_enabled", true}, {"tenants", Json::array({"a"})}};
        server.reply(c.method, c.endpoint, Reply::json(reply));
        EXPECT_EQ(c.call(client), reply) << c.name;
        auto reqs = server.requests(c.endpoint);
        ASSERT_EQ(reqs.size(), 1u) << c.name;
        EXPECT_EQ(reqs[0].method, c.method) << c.name;
        EXPECT_EQ(reqs[0].target, c.target) << c.name;
        EXPECT_EQ(reqs[0].body, c.body) << c.name;
        EXPECT_EQ(reqs[0].header("Content-Type").has_value(), !c.body.empty()) << c.name;
    }
}

TEST_F(EndpointTest, ThinEndpointsRefuseByTheMessageKeyElseTheirDefault) {
    struct Refusal {
        const char* name;
        Reply reply;
        std::optional<std::string> message;  // nullopt: the endpoint's default text
    };
    const std::vector<Refusal> refusals = {
        {"success false without message", Reply::json({{"success", false}}), std::nullopt},
        {"empty message stays empty", Reply::json({{"success", false}, {"message", ""}}), ""},
        {"message is used", Reply::json({{"success", 0}, {"message", "已关闭注册"}}), "已关闭注册"},
        {"empty text success", Reply::json({{"success", ""}, {"message", "x"}}), "x"},
        {"empty body", Reply::raw(200, "", "application/json"), std::nullopt},
        {"a list is no truth value", Reply::json({{"success", Json::array()}}), "响应格式错误"},
        {"text false is no success", Reply::json({{"success", "false"}, {"message", "x"}}), "响应格式错误"},
    };
    for (const auto& c : thin_cases()) {
        for (const auto& r : refusals) {
            server.reply(c.method, c.endpoint, r.reply);
            ApiError e = api_error_of([&] { c.call(client); });
            EXPECT_EQ(u8(e.message()), r.message.value_or(c.default_text)) << c.name << " / " << r.name;
            EXPECT_EQ(e.status(), 0) << c.name << " / " << r.name;
            EXPECT_TRUE(e.code().isEmpty()) << c.name << " / " << r.name;
            EXPECT_TRUE(e.extra().empty()) << c.name << " / " << r.name;
        }
        // An error status never reaches the envelope check: the transport's error holds.
        server.reply(c.method, c.endpoint, Reply::fail("维护中", "MAINTENANCE", 503));
        ApiError e = api_error_of([&] { c.call(client); });
        EXPECT_EQ(u8(e.message()), "维护中") << c.name;
        EXPECT_EQ(e.status(), 503) << c.name;
        EXPECT_EQ(u8(e.code()), "MAINTENANCE") << c.name;
    }
    // The text "0" is not taken for success either way: the reply cannot be read.
    server.reply("GET", "public_config.php", Reply::json({{"success", "0"}}));
    EXPECT_EQ(u8(api_error_of([&] { client.fetch_public_config(); }).message()), "响应格式错误");
    server.reply("GET", "public_config.php", Reply::json({{"success", " TRUE "}}));
    EXPECT_NO_THROW(client.fetch_public_config());
}

TEST_F(EndpointTest, PublicConfigCarriesTheTokenWhenHeld) {
    server.reply("GET", "public_config.php", Reply::ok());
    ApiClient with(qs(server.api_base()), QStringLiteral("abc"));
    with.fetch_public_config();
    client.fetch_public_config();
    auto reqs = server.requests("public_config.php");
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer abc");
    EXPECT_FALSE(reqs[1].header("Authorization"));
}

// ---- login ---------------------------------------------------------------------------

TEST_F(EndpointTest, LoginSendsItsFieldsInOrderAndStoresTheToken) {
    server.reply("POST", "login.php",
                 Reply::ok({{"token", "T-9"}, {"user", {{"id", 7}, {"username", "王"}}}, {"privacy_wipe", true}}));
    Json reply = client.login(QStringLiteral(" LC1 "), QStringLiteral("王"), QStringLiteral(" p w "));
    EXPECT_EQ(reply["user"]["id"], 7);
    EXPECT_EQ(reply["privacy_wipe"], true);
    EXPECT_EQ(client.token(), QStringLiteral("T-9"));
    auto req = server.requests("login.php").at(0);
    EXPECT_EQ(req.body, "{\"license_code\":\" LC1 \",\"username\":\"王\",\"password\":\" p w \",\"kick_other_sessions\":false}");
    EXPECT_EQ(req.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_FALSE(req.header("Authorization"));

    server.clear_requests();
    client.login(QStringLiteral("LC1"), QStringLiteral("u"), QStringLiteral("p"), true, QStringLiteral("MC"));
    req = server.requests("login.php").at(0);
    EXPECT_EQ(req.body,
              "{\"license_code\":\"LC1\",\"username\":\"u\",\"password\":\"p\",\"kick_other_sessions\":true,\"machine_code\":\"MC\"}");
    EXPECT_EQ(req.header("Authorization"), "Bearer T-9") << "a held token is sent";

    server.reply("GET", "x.php", Reply::ok());
    client.get(QStringLiteral("x.php"));
    EXPECT_EQ(server.requests("x.php").at(0).header("Authorization"), "Bearer T-9");
}

TEST_F(EndpointTest, LoginWithoutTokenLeavesTheClientWithout) {
    ApiClient c(qs(server.api_base()), QStringLiteral("old"));
    server.reply("POST", "login.php", Reply::ok({{"user", {{"id", 1}}}}));
    c.login(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"));
    EXPECT_FALSE(c.token().has_value());
    server.reply("GET", "x.php", Reply::ok());
    c.get(QStringLiteral("x.php"));
    EXPECT_FALSE(server.requests("x.php").at(0).header("Authorization"));
}

TEST_F(EndpointTest, FailedLoginKeepsStatusCodeAndSessionKeys) {
    struct Row {
        const char* name;
        Reply reply;
        std::string message;
        int status;
        std::string code;
        Json extra;
    };
    const std::vector<Row> rows = {
        {"401 without message", Reply::json({{"success", false}, {"error_code", "BAD_PASSWORD"}}, 401), "登录失败", 401,
         "BAD_PASSWORD", Json::object()},
        {"409 session conflict",
         Reply::json({{"success", false}, {"message", "已在别处登录"}, {"error_code", "SESSION_CONFLICT"}, {"active_sessions", 2}}, 409),
         "已在别处登录", 409, "SESSION_CONFLICT", Json({{"active_sessions", 2}})},
        {"same machine", Reply::json({{"success", false}, {"error_code", "SAME_MACHINE_SESSION"}, {"same_machine", true}}, 409),
         "登录失败", 409, "SAME_MACHINE_SESSION", Json({{"same_machine", true}})},
        {"200 with success false keeps 200", Reply::json({{"success", false}, {"message", ""}}), "", 200, "", Json::object()},
        {"force update", Reply::json({{"success", false}, {"error_code", "FORCE_UPDATE"}, {"latest_version", "2.4.0"}}, 426),
         "登录失败", 426, "FORCE_UPDATE", Json({{"latest_version", "2.4.0"}})},
        {"non-json error page", Reply::raw(502, "<html>bad gateway</html>", "text/html"),
         "响应不是有效 JSON: <html>bad gateway</html>", 0, "", Json::object()},
        {"empty body", Reply::raw(500, "", "text/plain"), "登录失败", 500, "", Json::object()},
    };
    ApiClient c(qs(server.api_base()), QStringLiteral("kept"));
    for (bool open : {true, false}) {
        if (!open) c.close();
        for (const auto& r : rows) {
            server.reply("POST", "login.php", r.reply);
            ApiError e = api_error_of([&] { c.login(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")); });
            EXPECT_EQ(u8(e.message()), r.message) << r.name << " open=" << open;
            EXPECT_EQ(e.status(), r.status) << r.name << " open=" << open;
            EXPECT_EQ(u8(e.code()), r.code) << r.name << " open=" << open;
            EXPECT_EQ(e.extra(), r.extra) << r.name << " open=" << open;
            EXPECT_EQ(c.token(), QStringLiteral("kept")) << r.name;
        }
    }
}

// ---- logout --------------------------------------------------------------------------

TEST_F(EndpointTest, LogoutSendsOnlyWithATokenAndAlwaysClearsIt) {
    server.reply("POST", "logout.php", Reply::ok());
    client.logout();
    EXPECT_EQ(server.request_count("logout.php"), 0u) << "no token, nothing sent";

    ApiClient c(qs(server.api_base()), QStringLiteral("tk"));
    c.close();
    c.logout();
    EXPECT_FALSE(c.token().has_value());
    EXPECT_TRUE(c.is_pool_open()) << "logout re-opens a closed pool";
    auto reqs = server.requests("logout.php");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tk");
    EXPECT_TRUE(reqs[0].body.empty());
    EXPECT_FALSE(reqs[0].header("Content-Type"));

    // Failures are ignored, the token is cleared all the same.
    server.reply("POST", "logout.php", Reply::fail("no", "X", 500));
    ApiClient f(qs(server.api_base()), QStringLiteral("tk"));
    EXPECT_NO_THROW(f.logout());
    EXPECT_FALSE(f.token().has_value());
}

TEST(LogoutFailureTest, BrokenLogoutStillClearsTheToken) {
    // The server takes the request, then drops the connection without a reply.
    testdouble::RawListener dropper([](int fd) {
        std::string req;
        testdouble::RawListener::recv_until(fd, "\r\n\r\n", req);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        testdouble::RawListener::reset(fd);
    });
    ApiClient c(qs(dropper.api_base()), QStringLiteral("tk"));
    EXPECT_NO_THROW(c.logout());
    EXPECT_FALSE(c.token().has_value());
    EXPECT_EQ(dropper.accepted(), 1);
}

// ---- me ------------------------------------------------------------------------------

TEST_F(EndpointTest, MeAddsTheFlagsItsReplyCarries) {
    struct Row {
        const char* name;
        Json reply;
        Json user;
    };
    const Json u = {{"id", 3}, {"username", "li"}, {"role", "admin"}};
    const std::vector<Row> rows = {
        {"all flags", {{"success", true}, {"user", u}, {"zodiac_mapping_ready", 1}, {"wipe_login_password_ready", ""},
                       {"keyword_revision", 42}, {"optional_update", {{"latest_version", "2.4.0"}, {"channel", "beta"}}}},
         {{"id", 3}, {"username", "li"}, {"role", "admin"}, {"zodiac_mapping_ready", true},
          {"wipe_login_password_ready", false}, {"keyword_revision", "42"},
          {"optional_update", {{"latest_version", "2.4.0"}, {"channel", "beta"}}}}},
        {"no flags", {{"success", true}, {"user", u}}, u},
        {"null revision is empty text", {{"success", true}, {"user", u}, {"keyword_revision", nullptr}},
         {{"id", 3}, {"username", "li"}, {"role", "admin"}, {"keyword_revision", ""}}},
        {"text update offer is not copied", {{"success", true}, {"user", u}, {"optional_update", "2.4.0"}}, u},
        {"missing user gives an empty record", {{"success", true}, {"zodiac_mapping_ready", true}}, Json::object()},
        {"user not an object", {{"success", true}, {"user", "x"}, {"keyword_revision", "r"}}, Json::object()},
    };
    for (const auto& r : rows) {
        server.reply("GET", "me.php", Reply::json(r.reply));
        EXPECT_EQ(client.me(), r.user) << r.name;
    }
    auto req = server.requests("me.php").at(0);
    EXPECT_EQ(req.target, "/api/desktop/me.php");
}

TEST_F(EndpointTest, MeReadsEveryFailureAsALostSessionUnlessCoded) {
    struct Row {
        const char* name;
        Reply reply;
        std::string message;
        int status;
        std::string code;
    };
    const std::vector<Row> rows = {
        {"401 without code", Reply::fail("请重新登录", "", 401), "请重新登录", 401, "SESSION_INVALID"},
        {"401 with empty body", Reply::raw(401, "", "text/plain"), "HTTP 401", 401, "SESSION_INVALID"},
        {"401 with code passes", Reply::fail("请更新", "FORCE_UPDATE", 401), "请更新", 401, "FORCE_UPDATE"},
        {"403 passes unchanged", Reply::fail("禁止", "", 403), "禁止", 403, ""},
        {"200 success false without message", Reply::json({{"success", false}}), "获取用户信息失败", 401,
         "SESSION_INVALID"},
        {"200 success false with code", Reply::json({{"success", false}, {"message", "m"}, {"error_code", "KICKED"}}), "m",
         401, "KICKED"},
        {"empty body", Reply::raw(200, "", "application/json"), "获取用户信息失败", 401, "SESSION_INVALID"},
    };
    for (const auto& r : rows) {
        server.reply("GET", "me.php", r.reply);
        ApiError e = api_error_of([&] { client.me(); });
        EXPECT_EQ(u8(e.message()), r.message) << r.name;
        EXPECT_EQ(e.status(), r.status) << r.name;
        EXPECT_EQ(u8(e.code()), r.code) << r.name;
    }
}

TEST(MeTimeoutTest, HeartbeatConnectsWithinTwoSeconds) {
    testdouble::BlackholeListener hole;
    ApiClient c(qs(hole.api_base()));
    const auto t0 = std::chrono::steady_clock::now();
    ApiError e = api_error_of([&] { c.me(); });
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(u8(e.message()), "连接服务器超时，请稍后重试");
    EXPECT_EQ(e.status(), 0);
    EXPECT_GE(took, 1.9);
    EXPECT_LT(took, 4.0);
}

}  // namespace
