/*
 * Runs ReconcileService against a fake HTTP server and checks what its overview, customer detail
 * and settlement sheet reads send, return and keep. A good overview or sheet is also written to
 * the local store as a mirror, and a later ApiError is answered from that copy, marked with
 * _from_mirror. Sheets pass through a timed memory cache before the server is asked. The mirror
 * exists only in tests that call open_store() before the first good read; in the others a failure
 * reaches the caller as an error. Tests of expiry move the fixture's now_ instead of waiting.
 */
#include "services/reconcile_service.h"

#include "services/api_error.h"
#include "services/data_cache.h"
#include "services/local_store.h"
#include "services/session.h"
#include "tests/services/support_store_session.h"

#include "tests/services/support_request_log.h"
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

using testdouble::Reply;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

class ReconcileServiceTest : public testsupport::StoreSessionTest {
protected:
    // Hides the base method to fix the store name for this suite. The qualified call is required,
    // since the unqualified name would find this version, which takes no argument.
    void open_store() { StoreSessionTest::open_store(QStringLiteral("reconcile")); }
    ReconcileService svc_;
};

// The overview is returned with its envelope, so this constant is a whole reply including success.
// The sheet below is only the content of data, which the settlement read unwraps.
const Json kOverview = Json::parse(R"({"success":true,"summary":{"house_profit":12.5},"buyers":[{"id":3}]})");
const Json kSheet = Json::parse(R"({"bet_records":[{"id":8,"total_bet_amount":100}],"summary":{"total_bet":100}})");

}  // namespace

// An empty filter keeps its colon, so a lottery without a status and a status without a lottery
// cannot end up under the same key. The settlement cache key carries the business data version
// while the mirror key does not: a new version misses the cache by itself, but mirrored sheets
// have to be dropped explicitly.
TEST(ReconcileKeys, KeysLeaveEmptyFiltersInPlace) {
    EXPECT_EQ(reconcile_service::overview_mirror_key("2025-03-01", "", ""), "reconcile:2025-03-01::");
    EXPECT_EQ(reconcile_service::overview_mirror_key("2025-03-01", "香港", "loss"), "reconcile:2025-03-01:香港:loss");
    EXPECT_EQ(reconcile_service::settlement_cache_key(12, "2025-03-01", "澳门", 4), "settlement:12:2025-03-01:澳门:v4");
    EXPECT_EQ(reconcile_service::settlement_mirror_key(12, "2025-03-01", "澳门"), "settlement:12:2025-03-01:澳门");
    EXPECT_EQ(reconcile_service::_SETTLEMENT_CACHE_TTL, 120.0);
}

// An empty filter is left out of the query altogether, not sent as a blank value. The pairs are
// compared as a list, so their order counts too.
TEST_F(ReconcileServiceTest, OverviewQueryCarriesOnlyTheGivenFilters) {
    server_.reply("GET", "customers_data.php", Reply::json(kOverview));
    EXPECT_EQ(svc_.fetch("2025-03-01"), kOverview);
    svc_.fetch("2025-03-01", "澳门");
    svc_.fetch("2025-03-01", "", "profit");
    auto reqs = server_.requests("customers_data.php");
    ASSERT_EQ(reqs.size(), 3u);
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(reqs[0].query_params(), (Pairs{{"date", "2025-03-01"}}));
    EXPECT_EQ(reqs[1].query_params(), (Pairs{{"date", "2025-03-01"}, {"lottery_type", "澳门"}}));
    EXPECT_EQ(reqs[2].query_params(), (Pairs{{"date", "2025-03-01"}, {"status", "profit"}}));
}

