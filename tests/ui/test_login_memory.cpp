// The login window's memory in config.json: tenant codes and user names,
// their legacy keys, limits and the forget rules, down to the saved bytes.
#include "ui/login/login_window.h"

#include "app/config.h"
#include "services/api_error.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

using namespace login_window;
using Json = nlohmann::ordered_json;

namespace {

Json J(const char* text) { return Json::parse(text); }

TEST(LoginMemory, TenantCodesKeepOnlyAsciiLettersAndDigitsUpperCased) {
    struct Case {
        const char* name;
        QString in;
        QString want;
    } cases[] = {
        {"lower case and hyphens", QStringLiteral("ab-12 cd"), QStringLiteral("AB12CD")},
        {"full-width letters and CJK are dropped", QStringLiteral("ＡＢ测试x9"), QStringLiteral("X9")},
        {"punctuation only is no code", QStringLiteral(" -_.【】 "), QString()},
        {"emoji dropped", QStringLiteral("A\U0001F600B"), QStringLiteral("AB")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_normalize_license_code(c.in), c.want);
    }
}

TEST(LoginMemory, DisplayTextAndBareCodeReadBackAsTheSameCode) {
    EXPECT_EQ(_license_display(QStringLiteral("ab1"), QStringLiteral("  门店 ")), QStringLiteral("AB1【门店】"));
    EXPECT_EQ(_license_display(QStringLiteral("ab1")), QStringLiteral("AB1"));
    EXPECT_EQ(_license_display(QStringLiteral("--")), QString());
    EXPECT_EQ(_parse_license_field(QStringLiteral(" AB1【门店】")), QStringLiteral("AB1"));
    EXPECT_EQ(_parse_license_field(QStringLiteral("ab1")), QStringLiteral("AB1"));
    EXPECT_EQ(_parse_license_field(QStringLiteral("AB【x】CD【y】")), QStringLiteral("AB"));
}

TEST(LoginMemory, RememberedTenantsReadWithLegacyFallBack) {
    struct Case {
        const char* name;
        const char* cfg;
        std::vector<RememberedTenant> want;
    } cases[] = {
        {"plain texts are codes with empty names", R"({"remembered_tenants":["ab1"," cd-2 "]})",
         {{"AB1", ""}, {"CD2", ""}}},
        {"codes differing in case and hyphens are one tenant, the first wins",
         R"({"remembered_tenants":[{"code":"ab-1","name":" 一 "},{"code":"AB1","name":"二"}]})", {{"AB1", "一"}}},
        {"missing, empty and removed-only codes are skipped",
         R"({"remembered_tenants":[{"name":"x"},{"code":""},{"code":"--"},{"code":"z9","name":null}]})",
         {{"Z9", ""}}},
        {"legacy codes in order, names by code, legacy license_code last",
         R"({"remembered_tenants":[],"remembered_license_codes":["b2","a1"],
             "license_tenant_names":{"A1":"甲","C3":"丙"},"license_code":"c3"})",
         {{"B2", ""}, {"A1", "甲"}, {"C3", "丙"}}},
        {"a current key that is no array reads the legacy keys",
         R"({"remembered_tenants":{"code":"x"},"license_code":"k1"})", {{"K1", ""}}},
        {"nothing at all", R"({})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_load_remembered_tenants(J(c.cfg)), c.want);
    }
}

TEST(LoginMemory, LegacyUserNamesGoToTheLastTenantCode) {
    struct Case {
        const char* name;
        const char* cfg;
        const char* want;
    } cases[] = {
        {"last_license_code first", R"({"last_license_code":"a1","license_code":"b2","remembered_usernames":["u1"," u1 ","u2"]})",
         R"({"A1":["u1","u2"]})"},
        {"then the legacy license_code", R"({"license_code":"b2","username":" solo "})", R"({"B2":["solo"]})"},
        {"then the first remembered tenant", R"({"remembered_tenants":["c3","d4"],"username":"x"})",
         R"({"C3":["x"]})"},
        {"no tenant code: not read", R"({"remembered_usernames":["u1"]})", R"({})"},
        {"current keys win; keys re-normalised, the later duplicate replaces",
         R"({"remembered_usernames_by_license":{"a-1":["p"],"A1":["q"],"b2":[]},"remembered_usernames":["old"],
             "last_license_code":"a1"})",
         R"({"A1":["q"]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_load_usernames_by_license(J(c.cfg)), J(c.want));
    }
}

