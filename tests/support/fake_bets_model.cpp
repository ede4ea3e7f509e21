/*
 * Plays the order endpoints of a fake server over a vector of orders guarded by mu_. Requests
 * arrive through gate_, some of them wrapped so that a queued delay is added to the reply, and the
 * handlers then book, edit, list or remove orders under the lock. Tests seed orders and arm
 * failures such as refused writes, lost replies or scripted lists, then check the stored orders
 * and counters. Booking replies are remembered by idempotency key, so a repeated request gets the
 * first answer again without a second order. Helpers whose names end in _locked rely on the caller
 * holding mu_.
 */
#include "tests/support/fake_bets_model.h"

#include <algorithm>
#include <functional>

namespace testdouble {

using json = nlohmann::ordered_json;

namespace {

// Returns the first value with this name. A missing parameter and an empty one both give an empty
// string, which the numeric callers turn into 0.
std::string param(const std::vector<std::pair<std::string, std::string>>& ps, const std::string& name) {
    for (const auto& [k, v] : ps)
        if (k == name) return v;
    return {};
}

double line_total(const json& lines) {
    double sum = 0.0;
    if (!lines.is_array()) return sum;
    // Lines without a numeric total are skipped, not rejected: totals of 10, "5" and 2.5 add up to
    // 12.5 because the text is ignored.
    for (const auto& l : lines)
        if (l.is_object() && l.contains("total") && l["total"].is_number()) sum += l["total"].get<double>();
    return sum;
}

// Accepts an id as an integer or as text, so 12 and "12" both give 12. Anything else, including
// 3.5, null and "abc", gives 0, which the booking code refuses as a customer.
long long as_id(const json& v) {
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_string()) {
        try {
            // stoll throws on text without a leading number and on overflow; both end up as 0
            // below.
            return std::stoll(v.get<std::string>());
        } catch (...) {
        }
    }
    return 0;
}

}  // namespace

FakeBetsModel::FakeBetsModel(FakeServer& server, std::string bet_date) : bet_date_(std::move(bet_date)) {
    gate_.on(server, "POST", "bets.php", [this](const RecordedRequest& r) { return book_single(r); });
    gate_.on(server, "POST", "bets_batch.php", [this](const RecordedRequest& r) { return book_batch(r); });
    // Each reply may be held back by delay_next.
    const auto delayed = [this](std::string endpoint, std::function<Reply(const RecordedRequest&)> serve) {
        // endpoint and serve are captured by value because this handler is kept after the
        // constructor has returned.
        return [this, endpoint, serve](const RecordedRequest& r) {
            // take_delay locks and releases mu_ by itself before serve locks it again; holding it
            // across both would deadlock. The delay is used up even if the handler then fails.
            const std::chrono::milliseconds wait = take_delay(endpoint, r.query);
            Reply rep = serve(r);
            // Added, not assigned, so a delay already set on a scripted reply is kept.
            rep.delay_before_headers += wait;
            return rep;
        };
    };
    gate_.on(server, "POST", "undo_bet.php", delayed("undo_bet.php", [this](const RecordedRequest& r) { return undo(r); }));
    gate_.on(server, "GET", "bets_list.php", delayed("bets_list.php", [this](const RecordedRequest& r) {
                  // A scripted reply takes precedence and skips list entirely, including its
                  // filters and the status set by fail_list_requests.
                  if (std::optional<Reply> scripted = take_scripted_list()) return *scripted;
                  return list(r);
              }));
    gate_.on(server, "GET", "bet_details.php",
              delayed("bet_details.php", [this](const RecordedRequest& r) { return details(r); }));
    gate_.on(server, "POST", "update_bet.php", delayed("update_bet.php", [this](const RecordedRequest& r) { return update(r); }));
    gate_.on(server, "GET", "get_raw_content.php",
              delayed("get_raw_content.php", [this](const RecordedRequest& r) { return raw_content(r); }));
    gate_.on(server, "POST", "clear_data.php",
              delayed("clear_data.php", [this](const RecordedRequest& r) { return clear_all(r); }));
    gate_.on(server, "POST", "results.php", [this](const RecordedRequest& r) { return results_action(r); });
    gate_.on(server, "GET", "customer_bets.php", [this](const RecordedRequest& r) { return customer_bets(r); });
}

