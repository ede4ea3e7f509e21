// ApiClient's transport against the server test double over real HTTP on
// 127.0.0.1: request shape, reply handling, failures, time-outs, the permit
// limit, keep-alive and redirects.
#include "services/api_client.h"

#include "app/api_env.h"
#include "tests/services/support_api_error.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using Json = nlohmann::ordered_json;
using testdouble::FakeServer;
using testdouble::RawListener;
using testdouble::Reply;

namespace {

using Clock = std::chrono::steady_clock;

// Qt's toStdString gives UTF-8, so the Chinese texts below are compared byte for byte with the
// UTF-8 literals of this source.
std::string u8(const QString& s) { return s.toStdString(); }
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Uses the steady clock, so a change of the wall clock during a test cannot shift the measured
// time.
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

using testsupport::api_error_of;

// rfind with start position 0 can match only at the front, so this tests the prefix without
// searching the rest; a string shorter than the prefix gives false.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Leaving out `c` keeps connect_timeout unset, which is different from passing a small value: the
// client then works out its own connect bound, as the one-second floor row of the connect time-out
// test checks.
ApiClient::Options with_timeout(double t, std::optional<double> c = std::nullopt) {
    ApiClient::Options o;
    o.timeout = t;
    o.connect_timeout = c;
    return o;
}

// The environment is state of the whole process and one test here switches it to prod. It is reset
// before and after each test, so neither an earlier test nor this one can change the header
// another test expects. Each test also gets a server of its own, with no requests or replies left
// over.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override { api_env::reset_environment_for_tests(); }
    void TearDown() override { api_env::reset_environment_for_tests(); }
    FakeServer server;
};

// ---- request shape ---------------------------------------------------------------

TEST_F(ClientTest, GetSendsTargetAndTheFixedHeaderSetOnly) {
    server.reply("GET", "bets.php", Reply::ok({{"n", 1}}));
    // The base ends in two slashes and the path below starts with two, yet the expected target has
    // one slash between them: the client has to trim both sides when joining.
    ApiClient c(qs(server.api_base() + "//"));
    ApiClient::Options o;
    // The parameters go out in insertion order. Of the four, `skip` is left out because its value
    // is empty, the number 1 becomes plain text, the space in `kw` becomes a plus sign and the
    // Chinese characters become percent-encoded UTF-8.
    o.params = Json::object();
    (*o.params)["date"] = "2026-03-04";
    (*o.params)["kw"] = "张 三";
    (*o.params)["skip"] = "";
    (*o.params)["page"] = 1;
    Json reply = c.get(QStringLiteral("//bets.php"), o);
    EXPECT_EQ(reply, Json({{"success", true}, {"n", 1}}));
    auto reqs = server.requests("bets.php");
    ASSERT_EQ(reqs.size(), 1u);
    const auto& r = reqs[0];
    EXPECT_EQ(r.method, "GET");
    // The whole target is compared as one string, so a change in parameter order, in the escaping
    // or in the dropping of empty values shows up here.
    EXPECT_EQ(r.target, "/api/desktop/bets.php?date=2026-03-04&kw=%E5%BC%A0+%E4%B8%89&page=1");
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("X-Desktop-Environment"), "dev");
    EXPECT_EQ(r.header("X-Desktop-Version"), "2.3.0");
    // header() gives an optional, so these checks ask that the header is absent and not merely
    // empty. This client was built without a token, hence no Authorization.
    EXPECT_FALSE(r.header("Authorization"));
    EXPECT_FALSE(r.header("Content-Type"));
    EXPECT_FALSE(r.header("User-Agent"));
    EXPECT_FALSE(r.header("Expect"));
    EXPECT_TRUE(r.body.empty());
}

TEST_F(ClientTest, BodiesAreEncodedAsTheirKindSays) {
    // The method is a wildcard because the rows below send POST, PUT and DELETE to the same path;
    // the method that really arrived is checked from the recorded request.
    server.on("*", "echo.php", [](const testdouble::RecordedRequest&) { return Reply::ok(); });
    ApiClient c(qs(server.api_base()), QStringLiteral("tok-1"));

    struct Row {
        const char* name;
        QString method;
        std::optional<Json> json_body;
        std::optional<Json> form;
        // The method as the server must receive it. It differs from `method` where a row passes
        // lower case: `post` has to arrive as POST.
        std::string sent_method;
        // nullopt means that no Content-Type header may be sent at all.
        std::optional<std::string> content_type;
        std::string body;
    };
    // The keys z, a, m are deliberately not in alphabetical order: a serializer that sorts them
    // would give a, m, z and fail the comparison.
    Json ordered = Json::object();
    ordered["z"] = "中文";
    ordered["a"] = 1;
    ordered["m"] = Json::array({true, nullptr});
    // The form covers the value conversions: a space turns into a plus sign, null is sent as the
    // word None, and 5.0 keeps its decimal part instead of becoming 5. Unlike an empty query
    // parameter, a null form field is not dropped.
    Json form = Json::object();
    form["b"] = "x y";
    form["a"] = nullptr;
    form["n"] = 5.0;
    const std::vector<Row> rows = {
        {"json keeps key order and raw utf-8", QStringLiteral("POST"), ordered, std::nullopt, "POST",
         "application/json; charset=utf-8", "{\"z\":\"中文\",\"a\":1,\"m\":[true,null]}"},
        {"empty map is still sent", QStringLiteral("POST"), Json::object(), std::nullopt, "POST",
         "application/json; charset=utf-8", "{}"},
        {"json wins over form", QStringLiteral("PUT"), Json({{"k", "v"}}), form, "PUT", "application/json; charset=utf-8",
         "{\"k\":\"v\"}"},
        {"form drops nothing", QStringLiteral("post"), std::nullopt, form, "POST", "application/x-www-form-urlencoded",
         "b=x+y&a=None&n=5.0"},
        {"post without body has no content type", QStringLiteral("POST"), std::nullopt, std::nullopt, "POST",
         std::nullopt, ""},
        {"delete is upper-cased", QStringLiteral("delete"), std::nullopt, std::nullopt, "DELETE", std::nullopt, ""},
    };
    for (const auto& row : rows) {
        // All rows use the same path, so the record is emptied first; otherwise the size check
        // below would count the requests of earlier rows.
        server.clear_requests();
        ApiClient::Options o;
        // Both bodies are copied as the row has them, set or unset. An empty JSON object is a set
        // optional and is sent as {}, while nullopt sends no body.
        o.json_body = row.json_body;
        o.form = row.form;
        c.request(row.method, QStringLiteral("echo.php"), o);
        auto reqs = server.requests("echo.php");
        // An assertion, not an expectation: the checks after it index reqs[0], which must exist.
        ASSERT_EQ(reqs.size(), 1u) << row.name;
        EXPECT_EQ(reqs[0].method, row.sent_method) << row.name;
        EXPECT_EQ(reqs[0].header("Content-Type"), row.content_type) << row.name;
        EXPECT_EQ(reqs[0].body, row.body) << row.name;
        EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-1") << row.name;
    }
}

