// The bet-entry screen's undo: an order still in the outbox is taken out of
// it (one buyer's part of a batch alone); an order the server holds gets an
// undo entry in the outbox, carrying its special-number lines for the risk
// figures until the server has it.
#include "ui/tabs/bet_entry/bet_tab.h"

#include "app/values.h"
#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/data_cache.h"
#include "services/repository.h"
#include "services/risk_logic.h"
#include "ui/panels/app_message.h"
#include "ui/resettlement/bet_undo.h"
#include "ui/rules/task_failure.h"
#include "ui/tabs/bet_entry/bet_tab_support.h"
#include "ui/tabs/records/undo_bet_dialog.h"

#include <QPointer>

using bet_tab::Json;
using namespace bet_tab_support;

namespace {

// Held as size_t because joined_rows compares it with the length of a list.
constexpr std::size_t kMaxRows = static_cast<std::size_t>(bet_tab::RECENT_MAX_ROWS);

// What the worker of a stored order's undo needs, taken on the GUI thread.
struct StoredUndo {
    long long bet_id = 0;
    // Stays an empty object when no row is found; its fields then read as missing and the
    // fallbacks below step in.
    Json row = Json::object();
    // Stands in only when the row carries no truthy customer_id; 0 when no buyer is selected.
    long long fallback_customer_id = 0;
    QString fallback_type;
    bool offline = false;
};

// Runs on the worker and touches no widget. The lines come from the order's details or, failing
// that, from its raw text; if both give nothing, the undo is still queued with an empty list. Only
// the lookups are caught here, so a throw from the enqueue itself reaches the task's failure
// callback.
long long queue_stored_undo(const std::shared_ptr<bet_service::BetService>& bets, const StoredUndo& u) {
    const QString raw = text_at(u.row, "raw_content");
    Json lines = Json::array();
    try {
        lines = risk_logic::teuma_parsed_from_bet_details(bets->get_bet_details(u.bet_id, !u.offline));
    } catch (...) {
        // A failed lookup is not fatal: the empty list makes the next test try the raw text.
        lines = Json::array();
    }
    // Also taken when the lookup succeeded but gave no lines. Without raw text there is nothing to
    // parse and the list stays as it is.
    if ((!lines.is_array() || lines.empty()) && !raw.isEmpty()) {
        try {
            lines = risk_logic::teuma_parsed_from_raw_content(raw);
        } catch (...) {
            lines = Json::array();
        }
    }
    repository::BetUndoRequest req;
    req.bet_raw_id = u.bet_id;
    const Json& cid = values::get(u.row, "customer_id");
    // A row with customer_id 0 or none, while buyer 12 is selected, gives 12. A truthy value that
    // cannot be read as an integer gives 0, not the selected buyer.
    req.customer_id = values::truthy(cid) ? values::to_int(cid).value_or(0) : u.fallback_customer_id;
    std::string type = values::text_or_empty(values::get(u.row, "customer_type"));
    // The row's own type wins, then the screen's, then "buyer", so the request never carries an
    // empty type.
    if (type.empty()) type = values::s(u.fallback_type);
    req.customer_type = type.empty() ? std::string("buyer") : type;
    req.parsed_data = lines.is_array() ? lines : Json::array();
    req.raw_content = values::s(raw);
    req.total_amount = values::double_or(values::get(u.row, "total_amount"), 0.0);
    return repository::enqueue_bet_undo(req);
}

}  // namespace