// No store is opened here, so nothing can stand in and the error text comes through. The server's
// message is used when it has one, at an HTTP error as well; an empty message is replaced by the
// service's own text.
TEST_F(ReconcileServiceTest, OverviewFailuresWithoutMirror) {
    struct Row {
        const char* name;
        Reply reply;
        QString text;
    } rows[] = {
        {"refusal with a message", Reply::json({{"success", false}, {"message", "日期错误"}}), QStringLiteral("日期错误")},
        {"refusal with an empty message", Reply::json({{"success", false}, {"message", ""}}),
         QStringLiteral("获取对单数据失败")},
        {"HTTP error", Reply::json({{"message", "登录已过期"}}, 401), QStringLiteral("登录已过期")},
    };
    for (auto& r : rows) {
        server_.reply("GET", "customers_data.php", r.reply);
        EXPECT_EQ(error_of([&] { svc_.fetch("2025-03-01"); }), r.text) << r.name;
    }
}

TEST_F(ReconcileServiceTest, OverviewFallsBackToTheMirrorOnAnyApiErrorAndMarksIt) {
    open_store();
    server_.reply("GET", "customers_data.php", Reply::json(kOverview));
    svc_.fetch("2025-03-01", "香港");
    // The key ends in a colon because no status was given. The stored value must equal the plain
    // reply: the mirror mark is added when the copy is handed out and is never saved with it.
    auto stored = local_store::get_cache_blob("reconcile:2025-03-01:香港:");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->value, kOverview);

    Json expected = kOverview;
    expected["_from_mirror"] = true;
    struct Row {
        const char* name;
        Reply reply;
    } rows[] = {
        {"refusal", Reply::json({{"success", false}, {"message", "拒绝"}})},
        {"server error", Reply::raw(500, "oops")},
        {"gateway", Reply::raw(502, "<html>")},
        {"not JSON", Reply::raw(200, "<html>", "text/html")},
    };
    // A refusal at status 200, two server errors and a body that is not JSON must all lead to the
    // same marked copy.
    for (auto& r : rows) {
        server_.reply("GET", "customers_data.php", r.reply);
        EXPECT_EQ(svc_.fetch("2025-03-01", "香港"), expected) << r.name;
    }
    // Another filter has no copy of its own.
    server_.reply("GET", "customers_data.php", Reply::json({{"success", false}, {"message", "拒绝"}}));
    // The copy belongs to one set of filters. Showing 香港 figures for a 澳门 request would be wrong
    // data, so the refusal is passed on.
    EXPECT_EQ(error_of([&] { svc_.fetch("2025-03-01", "澳门"); }), "拒绝");
    // The failures left the copy as it was.
    EXPECT_EQ(local_store::get_cache_blob("reconcile:2025-03-01:香港:")->value, kOverview);
}

TEST_F(ReconcileServiceTest, ClosedStoreStoresNothingAndFallsBackToNothing) {
    open_store();
    server_.reply("GET", "customers_data.php", Reply::json(kOverview));
    svc_.fetch("2025-03-01");
    // The copy was saved while the store was open; once it is closed that copy is out of reach,
    // and the original 503 must surface.
    local_store::close_store();
    server_.reply("GET", "customers_data.php", Reply::raw(503, "busy"));
    try {
        svc_.fetch("2025-03-01");
        FAIL() << "no error";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.status(), 503);
    }
}

TEST_F(ReconcileServiceTest, NoSessionIsNotAnsweredByTheMirror) {
    open_store();
    server_.reply("GET", "customers_data.php", Reply::json(kOverview));
    svc_.fetch("2025-03-01");
    server_.reply("GET", "customer_settlement.php", Reply::ok({{"data", kSheet}}));
    svc_.fetch_customer_settlement(12, "2025-03-01");
    // Empties the memory cache, which could otherwise answer the sheet read before the session
    // matters.
    data_cache::cache_invalidate();
    session::clear_session(false);
    EXPECT_THROW(svc_.fetch("2025-03-01"), std::runtime_error);
    EXPECT_THROW(svc_.fetch_customer_settlement(12, "2025-03-01"), std::runtime_error);
    try {
        // EXPECT_THROW also accepts classes derived from runtime_error, so the type is checked
        // again with ApiError caught first. The distinction matters because an ApiError is what
        // the mirror answers, and a logged-out user must not be shown stored figures.
        svc_.fetch("2025-03-01");
    } catch (const ApiError&) {
        ADD_FAILURE() << "the session error must not be an ApiError";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "未登录，请先登录");
    }
}