TEST_F(ClientTest, EnvironmentHeaderIsReadForEveryRequest) {
    server.reply("GET", "x.php", Reply::ok());
    ApiClient c(qs(server.api_base()));
    c.get(QStringLiteral("x.php"));
    // Changed after the client was built and has already sent a request. The second request must
    // carry the new value, so the client may not store the header when it is constructed.
    api_env::set_environment(QStringLiteral("prod"));
    c.get(QStringLiteral("x.php"));
    auto reqs = server.requests("x.php");
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].header("X-Desktop-Environment"), "dev");
    EXPECT_EQ(reqs[1].header("X-Desktop-Environment"), "prod");
    EXPECT_EQ(u8(c.base_url()), server.api_base()) << "the base stays the one the client was built with";
}

// ---- replies -----------------------------------------------------------------------

struct ReplyCase {
    // One reply of the server and what the client must make of it. A row with `result` set expects
    // that object back; a row without one expects an ApiError with the message, status and code
    // given here.
    const char* name;
    Reply reply;
    std::optional<Json> result;  // success
    std::string message;         // else: the error
    // Stays 0 when the failure is not an HTTP error status: a 200 reply whose body is not a JSON
    // object fails with status 0, while a 404 fails with 404.
    int status = 0;
    std::string code;
};

// Shared by the pooled test and the closed-client test, so both paths are held to the same
// outcomes. The closed-client test skips two rows by their name text: renaming one of those here
// means changing it there as well.
std::vector<ReplyCase> reply_cases() {
    // Long enough to show where a text is cut. The page is 473 bytes: 59 before the run of p, 400
    // in it and 14 after. As a 200 reply that is not JSON, only its first 200 bytes go into the
    // message (the 59 and 141 of the run); as a 500 reply the page is the message uncut.
    const std::string html = "<!DOCTYPE html><html><head><title>Oops</title></head><body>" + std::string(400, 'p') +
                             "</body></html>";
    // These bytes are not valid UTF-8, so the row passes only if the body is decoded by the
    // charset named in its Content-Type before it is parsed as JSON.
    Reply gbk = Reply::raw(200, "{\"m\":\"\xD6\xD0\xCE\xC4\"}", "application/json; charset=GBK");
    return {
        {"empty body is an empty object", Reply::raw(200, "", "application/json"), Json::object(), "", 0, ""},
        {"object of success false is returned", Reply::fail("不行"), Json({{"success", false}, {"message", "不行"}}), "", 0,
         ""},
        {"array is not an object", Reply::raw(200, "[1,2]", "application/json"), std::nullopt, "响应格式错误", 0, ""},
        {"html is not json", Reply::raw(200, html, "text/html"), std::nullopt, "响应不是有效 JSON: " + html.substr(0, 200),
         0, ""},
        {"bom before object is not json", Reply::raw(200, "\xEF\xBB\xBF{\"success\":true}", "application/json"),
         std::nullopt, "响应不是有效 JSON: \xEF\xBB\xBF{\"success\":true}", 0, ""},
        {"404 with json error body", Reply::fail("没有这个接口", "NOT_FOUND", 404), std::nullopt, "没有这个接口", 404,
         "NOT_FOUND"},
        {"502 with empty body", Reply::raw(502, "", "text/plain"), std::nullopt, "HTTP 502", 502, ""},
        {"500 with html keeps the page", Reply::raw(500, html, "text/html"), std::nullopt, html, 500, ""},
        {"charset of the reply is used", gbk, Json({{"m", "中文"}}), "", 0, ""},
        {"undecodable bytes are replaced", Reply::raw(200, "{\"m\":\"a\xFF\"}", "application/json"),
         Json({{"m", "a\xEF\xBF\xBD"}}), "", 0, ""},
    };
}

// One client goes through all rows, so a failed row must also leave it usable for the next. Each
// row replaces the reply of the same path before its request.
TEST_F(ClientTest, PooledRepliesBecomeResultsOrErrors) {
    ApiClient c(qs(server.api_base()));
    for (const auto& row : reply_cases()) {
        server.reply("GET", "r.php", row.reply);
        if (row.result) {
            EXPECT_EQ(c.get(QStringLiteral("r.php")), *row.result) << row.name;
        } else {
            ApiError e = api_error_of([&] { c.get(QStringLiteral("r.php")); });
            EXPECT_EQ(u8(e.message()), row.message) << row.name;
            EXPECT_EQ(e.status(), row.status) << row.name;
            EXPECT_EQ(u8(e.code()), row.code) << row.name;
        }
    }
}

TEST_F(ClientTest, RawRequestReturnsEveryStatusWithItsBody) {
    ApiClient c(qs(server.api_base()));
    server.reply("POST", "login.php", Reply::raw(404, "{\"success\":false}", "application/json"));
    // The raw call hands back a 404 as a plain value, where get() and the like turn it into an
    // ApiError. It leaves the judging of the status to its caller.
    auto [body, status] = c._request_raw(QStringLiteral("POST"), QStringLiteral("login.php"));
    EXPECT_EQ(body, "{\"success\":false}");
    EXPECT_EQ(status, 404);
    // The same call is repeated on the closed client, which sends over one-shot connections; the
    // pair returned must not differ between the two paths.
    c.close();
    auto [pbody, pstatus] = c._request_raw(QStringLiteral("POST"), QStringLiteral("login.php"));
    EXPECT_EQ(pbody, "{\"success\":false}");
    EXPECT_EQ(pstatus, 404);
}

TEST_F(ClientTest, ClosedClientSendsOverOneShotConnections) {
    ApiClient c(qs(server.api_base()), QStringLiteral("t"));
    c.close();
    c.close();  // a second close does nothing
    EXPECT_FALSE(c.is_pool_open());
    server.reply("GET", "x.php", Reply::ok({{"v", "中"}}));
    EXPECT_EQ(c.get(QStringLiteral("x.php"))["v"], "中");
    auto r = server.requests("x.php").at(0);
    EXPECT_EQ(r.header("Authorization"), "Bearer t");
    EXPECT_EQ(r.header("Accept"), "application/json");

    for (const auto& row : reply_cases()) {
        // Matched by the row's name text. On a pooled client the first of these bodies is decoded
        // by its charset and the second gets replacement characters; here neither applies.
        if (std::string(row.name) == "charset of the reply is used" ||
            std::string(row.name) == "undecodable bytes are replaced")
            continue;  // success bodies of this path must be UTF-8: below
        server.reply("GET", "r.php", row.reply);
        if (row.result) {
            EXPECT_EQ(c.get(QStringLiteral("r.php")), *row.result) << row.name;
        } else {
            ApiError e = api_error_of([&] { c.get(QStringLiteral("r.php")); });
            EXPECT_EQ(u8(e.message()), row.message) << row.name;
            EXPECT_EQ(e.status(), row.status) << row.name;
        }
    }
    // The same bytes that a pooled client repairs with a replacement character are a request
    // failure on this path, with status 0 although the server answered 200.
    server.reply("GET", "r.php", Reply::raw(200, "{\"m\":\"a\xFF\"}", "application/json"));
    ApiError bad = api_error_of([&] { c.get(QStringLiteral("r.php")); });
    EXPECT_TRUE(starts_with(u8(bad.message()), "网络请求失败: ")) << u8(bad.message());
    EXPECT_EQ(bad.status(), 0);
}

// ---- connection failures -------------------------------------------------------------

