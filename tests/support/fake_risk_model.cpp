/*
 * Answers the risk endpoints from stakes computed afresh for each request, so nothing here has to
 * be kept in step with the bets model. The constructor registers the handlers through the gate;
 * the setters change what later requests see. A risk request first uses up any queued delay or
 * failure, then nets seeded stakes and booked orders into lottery, number and amount, and turns
 * these into sorted rows. The mutex guards the settings, and methods ending in _locked expect the
 * caller to hold it.
 */
#include "tests/support/fake_risk_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace testdouble {

using json = nlohmann::ordered_json;

namespace {

// Returns the value of the first match. A missing parameter and an empty one both give empty text,
// which is why has_param exists.
std::string param(const std::vector<std::pair<std::string, std::string>>& ps, const std::string& name) {
    for (const auto& [k, v] : ps)
        if (k == name) return v;
    return {};
}

bool has_param(const std::vector<std::pair<std::string, std::string>>& ps, const std::string& name) {
    for (const auto& [k, v] : ps)
        if (k == name) return true;
    return false;
}

// Takes a JSON number or a text with a leading number: "12.5" gives 12.5. Null, other types and
// text that std::stod rejects count as 0, so a malformed amount adds nothing.
double as_number(const json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        try {
            return std::stod(v.get<std::string>());
        } catch (...) {
        }
    }
    return 0.0;
}

// Brings "7" and "07" to the same map key. Empty text and anything of two or more characters stay
// as they are.
std::string pad2(const std::string& s) {
    return s.size() == 1 ? "0" + s : s;
}

double round2(double v) {
    return std::nearbyint(v * 100.0) / 100.0;
}

// The order matters to risk(): index 0 fills "macau" and "mo_total", index 1 "hong_kong" and
// "hk_total".
const char* const kLotteries[] = {"澳门", "香港"};

// Accepts both spellings of the bet type. The line must be a JSON object, since value() throws on
// anything else; callers check that first.
bool is_teuma(const json& line) {
    const std::string t = line.value("bet_type", std::string());
    return t == "特码" || t == "特";
}

}  // namespace

// The handlers capture this, so they are registered through the gate: once it is closed they
// answer 503 instead of touching the model.
FakeRiskModel::FakeRiskModel(FakeServer& server, FakeBetsModel* bets) : bets_(bets) {
    gate_.on(server, "GET", "customer_tm_risk.php", [this](const RecordedRequest& r) { return risk(r); });
    gate_.on(server, "GET", "number_bet_records.php", [this](const RecordedRequest& r) { return number_records(r); });
    gate_.on(server, "GET", "supplier_bets.php", [this](const RecordedRequest& r) { return supplier_bets(r); });
    gate_.on(server, "GET", "lottery_maps.php", [this](const RecordedRequest&) { return lottery_maps(); });
}

void FakeRiskModel::set_customer_names(std::function<std::string(long long)> name_of) {
    std::lock_guard lk(mu_);
    name_of_ = std::move(name_of);
}

void FakeRiskModel::set_suppliers(std::set<long long> ids) {
    std::lock_guard lk(mu_);
    suppliers_ = std::move(ids);
}

// Adds to what is already seeded: 100 on "7" and then 50 on "07" leave 150 on "07". Seeded stakes
// are added even when the id is in suppliers_; only booked orders are netted.
void FakeRiskModel::seed_stake(long long customer_id, const std::string& lottery, const std::string& number,
                               double amount) {
    std::lock_guard lk(mu_);
    seeded_[customer_id][lottery][pad2(number)] += amount;
}

void FakeRiskModel::set_factors(double teuma_odds, double teuma_rebate, double risk_coefficient) {
    std::lock_guard lk(mu_);
    odds_ = teuma_odds;
    rebate_ = teuma_rebate;
    coefficient_ = risk_coefficient;
}

void FakeRiskModel::use_total_spelling(bool on) {
    std::lock_guard lk(mu_);
    total_spelling_ = on;
}

