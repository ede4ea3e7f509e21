#include "services/system_config_cache.h"

#include "services/api_error.h"
#include "services/reply_reader.h"
#include "services/system_config_service.h"

#include <mutex>
#include <utility>

namespace system_config_cache {

namespace {

std::mutex slot_mu;
Record _cached;
// Raised by every _clear: a load that began before it must not refill the
// slot with the previous session's record.
unsigned long long generation = 0;

SystemConfigService& service() {
    static SystemConfigService s;
    return s;
}

}  // namespace

Record load_system_config(bool force) {
    unsigned long long started_in;
    Record held;
    {
        std::lock_guard lk(slot_mu);
        if (force) held = std::exchange(_cached, nullptr);
        if (_cached) return _cached;
        started_in = generation;
    }
    // No lock during the request: two loads that both miss both ask.
    Record loaded;
    try {
        loaded = std::make_shared<nlohmann::ordered_json>(service().load());
    } catch (const ApiError& e) {
        // A record that cannot be read never takes the place of the one held.
        if (held && reply_reader::is_unreadable(e)) {
            std::lock_guard lk(slot_mu);
            if (generation == started_in && !_cached) _cached = std::move(held);
        }
        throw;
    }
    std::lock_guard lk(slot_mu);
    if (generation == started_in) _cached = loaded;
    return loaded;
}

void store_system_config(Record data) {
    std::lock_guard lk(slot_mu);
    _cached = std::move(data);
}

void store_system_config(nlohmann::ordered_json data) {
    store_system_config(std::make_shared<nlohmann::ordered_json>(std::move(data)));
}

void _clear() {
    Record old;
    std::lock_guard lk(slot_mu);
    old = std::exchange(_cached, nullptr);
    ++generation;
}

}  // namespace system_config_cache