TEST(ClientFailureTest, RefusedConnectionHasTheCannotConnectText) {
    // A port on which nothing listens, so the connection is refused at once and the 5 second bound
    // plays no part in the result.
    const int port = testdouble::unused_local_port();
    ApiClient c(qs("http://127.0.0.1:" + std::to_string(port) + "/api/desktop"));
    ApiError e = api_error_of([&] { c.get(QStringLiteral("me.php"), with_timeout(5)); });
    EXPECT_EQ(u8(e.message()), "无法连接服务器，请检查网络（可能需要能访问国外网络）");
    EXPECT_EQ(e.status(), 0);
    EXPECT_TRUE(e.code().isEmpty());

    // On the closed client the same fault has another text: a fixed prefix followed by the reason,
    // where the pooled path shows one fixed sentence. That is why the checks below compare the
    // prefix and then ask for more text after it.
    c.close();
    ApiError p = api_error_of([&] { c.get(QStringLiteral("me.php"), with_timeout(5)); });
    EXPECT_TRUE(starts_with(u8(p.message()), "无法连接服务器: ")) << u8(p.message());
    EXPECT_GT(p.message().size(), QStringLiteral("无法连接服务器: ").size()) << "the reason follows";
}

TEST(ClientFailureTest, ResetInTheMiddleOfTheReplyIsARequestFailure) {
    FakeServer server;
    // The padding makes the body large, so that the reset falls while the reply is still being
    // received and not before or after it.
    Reply r = Reply::json({{"success", true}, {"pad", std::string(20000, 'x')}});
    r.reset_mid_body = true;
    server.reply("GET", "x.php", r);
    ApiClient c(qs(server.api_base()));
    ApiError e = api_error_of([&] { c.get(QStringLiteral("x.php")); });
    EXPECT_TRUE(starts_with(u8(e.message()), "网络请求失败: ")) << u8(e.message());
    EXPECT_GT(e.message().size(), QStringLiteral("网络请求失败: ").size());
    EXPECT_EQ(e.status(), 0);
    EXPECT_EQ(server.request_count("x.php"), 1u) << "never sent twice";

    c.close();
    ApiError p = api_error_of([&] { c.get(QStringLiteral("x.php")); });
    EXPECT_TRUE(starts_with(u8(p.message()), "网络请求失败: ")) << u8(p.message());
    // The record is not cleared between the two halves, so 2 means one request from the pooled
    // client and one from the closed one: neither sent its request again.
    EXPECT_EQ(server.request_count("x.php"), 2u);
}

// Measures how long a connect that gets no answer is allowed to take. The lower limits show that
// the client really waited for its bound, the upper ones that it did not fall back to a longer
// one.
TEST(ClientFailureTest, ConnectTimeOutIsTheCallersBoundNotTheDefault) {
    testdouble::BlackholeListener hole;
    ApiClient c(qs(hole.api_base()));
    struct Row {
        const char* name;
        double timeout;
        std::optional<double> connect;
        double low, high;
    };
    // In the first row the connect bound of 1.3 s applies and the 60 s read bound does not, so the
    // call ends between 1.2 and 3 s. In the second no connect bound is given and the read bound is
    // 0.5 s; the derived bound is raised to 1 s, hence at least 0.9 s.
    const std::vector<Row> rows = {
        {"given connect bound", 60, 1.3, 1.2, 3.0},
        {"floor of one second", 0.5, std::nullopt, 0.9, 2.5},
    };
    for (const auto& row : rows) {
        const auto t0 = Clock::now();
        ApiError e = api_error_of([&] { c.get(QStringLiteral("me.php"), with_timeout(row.timeout, row.connect)); });
        const double took = seconds_since(t0);
        EXPECT_EQ(u8(e.message()), "连接服务器超时，请稍后重试") << row.name;
        EXPECT_GE(took, row.low) << row.name;
        EXPECT_LT(took, row.high) << row.name;
    }
    // A closed client's one time-out bounds connecting too.
    c.close();
    const auto t0 = Clock::now();
    // The connect bound of 0.1 s is given but not used: the closed client waits for its single
    // time-out of 1 s, so the call must take at least 0.9 s.
    ApiError p = api_error_of([&] { c.get(QStringLiteral("me.php"), with_timeout(1.0, 0.1)); });
    EXPECT_TRUE(starts_with(u8(p.message()), "无法连接服务器: ")) << u8(p.message());
    EXPECT_GE(seconds_since(t0), 0.9);
    EXPECT_LT(seconds_since(t0), 2.5);
}

TEST(ClientFailureTest, StalledReplyFailsWithinTheReadBound) {
    // Accepts the connection but never answers, so connecting succeeds and only the read bound can
    // end the call.
    testdouble::SilentListener silent;
    ApiClient c(qs(silent.api_base()));
    auto t0 = Clock::now();
    ApiError e = api_error_of([&] { c.get(QStringLiteral("me.php"), with_timeout(0.4)); });
    double took = seconds_since(t0);
    EXPECT_EQ(u8(e.message()), "连接服务器超时，请稍后重试");
    EXPECT_GE(took, 0.35);
    EXPECT_LT(took, 1.5);
    // One accepted connection shows that the client did not try again after the time-out. This is
    // read before the closed client below makes a connection of its own.
    EXPECT_EQ(silent.accepted(), 1);

    c.close();
    t0 = Clock::now();
    ApiError p = api_error_of([&] { c.get(QStringLiteral("me.php"), with_timeout(0.4)); });
    took = seconds_since(t0);
    // The closed client files a stalled reply under request failures, unlike its connect time-out,
    // which has the cannot-connect prefix. The pooled client uses one text for both.
    EXPECT_TRUE(starts_with(u8(p.message()), "网络请求失败: ")) << u8(p.message());
    EXPECT_GE(took, 0.35);
    EXPECT_LT(took, 1.5);
}

TEST(ClientFailureTest, StallInTheMiddleOfTheBodyFailsButSlowProgressDoesNot) {
    // Headers and half the body, then nothing while the connection stays open.
    RawListener half([](int fd) {
        std::string req;
        if (!RawListener::recv_until(fd, "\r\n\r\n", req)) return;
        // Announces 40 bytes and sends 11 of them, so the client has to go on waiting for the
        // other 29 and cannot take the reply as complete.
        RawListener::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n{\"success\":");
        // Holds the connection open without sending more. If the handler returned here, the client
        // could see a closed connection instead of a stall, which is another failure with another
        // text.
        RawListener::drain(fd);
    });
    ApiClient c(qs(half.api_base()));
    auto t0 = Clock::now();
    ApiError e = api_error_of([&] { c.get(QStringLiteral("x.php"), with_timeout(0.4)); });
    EXPECT_EQ(u8(e.message()), "连接服务器超时，请稍后重试");
    EXPECT_LT(seconds_since(t0), 1.5);

    // A reply that trickles in for longer than the bound, each piece within it.
    RawListener slow([](int fd) {
        std::string req;
        if (!RawListener::recv_until(fd, "\r\n\r\n", req)) return;
        // The body is 26 bytes, sent one at a time with 40 ms before each, so it takes about 1.04
        // s. That is well over the 0.4 s bound, while no single gap comes near it: the bound
        // limits the silence between pieces, not the whole transfer.
        const std::string body = "{\"success\":true,\"n\":12345}";
        RawListener::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n");
        for (char ch : body) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            RawListener::send_all(fd, std::string(1, ch));
        }
        RawListener::drain(fd);
    });
    ApiClient s(qs(slow.api_base()));
    t0 = Clock::now();
    EXPECT_EQ(s.get(QStringLiteral("x.php"), with_timeout(0.4))["n"], 12345);
    EXPECT_GT(seconds_since(t0), 0.6) << "the whole reply took longer than the read bound";
}

