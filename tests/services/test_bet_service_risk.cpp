/*
 * Drives BetService against a server double and checks the queries it sends, the JSON it returns
 * and what it leaves in the memory cache and the local store. Most tests script a reply for
 * customer_tm_risk.php, call get_tm_risk, then count requests to tell a cached answer from a
 * fetched one. Two clocks matter: moving now_ ages cache entries, while WallClockAt sets the day
 * that counts as today. Tests that queue orders or read the mirrored copy call open_store first.
 * The later tests cover number records, supplier bets, risk reports and time-outs.
 */
#include "services/bet_service.h"

#include "services/api_error.h"
#include "services/data_cache.h"
#include "services/local_store.h"
#include "services/repository.h"
#include "services/session.h"
#include "tests/services/support_store_session.h"

#include "tests/services/support_request_log.h"
#include "tests/support/test_clock.h"
#include <gtest/gtest.h>

#include <QDate>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

using testdouble::Reply;
using Json = nlohmann::ordered_json;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

namespace {

const std::string HK = "香港";

// Builds all 49 rows, "01" to "49", and gives the amount to the one whose text equals number. The
// match is textual: "07" hits the seventh row, while "7" would hit none and leave every amount at
// 0.
Json rows_with(const std::string& number, double amount) {
    Json rows = Json::array();
    for (int n = 1; n <= 49; ++n) {
        // Two digits and the terminator; n stops at 49, so the text always fits.
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02d", n);
        rows.push_back({{"number", buf}, {"amount", buf == number ? amount : 0.0}, {"risk_value", 0.0}});
    }
    return rows;
}

// hk07 is both the amount on 07 and the Hong Kong total, and Macau stays at zero. Odds 40, rebate
// 2 and coefficient 0.9 differ from the service's defaults of 47.5, 3 and 0.97, so a test can tell
// which set it got.
Json dual_reply(double hk07) {
    return Json{{"success", true},    {"hong_kong", rows_with("07", hk07)}, {"macau", rows_with("07", 0)},
                {"hk_total", hk07},   {"mo_total", 0},                      {"teuma_odds", 40},
                {"teuma_rebate", 2},  {"risk_coefficient", 0.9}};
}

// A missing row gives -1 rather than 0, so a lost row cannot pass for one without bets.
double amount_of(const Json& rows, const std::string& number) {
    for (const Json& r : rows)
        if (r.value("number", "") == number) return r.value("amount", 0.0);
    return -1;
}

class RiskTest : public testsupport::StoreSessionTest {
protected:
    // Hides the base method to fix the store name. Tests here call it before queue_order and
    // before reading the mirror.
    void open_store() { StoreSessionTest::open_store(QStringLiteral("risk")); }
    // Puts one Hong Kong order straight into the outbox without going through svc_, so the request
    // counts stay untouched. The same total is used for the line and the order, so each call moves
    // exactly one number by that total.
    static void queue_order(long long customer, const std::string& number, double total,
                            const std::string& type = "buyer") {
        repository::BetSubmitRequest r;
        r.customer_id = customer;
        r.bet_content = "香港 特码 " + number;
        r.parsed_data = Json::array(
            {Json{{"lottery_type", HK}, {"bet_type", "特码"}, {"bet_data", number}, {"amount", total}, {"total", total}}});
        r.customer_name = "张三";
        r.customer_type = type;
        r.total_amount = total;
        repository::enqueue_bet_submit(r);
    }
    BetService svc_;
};

// A fixed day lets the expected keys and queries be written out in full, whatever day the tests
// run.
const QString kDay = QStringLiteral("2025-03-01");

}  // namespace

