// Orders against the server double: submission singly and in batches with
// idempotency keys, the invalidation after a write, bet lists with their
// cache and mirror, detail lines, edits, undos and clearing business data.
#include <gtest/gtest.h>

#include <QDate>
#include <QString>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/api_client.h"
#include "services/api_error.h"
#include "services/bet_service.h"
#include "services/customer_service.h"
#include "services/data_cache.h"
#include "services/local_store.h"
#include "tests/support/test_clock.h"
#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_server.h"
#include "tests/services/support_local_store.h"
#include "tests/support/service_session.h"

using bet_service::BetService;
using bet_service::Json;
using testdouble::RecordedRequest;
using testdouble::Reply;
using namespace std::chrono_literals;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

// The count is 1 and the amount equals the total, so the expected sum of an order is simply the
// sum of the totals passed in.
Json line(const char* number, double total) {
    return Json{{"lottery_type", "香港"}, {"bet_type", "特码"}, {"bet_data", number},
                {"amount", total},        {"count", 1},         {"total", total}};
}

// One outgoing request as the client's observer reported it. An empty connect means the caller
// gave no connect timeout of its own, which is different from a value of zero.
struct Observed {
    std::string method, endpoint;
    double timeout;
    std::optional<double> connect;
};

// Joins the service to a local server double and records the timeouts of each request, which the
// server side cannot see. A test opens the store only when it needs mirrored copies; without it
// there is nothing to fall back on.
class OrdersAgainstServer : public ::testing::Test {
protected:
    testsupport::WallClockAt clock_;  // "today" is one fixed day
    void SetUp() override {
        // The memory cache is shared by the whole process, so pages left by an earlier test would
        // be served here and change the request counts.
        data_cache::cache_invalidate();
        session_ = std::make_unique<testsupport::ServiceSession>(srv_.api_base(), "tok");
        // The observer captures this fixture and must be taken out in TearDown before the members
        // it writes to are gone.
        api_client::_set_request_observer_for_tests(
            [this](const std::string& m, const std::string& e, double t, std::optional<double> c) {
                // The same mutex guards the write here and the read in last_observed, so a request
                // reported from another thread cannot disturb a reader.
                std::lock_guard lk(mu_);
                observed_.push_back({m, e, t, c});
            });
    }
    void TearDown() override {
        api_client::_set_request_observer_for_tests({});
        // The session ends while the store sandbox still exists; the sandbox goes next, and the
        // cache is emptied last.
        session_.reset();
        store_.reset();
        data_cache::cache_invalidate();
    }
    // A fresh local store in a sandbox (temporary install root and key owner).
    void open_store() {
        // The sandbox has to exist before the store is opened, because it decides where the store
        // lives. Calling emplace again replaces an earlier sandbox.
        store_.emplace();
        local_store::open_store(QStringLiteral("test_scope"));
    }
    Observed last_observed() {
        std::lock_guard lk(mu_);
        // Returns a copy made under the lock. Before any request it is an empty value with timeout
        // 0, so a test that expects a real timeout fails instead of reading past the end.
        return observed_.empty() ? Observed{} : observed_.back();
    }
    std::string today() const { return wall_clock::today_text().toStdString(); }

    static void put_mirror(const std::string& key, const Json& v) { local_store::put_cache_blob(key, v); }
    static bool has_mirror(const std::string& key) { return local_store::get_cache_blob(key).has_value(); }

    testdouble::FakeServer srv_;
    std::unique_ptr<testsupport::ServiceSession> session_;
    std::optional<testsupport::StoreSandbox> store_;
    std::mutex mu_;
    std::vector<Observed> observed_;
};

// ---------------------------------------------------------------------------
// Submission