// ---- permits -----------------------------------------------------------------------------

TEST(ClientConcurrencyTest, AtMostFiveRequestsOnTheWireAcrossClients) {
    FakeServer server;
    server.on("GET", "slow.php", [](const testdouble::RecordedRequest&) {
        // Holds each request long enough for the others to pile up behind it; with an instant
        // reply the peak might never reach the limit and the exact comparison below would fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        return Reply::ok();
    });
    ApiClient a(qs(server.api_base()));
    ApiClient b(qs(server.api_base()));
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 20; ++i)
        threads.emplace_back([&, i] {
            // Odd numbers use one client and even ones the other, ten requests each. If the limit
            // were kept per client, up to ten could be on the wire together; a peak of exactly 5
            // shows that both draw on the same permits.
            ApiClient& c = i % 2 ? a : b;
            if (c.get(QStringLiteral("slow.php"))["success"] == true) ++ok;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 20);
    EXPECT_EQ(server.peak_in_flight(), 5);
}

TEST(ClientConcurrencyTest, FailedRequestsGiveTheirPermitsBack) {
    FakeServer server;
    ApiClient c(qs(server.api_base()));
    // Three servers stand for the ways a request can fail: a refused connection, a stalled reply,
    // and replies that arrive but are errors. Each way leaves the client code by a different
    // route, and each has to release its permit.
    const int dead_port = testdouble::unused_local_port();
    ApiClient dead(qs("http://127.0.0.1:" + std::to_string(dead_port)));
    testdouble::SilentListener silent;
    ApiClient stalled(qs(silent.api_base()));
    server.reply("GET", "bad.php", Reply::raw(200, "not json", "text/plain"));
    server.reply("GET", "err.php", Reply::fail("x", "", 500));
    // Two rounds of four failures make eight, more than the five permits there are. If each
    // failure kept its permit, they would run out during the second round.
    for (int i = 0; i < 2; ++i) {
        EXPECT_THROW(dead.get(QStringLiteral("x.php")), ApiError);
        EXPECT_THROW(c.get(QStringLiteral("bad.php")), ApiError);
        EXPECT_THROW(c.get(QStringLiteral("err.php")), ApiError);
        EXPECT_THROW(stalled.get(QStringLiteral("x.php"), with_timeout(0.2)), ApiError);
    }
    server.on("GET", "slow.php", [](const testdouble::RecordedRequest&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return Reply::ok();
    });
    // The peak so far belongs to the failing requests above; it is reset so that the check sees
    // only the five slow ones.
    server.reset_peak();
    const auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < 5; ++i) threads.emplace_back([&] { c.get(QStringLiteral("slow.php")); });
    for (auto& t : threads) t.join();
    // This is the check that notices a single lost permit: with four left, the requests would run
    // in two waves of 150 ms, about 0.3 s, which still passes the time limit below.
    EXPECT_EQ(server.peak_in_flight(), 5) << "all five permits are free again";
    EXPECT_LT(seconds_since(t0), 0.6);
}

TEST(ClientConcurrencyTest, ClosingWhileRequestsRunDoesNotBreakThem) {
    FakeServer server;
    server.on("GET", "slow.php", [](const testdouble::RecordedRequest&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return Reply::ok();
    });
    ApiClient c(qs(server.api_base()));
    std::atomic<int> ok{0}, failed{0};
    std::vector<std::thread> threads;
    // Four threads stay under the limit of five permits, so none of them waits for a permit and
    // all can be on the wire when the client is closed.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            try {
                c.get(QStringLiteral("slow.php"));
                ++ok;
            } catch (const ApiError&) {
                // Failures are counted instead of thrown on, since an exception leaving a thread
                // function would end the whole test program.
                ++failed;
            }
        });
    // The replies take 150 ms, so closing after 50 ms falls in the middle of the requests. Both
    // figures matter together: a pause as long as the reply would close an idle client and test
    // nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.close();
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load() + failed.load(), 4);
    EXPECT_EQ(ok.load(), 4) << "a request in flight keeps the pool it started with";
    // The closed client still works for new requests, which now go over one-shot connections.
    EXPECT_EQ(c.get(QStringLiteral("slow.php"))["success"], true);
}

// ---- keep-alive ------------------------------------------------------------------------------

TEST(ClientPoolTest, SequentialCallsShareOneConnectionUntilClosed) {
    FakeServer server;
    server.reply("GET", "x.php", Reply::ok());
    ApiClient c(qs(server.api_base()), QStringLiteral("tok"));
    for (int i = 0; i < 8; ++i) c.get(QStringLiteral("x.php"));
    EXPECT_EQ(server.connection_count(), 1u);

    // Clearing also starts the connection count again, as the figures show: one connection was
    // counted above, and four closed-client calls then give 4, not 5.
    server.clear_requests();
    c.close();
    for (int i = 0; i < 4; ++i) c.get(QStringLiteral("x.php"));
    EXPECT_EQ(server.connection_count(), 4u);

    // logout opens the pool again.
    server.reply("POST", "logout.php", Reply::ok());
    // The request to log out goes out before the record is cleared below, so its own connection is
    // not part of the last count.
    c.logout();
    EXPECT_TRUE(c.is_pool_open());
    server.clear_requests();
    for (int i = 0; i < 4; ++i) c.get(QStringLiteral("x.php"));
    EXPECT_EQ(server.connection_count(), 1u);
}