// Each row checks the query, the computed key and that the reply was stored under that key, so the
// three cannot drift apart.
TEST_F(RiskTest, ScopeQueryAndKeys) {
    server_.reply("GET", "customer_tm_risk.php", Reply::json(dual_reply(0)));
    // A missing customer, customer 0 and show_all all map to the scope "all". An empty lottery is
    // left out of the query but appears as "dual" in the key; a named one is percent-encoded in
    // the query and kept as plain text in the key.
    struct Row {
        const char* name;
        std::optional<long long> customer;
        bool show_all;
        QString lottery;
        const char* query;
        const char* key;
    } rows[] = {
        {"no customer is everyone", std::nullopt, false, {}, "bet_date=2025-03-01&order=risk_desc&show_all=1",
         "tm_risk:all:2025-03-01:dual:risk_desc"},
        {"customer 0 is everyone", 0, false, {}, "bet_date=2025-03-01&order=risk_desc&show_all=1",
         "tm_risk:all:2025-03-01:dual:risk_desc"},
        {"show_all ignores the id", 12, true, {}, "bet_date=2025-03-01&order=risk_desc&show_all=1",
         "tm_risk:all:2025-03-01:dual:risk_desc"},
        {"one customer, one lottery", 12, false, QStringLiteral("澳门"),
         "bet_date=2025-03-01&order=risk_desc&customer_id=12&lottery_type=%E6%BE%B3%E9%97%A8",
         "tm_risk:12:2025-03-01:澳门:risk_desc"},
    };
    for (auto& r : rows) {
        // The first three rows share one key. Without this the second and third would be answered
        // from memory and send no request.
        data_cache::cache_invalidate();
        server_.clear_requests();
        bet_service::TmRiskOptions o;
        o.show_all = r.show_all;
        svc_.get_tm_risk(r.customer, r.lottery, kDay, o);
        ASSERT_EQ(server_.request_count("customer_tm_risk.php"), 1u) << r.name;
        EXPECT_EQ(server_.requests("customer_tm_risk.php")[0].query, r.query) << r.name;
        // The key function reads day and lottery from the options, whereas get_tm_risk takes them
        // as arguments, so a second set of options has to carry them.
        bet_service::TmRiskOptions k;
        k.show_all = r.show_all;
        k.bet_date = kDay;
        k.lottery_type = r.lottery;
        EXPECT_EQ(BetService::tm_risk_cache_key(r.customer, k), r.key) << r.name;
        EXPECT_TRUE(data_cache::cache_peek<Json>(r.key, 5).has_value()) << r.name;
    }
    // Without a day both use today's, and a new one from midnight on.
    testsupport::WallClockAt clock(testsupport::local_time(QDate(2026, 12, 16), 23, 59, 59));
    EXPECT_EQ(BetService::tm_risk_cache_key(12), "tm_risk:12:2026-12-16:dual:risk_desc");
    // Drops the last table row's request, so that index 0 below is the call before midnight and
    // index 1 the one after it.
    server_.clear_requests();
    svc_.get_tm_risk(12, {}, {});
    ASSERT_EQ(server_.request_count("customer_tm_risk.php"), 1u);
    EXPECT_EQ(server_.requests("customer_tm_risk.php")[0].query, "bet_date=2026-12-16&order=risk_desc&customer_id=12");
    // One second later by the wall clock. now_ is not moved in this test, so the second request
    // comes from the new day in the key and not from an aged entry.
    clock.set(testsupport::local_time(QDate(2026, 12, 17), 0, 0, 0));
    EXPECT_EQ(BetService::tm_risk_cache_key(12), "tm_risk:12:2026-12-17:dual:risk_desc");
    svc_.get_tm_risk(12, {}, {});
    ASSERT_EQ(server_.request_count("customer_tm_risk.php"), 2u) << "yesterday's figures are not today's";
    EXPECT_EQ(server_.requests("customer_tm_risk.php")[1].query, "bet_date=2026-12-17&order=risk_desc&customer_id=12");
}

