/*
 * Answers reconciliation requests in tests with a day's overview, scripted or added up from booked
 * orders. serve() records the query, waits if replies are held, then either refuses or calls
 * overview(), which picks the scripted day or derived() and applies the filters. The settings and
 * counters are shared with the test's thread under mu_, and cv_ wakes held requests. Because the
 * reply is built after the wait, a test can hold a request, change the data and then release it.
 */
#include "tests/support/fake_reconcile_model.h"

#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_customers_model.h"

namespace testdouble {

using json = nlohmann::ordered_json;

namespace {

json filtered(const json& rows, const std::string& lottery, const std::string& status) {
    // Scripted replies may be partial or odd in shape, so a value that is not an array, and a row
    // that is not an object, pass through unfiltered.
    if (!rows.is_array()) return rows;
    json out = json::array();
    for (const json& r : rows) {
        if (r.is_object()) {
            // A missing or non-numeric profit counts as 0, and 0 fails both "profit" and "loss".
            // Any other status keeps the row.
            const json np = r.value("net_profit", json(0));
            const double p = np.is_number() ? np.get<double>() : 0.0;
            if (status == "profit" && !(p > 0)) continue;
            if (status == "loss" && !(p < 0)) continue;
            // Rows from derived() carry no "lottery_type", so this filter leaves them all in.
            if (!lottery.empty() && r.contains("lottery_type") && r["lottery_type"] != lottery) continue;
        }
        out.push_back(r);
    }
    return out;
}

}  // namespace

FakeReconcileModel::FakeReconcileModel(FakeServer& server) {
    gate_.on(server, "GET", "customers_data.php", [this](const RecordedRequest& r) { return serve(r); });
}

FakeReconcileModel::~FakeReconcileModel() {
    {
        // The flag is set under the lock so that a request between testing its condition and
        // falling asleep cannot miss the wake-up. Without it, the gate would wait for requests
        // that nobody releases.
        std::lock_guard lk(mu_);
        closing_ = true;
    }
    cv_.notify_all();
}

void FakeReconcileModel::set_day(const std::string& date, json overview) {
    std::lock_guard lk(mu_);
    days_[date] = std::move(overview);
}

// The pointers are not owned: both models must live as long as requests can reach this one.
void FakeReconcileModel::derive_from(const FakeBetsModel* bets, const FakeCustomersModel* customers) {
    std::lock_guard lk(mu_);
    bets_ = bets;
    customers_ = customers;
}

void FakeReconcileModel::refuse(bool on, const std::string& message) {
    std::lock_guard lk(mu_);
    refuse_ = on;
    refuse_message_ = message;
}

void FakeReconcileModel::set_delay(std::chrono::milliseconds delay) {
    std::lock_guard lk(mu_);
    delay_ = delay;
}

void FakeReconcileModel::hold(bool on) {
    std::lock_guard lk(mu_);
    hold_ = on;
    cv_.notify_all();
}

// Tokens are counted, not tied to present waiters: release(2) before any request lets the next two
// through. Unused ones survive hold(false) and count again under a later hold.
void FakeReconcileModel::release(int n) {
    std::lock_guard lk(mu_);
    tokens_ += n;
    cv_.notify_all();
}

int FakeReconcileModel::waiting() const {
    std::lock_guard lk(mu_);
    return waiting_;
}

std::vector<std::map<std::string, std::string>> FakeReconcileModel::queries() const {
    std::lock_guard lk(mu_);
    return queries_;
}

json FakeReconcileModel::derived(const std::string& date) const {
    const FakeBetsModel* bets = nullptr;
    const FakeCustomersModel* customers_model = nullptr;
    {
        // Only the pointers are read under the lock; the other models are then queried without
        // holding mu_.
        std::lock_guard lk(mu_);
        bets = bets_;
        customers_model = customers_;
    }
    json buyers = json::array();
    json suppliers = json::array();
    if (!bets) return json{{"buyers", buyers}, {"suppliers", suppliers}};
    std::map<long long, json> rows;
    // Keeps customers in the order of their first booking, since the map sorts by id.
    std::vector<long long> order;
    const auto customers = customers_model ? customers_model->rows() : std::map<long long, json>{};
    double buyer_bet = 0.0, supplier_bet = 0.0;
    for (const BookedOrder& o : bets->orders()) {
        if (o.bet_date != date) continue;
        if (!rows.count(o.customer_id)) {
            order.push_back(o.customer_id);
            // A customer the model doesn't know still gets a row, with a name made from the id and
            // the type "buyer".
            json c = customers.count(o.customer_id) ? customers.at(o.customer_id) : json::object();
            rows[o.customer_id] = json{{"id", o.customer_id},
                                       {"name", c.value("name", "客户" + std::to_string(o.customer_id))},
                                       {"phone", c.value("phone", json(""))},
                                       {"bet_count", 0},
                                       {"total_bet", 0.0},
                                       {"total_win", 0.0},
                                       {"total_rebate", 0.0},
                                       {"net_profit", 0.0},
                                       {"_type", c.value("customer_type", std::string("buyer"))}};
        }
        // Orders of 10 and 25 leave a count of 2, a total of 35 and a net profit of -35, so a
        // "profit" filter drops the row.
        json& r = rows[o.customer_id];
        r["bet_count"] = r["bet_count"].get<long long>() + 1;
        r["total_bet"] = r["total_bet"].get<double>() + o.total_amount;
        // Nothing is drawn yet: a buyer's stake is the house's for now.
        r["net_profit"] = -r["total_bet"].get<double>();
    }
    for (long long id : order) {
        json r = rows[id];
        const bool supplier = r["_type"] == "supplier";
        // "_type" only serves to sort the row into its list and must not reach the reply.
        r.erase("_type");
        (supplier ? supplier_bet : buyer_bet) += r["total_bet"].get<double>();
        (supplier ? suppliers : buyers).push_back(r);
    }
    // The sums cover the whole day. overview() filters the rows afterwards, so a filter doesn't
    // change the summary. Buyers at 100 and suppliers at 30 give a house profit of 70.
    json summary{{"buyer_total_bet", buyer_bet},
                 {"buyer_total_win", 0},
                 {"buyer_total_rebate", 0},
                 {"buyer_profit", -buyer_bet},
                 {"supplier_total_bet", supplier_bet},
                 {"supplier_total_win", 0},
                 {"supplier_total_rebate", 0},
                 {"supplier_profit", -supplier_bet},
                 {"house_profit", buyer_bet - supplier_bet}};
    return json{{"summary", summary}, {"bet_type_wins", json::array()}, {"buyers", buyers}, {"suppliers", suppliers}};
}

json FakeReconcileModel::overview(const std::string& date, const std::string& lottery_type,
                                  const std::string& status) const {
    json out;
    {
        // The lock must end before derived(), which takes the same non-recursive mutex. A day
        // scripted as null counts as not scripted.
        std::lock_guard lk(mu_);
        auto it = days_.find(date);
        if (it != days_.end()) out = it->second;
    }
    if (out.is_null()) out = derived(date);
    if (out.is_object()) {
        for (const char* key : {"buyers", "suppliers"})
            if (out.contains(key)) out[key] = filtered(out[key], lottery_type, status);
        if (!out.contains("success")) {
            // Building a new object puts "success" ahead of the other keys, as ordered_json keeps
            // insertion order.
            json with{{"success", true}};
            with.update(out);
            out = std::move(with);
        }
    }
    return out;
}

Reply FakeReconcileModel::serve(const RecordedRequest& req) {
    std::map<std::string, std::string> q;
    for (const auto& [k, v] : req.query_params()) q[k] = v;
    std::chrono::milliseconds delay{0};
    {
        std::unique_lock lk(mu_);
        // Recorded before the wait, so a test sees a held request in queries().
        queries_.push_back(q);
        if (hold_) {
            ++waiting_;
            // The wait gives up mu_, so the test can still call the setters. A token is used up
            // only while the hold is on.
            cv_.wait(lk, [this] { return closing_ || !hold_ || tokens_ > 0; });
            --waiting_;
            if (tokens_ > 0 && hold_) --tokens_;
        }
        delay = delay_;
    }
    Reply reply;
    bool refused = false;
    std::string message;
    {
        // Read after the wait, so a refusal switched on during the hold applies to the held
        // request.
        std::lock_guard lk(mu_);
        refused = refuse_;
        message = refuse_message_;
    }
    if (refused) {
        json body{{"success", false}};
        if (!message.empty()) body["message"] = message;
        reply = Reply::json(body);
    } else {
        // The count() check keeps the lookup from adding keys to q; an absent filter becomes
        // empty, which filters nothing.
        auto get = [&](const char* k) { return q.count(k) ? q[k] : std::string(); };
        reply = Reply::json(overview(get("date"), get("lottery_type"), get("status")));
    }
    reply.delay_before_headers = delay;
    return reply;
}

}  // namespace testdouble
