// An in-memory model of the server's customer endpoints on top of FakeServer:
// "customers.php" lists (GET, newest first, by "customer_type"), creates
// (POST), renames (PUT) and deletes (DELETE) customers,
// "clear_customer_records.php" clears a customer's records (today's or all)
// and "customer_odds.php" records odds saves. Ids start at 57.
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

    // The next request of `method` waits `delay` before its reply: "GET" (a
    // listing of that customer type), "POST" (a creation), "PUT", "DELETE",
    // or "CLEAR" (a clearing of records). Queued in order.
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
    std::map<std::pair<std::string, std::string>, std::deque<std::chrono::milliseconds>> delays_;
    std::set<long long> undeletable_;
    std::vector<Clearing> clearings_;
    int clear_down_ = 0;
    std::string clear_down_message_;
};

}  // namespace testdouble