// An empty error marks a row that must succeed. Amounts may arrive as numeric strings, and "5" is
// returned unchanged as a string, while "abc" makes the whole reply unreadable. Missing data and
// an empty array both become an empty map, since PHP encodes an empty array as [] even where a map
// is meant.
TEST_F(ReconcileServiceTest, CustomerDetailReplyTable) {
    struct Row {
        const char* name;
        Json reply;
        Json result;
        QString error;
    } rows[] = {
        {"data returned", {{"success", true}, {"data", {{"bets", Json::array({{{"bet_amount", "5"}}})}}}},
         {{"bets", Json::array({{{"bet_amount", "5"}}})}}, {}},
        {"a row that is no record is unreadable", {{"success", true}, {"data", {{"bets", Json::array({1})}}}}, nullptr,
         QStringLiteral("响应格式错误")},
        {"a figure that is no number is unreadable",
         {{"success", true}, {"data", {{"bets", Json::array({{{"win_amount", "abc"}}})}}}}, nullptr,
         QStringLiteral("响应格式错误")},
        {"data that is no record is unreadable", {{"success", true}, {"data", "x"}}, nullptr,
         QStringLiteral("响应格式错误")},
        {"missing data gives an empty map", {{"success", true}}, Json::object(), {}},
        {"empty data gives an empty map", {{"success", true}, {"data", Json::array()}}, Json::object(), {}},
        {"refusal with an empty message", {{"success", false}, {"message", ""}}, nullptr,
         QStringLiteral("获取客户详情失败")},
        {"refusal with a message", {{"success", false}, {"message", "无此客户"}}, nullptr, QStringLiteral("无此客户")},
    };
    for (auto& r : rows) {
        server_.reply("GET", "customer_detail.php", Reply::json(r.reply));
        if (r.error.isEmpty())
            EXPECT_EQ(svc_.fetch_customer_detail(Json("12"), "2025-03-01"), r.result) << r.name;
        else
            EXPECT_EQ(error_of([&] { svc_.fetch_customer_detail(12, "2025-03-01"); }), r.error) << r.name;
    }
    auto reqs = server_.requests("customer_detail.php");
    ASSERT_FALSE(reqs.empty());
    // The first row passed the id as the string "12", the failing rows pass the integer; the query
    // shows the string sent as a plain number.
    EXPECT_EQ(reqs[0].query, "customer_id=12&date=2025-03-01");
    server_.reply("GET", "customer_detail.php", Reply::ok());
    svc_.fetch_customer_detail(12, "2025-03-01", "香港");
    EXPECT_EQ(server_.requests("customer_detail.php").back().query_params().back(),
              (std::pair<std::string, std::string>{"lottery_type", "香港"}));
}

