#include "services/results_service.h"

#include "services/api_error.h"
#include "services/session.h"
#include "tests/services/support_api_error.h"
#include "tests/services/support_session_fixture.h"

#include "tests/services/support_request_log.h"
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>
#include <climits>

using testdouble::Reply;
using Json = nlohmann::ordered_json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

namespace {

class ResultsServiceTest : public testsupport::ServerSessionTest {
protected:
    testdouble::RecordedRequest only_request(const std::string& endpoint) {
        auto reqs = server_.requests(endpoint);
        EXPECT_EQ(reqs.size(), 1u);
        return reqs.empty() ? testdouble::RecordedRequest{} : reqs[0];
    }
    ResultsService svc_;
};

const auto error_of = testsupport::refusal_text_of;

const Json kSeven = Json::array({"01", "02", "03", "04", "05", "06", "07"});

}  // namespace

TEST_F(ResultsServiceTest, DrawPageRequestClampsPageAndSize) {
    struct Row {
        const char* name;
        long long page, size;
        const char* query;
    } rows[] = {
        {"page 0 and size 3 ask for page 1 of 5", 0, 3, "page=1&page_size=5"},
        {"size 80 asks for 50", 2, 80, "page=2&page_size=50"},
        {"defaults in range pass unchanged", 4, 15, "page=4&page_size=15"},
    };
    for (const auto& r : rows) {
        server_.clear_requests();
        server_.reply("GET", "results.php", Reply::ok({{"draws", Json::array()}}));
        svc_.list_draws_page(r.page, r.size);
        EXPECT_EQ(only_request("results.php").query, r.query) << r.name;
    }
}

TEST_F(ResultsServiceTest, DrawPageReplyTable) {
    const Json three = Json::array({{{"id", 1}}, {{"id", 2}}, {{"id", 3}}});
    Json eight = Json::array();
    for (int i = 1; i <= 8; ++i) eight.push_back({{"id", i}});
    struct Row {
        const char* name;
        Json reply;
        long long page_size;
        long long total, page, size, pages;
        std::size_t draws;
        std::size_t left_out = 0;
    } rows[] = {
        {"total 0 with three draws counts the page", {{"success", true}, {"draws", three}, {"total", 0}}, 15, 3, 1, 15, 1,
         3},
        {"missing total_pages is computed from total", {{"success", true}, {"draws", three}, {"total", 31}}, 15, 31, 1,
         15, 3, 3},
        {"reply page and size win over the request",
         {{"success", true}, {"draws", three}, {"total", 40}, {"total_pages", 4}, {"page", 2}, {"page_size", 10}}, 15,
         40, 2, 10, 4, 3},
        {"empty list with total 0 has no pages", {{"success", true}, {"draws", Json::array()}, {"total", 0}}, 20, 0, 1,
         20, 0, 0},
        {"missing draws and texts as numbers",
         {{"success", true}, {"total", "12"}, {"total_pages", ""}, {"page", 0}}, 5, 12, 1, 5, 3, 0},
        // Counted as listed, kept as the page asked holds, whatever size the reply names.
        {"more draws than the size asked keeps the first and counts the rest",
         {{"success", true}, {"draws", eight}, {"total", 0}, {"page_size", 50}}, 5, 8, 1, 50, 1, 5, 3},
        // The pages of the largest total are counted without wrapping.
        {"the largest total without total_pages",
         {{"success", true}, {"draws", three}, {"total", LLONG_MAX}}, 10, LLONG_MAX, 1, 10, LLONG_MAX / 10 + 1, 3},
    };
    for (const auto& r : rows) {
        server_.reply("GET", "results.php", Reply::json(r.reply));
        DrawPage p = svc_.list_draws_page(1, r.page_size);
        EXPECT_EQ(p.total, r.total) << r.name;
        EXPECT_EQ(p.page, r.page) << r.name;
        EXPECT_EQ(p.page_size, r.size) << r.name;
        EXPECT_EQ(p.total_pages, r.pages) << r.name;
        EXPECT_EQ(p.draws.size(), r.draws) << r.name;
        EXPECT_EQ(p.left_out, r.left_out) << r.name;
        ASSERT_TRUE(p.draws.is_array()) << r.name;
        if (!p.draws.empty()) EXPECT_EQ(p.draws[0]["id"], 1) << r.name;
    }
}

