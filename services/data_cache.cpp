#include "services/data_cache.h"

#include "services/api_worker.h"
#include "services/handover.h"
#include "services/local_store.h"
#include "services/session.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace data_cache {
namespace {

struct Entry {
    Clock::time_point stored_at;
    std::shared_ptr<const std::any> value;
};

std::mutex g_lock;  // guards g_entries and g_invalidations; never held while a loader runs
std::map<std::string, Entry> g_entries;
std::uint64_t g_invalidations = 0;

std::mutex g_clock_mu;
std::function<Clock::time_point()> g_clock;

std::atomic<long long> g_business_version{0};

struct Listener {
    std::function<void()> fn;
    bool guarded = false;
    QPointer<QObject> receiver;
};
std::mutex g_listeners_mu;
std::vector<Listener> g_listeners;

bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

void set_clock_for_tests(std::function<Clock::time_point()> now) {
    std::lock_guard lk(g_clock_mu);
    g_clock = std::move(now);
}

namespace detail {

Clock::time_point now() {
    {
        std::lock_guard lk(g_clock_mu);
        if (g_clock) return g_clock();
    }
    return Clock::now();
}

std::shared_ptr<const std::any> lookup(const std::string& key, Clock::time_point now, double ttl_sec) {
    std::lock_guard lk(g_lock);
    auto it = g_entries.find(key);
    if (it == g_entries.end()) return nullptr;
    const double age = std::chrono::duration<double>(now - it->second.stored_at).count();
    if (age <= ttl_sec) return it->second.value;
    return nullptr;
}

void store(const std::string& key, Clock::time_point at, std::shared_ptr<const std::any> value) {
    std::lock_guard lk(g_lock);
    g_entries[key] = Entry{at, std::move(value)};
}

LoadStamp stamp() {
    std::lock_guard lk(g_lock);
    return LoadStamp{session::generation(), g_invalidations};
}

void store_if_current(const std::string& key, Clock::time_point at, std::shared_ptr<const std::any> value,
                      const LoadStamp& stamp) {
    // Checked under the cache lock: a session end raises the generation
    // before it empties the cache, so a value is either dropped here or
    // stored before the emptying. An invalidation while the load ran means
    // its value may predate the change that asked for it.
    std::lock_guard lk(g_lock);
    if (session::generation() != stamp.generation || g_invalidations != stamp.invalidations) return;
    g_entries[key] = Entry{at, std::move(value)};
}

}  // namespace detail

namespace {
// A cached reply may be a page of 100,000 rows: freeing it holds the thread
// that drops it for about a hundred milliseconds. The GUI thread hands the
// last references to a worker.
void let_go(std::vector<std::shared_ptr<const std::any>> dropped) {
    std::erase_if(dropped, [](const auto& v) { return !v || v.use_count() > 1; });
    if (dropped.empty()) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return;
    api_worker::run_api_task([held = std::move(dropped)]() mutable { held.clear(); }, [] {});
}
}  // namespace

void cache_invalidate(const std::optional<std::string>& prefix) {
    std::vector<std::shared_ptr<const std::any>> dropped;
    {
        std::lock_guard lk(g_lock);
        ++g_invalidations;
        const bool all = !prefix || prefix->empty();
        for (auto it = all ? g_entries.begin() : g_entries.lower_bound(*prefix);
             it != g_entries.end() && (all || starts_with(it->first, *prefix));) {
            dropped.push_back(std::move(it->second.value));
            it = g_entries.erase(it);
        }
    }
    let_go(std::move(dropped));
}

long long business_data_version() { return g_business_version.load(); }

void bump_business_data(BumpOptions options) {
    g_business_version.fetch_add(1);
    try {
        // The clear is for the store open now, not one opened after a logout meanwhile.
        const std::uint64_t open_gen = local_store::open_generation();
        if (local_store::is_open()) {
            std::vector<std::string> prefixes = std::move(options.also_drop);
            prefixes.emplace_back("settlement:");
            prefixes.emplace_back("reconcile:");
            if (options.wipe_bets_mirror) prefixes.emplace_back("bets_list:");
            local_store::invalidate_cache_prefixes(prefixes, open_gen);
        }
    } catch (...) {
        // The version is raised already; the listeners are still told.
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !handover::post(app, [] { _notify(); })) _notify();
}

void on_business_data_changed(std::function<void()> callback) {
    std::lock_guard lk(g_listeners_mu);
    g_listeners.push_back(Listener{std::move(callback), false, {}});
}

void on_business_data_changed(QObject* receiver, std::function<void()> callback) {
    std::lock_guard lk(g_listeners_mu);
    g_listeners.push_back(Listener{std::move(callback), true, QPointer<QObject>(receiver)});
}

void _notify() {
    std::vector<Listener> copy;
    {
        std::lock_guard lk(g_listeners_mu);
        // Listeners of destroyed receivers can never run again.
        std::erase_if(g_listeners, [](const Listener& l) { return l.guarded && l.receiver.isNull(); });
        copy = g_listeners;
    }
    for (const Listener& l : copy) {
        if (l.guarded && l.receiver.isNull()) continue;
        try {
            if (l.fn) l.fn();
        } catch (...) {
        }
    }
}

}  // namespace data_cache
