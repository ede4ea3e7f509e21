// The outbox worker: replays queued writes to the server. A kick starts a
// pass on a worker thread when entries wait; the pass claims and replays up
// to 20 entries one after another, flushes the store once, and reports back
// to the GUI thread as one status text, a bet-synced call and a re-kick (at
// once, or after a pause when nothing moved).
//
// Every entry is claimed (pending/failed -> sending) before it is sent, and
// orders are sent under the entry's idempotency key, so an order reaches the
// server once even when a reply is lost or the program dies mid-way.
#pragma once

#include "services/local_store.h"

#include <QObject>
#include <QString>
#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace bet_service {
class BetService;
}
namespace customer_service {
class CustomerService;
}

namespace outbox_worker {

using Json = nlohmann::ordered_json;
using local_store::OutboxEntry;

inline constexpr int _SYNC_BET_PARSE_TIMEOUT = 5;
inline constexpr double _SYNC_BET_PARSE_CONNECT = 2.0;
inline constexpr int _SYNC_BET_PARSE_NO_LINES_TIMEOUT = 60;
inline constexpr double _SYNC_BET_PARSE_NO_LINES_CONNECT = 8.0;
inline constexpr int _SYNC_BET_SUBMIT_TIMEOUT = 12;
inline constexpr double _SYNC_BET_SUBMIT_CONNECT = 2.0;
inline constexpr double _RETRY_NO_PROGRESS_SEC = 3.0;
// While passes deliver nothing and entries wait (a failing server), each next
// pass waits twice as long as the one before, from _RETRY_NO_PROGRESS_SEC up
// to this bound; kicks in between (the heartbeat's, a window's) wait too.
inline constexpr double _RETRY_BOUND_SEC = 60.0;
inline constexpr int KICK_PASS_LIMIT = 20;
inline constexpr int ATTEMPT_LIMIT = 3;

struct ReplayStats {
    long long done = 0;
    // The delivered entries as orders, as the rows show them: a multi-buyer
    // order counts each of its buyers' segments.
    long long done_orders = 0;
    long long failed = 0;
    long long conflict = 0;
    long long skipped = 0;
    long long bet_synced = 0;
    long long bet_refused = 0;  // bet entries refused for good in this pass
    long long bet_unconfirmed = 0;  // bet entries sent without a plain answer in this pass
    // Domains ("customer", "bet", "odds") of which an entry was delivered,
    // refused for good, or newly found unconfirmed (sent, no plain answer) in
    // this pass, each once, in the order first seen.
    std::vector<std::string> settled_domains;
    // A kick's pass only: what still waits after it (replayable, and as the
    // status line counts), counted on the worker; nothing waited at all.
    long long left = 0;
    long long shown = 0;
    // The status line's words for what waits after it, each kind apart
    // (repository::offline_queue_text).
    std::string waiting_text;
    bool nothing_waited = false;
};

// ---- handlers ----

// Kept until replaced. With a receiver, the handler is not called once the
// receiver is destroyed. Errors the handlers raise are swallowed.
void set_status_handler(std::function<void(const QString&)> handler, QObject* receiver = nullptr);
// Called after a pass that delivered orders or undos, refused one for good,
// or found one unconfirmed (sent without a plain answer).
void set_bet_synced_handler(std::function<void()> handler, QObject* receiver = nullptr);
// Called once after a pass that settled entries (or found them unconfirmed), with their domains
// (ReplayStats::settled_domains), so that the screens showing them reload.
void set_settled_domains_handler(std::function<void(const std::vector<std::string>&)> handler,
                                 QObject* receiver = nullptr);
void _status(const QString& text);

// ---- passes and kicks ----

// One pass, blocking (worker thread). Stops with the store's error when the
// store it began on is closed or replaced meanwhile.
ReplayStats process_pending_sync(int limit = 10);
// Returns at once and never throws (a pass that cannot be started is reported
// on the error stream); starts a pass in the background when one is due. May be
// called from any thread: off the GUI thread the kick is posted to it.
void kick_outbox_async(QObject* parent = nullptr);
void _schedule_kick(QObject* parent = nullptr, double delay_sec = 0.0);
// Passes go at once again: a write was queued, or the window is back online.
// The wake armed for the old pause does nothing when its timer fires, so a
// pass failing after this arms its own, after the first spacing.
void reset_retry_spacing();

// ---- replay of one entry ----

Json _payload(const OutboxEntry& row);
std::string _row_idempotency_key(const OutboxEntry& row, const Json& body);
// Replays a claimed entry. The reply (orders), true (other known kinds), or
// none for a kind the replay does not know (recorded as "failed"). On a
// failure the entry is marked by the failure policy and the error rethrown.
std::optional<Json> _process_claimed(const OutboxEntry& row, customer_service::CustomerService& customers,
                                     bet_service::BetService& bets);
Json _synthetic_done_result(const OutboxEntry& row);
// Replays the entry now (waits for a running pass).
Json sync_outbox_row(long long row_id);

// ---- replay of queued orders ----

Json _items_for_bet_sync(bet_service::BetService& bets, const std::string& content, const Json& fallback_items,
                         const std::string& segment_label = "");
// With an entry id, what the submit sends (its lines) and its claim are sealed
// into that entry before the request goes out.
Json _sync_bet_submit(const Json& body, bet_service::BetService& bets, const std::string& idempotency_key = "",
                      long long entry_id = 0);
Json _sync_bet_submit_multi(const Json& body, bet_service::BetService& bets, const std::string& idempotency_key = "",
                            long long entry_id = 0);
void _remap_temp_customer_id(long long temp_id, long long real_id);

// ---- test seams ----

// Delay of the no-progress re-kick (negative restores the default).
void _set_retry_delay_for_tests(double seconds);
// The longest pause between failing passes (negative restores the default).
void _set_retry_bound_for_tests(double seconds);
// Seconds until a kick may start a pass (0: at once).
double _retry_pause_for_tests();
// Whether a kick waits for the pause to end.
bool _wake_armed_for_tests();
bool _is_busy_for_tests();
// Called with "claimed" after an entry was claimed and with "sent" after its
// server work succeeded, before it is marked done, with "start" (id 0) on
// the GUI thread just before a kick starts its pass, and with "remap" (the
// orders rewritten so far) between two holds of the store lock in a created
// customer's remap, no store lock held (empty to remove).
void _set_step_hook_for_tests(std::function<void(const char* step, long long id)> hook);
// Waits until no pass is running or has its report pending (GUI thread pumps events).
void _reset_for_tests();

}  // namespace outbox_worker
