#include "services/lottery_maps.h"

#include "app/values.h"
#include "services/api_client.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/local_store.h"
#include "services/session.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <string>

namespace lottery_maps {

namespace {

using values::Json;
using risk_maps::ZodiacMap;

struct State {
    std::mutex mu;
    std::condition_variable idle;
    std::string revision;    // of the map now held; empty: nothing held
    double loaded_at = 0.0;  // monotonic seconds; 0 or less: never
    std::function<double()> clock;
    bool reload_running = false;
    double last_reload_start = -1e300;
};

// Never destroyed: a background reload may still finish while the program exits.
State& state() {
    static State* s = new State;
    return *s;
}

double now_locked(const State& s) {
    if (s.clock) return s.clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool stale_locked(const State& s) {
    return s.loaded_at <= 0.0 || now_locked(s) - s.loaded_at > MAPS_CACHE_TTL_SEC;
}

bool fresh_locked(const State& s) { return !stale_locked(s) && !s.revision.empty(); }

QString value_text(const Json& v) { return v.is_null() ? QString() : values::qtext_form(v); }

Json to_json(const ZodiacMap& m) {
    Json out = Json::object();
    for (const auto& [k, v] : m) out[k.toStdString()] = v.toStdString();
    return out;
}

ZodiacMap from_json(const Json& m) {
    ZodiacMap out;
    for (auto it = m.begin(); it != m.end(); ++it) out[values::q(it.key())] = value_text(it.value());
    return out;
}

// The map of a usable reply: blank keys skipped, the others padded (not
// trimmed), values as text.
ZodiacMap map_from_reply(const Json& zodiac_map) {
    ZodiacMap out;
    for (auto it = zodiac_map.begin(); it != zodiac_map.end(); ++it) {
        const QString key = values::q(it.key());
        if (key.trimmed().isEmpty()) continue;
        out[values::zero_pad(key)] = value_text(it.value());
    }
    return out;
}

// Installs a map with its revision and time as one step, unless the session
// the load began under has ended (the session end raises the generation
// before it drops this cache, so the map is either dropped here or dropped
// by that). False when dropped.
bool install(const ZodiacMap& m, const std::string& revision, std::uint64_t generation) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (session::generation() != generation) return false;
    risk_maps::apply_zodiac_map(m);
    s.revision = revision;
    s.loaded_at = now_locked(s);
    return true;
}

std::optional<ZodiacMap> from_server(std::uint64_t generation) {
    // The store the map is for: the one open with this session.
    const std::uint64_t open_gen = local_store::open_generation();
    std::shared_ptr<ApiClient> client = session::get_client();  // not logged in: reaches the caller
    Json reply;
    try {
        reply = client->get(QStringLiteral("lottery_maps.php"));
        if (!api_client::reply_succeeded(reply)) return std::nullopt;
    } catch (const ApiError&) {
        return std::nullopt;
    }
    const Json& zm = values::get(reply, "zodiac_map");
    if (!zm.is_object() || zm.empty()) return std::nullopt;

    const ZodiacMap m = map_from_reply(zm);
    const std::string revision = values::text_or_empty(values::get(reply, "revision"));
    if (!install(m, revision, generation)) return m;  // another session's: kept nowhere
    try {
        if (local_store::is_open()) local_store::put_lottery_maps(to_json(m), revision, open_gen);
    } catch (...) {
        // The mirror is a convenience; the loaded map stands.
    }
    return m;
}

std::optional<ZodiacMap> from_mirror(std::uint64_t generation) {
    try {
        if (!local_store::is_open()) return std::nullopt;
        const auto rec = local_store::get_lottery_maps();
        if (!rec || !rec->value.is_object() || rec->value.empty()) return std::nullopt;
        const ZodiacMap m = from_json(rec->value);
        if (!install(m, rec->revision, generation)) return std::nullopt;
        return m;
    } catch (...) {
        return std::nullopt;  // unreadable mirror: keep what is active
    }
}

bool on_gui_thread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void start_background_reload() {
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (s.reload_running) return;
        const double now = now_locked(s);
        if (now - s.last_reload_start < BACKGROUND_RELOAD_GAP_SEC) return;
        s.reload_running = true;
        s.last_reload_start = now;
    }
    // A background task like any other: the application waits for it at
    // quit, and what it loads for a session that has ended is dropped.
    auto finished = [] {
        State& st = state();
        std::lock_guard<std::mutex> lock(st.mu);
        st.reload_running = false;
        st.idle.notify_all();
    };
    try {
        api_worker::run_api_task(
            [finished] {
                try {
                    load_lottery_maps(false);
                } catch (...) {
                    // No session, or a failure nobody waits for: the active map stays.
                }
                finished();
            },
            [] {}, [](std::exception_ptr) {});
    } catch (...) {
        finished();
    }
}

}  // namespace

bool _cache_is_stale() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return stale_locked(s);
}

ZodiacMap load_lottery_maps(bool force) {
    State& s = state();
    if (!force) {
        std::lock_guard<std::mutex> lock(s.mu);
        if (fresh_locked(s)) return risk_maps::get_zodiac_map();
    }
    const std::uint64_t generation = session::generation();
    if (auto m = from_server(generation)) return *m;
    if (auto m = from_mirror(generation)) return *m;
    std::lock_guard<std::mutex> lock(s.mu);
    if (session::generation() == generation) s.revision.clear();
    return risk_maps::get_zodiac_map();
}

QString get_lottery_maps_revision() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return values::q(s.revision);
}

void invalidate_lottery_maps_cache() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.revision.clear();
    s.loaded_at = 0.0;
    risk_maps::apply_zodiac_map(ZodiacMap{});
}

QString special_zodiac_for_01(bool force) {
    load_lottery_maps(force);
    return risk_maps::get_zodiac("01");
}

ZodiacMap map_without_waiting() {
    if (!on_gui_thread()) return load_lottery_maps(false);
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (fresh_locked(s)) return risk_maps::get_zodiac_map();
    }
    start_background_reload();
    return risk_maps::get_zodiac_map();
}

void set_clock_for_tests(std::function<double()> clock) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.clock = std::move(clock);
}

bool wait_for_background_reload(int timeout_ms) {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mu);
    return s.idle.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !s.reload_running; });
}

void reset_for_tests() {
    wait_for_background_reload(5000);
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.revision.clear();
    s.loaded_at = 0.0;
    s.last_reload_start = -1e300;
    risk_maps::apply_zodiac_map(ZodiacMap{});
}

}  // namespace lottery_maps
