// An in-memory model of the server's settlement sheet on top of FakeServer:
// "customer_settlement.php" answers the sheet set for a customer (any day,
// any lottery), and "get_raw_content.php" the text record set for a bet.
// Each customer's sheet can wait before its reply or be refused, so that
// loads answer out of order; sheets are plain JSON, so tests can give
// numbers as JSON numbers or as decimal texts and put malformed records in.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/fake_server.h"

namespace testdouble {

class FakeSettlementModel {
public:
    using Json = nlohmann::ordered_json;

    explicit FakeSettlementModel(FakeServer& server);
    FakeSettlementModel(const FakeSettlementModel&) = delete;
    FakeSettlementModel& operator=(const FakeSettlementModel&) = delete;

    // The reply's "data" for a customer; a customer without one gets an
    // empty sheet ({"bet_records": [], "summary": {}}).
    void set_sheet(long long customer_id, Json data);
    // Replies for this customer wait this long before their headers.
    void set_delay(long long customer_id, std::chrono::milliseconds delay);
    // Replies for this customer say "success": false with this message
    // (an empty message: no "message" key); nullopt answers again.
    void refuse(long long customer_id, std::optional<std::string> message);

    // The reply fields of "get_raw_content.php" for a bet ("success" added).
    void set_raw_content(long long bet_id, Json fields, std::chrono::milliseconds delay = {});
    // Refuses that bet's text record with this message.
    void refuse_raw_content(long long bet_id, std::string message);

    // The customer ids of the settlement requests, in arrival order.
    std::vector<long long> requested_customers() const;

    // ---- builders of sheets ----
    // One winning "特码" line: stake `single`, odds `odds`, prize single × odds.
    static Json win_line(double single, double odds, const std::string& info = "特码中奖");
    // A bet record of `amount` with these grouped details (a map by bet type).
    static Json bet_record(long long id, double amount, Json grouped_details = Json::object());
    // A sheet of `bets` records with ids from `first_id`, amounts 10, 20, ...
    // and `lines` winning "特码" lines each; `as_text` writes every number as
    // a decimal text. Summary: the stakes' sum and a rebate of `rebate`.
    static Json sheet(int bets, long long first_id = 1, int lines = 1, bool as_text = false, double rebate = 0);

private:
    struct Customer {
        std::optional<Json> data;
        std::chrono::milliseconds delay{0};
        std::optional<std::string> refusal;
    };
    struct RawContent {
        Json fields = Json::object();
        std::chrono::milliseconds delay{0};
        std::optional<std::string> refusal;
    };
    Reply settlement(const RecordedRequest& req);
    Reply raw_content(const RecordedRequest& req);

    mutable std::mutex mu_;
    std::map<long long, Customer> customers_;
    std::map<long long, RawContent> raw_;
    std::vector<long long> requested_;
    // Last: it goes first (see Gate).
    Gate gate_;
};

}  // namespace testdouble
