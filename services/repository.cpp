#include "services/repository.h"

#include "app/values.h"
#include "services/api_error.h"
#include "services/bet_service.h"
#include "services/customer_service.h"
#include "services/handover.h"
#include "services/outbox_payloads.h"
#include "services/outbox_worker.h"
#include "services/session.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace repository {

namespace op = outbox_payloads;

namespace {

constexpr const char* kMsgNoStoreForOrder = "找不到本地数据库文件，无法写入下单";
constexpr const char* kMsgNoStoreForUndo = "本地库未打开，无法登记撤销";
constexpr const char* kMsgOrderGone = "待写入订单不存在或已写入";
constexpr const char* kMsgCancelNotSaved =
    "撤销未能保存到磁盘：本次不会发送这笔订单，但下次启动后它可能重新出现在待写入中，请届时在「记录」页核对。";
constexpr const char* kMsgSending = "正在写入中，请稍后再撤销";
constexpr const char* kMsgAlreadySent = "订单已写入，请按云端订单撤销";
constexpr const char* kMsgBadOrderId = "无效的订单号";
constexpr const char* kSortIdDesc = "id_desc";
constexpr const char* kTempIdMetaPrefix = "temp_customer_id:";

[[noreturn]] void fail(const char* message) { throw ApiError(QString::fromUtf8(message)); }

void require_store(const char* message) {
    if (!local_store::is_open()) fail(message);
}

// A value taken as a whole number; anything else is a conversion error.
std::vector<std::string> bet_statuses(bool include_sending) {
    if (include_sending) return {local_store::kPending, local_store::kFailed, local_store::kSending};
    return {local_store::kPending, local_store::kFailed};
}

std::string time_text(const Json& created_at) {
    const double secs = values::double_or(created_at, 0.0);
    if (secs == 0.0) return {};
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(secs))
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        .toStdString();
}

std::string shown_customer_type(const Json& record) {
    const std::string t = op::text_field(record, "customer_type");
    return (t == "buyer" || t == "supplier") ? t : std::string();
}

Json display_row(long long display_id, const Json& record, double total, const std::string& when, long long entry_id) {
    Json row = Json::object();
    row["id"] = display_id;
    row["customer_id"] = op::int_field(record, "customer_id");
    row["customer_name"] = op::text_field(record, "customer_name");
    row["customer_type"] = shown_customer_type(record);
    row["lottery_type"] = PENDING_LOTTERY_LABEL;
    row["raw_content"] = op::text_field(record, "bet_content");
    row["total_amount"] = total;
    row["created_at"] = when;
    row["_pending_sync"] = true;
    row["_outbox_id"] = entry_id;
    return row;
}

Json first_rows_of(Json rows, std::size_t n) {
    if (rows.size() > n) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(n), rows.end());
    return rows;
}

Json mirrored_rows(const std::string& customer_type) {
    auto got = _safe_local([&] { return local_store::get_customers(customer_type, kSortIdDesc); });
    if (!got || !got->value.is_array()) return Json::array();
    return got->value;
}

// One row of the mirrored list changed in one store step on the newest copy
// (a list handed over meanwhile keeps it), in the store of `open_gen` only.
void change_row(const std::string& customer_type, long long id, local_store::CustomerEdit edit,
                std::uint64_t open_gen) {
    bool other_store = false;
    _safe_local([&] { other_store = !local_store::edit_customer(customer_type, kSortIdDesc, id, std::move(edit), open_gen); });
    if (other_store) throw local_store::LocalCryptoError(local_store::kMsgNotOpen);
}

// Queued only into the store of `open_gen`: a change made for one login
// never goes out under the next one.
void enqueue_on(std::uint64_t open_gen, const char* kind, const Json& payload) {
    // The check runs with the insert, under the store lock; the record's
    // sync after it holds none.
    local_store::outbox_enqueue(op::new_idempotency_key(), op::kCustomer, kind, payload, std::nullopt, [open_gen] {
        if (local_store::open_generation() != open_gen) throw local_store::LocalCryptoError(local_store::kMsgNotOpen);
        return true;
    });
}

