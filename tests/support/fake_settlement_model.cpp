/*
 * Answers the settlement and raw-text GET endpoints from two in-memory maps that tests fill
 * through the setters. One mutex guards the maps and the request log, so a test can change a reply
 * while requests arrive. A handler looks up its id, builds the reply and puts the scripted delay
 * into it instead of sleeping, so a slow customer never holds the lock against another. The static
 * builders touch no model state; their JSON takes effect once it is handed to a setter.
 */
#include "tests/support/fake_settlement_model.h"

#include <cstdlib>

#include "app/money.h"

namespace testdouble {

using Json = nlohmann::ordered_json;

namespace {

// The first of duplicate names wins. A missing name gives an empty text, which the handlers' atoll
// turns into id 0.
std::string param(const std::vector<std::pair<std::string, std::string>>& ps, const std::string& name) {
    for (const auto& [k, v] : ps)
        if (k == name) return v;
    return {};
}

// Numbers of a sheet as JSON numbers, or as the decimal texts a PHP server
// often sends ("10.00").
Json number(double v, bool as_text) {
    if (!as_text) return Json(v);
    return Json(money::format_fixed(v, 2));
}

}  // namespace

FakeSettlementModel::FakeSettlementModel(FakeServer& server) {
    gate_.on(server, "GET", "customer_settlement.php", [this](const RecordedRequest& r) { return settlement(r); });
    gate_.on(server, "GET", "get_raw_content.php", [this](const RecordedRequest& r) { return raw_content(r); });
}

void FakeSettlementModel::set_sheet(long long customer_id, Json data) {
    std::lock_guard lk(mu_);
    // Indexing creates the entry on first use, so sheet, delay and refusal can be set in any order
    // and each setter leaves the other two alone.
    customers_[customer_id].data = std::move(data);
}

void FakeSettlementModel::set_delay(long long customer_id, std::chrono::milliseconds delay) {
    std::lock_guard lk(mu_);
    customers_[customer_id].delay = delay;
}

void FakeSettlementModel::refuse(long long customer_id, std::optional<std::string> message) {
    std::lock_guard lk(mu_);
    customers_[customer_id].refusal = std::move(message);
}

void FakeSettlementModel::set_raw_content(long long bet_id, Json fields, std::chrono::milliseconds delay) {
    std::lock_guard lk(mu_);
    // Replaces the whole entry, which also lifts an earlier refusal of this bet.
    raw_[bet_id] = RawContent{std::move(fields), delay, std::nullopt};
}

void FakeSettlementModel::refuse_raw_content(long long bet_id, std::string message) {
    std::lock_guard lk(mu_);
    // Keeps the fields and delay already set. A bet without an entry gets one here, so it answers
    // this message and not NOT_FOUND.
    raw_[bet_id].refusal = std::move(message);
}

std::vector<long long> FakeSettlementModel::requested_customers() const {
    std::lock_guard lk(mu_);
    return requested_;
}

Reply FakeSettlementModel::settlement(const RecordedRequest& req) {
    const long long id = std::atoll(param(req.query_params(), "customer_id").c_str());
    std::lock_guard lk(mu_);
    // Logged before the refusal is looked at, so refused requests count too.
    requested_.push_back(id);
    // An unknown customer gets the defaults (no delay, no refusal, empty sheet) without being
    // added to the map.
    const Customer c = customers_.count(id) ? customers_.at(id) : Customer{};
    Reply r;
    if (c.refusal) {
        Json body = {{"success", false}};
        if (!c.refusal->empty()) body["message"] = *c.refusal;
        r = Reply::json(body);
    } else {
        r = Reply::ok({{"data", c.data.value_or(Json{{"bet_records", Json::array()}, {"summary", Json::object()}})}});
    }
    // Set after both branches, so a refusal waits as long as a sheet would.
    r.delay_before_headers = c.delay;
    return r;
}

Reply FakeSettlementModel::raw_content(const RecordedRequest& req) {
    const long long id = std::atoll(param(req.query_params(), "raw_id").c_str());
    std::lock_guard lk(mu_);
    auto it = raw_.find(id);
    if (it == raw_.end()) return Reply::fail("订单不存在", "NOT_FOUND");
    Reply r = it->second.refusal ? Reply::fail(*it->second.refusal) : Reply::ok(it->second.fields);
    r.delay_before_headers = it->second.delay;
    return r;
}

Json FakeSettlementModel::win_line(double single, double odds, const std::string& info) {
    return Json{{"win_amount", single * odds},
                {"win_info", info},
                {"odds_used", odds},
                {"single_bet_amount", single}};
}

Json FakeSettlementModel::bet_record(long long id, double amount, Json grouped_details) {
    return Json{{"id", id}, {"total_bet_amount", amount}, {"grouped_details", std::move(grouped_details)}};
}

// Two bets from id 7 give ids 7 and 8 with amounts 10 and 20, so total_bet is 30. Line stakes run
// 5, 6, ... in every record, whatever its amount; at odds 47 they win 235, 282, ...
Json FakeSettlementModel::sheet(int bets, long long first_id, int lines, bool as_text, double rebate) {
    Json records = Json::array();
    double total = 0;
    for (int i = 0; i < bets; ++i) {
        const double amount = 10.0 * (i + 1);
        total += amount;
        Json details = Json::array();
        for (int k = 0; k < lines; ++k) {
            const double single = 5.0 + k;
            const double odds = 47.0;
            details.push_back(Json{{"win_amount", number(single * odds, as_text)},
                                   {"win_info", "特码" + std::to_string(k + 1) + "号中奖"},
                                   {"odds_used", number(odds, as_text)},
                                   {"single_bet_amount", number(single, as_text)}});
        }
        Json grouped = Json::object();
        // Without lines the details stay an empty map; there is no key holding an empty list.
        if (lines > 0) grouped["特码"] = std::move(details);
        records.push_back(Json{{"id", first_id + i},
                               {"total_bet_amount", number(amount, as_text)},
                               {"original_bet_amount", number(amount, as_text)},
                               {"grouped_details", std::move(grouped)}});
    }
    return Json{{"bet_records", std::move(records)},
                {"summary", {{"total_bet", number(total, as_text)}, {"total_rebate", number(rebate, as_text)}}}};
}

}  // namespace testdouble
