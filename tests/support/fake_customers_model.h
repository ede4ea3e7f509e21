// An in-memory model of the server's customer endpoints on top of FakeServer:
// "customers.php" lists (GET, newest first, by "customer_type"), creates
// (POST), renames (PUT) and deletes (DELETE) customers, and
// "customer_odds.php" records odds saves. Ids start at 57.
//
// Like a server that honours keys, a creation whose "idempotency_key" was
// seen before answers with the customer it made first (switch it off to
// model a server that ignores keys). Fault seams: creations refused before
// anything is made, creations made whose reply is lost, failing listings,
// and a hook called right after a creation was made (to kill the client
// while its request is still on the wire).
#pragma once

#include <functional>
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

private:
    Reply list(const RecordedRequest& r);
    Reply create(const RecordedRequest& r);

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
};

}  // namespace testdouble
