/*
 * Answers the customer endpoints from in-memory maps, so that tests can drive a client against
 * stored rows and scripted failures. The constructor binds each endpoint to a handler; tests seed
 * rows, queue delays or set refusals through the setters, then read back what the handlers
 * recorded. One mutex guards all of that state, and handlers and test threads both take it.
 * Handlers with a delay take it from its queue first, in a separate short lock, and only then lock
 * again to work out the reply.
 */
#include "tests/support/fake_customers_model.h"

#include <algorithm>
#include <thread>

namespace testdouble {

using json = nlohmann::ordered_json;

namespace {

// Nothing sleeps here: the wait travels with the reply, which is already built. A delayed listing
// therefore shows the rows as they were when the request was handled, not as they are when it
// arrives.
Reply delayed(Reply reply, std::chrono::milliseconds delay) {
    reply.delay_before_headers = delay;
    return reply;
}

// "ODDS" and "DETAIL" are queue names rather than HTTP methods; for them the second half of the
// key is the customer id as text, for "GET" it is the requested customer_type. Other queues ignore
// that half.
bool keyed_by_type(const std::string& method) { return method == "GET" || method == "ODDS" || method == "DETAIL"; }

// The first match wins, and an absent parameter looks the same as an empty one.
std::string param(const std::vector<std::pair<std::string, std::string>>& params, const std::string& key) {
    for (const auto& [k, v] : params)
        if (k == key) return v;
    return {};
}

}  // namespace

// The handlers capture this, so the model has to stay alive at one address while requests can
// reach it.
FakeCustomersModel::FakeCustomersModel(FakeServer& server) {
    gate_.on(server, "GET", "customers.php", [this](const RecordedRequest& r) { return list(r); });
    gate_.on(server, "POST", "customers.php", [this](const RecordedRequest& r) { return create(r); });
    gate_.on(server, "PUT", "customers.php", [this](const RecordedRequest& r) {
        // Must come before the lock: take_delay locks mu_ itself and the mutex is not recursive.
        // The delay is used up even if the request is then refused.
        const auto delay = take_delay("PUT", "");
        std::lock_guard lk(mu_);
        const json body = r.json();
        const long long id = body.at("id");
        // Checked before rows_[id] is used, because operator[] would create a row for an unknown
        // id.
        if (!rows_.count(id)) return delayed(Reply::fail("客户不存在", "NOT_FOUND"), delay);
        rows_[id]["name"] = body.at("name");
        // The phone is optional and keeps its stored value when left out, whereas a missing name
        // throws.
        if (body.contains("phone")) rows_[id]["phone"] = body.at("phone");
        return delayed(Reply::ok({{"customer", rows_[id]}}), delay);
    });
    gate_.on(server, "DELETE", "customers.php", [this](const RecordedRequest& r) {
        const auto delay = take_delay("DELETE", "");
        std::lock_guard lk(mu_);
        const long long id = r.json().at("id");
        // Tested before the row is looked up, so a protected id answers CONFLICT even if no such
        // row exists.
        if (undeletable_.count(id)) return delayed(Reply::fail("该客户已有下单记录，无法删除", "CONFLICT"), delay);
        // erase returns the number of rows removed, so one call both deletes and detects an
        // unknown id.
        if (!rows_.erase(id)) return delayed(Reply::fail("客户不存在", "NOT_FOUND"), delay);
        return delayed(Reply::ok(), delay);
    });
    gate_.on(server, "POST", "clear_customer_records.php", [this](const RecordedRequest& r) { return clear(r); });
    gate_.on(server, "GET", "customer_odds.php", [this](const RecordedRequest& r) { return odds_read(r); });
    gate_.on(server, "POST", "customer_odds.php", [this](const RecordedRequest& r) { return odds_save(r); });
    gate_.on(server, "GET", "default_customer_odds.php", [this](const RecordedRequest&) {
        std::lock_guard lk(mu_);
        // Counts down one refusal per read: with 2 set, two reads fail and the third gets the
        // rows. Saves have their own counter but share the message.
        if (default_read_refusals_ > 0) {
            --default_read_refusals_;
            return Reply::fail(default_refusal_message_);
        }
        return Reply::ok({{"bet_types", default_rows_}});
    });
    gate_.on(server, "POST", "default_customer_odds.php", [this](const RecordedRequest& r) {
        std::lock_guard lk(mu_);
        if (default_save_refusals_ > 0) {
            --default_save_refusals_;
            return Reply::fail(default_refusal_message_);
        }
        for (const auto& [k, v] : r.form_params())
            if (k == "settings") default_saved_ = json::parse(v);
        // Counts accepted saves only. One without a "settings" field still counts and leaves the
        // previously saved value in place.
        ++default_saves_;
        return Reply::ok();
    });
    gate_.on(server, "GET", "customer_detail.php", [this](const RecordedRequest& r) { return detail(r); });
}

Reply FakeCustomersModel::list(const RecordedRequest& r) {
    std::string type;
    for (const auto& [k, v] : r.query_params())
        if (k == "customer_type") type = v;
    const auto delay = take_delay("GET", type);
    std::lock_guard lk(mu_);
    // An outage is used up before the override is looked at, so the two can be combined: first the
    // failures, then the fixed list.
    if (list_down_ > 0) {
        --list_down_;
        if (list_refuse_) return delayed(Reply::fail("列表暂不可用"), delay);
        return delayed(Reply::raw(503, "busy", "text/plain"), delay);
    }
    // The override goes out as it is, without filter or sort. Null turns it off, while an empty
    // array is a real override that lists no customers.
    if (!list_override_.is_null()) return delayed(Reply::ok({{"customers", list_override_}}), delay);
    std::string sort = "id_desc";
    for (const auto& [k, v] : r.query_params())
        if (k == "sort" && !v.empty()) sort = v;
    std::vector<json> picked;
    for (const auto& [id, row] : rows_)
        if (type.empty() || row.at("customer_type") == type) picked.push_back(row);
    // The length test keeps size() - 5 from wrapping round on short values. "name_desc" has 9
    // characters, so the comparison starts at 4 and matches; "name" stops at the length test.
    const bool desc = sort.size() > 5 && sort.compare(sort.size() - 5, 5, "_desc") == 0;
    // Only the prefix counts, and an unrecognised sort falls back to the id.
    const std::string field = sort.rfind("name", 0) == 0 ? "name" : sort.rfind("created", 0) == 0 ? "created_at" : "id";
    std::stable_sort(picked.begin(), picked.end(), [&](const json& a, const json& b) {
        if (field == "id") return a.at("id").get<long long>() < b.at("id").get<long long>();
        // A row without created_at compares as an empty string, so it comes first in ascending
        // order.
        return a.value(field, std::string()) < b.value(field, std::string());
    });
    // Reversing also turns ties round. Rows are picked in ascending id order, so equal names with
    // ids 3 and 7 list as 3, 7 ascending and 7, 3 descending.
    if (desc) std::reverse(picked.begin(), picked.end());
    json rows = json::array();
    for (auto& row : picked) rows.push_back(std::move(row));
    return delayed(Reply::ok({{"customers", rows}}), delay);
}

Reply FakeCustomersModel::clear(const RecordedRequest& r) {
    const auto delay = take_delay("CLEAR", "");
    Clearing c;
    for (const auto& [k, v] : r.form_params()) {
        if (k == "customer_id") c.customer_id = std::stoll(v);
        if (k == "scope") c.scope = v;
        if (k == "date") c.date = v;
    }
    std::lock_guard lk(mu_);
    if (clear_down_ > 0) {
        --clear_down_;
        return delayed(Reply::fail(clear_down_message_), delay);
    }
    if (!rows_.count(c.customer_id)) return delayed(Reply::fail("客户不存在", "NOT_FOUND"), delay);
    // Only accepted requests are recorded, and the customer's row stays untouched.
    clearings_.push_back(c);
    return delayed(Reply::ok({{"message", c.scope == "today" ? "已清空今日记录" : "已清空全部记录"}}), delay);
}

// Locks mu_ itself, so callers must not hold it. Delays leave in the order they were queued, and
// an empty or unknown queue gives zero.
std::chrono::milliseconds FakeCustomersModel::take_delay(const std::string& method, const std::string& type) {
    std::lock_guard lk(mu_);
    // The type must match exactly: a delay queued for "GET" with an empty type is taken only by a
    // listing without customer_type, not by one for "buyer".
    auto it = delays_.find({method, keyed_by_type(method) ? type : std::string()});
    if (it == delays_.end() || it->second.empty()) return std::chrono::milliseconds(0);
    const auto d = it->second.front();
    it->second.pop_front();
    return d;
}

void FakeCustomersModel::delay_next(const std::string& method, std::chrono::milliseconds delay, const std::string& type) {
    std::lock_guard lk(mu_);
    // Builds the key just as take_delay does, so a type passed with "POST" is dropped and the
    // delay still reaches create.
    delays_[{method, keyed_by_type(method) ? type : std::string()}].push_back(delay);
}

void FakeCustomersModel::refuse_delete(long long id) {
    std::lock_guard lk(mu_);
    undeletable_.insert(id);
}

std::vector<FakeCustomersModel::Clearing> FakeCustomersModel::clearings() const {
    std::lock_guard lk(mu_);
    return clearings_;
}

void FakeCustomersModel::fail_clears(int n, const std::string& message) {
    std::lock_guard lk(mu_);
    clear_down_ = n;
    clear_down_message_ = message;
}

Reply FakeCustomersModel::create(const RecordedRequest& r) {
    const auto delay = take_delay("POST", "");
    // Unlike the other handlers, this one waits before it books, so a listing served meanwhile
    // does not show the new customer yet. Sleeping before the lock keeps the other handlers
    // running.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    long long made = 0;
    bool lose = false;
    json customer;
    std::function<void(long long)> hook;
    {
        std::lock_guard lk(mu_);
        // Counts refused and repeated requests too, so it can exceed the number of rows created.
        ++creation_requests_;
        if (create_down_ > 0) {
            --create_down_;
            return Reply::raw(503, "busy", "text/plain");
        }
        const json body = r.json();
        const std::string key = body.value("idempotency_key", std::string());
        // A repeated key answers with the row as it stands now, including later edits, and neither
        // runs the hook nor uses up a lost reply. If the row has been deleted, the request books a
        // new one and the key moves to it.
        if (honour_keys_ && !key.empty() && keys_.count(key) && rows_.count(keys_[key]))
            return Reply::ok({{"customer", rows_[keys_[key]]}});
        made = next_id_++;
        rows_[made] = json{{"id", made},
                           {"name", body.at("name")},
                           {"phone", body.at("phone")},
                           {"customer_type", body.at("customer_type")}};
        // The clock runs with mu_ held, so it must not call back into the model.
        if (clock_) rows_[made]["created_at"] = clock_();
        if (!key.empty()) keys_[key] = made;
        customer = rows_[made];
        if (lose_replies_ > 0) {
            --lose_replies_;
            lose = true;
        }
        // Copied under the lock but run after it is released, so the hook can call the model, for
        // example to read the new row, without deadlocking.
        hook = on_commit_;
    }
    if (hook) hook(made);
    // The row and its key are already stored, so sending the same key again finds the customer
    // while keys are honoured.
    if (lose) return Reply::raw(502, "<html>Bad Gateway</html>", "text/html");
    return Reply::ok({{"customer", customer}});
}

// Shares the id counter with create but skips its clock, hook and request count, so the row has no
// created_at.
long long FakeCustomersModel::seed(const std::string& name, const std::string& type) {
    std::lock_guard lk(mu_);
    const long long id = next_id_++;
    rows_[id] = json{{"id", id}, {"name", name}, {"phone", ""}, {"customer_type", type}};
    return id;
}

std::map<long long, json> FakeCustomersModel::rows() const {
    std::lock_guard lk(mu_);
    return rows_;
}

std::vector<long long> FakeCustomersModel::ids_named(const std::string& name) const {
    std::lock_guard lk(mu_);
    std::vector<long long> out;
    for (const auto& [id, row] : rows_)
        if (row.at("name") == name) out.push_back(id);
    return out;
}

std::vector<long long> FakeCustomersModel::odds_saves() const {
    std::lock_guard lk(mu_);
    return odds_saves_;
}

int FakeCustomersModel::creation_requests() const {
    std::lock_guard lk(mu_);
    return creation_requests_;
}

// While off, keys are still remembered, but a repeated one books another row and then points to
// that newest row.
void FakeCustomersModel::honour_keys(bool on) {
    std::lock_guard lk(mu_);
    honour_keys_ = on;
}

void FakeCustomersModel::fail_creates(int n) {
    std::lock_guard lk(mu_);
    // Replaces the remaining count instead of adding to it.
    create_down_ = n;
}

void FakeCustomersModel::lose_replies_after_commit(int n) {
    std::lock_guard lk(mu_);
    lose_replies_ = n;
}

void FakeCustomersModel::fail_lists(int n, bool refuse) {
    std::lock_guard lk(mu_);
    list_down_ = n;
    list_refuse_ = refuse;
}

void FakeCustomersModel::fail_odds_for(long long id) {
    std::lock_guard lk(mu_);
    // Holds a single id, so a later call replaces the earlier one. Only saves look at it; reads of
    // the same customer still answer.
    odds_down_for_ = id;
}

void FakeCustomersModel::on_commit(std::function<void(long long)> hook) {
    std::lock_guard lk(mu_);
    on_commit_ = std::move(hook);
}

void FakeCustomersModel::set_clock(std::function<std::string()> now) {
    std::lock_guard lk(mu_);
    clock_ = std::move(now);
}

Reply FakeCustomersModel::odds_read(const RecordedRequest& r) {
    const std::string cid = param(r.query_params(), "customer_id");
    const auto delay = take_delay("ODDS", cid);
    // std::stoll throws on an empty string, so a missing id is mapped to 0 first.
    const long long id = cid.empty() ? 0 : std::stoll(cid);
    std::lock_guard lk(mu_);
    if (auto it = odds_refused_.find(id); it != odds_refused_.end()) return delayed(Reply::fail(it->second), delay);
    auto rows = odds_rows_.find(id);
    // A customer without set rows, even one that does not exist, gets an empty array rather than
    // NOT_FOUND.
    return delayed(Reply::ok({{"bet_types", rows == odds_rows_.end() ? json::array() : rows->second}}), delay);
}

Reply FakeCustomersModel::odds_save(const RecordedRequest& r) {
    std::lock_guard lk(mu_);
    long long id = 0;
    json settings;
    for (const auto& [k, v] : r.form_params()) {
        if (k == "customer_id") id = std::stoll(v);
        if (k == "settings") settings = json::parse(v);
    }
    // The gateway failure comes first, then the refusal, then the unknown customer; none of the
    // three records a save.
    if (odds_down_for_ == id) return Reply::raw(502, "<html>Bad Gateway</html>", "text/html");
    if (auto it = odds_refused_.find(id); it != odds_refused_.end()) return Reply::fail(it->second);
    if (!rows_.count(id)) return Reply::fail("客户不存在", "NOT_FOUND");
    odds_saves_.push_back(id);
    // Kept apart from odds_rows_, so a later read still returns what set_odds supplied, not what
    // was saved.
    odds_saved_[id] = settings;
    return Reply::ok();
}

Reply FakeCustomersModel::detail(const RecordedRequest& r) {
    const std::string cid = param(r.query_params(), "customer_id");
    const auto delay = take_delay("DETAIL", cid);
    const long long id = cid.empty() ? 0 : std::stoll(cid);
    std::lock_guard lk(mu_);
    if (auto it = detail_refused_.find(id); it != detail_refused_.end()) return delayed(Reply::fail(it->second), delay);
    auto data = details_.find(id);
    // A customer without set details gets an empty object, whether or not a row exists.
    return delayed(Reply::ok({{"data", data == details_.end() ? json::object() : data->second}}), delay);
}

long long FakeCustomersModel::seed_full(const std::string& name, const std::string& type, const std::string& phone,
                                        const std::string& created_at) {
    std::lock_guard lk(mu_);
    const long long id = next_id_++;
    rows_[id] = json{{"id", id}, {"name", name}, {"phone", phone}, {"customer_type", type}};
    // Left out when empty, so the row looks like one created without a clock.
    if (!created_at.empty()) rows_[id]["created_at"] = created_at;
    return id;
}

void FakeCustomersModel::list_override(json customers) {
    std::lock_guard lk(mu_);
    list_override_ = std::move(customers);
}

void FakeCustomersModel::set_odds(long long id, json rows) {
    std::lock_guard lk(mu_);
    odds_rows_[id] = std::move(rows);
}

void FakeCustomersModel::set_default_odds(json rows) {
    std::lock_guard lk(mu_);
    default_rows_ = std::move(rows);
}

void FakeCustomersModel::refuse_odds_for(long long id, const std::string& message) {
    std::lock_guard lk(mu_);
    // Applies to both reads and saves of this customer and does not run out, unlike the counted
    // refusals.
    odds_refused_[id] = message;
}

void FakeCustomersModel::refuse_default_odds(int reads, int saves, const std::string& message) {
    std::lock_guard lk(mu_);
    default_read_refusals_ = reads;
    default_save_refusals_ = saves;
    default_refusal_message_ = message;
}

json FakeCustomersModel::saved_odds(long long id) const {
    std::lock_guard lk(mu_);
    auto it = odds_saved_.find(id);
    // Null means that no save was accepted for this customer, or that the last one carried no
    // settings.
    return it == odds_saved_.end() ? json() : it->second;
}

json FakeCustomersModel::saved_default_odds() const {
    std::lock_guard lk(mu_);
    return default_saved_;
}

int FakeCustomersModel::default_odds_saves() const {
    std::lock_guard lk(mu_);
    return default_saves_;
}

void FakeCustomersModel::set_detail(long long id, json data) {
    std::lock_guard lk(mu_);
    details_[id] = std::move(data);
}

void FakeCustomersModel::refuse_detail_for(long long id, const std::string& message) {
    std::lock_guard lk(mu_);
    detail_refused_[id] = message;
}

}  // namespace testdouble