// Also run under ThreadSanitizer (see CONTRIBUTING): no connection is shared
// between two threads' transfers.
TEST(ClientPoolTest, ConcurrentRequestsKeepTheirConnectionsAlive) {
    FakeServer server;
    server.on("GET", "x.php", [](const testdouble::RecordedRequest&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Reply::ok();
    });
    ApiClient c(qs(server.api_base()));
    std::atomic<int> ok{0};
    // A starting gate: the threads wait until all five have arrived and only then send, so that
    // their requests overlap instead of running one after another as the threads are created.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 5; ++t)
        threads.emplace_back([&] {
            ++ready;
            while (ready.load() < 5) std::this_thread::yield();
            for (int i = 0; i < 4; ++i)
                if (c.get(QStringLiteral("x.php"))["success"] == true) ++ok;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 20);
    EXPECT_EQ(server.request_count("x.php"), 20u);
    // An upper limit and not an exact number, because a thread may find a connection already given
    // back by another and then no new one is opened.
    EXPECT_LE(server.connection_count(), 5u) << "no more connections than requests at once";

    // Later requests from other threads go over the same connections.
    std::thread([&] { c.get(QStringLiteral("x.php")); }).join();
    c.get(QStringLiteral("x.php"));
    EXPECT_LE(server.connection_count(), 5u);
    // The 20 requests of the five threads and the two sent after them.
    EXPECT_EQ(server.request_count("x.php"), 22u);
}

TEST(ClientPoolTest, AtMostTenTransfersWaitIdle) {
    FakeServer server;
    std::atomic<int> arrived{0};
    // Holds each reply back until all twelve requests have arrived, so that no transfer can be
    // given back and reused early and twelve separate ones are in use. The 5 second deadline keeps
    // the handler from waiting for good if one of them never comes.
    server.on("GET", "x.php", [&](const testdouble::RecordedRequest&) {
        ++arrived;
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (arrived.load() < 12 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return Reply::ok();
    });
    // The pool is used directly through perform(), not through ApiClient: its limit of five
    // requests at once would keep twelve from ever being on the wire together.
    http_transport::Pool pool;
    http_transport::Request req;
    req.method = "GET";
    req.url = server.api_base() + "/x.php";
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 12; ++t) {
        threads.emplace_back([&] {
            if (http_transport::perform(req, http_transport::Timeouts{5, 10}, &pool).status == 200) ++ok;
        });
        // The double's listen backlog is short: twelve connects at once would wait for SYN retries.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 12);
    EXPECT_EQ(arrived.load(), 12) << "all twelve were on the wire at once";
    // Twelve transfers come back to the pool and it keeps only kMaxIdle of them; the surplus is
    // not held for reuse.
    EXPECT_EQ(pool.idle_count(), http_transport::Pool::kMaxIdle);
}

// A kept-alive connection that closes (or resets) after the server acted on a
// request and before any reply byte: libcurl would send the request once more
// on a new connection by itself. Only reads go twice; every write, one under
// an idempotency key included, fails as one of unknown outcome, so that its
// caller never reads the second send's answer as the only one.
TEST(ClientPoolTest, OnlyReadsAreSentAgainAfterAKeptConnectionDrops) {
    struct Case {
        const char* method;
        bool keyed;
        // Whether the dropped request may reach the server twice. When false, the caller must get
        // an error instead.
        bool sent_again;
    } cases[] = {
        {"GET", false, true},   {"POST", true, false},  {"POST", false, false},
        {"PUT", false, false},  {"DELETE", false, false},
    };
    for (const auto how : {testdouble::DropRelay::Drop::Close, testdouble::DropRelay::Drop::Reset}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.method) + (c.keyed ? " keyed" : "") +
                         (how == testdouble::DropRelay::Drop::Reset ? " reset" : " closed"));
            FakeServer server;
            server.reply("*", "x.php", Reply::ok({{"n", 1}}));
            testdouble::DropRelay relay(server.port());
            ApiClient client(qs(relay.api_base()));
            client.get(QStringLiteral("x.php"));  // the connection the next request reuses
            // Set up after the first request, which has to pass undisturbed to leave a kept
            // connection. In the GET case the two requests look the same, so setting it up earlier
            // would hit the wrong one.
            relay.drop_reply_of(std::string(c.method) + " /api/desktop/x.php", how);
            server.clear_requests();
            ApiClient::Options o;
            if (std::string(c.method) != "GET") o.json_body = Json{{"name", "张三"}};
            // Writes into the body made on the line before, so a keyed row must not be a GET:
            // there json_body is empty and may not be dereferenced.
            if (c.keyed) (*o.json_body)["idempotency_key"] = "k-1";
            std::optional<ApiError> failed;
            try {
                client.request(QString::fromLatin1(c.method), QStringLiteral("x.php"), o);
            } catch (const ApiError& e) {
                failed = e;
            }
            EXPECT_EQ(relay.dropped(), 1);
            // The server has already handled the request whose reply is dropped, so that one
            // counts too: a read that is sent again gives 2, a write 1.
            EXPECT_EQ(server.request_count("x.php"), c.sent_again ? 2u : 1u);
            EXPECT_EQ(failed.has_value(), !c.sent_again);
            if (failed) {
                EXPECT_FALSE(u8(failed->message()).empty());
                EXPECT_TRUE(api_client::sent_without_reply(*failed)) << "the server may have done it";
            }
            // The pool goes on as before.
            EXPECT_EQ(client.get(QStringLiteral("x.php"))["n"], 1);
        }
    }
}

// A pooled transfer keeps its shared options between requests: nothing of
// one request's method, body, headers or path handling reaches the next.
TEST(ClientPoolTest, OneKeptTransferCarriesNothingOfARequestIntoTheNext) {
    // The order of the calls matters. Requests with a body are followed by ones without, and a
    // JSON body is later followed by a form, so a body, a content type or a method left set on the
    // kept transfer would turn up in the next record.
    FakeServer server;
    server.reply("*", "x.php", Reply::ok());
    ApiClient c(qs(server.api_base()), QStringLiteral("tok"));
    ApiClient::Options json;
    json.json_body = Json{{"a", 1}};
    ApiClient::Options form;
    form.form = Json{{"b", "2"}};
    c.post(QStringLiteral("x.php"), json);
    c.get(QStringLiteral("x.php"));
    c.delete_(QStringLiteral("x.php"));
    c.put(QStringLiteral("x.php"), form);
    c.get(QStringLiteral("x.php"));
    c.post(QStringLiteral("x.php"));
    c.delete_(QStringLiteral("x.php"));
    const auto reqs = server.requests("x.php");
    ASSERT_EQ(reqs.size(), 7u);
    struct Expect {
        const char* method;
        const char* body;
        const char* content_type;  // "" for none
    } expect[] = {{"POST", R"({"a":1})", "application/json; charset=utf-8"},
                  {"GET", "", ""},
                  {"DELETE", "", ""},
                  {"PUT", "b=2", "application/x-www-form-urlencoded"},
                  {"GET", "", ""},
                  {"POST", "", ""},
                  {"DELETE", "", ""}};
    for (std::size_t i = 0; i < reqs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reqs[i].method, expect[i].method);
        EXPECT_EQ(reqs[i].body, expect[i].body);
        // value_or makes a missing header and an empty one equal here; the table therefore writes
        // "" where no content type is expected.
        EXPECT_EQ(reqs[i].header("Content-Type").value_or(""), expect[i].content_type);
        EXPECT_EQ(reqs[i].header("Authorization").value_or(""), "Bearer tok");
    }
    // All seven requests used one connection. Without this check the test could pass merely
    // because each request had a fresh transfer with nothing to carry over.
    EXPECT_EQ(server.connection_count(), 1u);
    // A new token changes the headers of the next request only.
    c.set_token(QStringLiteral("other"));
    c.get(QStringLiteral("x.php"));
    EXPECT_EQ(server.requests("x.php").back().header("Authorization").value_or(""), "Bearer other");
}

// ---- redirects ---------------------------------------------------------------------------------

Reply redirect_to(int status, const std::string& location) {
    Reply r = Reply::raw(status, "", "text/plain");
    r.headers.emplace_back("Location", location);
    return r;
}

// A read follows a redirect only on the API's own origin (scheme, host,
// port), with its token; one to another host or port is no answer, whatever
// that host would say: the read fails with words saying so, and nothing
// reaches the other host.
TEST(ClientRedirectTest, AReadFollowsARedirectOnlyOnTheApisOwnOrigin) {
    FakeServer home, other;
    home.reply("GET", "moved.php", redirect_to(302, "/api/desktop/here.php"));
    home.reply("GET", "full.php", redirect_to(301, home.api_base() + "/here.php"));
    home.reply("GET", "here.php", Reply::ok({{"where", "home"}}));
    home.reply("GET", "away.php", redirect_to(302, other.api_base() + "/there.php"));
    home.reply("GET", "byname.php", redirect_to(301, "http://localhost:" + std::to_string(home.port()) + "/api/desktop/here.php"));
    // The first step stays on the own origin and is followed; the second leads to the other host.
    // It must fail, which shows that each step is checked and not just the first.
    home.reply("GET", "chain.php", redirect_to(307, "/api/desktop/away.php"));
    other.reply("GET", "there.php", Reply::ok({{"where", "other"}}));

    for (bool open : {true, false}) {
        SCOPED_TRACE(open ? "pool open" : "pool closed");
        home.clear_requests();
        other.clear_requests();
        ApiClient c(qs(home.api_base()), QStringLiteral("secret"));
        if (!open) c.close();
        EXPECT_EQ(c.get(QStringLiteral("moved.php"))["where"], "home");
        EXPECT_EQ(c.get(QStringLiteral("full.php"))["where"], "home");
        for (const auto& r : home.requests("here.php")) EXPECT_EQ(r.header("Authorization"), "Bearer secret");
        for (const char* ep : {"away.php", "byname.php", "chain.php"}) {
            const ApiError e = api_error_of([&] { c.get(QString::fromLatin1(ep)); });
            EXPECT_TRUE(starts_with(u8(e.message()), "网络请求失败: 服务器把请求转到了其他地址")) << ep << ": " << u8(e.message());
            EXPECT_EQ(e.status(), 0) << ep;
        }
        // Only moved.php and full.php may end there. A third request would come from byname.php,
        // which points at this same server under its other name.
        EXPECT_EQ(home.requests("here.php").size(), 2u) << "the other host name was followed";
        EXPECT_TRUE(other.requests().empty());
    }
}