void FakeRiskModel::figures_as_text(bool on) {
    std::lock_guard lk(mu_);
    as_text_ = on;
}

// Appends to the queue, so a second call extends the first. Each risk request takes one delay from
// the front.
void FakeRiskModel::delay_next_risk(std::initializer_list<std::chrono::milliseconds> delays) {
    std::lock_guard lk(mu_);
    delays_.insert(delays_.end(), delays.begin(), delays.end());
}

// Sets the count rather than adding to it; n of 0 cancels refusals still pending.
void FakeRiskModel::refuse_next_risk(int n, const std::string& message) {
    std::lock_guard lk(mu_);
    refuse_ = n;
    refuse_message_ = message;
}

void FakeRiskModel::unavailable_next_risk(int n) {
    std::lock_guard lk(mu_);
    unavailable_ = n;
}

void FakeRiskModel::fail_lottery_maps(bool on) {
    std::lock_guard lk(mu_);
    maps_down_ = on;
}

int FakeRiskModel::risk_requests() const {
    std::lock_guard lk(mu_);
    return risk_requests_;
}

// Uses the same calculation as the endpoint, so a test can compare a reply with it. A lottery or
// number without stakes gives 0.
double FakeRiskModel::amount(std::optional<long long> customer_id, const std::string& lottery,
                             const std::string& number) const {
    std::lock_guard lk(mu_);
    const auto stakes = stakes_locked(customer_id);
    const auto l = stakes.find(lottery);
    if (l == stakes.end()) return 0.0;
    const auto n = l->second.find(pad2(number));
    return n == l->second.end() ? 0.0 : n->second;
}

// Call with mu_ held. For example, a buyer's order of 100 on "07" and a supplier's of 30 give 70
// for all buyers and 100 for that buyer alone. bets_->orders() runs under this lock, and mu_ is
// not recursive, so nothing reached from there may call back into this model.
std::map<std::string, std::map<std::string, double>> FakeRiskModel::stakes_locked(
    std::optional<long long> customer_id) const {
    std::map<std::string, std::map<std::string, double>> out;
    // Seeded stakes come first and do not need a bets model; with a null bets_ they are the whole
    // result.
    for (const auto& [cid, lotteries] : seeded_) {
        if (customer_id && cid != *customer_id) continue;
        for (const auto& [lottery, numbers] : lotteries)
            for (const auto& [number, amt] : numbers) out[lottery][number] += amt;
    }
    if (!bets_) return out;
    for (const BookedOrder& o : bets_->orders()) {
        const bool supplier = suppliers_.count(o.customer_id) > 0;
        // A buyer's view holds that buyer's orders; every view of all buyers
        // nets the orders passed on to suppliers off.
        if (customer_id && (supplier || o.customer_id != *customer_id)) continue;
        if (!o.parsed_data.is_array()) continue;
        for (const json& line : o.parsed_data) {
            if (!line.is_object() || !is_teuma(line)) continue;
            const std::string lottery = line.value("lottery_type", std::string());
            const std::string number = pad2(line.contains("bet_data") && line["bet_data"].is_string()
                                                ? line["bet_data"].get<std::string>()
                                                : std::string());
            // A line without "amount" passes a null on, which as_number turns into 0.
            const double amt = as_number(line.contains("amount") ? line["amount"] : json());
            out[lottery][number] += supplier ? -amt : amt;
        }
    }
    return out;
}

json FakeRiskModel::figure(double v) const {
    if (!as_text_) return v;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return std::string(buf);
}

