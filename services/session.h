// The one login session of the process: the logged-in user's API client and
// user record. Written on the GUI thread, read from any thread.
#pragma once

#include "services/api_client.h"
#include "services/local_store.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace session {

// The neighbours a session start and end reach. The defaults open and seal
// the user's local store (scope: tenant and user of the login) and empty the
// caches of server data, load the zodiac map in the background and kick
// the outbox. Tests replace them.
struct Hooks {
    // Opens the local store of the user (worker thread; may throw).
    std::function<void(const SessionUser&)> open_for_user;
    // Seals and closes the open local store (worker thread or in place; may throw).
    std::function<void()> close_for_session;
    // Loads the tenant's zodiac map (background task; result and failure ignored).
    std::function<void()> load_lottery_maps;
    // Kicks the outbox without an owner (GUI thread).
    std::function<void()> kick_outbox_async;
    // Drops the process-wide caches of server data (GUI thread).
    std::function<void()> clear_caches;
    // Bound of the waits for the store.
    std::int64_t store_timeout_ms = 120000;
};

Hooks default_hooks();
// The store scope the default open uses for `user`.
QString _store_scope_for_tests(const SessionUser& user);
Hooks hooks();
void set_hooks(Hooks hooks);

// Keeps client and user, opens the user's store while the GUI keeps
// handling events, then posts the zodiac-map load and the outbox kick to the
// next turn of the event loop. Never fails. GUI thread.
void init_session(std::shared_ptr<ApiClient> client, SessionUser user);

// Closes the store (unless `close_store` is false) and the client, then
// forgets both. Never fails. GUI thread.
void clear_session(bool close_store = true);

// What the session's store open did with a store it could not read: the
// pair was renamed aside and the session runs on a fresh store, so orders
// queued in the old one were not sent. Set by the default open (and written
// to the error stream and the start-up log there); each record is handed out
// once, so that the main window warns once after the login. Any thread.
std::optional<local_store::OpenRecovery> take_store_recovery();
// The warning to show for it (the main window shows it once after the
// login): names the renamed files and says that orders queued in them were
// not sent.
QString store_recovery_warning(const local_store::OpenRecovery& recovery);
// Records a recovery for the session (the default open calls it).
void _note_store_recovery(std::optional<local_store::OpenRecovery> recovery);

// Why the session's store could not be opened (the open's failure, as the
// system said it; written to the error stream and the start-up log), or none
// when it opened or no open was tried. The session then runs without a local
// store: writes go straight to the server and nothing waits for it. Set by
// init_session, kept for the session. Any thread.
std::optional<std::string> store_open_failure();
// The title and words of the window's standing notice for it: what happened
// in the clerk's words, that orders go straight to the server and cannot
// wait while it is away, and what to do.
inline const QString STORE_NOT_OPEN_TITLE = QStringLiteral("本地数据无法打开");
QString store_open_failure_notice(const std::string& why);

// Raised at every session start and end. Work that began under one value
// (a cache load, a reload of the zodiac map or of the keywords) keeps its
// result only while it is still the current one, so that nothing of a
// session that has ended reaches the next. Any thread.
std::uint64_t generation();

// The session's client; std::runtime_error "未登录，请先登录" without a session.
// A holder keeps using the client it got, also after the session ended.
std::shared_ptr<ApiClient> get_client();

// The session's user record; std::runtime_error "未登录" without a session.
std::shared_ptr<const SessionUser> get_user();

}  // namespace session