// Takes one of two ways: an order with a known outbox entry is cancelled there, any other gets an
// undo entry queued. Both ask first, work on a worker thread and finish in callbacks that redraw
// the recent list and the pop-up.
void BetTab::_undo_bet_by_id(long long bet_id) {
    std::optional<long long> outbox_id;
    auto* today = static_cast<UndoBetDialog*>(_undo_popup.data());
    if (today) outbox_id = today->outbox_id_for_bet(bet_id);
    if (!outbox_id) {
        // The pop-up may be closed or not know the order, so the recent list is asked next. Only a
        // row flagged as pending counts, since an order the server holds must go the other way.
        if (const auto row = _find_recent_bet(bet_id); row && values::truthy_at(*row, "_pending_sync")) {
            const long long id = values::to_int(values::get(*row, "_outbox_id")).value_or(0);
            // A missing or unreadable entry id reads as 0 and leaves outbox_id empty.
            if (id > 0) outbox_id = id;
        }
    }
    // The confirm dialogs run an event loop in which this screen may be destroyed, and the task
    // may finish after it is gone; self turns null in both cases.
    QPointer<BetTab> self(this);
    // A begin() that returns false stops the call before any question. After a true one, the early
    // returns on a living screen call end() themselves, and once a task is started its callbacks
    // do.
    if (!_undoing.begin()) return;

    if (outbox_id) {
        // A send that may have reached the server cannot be taken back here:
        // say so at once rather than ask and then refuse.
        std::optional<Json> shown = today ? today->bet_row(bet_id) : std::nullopt;
        // The pop-up's row is used only while it is flagged as pending; otherwise the recent
        // list's row decides whether the outcome is unknown.
        if (!shown || !values::truthy_at(*shown, "_pending_sync")) shown = _find_recent_bet(bet_id);
        if (shown && values::truthy_at(*shown, "_outcome_unknown")) {
            _undoing.end();
            app_message::error(this, QStringLiteral("撤销失败"), QString::fromUtf8(repository::UNSURE_CANCEL_REFUSAL));
            return;
        }
        const bool yes = app_message::confirm(this, QStringLiteral("确认撤销"), QStringLiteral("确定撤销这笔待写入订单？"));
        // Must come before any use of a member, the guard included.
        if (!self) return;
        if (!yes) return _undoing.end();
        const long long entry = *outbox_id;
        api_worker::run_api_task(
            [entry, bet_id] {
                // Works on copied ids only, never on the screen. Failure is reported by throwing;
                // the returned true carries no information.
                repository::cancel_pending_bet_outbox(entry, bet_id);
                return true;
            },
            [self](bool) {
                guarded("undo waiting order", [&] {
                    if (!self) return;
                    self->_undoing.end();
                    self->_drop_recent_load_started_before_change();
                    // A cache failure is swallowed so that the table is still redrawn below.
                    try {
                        data_cache::cache_invalidate(std::string("tm_risk:"));
                        data_cache::bump_business_data({.wipe_bets_mirror = false, .also_drop = {}});
                    } catch (...) {
                    }
                    // Only the synced rows are kept from the old list. The waiting ones are
                    // fetched anew, which is how the cancelled order drops out. They go first and
                    // the whole is cut to kMaxRows: were that 50, then 3 waiting and 49 synced
                    // rows would show 3 and 47.
                    Json synced = Json::array();
                    for (const auto& r : self->_recent_bets)
                        if (is_synced_row(r)) synced.push_back(r);
                    self->_sync_recent_table(joined_rows(self->_pending_bet_rows_for_recent(), synced, kMaxRows), true);
                    self->_refresh_risk_monitor_if_visible();
                    self->_reload_undo_popup();
                    if (self->on_status) self->on_status(QStringLiteral("已撤销待同步下单"));
                });
            },
            [self](std::exception_ptr error) {
                guarded("undo waiting order failure", [&] {
                    // The guard is released before the message is shown.
                    if (self) self->_undoing.end();
                    if (self) app_message::error(self, QStringLiteral("撤销失败"), error_text(error));
                });
            },
            this);
        return;
    }

    const bool yes = app_message::confirm(this, QStringLiteral("确认撤销"),
                                          QStringLiteral("确定撤销订单 #") + QString::number(bet_id) + QStringLiteral("？"));
    if (!self) return;
    if (!yes) return _undoing.end();
    StoredUndo u;
    u.bet_id = bet_id;
    // Re-read: the question ran a nested event loop.
    // The pop-up's row first; a pop-up showing another customer has none, and
    // the recent-bets row still gives the order's text and customer.
    today = static_cast<UndoBetDialog*>(_undo_popup.data());
    std::optional<Json> row = today ? today->bet_row(bet_id) : std::nullopt;
    if (!row) row = _find_recent_bet(bet_id);
    // Without a row the undo still goes ahead, with the order's id, the selected buyer and
    // whatever lines the details give.
    if (row) u.row = *row;
    u.fallback_customer_id = selected_customer_id.value_or(0);
    u.fallback_type = _customer_type();
    u.offline = _app_network_offline();
    auto service = bets;
    // The service pointer and u are captured by value, so the worker can finish even if the screen
    // is destroyed meanwhile.
    api_worker::run_api_task(
        [service, u] { return queue_stored_undo(service, u); },
        [self, bet_id](long long) {
            guarded("undo stored order", [&] {
                if (!self) return;
                self->_undoing.end();
                self->_drop_recent_load_started_before_change();
                try {
                    data_cache::cache_invalidate(std::string("tm_risk:"));
                    data_cache::cache_invalidate(std::string("bets_list:"));
                    data_cache::bump_business_data();
                    repository::kick_outbox_after_local_write();
                } catch (...) {
                }
                // The undo is only queued so far, so the row is taken out of the list in memory.
                // Removing a row cannot exceed the limit, hence no cut here.
                Json kept = Json::array();
                for (const auto& r : self->_recent_bets)
                    if (row_id(r) != bet_id) kept.push_back(r);
                self->_sync_recent_table(kept, false);
                self->_refresh_risk_monitor_if_visible();
                self->_reload_undo_popup();
                if (self->on_status)
                    self->on_status(QStringLiteral("已撤销订单 #") + QString::number(bet_id) + QStringLiteral("（待同步）"));
            });
        },
        [self](std::exception_ptr error) {
            guarded("undo stored order failure", [&] {
                if (!self) return;
                self->_undoing.end();
                // An enqueue that ends unsure stays queued: titled as its words say.
                bet_undo::show_failure(self, error, QStringLiteral("撤销失败"));
            });
        },
        this);
}