// A queued customer write: its row changes with the enqueue that keeps it.
// When nothing is queued (the store could not keep it) the row is put back
// as it was: a row changed or gone with no write behind it would stand
// until the next list read, and an order placed for a created one would
// wait for a creation that does not exist. One that may still go
// (QueuedUnsure) keeps its change.
void change_row_and_enqueue(const std::string& customer_type, long long id, local_store::CustomerEdit edit,
                            std::uint64_t open_gen, const char* kind, const Json& payload) {
    // The row before and after the change's latest run. The change runs on
    // each copy of the list (the one in use, and any handed over before it
    // that goes in later), each time just before the undoing does on it.
    struct Last {
        std::mutex mu;
        std::optional<std::pair<std::optional<Json>, std::optional<Json>>> run;
    };
    auto last = std::make_shared<Last>();
    change_row(
        customer_type, id,
        [last, edit = std::move(edit)](const std::optional<Json>& r) {
            std::optional<Json> next = edit(r);
            std::lock_guard lk(last->mu);
            last->run.emplace(r, next);
            return next;
        },
        open_gen);
    try {
        enqueue_on(open_gen, kind, payload);
    } catch (const local_store::QueuedUnsure&) {
        throw;
    } catch (...) {
        try {
            // A row changed since by something else keeps that change.
            change_row(
                customer_type, id,
                [last](const std::optional<Json>& r) {
                    std::lock_guard lk(last->mu);
                    if (last->run && r == last->run->second) return last->run->first;
                    return r;
                },
                open_gen);
        } catch (...) {
            // Another store is open now: the change went with the one it was in.
        }
        throw;
    }
}

// The key a multi-buyer segment gets as queued (its place then, from 1).
constexpr const char* kSegmentKey = "segment_key";

// Whether every segment carries a key; entries queued before keys existed
// keep the position rule.
bool segments_keyed(const Json& segments) {
    if (segments.empty()) return false;
    for (const Json& seg : segments)
        if (!seg.is_object() || op::int_field(seg, kSegmentKey) <= 0) return false;
    return true;
}

}  // namespace

// ---- store scope and session hooks ----

QString scope_from_user(const Json& user) {
    auto part = [&](const char* first, const char* second, const char* otherwise) {
        for (const char* key : {first, second}) {
            const Json& v = values::get(user, key);
            if (values::truthy(v)) return values::qtext_form(v);
        }
        return QString::fromLatin1(otherwise);
    };
    return part("tenant_id", "license_code", "t") + QLatin1Char('_') + part("id", "user_id", "u");
}

std::optional<local_store::OpenRecovery> open_for_user(const Json& user) {
    return local_store::open_store(scope_from_user(user));
}

void close_for_session() {
    try {
        local_store::flush_store();
    } catch (...) {
        // close_store seals once more and logs what it could not write.
    }
    local_store::close_store();
}

long long offline_pending_count() {
    if (!local_store::is_open()) return 0;
    try {
        return local_store::outbox_count_pending();
    } catch (...) {
        return 0;
    }
}

OfflineQueueCounts offline_queue_counts() {
    OfflineQueueCounts counts;
    if (!local_store::is_open()) return counts;
    try {
        // From the store's index: the status line's turn costs the same with 10,000 waiting.
        const local_store::WaitingCounts n = local_store::outbox_waiting_counts({op::kCustomer, op::kBet, op::kOdds});
        counts.unsent = n.unsent;
        counts.unconfirmed = n.unconfirmed;
        counts.refused = n.refused;
    } catch (...) {
        return {};
    }
    return counts;
}

std::string offline_queue_text(const OfflineQueueCounts& counts) {
    std::string out;
    auto add = [&out](const char* words, long long n) {
        if (n <= 0) return;
        if (!out.empty()) out += "，";
        out += std::string(words) + " " + std::to_string(n) + " 条";
    };
    add("待写入", counts.unsent);
    add("待确认", counts.unconfirmed);
    add("已拒绝", counts.refused);
    return out;
}

// ---- drafts ----

long long save_bet_draft(const std::string& content, std::optional<long long> customer_id,
                         const std::string& customer_name, std::optional<long long> draft_id) {
    require_store(local_store::kMsgNotOpen);
    return local_store::draft_save("bet_content", content, customer_id, customer_name, draft_id);
}

std::vector<Json> list_bet_drafts() {
    if (!local_store::is_open()) return {};
    return local_store::draft_list("bet_content");
}

void delete_bet_draft(long long draft_id) {
    if (!local_store::is_open()) return;
    local_store::draft_delete(draft_id);
}

// ---- queued bet orders and undos ----

long long display_id_of_order(long long entry_id) { return -entry_id; }
long long display_id_of_segment(long long entry_id, long long position) {
    return -(entry_id * DISPLAY_ID_SEGMENT_FACTOR + position);
}