TEST_F(OrdersAgainstServer, SingleOrderBodyAndTimeouts) {
    testdouble::FakeBetsModel model(srv_);
    BetService svc;
    Json lines = Json::array({line("01", 10), line("02", 20)});
    bet_service::SubmitOptions o;
    // The key is sent without its outer blanks and line break, as "key-1"; a retry whose key
    // differs only in such blanks therefore still names the same order.
    o.idempotency_key = q("  key-1 \n");
    // Timeouts go out as whole seconds with the fraction cut off, so 12.9 becomes 12, while the
    // connect timeout of 2.0 is passed on unchanged.
    o.timeout = 12.9;
    o.connect_timeout = 2.0;
    Json reply = svc.submit_bet(7, q(" 01各10 02各20 "), lines, o);
    EXPECT_EQ(reply["success"], true);
    EXPECT_EQ(reply["message"], "下单成功");
    auto reqs = srv_.requests("bets.php");
    ASSERT_EQ(reqs.size(), 1u);
    // The order text keeps its outer blanks in the body, but the hash equals the one for the
    // trimmed text, so blanks around an order do not change its hash.
    Json want = {{"customer_id", 7},
                 {"bet_content", " 01各10 02各20 "},
                 {"parsed_data", lines},
                 {"content_hash", BetService::bet_content_hash(q("01各10 02各20")).toStdString()},
                 {"idempotency_key", "key-1"}};
    // Comparing the dumped text is stricter than comparing values: 7 and 7.0 are equal as JSON
    // numbers but differ as text.
    EXPECT_EQ(reqs[0].json().dump(), want.dump());
    EXPECT_DOUBLE_EQ(last_observed().timeout, 12);
    // The fallback of -1 makes a missing connect timeout fail the comparison rather than throw.
    EXPECT_DOUBLE_EQ(last_observed().connect.value_or(-1), 2.0);
    ASSERT_EQ(model.order_count(), 1u);
    // The model adds up the line totals, 10 + 20 = 30.
    EXPECT_DOUBLE_EQ(model.orders()[0].total_amount, 30);
}

TEST_F(OrdersAgainstServer, SingleOrderSendsAGivenHashAsItIsAndLeavesOutABlankKey) {
    testdouble::FakeBetsModel model(srv_);
    BetService svc;
    bet_service::SubmitOptions o;
    // A caller's own hash is sent exactly as given, blanks included. The batch call differs here:
    // it trims a given hash.
    o.content_hash = q(" given ");
    // A key of blanks only is empty once trimmed and is left out of the body altogether, rather
    // than sent as an empty string.
    o.idempotency_key = q("   ");
    svc.submit_bet(3, q("x"), Json::array(), o);
    Json body = srv_.requests("bets.php").at(0).json();
    EXPECT_EQ(body.dump(), Json({{"customer_id", 3}, {"bet_content", "x"}, {"parsed_data", Json::array()},
                                 {"content_hash", " given "}})
                               .dump());
    EXPECT_DOUBLE_EQ(last_observed().timeout, 60);
    EXPECT_FALSE(last_observed().connect.has_value()) << "the client's own connect rule applies";
}

TEST_F(OrdersAgainstServer, RefusedOrderRaisesTheServerTextOrItsOwn) {
    BetService svc;
    srv_.reply("POST", "bets.php", Reply::json({{"success", false}, {"message", "余额不足"}}));
    try {
        svc.submit_bet(1, q("x"), Json::array());
        FAIL();
    } catch (const ApiError& e) {
        EXPECT_EQ(e.message(), q("余额不足"));
        // Status 0 and an empty code mark a refusal read from the reply's body, as opposed to an
        // error reported by an HTTP status.
        EXPECT_EQ(e.status(), 0);
        EXPECT_TRUE(e.code().isEmpty());
    }
    // Without a message from the server the service supplies its own text, and each operation has
    // a different one.
    srv_.reply("POST", "bets.php", Reply::json({{"success", false}}));
    try {
        svc.submit_bet(1, q("x"), Json::array());
        FAIL();
    } catch (const ApiError& e) {
        EXPECT_EQ(e.message(), q("下单失败"));
    }
    // A numeric 0 for success counts as a refusal just as false does.
    srv_.reply("POST", "bets_batch.php", Reply::json({{"success", 0}}));
    try {
        svc.submit_multi_bets(Json::array({{{"customer_id", 1}, {"bet_content", "x"}}}));
        FAIL();
    } catch (const ApiError& e) {
        EXPECT_EQ(e.message(), q("批量下单失败"));
    }
}

TEST_F(OrdersAgainstServer, BatchItemsAreNumberedTrimmedAndHashed) {
    testdouble::FakeBetsModel model(srv_);
    BetService svc;
    // The three items cover the repairs made before sending. Index 0 becomes position 1, index 7
    // stays, and a missing index becomes position 3. The customer id "6" becomes the number 6,
    // missing parsed data becomes an empty list, and text made only of blanks is sent as an empty
    // text with an empty hash.
    Json items = Json::array({
        {{"customer_id", 5}, {"bet_content", "  01各10 "}, {"parsed_data", {line("01", 10)}}, {"index", 0}},
        {{"customer_id", "6"}, {"bet_content", "02各20"}, {"content_hash", "  h2  "}, {"index", 7}},
        {{"customer_id", 8}, {"bet_content", "   "}},
    });
    bet_service::BatchOptions o;
    o.idempotency_key = q(" batch-1 ");
    Json reply = svc.submit_multi_bets(items, o);
    EXPECT_EQ(reply["count"], 3);
    Json body = srv_.requests("bets_batch.php").at(0).json();
    Json want = {{"items",
                  {{{"index", 1},
                    {"customer_id", 5},
                    {"bet_content", "01各10"},
                    {"parsed_data", {line("01", 10)}},
                    {"content_hash", BetService::bet_content_hash(q("01各10")).toStdString()}},
                   {{"index", 7}, {"customer_id", 6}, {"bet_content", "02各20"}, {"parsed_data", Json::array()},
                    {"content_hash", "h2"}},
                   {{"index", 3}, {"customer_id", 8}, {"bet_content", ""}, {"parsed_data", Json::array()},
                    {"content_hash", ""}}}},
                 {"idempotency_key", "batch-1"}};
    // Unlike the single order, a batch sends the trimmed order text itself, so "  01各10 " arrives
    // as "01各10".
    EXPECT_EQ(body.dump(), want.dump());
    EXPECT_EQ(model.order_count(), 3u);
}

