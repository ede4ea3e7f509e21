// An in-memory model of the server's "system_config.php" on top of
// FakeServer: one global keyword layer that every tenant receives, and per
// tenant its own layer, the record's other top-level keys and its zodiac
// table. GET answers the tenant's whole record; POST {save_type, data}
// writes one section into the tenant layer (or, for "lottery_year_sync",
// regenerates the zodiac table for the year) and answers the whole record
// with a new `keyword_revision`.
//
// The tenant of a request is the one bound to its Bearer token, else the
// default tenant. Fault seams: refusals with and without a message, HTTP
// 500, a `data` that is not a map, a reply without `data`; GETs held until
// released; delays per save type to let replies overtake each other.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/fake_server.h"

namespace testdouble {

class FakeSystemConfigModel {
public:
    using Json = nlohmann::ordered_json;

    enum class Fault {
        none,
        refused,       // success false with "message"
        refused_bare,  // success false alone
        http_500,
        data_not_map,  // GET: `data` is a list
        no_data,       // POST: success without `data`
    };

    struct Tenant {
        Json layer = Json::object();      // the tenant's keyword layer
        Json top_level = Json::object();  // other keys of the record (pages' own maps, attributes, ...)
        Json zodiac = Json::object();     // lottery_attribute_year, year_zodiac_name, zodiac_numbers, ...
        bool zodiac_mapping_ready = false;
        long long keyword_revision = 1;
    };

    struct Settings {
        std::deque<Fault> get_faults;   // one taken by each GET
        std::deque<Fault> post_faults;  // one taken by each POST
        std::chrono::milliseconds get_delay{0};
        // Taken in order by the saves of that type (applied at once, answered late).
        std::map<std::string, std::deque<std::chrono::milliseconds>> save_delays;
        // The `message` of a successful save (none when empty).
        std::string save_message;
        // Served as the GET's `data` instead of the model's record.
        std::optional<Json> raw_record;
    };

    explicit FakeSystemConfigModel(FakeServer& server, std::string default_tenant = "DEMO01");
    // Releases held GETs (the gate then waits for them).
    ~FakeSystemConfigModel();
    FakeSystemConfigModel(const FakeSystemConfigModel&) = delete;
    FakeSystemConfigModel& operator=(const FakeSystemConfigModel&) = delete;

    void bind_token(const std::string& token, const std::string& tenant);
    void with(const std::function<void(Settings&)>& change);
    void with_tenant(const std::string& tenant, const std::function<void(Tenant&)>& change);
    void set_global(Json layer);

    // The record a GET of that tenant answers now.
    Json record(const std::string& tenant) const;
    Json tenant_layer(const std::string& tenant) const;
    int get_count() const;
    int save_count(const std::string& save_type) const;
    // Bodies of every POST, in arrival order.
    std::vector<Json> saves() const;

    // While held, GET replies wait (at most 10 s) until release_gets().
    void hold_gets();
    void release_gets();

    // The double's zodiac table for a year (numbers 01..49 as text).
    static Json zodiac_for_year(long long year);
    static const std::vector<std::string>& signs();

    Reply serve_get(const RecordedRequest& req);
    Reply serve_post(const RecordedRequest& req);

private:
    std::string tenant_of(const RecordedRequest& req) const;
    Json record_locked(const Tenant& t) const;
    static Reply fault_reply(Fault f, const std::string& message);

    mutable std::mutex mu_;
    std::condition_variable released_;
    bool holding_ = false;
    std::string default_tenant_;
    std::map<std::string, std::string> tokens_;
    std::map<std::string, Tenant> tenants_;
    Json global_ = Json::object();
    Settings settings_;
    int gets_ = 0;
    std::map<std::string, int> save_counts_;
    std::vector<Json> saves_;
    // Last: it goes first (see Gate).
    Gate gate_;
};

}  // namespace testdouble