long long enqueue_bet_submit(const BetSubmitRequest& order) {
    require_store(kMsgNoStoreForOrder);
    if (!order.parsed_data.is_array()) throw values::ValueError("parsed_data must be a list");
    op::BetSubmitPayload p;
    p.customer_id = order.customer_id;
    p.bet_content = order.bet_content;
    p.parsed_data = order.parsed_data;
    p.content_hash = order.content_hash;
    p.customer_name = order.customer_name;
    p.customer_type = op::normalised_customer_type(order.customer_type);
    p.total_amount = order.total_amount;
    return local_store::outbox_enqueue(op::new_idempotency_key(), op::kBet, op::kSubmit, p.to_json());
}

long long enqueue_bet_submit_multi(const Json& items) {
    require_store(kMsgNoStoreForOrder);
    Json payload = Json::object();
    payload["items"] = Json::array();
    if (items.is_array()) {
        // Each segment keeps the key of its place as queued: a row names its
        // segment by it, whatever was cancelled before it. A batch too big for
        // one request has its parts fixed here too: a part booked, or a
        // segment cancelled, never moves another segment to a different
        // part's key.
        const long long size = bet_service::MULTI_SEGMENT_BATCH_MAX;
        const bool split =
            std::count_if(items.begin(), items.end(), [](const Json& seg) { return seg.is_object(); }) > size;
        long long key = 0;
        for (const Json& seg : items) {
            Json copy = seg;
            if (copy.is_object()) {
                copy[kSegmentKey] = ++key;
                if (split) copy[op::kSegmentPart] = (key - 1) / size;
            }
            payload["items"].push_back(std::move(copy));
        }
    }
    return local_store::outbox_enqueue(op::new_idempotency_key(), op::kBet, op::kSubmitMulti, payload);
}

std::vector<OutboxEntry> list_pending_bet_outbox(bool include_sending) {
    if (!local_store::is_open()) return {};
    return local_store::outbox_list_domain(op::kBet, bet_statuses(include_sending));
}

namespace {

// The display rows of one queued order (one per segment of a batch, last
// segment first), of one customer only when `customer_id` is not 0. (A plain
// id, not an optional: GCC 12 takes a copied optional for uninitialised.)
void add_display_rows(Json& rows, const OutboxEntry& entry, long long customer_id) {
    const std::string kind = values::text_or_empty(values::get(entry, "op"));
    const long long id = values::int_or(values::get(entry, "id"), 0);
    if (id <= 0) return;
    const Json payload = op::decode_payload(values::get(entry, "payload_json"));
    const std::string when = time_text(values::get(entry, "created_at"));
    const bool unsure = values::truthy_at(payload, op::kOutcomeUnknown);
    auto mark = [unsure](Json row) {
        if (unsure) {
            row["lottery_type"] = UNSURE_LOTTERY_LABEL;
            row["_outcome_unknown"] = true;
        }
        return row;
    };
    if (kind == op::kSubmit) {
        if (customer_id && op::int_field(payload, "customer_id") != customer_id) return;
        rows.push_back(
            mark(display_row(display_id_of_order(id), payload, op::real_field(payload, "total_amount"), when, id)));
    } else if (kind == op::kSubmitMulti) {
        const Json segments = op::list_field(payload, "items");
        const bool keyed = segments_keyed(segments);
        for (long long pos = static_cast<long long>(segments.size()); pos >= 1; --pos) {
            const Json& seg = segments[static_cast<std::size_t>(pos - 1)];
            if (customer_id && op::int_field(seg, "customer_id") != customer_id) continue;
            const double total = op::lines_total(op::list_field(seg, "parsed_data"));
            const long long key = keyed ? op::int_field(seg, kSegmentKey) : pos;
            Json row = display_row(display_id_of_segment(id, key), seg, total, when, id);
            row["_segment_index"] = pos;
            rows.push_back(mark(std::move(row)));
        }
    }
}

}  // namespace