TEST_F(OrdersAgainstServer, BatchTimeouts) {
    testdouble::FakeBetsModel model(srv_);
    BetService svc;
    // Each item gets its own text (x0, x1 and so on), so the items of one batch are not copies of
    // each other.
    auto items = [](int n) {
        Json a = Json::array();
        for (int i = 0; i < n; ++i) a.push_back({{"customer_id", 1}, {"bet_content", "x" + std::to_string(i)}});
        return a;
    };
    struct Row {
        int n;
        std::optional<double> timeout;
        double want;
    };
    // Without a usable timeout the wait depends on the batch size: 60 s for one item, 63 s for 11,
    // 180 s for 100. A given 0.0 counts as not given, while 12.9 is cut to 12 and 0.4 is raised to
    // 1.
    const Row rows[] = {{1, std::nullopt, 60}, {11, 0.0, 63}, {100, std::nullopt, 180}, {2, 12.9, 12}, {2, 0.4, 1}};
    for (const Row& r : rows) {
        bet_service::BatchOptions o;
        o.timeout = r.timeout;
        svc.submit_multi_bets(items(r.n), o);
        EXPECT_DOUBLE_EQ(last_observed().timeout, r.want) << r.n;
        EXPECT_EQ(last_observed().endpoint, "bets_batch.php");
    }
}

TEST_F(OrdersAgainstServer, BatchRefusesEmptyAndUnidentifiedItemsBeforeSending) {
    BetService svc;
    try {
        svc.submit_multi_bets(Json::array());
        FAIL();
    } catch (const ApiError& e) {
        EXPECT_EQ(e.message(), q("没有可提交的段"));
    }
    // A null value is refused in the same way as an empty list.
    EXPECT_THROW(svc.submit_multi_bets(Json()), ApiError);
    try {
        // The missing customer id is reported as std::invalid_argument, so callers that treat
        // ApiError as a server failure, and perhaps retry, do not take this for one.
        svc.submit_multi_bets(Json::array({{{"bet_content", "x"}}}));
        FAIL();
    } catch (const ApiError&) {
        FAIL() << "a missing customer id is a caller's fault, not a server failure";
    } catch (const std::invalid_argument&) {
    }
    // All three refusals happen before anything is sent, so no part of a bad batch can have been
    // booked.
    EXPECT_EQ(srv_.request_count("bets_batch.php"), 0u);
}

TEST_F(OrdersAgainstServer, SameIdempotencyKeyBooksOnceWhenTheReplyWasLost) {
    testdouble::FakeBetsModel model(srv_);
    BetService svc;
    // The model books the next order and then drops the reply. From the client's side this looks
    // like a network failure, although the order exists.
    model.lose_replies_after_booking(1);
    bet_service::SubmitOptions o;
    o.idempotency_key = q("k-lost");
    o.timeout = 12;
    o.connect_timeout = 2.0;
    try {
        svc.submit_bet(9, q("01各10"), Json::array({line("01", 10)}), o);
        FAIL() << "the lost reply must reach the caller";
    } catch (const ApiError& e) {
        EXPECT_TRUE(customer_service::_is_network_api_error(e)) << e.message().toStdString();
    }
    // The retry must use the same key: the model recognises it, answers with success and counts a
    // duplicate instead of booking a second order.
    Json again = svc.submit_bet(9, q("01各10"), Json::array({line("01", 10)}), o);
    EXPECT_EQ(again["success"], true);
    EXPECT_EQ(model.order_count(), 1u);
    EXPECT_EQ(model.duplicate_count(), 1);

    // The same for a batch, part by part.
    model.lose_replies_after_booking(1);
    Json items = Json::array({{{"customer_id", 1}, {"bet_content", "a"}}, {{"customer_id", 2}, {"bet_content", "b"}}});
    bet_service::BatchOptions bo;
    // Key c0 is sent twice but books its two items once, which makes 1 + 2 = 3 orders. The same
    // items under key c1 are booked again, giving 5: the key, not the content, decides what is a
    // repeat.
    bo.idempotency_key = q("entry-7:c0");
    EXPECT_THROW(svc.submit_multi_bets(items, bo), ApiError);
    EXPECT_EQ(svc.submit_multi_bets(items, bo)["count"], 2);
    bo.idempotency_key = q("entry-7:c1");
    svc.submit_multi_bets(items, bo);
    EXPECT_EQ(model.order_count(), 5u);
}

