// An in-memory model of the server's special-number risk endpoints on top of
// FakeServer:
//   "customer_tm_risk.php"  both lotteries ("macau", "hong_kong", totals) or,
//                           with "lottery_type", one ("numbers", "total_amount"),
//                           for "show_all"=1 or one "customer_id";
//   "number_bet_records.php" the orders touching one number of one lottery;
//   "supplier_bets.php"     today's orders booked for suppliers;
//   "lottery_maps.php"      the tenant's zodiac table.
//
// Stakes come from the orders of a FakeBetsModel (special-number lines of
// buyers add to a number, those of suppliers take off, as passing exposure
// on does) plus stakes seeded per buyer. Risk per number is
//   lottery total x coefficient - amount x odds, rounded to two decimals.
//
// Seams: the row keys' spelling ("amount"/"risk_value" or
// "total_amount"/"risk_amount"), figures as numbers or as numeric text,
// a delay per risk request (queued, so replies can overtake each other),
// refusals of the next risk requests, and a failing zodiac table.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_server.h"

namespace testdouble {

class FakeRiskModel {
public:
    using Json = nlohmann::ordered_json;

    // `bets` (may be null) supplies the booked orders; `is_supplier` tells a
    // supplier's id from a buyer's, `name_of` gives a customer's name.
    FakeRiskModel(FakeServer& server, FakeBetsModel* bets = nullptr);
    FakeRiskModel(const FakeRiskModel&) = delete;
    FakeRiskModel& operator=(const FakeRiskModel&) = delete;

    void set_customer_names(std::function<std::string(long long)> name_of);
    void set_suppliers(std::set<long long> ids);
    // A stake of one buyer on a number ("07") of "香港" or "澳门", added to
    // what the booked orders give.
    void seed_stake(long long customer_id, const std::string& lottery, const std::string& number, double amount);
    void set_factors(double teuma_odds, double teuma_rebate, double risk_coefficient);

    // "total_amount"/"risk_amount" instead of "amount"/"risk_value".
    void use_total_spelling(bool on);
    // Figures of the rows and of the factors as numeric text ("1500.00").
    void figures_as_text(bool on);
    // The next risk requests wait these delays (in order of arrival).
    void delay_next_risk(std::initializer_list<std::chrono::milliseconds> delays);
    // The next n risk requests are refused ("success" false) with `message`.
    void refuse_next_risk(int n, const std::string& message = "风险服务维护中");
    // The next n risk requests answer HTTP 503 (a transient failure).
    void unavailable_next_risk(int n);
    // "lottery_maps.php" answers 503 while on.
    void fail_lottery_maps(bool on);

    // The amount on a number for a scope (nullopt: all buyers).
    double amount(std::optional<long long> customer_id, const std::string& lottery, const std::string& number) const;
    int risk_requests() const;

private:
    Reply risk(const RecordedRequest& req);
    Reply number_records(const RecordedRequest& req) const;
    Reply supplier_bets(const RecordedRequest& req) const;
    Reply lottery_maps() const;
    // lottery -> number -> amount, for the scope.
    std::map<std::string, std::map<std::string, double>> stakes_locked(std::optional<long long> customer_id) const;
    Json rows_locked(const std::map<std::string, double>& amounts, double total) const;
    Json figure(double v) const;
    std::string name_locked(long long id) const;

    mutable std::mutex mu_;
    FakeBetsModel* bets_ = nullptr;
    std::function<std::string(long long)> name_of_;
    std::set<long long> suppliers_;
    // customer -> lottery -> number -> amount
    std::map<long long, std::map<std::string, std::map<std::string, double>>> seeded_;
    double odds_ = 47.5;
    double rebate_ = 3.0;
    double coefficient_ = 0.97;
    bool total_spelling_ = false;
    bool as_text_ = false;
    std::deque<std::chrono::milliseconds> delays_;
    int refuse_ = 0;
    int unavailable_ = 0;
    std::string refuse_message_;
    bool maps_down_ = false;
    int risk_requests_ = 0;
    // Last: it goes first (see Gate).
    Gate gate_;
};

}  // namespace testdouble