Json pending_bet_display_rows(std::optional<long long> customer_id, bool include_sending,
                              std::optional<std::size_t> max_rows) {
    Json rows = Json::array();
    if (!local_store::is_open()) return rows;
    const long long only = customer_id.value_or(0);
    const std::size_t wanted = max_rows.value_or(std::numeric_limits<std::size_t>::max());
    if (wanted == 0) return rows;
    const std::vector<std::string> statuses = bet_statuses(include_sending);
    // A page at a time, each under its own hold of the store lock, keyed on
    // the id (not an offset: an entry sent between two pages shifts
    // nothing); one customer's orders from the customers' index.
    const std::size_t page = max_rows ? std::max<std::size_t>(*max_rows, 32) : 256;
    std::optional<long long> before;
    while (rows.size() < wanted) {
        const auto entries = only != 0 ? local_store::outbox_list_customer_orders(only, statuses, page, before)
                                       : local_store::outbox_list_domain_page(op::kBet, statuses, page, before);
        for (const OutboxEntry& entry : entries) {
            add_display_rows(rows, entry, only);
            if (rows.size() >= wanted) break;
        }
        if (entries.size() < page) break;
        before = values::int_or(values::get(entries.back(), "id"), 0);
    }
    if (rows.size() > wanted) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(wanted), rows.end());
    return rows;
}

const char* waiting_label(const Json& row) {
    return values::truthy_at(row, "_outcome_unknown") ? UNSURE_LOTTERY_LABEL : PENDING_LOTTERY_LABEL;
}

Json refused_bet_display_rows(const std::string& day, std::size_t max_rows) {
    Json rows = Json::array();
    if (!local_store::is_open() || max_rows == 0) return rows;
    const QDate wanted = QDate::fromString(values::q(day), QStringLiteral("yyyy-MM-dd"));
    if (!wanted.isValid()) return rows;
    const std::vector<std::string> refused = {local_store::kConflict};
    const std::size_t page = 32;
    std::optional<long long> before;
    while (rows.size() < max_rows) {
        const auto entries = local_store::outbox_list_domain_page(op::kBet, refused, page, before);
        for (const OutboxEntry& entry : entries) {
            const double secs = values::double_or(values::get(entry, "created_at"), 0.0);
            const QDate queued = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(secs)).date();
            // Ids grow with time: past the day's first entry only older days follow.
            if (queued < wanted) return first_rows_of(rows, max_rows);
            if (queued != wanted) continue;
            const std::size_t from = rows.size();
            add_display_rows(rows, entry, 0);
            const bool by_server =
                values::truthy_at(op::decode_payload(values::get(entry, "payload_json")), op::kRefusedByServer);
            for (std::size_t i = from; i < rows.size(); ++i) {
                Json& row = rows[i];
                row["lottery_type"] = REFUSED_LOTTERY_LABEL;
                row["_pending_sync"] = false;
                row["_refused"] = true;
                row["_refused_reason"] = values::text_or_empty(values::get(entry, "last_error"));
                row["_refused_by_server"] = by_server;
            }
            if (rows.size() >= max_rows) break;
        }
        if (entries.size() < page) break;
        before = values::int_or(values::get(entries.back(), "id"), 0);
    }
    return first_rows_of(rows, max_rows);
}

namespace {

void cancel_in_store(long long outbox_id, std::optional<long long> display_id);

}  // namespace

void cancel_pending_bet_outbox(long long outbox_id, std::optional<long long> display_id) {
    require_store(local_store::kMsgNotOpen);
    cancel_in_store(outbox_id, display_id);
    // On disk before the screen says it is cancelled, with no store lock held.
    try {
        local_store::make_outbox_durable();
    } catch (const std::exception&) {
        throw ApiError(QString::fromUtf8(kMsgCancelNotSaved));
    }
}

