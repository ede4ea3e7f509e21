// A whole office on one test double, for trying the program by hand and for
// developing it without a server (`fake_server --demo`): every model of the
// double serves together, seeded for one tenant, DEMO01 (administrator
// "demo", password "demo123"), whose configuration and zodiac year are done.
// It has three buyers and a supplier with orders of the day, the draws of the
// week before, the day's draw left to settle (its official numbers ready to
// fetch), odds, feedback tickets and tutorials.
//
// The models stay as the tests use them; what lies between them is joined
// here, so that no screen contradicts another:
// - me.php reports the configuration's zodiac state, and every zodiac sign
//   the office sends (the stored draws, lottery_maps.php) is of the
//   configuration's year table;
// - a re-settlement of results.php goes to the orders while draw writes go to
//   the draws, and a settlement says how many orders it settled;
// - the settlement sheet, a customer's win detail (customer_detail.php) and
//   the day's overview (its rows, totals, per-lottery blocks and bet-type
//   wins) are all made from the orders and the stored draws when asked;
// - orders and customers made in the program are stamped by the office's
//   clock, and a customer made there is known by name to the order lists
//   and the risk figures;
// - reading a feedback ticket clears its unread mark.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/fake_account_model.h"
#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_customers_model.h"
#include "tests/support/fake_feedback_model.h"
#include "tests/support/fake_parse_model.h"
#include "tests/support/fake_reconcile_model.h"
#include "tests/support/fake_results_model.h"
#include "tests/support/fake_risk_model.h"
#include "tests/support/fake_server.h"
#include "tests/support/fake_settlement_model.h"
#include "tests/support/fake_system_config_model.h"
#include "tests/support/fake_tutorials_model.h"

namespace testdouble {

class DemoOffice {
public:
    using Json = nlohmann::ordered_json;

    static const char* const kLicense;   // "DEMO01"
    static const char* const kUser;      // "demo"
    static const char* const kPassword;  // "demo123"
    // A customer's message that the parse reads into one line per number.
    static const char* const kSampleMessage;
    // The special-number odds the sheets pay.
    static constexpr double kOdds = 47.5;

    // The office's clock: the time of now, "YYYY-MM-DD HH:MM:SS".
    using Clock = std::function<std::string()>;

    // `today` ("YYYY-MM-DD"): the business day of the seeded orders and of
    // the draw left to settle; `now` stamps the orders (the seeded ones when
    // the office opens) and the customers made in the program. It is called
    // on the double's serving threads.
    DemoOffice(FakeServer& server, const std::string& today, Clock now);
    DemoOffice(const DemoOffice&) = delete;
    DemoOffice& operator=(const DemoOffice&) = delete;

    const std::string& today() const { return today_; }
    long long buyer(int index) const { return buyers_.at(static_cast<std::size_t>(index)); }
    long long supplier() const { return supplier_; }

    // The settlement sheet's "data" of a customer for a day (and lottery,
    // "" for both): that day's orders, each line of the special number that
    // the day's draw drew paying kOdds.
    Json sheet(long long customer_id, const std::string& date, const std::string& lottery) const;
    // The "data" of customer_detail.php for a customer and day (and lottery):
    // one row per line of that day's orders, with what the draw paid it.
    Json detail(long long customer_id, const std::string& date, const std::string& lottery) const;
    // The sign of a number (1..49) in the configuration's year table.
    std::string sign_of(int number) const;

    FakeServer& server;
    // In the order their endpoints are installed: of two models serving one
    // endpoint the later one answers (the orders' text records, not the
    // sheet model's; the risk model's zodiac table).
    FakeSettlementModel settlement;
    FakeAccountModel accounts;
    FakeSystemConfigModel config;
    FakeCustomersModel customers;
    FakeBetsModel bets;
    FakeResultsModel results;
    FakeRiskModel risk;
    FakeReconcileModel reconcile;
    FakeParseModel parse;
    FakeFeedbackModel feedback;
    FakeTutorialsModel tutorials;

private:
    // One line of an order, as the stored draw of its day and lottery settles it.
    struct SettledLine {
        long long order_id = 0;
        std::string created_at;
        std::string lottery;
        std::string bet_type;
        std::string number;
        double single = 0;  // the stake of one bet
        double stake = 0;   // the line's whole stake
        double won = 0;
        std::string info;   // what the win was, empty without one
    };
    std::vector<SettledLine> settled_lines(long long customer_id, const std::string& date,
                                           const std::string& lottery) const;
    // The day's overview with every figure taken from the settled lines.
    void settle_overview(Json& body, const std::string& date, const std::string& lottery) const;

    void seed();
    void join();
    long long add_customer(const std::string& name, const std::string& type);

    std::string today_;
    std::vector<long long> buyers_;
    long long supplier_ = 0;
    // Last: it goes first, before the models its handlers and the
    // callbacks it gave them join (see Gate).
    Gate gate_;
};

}  // namespace testdouble
