#include "services/user_service.h"

#include "services/api_error.h"
#include "tests/services/support_session_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using testdouble::Reply;
using Json = nlohmann::ordered_json;

namespace {

class UserServiceTest : public testsupport::ServerSessionTest {
protected:
    UserService svc_;
};

struct Call {
    const char* name;
    std::function<void(UserService&)> run;
    std::string method;
    std::string endpoint;
    std::string body;  // compact JSON in the expected key order; "" = no body
    QString fixed_failure;
};

std::vector<Call> calls() {
    return {
        {"list sends a plain GET", [](UserService& s) { s.list_operators(); }, "GET", "operators.php", "",
         QStringLiteral("加载操作员列表失败")},
        {"create trims the name, keeps the password and drops a blank e-mail",
         [](UserService& s) { s.create_operator(QStringLiteral("  小王 "), QStringLiteral(" p w "), QStringLiteral("   ")); },
         "POST", "operators.php", R"({"action":"create","username":"小王","password":" p w "})",
         QStringLiteral("创建操作员失败")},
        {"create sends a trimmed e-mail",
         [](UserService& s) { s.create_operator(QStringLiteral("op"), QStringLiteral("x"), QStringLiteral(" a@b.cn ")); },
         "POST", "operators.php", R"({"action":"create","username":"op","password":"x","email":"a@b.cn"})",
         QStringLiteral("创建操作员失败")},
        {"status takes a numeric text id as an integer",
         [](UserService& s) { s.set_operator_status(Json(" 12 "), QStringLiteral("inactive")); }, "POST",
         "operators.php", R"({"action":"set_status","user_id":12,"status":"inactive"})",
         QStringLiteral("更新状态失败")},
        {"delete takes a numeric text id as an integer", [](UserService& s) { s.delete_operator(Json("7")); }, "POST",
         "operators.php", R"({"action":"delete","user_id":7})", QStringLiteral("删除操作员失败")},
        {"reset without an old password sends no such key",
         [](UserService& s) { s.reset_operator_password(Json(3), QStringLiteral("n1")); }, "POST", "operators.php",
         R"({"action":"reset_password","user_id":3,"new_password":"n1"})", QStringLiteral("修改密码失败")},
        {"reset with an empty old password sends it empty",
         [](UserService& s) { s.reset_operator_password(Json(3), QStringLiteral("n1"), QString()); }, "POST",
         "operators.php", R"({"action":"reset_password","user_id":3,"new_password":"n1","old_password":""})",
         QStringLiteral("修改密码失败")},
        {"change own password", [](UserService& s) { s.change_password(QStringLiteral(" o "), QStringLiteral("n")); },
         "POST", "change_password.php", R"({"old_password":" o ","new_password":"n"})",
         QStringLiteral("修改密码失败")},
    };
}

}  // namespace

TEST_F(UserServiceTest, RequestsCarryTheirBodiesInOrder) {
    for (const Call& c : calls()) {
        SCOPED_TRACE(c.name);
        server_.clear_requests();
        server_.reply("*", c.endpoint, Reply::ok());
        c.run(svc_);
        auto reqs = server_.requests(c.endpoint);
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].method, c.method);
        EXPECT_EQ(reqs[0].target, "/api/desktop/" + c.endpoint);
        if (c.body.empty()) {
            EXPECT_EQ(reqs[0].body, "");
        } else {
            EXPECT_EQ(reqs[0].json().dump(), c.body);
            EXPECT_EQ(reqs[0].header("Content-Type").value_or(""), "application/json; charset=utf-8");
        }
        EXPECT_EQ(reqs[0].header("Authorization").value_or(""), "Bearer tok-1");
    }
}

TEST_F(UserServiceTest, RefusalWithoutMessageRaisesTheFixedText) {
    for (const Call& c : calls()) {
        SCOPED_TRACE(c.name);
        server_.reply("*", c.endpoint, Reply::json({{"success", false}}));
        try {
            c.run(svc_);
            ADD_FAILURE() << "no error";
        } catch (const ApiError& e) {
            EXPECT_EQ(e.message(), c.fixed_failure);
            EXPECT_EQ(e.status(), 0);
            EXPECT_EQ(e.code(), "");
            EXPECT_TRUE(e.extra().empty());
        }
    }
}

