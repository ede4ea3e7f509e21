#include "services/session.h"

#include "services/api_worker.h"
#include "services/data_cache.h"
#include "services/lottery_maps.h"
#include "services/outbox_worker.h"
#include "services/repository.h"
#include "services/system_config_cache.h"
#include "services/ui_io.h"

#include <QCoreApplication>
#include <QTimer>

#include <mutex>
#include <stdexcept>
#include <utility>

namespace session {

namespace {

std::mutex state_mu;
std::shared_ptr<ApiClient> g_client;
std::shared_ptr<const SessionUser> g_user;

std::mutex hooks_mu;
Hooks& current_hooks() {
    static Hooks h = default_hooks();
    return h;
}

void clear_caches_quietly(const Hooks& h) {
    try {
        if (h.clear_caches) h.clear_caches();
    } catch (...) {
    }
}

// The step posted to the event loop after a session start.
void start_background_work() {
    const Hooks h = hooks();
    try {
        auto load = h.load_lottery_maps;
        api_worker::run_api_task(
            [load] {
                if (load) load();
            },
            [] {}, [](std::exception_ptr) {});
    } catch (...) {
    }
    try {
        if (h.kick_outbox_async) h.kick_outbox_async();
    } catch (...) {
    }
}

}  // namespace

Hooks default_hooks() {
    Hooks h;
    h.open_for_user = [](const SessionUser& user) { repository::open_for_user(user); };
    h.close_for_session = [] { repository::close_for_session(); };
    h.kick_outbox_async = [] { outbox_worker::kick_outbox_async(nullptr); };
    // One tenant's data must never be shown to, or saved for, the next one.
    // The zodiac map is the tenant's too: a re-login to another tenant within
    // the map's lifetime must not keep the previous tenant's signs.
    h.clear_caches = [] {
        system_config_cache::_clear();
        data_cache::cache_invalidate();
        lottery_maps::invalidate_lottery_maps_cache();
    };
    h.load_lottery_maps = [] { lottery_maps::load_lottery_maps(false); };
    return h;
}

QString _store_scope_for_tests(const SessionUser& user) { return repository::scope_from_user(user); }

Hooks hooks() {
    std::lock_guard lk(hooks_mu);
    return current_hooks();
}

void set_hooks(Hooks h) {
    std::lock_guard lk(hooks_mu);
    current_hooks() = std::move(h);
}

void init_session(std::shared_ptr<ApiClient> client, SessionUser user) {
    const Hooks h = hooks();
    auto kept_user = std::make_shared<const SessionUser>(std::move(user));
    {
        std::lock_guard lk(state_mu);
        g_client = std::move(client);
        g_user = kept_user;
    }
    clear_caches_quietly(h);

    try {
        auto open = h.open_for_user;
        if (open) ui_io::run_io_with_events([open, kept_user] { open(*kept_user); }, h.store_timeout_ms);
    } catch (...) {
        // The session runs without a local store; writes go straight to the server.
    }

    try {
        if (QCoreApplication* app = QCoreApplication::instance())
            QTimer::singleShot(0, app, [] { start_background_work(); });
    } catch (...) {
    }
}

void clear_session(bool close_store) {
    const Hooks h = hooks();
    if (close_store && h.close_for_session) {
        try {
            ui_io::run_io_with_events([close = h.close_for_session] { close(); }, h.store_timeout_ms);
        } catch (...) {
            try {
                h.close_for_session();
            } catch (...) {
            }
        }
    }

    std::shared_ptr<ApiClient> client;
    {
        std::lock_guard lk(state_mu);
        client = g_client;
    }
    if (client) {
        try {
            client->close();
        } catch (...) {
        }
    }
    std::shared_ptr<const SessionUser> user;
    {
        std::lock_guard lk(state_mu);
        client = std::exchange(g_client, nullptr);
        user = std::exchange(g_user, nullptr);
    }
    clear_caches_quietly(h);
}

std::shared_ptr<ApiClient> get_client() {
    std::lock_guard lk(state_mu);
    if (!g_client) throw std::runtime_error("未登录，请先登录");
    return g_client;
}

std::shared_ptr<const SessionUser> get_user() {
    std::lock_guard lk(state_mu);
    if (!g_user) throw std::runtime_error("未登录");
    return g_user;
}

}  // namespace session