TEST_F(OrdersAgainstServer, FractionalTimeoutWaitsOneSecondNotForEver) {
    BetService svc;
    Reply slow = Reply::ok();
    slow.delay_before_headers = 2500ms;
    srv_.reply("POST", "bets.php", slow);
    bet_service::SubmitOptions o;
    // Cut to whole seconds, 0.5 would become 0, which the test's name equates with waiting for
    // ever; the service raises it to one second.
    o.timeout = 0.5;
    const auto start = std::chrono::steady_clock::now();
    try {
        svc.submit_bet(1, q("x"), Json::array(), o);
        FAIL() << "a reply after 2.5 s must not be waited for";
    } catch (const ApiError& e) {
        EXPECT_TRUE(customer_service::_is_network_api_error(e));
    }
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound leaves 100 ms of slack below the one-second wait. The upper bound stays
    // under the 2500 ms delay, so passing proves that the client gave up before the reply came.
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 2400ms);
}

// ---------------------------------------------------------------------------
// Invalidation after a write

TEST_F(OrdersAgainstServer, WriteDropsCachedListsAndRiskAndMirroredDetails) {
    open_store();
    testdouble::FakeBetsModel model(srv_, today());
    BetService svc;
    // The seeded entries are of two kinds: order details and risk figures that a new order makes
    // out of date, and customer data that it does not touch. The second kind must survive.
    put_mirror("bet_details:5", Json::array({line("01", 1)}));
    put_mirror("tm_risk_mirror:all:" + today() + ":dual", Json::object());
    put_mirror("customers_keep", Json::object());
    data_cache::cache_set<Json>("tm_risk:all:x", Json::object());
    data_cache::cache_set<Json>("customers:buyer:id_desc", Json::array());
    // Fills both the memory cache and the mirror for today's default list, so the later checks
    // have a page to lose.
    svc.list_bets();
    // Read after the list call, so that the difference measured below belongs to the write alone.
    const long long version = data_cache::business_data_version();

    svc.submit_bet(1, q("01各10"), Json::array({line("01", 10)}));

    // One write raises the version by exactly one.
    EXPECT_EQ(data_cache::business_data_version(), version + 1);
    EXPECT_FALSE(has_mirror("bet_details:5"));
    EXPECT_FALSE(has_mirror("tm_risk_mirror:all:" + today() + ":dual"));
    // The four colons in a row enclose the empty customer, lottery type and keyword; 50 and 0 are
    // the default limit and offset.
    EXPECT_FALSE(has_mirror("bets_list:" + today() + "::::50:0")) << "the bump wipes mirrored lists";
    EXPECT_TRUE(has_mirror("customers_keep"));
    EXPECT_FALSE(data_cache::cache_peek<Json>("tm_risk:all:x", 60).has_value());
    EXPECT_TRUE(data_cache::cache_peek<Json>("customers:buyer:id_desc", 60).has_value());
    // Clearing the log makes the next count cover only the list call after the write.
    srv_.clear_requests();
    Json page = svc.list_bets();
    EXPECT_EQ(srv_.request_count("bets_list.php"), 1u) << "the list is fetched again";
    EXPECT_EQ(page["total"], 1);
}

TEST_F(OrdersAgainstServer, FailedWriteInvalidatesNothing) {
    testdouble::FakeBetsModel model(srv_, today());
    BetService svc;
    svc.list_bets();
    const long long version = data_cache::business_data_version();
    // Two kinds of failure are tried, a gateway error on submission and a refusal on an edit, and
    // neither may drop a cached page.
    srv_.reply("POST", "bets.php", Reply::raw(502, "bad gateway"));
    EXPECT_THROW(svc.submit_bet(1, q("x"), Json::array()), ApiError);
    srv_.reply("POST", "update_bet.php", Reply::fail("修改被拒"));
    EXPECT_THROW(svc.update_bet(1, q("x"), 1), ApiError);
    EXPECT_EQ(data_cache::business_data_version(), version);
    srv_.clear_requests();
    svc.list_bets();
    // The list is still answered from memory, which shows that the page read before the failed
    // writes was kept.
    EXPECT_EQ(srv_.request_count("bets_list.php"), 0u);
}

