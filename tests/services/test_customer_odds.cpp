/*
 * Checks how CustomerService reads and saves odds, lists a customer's bets and clears records, by
 * scripting replies on a server double and inspecting the requests that arrive. Several tests walk
 * a table of cases over one fixture, replacing the reply or clearing the request log between
 * cases. Without an open store a save is posted at once; after open_store it goes into the outbox,
 * and only a call marked as a replay sends it. The tests of saving and clearing also watch
 * data_cache, to see which entries are dropped and which must survive.
 */
#include "services/customer_service.h"

#include "services/api_error.h"
#include "services/data_cache.h"
#include "tests/services/support_customer_fixture.h"

#include <gtest/gtest.h>

using testdouble::Reply;
using Json = nlohmann::ordered_json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

namespace {

class CustomerOddsTest : public testsupport::CustomerServiceTest {};

// default_odds is a member the settings below do not have; finding it in the result shows that
// rows are returned whole.
const Json kRows = Json::parse(R"([{"type_name":"特码","odds":47.5,"rebate":3,"default_odds":47}])");
// Only the second row has special_odds, so a save that added or removed members to make the rows
// alike would be noticed.
const Json kSettings = Json::parse(R"([{"type_name":"特码","odds":47.5,"rebate":3},
                                       {"type_name":"平特","odds":2,"rebate":0,"special_odds":1.8}])");

}  // namespace

TEST_F(CustomerOddsTest, OddsReads) {
    // A success reply without bet_types gives an empty list, the same as one with an empty list;
    // it is no error.
    struct Row {
        const char* name;
        Json reply;
        Json rows;
    } rows[] = {
        {"rows returned", {{"success", true}, {"bet_types", kRows}}, kRows},
        {"missing rows", {{"success", true}}, Json::array()},
        {"empty rows", {{"success", true}, {"bet_types", Json::array()}}, Json::array()},
    };
    // Both endpoints get the same reply. The cache is not cleared between cases, so these reads
    // must reach the server each time to see the new rows.
    for (auto& r : rows) {
        server_.reply("GET", "customer_odds.php", Reply::json(r.reply));
        server_.reply("GET", "default_customer_odds.php", Reply::json(r.reply));
        EXPECT_EQ(svc_.get_customer_odds(Json("12")), r.rows) << r.name;
        EXPECT_EQ(svc_.get_default_customer_odds(), r.rows) << r.name;
    }
    // The log is never cleared here, so index 0 is the request of the first case. The default odds
    // are asked for without any query.
    EXPECT_EQ(server_.requests("customer_odds.php")[0].query, "customer_id=12");
    EXPECT_EQ(server_.requests("default_customer_odds.php")[0].query, "");
}

TEST_F(CustomerOddsTest, RefusalTexts) {
    // Every call has its own fixed text for a refusal that says nothing. The bets list tries
    // message, then error: an empty message is skipped, but an empty error is taken as it is and
    // gives an empty text. BetService's supplier list uses the opposite order.
    struct Row {
        const char* name;
        const char* method;
        const char* endpoint;
        Json reply;
        // The service is passed in, so the lambdas in the table capture nothing.
        std::function<void(customer_service::CustomerService&)> call;
        QString error;
    } rows[] = {
        {"odds", "GET", "customer_odds.php", {{"success", false}}, [](auto& s) { s.get_customer_odds(1); },
         QStringLiteral("获取赔率设置失败")},
        {"default odds", "GET", "default_customer_odds.php", {{"success", false}},
         [](auto& s) { s.get_default_customer_odds(); }, QStringLiteral("获取默认赔率失败")},
        {"save odds", "POST", "customer_odds.php", {{"success", false}},
         [](auto& s) { s.save_customer_odds(1, kSettings); }, QStringLiteral("保存赔率设置失败")},
        {"save default odds", "POST", "default_customer_odds.php", {{"success", false}},
         [](auto& s) { s.save_default_customer_odds(kSettings); }, QStringLiteral("保存默认赔率失败")},
        {"clear", "POST", "clear_customer_records.php", {{"success", false}},
         [](auto& s) { s.clear_customer_records(1); }, QStringLiteral("清空记录失败")},
        {"odds with a message", "GET", "customer_odds.php", {{"success", false}, {"message", "无此客户"}},
         [](auto& s) { s.get_customer_odds(1); }, QStringLiteral("无此客户")},
        {"bets: message wins", "GET", "customer_bets.php", {{"success", false}, {"message", "M"}, {"error", "E"}},
         [](auto& s) { s.list_customer_bets(1); }, QStringLiteral("M")},
        {"bets: empty message gives way to error", "GET", "customer_bets.php",
         {{"success", false}, {"message", ""}, {"error", "E"}}, [](auto& s) { s.list_customer_bets(1); },
         QStringLiteral("E")},
        {"bets: an empty error counts", "GET", "customer_bets.php", {{"success", false}, {"error", ""}},
         [](auto& s) { s.list_customer_bets(1); }, QString()},
        {"bets: neither", "GET", "customer_bets.php", {{"success", false}, {"message", ""}},
         [](auto& s) { s.list_customer_bets(1); }, QStringLiteral("获取下单记录失败")},
    };
    // No store is open, so the saves among these cases are posted and meet the refusal instead of
    // being queued.
    for (auto& r : rows) {
        server_.reply(r.method, r.endpoint, Reply::json(r.reply));
        EXPECT_EQ(error_of([&] { r.call(svc_); }), r.error) << r.name;
    }
}

