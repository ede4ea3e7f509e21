// What the end of a write's request says of the write, read once for every
// caller: the errors are built as the client builds them from what came back
// (an HTTP body and status, a 200 reply, a failed connection).
#include "services/api_client.h"
#include "services/api_error.h"
#include "services/http_transport.h"
#include "services/write_outcome.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using Json = nlohmann::ordered_json;
using write_outcome::Fate;
using write_outcome::Target;

namespace {

ApiError http(int status, const std::string& body) { return api_client::_api_error_from_http_body(body, status); }

ApiError reply_200(const std::string& body) {
    try {
        api_client::require_success(ApiClient::_parse_response(body), QStringLiteral("下单失败"));
    } catch (const ApiError& e) {
        return e;
    }
    ADD_FAILURE() << body << " passed for success";
    return ApiError(QStringLiteral("-"));
}

ApiError transport(http_transport::FailureKind kind, bool sent) {
    return api_client::_transport_error_to_api_error(http_transport::TransportError(kind, "连接被重置", sent));
}

const char* name_of(Fate f) {
    switch (f) {
        case Fate::Taken: return "taken";
        case Fate::Refused: return "refused";
        case Fate::TargetGone: return "target gone";
        case Fate::Unknown: return "unknown";
        case Fate::Own: return "own";
        case Fate::Waits: return "waits";
    }
    return "?";
}

struct Row {
    const char* what;
    std::function<ApiError()> error;
    Target target;
    Fate fate;
    bool may_be_held;  // with the request out
    bool final = false;  // no later send changes the answer
};

ApiError own_code(const char* code, int status = 0) { return ApiError(QStringLiteral("本地"), status, QString::fromLatin1(code)); }

TEST(WriteOutcome, OnlyTheEndpointsEnvelopeRefusesOrSaysItsTargetIsGone) {
    using K = http_transport::FailureKind;
    const std::vector<Row> rows = {
        // The endpoint's own answers.
        {"a refusal with its code", [] { return http(409, R"({"success":false,"message":"重复提交","error_code":"CONFLICT"})"); },
         Target::None, Fate::Refused, false, true},
        {"a refusal at 200 keeps its code",
         [] { return reply_200(R"({"success":false,"message":"x","error_code":"NOT_FOUND"})"); }, Target::Order,
         Fate::TargetGone, false, true},
        {"the endpoint's code at 404 in words of the order's customer",
         [] { return http(404, R"({"success":false,"message":"客户不存在","error_code":"NOT_FOUND"})"); }, Target::None,
         Fate::Refused, false, true},
        {"the undo's NOT_FOUND in words of a customer is no news that the order is gone",
         [] { return reply_200(R"({"success":false,"message":"客户不存在","error_code":"NOT_FOUND"})"); }, Target::Order,
         Fate::Refused, false, true},
        {"the order not there at 404, in words", [] { return http(404, R"({"success":false,"message":"订单不存在"})"); },
         Target::Order, Fate::TargetGone, false, true},
        {"a deletion refused", [] { return reply_200(R"({"success":false,"message":"该客户有订单，无法删除"})"); },
         Target::Customer, Fate::Refused, false, true},
        {"a refusal at 200", [] { return reply_200(R"({"success":false,"message":"本期已封盘"})"); }, Target::None,
         Fate::Refused, false},
        {"a refusal with advice to refresh the page",
         [] { return reply_200(R"({"success":false,"message":"本期已封盘，请刷新页面"})"); }, Target::None,
         Fate::Refused, false},
        {"a refusal in `error` at 200", [] { return reply_200(R"({"success":false,"error":"本期已封盘"})"); },
         Target::None, Fate::Refused, false},
        {"the order not found, by code and words",
         [] { return http(404, R"({"success":false,"message":"订单不存在","error_code":"NOT_FOUND"})"); }, Target::Order,
         Fate::TargetGone, false, true},
        {"the order not there, in words", [] { return reply_200(R"({"success":false,"message":"订单不存在"})"); },
         Target::Order, Fate::TargetGone, false, true},
        {"the order already undone", [] { return reply_200(R"({"success":false,"message":"该单已撤销"})"); },
         Target::Order, Fate::TargetGone, false, true},
        {"the customer not there", [] { return http(404, R"({"success":false,"message":"客户不存在"})"); },
         Target::Customer, Fate::TargetGone, false, true},
        {"words of the customer are no news of an order", [] { return reply_200(R"({"success":false,"message":"客户不存在"})"); },
         Target::Order, Fate::Refused, false},
        // Answers that never read the key.
        {"a route not deployed", [] { return http(404, R"({"success":false,"message":"接口不存在"})"); }, Target::Order,
         Fate::Unknown, true},
        // A router's or a framework's 404 or 405 in the envelope's shape, in
        // any words, with no code: nothing of the write.
        {"a NOT_FOUND at 404 in no words of the order",
         [] { return http(404, R"({"success":false,"message":"x","error_code":"NOT_FOUND"})"); }, Target::Order,
         Fate::Unknown, true},
        {"a router's 404 Not Found", [] { return http(404, R"({"success":false,"message":"Not Found"})"); },
         Target::None, Fate::Unknown, true},
        {"a router's 404 API not found", [] { return http(404, R"({"success":false,"message":"API not found"})"); },
         Target::Order, Fate::Unknown, true},
        {"a router's 404 请求地址不存在", [] { return http(404, R"({"success":false,"message":"请求地址不存在"})"); },
         Target::Customer, Fate::Unknown, true},
        {"a framework's 405", [] { return http(405, R"({"success":false,"message":"Method Not Allowed"})"); },
         Target::None, Fate::Unknown, true},
        // `success` that is no plain yes or no: unreadable.
        {"success null at 200", [] { return reply_200(R"({"success":null,"message":"处理中"})"); }, Target::None,
         Fate::Unknown, true},
        {"success 2 at 200", [] { return reply_200(R"({"success":2,"message":"处理中"})"); }, Target::Order,
         Fate::Unknown, true},
        {"success an object at 200", [] { return reply_200(R"({"success":{},"message":"处理中"})"); }, Target::None,
         Fate::Unknown, true},
        {"success null at 400", [] { return http(400, R"({"success":null,"message":"参数错误"})"); }, Target::None,
         Fate::Unknown, true},
        {"a route not deployed, to a deletion", [] { return http(404, R"({"success":false,"message":"接口不存在"})"); },
         Target::Customer, Fate::Unknown, true},
        {"the session, with its code",
         [] { return http(401, R"({"success":false,"message":"登录已失效，请重新登录","error_code":"SESSION_INVALID"})"); },
         Target::None, Fate::Unknown, true},
        {"the session, without a code", [] { return http(401, R"({"success":false,"message":"登录已失效"})"); },
         Target::None, Fate::Unknown, true},
        {"a proxy's 403 page", [] { return http(403, "<html><h1>403 Forbidden</h1></html>"); }, Target::None,
         Fate::Unknown, true},
        {"a host's 404 page saying 不存在", [] { return http(404, "<html>您访问的页面不存在</html>"); }, Target::Order,
         Fate::Unknown, true},
        {"a gateway's JSON 404", [] { return http(404, R"({"message":"no Route matched with those values"})"); },
         Target::Customer, Fate::Unknown, true},
        {"a firewall's JSON 400", [] { return http(400, R"({"error":"request blocked"})"); }, Target::None,
         Fate::Unknown, true},
        {"a proxy's JSON 413", [] { return http(413, R"({"message":"Request Entity Too Large"})"); }, Target::None,
         Fate::Unknown, true},
        {"a 503 envelope", [] { return http(503, R"({"success":false,"message":"服务器繁忙"})"); }, Target::None,
         Fate::Unknown, true},
        {"an empty 200", [] { return reply_200(""); }, Target::None, Fate::Unknown, true},
        {"a 200 JSON without success", [] { return reply_200(R"({"message":"订单不存在"})"); }, Target::Order,
         Fate::Unknown, true},
        {"a 200 page", [] { return reply_200("<html>系统维护中</html>"); }, Target::None, Fate::Unknown, true},
        {"the connection cut after the send (or a resend refused)", [] { return transport(K::Other, true); },
         Target::None, Fate::Unknown, true},
        {"no reply in time", [] { return transport(K::Timeout, true); }, Target::None, Fate::Unknown, true},
        {"no connection at all", [] { return transport(K::Connect, false); }, Target::None, Fate::Unknown, false},
        // The program's own checks.
        {"a check before sending", [] { return ApiError(QStringLiteral("下单参数不完整")); }, Target::None, Fate::Own,
         false},
        {"a text that no longer parses", [] { return own_code("SYNC_PARSE_FAILED"); }, Target::None, Fate::Own, false,
         true},
        {"a customer not created yet", [] { return own_code("DEPENDENCY_PENDING"); }, Target::None, Fate::Waits, false},
        {"a creation whose outcome the listing could not tell", [] { return own_code("CREATION_UNSURE", 502); },
         Target::Customer, Fate::Waits, false},
        {"an order that may be held and cannot reach its submit", [] { return own_code("OUTCOME_UNCONFIRMED"); },
         Target::None, Fate::Unknown, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const ApiError e = r.error();
        const write_outcome::Reading out = write_outcome::read(e, true, r.target);
        EXPECT_STREQ(name_of(out.fate), name_of(r.fate)) << e.message().toStdString();
        EXPECT_EQ(out.may_be_held, r.may_be_held);
        EXPECT_EQ(out.final, r.final);
        // Before the write's request went out nothing of it can be held,
        // except what an earlier send may have left there.
        if (e.code() != QLatin1String("OUTCOME_UNCONFIRMED"))
            EXPECT_FALSE(write_outcome::read(e, false, r.target).may_be_held);
        EXPECT_EQ(write_outcome::read(std::make_exception_ptr(e), true, r.target).fate, r.fate);
    }
    EXPECT_EQ(write_outcome::read(std::exception_ptr(), true).fate, Fate::Taken);
}

// A router's or a framework's "missing" (the route, the method, the page)
// speaks of the address, whatever its code and status: for every kind of
// write it settles and refuses nothing. Only the endpoint's own words of the
// write's target do.
TEST(WriteOutcome, ARouteOrMethodMissingSettlesNothingWhateverItsCode) {
    struct Answer {
        const char* what;
        std::function<ApiError()> error;
    };
    const std::vector<Answer> missing = {
        {"404 NOT_FOUND 接口不存在",
         [] { return http(404, R"({"success":false,"message":"接口不存在: x.php","error_code":"NOT_FOUND"})"); }},
        {"405 METHOD_NOT_ALLOWED",
         [] { return http(405, R"({"success":false,"message":"不支持的请求方法: POST","error_code":"METHOD_NOT_ALLOWED"})"); }},
        {"404 投注接口不存在", [] { return http(404, R"({"success":false,"message":"投注接口不存在"})"); }},
        {"404 Not Found", [] { return http(404, R"({"success":false,"message":"Not Found"})"); }},
        {"404 NOT_FOUND Not Found",
         [] { return http(404, R"({"success":false,"message":"Not Found","error_code":"NOT_FOUND"})"); }},
        {"404 NOT_FOUND 路由不存在",
         [] { return http(404, R"({"success":false,"message":"路由不存在","error_code":"NOT_FOUND"})"); }},
        {"404 NOT_FOUND 请求路径错误",
         [] { return http(404, R"({"success":false,"message":"请求路径错误","error_code":"NOT_FOUND"})"); }},
        {"404 NOT_FOUND route",
         [] { return http(404, R"({"success":false,"message":"No route for POST /bets.php","error_code":"NOT_FOUND"})"); }},
        {"400 METHOD_NOT_ALLOWED",
         [] { return http(400, R"({"success":false,"message":"x","error_code":"METHOD_NOT_ALLOWED"})"); }},
        {"200 NOT_FOUND 接口不存在",
         [] { return reply_200(R"({"success":false,"message":"接口不存在","error_code":"NOT_FOUND"})"); }},
        {"200 NOT_FOUND 页面不存在",
         [] { return reply_200(R"({"success":false,"message":"页面不存在","error_code":"NOT_FOUND"})"); }},
        // The words in the envelope's other keys: the message shown is then
        // the operation's own default text.
        {"200 NOT_FOUND 接口不存在 in `error`",
         [] { return reply_200(R"({"success":false,"error":"接口不存在: undo_bet.php","error_code":"NOT_FOUND"})"); }},
        {"200 NOT_FOUND 路由不存在 in `msg`",
         [] { return reply_200(R"({"success":false,"msg":"路由不存在","error_code":"NOT_FOUND"})"); }},
        {"200 an empty message, 接口不存在 in `error`",
         [] { return reply_200(R"({"success":false,"message":"","error":"接口不存在"})"); }},
        {"400 a message, 接口不存在 in `error`",
         [] { return http(400, R"({"success":false,"message":"请求失败","error":"接口不存在"})"); }},
        // A router's Not Found names its path, and the path names the resource.
        {"200 NOT_FOUND Not Found on customers.php",
         [] { return reply_200(R"({"success":false,"message":"Not Found: /api/customers.php","error_code":"NOT_FOUND"})"); }},
        {"400 Not Found on orders/undo",
         [] { return http(400, R"({"success":false,"message":"Not Found: orders/undo","error_code":"NOT_FOUND"})"); }},
        {"200 NOT_FOUND full-width Ｎｏｔ Ｆｏｕｎｄ",
         [] { return reply_200(R"({"success":false,"message":"Ｎｏｔ Ｆｏｕｎｄ","error_code":"NOT_FOUND"})"); }},
        {"400 method_not_allowed in lower case",
         [] { return http(400, R"({"success":false,"message":"x","error_code":"method_not_allowed"})"); }},
        {"200 a host's envelope 您访问的页面走丢了",
         [] { return reply_200(R"({"success":false,"message":"抱歉，您访问的页面走丢了"})"); }},
        // 410: the address is gone for good, as a 404 says it is not there.
        {"410 Gone", [] { return http(410, R"({"success":false,"message":"Gone"})"); }},
        {"410 NOT_FOUND", [] { return http(410, R"({"success":false,"message":"x","error_code":"NOT_FOUND"})"); }},
    };
    for (const Answer& a : missing)
        for (Target t : {Target::None, Target::Order, Target::Customer}) {
            SCOPED_TRACE(std::string(a.what) + " / target " + std::to_string(static_cast<int>(t)));
            const write_outcome::Reading out = write_outcome::read(a.error(), true, t);
            EXPECT_STREQ(name_of(out.fate), "unknown");
            EXPECT_TRUE(out.may_be_held);
            EXPECT_FALSE(out.final);
            EXPECT_FALSE(write_outcome::endpoint_said(out));
            const int status = a.error().status();
            EXPECT_EQ(write_outcome::no_endpoint(std::make_exception_ptr(a.error())),
                      status == 404 || status == 405 || status == 410);
        }
    // The controls: the endpoint's own words of the write's target.
    const struct {
        const char* what;
        ApiError error;
        Target target;
        Fate fate;
    } own[] = {
        {"the undo's own NOT_FOUND 订单不存在",
         http(404, R"({"success":false,"message":"订单不存在","error_code":"NOT_FOUND"})"), Target::Order,
         Fate::TargetGone},
        {"the undo's own 订单不存在 at 200", reply_200(R"({"success":false,"message":"订单不存在","error_code":"NOT_FOUND"})"),
         Target::Order, Fate::TargetGone},
        {"a deletion's 客户不存在", http(404, R"({"success":false,"message":"客户不存在"})"), Target::Customer,
         Fate::TargetGone},
        {"a deletion's NOT_FOUND 客户不存在",
         http(404, R"({"success":false,"message":"客户不存在","error_code":"NOT_FOUND"})"), Target::Customer,
         Fate::TargetGone},
        {"an order's 客户不存在", http(404, R"({"success":false,"message":"客户不存在","error_code":"NOT_FOUND"})"),
         Target::None, Fate::Refused},
        {"the undo's 订单不存在 at 410", http(410, R"({"success":false,"message":"订单不存在"})"), Target::Order,
         Fate::TargetGone},
        {"the undo's 订单不存在 in `error`, beside a message",
         http(400, R"({"success":false,"message":"撤销失败","error":"订单不存在","error_code":"NOT_FOUND"})"), Target::Order,
         Fate::TargetGone},
        {"the undo's own NOT_FOUND, with advice to refresh the page",
         http(404, R"({"success":false,"message":"订单不存在，请刷新页面后重试","error_code":"NOT_FOUND"})"),
         Target::Order, Fate::TargetGone},
        {"a deletion's 客户不存在, with advice to refresh the page",
         reply_200(R"({"success":false,"message":"客户不存在，请刷新页面","error_code":"NOT_FOUND"})"), Target::Customer,
         Fate::TargetGone},
        {"a deletion's 客户不存在 with Not Found beside it",
         reply_200(R"({"success":false,"message":"客户不存在.Not Found","error_code":"NOT_FOUND"})"), Target::Customer,
         Fate::TargetGone},
        {"the undo's Order not found.", reply_200(R"({"success":false,"message":"Order 12 not found.","error_code":"NOT_FOUND"})"),
         Target::Order, Fate::TargetGone},
        {"a deletion's 客户不存在 at 200, in `error`",
         reply_200(R"({"success":false,"error":"客户不存在","error_code":"NOT_FOUND"})"), Target::Customer,
         Fate::TargetGone},
    };
    for (const auto& o : own) {
        SCOPED_TRACE(o.what);
        const write_outcome::Reading out = write_outcome::read(o.error, true, o.target);
        EXPECT_STREQ(name_of(out.fate), name_of(o.fate));
        EXPECT_TRUE(write_outcome::endpoint_said(out));
        EXPECT_TRUE(out.final);
        EXPECT_FALSE(write_outcome::no_endpoint(std::make_exception_ptr(o.error)));
    }
}

// A step of the program's own that fails after the request went out (the
// store, the reading of a reply) leaves the write unknown, not failed.
TEST(WriteOutcome, AFailureOfAnyKindAfterTheRequestLeavesTheWriteUnknown) {
    const auto store_step = std::make_exception_ptr(std::runtime_error("database is locked"));
    const write_outcome::Reading after = write_outcome::read(store_step, true);
    EXPECT_STREQ(name_of(after.fate), "unknown");
    EXPECT_TRUE(after.may_be_held);
    const write_outcome::Reading before = write_outcome::read(store_step, false);
    EXPECT_STREQ(name_of(before.fate), "own");
    EXPECT_FALSE(before.may_be_held);
}

// Only a plain yes or no of `success` is an answer.
TEST(ReplySuccess, OnlyAPlainYesOrNoIsRead) {
    struct Case {
        const char* reply;
        int says;  // 1 yes, 0 no, -1 unreadable
    };
    const Case cases[] = {
        {R"({"success":true})", 1},  {R"({"success":1})", 1},       {R"({"success":" TRUE "})", 1},
        {R"({"success":"1"})", 1},   {R"({"success":false})", 0},   {R"({"success":0})", 0},
        {R"({"success":""})", 0},    {R"({"message":"x"})", 0},     {R"({"success":null})", -1},
        {R"({"success":2})", -1},    {R"({"success":-1})", -1},     {R"({"success":0.5})", -1},
        {R"({"success":"false"})", -1}, {R"({"success":"no"})", -1}, {R"({"success":"0"})", -1},
        {R"({"success":[]})", -1},   {R"({"success":{}})", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const Json reply = Json::parse(c.reply);
        if (c.says < 0) {
            EXPECT_THROW(api_client::reply_succeeded(reply), ApiError);
            EXPECT_FALSE(api_client::is_envelope(reply));
        } else {
            EXPECT_EQ(api_client::reply_succeeded(reply), c.says == 1);
            EXPECT_EQ(api_client::is_envelope(reply), reply.contains("success"));
        }
    }
}

}  // namespace