// The total is that of the whole lottery, not of one row. With the default factors, a total of
// 1000 and 100 on a number give 1000 x 0.97 - 100 x 47.5 = -3780.
json FakeRiskModel::rows_locked(const std::map<std::string, double>& amounts, double total) const {
    struct Row {
        std::string number;
        double amount;
        double risk;
    };
    std::vector<Row> rows;
    for (const auto& [number, amt] : amounts) {
        // A number whose buyer and supplier amounts cancel out gets no row.
        if (amt == 0.0) continue;
        rows.push_back({number, amt, round2(total * coefficient_ - amt * odds_)});
    }
    // Highest risk first. The rows arrive in the map's number order, and the stable sort keeps
    // that order between equal risks, so replies are repeatable.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.risk > b.risk; });
    json out = json::array();
    for (const Row& r : rows) {
        json j = json::object();
        j["number"] = r.number;
        j[total_spelling_ ? "total_amount" : "amount"] = figure(r.amount);
        j[total_spelling_ ? "risk_amount" : "risk_value"] = figure(r.risk);
        out.push_back(std::move(j));
    }
    return out;
}

// name_of_ is called with mu_ held, so it must not call this model.
std::string FakeRiskModel::name_locked(long long id) const {
    return name_of_ ? name_of_(id) : "客户" + std::to_string(id);
}

// The delay is only written into the reply. The server sleeps after this method has returned and
// released mu_, which lets a later request with a shorter delay overtake this one.
Reply FakeRiskModel::risk(const RecordedRequest& req) {
    const auto ps = req.query_params();
    std::lock_guard lk(mu_);
    ++risk_requests_;
    std::chrono::milliseconds delay{0};
    // Taken before the failure checks, so a refused or unavailable request uses up its delay too.
    if (!delays_.empty()) {
        delay = delays_.front();
        delays_.pop_front();
    }
    Reply r;
    // Unavailability goes before refusal. With one of each pending, the first request gets the 503
    // and the second the refusal.
    if (unavailable_ > 0) {
        --unavailable_;
        r = Reply::raw(503, "busy");
        r.delay_before_headers = delay;
        return r;
    }
    if (refuse_ > 0) {
        --refuse_;
        r = Reply::fail(refuse_message_);
        r.delay_before_headers = delay;
        return r;
    }
    std::optional<long long> scope;
    // "show_all"=1 wins over a customer id, and a request with neither also covers all buyers.
    if (param(ps, "show_all") != "1" && has_param(ps, "customer_id")) {
        try {
            scope = std::stoll(param(ps, "customer_id"));
        } catch (...) {
            // An id that is not a number narrows the view to customer 0 instead of widening it to
            // all buyers.
            scope = 0;
        }
    }
    // Rows and totals are both derived from this one result, so they agree within a reply.
    const auto stakes = stakes_locked(scope);
    auto total_of = [&](const std::string& lottery) {
        double t = 0.0;
        const auto it = stakes.find(lottery);
        if (it != stakes.end())
            for (const auto& [n, a] : it->second) t += a;
        return t;
    };
    auto rows_of = [&](const std::string& lottery) {
        const auto it = stakes.find(lottery);
        return rows_locked(it == stakes.end() ? std::map<std::string, double>{} : it->second, total_of(lottery));
    };
    json body = json::object();
    body["success"] = true;
    const std::string lottery = param(ps, "lottery_type");
    // Naming a lottery changes the reply's shape: one list and total instead of the pair. An
    // unknown name gives an empty list and a total of 0.
    if (!lottery.empty()) {
        body["lottery_type"] = lottery;
        body["numbers"] = rows_of(lottery);
        body["total_amount"] = figure(total_of(lottery));
    } else {
        body["macau"] = rows_of(kLotteries[0]);
        body["hong_kong"] = rows_of(kLotteries[1]);
        body["mo_total"] = figure(total_of(kLotteries[0]));
        body["hk_total"] = figure(total_of(kLotteries[1]));
    }
    body["teuma_odds"] = figure(odds_);
    // The rebate is only reported; the risk of a row does not use it.
    body["teuma_rebate"] = figure(rebate_);
    body["risk_coefficient"] = figure(coefficient_);
    r = Reply::json(body);
    r.delay_before_headers = delay;
    return r;
}