TEST_F(CustomerOddsTest, DirectSaveSendsSettingsAsJsonTextAndDropsTheLists) {
    server_.reply("POST", "customer_odds.php", Reply::ok());
    server_.reply("POST", "default_customer_odds.php", Reply::ok());
    server_.reply("GET", "customers.php", Reply::ok({{"customers", Json::array()}}));
    // Fills the cached buyer list. The save must drop it, so the same listing afterwards makes a
    // second request; a count of 1 would mean a stale list was served.
    svc_.list_customers("buyer");
    svc_.save_customer_odds(Json("12"), kSettings);
    svc_.list_customers("buyer");
    EXPECT_EQ(server_.request_count("customers.php"), 2u);

    auto req = server_.requests("customer_odds.php").at(0);
    EXPECT_EQ(req.query, "customer_id=12");
    // The customer id travels twice, in the query and as the first form field, and the text "12"
    // is sent as given.
    const Pairs form = req.form_params();
    ASSERT_EQ(form.size(), 2u);
    EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"customer_id", "12"}));
    EXPECT_EQ(form[1].first, "settings");
    EXPECT_NE(form[1].second.find("特码"), std::string::npos);  // not escaped
    EXPECT_EQ(Json::parse(form[1].second).dump(), kSettings.dump());  // order and members kept

    // A default save drops nothing.
    svc_.save_default_customer_odds(kSettings);
    // Answered from the entry the second listing stored, so the count stays at 2; a dropped list
    // would make it 3.
    svc_.list_customers("buyer");
    EXPECT_EQ(server_.request_count("customers.php"), 2u);
    auto def = server_.requests("default_customer_odds.php").at(0);
    EXPECT_EQ(def.query, "");
    // A default save has no customer, so the settings are the only form field.
    ASSERT_EQ(def.form_params().size(), 1u);
    EXPECT_EQ(Json::parse(def.form_params()[0].second).dump(), kSettings.dump());
}

TEST_F(CustomerOddsTest, OutboxFirstSavesQueueAndSendNothing) {
    // With a store open the same calls write outbox entries instead of posting.
    open_store();
    svc_.save_customer_odds(Json("12"), kSettings);
    svc_.save_default_customer_odds(kSettings);
    EXPECT_EQ(server_.requests().size(), 0u);
    auto entries = queued("odds");  // newest first
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1]["op"], "save_customer");
    // The text id "12" is queued as the number 12 inside a list. A default save has the same
    // payload shape with an empty list, and op tells the two apart.
    EXPECT_EQ(payload_of(entries[1]), Json({{"customer_ids", Json::array({12})}, {"settings", kSettings}}));
    EXPECT_EQ(entries[0]["op"], "save_default");
    EXPECT_EQ(payload_of(entries[0]), Json({{"customer_ids", Json::array()}, {"settings", kSettings}}));

    // The replay sends them.
    server_.reply("POST", "customer_odds.php", Reply::ok());
    // The last argument makes the call send although a store is open. Without it a replay would
    // queue its own entry again and the change would never reach the server.
    svc_.save_customer_odds(12, kSettings, true);
    EXPECT_EQ(server_.request_count("customer_odds.php"), 1u);
    // The replay neither adds an entry nor removes one; both earlier saves are still queued.
    EXPECT_EQ(queued("odds").size(), 2u);
}