// A write follows only a 307 or 308 on its own origin, with its method and
// body; any other redirect of it is a send without an answer (the GET it
// would make says nothing of the write), and nothing of it reaches another
// host. A GET follows any redirect on its own origin, and none elsewhere.
TEST(ClientRedirectTest, AWriteIsAnsweredOnlyByItsOwnRequest) {
    FakeServer server, other;
    // Both servers answer the target path with success and the method they saw, so a redirect
    // followed wrongly would come back as a good reply and be noticed, instead of failing for lack
    // of a page.
    for (FakeServer* s : {&server, &other})
        s->on("*", "target.php", [](const testdouble::RecordedRequest& r) { return Reply::ok({{"m", r.method}}); });
    struct Row {
        const char* method;
        int status;
        bool to_other_host;
        // Whether the client may go on to the target. Otherwise the call must fail as sent without
        // a reply, and neither server may see the target asked for.
        bool followed;
    };
    const Row rows[] = {
        {"POST", 301, false, false}, {"POST", 302, false, false}, {"POST", 303, false, false},
        {"PUT", 303, false, false},  {"DELETE", 303, false, false}, {"PUT", 301, false, false},
        {"POST", 307, false, true},  {"POST", 308, false, true},  {"PUT", 307, false, true},
        {"DELETE", 308, false, true}, {"POST", 307, true, false}, {"POST", 308, true, false},
        {"GET", 303, false, true},   {"GET", 301, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.method) + " " + std::to_string(r.status) + (r.to_other_host ? " to another host" : ""));
        server.clear_requests();
        other.clear_requests();
        const std::string location = (r.to_other_host ? other.api_base() : std::string("/api/desktop")) + "/target.php";
        server.reply(r.method, "moved.php", redirect_to(r.status, location));
        ApiClient c(qs(server.api_base()), QStringLiteral("secret"));
        ApiClient::Options o;
        const bool write = std::string(r.method) != "GET";
        // The body carries an idempotency key on purpose: even with one, a write is not followed
        // on 301, 302 or 303, nor to another host.
        if (write) o.json_body = Json({{"a", 1}, {"idempotency_key", "k1"}});
        FakeServer& there = r.to_other_host ? other : server;
        if (r.followed) {
            const Json reply = c.request(QString::fromLatin1(r.method), QStringLiteral("moved.php"), o);
            // The target echoes the method it received, so this shows that a followed 307 or 308
            // kept POST, PUT or DELETE and did not turn into a GET.
            EXPECT_EQ(reply["m"], write ? r.method : "GET");
            const auto t = there.requests("target.php");
            ASSERT_EQ(t.size(), 1u);
            if (write) {
                EXPECT_EQ(t[0].body, R"({"a":1,"idempotency_key":"k1"})");
                EXPECT_EQ(t[0].header("Content-Type"), "application/json; charset=utf-8");
                EXPECT_EQ(t[0].header("Authorization"), "Bearer secret");
            }
            continue;
        }
        try {
            c.request(QString::fromLatin1(r.method), QStringLiteral("moved.php"), o);
            ADD_FAILURE() << "the redirect was taken for the answer";
        } catch (const ApiError& e) {
            EXPECT_TRUE(api_client::sent_without_reply(e)) << e.message().toStdString();
        }
        EXPECT_TRUE(server.requests("target.php").empty());
        EXPECT_TRUE(other.requests().empty());
        // The first request was sent once: a redirect that is not followed does not make the
        // client try the write again.
        EXPECT_EQ(server.requests("moved.php").size(), 1u);
    }
}

TEST(ClientRedirectTest, LoopsAndOtherSchemesAreRequestFailures) {
    FakeServer server;
    server.reply("GET", "loop.php", redirect_to(302, "/api/desktop/loop.php"));
    server.reply("GET", "ftp.php", redirect_to(302, "ftp://127.0.0.1/file"));
    // A client that followed this would read a file of the local machine and treat it as the
    // server's reply. It has to fail like the ftp one, as a request failure with status 0.
    server.reply("GET", "file.php", redirect_to(302, "file:///etc/passwd"));
    ApiClient c(qs(server.api_base()));
    for (const char* ep : {"loop.php", "ftp.php", "file.php"}) {
        ApiError e = api_error_of([&] { c.get(QString::fromLatin1(ep)); });
        EXPECT_TRUE(starts_with(u8(e.message()), "网络请求失败: ")) << ep << ": " << u8(e.message());
        EXPECT_EQ(e.status(), 0) << ep;
    }
    // The first request plus one for each redirect followed; the redirect after that is the one
    // refused.
    EXPECT_EQ(server.request_count("loop.php"), static_cast<std::size_t>(http_transport::kMaxRedirects + 1));
}

// ---- TLS ---------------------------------------------------------------------------------------

class TlsTest : public ::testing::Test {
protected:
    // The two bundle settings belong to the process and outlive the test's clients, so they are
    // put back here; otherwise a later test would trust this test's certificate.
    void TearDown() override {
        http_transport::set_pooled_ca_bundle_for_tests("");
        http_transport::set_system_ca_bundle_for_tests("");
    }
    // Must stay declared before `tls`: members are initialised in the order of their declaration,
    // and the certificate files are written into this folder.
    testsupport::TempDir dir;
    testdouble::TlsFiles tls = testdouble::make_test_certificate(dir.path().string());
};

