/*
 * Starts and ends the login session and hands its client and user to other threads. init_session
 * raises the generation, publishes client and user, empties the caches, opens the store and then
 * posts the background work; clear_session closes store and client before it forgets them, and
 * empties the caches last. Both work on a copy of the hooks, and a hook that throws is ignored or
 * noted, so it does not stop the login or logout. Session, recovery notes and hooks have a mutex
 * each; one is held at a time, and none while a hook or a close runs.
 */
#include "services/session.h"

#include "app/app_paths.h"
#include "app/startup.h"
#include "app/values.h"
#include "services/api_worker.h"
#include "services/bet_keywords.h"
#include "services/data_cache.h"
#include "services/lottery_maps.h"
#include "services/outbox_worker.h"
#include "services/repository.h"
#include "services/store_save_words.h"
#include "services/system_config_cache.h"
#include "services/ui_io.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace session {

namespace {

// Guards g_client and g_user, which are replaced and cleared together under one lock.
std::mutex state_mu;
std::shared_ptr<ApiClient> g_client;
std::shared_ptr<const SessionUser> g_user;

std::atomic<std::uint64_t> g_generation{0};

std::mutex recovery_mu;
std::optional<local_store::OpenRecovery> g_recovery;
std::optional<std::string> g_open_failure;

std::mutex hooks_mu;
// Call it with hooks_mu held: it returns a reference to the shared object, not a copy.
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
    // In a try of its own: a load that cannot be started must not keep the outbox from being
    // kicked.
    try {
        if (h.kick_outbox_async) h.kick_outbox_async();
    } catch (...) {
    }
}

}  // namespace

Hooks default_hooks() {
    Hooks h;
    // The recovery is noted inside the same worker call, so it is in place once the wait in
    // init_session returns normally.
    h.open_for_user = [](const SessionUser& user) { _note_store_recovery(repository::open_for_user(user)); };
    h.close_for_session = [] { repository::close_for_session(); };
    h.kick_outbox_async = [] { outbox_worker::kick_outbox_async(nullptr); };
    // One tenant's data must never be shown to, or saved for, the next one.
    // The zodiac map is the tenant's too: a re-login to another tenant within
    // the map's lifetime must not keep the previous tenant's signs.
    h.clear_caches = [] {
        system_config_cache::_clear();
        data_cache::cache_invalidate();
        lottery_maps::invalidate_lottery_maps_cache();
        bet_keywords::invalidate_bet_keywords_cache();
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

std::uint64_t generation() { return g_generation.load(); }

QString store_recovery_warning(const local_store::OpenRecovery& recovery) {
    QStringList files;
    for (const auto& p : recovery.moved_aside) files << app_paths::to_qstring(p);
    return QStringLiteral("本地数据文件无法读取（") + values::q(recovery.error) +
           QStringLiteral("），已改名保留：\n") + files.join(QLatin1Char('\n')) +
           QStringLiteral("\n\n其中排队等待写入的下单没有发送到服务器，请核对后重新录入。本次登录使用新的本地数据。");
}

void _note_store_recovery(std::optional<local_store::OpenRecovery> recovery) {
    if (!recovery) return;
    const QString text = store_recovery_warning(*recovery);
    // Until a window shows it, the error stream and the start-up log carry it.
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    std::fflush(stderr);
    try {
        startup::_write_startup_error(text);
    } catch (...) {
    }
    // Locked only after the output, so a slow log write holds up no reader. A newer record
    // replaces one not yet taken.
    std::lock_guard lk(recovery_mu);
    g_recovery = std::move(recovery);
}

std::optional<std::string> store_open_failure() {
    std::lock_guard lk(recovery_mu);
    return g_open_failure;
}

QString store_open_failure_notice(const std::string& why) {
    return store_save_words::for_open_text(why) +
           QStringLiteral("\n本次登录没有本地数据：下单和修改直接发送到服务器，服务器连不上时不能暂存待写入，"
                          "下单会提示“下单失败”，订单没有记下，请连上后重新提交。"
                          "\n处理好后请退出并重新登录，服务器连不上时的下单才能暂存，连上后自动发送。");
}

namespace {

// The clerk reads the notice's words; the system's text goes to the log.
void note_open_failure(const std::string& why) {
    const std::string line = "local store not opened: " + why;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    try {
        startup::_write_startup_error(QString::fromStdString(line));
    } catch (...) {
    }
    std::lock_guard lk(recovery_mu);
    g_open_failure = why;
}

}  // namespace

std::optional<local_store::OpenRecovery> take_store_recovery() {
    std::lock_guard lk(recovery_mu);
    // A plain move would leave the optional engaged with a hollow record; the exchange empties it,
    // so a second call gets none.
    return std::exchange(g_recovery, std::nullopt);
}

void init_session(std::shared_ptr<ApiClient> client, SessionUser user) {
    // Before the caches are emptied: a load of the previous session that
    // ends after this keeps nothing.
    g_generation.fetch_add(1);
    {
        std::lock_guard lk(recovery_mu);
        g_recovery.reset();
        g_open_failure.reset();
    }
    const Hooks h = hooks();
    // One const record, shared by g_user and the worker's lambda, whose share keeps it alive
    // however long the open runs.
    auto kept_user = std::make_shared<const SessionUser>(std::move(user));
    {
        // Published before the open, because events handled during that wait may already ask for
        // the client or the user.
        std::lock_guard lk(state_mu);
        g_client = std::move(client);
        g_user = kept_user;
    }
    clear_caches_quietly(h);

    try {
        auto open = h.open_for_user;
        if (open) ui_io::run_io_with_events([open, kept_user] { open(*kept_user); }, h.store_timeout_ms);
    } catch (const std::exception& e) {
        // The session runs without a local store; writes go straight to the
        // server, and the window says so.
        note_open_failure(e.what());
    } catch (...) {
        note_open_failure("unknown error");
    }

    try {
        // Without an application object neither the load nor the kick is posted. With the
        // application as context, the call is dropped if that object is destroyed first.
        if (QCoreApplication* app = QCoreApplication::instance())
            QTimer::singleShot(0, app, [] { start_background_work(); });
    } catch (...) {
    }
}

void clear_session(bool close_store) {
    // Raised before the slow steps, so a load that ends while the store is closing is already
    // outdated.
    g_generation.fetch_add(1);
    {
        std::lock_guard lk(recovery_mu);
        g_open_failure.reset();
    }
    const Hooks h = hooks();
    if (close_store && h.close_for_session) {
        try {
            ui_io::run_io_with_events([close = h.close_for_session] { close(); }, h.store_timeout_ms);
        } catch (...) {
            // If the worker route throws, the hook is called once more on this thread, now without
            // the time bound; a second failure is dropped and the logout goes on.
            try {
                h.close_for_session();
            } catch (...) {
            }
        }
    }

    // A share is taken under the lock and closed outside it, so other threads are not held up in
    // get_client while close runs.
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
        // The shares move into locals that live until the return, so if they are the last ones,
        // the destructors run after the unlock.
        std::lock_guard lk(state_mu);
        client = std::exchange(g_client, nullptr);
        user = std::exchange(g_user, nullptr);
    }
    // Last, so that whatever was cached during the waits goes too.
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