// Lists one record per matching line, so an order with two lines on the number appears twice.
// Seeded stakes have no order behind them and do not appear. Supplier amounts keep their sign here
// and are told apart by "customer_type".
Reply FakeRiskModel::number_records(const RecordedRequest& req) const {
    const auto ps = req.query_params();
    const std::string number = pad2(param(ps, "number"));
    const std::string lottery = param(ps, "lottery_type");
    const std::string cid = param(ps, "customer_id");
    std::lock_guard lk(mu_);
    json records = json::array();
    if (bets_)
        for (const BookedOrder& o : bets_->orders()) {
            // Compared as text: "7" matches customer 7, "07" does not. Without an id, orders of
            // buyers and suppliers are both listed.
            if (!cid.empty() && std::to_string(o.customer_id) != cid) continue;
            if (!o.parsed_data.is_array()) continue;
            for (const json& line : o.parsed_data) {
                if (!line.is_object() || !is_teuma(line) || line.value("lottery_type", std::string()) != lottery)
                    continue;
                if (!line.contains("bet_data") || !line["bet_data"].is_string() ||
                    pad2(line["bet_data"].get<std::string>()) != number)
                    continue;
                const bool supplier = suppliers_.count(o.customer_id) > 0;
                const double amt = as_number(line.contains("amount") ? line["amount"] : json());
                // "bet_data" carries the content of the whole order here, while "actual_amount" is
                // that of the single line.
                records.push_back(json{{"id", o.id},
                                       {"lottery_type", lottery},
                                       {"created_at", o.created_at},
                                       {"customer_name", name_locked(o.customer_id)},
                                       {"customer_type", supplier ? "supplier" : "buyer"},
                                       {"bet_data", o.bet_content},
                                       {"actual_amount", amt}});
            }
        }
    return Reply::ok({{"records", records}});
}

Reply FakeRiskModel::supplier_bets(const RecordedRequest& req) const {
    const auto ps = req.query_params();
    const std::string lottery = param(ps, "lottery_type");
    std::lock_guard lk(mu_);
    json list = json::array();
    if (bets_) {
        // Held in a local so that rbegin and rend below belong to the same container.
        const auto orders = bets_->orders();
        for (auto it = orders.rbegin(); it != orders.rend(); ++it) {
            const BookedOrder& o = *it;
            if (!suppliers_.count(o.customer_id)) continue;
            // An order is filed under the lottery of its first line alone, even if later lines
            // name another. Without a readable first line it stays empty and shows up only in an
            // unfiltered list.
            std::string lt;
            if (o.parsed_data.is_array() && !o.parsed_data.empty() && o.parsed_data[0].is_object())
                lt = o.parsed_data[0].value("lottery_type", std::string());
            if (!lottery.empty() && lt != lottery) continue;
            list.push_back(json{{"id", o.id},
                                {"lottery_type", lt},
                                {"supplier_name", name_locked(o.customer_id)},
                                {"total_amount", o.total_amount},
                                {"raw_content", o.bet_content},
                                {"created_at", o.created_at}});
        }
    }
    return Reply::ok({{"bets", list}});
}

Reply FakeRiskModel::lottery_maps() const {
    std::lock_guard lk(mu_);
    if (maps_down_) return Reply::raw(503, "down");
    // The built-in table's signs with 01 as 马, so a test can tell it was loaded.
    static const char* const signs[] = {"马", "蛇", "龙", "兔", "虎", "牛", "鼠", "猪", "狗", "鸡", "猴", "羊"};
    json zm = json::object();
    for (int n = 1; n <= 49; ++n) {
        // Two digits and the terminator, enough for 01 to 49.
        char key[3];
        std::snprintf(key, sizeof key, "%02d", n);
        // The signs repeat every twelve numbers: 1, 13, 25, 37 and 49 all take index 0.
        zm[key] = signs[(n - 1) % 12];
    }
    return Reply::ok({{"zodiac_map", zm}, {"revision", "r1"}});
}

}  // namespace testdouble