TEST(LoginMemory, LastUserNameOfACode) {
    const Json cfg = J(R"({"last_username_by_license":{"A1":" boss "},"last_license_code":"b2",
                           "last_username":"","username":"legacy","remembered_usernames_by_license":{"A1":["x"]}})");
    EXPECT_EQ(_last_username_for_license(cfg, QStringLiteral("a1")), QStringLiteral("boss"));
    EXPECT_EQ(_last_username_for_license(cfg, QStringLiteral("B2")), QStringLiteral("legacy"));
    EXPECT_EQ(_last_username_for_license(cfg, QStringLiteral("C3")), QString());
    EXPECT_EQ(_last_username_for_license(cfg, QString()), QString());
}

TEST(LoginMemory, RememberingMovesToTheFrontAndCutsAtThirty) {
    Json cfg = Json::object();
    for (int i = 1; i <= 31; ++i) _remember_tenant(cfg, QStringLiteral("T%1").arg(i), QStringLiteral("n%1").arg(i));
    ASSERT_EQ(cfg["remembered_tenants"].size(), 30u);
    EXPECT_EQ(cfg["remembered_tenants"][0], J(R"({"code":"T31","name":"n31"})"));
    EXPECT_EQ(cfg["remembered_tenants"][29]["code"], "T2");  // T1 fell off
    _remember_tenant(cfg, QStringLiteral("t5"), QString());
    EXPECT_EQ(cfg["remembered_tenants"][0], J(R"({"code":"T5","name":""})"));
    EXPECT_EQ(cfg["remembered_tenants"].size(), 30u);
    EXPECT_EQ(cfg["last_license_code"], "T5");

    const Json before = cfg;
    _remember_tenant(cfg, QStringLiteral("--"), QStringLiteral("x"));
    _remember_username_for_license(cfg, QString(), QStringLiteral("u"));
    _remember_username_for_license(cfg, QStringLiteral("T5"), QStringLiteral(" \u3000 "));
    EXPECT_EQ(cfg, before);

    for (int i = 1; i <= 31; ++i) _remember_username_for_license(cfg, QStringLiteral("T5"), QStringLiteral("u%1").arg(i));
    _remember_username_for_license(cfg, QStringLiteral("t5"), QStringLiteral("u10"));
    const Json& names = cfg["remembered_usernames_by_license"]["T5"];
    ASSERT_EQ(names.size(), 30u);
    EXPECT_EQ(names[0], "u10");
    EXPECT_EQ(names[1], "u31");
    EXPECT_EQ(names[29], "u2");
    EXPECT_EQ(cfg["last_username_by_license"], J(R"({"T5":"u10"})"));
}

TEST(LoginMemory, LegacyTenantsAreWrittenBehindTheNewOne) {
    Json cfg = J(R"({"remembered_license_codes":["a1","b2"],"license_tenant_names":{"B2":"乙"}})");
    _remember_tenant(cfg, QStringLiteral("c3"), QStringLiteral("丙"));
    EXPECT_EQ(cfg["remembered_tenants"], J(R"([{"code":"C3","name":"丙"},{"code":"A1","name":""},{"code":"B2","name":"乙"}])"));
}

TEST(LoginMemory, ForgettingTenantsAndUserNames) {
    const Json base = J(R"({"remembered_tenants":[{"code":"A1","name":"甲"},{"code":"B2","name":"乙"}],
                            "remembered_usernames_by_license":{"A1":["x","y"],"B2":["z"]},
                            "last_username_by_license":{"A1":"y","B2":"z"},"last_license_code":"A1"})");
    {
        SCOPED_TRACE("forgetting the last tenant makes the next one last, with its names gone");
        Json cfg = base;
        _forget_tenant(cfg, QStringLiteral("a1"));
        EXPECT_EQ(cfg, J(R"({"remembered_tenants":[{"code":"B2","name":"乙"}],
                             "remembered_usernames_by_license":{"B2":["z"]},
                             "last_username_by_license":{"B2":"z"},"last_license_code":"B2"})"));
        _forget_tenant(cfg, QStringLiteral("B2"));
        EXPECT_EQ(cfg["last_license_code"], "");
        EXPECT_EQ(cfg["remembered_tenants"], Json::array());
    }
    {
        SCOPED_TRACE("forgetting another tenant leaves last_license_code");
        Json cfg = base;
        _forget_tenant(cfg, QStringLiteral("B2"));
        EXPECT_EQ(cfg["last_license_code"], "A1");
    }
    {
        SCOPED_TRACE("forgetting the last user name of a code removes it from both maps");
        Json cfg = base;
        _forget_username_for_license(cfg, QStringLiteral("A1"), QStringLiteral(" y "));
        EXPECT_EQ(cfg["remembered_usernames_by_license"], J(R"({"A1":["x"],"B2":["z"]})"));
        EXPECT_EQ(cfg["last_username_by_license"], J(R"({"B2":"z"})"));
        _forget_username_for_license(cfg, QStringLiteral("B2"), QStringLiteral("z"));
        EXPECT_EQ(cfg["remembered_usernames_by_license"], J(R"({"A1":["x"]})"));
    }
    {
        SCOPED_TRACE("a last user name missing from the list is still returned");
        Json cfg = base;
        cfg["last_username_by_license"]["A1"] = "ghost";
        EXPECT_EQ(_last_username_for_license(cfg, QStringLiteral("A1")), QStringLiteral("ghost"));
    }
}

