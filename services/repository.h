// The local-first face of the data layer: the store of a session's user,
// writes turned into outbox entries (orders, undos, odds saves, customer
// changes), queued orders shown as pending rows at once and cancelled before
// they are sent, and the special-number amounts of what still waits.
//
// The module keeps no state of its own: every operation reads or writes the
// local store afresh under the store's lock.
#pragma once

#include "services/bet_keywords.h"
#include "services/local_store.h"
#include "services/risk_logic.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace bet_service {
class BetService;
}
class ReconcileService;
namespace customer_service {
class CustomerService;
}

namespace repository {

using Json = nlohmann::ordered_json;
using local_store::OutboxEntry;

// ---- store scope and session hooks ----

// Tenant part ("tenant_id", else "license_code", else "t"), "_", user part
// ("id", else "user_id", else "u"); a missing, null, false, 0 or empty value
// passes to the next choice; the value taken is used in its text form.
QString scope_from_user(const Json& user);
// Opens the store of the user's scope (nothing when it is open already).
// Returns what the open did with a store it could not read, if anything.
std::optional<local_store::OpenRecovery> open_for_user(const Json& user);
// Seals (a failing seal is ignored) and closes the open store.
void close_for_session();
// Entries waiting for the server or the operator (pending, failed,
// conflict); 0 without a store or when counting fails. Never throws.
long long offline_pending_count();
// The same entries, told apart: those whose send may have reached the server
// (waiting for their keyed replay, "待确认"), those refused and kept for the
// operator ("已拒绝", never sent again by themselves) and the rest (not sent
// yet, "待写入"). Zeros without a store. Never throws.
struct OfflineQueueCounts {
    long long unsent = 0;
    long long unconfirmed = 0;
    long long refused = 0;
};
OfflineQueueCounts offline_queue_counts();
// The status line's words for them, in this order, those that are not zero:
// "待写入 N 条", "待确认 M 条", "已拒绝 K 条", joined by "，"; empty when
// nothing waits.
std::string offline_queue_text(const OfflineQueueCounts& counts);

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

// The guard of every mirror access: without an open store `fn` is not
// called; any error of `fn` reads as no result. Never throws. A result that
// is already optional is not wrapped again.
template <class F>
auto _safe_local(F&& fn) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        if (!local_store::is_open()) return;
        try {
            fn();
        } catch (...) {
        }
    } else {
        using O = std::conditional_t<detail::is_optional<R>::value, R, std::optional<R>>;
        if (!local_store::is_open()) return O{};
        try {
            return O(fn());
        } catch (...) {
            return O{};
        }
    }
}

// ---- bet-text drafts ----

// ApiError "本地库未打开" without a store.
long long save_bet_draft(const std::string& content, std::optional<long long> customer_id = std::nullopt,
                         const std::string& customer_name = "", std::optional<long long> draft_id = std::nullopt);
// Empty without a store.
std::vector<Json> list_bet_drafts();
// Nothing without a store.
void delete_bet_draft(long long draft_id);

// ---- queued bet orders and undos ----

inline constexpr const char* PENDING_LOTTERY_LABEL = "待写入";
// A queued order whose last send went out without a reply: the server may
// hold it already (`_outcome_unknown` on its display row).
inline constexpr const char* UNSURE_LOTTERY_LABEL = "待确认";
// Why "×" cannot take back a queued order whose send may have reached the
// server: a screen says it at once instead of asking first.
inline constexpr const char* UNSURE_CANCEL_REFUSAL = "该订单可能已写入服务器，正在确认，请稍后在记录中核对后再撤销";
// What a screen says of a waiting row (an order's, a customer's): "待确认"
// when its write may have reached the server already, else "待写入".
const char* waiting_label(const Json& row);
// Display id of a segment of entry e: -(e * DISPLAY_ID_SEGMENT_FACTOR + k), k the
// segment's key as queued (its place then, from 1); for entries queued
// without keys, its current place.
inline constexpr long long DISPLAY_ID_SEGMENT_FACTOR = 1000;

struct BetSubmitRequest {
    long long customer_id = 0;
    std::string bet_content;
    Json parsed_data;  // a list is required
    std::string content_hash;
    std::string customer_name;
    std::string customer_type = "buyer";
    double total_amount = 0.0;
};

struct BetUndoRequest {
    long long bet_raw_id = 0;
    long long customer_id = 0;
    std::string customer_type = "buyer";
    std::optional<Json> parsed_data;
    std::string raw_content;
    double total_amount = 0.0;
};