// ---------------------------------------------------------------------------
// Bet lists

TEST_F(OrdersAgainstServer, ListQueryAndKey) {
    open_store();
    testdouble::FakeBetsModel model(srv_, "2026-03-04");
    BetService svc;
    // A null target_query stands for the default query, whose date is only known at run time and
    // is put together in the loop.
    struct Row {
        const char* name;
        bet_service::BetListQuery query;
        const char* target_query;
        std::string key;
    };
    const std::string d = today();
    const Row rows[] = {
        {"defaults_use_today", {}, nullptr, "bets_list:" + d + "::::50:0"},
        {"all_parts", {q("2026-03-04"), 12, q("香港"), q("  01 "), 20, 40},
         "date=2026-03-04&limit=20&offset=40&customer_id=12&lottery_type=%E9%A6%99%E6%B8%AF&keyword=01",
         "bets_list:2026-03-04:12:香港:01:20:40"},
        {"customer_zero_and_blank_keyword_are_left_out", {q("2026-03-04"), 0, QString(), q("   "), 10, 0},
         "date=2026-03-04&limit=10&offset=0", "bets_list:2026-03-04::::10:0"},
    };
    for (const Row& r : rows) {
        srv_.clear_requests();
        svc.list_bets(r.query);
        auto reqs = srv_.requests("bets_list.php");
        ASSERT_EQ(reqs.size(), 1u) << r.name;
        if (r.target_query)
            EXPECT_EQ(reqs[0].query, r.target_query) << r.name;
        else
            EXPECT_EQ(reqs[0].query, "date=" + d + "&limit=50&offset=0") << r.name;
        // The key function takes the day separately, so an empty date has to be replaced by today
        // first; a key built on an empty date would never match the stored page.
        const QString day = r.query.date.isEmpty() ? QString::fromStdString(d) : r.query.date;
        EXPECT_EQ(BetService::bets_list_cache_key(day, r.query).toStdString(), r.key) << r.name;
        EXPECT_TRUE(has_mirror(r.key)) << r.name << ": the page is mirrored under its key";
        EXPECT_DOUBLE_EQ(last_observed().timeout, 8);
        EXPECT_DOUBLE_EQ(last_observed().connect.value_or(-1), 2.0);
    }
}

TEST_F(OrdersAgainstServer, ListPageTakesServerPagingElseTheRequested) {
    BetService svc;
    // The total sent as the text "3" becomes the number 3, the server's limit of 99 wins over the
    // requested 20, and the missing offset is filled from the request as 40.
    srv_.reply("GET", "bets_list.php", Reply::ok({{"bets", {{{"id", 1}}}}, {"total", "3"}, {"limit", 99}}));
    Json page = svc.list_bets({q("2026-01-01"), std::nullopt, QString(), QString(), 20, 40});
    EXPECT_EQ(page.dump(), Json({{"bets", {{{"id", 1}}}}, {"total", 3}, {"limit", 99}, {"offset", 40}}).dump());
    srv_.reply("GET", "bets_list.php", Reply::ok());
    // Another date gives another key, so the page just cached cannot answer in place of the empty
    // reply.
    page = svc.list_bets({q("2026-01-02")});
    EXPECT_EQ(page.dump(), Json({{"bets", Json::array()}, {"total", 0}, {"limit", 50}, {"offset", 0}}).dump());
}

TEST_F(OrdersAgainstServer, SameListWithinTenSecondsIsServedFromMemory) {
    testdouble::FakeBetsModel model(srv_, today());
    auto now = std::chrono::steady_clock::now();
    // The clock reads a local variable by reference, so it must be reset before this test returns;
    // the last line does that.
    data_cache::set_clock_for_tests([&] { return now; });
    BetService svc;
    svc.list_bets();
    now += std::chrono::milliseconds(9900);
    svc.list_bets();
    EXPECT_EQ(srv_.request_count("bets_list.php"), 1u);
    // 9900 + 200 = 10100 ms since the first call, just past the ten-second limit, so the third
    // call goes to the server.
    now += std::chrono::milliseconds(200);
    svc.list_bets();
    EXPECT_EQ(srv_.request_count("bets_list.php"), 2u);
    data_cache::set_clock_for_tests({});
}

