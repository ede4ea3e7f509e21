// An in-memory model of the server's customer endpoints on top of FakeServer:
// "customers.php" lists (GET, newest first, by "customer_type"), creates
// (POST), renames (PUT) and deletes (DELETE) customers,
// "clear_customer_records.php" clears a customer's records (today's or all),
// "customer_odds.php" and "default_customer_odds.php" keep odds tables (read
// and saved, the form field "settings" as JSON text) and
// "customer_detail.php" answers a customer's settlement figures of a day.
// Listings follow "sort" (id, name or registration time, either way). Ids
// start at 57.
// Any customer request can be held back for a while before its reply
// (per method, and for listings per type), to let replies overtake each other.
//
// Like a server that honours keys, a creation whose "idempotency_key" was
// seen before answers with the customer it made first (switch it off to
// model a server that ignores keys). Fault seams: creations refused before
// anything is made, creations made whose reply is lost, failing listings,
// and a hook called right after a creation was made (to kill the client
// while its request is still on the wire).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <set>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/fake_server.h"

namespace testdouble {

class FakeCustomersModel {
public:
    explicit FakeCustomersModel(FakeServer& server);
    FakeCustomersModel(const FakeCustomersModel&) = delete;
    FakeCustomersModel& operator=(const FakeCustomersModel&) = delete;

    // Makes a customer directly (as if another client had).
    long long seed(const std::string& name, const std::string& type = "buyer");
    std::map<long long, nlohmann::ordered_json> rows() const;
    // Ids of the customers with exactly that name.
    std::vector<long long> ids_named(const std::string& name) const;
    std::vector<long long> odds_saves() const;
    int creation_requests() const;

    void honour_keys(bool on);
    // The next n creations answer 503 and make nothing.
    void fail_creates(int n);
    // The next n creations are made, then answered with HTTP 502.
    void lose_replies_after_commit(int n);
    // The next n listings answer 503 (with `refuse`: "success" false).
    void fail_lists(int n, bool refuse = false);
    // Odds saves for this customer answer 502 (0: none).
    void fail_odds_for(long long id);
    // Called (outside the lock) after each creation was made, before its reply.
    void on_commit(std::function<void(long long id)> hook);
    // The clock that gives a created customer its registration time
    // ("created_at", "YYYY-MM-DD HH:MM:SS"); unset, a created customer has
    // none. Called with the model's lock held.
    void set_clock(std::function<std::string()> now);

    // The next request of `method` waits `delay` before its reply: "GET" (a
    // listing of that customer type), "POST" (a creation), "PUT", "DELETE",
    // "CLEAR" (a clearing of records), "ODDS" or "DETAIL" (a read for the
    // customer id given as `type`). Queued in order.
    void delay_next(const std::string& method, std::chrono::milliseconds delay, const std::string& type = "");
    // Deletions of this customer are refused as a customer with orders is.
    void refuse_delete(long long id);
    // The clearings received: (customer id, scope ("" or "today"), date).
    struct Clearing {
        long long customer_id = 0;
        std::string scope;
        std::string date;
    };
    std::vector<Clearing> clearings() const;
    // The next n clearings are refused with this message.
    void fail_clears(int n, const std::string& message = "清空失败：服务器繁忙");

    // ---- customers with more fields, listing order ----

    // A customer with a phone and a registration time ("" leaves it out).
    long long seed_full(const std::string& name, const std::string& type, const std::string& phone,
                        const std::string& created_at);
    // Listings answer these records as they are (ids, order and all), for
    // replies a server should not send; null restores the model.
    void list_override(nlohmann::ordered_json customers);

    // ---- odds ----

    // The bet-type rows "customer_odds.php" answers for a customer (its
    // "bet_types"); customers without rows answer an empty list.
    void set_odds(long long id, nlohmann::ordered_json rows);
    void set_default_odds(nlohmann::ordered_json rows);
    // Reads and saves of this customer's odds are refused with `message`.
    void refuse_odds_for(long long id, const std::string& message);
    // The next n reads of the default odds, and saves of them, are refused.
    void refuse_default_odds(int reads, int saves, const std::string& message = "默认赔率暂不可用");
    // The settings saved last for a customer (null when none), and for new customers.
    nlohmann::ordered_json saved_odds(long long id) const;
    nlohmann::ordered_json saved_default_odds() const;
    int default_odds_saves() const;
    // Reads of one customer's odds wait: delay_next("ODDS", d, std::to_string(id)).

    // ---- win detail ----

    // The "data" that "customer_detail.php" answers for a customer.
    void set_detail(long long id, nlohmann::ordered_json data);
    void refuse_detail_for(long long id, const std::string& message);
    // Reads of one customer's detail wait: delay_next("DETAIL", d, std::to_string(id)).

private:
    Reply list(const RecordedRequest& r);
    Reply create(const RecordedRequest& r);
    Reply clear(const RecordedRequest& r);
    std::chrono::milliseconds take_delay(const std::string& method, const std::string& type);

    mutable std::mutex mu_;
    std::map<long long, nlohmann::ordered_json> rows_;
    std::map<std::string, long long> keys_;
    std::vector<long long> odds_saves_;
    long long next_id_ = 57;
    bool honour_keys_ = true;
    int create_down_ = 0;
    int lose_replies_ = 0;
    int list_down_ = 0;
    bool list_refuse_ = false;
    int creation_requests_ = 0;
    long long odds_down_for_ = 0;
    std::function<void(long long)> on_commit_;
    std::function<std::string()> clock_;
    std::map<std::pair<std::string, std::string>, std::deque<std::chrono::milliseconds>> delays_;
    std::set<long long> undeletable_;
    std::vector<Clearing> clearings_;
    nlohmann::ordered_json list_override_;
    std::map<long long, nlohmann::ordered_json> odds_rows_;
    std::map<long long, nlohmann::ordered_json> odds_saved_;
    std::map<long long, std::string> odds_refused_;
    nlohmann::ordered_json default_rows_ = nlohmann::ordered_json::array();
    nlohmann::ordered_json default_saved_;
    int default_saves_ = 0;
    int default_read_refusals_ = 0;
    int default_save_refusals_ = 0;
    std::string default_refusal_message_;
    std::map<long long, nlohmann::ordered_json> details_;
    std::map<long long, std::string> detail_refused_;
    Reply odds_read(const RecordedRequest& r);
    Reply odds_save(const RecordedRequest& r);
    Reply detail(const RecordedRequest& r);
    int clear_down_ = 0;
    std::string clear_down_message_;
    // Last: it goes first (see Gate).
    Gate gate_;
};

}  // namespace testdouble
