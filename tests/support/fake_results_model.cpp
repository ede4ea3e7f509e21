/*
 * Keeps a list of draws in memory and serves listing, writing and fetching of results to tests.
 * Draws are stored in the order they were added; list() turns that round and pages it, and
 * record() renders each one. write() adds, edits or deletes draws and logs each request, while
 * fetch() reads a separate table of official numbers per region. Handlers and test calls share
 * this state under mu_, which is not recursive, so helpers that run under it must not lock again.
 */
#include "tests/support/fake_results_model.h"

#include <algorithm>
#include <set>
#include <thread>

namespace testdouble {

using json = nlohmann::ordered_json;

namespace {

// The first value of a repeated name wins; an absent name gives an empty string.
std::string param(const std::vector<std::pair<std::string, std::string>>& ps, const std::string& name) {
    for (const auto& [k, v] : ps)
        if (k == name) return v;
    return {};
}

long long to_ll(const std::string& s, long long fallback) {
    try {
        std::size_t used = 0;
        const long long v = std::stoll(s, &used);
        // The whole text must be a number: "12a", an empty text and an overflowing value all give
        // the fallback, while "07" gives 7.
        return used == s.size() ? v : fallback;
    } catch (...) {
        return fallback;
    }
}

// The server's wave colours (the same sets as the client's tables).
std::string color_of(int n) {
    static const std::set<int> red = {1, 2, 7, 8, 12, 13, 18, 19, 23, 24, 29, 30, 34, 35, 40, 45, 46};
    static const std::set<int> blue = {3, 4, 9, 10, 14, 15, 20, 25, 26, 31, 36, 37, 41, 42, 47, 48};
    if (red.count(n)) return "red";
    if (blue.count(n)) return "blue";
    return "green";
}

// Indexed by (n - 1) % 12, so 1, 13 and 49 share the first sign and 12 has the last.
const char* const kSigns[] = {"鼠", "牛", "虎", "兔", "龙", "蛇", "马", "羊", "猴", "鸡", "狗", "猪"};

Reply refused(const std::string& message) {
    json j = {{"success", false}};
    if (!message.empty()) j["message"] = message;
    return Reply::json(j);
}

}  // namespace

FakeResultsModel::FakeResultsModel(FakeServer& server) {
    gate_.on(server, "GET", "results.php", [this](const RecordedRequest& r) { return list(r); });
    gate_.on(server, "POST", "results.php", [this](const RecordedRequest& r) { return write(r); });
    gate_.on(server, "GET", "fetch_lottery.php", [this](const RecordedRequest& r) { return fetch(r); });
    // Both regions can be fetched without setup; a region not in this table is refused until
    // set_official() adds it.
    official_["macau"] = {"03", "11", "19", "27", "35", "43", "07"};
    official_["hk"] = {"05", "12", "18", "24", "33", "41", "09"};
}

std::vector<StoredDraw> FakeResultsModel::draws() const {
    std::lock_guard<std::mutex> lk(mu_);
    return {draws_.rbegin(), draws_.rend()};
}

// The returned id is what set_stored_text() and the edit and delete requests refer to. Place in
// the listing follows the order of seeding, not the date.
long long FakeResultsModel::seed(const std::string& draw_date, const std::string& lottery_type,
                                 std::vector<std::string> numbers) {
    std::lock_guard<std::mutex> lk(mu_);
    StoredDraw d;
    d.id = next_id_++;
    d.draw_date = draw_date;
    d.lottery_type = lottery_type;
    d.numbers = std::move(numbers);
    draws_.push_back(d);
    return d.id;
}

void FakeResultsModel::seed_many(int count) {
    // The lock is left to seed(), which takes it for each draw.
    for (int i = 0; i < count; ++i) {
        std::vector<std::string> nums;
        for (int k = 0; k < 7; ++k) {
            // Steps of 7 modulo 49 give seven different numbers: i = 0 gives 01, 08, 15 and so on
            // up to 43.
            const int n = (i + k * 7) % 49 + 1;
            nums.push_back((n < 10 ? "0" : "") + std::to_string(n));
        }
        // Stopping at day 28 keeps the date valid in every month. Index 28 is the first of
        // February, and from index 336 the dates repeat.
        const int day = i % 28 + 1;
        const int month = i / 28 % 12 + 1;
        char date[16];
        std::snprintf(date, sizeof date, "2026-%02d-%02d", month, day);
        seed(date, "澳门", nums);
    }
}

// The text is sent as it stands in place of the rendered numbers, until the draw is edited or
// deleted.
void FakeResultsModel::set_stored_text(long long id, const std::string& winning_numbers) {
    std::lock_guard<std::mutex> lk(mu_);
    stored_text_[id] = winning_numbers;
}

std::vector<DrawWrite> FakeResultsModel::writes() const {
    std::lock_guard<std::mutex> lk(mu_);
    return writes_;
}

void FakeResultsModel::set_official(const std::string& region, std::vector<json> numbers) {
    std::lock_guard<std::mutex> lk(mu_);
    official_[region] = std::move(numbers);
}

void FakeResultsModel::refuse_fetch(bool refuse, const std::string& message) {
    std::lock_guard<std::mutex> lk(mu_);
    refuse_fetch_ = refuse;
    fetch_message_ = message;
}

void FakeResultsModel::refuse_writes(bool refuse, const std::string& message) {
    std::lock_guard<std::mutex> lk(mu_);
    refuse_writes_ = refuse;
    write_message_ = message;
}

void FakeResultsModel::hold_writes(std::chrono::milliseconds hold) {
    std::lock_guard<std::mutex> lk(mu_);
    hold_ = hold;
}

void FakeResultsModel::fail_listing(bool fail, const std::string& message) {
    std::lock_guard<std::mutex> lk(mu_);
    fail_listing_ = fail;
    listing_message_ = message;
}

// `hang` is captured by value because the handler runs after this call has returned. The map uses
// the built-in signs, even when set_zodiac_of() has set others.
void FakeResultsModel::hang_lottery_maps(FakeServer& server, std::chrono::milliseconds hang) {
    gate_.on(server, "GET", "lottery_maps.php", [hang](const RecordedRequest&) {
        json m = json::object();
        for (int n = 1; n <= 49; ++n) m[std::to_string(n)] = kSigns[(n - 1) % 12];
        Reply r = Reply::ok({{"zodiac_map", m}, {"revision", "r-hang"}});
        r.delay_before_headers = hang;
        return r;
    });
}

// The function is called while list() holds mu_, so it must not call back into this model. An
// empty one brings back the built-in signs.
void FakeResultsModel::set_zodiac_of(std::function<std::string(int)> sign_of) {
    std::lock_guard<std::mutex> lk(mu_);
    sign_of_ = std::move(sign_of);
}

// Needs mu_ held by the caller. "winning_numbers" is a string that contains JSON, not an array,
// hence the dump(). A number that cannot be read gets an empty sign and the colour green.
json FakeResultsModel::record(const StoredDraw& d) const {
    std::string text;
    if (auto it = stored_text_.find(d.id); it != stored_text_.end()) {
        text = it->second;
    } else {
        json list = json::array();
        for (const auto& n : d.numbers) {
            const int v = static_cast<int>(to_ll(n, 0));
            std::string sign;
            if (v >= 1) sign = sign_of_ ? sign_of_(v) : kSigns[(v - 1) % 12];
            list.push_back({{"number", n}, {"zodiac", sign}, {"color", color_of(v)}});
        }
        text = list.dump();
    }
    return {{"id", d.id}, {"draw_date", d.draw_date}, {"lottery_type", d.lottery_type}, {"winning_numbers", text}};
}

Reply FakeResultsModel::list(const RecordedRequest& req) const {
    std::lock_guard<std::mutex> lk(mu_);
    if (fail_listing_) return refused(listing_message_);
    const auto q = req.query_params();
    const long long page = std::max(1LL, to_ll(param(q, "page"), 1));
    const long long size = std::clamp(to_ll(param(q, "page_size"), 15), 5LL, 50LL);
    const long long total = static_cast<long long>(draws_.size());
    json items = json::array();
    // With 12 draws and a size of 5, page 3 covers i = 10 and 11, which are indexes 1 and 0, the
    // two oldest. A page past the end gives no items but keeps its number.
    for (long long i = (page - 1) * size; i < std::min(total, page * size); ++i)
        items.push_back(record(draws_[static_cast<std::size_t>(total - 1 - i)]));
    const long long pages = (total + size - 1) / size;
    return Reply::ok({{"draws", items}, {"total", total}, {"page", page}, {"page_size", size}, {"total_pages", pages}});
}

Reply FakeResultsModel::write(const RecordedRequest& req) {
    DrawWrite w;
    // Unlike param(), the last value of a repeated name wins here.
    for (const auto& [k, v] : req.form_params()) w.form[k] = v;
    for (const auto& [k, v] : req.query_params()) w.query[k] = v;
    w.action = w.form.count("action") ? w.form["action"] : w.query["action"];
    std::chrono::milliseconds hold;
    {
        std::lock_guard<std::mutex> lk(mu_);
        // Logged before the hold and the refusal, so writes() shows held and refused requests too.
        writes_.push_back(w);
        hold = hold_;
    }
    // Sleeps without the lock, so listings and test calls go on meanwhile. The refusal is checked
    // afterwards and may change during the hold.
    if (hold.count() > 0) std::this_thread::sleep_for(hold);
    std::lock_guard<std::mutex> lk(mu_);
    if (refuse_writes_) return refused(write_message_);
    auto numbers = [&] {
        std::vector<std::string> out;
        // A missing field gives an empty number. The keys this adds to w don't show in writes(),
        // which already has its copy.
        for (int i = 1; i <= 7; ++i) out.push_back(w.form["number_" + std::to_string(i)]);
        return out;
    };
    if (w.action == "settlement") {
        StoredDraw d;
        d.id = next_id_++;
        d.draw_date = w.form["draw_date"];
        d.lottery_type = w.form["lottery_type"];
        d.numbers = numbers();
        draws_.push_back(d);
        return Reply::ok({{"message", "结算成功，共结算 3 笔"}});
    }
    const long long id = to_ll(w.form["draw_id"], 0);
    auto it = std::find_if(draws_.begin(), draws_.end(), [&](const StoredDraw& d) { return d.id == id; });
    // The draw is looked up before the action is known, so an unknown action on a missing draw
    // gets this message.
    if (it == draws_.end()) return refused("开奖记录不存在");
    if (w.action == "edit_draw") {
        it->numbers = numbers();
        it->lottery_type = w.form["lottery_type"];
        it->draw_date = w.form["draw_date"];
        ++it->settlements;
        // Otherwise record() would go on sending the old text instead of the new numbers.
        stored_text_.erase(id);
        return Reply::ok({{"message", "已更新并重新结算"}});
    }
    if (w.action == "delete_draw") {
        draws_.erase(it);
        stored_text_.erase(id);
        return Reply::ok();
    }
    return refused("未知操作");
}

Reply FakeResultsModel::fetch(const RecordedRequest& req) const {
    std::lock_guard<std::mutex> lk(mu_);
    if (refuse_fetch_) return refused(fetch_message_);
    const std::string region = param(req.query_params(), "region");
    auto it = official_.find(region);
    if (it == official_.end()) return refused("不支持的地区");
    json nums = json::array();
    // Values are passed on with their JSON type, so a test can send strings or plain numbers.
    for (const auto& n : it->second) nums.push_back(n);
    return Reply::ok({{"numbers", nums}});
}

}  // namespace testdouble