std::vector<BookedOrder> FakeBetsModel::orders() const {
    std::lock_guard lk(mu_);
    return orders_;
}

std::size_t FakeBetsModel::order_count() const {
    std::lock_guard lk(mu_);
    return orders_.size();
}

// Calls a handler directly by the end of the request path, without the gate and without the delays
// of delay_next. Any path not named here is treated as a single booking.
Reply FakeBetsModel::serve(const RecordedRequest& req) {
    const auto ends = [&](const std::string& tail) {
        // The length test comes first because the subtraction is unsigned and would wrap for a
        // path shorter than tail.
        return req.path.size() >= tail.size() && req.path.compare(req.path.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (ends("/bets_batch.php")) return book_batch(req);
    if (ends("/undo_bet.php")) return undo(req);
    if (ends("/update_bet.php")) return update(req);
    if (ends("/results.php")) return results_action(req);
    return book_single(req);
}

int FakeBetsModel::duplicate_count() const {
    std::lock_guard lk(mu_);
    return duplicates_;
}

// Arms the next n successful writes to be stored and then answered with 502, as when a connection
// breaks after the server has done its work. Replays of a remembered key do not use up the count.
void FakeBetsModel::lose_replies_after_booking(int n) {
    std::lock_guard lk(mu_);
    lose_replies_ = n;
}

// Numbers count from 1, starting at this call, because the counter is reset. With {1, 3} the first
// and third write fail and the second goes through.
void FakeBetsModel::refuse_write_requests(std::set<int> numbers) {
    std::lock_guard lk(mu_);
    writes_seen_ = 0;
    refused_writes_ = std::move(numbers);
}

// Advances the counter on every call, so a handler must call it exactly once per request. Single
// bookings, batches and undos share the count; requests with an unreadable body are turned away
// before it.
bool FakeBetsModel::refuse_this_write_locked() { return refused_writes_.count(++writes_seen_) > 0; }

void FakeBetsModel::set_clock(std::function<std::string()> now) {
    std::lock_guard lk(mu_);
    // The function is later called with mu_ held and must not call back into the model. An empty
    // function restores the fixed noon time.
    clock_ = std::move(now);
}

long long FakeBetsModel::seed(long long customer_id, const std::string& content, json parsed_data) {
    std::lock_guard lk(mu_);
    // Books directly, past the customer check, the refused writes and the lost replies. Without a
    // key the order cannot be replayed.
    return book_locked(customer_id, content, parsed_data, {}, {});
}

long long FakeBetsModel::seed_on(const std::string& bet_date, long long customer_id, const std::string& content,
                                 json parsed_data) {
    std::lock_guard lk(mu_);
    // Booking and correcting the date happen under one lock, so no request can see the order under
    // the default date. back() is the order just booked.
    const long long id = book_locked(customer_id, content, parsed_data, {}, {});
    orders_.back().bet_date = bet_date;
    // With a clock set, the clock's time is kept even though the bet date differs.
    if (!clock_) orders_.back().created_at = bet_date + " 12:00:00";
    return id;
}

void FakeBetsModel::refuse_undo(long long order_id, const std::string& message) {
    std::lock_guard lk(mu_);
    // Stays in force for later attempts too, and a second call for the same order replaces the
    // message.
    undo_refused_[order_id] = message;
}

// Makes the reply name this customer while the bets are still those of the customer asked for. 0
// returns to the real id.
void FakeBetsModel::customer_bets_claim(long long customer_id) {
    std::lock_guard lk(mu_);
    customer_bets_claim_ = customer_id;
}

void FakeBetsModel::delay_customer_bets(std::chrono::milliseconds delay) {
    std::lock_guard lk(mu_);
    // Delays queue up and each is used by one reply, in the order they were added.
    customer_bets_delays_.push_back(delay);
}

Reply FakeBetsModel::customer_bets(const RecordedRequest& req) {
    const auto q = req.query_params();
    const long long cid = std::atoll(param(q, "customer_id").c_str());
    const std::string asked = param(q, "date");
    // A missing or negative limit becomes 1 here, unlike in list, where it becomes 0.
    const long long limit = std::max(1LL, std::atoll(param(q, "limit").c_str()));
    const long long offset = std::max(0LL, std::atoll(param(q, "offset").c_str()));
    std::lock_guard lk(mu_);
    const std::string day = asked.empty() ? bet_date_ : asked;
    std::vector<const BookedOrder*> hits;
    double total = 0.0;
    // Walks backwards to put the newest order first. The pointers in hits are valid only while mu_
    // is held.
    for (auto it = orders_.rbegin(); it != orders_.rend(); ++it)
        if (it->customer_id == cid && it->bet_date == day) {
            hits.push_back(&*it);
            total += it->total_amount;
        }
    json bets = json::array();
    // Total and count cover all matches, not the page. With 5 matches, limit 2 and offset 4, one
    // row is sent and bet_count is 5.
    for (long long i = offset; i < static_cast<long long>(hits.size()) && i < offset + limit; ++i) {
        const BookedOrder& o = *hits[static_cast<std::size_t>(i)];
        bets.push_back({{"id", o.id},
                        {"raw_content", o.bet_content},
                        {"lottery_type", o.parsed_data.empty() ? "" : o.parsed_data[0].value("lottery_type", "")},
                        {"total_amount", o.total_amount},
                        {"created_at", o.created_at}});
    }
    Reply reply = Reply::ok({{"customer_id", customer_bets_claim_ ? customer_bets_claim_ : cid},
                             {"server_date", bet_date_},
                             {"query_date", day},
                             {"bets", bets},
                             {"total_amount", total},
                             {"bet_count", static_cast<long long>(hits.size())}});
    if (!customer_bets_delays_.empty()) {
        reply.delay_before_headers = customer_bets_delays_.front();
        customer_bets_delays_.erase(customer_bets_delays_.begin());
    }
    return reply;
}

// Returns the stored reply for a key, or null. An empty key never matches, so requests without one
// are always booked anew. The pointer refers into keys_ and must be used before another key is
// added.
const json* FakeBetsModel::remembered(const std::string& key) const {
    if (key.empty()) return nullptr;
    for (const auto& k : keys_)
        if (k.key == key) return &k.reply;
    return nullptr;
}

long long FakeBetsModel::book_locked(long long customer_id, const std::string& content, const json& lines,
                                     const std::string& hash, const std::string& key) {
    BookedOrder o;
    o.id = next_id_++;
    o.customer_id = customer_id;
    o.bet_content = content;
    // Anything that is not an array is stored as an empty one, so later code can index and loop
    // over the lines without checking the type again.
    o.parsed_data = lines.is_array() ? lines : json::array();
    o.content_hash = hash;
    o.idempotency_key = key;
    o.total_amount = line_total(lines);
    o.bet_date = bet_date_;
    o.created_at = clock_ ? clock_() : bet_date_ + " 12:00:00";
    orders_.push_back(std::move(o));
    // The id is read from the stored order because o has been moved from.
    return orders_.back().id;
}

// Called with mu_ held; decides whether this booked write loses its reply.
Reply FakeBetsModel::finish_write(json reply) {
    // The change has already been made at this point; the 502 hides only the reply.
    if (lose_replies_ > 0) {
        --lose_replies_;
        return Reply::raw(502, "<html>Bad Gateway</html>", "text/html");
    }
    return Reply::json(reply);
}

Reply FakeBetsModel::book_single(const RecordedRequest& req) {
    json body;
    try {
        body = req.json();
    } catch (...) {
        return Reply::fail("请求格式错误", "BAD_REQUEST", 400);
    }
    const std::string key = body.value("idempotency_key", std::string());
    std::lock_guard lk(mu_);
    if (refuse_this_write_locked()) return Reply::raw(502, "<html>Bad Gateway</html>", "text/html");
    // Looked up before the customer is checked, so a repeat is answered from memory whatever else
    // its body contains. A request refused earlier left no key behind and can be sent again with
    // the same one.
    if (const json* again = remembered(key)) {
        ++duplicates_;
        return Reply::json(*again);
    }
    const long long cid = as_id(body.value("customer_id", json()));
    if (cid <= 0) return Reply::fail("客户不存在", "NOT_FOUND");
    const json lines = body.value("parsed_data", json::array());
    const long long id = book_locked(cid, body.value("bet_content", std::string()), lines,
                                     body.value("content_hash", std::string()), key);
    json reply = {{"success", true}, {"message", "下单成功"}, {"bet_raw_id", id}, {"total_amount", line_total(lines)}};
    // Stored before finish_write, which may drop the reply. With one lost reply armed, the first
    // request gets 502 but books an order, and the retry with the same key receives that order's
    // bet_raw_id and raises the duplicate count.
    if (!key.empty()) keys_.push_back({key, reply});
    return finish_write(reply);
}

void FakeBetsModel::set_batch_status(int status) {
    std::lock_guard lk(mu_);
    // Stays in force until it is set back to 0. Single bookings are not affected.
    batch_status_ = status;
}

void FakeBetsModel::fail_list_requests(int status) {
    std::lock_guard lk(mu_);
    list_status_ = status;
}

Reply FakeBetsModel::book_batch(const RecordedRequest& req) {
    {
        std::lock_guard lk(mu_);
        // Checked before the body is read and before the write counter moves, so such a failure
        // does not shift the numbering used by refuse_write_requests. The lock is released at the
        // end of this block and taken again further down.
        if (batch_status_ != 0)
            return Reply::raw(batch_status_, "<html>" + std::to_string(batch_status_) + "</html>", "text/html");
    }
    json body;
    try {
        body = req.json();
    } catch (...) {
        return Reply::fail("请求格式错误", "BAD_REQUEST", 400);
    }
    const std::string key = body.value("idempotency_key", std::string());
    std::lock_guard lk(mu_);
    if (refuse_this_write_locked()) return Reply::raw(502, "<html>Bad Gateway</html>", "text/html");
    if (const json* again = remembered(key)) {
        ++duplicates_;
        return Reply::json(*again);
    }
    const json items = body.value("items", json::array());
    if (!items.is_array() || items.empty()) return Reply::fail("没有可提交的段");
    // One transaction: refuse the whole batch before booking any of it.
    for (const auto& it : items)
        if (!it.is_object() || as_id(it.value("customer_id", json())) <= 0) return Reply::fail("客户不存在", "NOT_FOUND");
    json ids = json::array();
    double total = 0.0;
    for (const auto& it : items) {
        const json lines = it.value("parsed_data", json::array());
        // All orders of the batch carry the same key, while keys_ gets one entry with the reply
        // for the whole batch. ids keeps the order of the items.
        ids.push_back(book_locked(as_id(it["customer_id"]), it.value("bet_content", std::string()), lines,
                                  it.value("content_hash", std::string()), key));
        total += line_total(lines);
    }
    json reply = {{"success", true},
                  {"message", "批量下单成功"},
                  {"count", static_cast<long long>(items.size())},
                  {"total_amount", total},
                  {"bet_raw_ids", ids}};
    if (!key.empty()) keys_.push_back({key, reply});
    return finish_write(reply);
}

Reply FakeBetsModel::undo(const RecordedRequest& req) {
    json body;
    try {
        body = req.json();
    } catch (...) {
        return Reply::fail("请求格式错误", "BAD_REQUEST", 400);
    }
    const long long id = as_id(body.value("raw_id", json()));
    std::lock_guard lk(mu_);
    if (refuse_this_write_locked()) return Reply::raw(502, "<html>Bad Gateway</html>", "text/html");
    auto it = std::find_if(orders_.begin(), orders_.end(), [id](const BookedOrder& o) { return o.id == id; });
    if (it == orders_.end()) return Reply::fail("订单不存在", "NOT_FOUND");
    // An order that does not exist is reported as missing before a configured refusal is
    // considered.
    if (auto refused = undo_refused_.find(id); refused != undo_refused_.end()) return Reply::fail(refused->second);
    orders_.erase(it);
    // Undo keeps no key. If this reply is lost, the order is gone all the same and a retry is told
    // that it does not exist.
    return finish_write({{"success", true}, {"message", "撤销成功"}});
}

void FakeBetsModel::mark_settled(long long order_id, std::string resettlement_message) {
    std::lock_guard lk(mu_);
    // From now on each edit of this order answers with a request to settle again, carrying this
    // message.
    settled_[order_id] = std::move(resettlement_message);
}

void FakeBetsModel::set_resettlement_delay(std::chrono::milliseconds delay) {
    std::lock_guard lk(mu_);
    resettlement_delay_ = delay;
}

// Holds the request bodies as received, including those that were then refused for an unknown
// order or incomplete parameters.
std::vector<json> FakeBetsModel::resettlements() const {
    std::lock_guard lk(mu_);
    return resettlements_;
}

Reply FakeBetsModel::update(const RecordedRequest& req) {
    json body;
    try {
        body = req.json();
    } catch (...) {
        return Reply::fail("请求格式错误", "BAD_REQUEST", 400);
    }
    const long long id = as_id(body.value("raw_id", json()));
    const long long cid = as_id(body.value("customer_id", json()));
    // A missing key and an explicit null both mean that the odds stay as they are.
    const json odds = body.contains("detail_odds") ? body["detail_odds"] : json();
    // Entries are {id: int or null, odds: number > 0 or null}, in line order.
    if (!odds.is_null()) {
        // The whole list is checked before anything is changed, so one bad entry leaves the order
        // untouched. Odds of 0 or below are refused, while null passes.
        if (!odds.is_array()) return Reply::fail("赔率格式错误", "BAD_REQUEST");
        for (const auto& e : odds) {
            if (!e.is_object() || !e.contains("id") || !e.contains("odds")) return Reply::fail("赔率格式错误", "BAD_REQUEST");
            if (!e["id"].is_null() && !e["id"].is_number_integer()) return Reply::fail("赔率格式错误", "BAD_REQUEST");
            if (!e["odds"].is_null() && (!e["odds"].is_number() || e["odds"].get<double>() <= 0))
                return Reply::fail("赔率须为大于 0 的数字", "BAD_REQUEST");
        }
    }
    std::lock_guard lk(mu_);
    auto it = std::find_if(orders_.begin(), orders_.end(), [id](const BookedOrder& o) { return o.id == id; });
    if (it == orders_.end()) return Reply::fail("订单不存在", "NOT_FOUND");
    if (cid <= 0) return Reply::fail("客户不存在", "NOT_FOUND");
    json old_ids = json::array();
    // Line numbers start at 1 for detail_id. The ids are collected only to be reported for a
    // settled order.
    for (std::size_t n = 1; n <= it->parsed_data.size(); ++n) old_ids.push_back(detail_id(it->id, static_cast<long long>(n)));
    it->bet_content = body.value("new_content", std::string());
    it->customer_id = cid;
    // Keeps the odds as they were sent, null included, so a test can compare them with what the
    // client meant to send.
    it->last_detail_odds = odds;
    ++it->edit_count;
    if (odds.is_array()) {
        // Entries beyond the number of stored lines are ignored. The lines themselves are not
        // rebuilt from the new content.
        for (std::size_t i = 0; i < odds.size() && i < it->parsed_data.size(); ++i) {
            std::size_t line = i;
            if (odds[i]["id"].is_number_integer()) {
                const long long want = odds[i]["id"].get<long long>();
                for (std::size_t n = 0; n < it->parsed_data.size(); ++n)
                    if (detail_id(it->id, static_cast<long long>(n + 1)) == want) line = n;
            }
            it->parsed_data[line]["odds"] = odds[i]["odds"];
        }
    }
    json reply = {{"success", true}, {"message", "订单已修改"}};
    auto settled = settled_.find(id);
    // The extra keys appear for orders marked with mark_settled. An ordinary edit gets just
    // success and message.
    if (settled != settled_.end()) {
        const std::string lottery =
            it->parsed_data.empty() ? std::string() : it->parsed_data[0].value("lottery_type", std::string());
        reply["resettlement_needed"] = true;
        reply["resettlement_message"] = settled->second;
        reply["draw_records"] = json::array({{{"lottery_type", lottery}, {"draw_date", it->bet_date}}});
        reply["draw_date"] = it->bet_date;
        reply["bet_raw_id"] = it->id;
        reply["old_bet_detail_ids"] = old_ids;
    }
    return Reply::json(reply);
}

Reply FakeBetsModel::results_action(const RecordedRequest& req) {
    json body;
    try {
        body = req.json();
    } catch (...) {
        return Reply::fail("请求格式错误", "BAD_REQUEST", 400);
    }
    if (body.value("action", std::string()) != "resettlement") return Reply::fail("未知操作", "BAD_REQUEST");
    std::lock_guard lk(mu_);
    // Recorded before the order and the parameters are checked, but after the action, so other
    // actions leave no trace.
    resettlements_.push_back(body);
    const long long id = as_id(body.value("bet_raw_id", json()));
    Reply r;
    if (std::none_of(orders_.begin(), orders_.end(), [id](const BookedOrder& o) { return o.id == id; }))
        r = Reply::fail("订单不存在", "NOT_FOUND");
    else if (!body.value("draw_records", json()).is_array() || body["draw_records"].empty() ||
             body.value("draw_date", std::string()).empty())
        r = Reply::fail("重新结算参数不完整", "BAD_REQUEST");
    else
        r = Reply::ok({{"message", "已重新结算 1 单"}});
    // Applies to refusals from the checks above as well as to success.
    r.delay_before_headers = resettlement_delay_;
    return r;
}

Reply FakeBetsModel::list(const RecordedRequest& req) const {
    const auto q = req.query_params();
    const std::string date = param(q, "date");
    const std::string cid = param(q, "customer_id");
    const std::string lottery = param(q, "lottery_type");
    const std::string keyword = param(q, "keyword");
    // A missing limit gives 0 and therefore an empty page, though total still reports every match.
    const long long limit = std::max(0LL, std::atoll(param(q, "limit").c_str()));
    const long long offset = std::max(0LL, std::atoll(param(q, "offset").c_str()));
    std::lock_guard lk(mu_);
    if (list_status_ != 0) return Reply::raw(list_status_, "<html>Bad Gateway</html>", "text/html");
    std::vector<const BookedOrder*> hits;
    // Newest first, as the server lists them.
    for (auto it = orders_.rbegin(); it != orders_.rend(); ++it) {
        const BookedOrder& o = *it;
        if (!date.empty() && o.bet_date != date) continue;
        // Compared as text, so "7" finds customer 7 but "07" does not. An empty parameter switches
        // its filter off, as with the other filters.
        if (!cid.empty() && std::to_string(o.customer_id) != cid) continue;
        // An order is filed under the lottery of its first line; later lines with another type do
        // not make it match.
        std::string lt = o.parsed_data.empty() ? std::string() : o.parsed_data[0].value("lottery_type", std::string());
        if (!lottery.empty() && lt != lottery) continue;
        if (!keyword.empty() && o.bet_content.find(keyword) == std::string::npos) continue;
        hits.push_back(&o);
    }
    json bets = json::array();
    // Cuts the page after filtering: with 10 matches, limit 4 and offset 8, rows 8 and 9 are sent.
    // An offset past the end gives an empty page.
    for (long long i = offset; i < static_cast<long long>(hits.size()) && i < offset + limit; ++i) {
        const BookedOrder& o = *hits[static_cast<std::size_t>(i)];
        bets.push_back({{"id", o.id},
                        {"customer_id", o.customer_id},
                        {"customer_name", customer_name_locked(o.customer_id).first},
                        {"customer_type", customer_name_locked(o.customer_id).second},
                        {"lottery_type", o.parsed_data.empty() ? "" : o.parsed_data[0].value("lottery_type", "")},
                        {"raw_content", o.bet_content},
                        {"total_amount", o.total_amount},
                        {"created_at", o.created_at}});
    }
    return Reply::ok({{"bets", bets},
                      {"total", static_cast<long long>(hits.size())},
                      {"limit", limit},
                      {"offset", offset}});
}

Reply FakeBetsModel::details(const RecordedRequest& req) const {
    const long long id = std::atoll(param(req.query_params(), "bet_raw_id").c_str());
    std::lock_guard lk(mu_);
    for (const auto& o : orders_) {
        if (o.id != id) continue;
        json rows = json::array();
        long long n = 0;
        for (const auto& line : o.parsed_data) {
            // Works on a copy, so the added id and the null odds do not end up in the stored
            // order.
            json row = line;
            row["id"] = detail_id(o.id, ++n);
            if (!row.contains("odds")) row["odds"] = nullptr;
            rows.push_back(row);
        }
        return Reply::ok({{"details", rows}});
    }
    return Reply::fail("订单不存在", "NOT_FOUND", 404);
}

void FakeBetsModel::name_customer(long long customer_id, std::string name, std::string type) {
    std::lock_guard lk(mu_);
    customer_names_[customer_id] = {std::move(name), std::move(type)};
}

std::pair<std::string, std::string> FakeBetsModel::customer_name_locked(long long customer_id) const {
    auto it = customer_names_.find(customer_id);
    if (it != customer_names_.end()) return it->second;
    // A customer without a given name still gets a stable one: 7 becomes 客户7 with the type buyer.
    return {"客户" + std::to_string(customer_id), "buyer"};
}

// Holds back one later reply of the endpoint whose query contains query_has; an empty text fits
// any query. It works for the handlers wrapped in delayed by the constructor, and several calls
// queue up.
void FakeBetsModel::delay_next(const std::string& endpoint, std::chrono::milliseconds delay, std::string query_has) {
    std::lock_guard lk(mu_);
    delays_[endpoint].emplace_back(std::move(query_has), delay);
}

std::chrono::milliseconds FakeBetsModel::take_delay(const std::string& endpoint, const std::string& query) {
    std::lock_guard lk(mu_);
    auto it = delays_.find(endpoint);
    if (it == delays_.end()) return std::chrono::milliseconds(0);
    for (auto d = it->second.begin(); d != it->second.end(); ++d) {
        // Entries that do not fit are skipped and stay queued. With ("date=x", 300 ms) and then
        // ("", 100 ms), a query without date=x takes the 100 ms and leaves the first entry
        // waiting.
        if (!d->first.empty() && query.find(d->first) == std::string::npos) continue;
        const std::chrono::milliseconds wait = d->second;
        // The wait is copied first and the function returns right after, because erasing
        // invalidates the loop's iterator.
        it->second.erase(d);
        return wait;
    }
    return std::chrono::milliseconds(0);
}

int FakeBetsModel::clear_count() const {
    std::lock_guard lk(mu_);
    return clears_;
}

Reply FakeBetsModel::raw_content(const RecordedRequest& req) const {
    const long long id = std::atoll(param(req.query_params(), "raw_id").c_str());
    std::lock_guard lk(mu_);
    for (const auto& o : orders_) {
        if (o.id != id) continue;
        const auto [name, type] = customer_name_locked(o.customer_id);
        return Reply::ok({{"raw_content", o.bet_content},
                          {"customer_id", o.customer_id},
                          {"customer_name", name},
                          {"customer_type", type}});
    }
    return Reply::fail("订单不存在", "NOT_FOUND");
}

Reply FakeBetsModel::clear_all(const RecordedRequest&) {
    std::lock_guard lk(mu_);
    // Removes the orders alone. Remembered keys, settlement marks and the id counter stay, so new
    // orders continue the numbering and an old key is still answered from memory.
    orders_.clear();
    ++clears_;
    return Reply::ok({{"message", "业务数据已清空"}});
}

void FakeBetsModel::answer_next_lists(Reply reply, int n) {
    std::lock_guard lk(mu_);
    // Adds n copies behind those already queued, one for each coming list request; 0 or less adds
    // nothing.
    for (int i = 0; i < n; ++i) scripted_lists_.push_back(reply);
}

std::optional<Reply> FakeBetsModel::take_scripted_list() {
    std::lock_guard lk(mu_);
    // An empty result sends the caller on to the real list. The lock is released on return, before
    // list takes it.
    if (scripted_lists_.empty()) return std::nullopt;
    Reply r = scripted_lists_.front();
    scripted_lists_.pop_front();
    return r;
}

}  // namespace testdouble