TEST_F(RiskTest, FiveSecondCacheAndForce) {
    server_.reply("GET", "customer_tm_risk.php", Reply::json(dual_reply(10)));
    svc_.get_tm_risk(12, {}, kDay);
    // An entry exactly five seconds old still counts as fresh; the limit is inclusive.
    now_ += 5s;
    EXPECT_DOUBLE_EQ(amount_of(svc_.get_tm_risk(12, {}, kDay)["hong_kong"], "07"), 10);
    EXPECT_EQ(server_.request_count("customer_tm_risk.php"), 1u);

    server_.reply("GET", "customer_tm_risk.php", Reply::json(dual_reply(30)));
    // The entry holding 10 is still fresh at this point, so only force makes the service ask again
    // and see 30.
    bet_service::TmRiskOptions force;
    force.force = true;
    EXPECT_DOUBLE_EQ(amount_of(svc_.get_tm_risk(12, {}, kDay, force)["hong_kong"], "07"), 30);
    EXPECT_EQ(server_.request_count("customer_tm_risk.php"), 2u);
    // The forced reply replaced the cached one.
    EXPECT_DOUBLE_EQ(amount_of(svc_.get_tm_risk(12, {}, kDay)["hong_kong"], "07"), 30);
    EXPECT_EQ(server_.request_count("customer_tm_risk.php"), 2u);
    // The age runs from the forced reply, stored at second 5. Second 11 is six seconds later and
    // past the limit, so a third request goes out.
    now_ += 6s;
    svc_.get_tm_risk(12, {}, kDay);
    EXPECT_EQ(server_.request_count("customer_tm_risk.php"), 3u);
}

// The result has a fixed set of members in both forms. A list missing from the reply becomes an
// empty array, and missing odds, rebate or coefficient take the default figures.
TEST_F(RiskTest, ResultFormsAndDefaultFigures) {
    server_.reply("GET", "customer_tm_risk.php", Reply::ok({{"hong_kong", rows_with("07", 5)}}));
    Json dual = svc_.get_tm_risk(std::nullopt, {}, kDay);
    std::vector<std::string> keys;
    // ordered_json iterates in insertion order, so comparing this list checks the order of the
    // members as well as their names.
    for (auto it = dual.begin(); it != dual.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"hong_kong", "macau", "hk_total", "mo_total", "teuma_odds",
                                              "teuma_rebate", "risk_coefficient"}));
    EXPECT_EQ(dual["macau"], Json::array());
    EXPECT_DOUBLE_EQ(dual["teuma_odds"].get<double>(), 47.5);
    EXPECT_DOUBLE_EQ(dual["teuma_rebate"].get<double>(), 3.0);
    EXPECT_DOUBLE_EQ(dual["risk_coefficient"].get<double>(), 0.97);

    // Odds sent as the text "42" are read as the number 42. Text that is no number is an error
    // instead, as FinalFailuresReachTheCaller shows.
    server_.reply("GET", "customer_tm_risk.php",
                  Reply::ok({{"lottery_type", HK}, {"numbers", rows_with("07", 5)}, {"total_amount", 5},
                             {"teuma_odds", "42"}}));
    // Naming a lottery gives a different cache key from the dual query above, so this reply is
    // fetched without clearing the cache.
    Json one = svc_.get_tm_risk(std::nullopt, QString::fromStdString(HK), kDay);
    keys.clear();
    for (auto it = one.begin(); it != one.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"lottery_type", "numbers", "total_amount", "teuma_odds", "teuma_rebate",
                                              "risk_coefficient"}));
    EXPECT_DOUBLE_EQ(one["teuma_odds"].get<double>(), 42.0);
    EXPECT_DOUBLE_EQ(amount_of(one["numbers"], "07"), 5);
}