TEST_F(OrdersAgainstServer, OfflineListReadsOnlyTheMirror) {
    open_store();
    BetService svc;
    // The last argument, false, forbids the network. With no copy stored the result is an empty
    // page, not an error, and it repeats the requested limit and offset.
    Json empty = svc.list_bets({q("2026-01-01"), 4, QString(), QString(), 20, 40}, false);
    EXPECT_EQ(empty.dump(), Json({{"bets", Json::array()}, {"total", 0}, {"limit", 20}, {"offset", 40},
                                  {"_from_mirror", true}})
                                .dump());
    // The stored page has no _from_mirror mark; it is added when the page is read, so a caller can
    // tell a copy from a live answer.
    put_mirror("bets_list:2026-01-01:4:::20:40", Json{{"bets", {{{"id", 8}}}}, {"total", 1}, {"limit", 20}, {"offset", 40}});
    Json page = svc.list_bets({q("2026-01-01"), 4, QString(), QString(), 20, 40}, false);
    EXPECT_EQ(page["bets"][0]["id"], 8);
    EXPECT_EQ(page["_from_mirror"], true);
    EXPECT_TRUE(srv_.requests().empty());
    // Offline reads need no session.
    session_->end_session();
    EXPECT_EQ(svc.list_bets({q("2026-01-01"), 4, QString(), QString(), 20, 40}, false)["total"], 1);
}

TEST_F(OrdersAgainstServer, ListFallsBackToTheMirrorOnAnyApiError) {
    open_store();
    BetService svc;
    const bet_service::BetListQuery query{q("2026-01-01")};
    const std::string key = "bets_list:2026-01-01::::50:0";
    struct Row {
        const char* name;
        Reply reply;
    };
    // For lists even a plain refusal or a NOT_FOUND falls back to the mirror. Detail lines are
    // stricter and do so only for transient failures.
    const Row rows[] = {
        {"refusal", Reply::json({{"success", false}, {"message", "无权限"}})},
        {"gateway", Reply::raw(503, "Service Unavailable")},
        {"not_found_code", Reply::fail("没有", "NOT_FOUND", 404)},
    };
    for (const Row& r : rows) {
        // Removes the copy stored by the previous case, so that the first call of each case really
        // has nothing to fall back on.
        local_store::invalidate_cache_prefix("bets_list:");
        srv_.reply("GET", "bets_list.php", r.reply);
        EXPECT_THROW(svc.list_bets(query), ApiError) << r.name << ": no mirror, the error passes";
        put_mirror(key, Json{{"bets", Json::array()}, {"total", 2}, {"limit", 50}, {"offset", 0}});
        Json page = svc.list_bets(query);
        EXPECT_EQ(page["total"], 2) << r.name;
        EXPECT_EQ(page["_from_mirror"], true) << r.name;
    }
    // A mirrored page is never kept in memory: the next call asks again.
    srv_.clear_requests();
    srv_.reply("GET", "bets_list.php", Reply::ok({{"total", 5}}));
    EXPECT_EQ(svc.list_bets(query)["total"], 5);
    EXPECT_FALSE(svc.list_bets(query).contains("_from_mirror"));
    // Two calls, one request: the first one reached the server, which a mirrored page kept in
    // memory would have prevented, and the second was served from the live page now cached.
    EXPECT_EQ(srv_.request_count("bets_list.php"), 1u);
}

TEST_F(OrdersAgainstServer, ListWithoutSessionDoesNotFallBack) {
    open_store();
    // A copy that matches the query is in place, so the error below shows that the fallback was
    // refused rather than that it found nothing.
    put_mirror("bets_list:2026-01-01::::50:0", Json{{"bets", Json::array()}, {"total", 2}});
    session_->end_session();
    BetService svc;
    try {
        svc.list_bets({q("2026-01-01")});
        FAIL();
    } catch (const ApiError&) {
        FAIL() << "no session is no server failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "未登录，请先登录");
    }
}

// ---------------------------------------------------------------------------
// Detail lines