TEST_F(ResultsServiceTest, RefusedReadsTakeTheMessageEvenWhenEmpty) {
    struct Row {
        const char* name;
        Json reply;
        std::function<void(ResultsService&)> call;
        const char* endpoint;
        QString text;
    } rows[] = {
        {"page with message", {{"success", false}, {"message", "坏了"}},
         [](ResultsService& s) { s.list_draws_page(); }, "results.php", QStringLiteral("坏了")},
        {"page with empty message", {{"success", false}, {"message", ""}},
         [](ResultsService& s) { s.list_draws_page(); }, "results.php", QString()},
        {"page without message", {{"success", false}}, [](ResultsService& s) { s.list_draws_page(); },
         "results.php", QStringLiteral("获取开奖记录失败")},
        {"fetch without message", {{"success", false}, {"error", "x"}},
         [](ResultsService& s) { s.fetch_external("hk", "2025-03-01"); }, "fetch_lottery.php",
         QStringLiteral("获取开奖号码失败")},
        {"fetch with empty message", {{"success", false}, {"message", ""}},
         [](ResultsService& s) { s.fetch_external("hk", "2025-03-01"); }, "fetch_lottery.php", QString()},
        {"fetch with six numbers", {{"success", true}, {"numbers", Json::array({1, 2, 3, 4, 5, 6})}},
         [](ResultsService& s) { s.fetch_external("hk", "2025-03-01"); }, "fetch_lottery.php",
         QStringLiteral("开奖号码数量不正确")},
        {"fetch without numbers", {{"success", true}},
         [](ResultsService& s) { s.fetch_external("macau", "2025-03-01"); }, "fetch_lottery.php",
         QStringLiteral("开奖号码数量不正确")},
        {"resettlement without message", {{"success", 0}},
         [](ResultsService& s) { s.resettlement(Json::array(), "2025-03-01", 1); }, "results.php",
         QStringLiteral("重新结算失败")},
        {"resettlement with empty message", {{"success", false}, {"message", ""}},
         [](ResultsService& s) { s.resettlement(Json::array(), "2025-03-01", 1); }, "results.php", QString()},
    };
    for (auto& r : rows) {
        server_.clear_handlers();
        server_.reply("*", r.endpoint, Reply::json(r.reply));
        EXPECT_EQ(error_of([&] { r.call(svc_); }), r.text) << r.name;
    }
}

TEST_F(ResultsServiceTest, RefusedDrawActionFallsFromMessageToErrorToFixedText) {
    struct Row {
        const char* name;
        Json reply;
        QString text;
    } rows[] = {
        {"message wins", {{"success", false}, {"message", "M"}, {"error", "X"}}, QStringLiteral("M")},
        {"empty message gives way to error", {{"success", false}, {"message", ""}, {"error", "X"}},
         QStringLiteral("X")},
        {"neither gives the fixed text", {{"success", false}, {"message", ""}, {"error", ""}},
         QStringLiteral("操作失败")},
        {"no members at all", {{"ok", 1}}, QStringLiteral("操作失败")},
    };
    for (const auto& r : rows) {
        server_.reply("POST", "results.php", Reply::json(r.reply));
        EXPECT_EQ(error_of([&] { svc_.delete_draw(3); }), r.text) << r.name;
        EXPECT_EQ(error_of([&] { svc_.settlement("香港", "2025-03-01", kSeven); }), r.text) << r.name;
    }
}

TEST_F(ResultsServiceTest, SettlementSendsTheSameFieldsInBodyAndQuery) {
    server_.reply("POST", "results.php", Reply::ok({{"message", "结算完成"}}));
    Json reply = svc_.settlement("澳门", "2025-03-01", Json::array({" 1", "7", 12, "49", "007", "123", "x"}));
    EXPECT_EQ(reply["message"], "结算完成");
    auto req = only_request("results.php");
    EXPECT_EQ(req.method, "POST");
    const Pairs expected = {{"action", "settlement"}, {"lottery_type", "澳门"}, {"draw_date", "2025-03-01"},
                            {"number_1", "01"},       {"number_2", "07"},       {"number_3", "12"},
                            {"number_4", "49"},       {"number_5", "07"},       {"number_6", "123"},
                            {"number_7", "x"}};
    EXPECT_EQ(req.form_params(), expected);
    EXPECT_EQ(req.query_params(), expected);
    EXPECT_EQ(req.query, req.body);
    EXPECT_NE(req.header("Content-Type").value_or("").find("application/x-www-form-urlencoded"), std::string::npos);
}

TEST_F(ResultsServiceTest, EditAndDeleteSendTheirFieldsInOrder) {
    server_.reply("POST", "results.php", Reply::ok());
    svc_.edit_draw(Json("17"), "香港", "2025-03-02", kSeven);
    svc_.delete_draw(17);
    auto reqs = server_.requests("results.php");
    ASSERT_EQ(reqs.size(), 2u);
    const Pairs edit = {{"action", "edit_draw"}, {"draw_id", "17"},   {"lottery_type", "香港"},
                        {"draw_date", "2025-03-02"}, {"number_1", "01"}, {"number_2", "02"},
                        {"number_3", "03"},          {"number_4", "04"}, {"number_5", "05"},
                        {"number_6", "06"},          {"number_7", "07"}};
    EXPECT_EQ(reqs[0].form_params(), edit);
    EXPECT_EQ(reqs[0].query_params(), edit);
    const Pairs del = {{"action", "delete_draw"}, {"draw_id", "17"}};
    EXPECT_EQ(reqs[1].form_params(), del);
    EXPECT_EQ(reqs[1].query_params(), del);
}