TEST_F(RiskTest, QueuedAmountsAreAddedOnEveryReadAndTheCacheStaysRaw) {
    open_store();
    server_.reply("GET", "customer_tm_risk.php", Reply::json(dual_reply(10)));
    EXPECT_DOUBLE_EQ(amount_of(svc_.get_tm_risk(12, {}, kDay)["hong_kong"], "07"), 10);
    // Seen by customer 12, the server's 10 gains 4 from this buyer order and loses 1 to the
    // supplier order, giving 13. The 100 belongs to customer 13 and is left out.
    queue_order(12, "07", 4);
    queue_order(13, "07", 100);
    queue_order(12, "07", 1, "supplier");
    EXPECT_DOUBLE_EQ(amount_of(svc_.get_tm_risk(12, {}, kDay)["hong_kong"], "07"), 13);
    EXPECT_EQ(server_.request_count("customer_tm_risk.php"), 1u);
    const auto cached = data_cache::cache_peek<Json>("tm_risk:12:2025-03-01:dual:risk_desc", 5);
    ASSERT_TRUE(cached.has_value());
    // The stored reply must keep the server's 10. If the sum were stored, the next read would add
    // the queue to it again and turn 13 into 16.
    EXPECT_DOUBLE_EQ(amount_of((*cached)["hong_kong"], "07"), 10);

    bet_service::TmRiskOptions all;
    all.show_all = true;
    // With show_all the orders of both customers count: 10 + 4 + 100 - 1 = 113. This scope has its
    // own key, so the server is asked once more and again answers 10.
    EXPECT_DOUBLE_EQ(amount_of(svc_.get_tm_risk(12, {}, kDay, all)["hong_kong"], "07"), 113);
}

TEST_F(RiskTest, TransientFailureUsesTheMirrorMarkedOrZeroRows) {
    open_store();
    server_.reply("GET", "customer_tm_risk.php", Reply::json(dual_reply(10)));
    svc_.get_tm_risk(12, {}, kDay);
    // The successful read also wrote a copy to the store. Its key has its own prefix and, unlike
    // the memory key, no order word.
    ASSERT_TRUE(local_store::get_cache_blob("tm_risk_mirror:12:2025-03-01:dual").has_value());

    // Ages the memory entry out; otherwise the call would be answered from it and never meet the
    // 502.
    now_ += 6s;
    server_.reply("GET", "customer_tm_risk.php", Reply::raw(502, "Bad Gateway"));
    Json got = svc_.get_tm_risk(12, {}, kDay);
    EXPECT_EQ(got["_from_mirror"], true);
    EXPECT_DOUBLE_EQ(amount_of(got["hong_kong"], "07"), 10);
    // Odds of 40 come from the mirrored reply; the zero rows further down carry the default 47.5
    // instead.
    EXPECT_DOUBLE_EQ(got["teuma_odds"].get<double>(), 40);
    // Nothing from the mirror went into the memory cache.
    EXPECT_FALSE(data_cache::cache_peek<Json>("tm_risk:12:2025-03-01:dual:risk_desc", 5).has_value());

    // No mirrored copy: zero rows with the default figures, queued amounts added.
    queue_order(13, "07", 6);
    // Customer 13 was never fetched, so it has no mirrored copy although customer 12 does. The 6
    // on 07 is a zero row plus the queued order.
    Json zero = svc_.get_tm_risk(13, {}, kDay);
    EXPECT_FALSE(zero.contains("_from_mirror"));
    ASSERT_EQ(zero["hong_kong"].size(), 49u);
    ASSERT_EQ(zero["macau"].size(), 49u);
    EXPECT_DOUBLE_EQ(amount_of(zero["hong_kong"], "07"), 6);
    EXPECT_DOUBLE_EQ(zero["teuma_odds"].get<double>(), 47.5);

    // One lottery: zero rows of that lottery, queued amounts still added.
    Json single = svc_.get_tm_risk(13, QString::fromStdString(HK), kDay);
    ASSERT_EQ(single["numbers"].size(), 49u);
    EXPECT_DOUBLE_EQ(amount_of(single["numbers"], "07"), 6);
    // The queued amount goes into the total as well as the row: 0 + 6 in both places.
    EXPECT_DOUBLE_EQ(single["total_amount"].get<double>(), 6);
    EXPECT_EQ(single["lottery_type"], HK);
}