TEST_F(OrdersAgainstServer, DetailsAreMirroredAndServedOnlyOnTransientFailures) {
    open_store();
    testdouble::FakeBetsModel model(srv_);
    const long long id = model.seed(3, "01各10", Json::array({line("01", 10)}));
    BetService svc;
    Json rows = svc.get_bet_details(id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(srv_.requests("bet_details.php").at(0).query, "bet_raw_id=" + std::to_string(id));
    EXPECT_DOUBLE_EQ(last_observed().timeout, 8);
    EXPECT_DOUBLE_EQ(last_observed().connect.value_or(-1), 2.0);
    const std::string key = "bet_details:" + std::to_string(id);
    // A successful read stores the lines as they were returned to the caller, under a key made
    // from the order's id.
    EXPECT_EQ(local_store::get_cache_blob(key)->value.dump(), rows.dump());

    struct Row {
        const char* name;
        Reply reply;
        bool from_mirror;
    };
    // The status decides. 408, 500 and 503 leave open whether the order still exists, so the copy
    // is served. A refusal, a 400 or a NOT_FOUND is an answer, and serving an old copy would hide
    // it.
    const Row rows_of_failures[] = {
        {"gateway_503", Reply::raw(503, "x"), true},
        {"timeout_408", Reply::raw(408, "x"), true},
        {"server_500", Reply::raw(500, "x"), true},
        {"not_found_code", Reply::fail("订单不存在", "NOT_FOUND", 404), false},
        {"plain_refusal", Reply::json({{"success", false}, {"message", "无权查看"}}), false},
        {"bad_request", Reply::raw(400, "x"), false},
        {"lines_as_a_record", Reply::ok({{"details", {{"bet_data", "01"}}}}), false},
        {"a_line_that_is_no_record", Reply::ok({{"details", Json::array({"01"})}}), false},
    };
    // The same id is asked for again each time and still meets the new reply, so details are not
    // answered from memory after the first read.
    for (const Row& r : rows_of_failures) {
        srv_.reply("GET", "bet_details.php", r.reply);
        if (r.from_mirror) {
            EXPECT_EQ(svc.get_bet_details(id).dump(), rows.dump()) << r.name;
        } else {
            EXPECT_THROW(svc.get_bet_details(id), ApiError) << r.name;
        }
    }
    EXPECT_EQ(local_store::get_cache_blob(key)->value.dump(), rows.dump()) << "no failure replaced the copy";
    // An empty stored list is an answer too.
    put_mirror("bet_details:77", Json::array());
    srv_.reply("GET", "bet_details.php", Reply::raw(504, "x"));
    EXPECT_EQ(svc.get_bet_details(77), Json::array());
    // Order 78 has no stored copy, whereas 77 has an empty one; only the missing copy lets the 504
    // through.
    EXPECT_THROW(svc.get_bet_details(78), ApiError) << "no mirror: the transient error passes";
}

TEST_F(OrdersAgainstServer, OfflineDetailsReadTheMirrorOrNothing) {
    open_store();
    put_mirror("bet_details:5", Json::array({line("07", 7)}));
    put_mirror("bet_details:6", Json::object());
    BetService svc;
    EXPECT_EQ(svc.get_bet_details(5, false).size(), 1u);
    EXPECT_EQ(svc.get_bet_details(6, false), Json::array()) << "a stored value that is no list is no copy";
    // Offline, an order without a copy gives an empty list, so callers cannot tell it from an
    // order with no lines.
    EXPECT_EQ(svc.get_bet_details(9, false), Json::array());
    EXPECT_TRUE(srv_.requests().empty());
}

// ---------------------------------------------------------------------------
// Order text, edit, undo, clear

TEST_F(OrdersAgainstServer, RawContentEditAndUndoRequests) {
    BetService svc;
    srv_.reply("GET", "get_raw_content.php", Reply::ok({{"raw_content", "01各10"}, {"customer_id", 3}}));
    Json raw = svc.get_raw_content(42);
    EXPECT_EQ(raw["raw_content"], "01各10");
    EXPECT_EQ(srv_.requests("get_raw_content.php").at(0).query, "raw_id=42");
    EXPECT_DOUBLE_EQ(last_observed().timeout, 8);

    srv_.reply("POST", "update_bet.php", Reply::ok({{"resettlement_needed", false}}));
    // Without odds the field is left out of the body entirely, as the exact text comparison below
    // shows; the second call adds detail_odds.
    svc.update_bet(42, q("02各20"), 3);
    svc.update_bet(42, q("02各20"), 3, Json::array({{{"id", 1}, {"odds", 47.5}}}));
    auto edits = srv_.requests("update_bet.php");
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[0].body, Json({{"raw_id", 42}, {"new_content", "02各20"}, {"customer_id", 3}}).dump());
    EXPECT_EQ(edits[1].json()["detail_odds"][0]["odds"], 47.5);
    // An edit waits up to 120 s and sets no connect timeout, while an undo uses 30 s with 2 s to
    // connect unless the caller passes its own values.
    EXPECT_DOUBLE_EQ(last_observed().timeout, 120);
    EXPECT_FALSE(last_observed().connect.has_value());

    srv_.reply("POST", "undo_bet.php", Reply::ok());
    svc.undo_bet(42);
    EXPECT_EQ(srv_.requests("undo_bet.php").at(0).body, Json({{"raw_id", 42}}).dump());
    EXPECT_DOUBLE_EQ(last_observed().timeout, 30);
    EXPECT_DOUBLE_EQ(last_observed().connect.value_or(-1), 2.0);
    svc.undo_bet(42, 12, 2.0);
    EXPECT_DOUBLE_EQ(last_observed().timeout, 12);

    // Each row pairs a call with the text the service must use when the server refuses without
    // giving a message.
    struct Row {
        const char* method;
        const char* endpoint;
        std::function<void()> call;
        const char* fallback;
    };
    // No store is open in this test, so the list and detail calls have no mirror to fall back on
    // and their errors reach the caller.
    const Row refusals[] = {
        {"GET", "get_raw_content.php", [&] { svc.get_raw_content(1); }, "获取下单内容失败"},
        {"POST", "update_bet.php", [&] { svc.update_bet(1, q("x"), 1); }, "修改失败"},
        {"POST", "undo_bet.php", [&] { svc.undo_bet(1); }, "撤销失败"},
        {"GET", "bet_details.php", [&] { svc.get_bet_details(1); }, "查询明细失败"},
        {"GET", "bets_list.php", [&] { svc.list_bets({q("2030-01-01")}); }, "查询失败"},
        {"POST", "clear_data.php", [&] { svc.clear_business_data(); }, "清空失败"},
    };
    for (const Row& r : refusals) {
        srv_.reply(r.method, r.endpoint, Reply::json({{"success", false}}));
        try {
            r.call();
            ADD_FAILURE() << r.endpoint;
        } catch (const ApiError& e) {
            EXPECT_EQ(e.message(), q(r.fallback)) << r.endpoint;
        }
    }
}

