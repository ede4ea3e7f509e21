// The demo office of the test double (`fake_server --demo`), walked over real
// HTTP by the program's own client and services the way a newcomer walks the
// program: log in as DEMO01 / demo, no zodiac gate, the configuration loads,
// a pasted message parses, the order books, the day's draw settles, and the
// sheet and the reconciliation show that order and its win.
#include "tests/support/demo_office.h"

#include "services/api_client.h"
#include "services/bet_service.h"
#include "services/reconcile_service.h"
#include "services/results_service.h"
#include "services/system_config_service.h"
#include "tests/support/service_session.h"

#include <gtest/gtest.h>

#include <memory>

using Json = nlohmann::ordered_json;
using testdouble::DemoOffice;

namespace {

const std::string kDay = "2026-12-18";

QString q(const std::string& s) { return QString::fromStdString(s); }

// The sheet's record of an order, or null.
Json record_of(const Json& sheet, long long order_id) {
    for (const Json& r : sheet.value("bet_records", Json::array()))
        if (r.value("id", 0LL) == order_id) return r;
    return nullptr;
}

class DemoOfficeTest : public ::testing::Test {
protected:
    testdouble::FakeServer server_;
    DemoOffice office_{server_, kDay};
};

TEST_F(DemoOfficeTest, MainPathFromLoginToReconciliation) {
    // Login with the README's account, then me.php as the window's zodiac check reads it.
    ApiClient login_client(q(server_.api_base()));
    const Json login = login_client.login(DemoOffice::kLicense, DemoOffice::kUser, DemoOffice::kPassword);
    ASSERT_TRUE(login.value("success", false)) << login.dump();
    const std::string token = login.value("token", std::string());
    ASSERT_FALSE(token.empty());
    testsupport::ServiceSession session(server_.api_base(), token);
    const Json me = session.client()->get(QStringLiteral("me.php"));
    EXPECT_EQ(me.value("zodiac_mapping_ready", false), true) << me.dump();
    EXPECT_EQ(me["user"].value("username", std::string()), "demo");

    // The configuration: zodiac year done, keyword layers readable.
    const Json config = SystemConfigService().load();
    EXPECT_EQ(config["zodiac"].value("lottery_attribute_year", 0), 2026);
    EXPECT_EQ(config["zodiac"]["zodiac_numbers"]["马"].front(), "01");
    EXPECT_TRUE(config["keyword_layers"]["global"].contains("bet_types"));

    // The README's message parses into one line per number.
    bet_service::BetService bets;
    const Json parsed = bets.parse_bet(q(DemoOffice::kSampleMessage));
    ASSERT_EQ(parsed.value("success", false), true) << parsed.dump();
    ASSERT_EQ(parsed["parsed_data"].size(), 2u);
    EXPECT_EQ(parsed["parsed_data"][0]["bet_data"], "07");
    EXPECT_EQ(parsed["parsed_data"][1]["bet_data"], "19");

    // Submitted for the first buyer: one more order of the day.
    const std::size_t before = office_.bets.order_count();
    const Json booked = bets.submit_bet(office_.buyer(0), q(DemoOffice::kSampleMessage), parsed["parsed_data"]);
    ASSERT_EQ(booked.value("success", false), true) << booked.dump();
    ASSERT_EQ(office_.bets.order_count(), before + 1);
    const long long order = office_.bets.orders().back().id;
    EXPECT_EQ(office_.bets.orders().back().bet_date, kDay);

    // Before the draw the sheet lists the order without a win.
    ReconcileService reconcile;
    Json sheet = reconcile.fetch_customer_settlement(Json(office_.buyer(0)), q(kDay));
    ASSERT_FALSE(record_of(sheet, order).is_null()) << sheet.dump();
    EXPECT_TRUE(record_of(sheet, order)["grouped_details"].empty());

    // The day's Macau draw: fetched, then settled; it is stored for the day.
    ResultsService results;
    const Json numbers = results.fetch_external(QStringLiteral("macau"), q(kDay));
    ASSERT_EQ(numbers.size(), 7u);
    EXPECT_EQ(numbers.back(), "07");
    const Json settled = results.settlement(QStringLiteral("澳门"), q(kDay), numbers);
    EXPECT_EQ(settled.value("success", false), true) << settled.dump();
    bool stored = false;
    for (const auto& d : office_.results.draws()) stored |= d.draw_date == kDay && d.lottery_type == "澳门";
    EXPECT_TRUE(stored);

    // The sheet now pays the 07 line: 20 x 47.5; 19 did not come.
    data_cache::cache_invalidate();
    sheet = reconcile.fetch_customer_settlement(Json(office_.buyer(0)), q(kDay));
    const Json rec = record_of(sheet, order);
    ASSERT_FALSE(rec.is_null()) << sheet.dump();
    EXPECT_EQ(rec.value("total_bet_amount", 0.0), 40.0);
    ASSERT_EQ(rec["grouped_details"]["特码"].size(), 1u) << rec.dump();
    EXPECT_EQ(rec["grouped_details"]["特码"][0].value("win_amount", 0.0), 20 * DemoOffice::kOdds);
    // A sheet of the other lottery leaves the Macau order out.
    EXPECT_TRUE(record_of(reconcile.fetch_customer_settlement(Json(office_.buyer(0)), q(kDay), QStringLiteral("香港")),
                          order)
                    .is_null());

    // The day's reconciliation: every buyer with orders, and the supplier.
    const Json day = reconcile.fetch(q(kDay));
    std::set<std::string> buyers, suppliers;
    for (const Json& b : day.value("buyers", Json::array())) buyers.insert(b.value("name", std::string()));
    for (const Json& s : day.value("suppliers", Json::array())) suppliers.insert(s.value("name", std::string()));
    EXPECT_EQ(buyers, (std::set<std::string>{"张三", "李四", "王五"})) << day.dump();
    EXPECT_EQ(suppliers, (std::set<std::string>{"大华"})) << day.dump();
    // Its wins come from the settled draw: 张三's two 07 lines of 20.
    for (const Json& b : day["buyers"]) {
        if (b.value("name", std::string()) != "张三") continue;
        EXPECT_EQ(b.value("total_bet", 0.0), 80.0);
        EXPECT_EQ(b.value("total_win", 0.0), 2 * 20 * DemoOffice::kOdds);
        EXPECT_EQ(b.value("net_profit", 0.0), 2 * 20 * DemoOffice::kOdds - 80);
    }
    EXPECT_EQ(day["summary"].value("buyer_total_win", 0.0), (2 * 20 + 10) * DemoOffice::kOdds) << day.dump();
    EXPECT_EQ(day["summary"].value("supplier_total_win", 0.0), 15 * DemoOffice::kOdds);
}

TEST_F(DemoOfficeTest, DrawWritesGoToTheDrawsAndResettlementsToTheOrders) {
    testsupport::ServiceSession session(server_.api_base(), "tok");
    ResultsService results;
    const std::size_t draws = office_.results.draws().size();
    EXPECT_EQ(results.settlement(QStringLiteral("香港"), q(kDay),
                                 Json::array({"05", "12", "18", "24", "33", "41", "09"}))
                  .value("success", false),
              true);
    EXPECT_EQ(office_.results.draws().size(), draws + 1);

    const long long order = office_.bets.orders().front().id;
    const Json again = results.resettlement(
        Json::array({{{"lottery_type", "澳门"}, {"draw_date", kDay}}}), q(kDay), Json(order), Json::array({1}));
    EXPECT_EQ(again.value("success", false), true) << again.dump();
    ASSERT_EQ(office_.bets.resettlements().size(), 1u);
    EXPECT_EQ(office_.bets.resettlements()[0].value("bet_raw_id", Json()), Json(order));
    EXPECT_EQ(office_.results.draws().size(), draws + 1);
}

TEST_F(DemoOfficeTest, CustomerMadeInTheProgramIsNamedInItsOrders) {
    testsupport::ServiceSession session(server_.api_base(), "tok");
    ApiRequestOptions make;
    make.json_body = Json{{"name", "新客户"}, {"phone", ""}, {"customer_type", "buyer"}};
    const Json made = session.client()->post(QStringLiteral("customers.php"), make);
    ASSERT_EQ(made.value("success", false), true) << made.dump();
    const auto ids = office_.customers.ids_named("新客户");
    ASSERT_EQ(ids.size(), 1u);
    office_.bets.seed(ids[0], "澳门 01各5", Json::array({{{"lottery_type", "澳门"}, {"bet_type", "特码"},
                                                          {"bet_data", "01"}, {"amount", 5}, {"count", 1},
                                                          {"total", 5}}}));
    const Json day = ReconcileService().fetch(q(kDay));
    std::set<std::string> buyers;
    for (const Json& b : day.value("buyers", Json::array())) buyers.insert(b.value("name", std::string()));
    EXPECT_TRUE(buyers.count("新客户")) << day.dump();
    ApiRequestOptions list;
    list.params = Json{{"date", kDay}, {"limit", 50}};
    const Json orders = session.client()->get(QStringLiteral("bets_list.php"), list);
    bool named = false;
    for (const Json& o : orders.value("bets", Json::array()))
        named |= o.value("customer_name", std::string()) == "新客户";
    EXPECT_TRUE(named) << orders.dump();
}

}  // namespace
