// The one login session of the process: the logged-in user's API client and
// user record. Written on the GUI thread, read from any thread.
#pragma once

#include "services/api_client.h"

#include <cstdint>
#include <functional>
#include <memory>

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

// The session's client; std::runtime_error "未登录，请先登录" without a session.
// A holder keeps using the client it got, also after the session ended.
std::shared_ptr<ApiClient> get_client();

// The session's user record; std::runtime_error "未登录" without a session.
std::shared_ptr<const SessionUser> get_user();

}  // namespace session
