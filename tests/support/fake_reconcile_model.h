// An in-memory model of the server's reconciliation overview on top of
// FakeServer: "customers_data.php" (GET, `date`, optional `lottery_type`
// and `status`) answers the overview of that day.
//
// A day is either scripted whole (set_day, partial replies allowed) or
// derived from the orders a FakeBetsModel booked for it (derive_from): one
// row per customer with orders, buyers and suppliers by the customer type
// the FakeCustomersModel knows. The status filter keeps the rows whose
// `net_profit` is above ("profit") or below ("loss") 0; the lottery filter
// keeps rows whose `lottery_type` (if they carry one) matches.
//
// Seams: refusals (success false), a delay before every reply, and held
// replies that wait until the test releases them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/fake_server.h"

namespace testdouble {

class FakeBetsModel;
class FakeCustomersModel;

class FakeReconcileModel {
public:
    explicit FakeReconcileModel(FakeServer& server);
    // Releases held requests (the gate then waits for them).
    ~FakeReconcileModel();
    FakeReconcileModel(const FakeReconcileModel&) = delete;
    FakeReconcileModel& operator=(const FakeReconcileModel&) = delete;

    // The reply of a day, as sent ("success": true added when it has none).
    void set_day(const std::string& date, nlohmann::ordered_json overview);
    // Days without a script are built from these models' orders and customers.
    void derive_from(const FakeBetsModel* bets, const FakeCustomersModel* customers);
    // The overview a request for that day and those filters gets.
    nlohmann::ordered_json overview(const std::string& date, const std::string& lottery_type = {},
                                    const std::string& status = {}) const;

    // success false with this message (empty: no "message" key).
    void refuse(bool on, const std::string& message = {});
    void set_delay(std::chrono::milliseconds delay);
    // While on, every request waits for release() before its reply.
    void hold(bool on);
    // Lets `n` held requests (present or coming) go on.
    void release(int n = 1);
    // Requests waiting for release().
    int waiting() const;

    // The query of every request, in arrival order (decoded; absent keys absent).
    std::vector<std::map<std::string, std::string>> queries() const;

private:
    Reply serve(const RecordedRequest& req);
    nlohmann::ordered_json derived(const std::string& date) const;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, nlohmann::ordered_json> days_;
    const FakeBetsModel* bets_ = nullptr;
    const FakeCustomersModel* customers_ = nullptr;
    bool refuse_ = false;
    std::string refuse_message_;
    std::chrono::milliseconds delay_{0};
    bool hold_ = false;
    bool closing_ = false;
    int tokens_ = 0;
    int waiting_ = 0;
    std::vector<std::map<std::string, std::string>> queries_;
    // Last: it goes first (see Gate).
    Gate gate_;
};

}  // namespace testdouble