TEST_F(ResultsServiceTest, PostActionLeavesOutNullsAndNumbersThatAreNoList) {
    server_.reply("POST", "results.php", Reply::ok());
    svc_._post_action(Json{{"action", "x"}, {"a", nullptr}, {"n", 5}, {"numbers", "1-2"}});
    const Pairs expected = {{"action", "x"}, {"n", "5"}};
    EXPECT_EQ(only_request("results.php").form_params(), expected);
}

TEST_F(ResultsServiceTest, FmtNumbersTable) {
    EXPECT_EQ(ResultsService::_fmt_numbers(Json::array({" 1", "7", 12, "49", "007", "123", "x", "", "0"})),
              Json::array({"01", "07", "12", "49", "07", "123", "x", "", "00"}));
    EXPECT_EQ(ResultsService::_fmt_numbers(Json::array()), Json::array());
}

TEST_F(ResultsServiceTest, FetchExternalReturnsTheNumbersAsSent) {
    const Json numbers = Json::array({"1", 2, "03", "04", "05", "06", "49"});
    server_.reply("GET", "fetch_lottery.php", Reply::ok({{"numbers", numbers}}));
    EXPECT_EQ(svc_.fetch_external("macau", "2025-03-01"), numbers);
    EXPECT_EQ(only_request("fetch_lottery.php").query, "region=macau&draw_date=2025-03-01");
}

TEST_F(ResultsServiceTest, ResettlementBody) {
    server_.reply("POST", "results.php", Reply::ok({{"message", "重新结算成功"}}));
    const Json records = Json::array({{{"id", 9}, {"winning_numbers", "[]"}}});
    svc_.resettlement(records, "2025-03-01", Json("42"));
    svc_.resettlement(records, "2025-03-01", 42, Json::array({7, 8}));
    auto reqs = server_.requests("results.php");
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].json().dump(),
              Json({{"action", "resettlement"},
                    {"draw_records", records},
                    {"draw_date", "2025-03-01"},
                    {"bet_raw_id", 42},
                    {"old_bet_detail_ids", Json::array()}})
                  .dump());
    EXPECT_EQ(reqs[1].json()["old_bet_detail_ids"], Json::array({7, 8}));
    EXPECT_EQ(reqs[0].query, "");
}

TEST_F(ResultsServiceTest, HttpErrorsPassUnchanged) {
    server_.reply("GET", "results.php", Reply::json({{"message", "无权限"}, {"error_code", "FORBIDDEN"}}, 403));
    try {
        svc_.list_draws_page();
        FAIL() << "no error";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.status(), 403);
        EXPECT_EQ(e.code(), "FORBIDDEN");
        EXPECT_EQ(e.message(), "无权限");
    }
}

TEST_F(ResultsServiceTest, WithoutSessionTheSessionErrorPasses) {
    session::clear_session(false);
    try {
        svc_.delete_draw(1);
        FAIL() << "no error";
    } catch (const ApiError&) {
        FAIL() << "an ApiError";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "未登录，请先登录");
    }
    EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(ResultsServiceTest, EveryEndpointAsksForItsOwnTimeOuts) {
    testsupport::RequestLog log;
    const Json numbers = Json::array({"01", "02", "03", "04", "05", "06", "07"});
    const QString day = QStringLiteral("2026-01-02");
    testsupport::expect_timeouts(
        log, {
                 {"draw page", [&] { svc_.list_draws_page(); }, "GET", "results.php", 30, std::nullopt},
                 {"settle", [&] { svc_.settlement(QStringLiteral("澳门"), day, numbers); }, "POST", "results.php", 300,
                  std::nullopt},
                 {"edit", [&] { svc_.edit_draw(4, QStringLiteral("澳门"), day, numbers); }, "POST", "results.php", 300,
                  std::nullopt},
                 {"delete", [&] { svc_.delete_draw(4); }, "POST", "results.php", 120, std::nullopt},
                 {"fetch external", [&] { svc_.fetch_external(QStringLiteral("macau"), day); }, "GET",
                  "fetch_lottery.php", 60, std::nullopt},
                 {"re-settlement", [&] { svc_.resettlement(Json::array(), day, 5); }, "POST", "results.php", 300,
                  std::nullopt},
             });
}