TEST(LoginMemory, SavedFileAfterALoginKeepsKeyOrderAndDropsLegacyKeys) {
    testsupport::ScopedAppDir dir;
    testsupport::write_file(config::CONFIG_FILE(),
                            R"({"ui_scale": 1.25, "license_code": "old1", "username": "boss", "remember_username": true,
                                "register_wechat": "x", "window_w": 900})");
    Json cfg = config::load_config();
    _remember_tenant(cfg, QStringLiteral("new2"), QStringLiteral("新店"));
    _remember_username_for_license(cfg, QStringLiteral("new2"), QStringLiteral("amy"));
    _cleanup_legacy_login_keys(cfg);
    config::save_config(cfg);
    const std::string want =
        "{\r\n"
        "  \"ui_scale\": 1.25,\r\n"
        "  \"window_w\": 900,\r\n"
        "  \"remembered_tenants\": [\r\n"
        "    {\r\n      \"code\": \"NEW2\",\r\n      \"name\": \"新店\"\r\n    },\r\n"
        "    {\r\n      \"code\": \"OLD1\",\r\n      \"name\": \"\"\r\n    }\r\n"
        "  ],\r\n"
        "  \"last_license_code\": \"NEW2\",\r\n"
        // The legacy name goes to last_license_code, which the login has just set.
        "  \"remembered_usernames_by_license\": {\r\n"
        "    \"NEW2\": [\r\n      \"amy\",\r\n      \"boss\"\r\n    ]\r\n"
        "  },\r\n"
        "  \"last_username_by_license\": {\r\n    \"NEW2\": \"amy\"\r\n  }\r\n"
        "}";
    EXPECT_EQ(testsupport::read_file(config::CONFIG_FILE()), want);
}

TEST(LoginMemory, ConflictPromptCountsAndKinds) {
    struct Case {
        const char* name;
        const char* code;
        const char* extra;
        QString title;
        QString count;  // empty: the prompt of this computer
    } cases[] = {
        {"a number", "SESSION_CONFLICT", R"({"active_sessions":3})", "账号已在其他设备登录", "3"},
        {"a whole number as text", "SESSION_CONFLICT", R"({"active_sessions":" 2 "})", "账号已在其他设备登录", "2"},
        {"no number at all counts as one", "SESSION_CONFLICT", R"({"active_sessions":"abc"})", "账号已在其他设备登录", "1"},
        {"not whole counts as one", "SESSION_CONFLICT", R"({"active_sessions":2.5})", "账号已在其他设备登录", "1"},
        {"zero, null or missing count as one", "SESSION_CONFLICT", R"({"active_sessions":0})", "账号已在其他设备登录", "1"},
        {"missing", "SESSION_CONFLICT", R"({})", "账号已在其他设备登录", "1"},
        {"same machine flag wins", "SESSION_CONFLICT", R"({"active_sessions":4,"same_machine":true})", "本机已有登录会话", ""},
        {"this computer's code", "SAME_MACHINE_SESSION", R"({"same_machine":false})", "本机已有登录会话", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ApiError err(QStringLiteral("x"), 409, QString::fromLatin1(c.code), Json::parse(c.extra));
        EXPECT_TRUE(_is_login_session_conflict(err));
        const auto [title, text] = _session_conflict_prompt(err);
        EXPECT_EQ(title, c.title);
        if (c.count.isEmpty())
            EXPECT_EQ(text, QStringLiteral("本机检测到该账号仍有未退出的登录会话（可能因死机或强制关闭导致）。\n"
                                           "确认登录将结束旧会话，是否继续？"));
        else
            EXPECT_EQ(text, QStringLiteral("该账号当前在其他设备有 ") + c.count +
                                QStringLiteral(" 个在线客户端。\n确认登录将踢下线其他设备，是否继续？"));
    }
    EXPECT_FALSE(_is_login_session_conflict(ApiError(QStringLiteral("x"), 409, QStringLiteral("session_conflict"))));
    EXPECT_FALSE(_is_login_session_conflict(ApiError(QStringLiteral("x"))));
}

}  // namespace
