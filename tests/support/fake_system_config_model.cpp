/*
 * Serves GET and POST of the config endpoint from per-tenant state kept in memory. A POST changes
 * its tenant's layer or zodiac table, and the next GET builds the whole record from that state.
 * Tests steer both handlers through queues of faults and delays, which requests use up in arrival
 * order. One mutex guards everything; a held GET gives it up while waiting, so saves and setters
 * still get through.
 */
#include "tests/support/fake_system_config_model.h"

#include <cstdio>

namespace testdouble {

using Json = nlohmann::ordered_json;

namespace {

const std::vector<std::string> kElements = {"金", "木", "水", "火", "土"};

std::string two_digits(int n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

// Gives a reference to a shared null when obj is no map or lacks the key, so malformed bodies can
// be read without throwing. The reference otherwise points into obj and must not outlive it.
const Json& member(const Json& obj, const char* key) {
    static const Json null_value;
    if (!obj.is_object()) return null_value;
    auto it = obj.find(key);
    return it == obj.end() ? null_value : *it;
}

}  // namespace

const std::vector<std::string>& FakeSystemConfigModel::signs() {
    static const std::vector<std::string> s = {"鼠", "牛", "虎", "兔", "龙", "蛇", "马", "羊", "猴", "鸡", "狗", "猪"};
    return s;
}

Json FakeSystemConfigModel::zodiac_for_year(long long year) {
    // The year's own sign takes 01, 13, 25, 37, 49; each number after it
    // steps one sign back. The element rule is the double's own.
    const int own = static_cast<int>(((year - 4) % 12 + 12) % 12);
    // All keys are made first, so the map follows the order of signs() and not the order in which
    // numbers reach them.
    Json numbers = Json::object();
    for (const std::string& s : signs()) numbers[s] = Json::array();
    Json wuxing = Json::object();
    for (const std::string& e : kElements) wuxing[e] = Json::array();
    for (int n = 1; n <= 49; ++n) {
        // For 2024, own is 2020 % 12 = 4 (龙): 01 gets index 4, 02 index 3, and 06 reaches -1,
        // which the added 12 wraps to 11 (猪).
        const int sign = ((own - (n - 1)) % 12 + 12) % 12;
        numbers[signs()[sign]].push_back(two_digits(n));
        // For 2024, year % 5 is 4, so 01 falls on index 4 (土) and 02 wraps to index 0 (金).
        wuxing[kElements[static_cast<std::size_t>((n - 1 + year % 5) % 5)]].push_back(two_digits(n));
    }
    Json order = Json::array();
    for (const std::string& s : signs()) order.push_back(s);
    return Json{{"lottery_attribute_year", year},
                {"year_zodiac_name", signs()[own]},
                {"zodiac_order", order},
                {"zodiac_numbers", numbers},
                {"wuxing_numbers", wuxing}};
}

FakeSystemConfigModel::FakeSystemConfigModel(FakeServer& server, std::string default_tenant)
    : default_tenant_(std::move(default_tenant)) {
    gate_.on(server, "GET", "system_config.php", [this](const RecordedRequest& req) { return serve_get(req); });
    gate_.on(server, "POST", "system_config.php", [this](const RecordedRequest& req) { return serve_post(req); });
}

// Runs before any member is destroyed, so held GETs wake while the mutex and the maps still exist.
FakeSystemConfigModel::~FakeSystemConfigModel() { release_gets(); }

void FakeSystemConfigModel::bind_token(const std::string& token, const std::string& tenant) {
    std::lock_guard lk(mu_);
    tokens_[token] = tenant;
}

// The callback runs under the mutex, which is not recursive: it must not call back into this
// model's locking methods.
void FakeSystemConfigModel::with(const std::function<void(Settings&)>& change) {
    std::lock_guard lk(mu_);
    change(settings_);
}

void FakeSystemConfigModel::with_tenant(const std::string& tenant, const std::function<void(Tenant&)>& change) {
    std::lock_guard lk(mu_);
    // Creates the tenant with default values on first use.
    change(tenants_[tenant]);
}

void FakeSystemConfigModel::set_global(Json layer) {
    std::lock_guard lk(mu_);
    global_ = std::move(layer);
}

// The caller must hold mu_. The fixed keys are written over the copy of top_level, so they win
// over keys of the same name there. The two layers are sent side by side, unmerged.
Json FakeSystemConfigModel::record_locked(const Tenant& t) const {
    Json r = t.top_level.is_object() ? t.top_level : Json::object();
    r["keyword_layers"] = Json{{"tenant", t.layer}, {"global", global_}};
    r["zodiac"] = t.zodiac;
    r["zodiac_mapping_ready"] = t.zodiac_mapping_ready;
    return r;
}

Json FakeSystemConfigModel::record(const std::string& tenant) const {
    std::lock_guard lk(mu_);
    auto it = tenants_.find(tenant);
    // An unknown tenant reads as a default one and is not added.
    return record_locked(it == tenants_.end() ? Tenant{} : it->second);
}

Json FakeSystemConfigModel::tenant_layer(const std::string& tenant) const {
    std::lock_guard lk(mu_);
    auto it = tenants_.find(tenant);
    return it == tenants_.end() ? Json::object() : it->second.layer;
}

int FakeSystemConfigModel::get_count() const {
    std::lock_guard lk(mu_);
    return gets_;
}

int FakeSystemConfigModel::save_count(const std::string& save_type) const {
    std::lock_guard lk(mu_);
    auto it = save_counts_.find(save_type);
    return it == save_counts_.end() ? 0 : it->second;
}

std::vector<Json> FakeSystemConfigModel::saves() const {
    std::lock_guard lk(mu_);
    return saves_;
}

void FakeSystemConfigModel::hold_gets() {
    std::lock_guard lk(mu_);
    holding_ = true;
}

void FakeSystemConfigModel::release_gets() {
    {
        // The lock ends before the notify, so woken GETs can take the mutex at once.
        std::lock_guard lk(mu_);
        holding_ = false;
    }
    released_.notify_all();
}

// Reads tokens_, so the caller must hold mu_. A missing header, another scheme or an unbound token
// all fall back to the default tenant.
std::string FakeSystemConfigModel::tenant_of(const RecordedRequest& req) const {
    const auto auth = req.header("Authorization");
    const std::string prefix = "Bearer ";
    if (auth && auth->rfind(prefix, 0) == 0) {
        auto it = tokens_.find(auth->substr(prefix.size()));
        if (it != tokens_.end()) return it->second;
    }
    return default_tenant_;
}

Reply FakeSystemConfigModel::fault_reply(Fault f, const std::string& message) {
    switch (f) {
        case Fault::refused:
            return Reply::fail(message);
        case Fault::refused_bare:
            return Reply::json(Json{{"success", false}});
        case Fault::http_500:
            return Reply::raw(500, "<html>Internal Server Error</html>", "text/html");
        default:
            return Reply::ok();
    }
}

Reply FakeSystemConfigModel::serve_get(const RecordedRequest& req) {
    std::unique_lock lk(mu_);
    // Counted before the wait, so a test can see that a held GET has arrived.
    ++gets_;
    // The wait needs a unique_lock because it releases mu_ meanwhile. After 10 seconds the GET
    // goes on and answers even if still held.
    released_.wait_for(lk, std::chrono::seconds(10), [this] { return !holding_; });
    Fault f = Fault::none;
    // Taken after the wait, so faults queued and saves made during a hold shape this reply.
    if (!settings_.get_faults.empty()) {
        f = settings_.get_faults.front();
        settings_.get_faults.pop_front();
    }
    Reply r;
    if (f == Fault::refused || f == Fault::refused_bare || f == Fault::http_500) {
        r = fault_reply(f, "配置服务暂不可用");
    } else if (f == Fault::data_not_map) {
        r = Reply::json(Json{{"success", true}, {"data", Json::array({1, 2})}});
    } else {
        Json data = settings_.raw_record ? *settings_.raw_record : record_locked(tenants_[tenant_of(req)]);
        r = Reply::json(Json{{"success", true}, {"data", data}});
    }
    // Applies to fault replies as well.
    r.delay_before_headers = settings_.get_delay;
    return r;
}

Reply FakeSystemConfigModel::serve_post(const RecordedRequest& req) {
    std::lock_guard lk(mu_);
    Json body;
    try {
        body = req.json();
    } catch (const std::exception&) {
        // An unreadable body leaves here before it is recorded or counted, and uses up no scripted
        // delay or fault.
        return Reply::fail("请求格式错误", "", 400);
    }
    saves_.push_back(body);
    const std::string type = body.value("save_type", std::string());
    // Counts refused saves and unknown types too, since both are decided further down.
    ++save_counts_[type];
    std::chrono::milliseconds delay{0};
    auto d = settings_.save_delays.find(type);
    // The delay is taken before the fault, so a refused save uses up one of each. An empty queue
    // means no delay.
    if (d != settings_.save_delays.end() && !d->second.empty()) {
        delay = d->second.front();
        d->second.pop_front();
    }
    Fault f = Fault::none;
    if (!settings_.post_faults.empty()) {
        f = settings_.post_faults.front();
        settings_.post_faults.pop_front();
    }
    // Refusals return before any write, leaving layer and revision as they were. The other faults
    // go on and save normally.
    if (f == Fault::refused || f == Fault::refused_bare || f == Fault::http_500) {
        Reply r = fault_reply(f, "保存被拒绝：配置已锁定");
        r.delay_before_headers = delay;
        return r;
    }

    Tenant& t = tenants_[tenant_of(req)];
    const Json& data = member(body, "data");
    // A test may have set the layer to something other than a map; writing by key below needs one.
    if (!t.layer.is_object()) t.layer = Json::object();
    if (type == "lottery_types" || type == "amount_config" || type == "ignore_keywords") {
        t.layer[type] = data;
    } else if (type == "number_separators") {
        t.layer["number_separators"] = member(data, "number_separators");
    } else if (type == "zodiac_config") {
        Json by_sign = Json::object();
        const Json& lists = member(data, "zodiac_keywords");
        // The client sends lists by position and the layer stores them by sign: list 0 goes to 鼠,
        // list 1 to 牛. Signs past the end of a short list get an empty one.
        for (std::size_t i = 0; i < signs().size(); ++i)
            by_sign[signs()[i]] = lists.is_array() && i < lists.size() ? lists[i] : Json::array();
        // Only zodiac_keywords is replaced; other keys already under "zodiac" stay.
        if (!t.layer["zodiac"].is_object()) t.layer["zodiac"] = Json::object();
        t.layer["zodiac"]["zodiac_keywords"] = by_sign;
    } else if (type == "attributes_config") {
        // Keeps just the rows; anything else in data is dropped, and missing rows are stored as
        // null.
        t.layer["attributes"] = Json{{"rows", member(data, "rows")}};
    } else if (type == "bet_types") {
        t.layer["bet_types"] = Json{{"rows", member(data, "rows")}};
    } else if (type == "combo_attributes_config") {
        t.layer["combo_attributes"] = Json{{"groups", member(data, "groups")}};
    } else if (type == "lottery_year_sync") {
        const Json& y = member(data, "lottery_attribute_year");
        // A year sent as text, or missing, is refused before the table or the revision changes.
        if (!y.is_number_integer()) return Reply::fail("年份无效");
        t.zodiac = zodiac_for_year(y.get<long long>());
        t.zodiac_mapping_ready = true;
    } else {
        return Reply::fail("未知的保存类型");
    }
    // Reached only by saves that were applied. A new tenant starts at 1, so its first save answers
    // 2.
    ++t.keyword_revision;
    Json reply = Json{{"success", true}};
    if (!settings_.save_message.empty()) reply["message"] = settings_.save_message;
    // With no_data the save has still taken effect; only the record is left out, and the revision
    // is sent either way.
    if (f != Fault::no_data) reply["data"] = record_locked(t);
    reply["keyword_revision"] = t.keyword_revision;
    Reply r = Reply::json(reply);
    // The state has already changed by now. With delays of 300 ms and 0 for one type, the second
    // save can be answered first, carrying the higher revision.
    r.delay_before_headers = delay;
    return r;
}

}  // namespace testdouble
