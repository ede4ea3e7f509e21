// An in-memory model of the server's draw endpoints on top of FakeServer:
// "results.php" lists the stored draws page by page (GET) and settles,
// corrects and deletes them (POST, every field both in the form body and in
// the query, recorded); "fetch_lottery.php" answers the official numbers of
// a region. Seams: a held reply for the draw writes, refusals, a failing
// listing, and a hanging "lottery_maps.php".
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/fake_server.h"

namespace testdouble {

struct StoredDraw {
    long long id = 0;
    std::string draw_date;
    std::string lottery_type;
    std::vector<std::string> numbers;  // seven two-digit texts
    int settlements = 1;               // 1 when settled, +1 for every edit
};

// One draw write as the model saw it: the action and its fields, from the
// form body and from the query separately.
struct DrawWrite {
    std::string action;
    std::map<std::string, std::string> form;
    std::map<std::string, std::string> query;
};

class FakeResultsModel {
public:
    explicit FakeResultsModel(FakeServer& server);
    FakeResultsModel(const FakeResultsModel&) = delete;
    FakeResultsModel& operator=(const FakeResultsModel&) = delete;

    // Stored draws, newest first (the listing's order).
    std::vector<StoredDraw> draws() const;
    // Stores a draw as if settled earlier; returns its id.
    long long seed(const std::string& draw_date, const std::string& lottery_type, std::vector<std::string> numbers);
    // Seeds `count` Macau draws, one a day from 2026-01-01 (numbers 01..07 turned by the day).
    void seed_many(int count);
    // The stored text of a draw's numbers, as the listing sends it (replaced).
    void set_stored_text(long long id, const std::string& winning_numbers);

    std::vector<DrawWrite> writes() const;

    // Official numbers per region code ("macau", "hk"); any count is sent as is.
    void set_official(const std::string& region, std::vector<nlohmann::ordered_json> numbers);
    // The next fetches answer success false (message empty: none sent).
    void refuse_fetch(bool refuse, const std::string& message = {});
    // Draw writes answer success false with this message (empty: none, and no "error").
    void refuse_writes(bool refuse, const std::string& message = {});
    // Draw writes wait this long before they are served.
    void hold_writes(std::chrono::milliseconds hold);
    // Listings answer success false with this message.
    void fail_listing(bool fail, const std::string& message = "数据库忙");
    // "lottery_maps.php" waits this long before answering a map (0: answers at once).
    void hang_lottery_maps(FakeServer& server, std::chrono::milliseconds hang);
    // The sign the listing gives a number (1..49), for an office whose draws
    // follow its year table; unset, the fixed table with 01 as 鼠. Called
    // with the model's lock held.
    void set_zodiac_of(std::function<std::string(int)> sign_of);

private:
    Reply list(const RecordedRequest& req) const;
    Reply write(const RecordedRequest& req);
    Reply fetch(const RecordedRequest& req) const;
    nlohmann::ordered_json record(const StoredDraw& d) const;

    mutable std::mutex mu_;
    std::vector<StoredDraw> draws_;  // oldest first
    std::map<long long, std::string> stored_text_;
    std::function<std::string(int)> sign_of_;
    std::vector<DrawWrite> writes_;
    std::map<std::string, std::vector<nlohmann::ordered_json>> official_;
    bool refuse_fetch_ = false;
    std::string fetch_message_;
    bool refuse_writes_ = false;
    std::string write_message_;
    std::chrono::milliseconds hold_{0};
    bool fail_listing_ = false;
    std::string listing_message_;
    long long next_id_ = 501;
    // Last: it goes first (see Gate).
    Gate gate_;
};

}  // namespace testdouble