// ApiError "找不到本地数据库文件，无法写入下单" without a store.
long long enqueue_bet_submit(const BetSubmitRequest& order);
// `items`: the segments (BatchSegmentItem records), stored as given plus
// each one's "segment_key" (its place as queued, from 1).
long long enqueue_bet_submit_multi(const Json& items);
// Bet entries in pending and failed (and sending) state, newest first.
std::vector<OutboxEntry> list_pending_bet_outbox(bool include_sending = false);
// The rows the bet lists show for queued orders (JSON array of BetRow),
// newest first. The entries are read a page at a time, each page under its
// own hold of the store lock; one customer's (an id other than 0) from the
// store's index of the customers the orders name, so that they cost that
// customer's orders alone. With `max_rows`, only the first that many, and
// older entries are never read or decoded.
Json pending_bet_display_rows(std::optional<long long> customer_id = std::nullopt, bool include_sending = true,
                              std::optional<std::size_t> max_rows = std::nullopt);
// The orders the server refused for good ("conflict") that were queued on
// `day` (local calendar, "yyyy-MM-dd"), newest first, at most `max_rows`:
// display rows like the waiting ones, but with lottery_type
// REFUSED_LOTTERY_LABEL, `_refused` true, `_pending_sync` false and the
// server's reason (the entry's last_error) as `_refused_reason` and
// `_refused_by_server` true when that was the endpoint's own answer (not a
// page or a login that kept failing). The entries
// stay in the store. Empty without a store.
inline constexpr const char* REFUSED_LOTTERY_LABEL = "已拒绝";
Json refused_bet_display_rows(const std::string& day, std::size_t max_rows);
// Removes a queued order, or one segment of a multi-buyer order when
// `display_id` names one of its segments (by its key, not its place). Refuses entries being sent or sent.
void cancel_pending_bet_outbox(long long outbox_id, std::optional<long long> display_id = std::nullopt);
std::set<long long> pending_undo_bet_ids(bool include_sending = true);
// 0 when an undo of that order already waits or is being sent.
long long enqueue_bet_undo(const BetUndoRequest& undo);
// `bets` without the orders whose undo is queued.
Json filter_bets_excluding_pending_undos(const Json& bets);
long long enqueue_odds_save(const std::vector<long long>& customer_ids, const Json& settings, bool is_default = false);
// Asks for a replay pass after a write was queued, through the session's
// outbox hook (run on the GUI thread; called from any thread). Never throws.
void kick_outbox_after_local_write();

// Display id of a single order and of a segment.
long long display_id_of_order(long long entry_id);
long long display_id_of_segment(long long entry_id, long long position);

// ---- queued customer and odds writes, seen through ----

// `rows` (a customer list of `customer_type`; of both types when empty) as it
// will read once the customer writes waiting in the outbox are delivered,
// applied oldest first: a creation adds its row (temporary id, name, phone,
// type, `_local_pending`, and `_outcome_unknown` when its request may have
// reached the server) after the others unless the list has that id, a
// change sets name and phone and marks the row, a deletion takes it out. A
// temporary id whose creation went out stands for the server's id. `rows`
// as given without a store or when the outbox cannot be read. Never throws.
Json with_queued_customer_writes(const Json& rows, const std::string& customer_type);
// Odds rows (one customer's, or the defaults' when `customer_id` is none)
// with the waiting saves over them, newest last: a row whose "type_name" a
// save names takes its odds, rebate and specials (none when the save has
// none). `rows` as given without a store. Never throws.
Json with_queued_odds_saves(const Json& rows, std::optional<long long> customer_id);

// ---- special-number amounts of queued bets ----

// Signed amounts per (lottery, number) of the queued and sending orders and
// undos; with a customer given (and not `show_all`) only that customer's
// (and those of undos naming no customer). Read from the store's tally of
// them (local_store::outbox_waiting_amounts): the numbers' rows, however many
// wait. Empty without a store; values::ValueError when some of the orders it
// would count cannot be read.
risk_logic::RiskDeltas pending_teuma_risk_deltas(std::optional<long long> customer_id = std::nullopt,
                                                 bool show_all = false);

// ---- temporary customer ids ----

// -(n mod 1000000000) - 1 of a random UUID version 4 read as a 128-bit n.
long long new_temp_customer_id();
// The server's id of a customer created offline once its creation reached
// the server (kept in the store for orders queued later), or none.
std::optional<long long> real_id_for_temp_customer(long long temp_id);
void remember_real_customer_id(long long temp_id, long long real_id);
// The server ids that a temporary id other than `except_temp_id` stands for.
std::set<long long> real_ids_taken_by_other_temp_ids(long long except_temp_id);