namespace {

void cancel_in_store(long long outbox_id, std::optional<long long> display_id) {
    // Check and removal under one hold of the store lock: a replay cannot
    // claim the entry in between.
    std::lock_guard lk(local_store::_lock());
    const auto entry = local_store::outbox_get(outbox_id);
    if (!entry || values::text_or_empty(values::get(*entry, "domain")) != op::kBet) fail(kMsgOrderGone);
    const std::string status = values::text_or_empty(values::get(*entry, "status"));
    if (status == local_store::kSending) fail(kMsgSending);
    if (status == local_store::kDone) fail(kMsgAlreadySent);
    if (status != local_store::kPending && status != local_store::kFailed)
        throw ApiError(QStringLiteral("当前状态不可撤销（%1）").arg(values::q(status)));
    // Its reply was lost after it went out: removing it here would leave the
    // server's copy booked with nothing left to settle it.
    if (values::truthy_at(op::decode_payload(values::get(*entry, "payload_json")), op::kOutcomeUnknown))
        throw ApiError(QString::fromUtf8(UNSURE_CANCEL_REFUSAL));

    const std::string kind = values::text_or_empty(values::get(*entry, "op"));
    if (kind == op::kSubmitMulti && display_id) {
        const long long d = *display_id;
        Json payload = op::decode_payload(values::get(*entry, "payload_json"));
        Json segments = op::list_field(payload, "items");
        const long long q = -d;
        const long long named = q % DISPLAY_ID_SEGMENT_FACTOR;
        if (d >= 0 || q / DISPLAY_ID_SEGMENT_FACTOR != outbox_id || named < 1) fail(kMsgOrderGone);
        // Segments queued with keys are found by key; older payloads by their
        // current position. A display id that names no segment of this entry
        // (a row shown before an earlier cancel, another entry's row) removes
        // nothing: taking it as "the whole entry" would drop other buyers.
        long long pos = 0;
        if (segments_keyed(segments)) {
            for (std::size_t i = 0; i < segments.size(); ++i)
                if (op::int_field(segments[i], kSegmentKey) == named) pos = static_cast<long long>(i) + 1;
        } else if (named <= static_cast<long long>(segments.size())) {
            pos = named;
        }
        if (pos < 1) fail(kMsgOrderGone);
        segments.erase(segments.begin() + (pos - 1));
        if (segments.empty()) {
            local_store::outbox_delete(outbox_id);
        } else {
            payload["items"] = std::move(segments);
            local_store::outbox_replace_payload(outbox_id, payload);
        }
        return;
    }
    local_store::outbox_delete(outbox_id);
}

}  // namespace

std::set<long long> pending_undo_bet_ids(bool include_sending) {
    if (!local_store::is_open()) return {};
    // The undos alone, from the store's index: not every waiting order.
    const std::vector<long long> ids = local_store::outbox_undo_targets(bet_statuses(include_sending));
    return std::set<long long>(ids.begin(), ids.end());
}

long long enqueue_bet_undo(const BetUndoRequest& undo) {
    require_store(kMsgNoStoreForUndo);
    if (undo.bet_raw_id <= 0) fail(kMsgBadOrderId);
    op::BetUndoPayload p;
    p.bet_raw_id = undo.bet_raw_id;
    p.customer_id = undo.customer_id;
    p.customer_type = op::normalised_customer_type(undo.customer_type);
    p.parsed_data = undo.parsed_data && undo.parsed_data->is_array() ? *undo.parsed_data : Json::array();
    p.raw_content = undo.raw_content;
    p.total_amount = undo.total_amount;
    // The look-up of queued undos and the insert under one hold of the store
    // lock, so that two undos of one order cannot both be queued; its sync
    // runs after, holding none.
    const long long id = undo.bet_raw_id;
    return local_store::outbox_enqueue(op::new_idempotency_key(), op::kBet, op::kUndo, p.to_json(), std::nullopt,
                                       [id] { return !local_store::outbox_undo_waits(id, bet_statuses(true)); });
}

Json filter_bets_excluding_pending_undos(const Json& bets) {
    const std::set<long long> ids = pending_undo_bet_ids(true);
    if (!bets.is_array()) return Json::array();
    if (ids.empty()) return bets;
    Json out = Json::array();
    for (const Json& row : bets)
        if (!ids.count(values::int_or(values::get(row, "id"), 0))) out.push_back(row);
    return out;
}

long long enqueue_odds_save(const std::vector<long long>& customer_ids, const Json& settings, bool is_default) {
    require_store(local_store::kMsgNotOpen);
    op::OddsSavePayload p;
    p.customer_ids = customer_ids;
    p.settings = settings;
    return local_store::outbox_enqueue(op::new_idempotency_key(), op::kOdds,
                                       is_default ? op::kSaveDefault : op::kSaveCustomer, p.to_json());
}

void kick_outbox_after_local_write() {
    // A new write: a pause for a failing server ends, the write goes now.
    outbox_worker::reset_retry_spacing();
    try {
        // The session's hook (empty in tests and without a session's replay),
        // run on the GUI thread like the session's own kicks.
        auto kick = session::hooks().kick_outbox_async;
        if (!kick) return;
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || QThread::currentThread() == app->thread()) {
            kick();
            return;
        }
        handover::post(app, [kick] {
            try {
                kick();
            } catch (...) {
            }
        });
    } catch (...) {
    }
}