TEST_F(TlsTest, PooledAndPlainPathsVerifyAgainstTheirOwnTrustStores) {
    FakeServer https(tls);
    https.reply("GET", "x.php", Reply::ok({{"tls", true}}));
    ApiClient c(qs(https.api_base()));
    ASSERT_EQ(https.api_base().rfind("https://127.0.0.1:", 0), 0u);

    // No bundle has been set yet, so the test certificate is unknown. The user reads the same
    // sentence as for a refused connection.
    ApiError untrusted = api_error_of([&] { c.get(QStringLiteral("x.php"), with_timeout(5)); });
    EXPECT_EQ(u8(untrusted.message()), "无法连接服务器，请检查网络（可能需要能访问国外网络）");
    // The check of the certificate fails before any HTTP is sent, so the server has no request on
    // record, and with it no header or token.
    EXPECT_EQ(https.request_count("x.php"), 0u);

    http_transport::set_pooled_ca_bundle_for_tests(tls.cert_pem);
    // Cleared so that the connection count below leaves out the failed attempt above.
    https.clear_requests();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.get(QStringLiteral("x.php"))["tls"], true);
    EXPECT_EQ(https.connection_count(), 1u) << "one TLS connection kept alive";

    // A closed client does not use the program's bundle but the system's store.
    c.close();
    // The pooled bundle is still set and holds the right certificate, yet this fails: the two
    // paths keep separate trust stores, and each needs its own setting.
    ApiError plain = api_error_of([&] { c.get(QStringLiteral("x.php"), with_timeout(5)); });
    EXPECT_TRUE(starts_with(u8(plain.message()), "无法连接服务器: ")) << u8(plain.message());
    http_transport::set_system_ca_bundle_for_tests(tls.cert_pem);
    EXPECT_EQ(c.get(QStringLiteral("x.php"))["tls"], true);

    // The hand-written upload goes over TLS too.
    https.reply("POST", "upload.php", Reply::ok({{"url", "u"}}));
    const auto file = dir.path() / "a.png";
    testsupport::write_file(file, std::string(3000, 'z'));
    // The client is closed at this point, so the upload depends on the system bundle set above and
    // not on the pooled one.
    EXPECT_EQ(c.upload_file(QStringLiteral("upload.php"), QString::fromStdString(file.string()))["url"], "u");
    auto parts = https.requests("upload.php").at(0).parts;
    ASSERT_EQ(parts.size(), 1u);
    // The local file is called a.png. The part is sent under the name file.png, so the name from
    // the user's disk does not reach the server.
    EXPECT_EQ(parts[0].filename, "file.png");
    EXPECT_EQ(parts[0].content, std::string(3000, 'z'));
}

TEST_F(TlsTest, BundleSetAfterTheFirstRequestIsTheOneUsed) {
    testsupport::TempDir other_dir;
    // A second certificate that does not vouch for the server; trusting only this one must make
    // the connection fail.
    const testdouble::TlsFiles other = testdouble::make_test_certificate(other_dir.path().string());
    FakeServer https(tls);
    https.reply("GET", "x.php", Reply::ok());
    ApiClient c(qs(https.api_base()));
    http_transport::set_pooled_ca_bundle_for_tests(tls.cert_pem);
    EXPECT_EQ(c.get(QStringLiteral("x.php"))["success"], true);

    // The kept connection was verified against the old bundle: not reused.
    http_transport::set_pooled_ca_bundle_for_tests(other.cert_pem);
    ApiError e = api_error_of([&] { c.get(QStringLiteral("x.php"), with_timeout(5)); });
    EXPECT_EQ(u8(e.message()), "无法连接服务器，请检查网络（可能需要能访问国外网络）");
    // Still the one request from before the change. Had the kept connection been reused, the
    // request would have gone through and been counted.
    EXPECT_EQ(https.request_count("x.php"), 1u);

    http_transport::set_pooled_ca_bundle_for_tests(tls.cert_pem);
    EXPECT_EQ(c.get(QStringLiteral("x.php"))["success"], true);
}

// A downgrade to plain HTTP is another origin: not followed, the plain
// host asked nothing; a redirect on the https origin is, with the token.
TEST_F(TlsTest, DowngradeToPlainHttpIsNotFollowed) {
    http_transport::set_pooled_ca_bundle_for_tests(tls.cert_pem);
    FakeServer https(tls), http;
    https.reply("GET", "down.php", redirect_to(302, http.api_base() + "/there.php"));
    https.reply("GET", "same.php", redirect_to(302, "https://127.0.0.1:" + std::to_string(https.port()) + "/api/desktop/here.php"));
    https.reply("GET", "here.php", Reply::ok({{"where", "https"}}));
    http.reply("GET", "there.php", Reply::ok({{"where", "http"}}));
    ApiClient c(qs(https.api_base()), QStringLiteral("secret"));
    EXPECT_EQ(c.get(QStringLiteral("same.php"))["where"], "https");
    EXPECT_EQ(https.requests("here.php").at(0).header("Authorization"), "Bearer secret");
    const ApiError e = api_error_of([&] { c.get(QStringLiteral("down.php")); });
    // The full text is compared here, with the status that carried the redirect, so that a
    // downgrade is reported as a redirect that was not followed and not as a TLS or connection
    // fault.
    EXPECT_EQ(u8(e.message()), "网络请求失败: 服务器把请求转到了其他地址（HTTP 302），未跟随");
    EXPECT_TRUE(http.requests().empty());
}

// ---- what the user reads of each failure ------------------------------------------------------

