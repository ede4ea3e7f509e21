// An in-memory model of the server's order endpoints on top of FakeServer:
// "bets.php" and "bets_batch.php" book orders, "undo_bet.php" removes one,
// "update_bet.php" edits one, "bets_list.php", "bet_details.php",
// "get_raw_content.php" and "customer_bets.php" (one customer's orders of a
// day, with the server's day as "server_date") read them back, and the
// "resettlement" action of "results.php" settles an edited
// order of a settled draw again.
//
// Like the real server it remembers idempotency keys: a write whose key was
// booked before answers success again with the first booking's figures and
// books nothing. A batch is written all or nothing under its one key.
//
// Fault seam: lose_replies_after_booking(n) books the next n writes and then
// answers 502 instead of the success reply, the way a gateway loses a reply
// on a weak network; the client has to send the same key again.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/fake_server.h"

namespace testdouble {

struct BookedOrder {
    long long id = 0;
    long long customer_id = 0;
    std::string bet_content;
    nlohmann::ordered_json parsed_data = nlohmann::ordered_json::array();
    std::string content_hash;
    std::string idempotency_key;  // the request's key (a batch item carries its batch's key)
    double total_amount = 0.0;    // sum of the lines' "total"
    std::string bet_date;         // "YYYY-MM-DD" the order was booked for
    std::string created_at;       // "YYYY-MM-DD HH:MM:SS", the model's clock when booked
    // The "detail_odds" of the last edit, as sent (null when none was sent).
    nlohmann::ordered_json last_detail_odds;
    int edit_count = 0;
};

class FakeBetsModel {
public:
    // Installs the handlers on `server`; the model must outlive the server's use of them.
    explicit FakeBetsModel(FakeServer& server, std::string bet_date = "2026-01-01");
    FakeBetsModel(const FakeBetsModel&) = delete;
    FakeBetsModel& operator=(const FakeBetsModel&) = delete;

    std::vector<BookedOrder> orders() const;
    std::size_t order_count() const;
    // Serves a write request as the installed handlers do, for handlers of
    // tests that hold or watch a request before the model answers it (a
    // re-settlement of "results.php" too, for a double whose draw writes go
    // to another model).
    Reply serve(const RecordedRequest& req);
    // Write requests answered from a remembered key (nothing booked).
    int duplicate_count() const;

    // The next n successful writes are booked, then answered with HTTP 502.
    void lose_replies_after_booking(int n);
    // Write requests (orders, batches, undos) are numbered from 1 as they
    // arrive after this call; those listed answer HTTP 502 and book nothing.
    void refuse_write_requests(std::set<int> numbers);
    // Edits of an order of this draw day answer that its draw is settled
    // (resettlement_needed with the draw records, the day, the order's id and
    // its detail ids before the edit).
    void mark_settled(long long order_id, std::string resettlement_message = "该订单所属期已结算");
    // Re-settlement requests wait this long before their reply.
    void set_resettlement_delay(std::chrono::milliseconds delay);
    // The bodies of the re-settlement requests, in arrival order.
    std::vector<nlohmann::ordered_json> resettlements() const;
    // Detail id of an order's n-th line (from 1), as bet_details.php lists it.
    static long long detail_id(long long order_id, long long n) { return order_id * 100 + n; }
    // "bets_batch.php" answers this HTTP status (404, 405: a server without
    // batches) and books nothing; 0 serves batches again.
    void set_batch_status(int status);
    // "bets_list.php" answers this HTTP status (a gateway failing, 502) while
    // it is not 0.
    void fail_list_requests(int status);
    // The clock that stamps every order booked from now on, seeded ones too
    // ("YYYY-MM-DD HH:MM:SS"); unset, an order is stamped noon of its day.
    // Called with the model's lock held.
    void set_clock(std::function<std::string()> now);
    // Books an order directly (as if another client had written it).
    long long seed(long long customer_id, const std::string& content, nlohmann::ordered_json parsed_data);

    // Books an order for another business day.
    long long seed_on(const std::string& bet_date, long long customer_id, const std::string& content,
                      nlohmann::ordered_json parsed_data);
    // Undos of this order are refused with `message`.
    void refuse_undo(long long order_id, const std::string& message);
    // "customer_bets.php" replies name this customer instead of the one asked for (0: the one asked for).
    void customer_bets_claim(long long customer_id);
    // The next "customer_bets.php" reply waits this long (queued in order).
    void delay_customer_bets(std::chrono::milliseconds delay);
    // The name and side ("buyer" or "supplier") the listings and
    // get_raw_content.php give this customer ("客户<id>", buyer by default).
    void name_customer(long long customer_id, std::string name, std::string type = "buyer");
    // The next request of that endpoint ("bets_list.php", "bet_details.php",
    // "get_raw_content.php", "undo_bet.php", "clear_data.php",
    // "update_bet.php") waits `delay` before its reply; queued in order, so
    // that replies can be made to arrive out of order. With `query_has` only
    // a request whose raw query contains it ("raw_id=1001") takes the delay.
    void delay_next(const std::string& endpoint, std::chrono::milliseconds delay, std::string query_has = {});
    // Requests of clear_data.php that cleared the orders.
    int clear_count() const;
    // The next n listings (bets_list.php) answer `reply` instead of the orders.
    void answer_next_lists(Reply reply, int n = 1);

private:
    std::chrono::milliseconds take_delay(const std::string& endpoint, const std::string& query);
    std::pair<std::string, std::string> customer_name_locked(long long customer_id) const;
    Reply clear_all(const RecordedRequest& req);
    std::map<std::string, std::deque<std::pair<std::string, std::chrono::milliseconds>>> delays_;
    std::map<long long, std::pair<std::string, std::string>> customer_names_;
    int clears_ = 0;
    std::deque<Reply> scripted_lists_;
    std::optional<Reply> take_scripted_list();

    struct KeyedReply {
        std::string key;
        nlohmann::ordered_json reply;
    };
    Reply book_single(const RecordedRequest& req);
    Reply book_batch(const RecordedRequest& req);
    Reply undo(const RecordedRequest& req);
    Reply update(const RecordedRequest& req);
    Reply results_action(const RecordedRequest& req);
    Reply list(const RecordedRequest& req) const;
    Reply details(const RecordedRequest& req) const;
    Reply raw_content(const RecordedRequest& req) const;
    Reply finish_write(nlohmann::ordered_json reply);
    const nlohmann::ordered_json* remembered(const std::string& key) const;
    long long book_locked(long long customer_id, const std::string& content, const nlohmann::ordered_json& lines,
                          const std::string& hash, const std::string& key);

    mutable std::mutex mu_;
    std::string bet_date_;
    std::function<std::string()> clock_;
    std::vector<BookedOrder> orders_;
    std::vector<KeyedReply> keys_;
    long long next_id_ = 1001;
    int lose_replies_ = 0;
    int writes_seen_ = 0;
    std::set<int> refused_writes_;
    bool refuse_this_write_locked();
    int duplicates_ = 0;
    std::map<long long, std::string> settled_;  // order id -> explanation
    std::chrono::milliseconds resettlement_delay_{0};
    std::vector<nlohmann::ordered_json> resettlements_;
    std::map<long long, std::string> undo_refused_;
    long long customer_bets_claim_ = 0;
    std::vector<std::chrono::milliseconds> customer_bets_delays_;
    Reply customer_bets(const RecordedRequest& req);
    int batch_status_ = 0;
    int list_status_ = 0;
    // Last: it goes first (see Gate).
    Gate gate_;
};

}  // namespace testdouble