TEST_F(RiskTest, FinalFailuresReachTheCaller) {
    open_store();
    server_.reply("GET", "customer_tm_risk.php", Reply::json(dual_reply(10)));
    svc_.get_tm_risk(12, {}, kDay);
    // Past the five seconds, so each row below reaches the server. The mirrored copy still exists,
    // and the errors must surface in spite of it.
    now_ += 6s;
    // A refusal's message is passed on even when empty; the fixed text stands in only when there
    // is none. A 404 is final, unlike the 502 above, and a reply of the wrong shape fails even
    // though it says success.
    struct Row {
        const char* name;
        Reply reply;
        QString text;
    } rows[] = {
        {"refusal with message", Reply::json({{"success", false}, {"message", "无权限"}}), QStringLiteral("无权限")},
        {"refusal with empty message", Reply::json({{"success", false}, {"message", ""}}), QString()},
        {"refusal without message", Reply::json({{"success", false}}), QStringLiteral("风险查询失败")},
        {"HTTP 404", Reply::json({{"message", "找不到"}}, 404), QStringLiteral("找不到")},
        {"rows that are a record", Reply::json({{"success", true}, {"hong_kong", {{"07", 10}}}}),
         QStringLiteral("响应格式错误")},
        {"a total that is no number", Reply::json({{"success", true}, {"hk_total", "abc"}}),
         QStringLiteral("响应格式错误")},
    };
    const auto mirrored = local_store::get_cache_blob("tm_risk_mirror:12:2025-03-01:dual");
    ASSERT_TRUE(mirrored.has_value());
    for (auto& r : rows) {
        server_.reply("GET", "customer_tm_risk.php", r.reply);
        EXPECT_EQ(error_of([&] { svc_.get_tm_risk(12, {}, kDay); }), r.text) << r.name;
    }
    // An unreadable exposure replaced nothing of the offline copy.
    EXPECT_EQ(local_store::get_cache_blob("tm_risk_mirror:12:2025-03-01:dual")->value, mirrored->value);
    session::clear_session(false);
    EXPECT_THROW(svc_.get_tm_risk(12, {}, kDay), std::runtime_error);
}

TEST_F(RiskTest, NumberRecordsAndSupplierBets) {
    server_.reply("GET", "number_bet_records.php", Reply::ok({{"records", Json::array({1})}, {"customer_name", "张三"}}));
    EXPECT_EQ(svc_.get_number_bet_records(Json(" 07 "), "香港", 12)["customer_name"], "张三");
    // A numeric 7 is sent as "7" without padding, while the text above is only trimmed. Customer 0
    // means no customer and leaves customer_id out.
    svc_.get_number_bet_records(Json(7), "澳门", 0);
    auto reqs = server_.requests("number_bet_records.php");
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].query_params(), (Pairs{{"number", "07"}, {"lottery_type", "香港"}, {"customer_id", "12"}}));
    EXPECT_EQ(reqs[1].query_params(), (Pairs{{"number", "7"}, {"lottery_type", "澳门"}}));
    server_.reply("GET", "number_bet_records.php", Reply::json({{"success", false}}));
    EXPECT_EQ(error_of([&] { svc_.get_number_bet_records("07", "香港"); }), QStringLiteral("查询失败"));
    // Here records is an object where a list is expected, which is a format error despite the
    // success reply.
    server_.reply("GET", "number_bet_records.php", Reply::ok({{"records", {{"bet_data", "07"}}}}));
    EXPECT_EQ(error_of([&] { svc_.get_number_bet_records("07", "香港"); }), QStringLiteral("响应格式错误"));

    server_.reply("GET", "supplier_bets.php", Reply::ok({{"bets", Json::array({{{"id", 3}}})}}));
    EXPECT_EQ(svc_.list_supplier_bets().size(), 1u);
    svc_.list_supplier_bets("澳门", 20);
    auto sreqs = server_.requests("supplier_bets.php");
    EXPECT_EQ(sreqs[0].query_params(), (Pairs{{"limit", "50"}}));
    EXPECT_EQ(sreqs[1].query_params(), (Pairs{{"limit", "20"}, {"lottery_type", "澳门"}}));
    // error is tried before message and empty texts are skipped, so two empty ones end in the
    // fixed text. The risk query differs: there an empty message is kept.
    struct Row {
        const char* name;
        Json reply;
        QString text;
    } rows[] = {
        {"error first", {{"success", false}, {"error", "E"}, {"message", "M"}}, QStringLiteral("E")},
        {"empty error gives way to message", {{"success", false}, {"error", ""}, {"message", "M"}},
         QStringLiteral("M")},
        {"neither", {{"success", false}, {"message", ""}}, QStringLiteral("加载失败")},
        {"a list that is a record", {{"success", true}, {"bets", {{"id", 3}}}}, QStringLiteral("响应格式错误")},
        {"a row that is no record", {{"success", true}, {"bets", Json::array({3})}}, QStringLiteral("响应格式错误")},
    };
    // Nothing is cleared between rows: supplier bets are not answered from a cache, so each call
    // sees the newly scripted reply.
    for (auto& r : rows) {
        server_.reply("GET", "supplier_bets.php", Reply::json(r.reply));
        EXPECT_EQ(error_of([&] { svc_.list_supplier_bets(); }), r.text) << r.name;
    }
    // A success reply without bets is an empty list; only bets of the wrong shape are an error.
    server_.reply("GET", "supplier_bets.php", Reply::ok());
    EXPECT_EQ(svc_.list_supplier_bets(), Json::array());
}