// ---- queued customer and odds writes, seen through ----

namespace {

// The waiting entries of a domain, oldest first; none without a store.
std::vector<OutboxEntry> waiting_entries(const char* domain) {
    auto got = _safe_local([&] { return local_store::outbox_list_domain(domain); });
    if (!got) return {};
    std::reverse(got->begin(), got->end());
    return *got;
}

// A temporary id whose creation reached the server reads as the server's id.
long long seen_customer_id(long long id) {
    if (id >= 0) return id;
    return real_id_for_temp_customer(id).value_or(id);
}

long long row_customer_id(const Json& row) { return values::to_int(values::get(row, "id")).value_or(0); }

}  // namespace

Json with_queued_customer_writes(const Json& rows, const std::string& customer_type) {
    if (!rows.is_array()) return rows;
    try {
        const std::vector<OutboxEntry> entries = waiting_entries(op::kCustomer);
        if (entries.empty()) return rows;
        const std::string wanted = customer_type.empty() ? std::string() : op::normalised_customer_type(customer_type);
        // The rows by id, so that each write finds its rows at once (a
        // taken-out row is marked and left out at the end).
        std::vector<Json> out(rows.begin(), rows.end());
        std::vector<bool> gone(out.size(), false);
        std::unordered_multimap<long long, std::size_t> at;
        for (std::size_t i = 0; i < out.size(); ++i) at.emplace(row_customer_id(out[i]), i);
        std::unordered_map<long long, long long> seen;
        auto seen_id = [&](long long id) {
            auto it = seen.find(id);
            if (it == seen.end()) it = seen.emplace(id, seen_customer_id(id)).first;
            return it->second;
        };
        for (const OutboxEntry& entry : entries) {
            const std::string kind = values::text_or_empty(values::get(entry, "op"));
            const Json payload = op::decode_payload(values::get(entry, "payload_json"));
            const std::string type = op::customer_type_field(payload);
            if (!wanted.empty() && op::normalised_customer_type(type) != wanted) continue;
            if (kind == op::kCreate) {
                const long long id = seen_id(op::int_field(payload, "temp_id"));
                if (id == 0) continue;
                const auto [first, last] = at.equal_range(id);
                if (std::any_of(first, last, [&](const auto& p) { return !gone[p.second]; })) continue;
                Json row = Json::object();
                row["id"] = id;
                row["name"] = op::text_field(payload, "name");
                row["phone"] = op::text_field(payload, "phone");
                row["customer_type"] = type;
                row["_local_pending"] = true;
                if (values::truthy_at(payload, op::kOutcomeUnknown)) row["_outcome_unknown"] = true;
                at.emplace(id, out.size());
                out.push_back(std::move(row));
                gone.push_back(false);
            } else if (kind == op::kUpdate) {
                const long long id = seen_id(op::int_field(payload, "id"));
                const auto [first, last] = at.equal_range(id);
                for (auto it = first; it != last; ++it) {
                    Json& r = out[it->second];
                    if (gone[it->second] || !r.is_object()) continue;
                    r["name"] = op::text_field(payload, "name");
                    r["phone"] = op::text_field(payload, "phone");
                    r["_local_pending"] = true;
                    if (values::truthy_at(payload, op::kOutcomeUnknown)) r["_outcome_unknown"] = true;
                }
            } else if (kind == op::kDelete) {
                const long long id = seen_id(op::int_field(payload, "id"));
                const auto [first, last] = at.equal_range(id);
                for (auto it = first; it != last; ++it) gone[it->second] = true;
            }
        }
        Json kept = Json::array();
        for (std::size_t i = 0; i < out.size(); ++i)
            if (!gone[i]) kept.push_back(std::move(out[i]));
        return kept;
    } catch (...) {
        return rows;
    }
}

