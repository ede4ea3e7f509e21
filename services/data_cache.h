// Two process-wide facilities shared by every layer above the server client:
// a memory cache of replies with a lifetime chosen per call, and the
// business-data version that tells screens showing derived figures to reload.
// Nothing here is written to disk.
#pragma once

#include <QObject>
#include <QPointer>
#include <nlohmann/json.hpp>

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace data_cache {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Test seam: the monotonic clock (an empty function restores steady_clock).
void set_clock_for_tests(std::function<Clock::time_point()> now);

namespace detail {
Clock::time_point now();
// The stored value when fresh: (now - stored) <= ttl_sec.
std::shared_ptr<const std::any> lookup(const std::string& key, Clock::time_point now, double ttl_sec);
void store(const std::string& key, Clock::time_point at, std::shared_ptr<const std::any> value);
// What a load starts under: the session generation (session::generation)
// and the count of invalidations so far.
struct LoadStamp {
    std::uint64_t generation = 0;
    std::uint64_t invalidations = 0;
};
LoadStamp stamp();
// Stores only while the session and the cache are as the load found them:
// the value of a load that outlived its session, or that read the server
// before an invalidation made while it ran, is dropped.
void store_if_current(const std::string& key, Clock::time_point at, std::shared_ptr<const std::any> value,
                      const LoadStamp& stamp);

template <class T>
bool is_nothing(const T& v) {
    if constexpr (std::is_same_v<T, Json>) {
        return v.is_null();
    } else if constexpr (requires { v.has_value(); }) {
        return !v.has_value();
    } else {
        return false;
    }
}
}  // namespace detail

// The cached value of `key` when fresh, else what `loader` returns, which is
// then stored with the time taken at the start of this call. The loader runs
// with no lock held; an error it raises reaches the caller and stores nothing.
// A value stored under another type counts as a miss. A load that was still
// running when its session ended, or when the cache was invalidated, stores
// nothing (the caller still gets it).
template <class T>
T cache_get(const std::string& key, const std::function<T()>& loader, double ttl_sec) {
    const Clock::time_point now = detail::now();
    if (auto hit = detail::lookup(key, now, ttl_sec))
        if (const T* v = std::any_cast<T>(hit.get())) return *v;
    const detail::LoadStamp stamp = detail::stamp();
    T value = loader();
    detail::store_if_current(key, now, std::make_shared<const std::any>(value), stamp);
    return value;
}

// The cached value when fresh, else none; a cached "nothing" (null JSON, an
// empty optional) reads as none too. Never loads, stores or removes.
template <class T>
std::optional<T> cache_peek(const std::string& key, double ttl_sec) {
    auto hit = detail::lookup(key, detail::now(), ttl_sec);
    if (!hit) return std::nullopt;
    const T* v = std::any_cast<T>(hit.get());
    if (!v || detail::is_nothing(*v)) return std::nullopt;
    return *v;
}

// Stores `value` under `key` with the time of now, replacing any entry.
template <class T>
void cache_set(const std::string& key, T value) {
    detail::store(key, detail::now(), std::make_shared<const std::any>(std::move(value)));
}

// Removes the entries whose key begins with `prefix`; none or "" removes all.
void cache_invalidate(const std::optional<std::string>& prefix = std::nullopt);

// ---- business-data version ----

long long business_data_version();

struct BumpOptions {
    // False only for the bet-entry screen's undo of an order still queued:
    // the mirrored bet-list pages must then stay for an offline refresh.
    bool wipe_bets_mirror = true;
    // Further mirror prefixes of the same write, dropped in the same statement.
    std::vector<std::string> also_drop;
};
// Raises the version, drops the derived reply mirrors of an open store
// ("settlement:", "reconcile:", and "bets_list:" unless told otherwise, with
// `also_drop`, all in one statement) and
// notifies the listeners on the GUI thread (at once when there is no
// application object). Never throws.
void bump_business_data(BumpOptions options = {});

// Listeners run in registration order, once per bump; errors they raise are
// swallowed. They cannot be removed: give a receiver so that the listener of
// a destroyed object is never called.
void on_business_data_changed(std::function<void()> callback);
void on_business_data_changed(QObject* receiver, std::function<void()> callback);

// Calls every listener registered by now.
void _notify();

}  // namespace data_cache