// The id is converted before any request is built, and the whole text must be numeric: "1x" is
// refused, not read as 1. The server's log has to stay empty.
TEST_F(ReconcileServiceTest, CustomerIdThatIsNoNumberSendsNothing) {
    EXPECT_ANY_THROW(svc_.fetch_customer_detail(Json("abc"), "2025-03-01"));
    EXPECT_ANY_THROW(svc_.fetch_customer_settlement(Json("1x"), "2025-03-01"));
    EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(ReconcileServiceTest, SettlementSheetIsCachedFor120SecondsPerBusinessDataVersion) {
    server_.reply("GET", "customer_settlement.php", Reply::ok({{"data", kSheet}}));
    // This load passes the id as a string and the next read passes an integer. Both must map to
    // one cache entry, which the single request counted below proves.
    EXPECT_EQ(svc_.fetch_customer_settlement(Json("12"), "2025-03-01", "澳门"), kSheet);
    now_ += 119s;
    EXPECT_EQ(svc_.fetch_customer_settlement(12, "2025-03-01", "澳门"), kSheet);
    EXPECT_EQ(server_.request_count("customer_settlement.php"), 1u);
    EXPECT_EQ(server_.requests("customer_settlement.php")[0].query,
              "customer_id=12&date=2025-03-01&lottery_type=%E6%BE%B3%E9%97%A8");

    now_ += 2s;  // 121 s after the load
    svc_.fetch_customer_settlement(12, "2025-03-01", "澳门");
    EXPECT_EQ(server_.request_count("customer_settlement.php"), 2u);

    // The entry was reloaded a moment ago and is far from expiring. The bump alone changes the
    // version in its key, so the next read has to ask the server.
    data_cache::bump_business_data();
    svc_.fetch_customer_settlement(12, "2025-03-01", "澳门");
    EXPECT_EQ(server_.request_count("customer_settlement.php"), 3u);

    // Another customer, day or lottery is a sheet of its own.
    svc_.fetch_customer_settlement(13, "2025-03-01", "澳门");
    svc_.fetch_customer_settlement(12, "2025-03-01");
    // Three requests so far, plus one for customer 13 and one for customer 12 without a lottery.
    EXPECT_EQ(server_.request_count("customer_settlement.php"), 5u);
}

TEST_F(ReconcileServiceTest, SettlementSheetFailuresAndMirror) {
    open_store();
    server_.reply("GET", "customer_settlement.php", Reply::ok({{"data", kSheet}}));
    svc_.fetch_customer_settlement(12, "2025-03-01", "澳门");
    ASSERT_TRUE(local_store::get_cache_blob("settlement:12:2025-03-01:澳门").has_value());

    // A fresh cache entry answers first; past its life a failure is answered by the mirror.
    now_ += 121s;
    // The clock has just been moved to 121 s, past the 120 s life. Without that step the cached
    // sheet would answer and this refusal would never be seen.
    server_.reply("GET", "customer_settlement.php", Reply::json({{"success", false}, {"message", ""}}));
    Json expected = kSheet;
    expected["_from_mirror"] = true;
    EXPECT_EQ(svc_.fetch_customer_settlement(12, "2025-03-01", "澳门"), expected);
    // The mirrored copy is not put into the memory cache: the next read asks again.
    svc_.fetch_customer_settlement(12, "2025-03-01", "澳门");
    // One good load and two refused reads make three. Had the mirrored copy been cached, the
    // second read would have stayed local, and a recovered server would go unnoticed until the
    // entry expired.
    EXPECT_EQ(server_.request_count("customer_settlement.php"), 3u);

    // A bump drops the mirrored sheets: the next failure has nothing to fall back on.
    data_cache::bump_business_data();
    EXPECT_EQ(error_of([&] { svc_.fetch_customer_settlement(12, "2025-03-01", "澳门"); }),
              QStringLiteral("获取结算单失败"));
}

// Callers get an empty object and not null, so they can look up fields without a separate check.
TEST_F(ReconcileServiceTest, SettlementSheetWithoutDataIsAnEmptyMap) {
    server_.reply("GET", "customer_settlement.php", Reply::ok());
    EXPECT_EQ(svc_.fetch_customer_settlement(12, "2025-03-01"), Json::object());
}

// The sheet has a limit of 90 where the overview and the detail have 60. The figures are repeated
// here on purpose, so changing one endpoint's limit in the service means changing its row as well.
TEST_F(ReconcileServiceTest, EveryEndpointAsksForItsOwnTimeOuts) {
    testsupport::RequestLog log;
    const QString day = QStringLiteral("2026-01-02");
    testsupport::expect_timeouts(
        log, {
                 {"overview", [&] { svc_.fetch(day); }, "GET", "customers_data.php", 60, std::nullopt},
                 {"detail", [&] { svc_.fetch_customer_detail(3, day); }, "GET", "customer_detail.php", 60,
                  std::nullopt},
                 {"sheet", [&] { svc_.fetch_customer_settlement(3, day); }, "GET", "customer_settlement.php", 90,
                  std::nullopt},
             });
}