Json with_queued_odds_saves(const Json& rows, std::optional<long long> customer_id) {
    if (!rows.is_array()) return rows;
    try {
        const std::vector<OutboxEntry> entries = waiting_entries(op::kOdds);
        if (entries.empty()) return rows;
        Json out = rows;
        for (const OutboxEntry& entry : entries) {
            const std::string kind = values::text_or_empty(values::get(entry, "op"));
            const Json payload = op::decode_payload(values::get(entry, "payload_json"));
            if (customer_id) {
                if (kind != op::kSaveCustomer) continue;
                const Json ids = op::list_field(payload, "customer_ids");
                const long long wanted = seen_customer_id(*customer_id);
                const bool names_it = std::any_of(ids.begin(), ids.end(), [&](const Json& v) {
                    return seen_customer_id(values::to_int(v).value_or(0)) == wanted;
                });
                if (!names_it) continue;
            } else if (kind != op::kSaveDefault) {
                continue;
            }
            for (const Json& setting : op::list_field(payload, "settings")) {
                const std::string type_name = op::text_field(setting, "type_name");
                if (type_name.empty()) continue;
                for (Json& r : out) {
                    if (!r.is_object() || op::text_field(r, "type_name") != type_name) continue;
                    for (const char* key : {"odds", "rebate", "special_odds", "special_rebate"}) {
                        const Json& v = values::get(setting, key);
                        r[key] = v.is_null() ? Json() : v;
                    }
                }
            }
        }
        return out;
    } catch (...) {
        return rows;
    }
}

// ---- special-number amounts ----

risk_logic::RiskDeltas pending_teuma_risk_deltas(std::optional<long long> customer_id, bool show_all) {
    risk_logic::RiskDeltas deltas;
    if (!local_store::is_open()) return deltas;
    const bool filter = !show_all && customer_id && *customer_id != 0;
    // From the store's tally: the numbers' rows, however many orders wait.
    const local_store::WaitingAmounts waiting =
        local_store::outbox_waiting_amounts(filter ? customer_id : std::nullopt);
    if (waiting.unreadable) throw values::ValueError("待写入订单的特码金额无法读取");
    for (const local_store::WaitingAmount& a : waiting.amounts) deltas[{a.lottery, a.number}] = a.amount;
    return deltas;
}

// ---- temporary customer ids ----

long long new_temp_customer_id() {
    const QByteArray bytes = QUuid::createUuid().toRfc4122();
    unsigned long long rest = 0;
    for (char c : bytes) rest = (rest * 256u + static_cast<unsigned char>(c)) % 1000000000ull;
    return -static_cast<long long>(rest) - 1;
}

std::optional<long long> real_id_for_temp_customer(long long temp_id) {
    if (temp_id >= 0) return std::nullopt;
    auto text = _safe_local([&] { return local_store::meta_get(kTempIdMetaPrefix + std::to_string(temp_id)); });
    if (!text) return std::nullopt;
    auto n = values::to_int(Json(*text));
    if (!n || *n <= 0) return std::nullopt;
    return n;
}

void remember_real_customer_id(long long temp_id, long long real_id) {
    if (temp_id >= 0 || real_id <= 0) return;
    local_store::meta_set(kTempIdMetaPrefix + std::to_string(temp_id), std::to_string(real_id));
}

std::set<long long> real_ids_taken_by_other_temp_ids(long long except_temp_id) {
    std::set<long long> out;
    const std::string own = kTempIdMetaPrefix + std::to_string(except_temp_id);
    for (const auto& [key, value] : local_store::meta_with_prefix(kTempIdMetaPrefix)) {
        if (key == own) continue;
        if (auto n = values::to_int(Json(value)); n && *n > 0) out.insert(*n);
    }
    return out;
}

// ---- customer repository ----

CustomerRepository::CustomerRepository(customer_service::CustomerService* service)
    : owned_(service ? nullptr : std::make_unique<customer_service::CustomerService>()),
      _service(service ? service : owned_.get()) {}

CustomerRepository::~CustomerRepository() = default;

namespace {

// A list the service answered from the mirror (the server failed) is the
// mirror's own: writing it back would only store the marks.
bool from_mirror(const Json& rows) {
    if (!rows.is_array() || rows.empty()) return false;
    for (const Json& r : rows)
        if (!values::truthy_at(r, "_from_mirror")) return false;
    return true;
}

// `open_gen`: the store open when the list was asked for.
void mirror_list(const std::string& customer_type, const std::string& sort, const Json& rows, std::uint64_t open_gen) {
    if (from_mirror(rows)) return;
    _safe_local(
        [&] { local_store::put_customers(customer_type, sort, rows.is_array() ? rows : Json::array(), open_gen); });
}

}  // namespace