// Every failure the transport and the client can put on screen reads in the
// program's own Chinese words, on the pooled path and on a closed client's
// one-shot connection; the library's English stays in the log.
TEST_F(TlsTest, EachFailureReadsInTheProgramsOwnWords) {
    const std::string kNoConnection = "无法连接服务器，请检查网络（可能需要能访问国外网络）";
    const std::string kTimeout = "连接服务器超时，请稍后重试";
    // Built from the same constant the transport uses, so changing the limit does not break this
    // text.
    const std::string redirects = "网络请求失败: 重定向次数过多（超过 " + std::to_string(http_transport::kMaxRedirects) + " 次）";
    // Each case serves its fault and makes one request of `c`; pooled, then closed.
    struct Case {
        const char* name;
        // Runs the fault once and gives back the error it raised. Each call builds its own server
        // and client, so the cases do not depend on each other or on their order.
        std::function<ApiError(bool closed)> fail;
        std::string pooled, plain;
    };
    // `before` runs while the pool is still open and the client is closed only after it, so it can
    // leave a kept connection behind; `call` replaces the default GET. A call that needs its own
    // time-out, method or body goes there.
    auto request_of = [](const std::string& base, bool closed, const std::function<void(ApiClient&)>& before = {},
                         const std::function<void(ApiClient&)>& call = {}) {
        ApiClient c(qs(base));
        if (before) before(c);
        if (closed) c.close();
        return api_error_of([&] {
            if (call) call(c);
            else c.get(QStringLiteral("x.php"), with_timeout(5));
        });
    };
    const std::vector<Case> cases = {
        {"connection refused",
         [&](bool closed) {
             return request_of("http://127.0.0.1:" + std::to_string(testdouble::unused_local_port()) + "/api/desktop",
                               closed);
         },
         kNoConnection, "无法连接服务器: 服务器拒绝连接"},
        {"connect time-out",
         [&](bool closed) {
             testdouble::BlackholeListener hole;
             // The two bounds tell the paths apart: the pooled client gives up connecting after
             // 0.1 s, the closed one after its single time-out of 1 s.
             return request_of(hole.api_base(), closed, {},
                               [](ApiClient& c) { c.get(QStringLiteral("x.php"), with_timeout(1.0, 0.1)); });
         },
         kTimeout, "无法连接服务器: 连接服务器超时"},
        {"no reply within the read bound",
         [&](bool closed) {
             testdouble::SilentListener silent;
             return request_of(silent.api_base(), closed, {},
                               [](ApiClient& c) { c.get(QStringLiteral("x.php"), with_timeout(0.4)); });
         },
         kTimeout, "网络请求失败: 服务器 0.4 秒无回复"},
        {"closed before any reply",
         [&](bool closed) {
             RawListener shut([](int fd) {
                 std::string req;
                 // The request is read to its end before the connection goes, so the fault is a
                 // missing reply and not a failed send.
                 RawListener::recv_until(fd, "\r\n\r\n", req);
                 ::shutdown(fd, SHUT_WR);
                 // Goes on reading after the sending side is shut. Closing a socket that still
                 // holds unread bytes can send a reset, and that is the next case, with another
                 // text.
                 RawListener::drain(fd);
             });
             return request_of(shut.api_base(), closed);
         },
         "网络请求失败: 服务器未回复即关闭了连接", "网络请求失败: 服务器未回复即关闭了连接"},
        {"reset before any reply",
         [&](bool closed) {
             RawListener cut([](int fd) {
                 std::string req;
                 RawListener::recv_until(fd, "\r\n\r\n", req);
                 RawListener::reset(fd);
             });
             return request_of(cut.api_base(), closed);
         },
         "网络请求失败: 连接被服务器重置", "网络请求失败: 连接被服务器重置"},
        {"reset in the middle of the reply",
         [&](bool closed) {
             FakeServer server;
             Reply r = Reply::json({{"success", true}, {"pad", std::string(20000, 'x')}});
             r.reset_mid_body = true;
             server.reply("GET", "x.php", r);
             return request_of(server.api_base(), closed);
         },
         "网络请求失败: 回复未收完连接即已断开", "网络请求失败: 回复未收完连接即已断开"},
        {"kept connection closed before the reply of a write that may not go twice",
         [&](bool closed) {
             FakeServer server;
             server.reply("*", "x.php", Reply::ok());
             testdouble::DropRelay relay(server.port());
             return request_of(
                 relay.api_base(), closed, [](ApiClient& c) { c.get(QStringLiteral("x.php")); },
                 [&](ApiClient& c) {
                     // Set up only here, after the first GET has gone through. Pooled, the POST
                     // goes over the connection that GET left, so the text warns that it may have
                     // been carried out. On the closed client it has a new connection, and the
                     // plain text of a close without reply applies.
                     relay.drop_reply_of("POST /api/desktop/x.php", testdouble::DropRelay::Drop::Close);
                     ApiClient::Options o;
                     o.json_body = Json{{"name", "张三"}};
                     c.request(QStringLiteral("POST"), QStringLiteral("x.php"), o);
                 });
         },
         "网络请求失败: 连接在服务器回复前断开，请求可能已被执行", "网络请求失败: 服务器未回复即关闭了连接"},
        {"a reply in no HTTP form",
         [&](bool closed) {
             RawListener odd([](int fd) {
                 std::string req;
                 if (!RawListener::recv_until(fd, "\r\n\r\n", req)) return;
                 // Ends like a header block but has no HTTP status line, so the client has bytes
                 // to read and nothing it can take as a reply.
                 RawListener::send_all(fd, "hello there\r\n\r\n");
             });
             return request_of(odd.api_base(), closed);
         },
         "网络请求失败: 服务器的回复无法识别", "网络请求失败: 服务器的回复无法识别"},
        {"too many redirects",
         [&](bool closed) {
             FakeServer server;
             server.reply("GET", "x.php", redirect_to(302, "/api/desktop/x.php"));
             return request_of(server.api_base(), closed);
         },
         redirects, redirects},
        {"redirect to another scheme",
         [&](bool closed) {
             FakeServer server;
             server.reply("GET", "x.php", redirect_to(302, "ftp://127.0.0.1/file"));
             return request_of(server.api_base(), closed);
         },
         "网络请求失败: 服务器把请求转到了其他地址（HTTP 302），未跟随",
         "网络请求失败: 服务器把请求转到了其他地址（HTTP 302），未跟随"},
        {"TLS to a server that speaks plain HTTP",
         [&](bool closed) {
             FakeServer server;
             // The port of a plain HTTP server under an https address: the TCP connection succeeds
             // and the TLS handshake then fails. The pooled client reports this as not being able
             // to connect.
             return request_of("https://127.0.0.1:" + std::to_string(server.port()) + "/api/desktop", closed);
         },
         kNoConnection, "无法连接服务器: 安全连接（TLS）建立失败"},
        {"certificate not trusted",
         [&](bool closed) {
             // No bundle is set in this test, so the certificate is trusted on neither path.
             FakeServer https(tls);
             https.reply("GET", "x.php", Reply::ok());
             return request_of(https.api_base(), closed);
         },
         kNoConnection, "无法连接服务器: 服务器证书验证失败"},
        {"HTTP 502 without a body",
         [&](bool closed) {
             FakeServer server;
             server.reply("GET", "x.php", Reply::raw(502, ""));
             return request_of(server.api_base(), closed);
         },
         "HTTP 502", "HTTP 502"},
        {"HTTP 503 with the server's message",
         [&](bool closed) {
             FakeServer server;
             // The message in the error body takes the place of the bare status text that the 502
             // case shows.
             server.reply("GET", "x.php", Reply::json({{"success", false}, {"message", "系统维护中"}}, 503));
             return request_of(server.api_base(), closed);
         },
         "系统维护中", "系统维护中"},
    };
    for (const Case& c : cases) {
        for (const bool closed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (closed ? ", closed client" : ", pooled"));
            const ApiError e = c.fail(closed);
            EXPECT_EQ(u8(e.message()), closed ? c.plain : c.pooled);
            // No code is expected in any case: most of these failures have no reply to take one
            // from, and the 503 body does not contain one.
            EXPECT_TRUE(e.code().isEmpty());
        }
    }
}

// A failure the tests cannot cause on 127.0.0.1 (no name is looked up off
// the machine) reads so too: each result code and system error number.
TEST(ClientFailureTest, EachLibraryFailureHasAChineseText) {
    // The text depends on three things together. Code 7 is worded by the system error number, with
    // a general text when that is 0. Codes 28 and 1 are worded by whether the connection stood: 28
    // is a connect time-out before and a reply time-out after. Code 99 stands for one without
    // wording of its own: its number goes into the text.
    struct Row {
        int code;
        long os_errno;
        bool connected;
        const char* text;
    } rows[] = {
        {6, 0, false, "无法解析服务器地址"},       {5, 0, false, "无法解析代理服务器地址"},
        {7, ECONNREFUSED, false, "服务器拒绝连接"}, {7, ENETUNREACH, false, "网络不可达"},
        {7, EHOSTUNREACH, false, "服务器不可达"},   {7, 0, false, "无法建立连接"},
        {28, 0, false, "连接服务器超时"},           {28, 0, true, "等待服务器回复超时"},
        {35, 0, false, "安全连接（TLS）建立失败"},  {60, 0, false, "服务器证书验证失败"},
        {55, EPIPE, true, "连接已被服务器关闭"},    {56, ECONNRESET, true, "连接被服务器重置"},
        {56, 0, true, "接收回复时连接中断"},        {52, 0, true, "服务器未回复即关闭了连接"},
        {18, 0, true, "回复未收完连接即已断开"},    {47, 0, true, "重定向次数过多"},
        {1, 0, false, "不支持的协议（只支持 http 和 https）"}, {1, 0, true, "服务器的回复无法识别"},
        {3, 0, false, "服务器地址格式错误"},        {61, 0, true, "回复的压缩格式无法解码"},
        {99, 0, true, "网络传输出错（错误码 99）"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(http_transport::failure_text(r.code, r.os_errno, r.connected), r.text) << r.code << "/" << r.os_errno;
}

}  // namespace