// ---- customer repository ----

// Local-first access to the customers: lists read from the mirror, changes
// made in the mirror at once and queued in the outbox.
class CustomerRepository {
public:
    // Reaches the server through `service`, or through a service of its own when none is given.
    explicit CustomerRepository(customer_service::CustomerService* service = nullptr);
    ~CustomerRepository();
    CustomerRepository(const CustomerRepository&) = delete;
    CustomerRepository& operator=(const CustomerRepository&) = delete;

    // A type given and `prefer_local`: the mirrored list when there is one,
    // however old. Otherwise the service's list (none or an empty type: both
    // types), written into the mirror (for both types split by each row's
    // type, a row without one counting as a buyer). Service failures pass.
    Json list_customers(const std::optional<std::string>& customer_type = std::nullopt,
                        const std::string& sort = "id_desc", bool prefer_local = true);
    // (rows, time of their last write), or two nones without a mirrored list.
    std::pair<std::optional<Json>, std::optional<double>> list_customers_local_first(
        const std::string& customer_type, const std::string& sort = "id_desc") const;

    // The service's list of the type, also written as the mirrored list.
    Json refresh_customers(const std::string& customer_type, const std::string& sort = "id_desc");
    // Straight to the server; then the cached lists are dropped and the
    // type's list is refreshed (a failure of the refresh is ignored).
    Json create_customer_online(const std::string& name, const std::string& phone = "",
                                const std::string& customer_type = "buyer");
    // Straight to the server; the mirror is not touched.
    Json update_customer_online(const Json& customer_id, const std::string& name, const std::string& phone = "");

    // The new row: temporary id, name, phone, type, `_local_pending` true.
    Json create_customer_outbox(const std::string& name, const std::string& phone = "",
                                const std::string& customer_type = "buyer");
    void update_customer_outbox(const Json& customer_id, const std::string& name, const std::string& phone = "",
                                const std::string& customer_type = "buyer");
    void delete_customer_outbox(const Json& customer_id, const std::string& customer_type = "buyer");

    customer_service::CustomerService* service() const { return _service; }

private:
    std::unique_ptr<customer_service::CustomerService> owned_;
    customer_service::CustomerService* _service;
};

// ---- mirrored replies ----

// Fetches the replies worth keeping offline and keeps them in the store's
// reply mirror; reads them back without the server. Store trouble never
// reaches the caller: reads give nothing, writes are skipped.
class MirrorRepository {
public:
    MirrorRepository();
    ~MirrorRepository();
    MirrorRepository(const MirrorRepository&) = delete;
    MirrorRepository& operator=(const MirrorRepository&) = delete;

    // The key of a mirrored bet-list page: a keyword that is none or empty
    // and a customer id that is none or 0 are written as empty text. (The
    // sheet and overview keys are the reconciliation service's own.)
    static std::string bets_list_key(const std::string& date, const std::optional<std::string>& keyword,
                                     long long limit, long long offset, std::optional<long long> customer_id);

    std::optional<local_store::Synced> get_settlement_local(const Json& customer_id, const std::string& date,
                                                            const std::string& lottery_type = "");
    Json fetch_settlement(const Json& customer_id, const std::string& date, const std::string& lottery_type = "");
    std::optional<local_store::Synced> get_reconcile_local(const std::string& date, const std::string& lottery_type = "",
                                                           const std::string& status = "");
    Json fetch_reconcile(const std::string& date, const std::string& lottery_type = "", const std::string& status = "");
    std::optional<local_store::Synced> get_bets_local(const std::string& cache_key);

    struct BetsPageQuery {
        std::string date;
        std::optional<std::string> keyword;
        long long limit = 50;
        long long offset = 0;
        std::optional<long long> customer_id;
    };
    Json fetch_bets_page(const BetsPageQuery& query);

    void save_keywords_mirror(const bet_keywords::BetKeywordsConfig& cfg);
    // Raises when the stored keyword payload is no JSON object.
    std::optional<bet_keywords::BetKeywordsConfig> load_keywords_mirror();
    void save_maps_mirror(const std::map<QString, QString>& zodiac_map);
    std::optional<std::map<QString, QString>> load_maps_mirror();

    // Drops the mirrored sheets, overviews and bet pages, then raises the
    // business-data version (which tells the listeners).
    void invalidate_business_mirrors();

private:
    std::unique_ptr<bet_service::BetService> _bets;
    std::unique_ptr<ReconcileService> _reconcile;
};

}  // namespace repository