Json CustomerRepository::list_customers(const std::optional<std::string>& customer_type, const std::string& sort,
                                        bool prefer_local) {
    const std::string type = customer_type.value_or(std::string());
    if (!type.empty() && prefer_local) {
        auto got = _safe_local([&] { return local_store::get_customers(type, sort); });
        if (got && got->value.is_array()) return got->value;
    }
    const std::uint64_t open_gen = local_store::open_generation();
    const Json rows = _service->served_customers(values::q(type), values::q(sort));
    if (!type.empty()) {
        mirror_list(type, sort, rows, open_gen);
        return rows;
    }
    // Both types: one list per type that occurs, rows in the answer's order.
    std::vector<std::pair<std::string, Json>> groups;
    if (rows.is_array() && !from_mirror(rows)) {
        for (const Json& r : rows) {
            const Json& t = values::get(r, "customer_type");
            const std::string group = values::is_empty(t) ? std::string("buyer") : values::text_form(t);
            auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == group; });
            if (it == groups.end()) it = groups.insert(groups.end(), {group, Json::array()});
            it->second.push_back(r);
        }
    }
    for (const auto& [group, list] : groups) mirror_list(group, sort, list, open_gen);
    return rows;
}

Json CustomerRepository::refresh_customers(const std::string& customer_type, const std::string& sort) {
    const std::uint64_t open_gen = local_store::open_generation();
    const Json rows = _service->served_customers(values::q(customer_type), values::q(sort));
    mirror_list(customer_type, sort, rows, open_gen);
    return rows;
}

Json CustomerRepository::create_customer_online(const std::string& name, const std::string& phone,
                                                const std::string& customer_type) {
    Json created = _service->create_customer(values::q(name), values::q(phone), values::q(customer_type), true);
    _service->invalidate_cache();
    try {
        refresh_customers(customer_type, kSortIdDesc);
    } catch (...) {
        // The customer exists; the list catches up at its next read.
    }
    return created;
}

Json CustomerRepository::update_customer_online(const Json& customer_id, const std::string& name,
                                                const std::string& phone) {
    return _service->update_customer(customer_id, values::q(name), values::q(phone), QStringLiteral("buyer"), true);
}

std::pair<std::optional<Json>, std::optional<double>> CustomerRepository::list_customers_local_first(
    const std::string& customer_type, const std::string& sort) const {
    auto got = _safe_local([&] { return local_store::get_customers(customer_type, sort); });
    if (!got) return {std::nullopt, std::nullopt};
    return {got->value, got->synced_at};
}

Json CustomerRepository::create_customer_outbox(const std::string& name, const std::string& phone,
                                                const std::string& customer_type) {
    const std::uint64_t open_gen = local_store::open_generation();
    const long long temp_id = new_temp_customer_id();
    Json row = Json::object();
    row["id"] = temp_id;
    row["name"] = name;
    row["phone"] = phone;
    row["customer_type"] = customer_type;
    row["_local_pending"] = true;

    // Customers of that name known now are someone else: the replay never
    // takes one of them for the customer this creation makes.
    std::vector<long long> known;
    for (const Json& r : mirrored_rows(customer_type)) {
        const long long id = values::int_or(values::get(r, "id"), 0);
        if (id > 0 && op::text_field(r, "name") == name) known.push_back(id);
    }
    op::CustomerCreatePayload p{temp_id, name, phone, customer_type, std::move(known)};
    change_row_and_enqueue(
        customer_type, temp_id, [row](const std::optional<Json>&) { return std::optional<Json>(row); }, open_gen,
        op::kCreate, p.to_json());
    return row;
}

void CustomerRepository::update_customer_outbox(const Json& customer_id, const std::string& name,
                                                const std::string& phone, const std::string& customer_type) {
    const long long id = values::require_int(customer_id, "customer_id");
    const std::uint64_t open_gen = local_store::open_generation();
    op::CustomerUpdatePayload p{id, name, phone, customer_type};
    change_row_and_enqueue(
        customer_type, id,
        [name, phone](std::optional<Json> r) {
            if (r) {
                (*r)["name"] = name;
                (*r)["phone"] = phone;
                (*r)["_local_pending"] = true;
            }
            return r;
        },
        open_gen, op::kUpdate, p.to_json());
}

void CustomerRepository::delete_customer_outbox(const Json& customer_id, const std::string& customer_type) {
    const long long id = values::require_int(customer_id, "customer_id");
    const std::uint64_t open_gen = local_store::open_generation();
    op::CustomerDeletePayload p{id, customer_type};
    change_row_and_enqueue(
        customer_type, id, [](const std::optional<Json>&) { return std::optional<Json>(); }, open_gen, op::kDelete,
        p.to_json());
}

}  // namespace repository