TEST_F(CustomerOddsTest, CustomerBetsQuery) {
    server_.reply("GET", "customer_bets.php", Reply::ok({{"bets", Json::array()}, {"bet_count", 0}}));
    // The limit is raised to at least 1 and the offset to at least 0, so 0 and -5 go out as 1 and
    // 0. A missing day and an empty one both leave date out.
    struct Row {
        const char* name;
        std::optional<QString> date;
        long long limit, offset;
        const char* query;
    } rows[] = {
        {"defaults", std::nullopt, 50, 0, "customer_id=7&limit=50&offset=0"},
        {"limit 0 sends 1, offset -5 sends 0", std::nullopt, 0, -5, "customer_id=7&limit=1&offset=0"},
        {"empty day sends no date", QString(), 50, 100, "customer_id=7&limit=50&offset=100"},
        {"day as given", QStringLiteral("2025-03-01"), 50, 0, "customer_id=7&limit=50&offset=0&date=2025-03-01"},
    };
    for (auto& r : rows) {
        server_.clear_requests();
        const Json reply = svc_.list_customer_bets(Json("7"), r.date, r.limit, r.offset);
        // The caller gets the reply itself and not just the bets, so bet_count can be read from
        // it.
        EXPECT_EQ(reply["bet_count"], 0) << r.name;
        EXPECT_EQ(server_.requests("customer_bets.php").at(0).query, r.query) << r.name;
    }
}

TEST_F(CustomerOddsTest, ClearRecordsFields) {
    server_.reply("POST", "clear_customer_records.php", Reply::ok({{"message", "已清空 3 条"}}));
    // A day matters only together with today, and clearing everything ignores it. It is trimmed
    // first, so one made of blanks counts as none and only the scope is sent.
    struct Row {
        const char* name;
        bool today;
        std::optional<QString> date;
        Pairs fields;
    } rows[] = {
        {"all records ignore the day", false, QStringLiteral("2025-03-01"), {{"customer_id", "8"}}},
        {"today without a day", true, QStringLiteral("  "), {{"customer_id", "8"}, {"scope", "today"}}},
        {"today with a trimmed day", true, QStringLiteral(" 2025-03-01 "),
         {{"customer_id", "8"}, {"scope", "today"}, {"date", "2025-03-01"}}},
    };
    for (auto& r : rows) {
        server_.clear_requests();
        EXPECT_EQ(svc_.clear_customer_records(Json("8"), r.today, r.date), "已清空 3 条") << r.name;
        auto req = server_.requests("clear_customer_records.php").at(0);
        EXPECT_EQ(req.form_params(), r.fields) << r.name;
        // The same fields are sent in the form and in the query, in the same order.
        EXPECT_EQ(req.query_params(), r.fields) << r.name;
    }
    // The server's message whenever the reply has one (empty and null ones
    // included); the fixed text only when it has none.
    const std::vector<std::pair<Json, QString>> texts = {
        {{{"message", "done"}}, QStringLiteral("done")}, {{{"message", ""}}, QString()},
        {{{"message", nullptr}}, QString()},          {Json::object(), QStringLiteral("已清空")}};
    // Each case adds its members to a success reply, so only the presence and value of message
    // vary.
    for (const auto& [extra, text] : texts) {
        server_.reply("POST", "clear_customer_records.php", Reply::ok(extra));
        EXPECT_EQ(svc_.clear_customer_records(8), text) << extra.dump();
    }
}

TEST_F(CustomerOddsTest, ClearDropsBetAndRiskCachesAndBumpsOnce) {
    // One entry for each prefix: bets and risk figures depend on the cleared records and must go,
    // while the customer list must stay.
    data_cache::cache_set<Json>("bets_list:1", Json::array({1}));
    data_cache::cache_set<Json>("tm_risk:all", Json::object({{"a", 1}}));
    data_cache::cache_set<Json>("customers:buyer:id_desc", Json::array({2}));
    const long long before = data_cache::business_data_version();
    server_.reply("POST", "clear_customer_records.php", Reply::ok());
    EXPECT_EQ(svc_.clear_customer_records(8), "已清空");
    // Two groups of entries are dropped, but the version rises by one, not once for each group.
    EXPECT_EQ(data_cache::business_data_version(), before + 1);
    // The huge age limit rules out expiry, so a missing entry can only have been dropped.
    EXPECT_FALSE(data_cache::cache_peek<Json>("bets_list:1", 1e9).has_value());
    EXPECT_FALSE(data_cache::cache_peek<Json>("tm_risk:all", 1e9).has_value());
    EXPECT_TRUE(data_cache::cache_peek<Json>("customers:buyer:id_desc", 1e9).has_value());

    // A refused clear drops and bumps nothing.
    data_cache::cache_set<Json>("bets_list:1", Json::array({1}));
    server_.reply("POST", "clear_customer_records.php", Reply::fail("不行"));
    EXPECT_EQ(error_of([&] { svc_.clear_customer_records(8); }), "不行");
    EXPECT_EQ(data_cache::business_data_version(), before + 1);
    EXPECT_TRUE(data_cache::cache_peek<Json>("bets_list:1", 1e9).has_value());
}