TEST_F(RiskTest, RiskReportIsOneOrderWithAKey) {
    // Amounts of zero or less are filtered out first. When none remain the call fails before any
    // request, as the count below confirms.
    EXPECT_EQ(error_of([&] {
                  svc_.submit_risk_report(3, "香港",
                                          Json::array({{{"number", 7}, {"report_amount", 0}},
                                                       {{"number", "08"}, {"report_amount", -5}}}));
              }),
              QStringLiteral("没有可上报的数据"));
    EXPECT_EQ(server_.requests().size(), 0u);

    server_.reply("POST", "bets.php", Reply::ok({{"bet_id", 77}}));
    // The middle item reports 0 and is dropped, so three items become two order lines. The number
    // 7 is padded to "07", unlike in the number records query.
    const Json items = Json::array({{{"number", 7}, {"report_amount", 100}}, {{"number", "3"}, {"report_amount", 0}},
                                    {{"number", "12"}, {"report_amount", 12.5}}});
    EXPECT_EQ(svc_.submit_risk_report(3, "香港", items)["bet_id"], 77);
    svc_.submit_risk_report(3, "香港", items, QStringLiteral("report-1"));
    auto reqs = server_.requests("bets.php");
    ASSERT_EQ(reqs.size(), 2u);
    const Json body = reqs[0].json();
    EXPECT_EQ(body["customer_id"], 3);
    EXPECT_EQ(body["parsed_data"].size(), 2u);
    EXPECT_EQ(body["parsed_data"][0]["bet_data"], "07");
    // The hash has to belong to the content actually sent, so it is recomputed from the body.
    EXPECT_EQ(body["content_hash"], BetService::bet_content_hash(QString::fromStdString(body["bet_content"])).toStdString());
    // body is const, and operator[] on a const object requires the key to exist, so a missing key
    // must stop the test here.
    ASSERT_TRUE(body.contains("idempotency_key"));
    EXPECT_FALSE(body["idempotency_key"].get<std::string>().empty());
    // A key given by the caller is sent unchanged; the first call gave none and got a generated
    // one.
    EXPECT_EQ(reqs[1].json()["idempotency_key"], "report-1");
}

TEST_F(RiskTest, EveryEndpointAsksForItsOwnTimeOuts) {
    testsupport::RequestLog log;
    bet_service::BetService svc;
    bet_service::TmRiskOptions force;
    // An answer from the cache would send no request whose time-outs could be checked.
    force.force = true;
    testsupport::expect_timeouts(
        log, {
                 {"risk", [&] { svc.get_tm_risk(std::nullopt, {}, {}, force); }, "GET", "customer_tm_risk.php", 8, 2.0},
                 {"number records", [&] { svc.get_number_bet_records("07", QStringLiteral("澳门")); }, "GET",
                  "number_bet_records.php", 15, std::nullopt},
                 {"supplier bets", [&] { svc.list_supplier_bets(); }, "GET", "supplier_bets.php", 60, std::nullopt},
             });
}