TEST_F(OrdersAgainstServer, UndoOnTheModelRemovesTheOrder) {
    testdouble::FakeBetsModel model(srv_);
    BetService svc;
    const long long id = model.seed(1, "x", Json::array());
    svc.undo_bet(id);
    EXPECT_EQ(model.order_count(), 0u);
    try {
        svc.undo_bet(id);
        FAIL();
    } catch (const ApiError& e) {
        // The second undo gets an answer from the server, namely that there is nothing to undo, so
        // it must not be classed as a network error that a caller might retry.
        EXPECT_FALSE(customer_service::_is_network_api_error(e));
    }
}

TEST_F(OrdersAgainstServer, ClearingBusinessDataEmptiesCachesAndOfflineCopiesOfOrders) {
    open_store();
    BetService svc;
    // Seeds the service's own parse cache, which belongs to this object and is separate from the
    // shared data cache filled next.
    svc._put_cached_parse(q("a"), q("x"), Json{{"success", true}});
    data_cache::cache_set<Json>("customers:buyer:id_desc", Json::array());
    put_mirror("bet_details:5", Json::array());
    put_mirror("tm_risk_mirror:all:2026-01-01:dual", Json::object());
    put_mirror("customers_mirror_keep", Json::object());
    const long long version = data_cache::business_data_version();

    // The refused clear comes first, on purpose with everything seeded, so the same entries can be
    // checked as kept and then as removed.
    srv_.reply("POST", "clear_data.php", Reply::fail("清空被拒"));
    EXPECT_THROW(svc.clear_business_data(), ApiError);
    EXPECT_EQ(svc._parse_cache_size(), 1u) << "a failed clear leaves everything";
    EXPECT_TRUE(has_mirror("bet_details:5"));
    EXPECT_EQ(data_cache::business_data_version(), version);

    srv_.reply("POST", "clear_data.php", Reply::ok());
    svc.clear_business_data();
    auto req = srv_.requests("clear_data.php").back();
    EXPECT_EQ(req.method, "POST");
    EXPECT_TRUE(req.body.empty());
    EXPECT_DOUBLE_EQ(last_observed().timeout, 60);
    EXPECT_EQ(svc._parse_cache_size(), 0u);
    // Clearing goes further than a single order does: the customer lists in memory are dropped as
    // well, although the mirrored customer entry stays.
    EXPECT_FALSE(data_cache::cache_peek<Json>("customers:buyer:id_desc", 60).has_value());
    EXPECT_FALSE(has_mirror("bet_details:5"));
    EXPECT_FALSE(has_mirror("tm_risk_mirror:all:2026-01-01:dual"));
    EXPECT_TRUE(has_mirror("customers_mirror_keep"));
    // The refused attempt did not count, so the version is one above the value read at the start.
    EXPECT_EQ(data_cache::business_data_version(), version + 1);
}

}  // namespace