TEST_F(UserServiceTest, SuccessCountsOnlyWhenTheReplySaysItPlainly) {
    struct Row {
        const char* name;
        Json success;         // discarded means: key absent
        const char* outcome;  // "ok", "refused" (the operation's text) or "malformed"
    };
    const std::vector<Row> rows = {
        {"true", true, "ok"},
        {"another number", 2, "malformed"},
        {"text true in any case", " TRUE ", "ok"},
        {"text 1", "1", "ok"},
        {"false", false, "refused"},
        {"zero", 0, "refused"},
        {"empty text", "", "refused"},
        {"null", nullptr, "malformed"},
        {"absent", Json(Json::value_t::discarded), "refused"},
        {"text 0", "0", "malformed"},
        {"text false", "false", "malformed"},
        {"any other text", "yes", "malformed"},
        {"empty list", Json::array(), "malformed"},
        {"empty object", Json::object(), "malformed"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Json reply = Json::object();
        if (!r.success.is_discarded()) reply["success"] = r.success;
        reply["operators"] = Json::array({{{"id", 1}, {"username", "a"}}});
        server_.reply("GET", "operators.php", Reply::json(reply));
        const std::string outcome = r.outcome;
        if (outcome == "ok") {
            Json got = svc_.list_operators();
            EXPECT_EQ(got, reply) << "the whole reply comes back";
            continue;
        }
        try {
            svc_.list_operators();
            ADD_FAILURE() << "taken for success";
        } catch (const ApiError& e) {
            if (outcome == "malformed")
                EXPECT_EQ(e.message(), QStringLiteral("响应格式错误"));
            else
                EXPECT_NE(e.message(), QStringLiteral("响应格式错误"));
        }
    }
    // The list itself must be a list of records.
    for (const Json& operators : {Json{{"id", 1}}, Json::array({"a"})}) {
        server_.reply("GET", "operators.php", Reply::json({{"success", true}, {"operators", operators}}));
        try {
            svc_.list_operators();
            ADD_FAILURE() << operators.dump() << " taken for a list";
        } catch (const ApiError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("响应格式错误")) << operators.dump();
        }
    }
}

TEST_F(UserServiceTest, RefusalMessageTable) {
    struct Row {
        const char* name;
        Json reply;
        QString message;
    };
    const std::vector<Row> rows = {
        {"server message", {{"success", false}, {"message", "用户名已存在"}}, QStringLiteral("用户名已存在")},
        {"empty message stays empty", {{"success", false}, {"message", ""}}, QString()},
        {"null message reads as empty", {{"success", false}, {"message", nullptr}}, QString()},
        {"no message gives the fixed text", {{"success", 0}}, QStringLiteral("创建操作员失败")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        server_.reply("POST", "operators.php", Reply::json(r.reply));
        try {
            svc_.create_operator(QStringLiteral("a"), QStringLiteral("b"));
            ADD_FAILURE() << "no error";
        } catch (const ApiError& e) {
            EXPECT_EQ(e.message(), r.message);
            EXPECT_EQ(e.status(), 0);
        }
    }
}

TEST_F(UserServiceTest, ChangePasswordReturnsTheServersMessage) {
    struct Row {
        const char* name;
        Json reply;
        QString result;
    };
    const std::vector<Row> rows = {
        {"message shown", {{"success", true}, {"message", "已修改，请重新登录"}}, QStringLiteral("已修改，请重新登录")},
        {"no message", {{"success", true}}, QStringLiteral("密码修改成功")},
        {"empty message", {{"success", true}, {"message", ""}}, QStringLiteral("密码修改成功")},
        {"null message", {{"success", true}, {"message", nullptr}}, QStringLiteral("密码修改成功")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        server_.reply("POST", "change_password.php", Reply::json(r.reply));
        EXPECT_EQ(svc_.change_password(QStringLiteral("o"), QStringLiteral("n")), r.result);
    }
}

TEST_F(UserServiceTest, FailuresBelowArePassedOnUnchanged) {
    server_.reply("GET", "operators.php", Reply::json({{"success", false}, {"message", "无权限"}}, 403));
    try {
        svc_.list_operators();
        FAIL() << "no error";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.status(), 403);
        EXPECT_EQ(e.message(), QStringLiteral("无权限"));
    }
}

TEST_F(UserServiceTest, WithoutSessionNothingIsSent) {
    session::clear_session(false);
    server_.clear_requests();
    try {
        svc_.list_operators();
        FAIL() << "no error";
    } catch (const ApiError&) {
        FAIL() << "must not be an ApiError";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "未登录，请先登录");
    }
    EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(UserServiceTest, NonNumericIdIsRejectedBeforeSending) {
    server_.clear_requests();
    EXPECT_THROW(svc_.delete_operator(Json("abc")), std::invalid_argument);
    EXPECT_EQ(server_.requests().size(), 0u);
}
