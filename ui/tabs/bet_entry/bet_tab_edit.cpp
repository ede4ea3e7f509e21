// The bet-entry screen's edit and detail of a recorded order: the fetches,
// the edit pop-up opened from local data while offline, and the save
// through the shared save-then-re-settle routine.
#include "ui/tabs/bet_entry/bet_tab.h"

#include "app/values.h"
#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/customer_service.h"
#include "ui/screen_api/main_window_link.h"
#include "ui/panels/app_message.h"
#include "ui/resettlement/bet_resettlement.h"
#include "ui/tabs/bet_popups/bet_detail_dialog.h"
#include "ui/tabs/bet_popups/bet_edit_dialog.h"
#include "ui/tabs/bet_entry/bet_tab_support.h"
#include "ui/tabs/records/stored_bet_edit_flow.h"

#include <QPointer>

#include <set>

using bet_tab::Json;
using namespace bet_tab_support;

namespace {

// The stored exception is rethrown so that its type can be matched. Only an ApiError that
// customer_service reads as a network error gives true; everything else gives false, and the
// callers then show its own text instead of opening a pop-up offline. The pointer must hold an
// exception, because rethrowing a null one is undefined.
bool is_network_failure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiError& e) {
        return customer_service::_is_network_api_error(e);
    } catch (...) {
        return false;
    }
}

}  // namespace

void BetTab::_mark_app_offline() { main_window_link::set_network_offline(this, true); }

// Merges the in-memory customer lists with the stored ones, buyers before suppliers and memory
// before store within each type. The first record seen with an id wins, so with id 7 in both the
// buyer list and the store, the in-memory copy is the one kept.
Json BetTab::_local_customers_for_edit() {
    Json out = Json::array();
    std::set<long long> seen;
    auto take = [&](const Json& record) {
        const auto id = values::to_int(values::get(record, "id"));
        // A record without a positive id is dropped, and insert reports false in second for an id
        // already taken, which keeps the result free of duplicates.
        if (!id || *id <= 0 || !seen.insert(*id).second) return;
        out.push_back(record);
    };
    auto take_panel = [&](const char* type) {
        auto it = _customer_list_cache.find(QString::fromLatin1(type));
        if (it == _customer_list_cache.end()) return;
        for (const Record& r : it->second)
            if (r) take(*r);
    };
    auto take_stored = [&](const char* type) {
        // The catch sits inside each read, so buyers that fail to load do not keep the suppliers
        // from being added.
        try {
            const Json list = _customers->list_customers(QString::fromLatin1(type), QStringLiteral("id_desc"), false);
            if (list.is_array())
                for (const auto& r : list) take(r);
        } catch (...) {
            // An unreadable store adds nothing.
        }
    };
    take_panel("buyer");
    take_stored("buyer");
    take_panel("supplier");
    take_stored("supplier");
    return out;
}

// Builds the content that _show_edit_bet_popup expects without any server read: from the recent
// list's row, then from the screen's current customer. An order not found there leaves an empty
// object, so each field below falls to its default.
Json BetTab::_offline_edit_payload(long long bet_id, const QString& fallback_raw) {
    const Json row = _find_recent_bet(bet_id).value_or(Json::object());
    Json p = Json::object();
    // Text handed in by the caller wins over the row's own; the row is read only when the caller
    // had none.
    p["raw_content"] = values::s(fallback_raw.isEmpty() ? text_at(row, "raw_content") : fallback_raw);
    const Json& row_cid = values::get(row, "customer_id");
    // The row's customer comes first, then the one selected on screen. A missing, null or zero id
    // in the row counts as none, and with nothing selected either the payload carries null, which
    // the pop-up receives as 0.
    std::optional<long long> cid;
    if (values::truthy(row_cid))
        cid = values::to_int(row_cid);
    else if (selected_customer_id)
        cid = selected_customer_id;
    p["customer_id"] = cid ? Json(*cid) : Json(nullptr);
    QString name = text_at(row, "customer_name");
    if (name.isEmpty()) name = selected_customer_name;
    p["customer_name"] = values::s(name);
    QString type = text_at(row, "customer_type");
    if (type.isEmpty()) type = _customer_type();
    // Only two types leave here: anything that is not exactly "supplier" becomes "buyer".
    if (type != QLatin1String("supplier")) type = QStringLiteral("buyer");
    p["customer_type"] = values::s(type);
    p["details"] = Json::array();
    p["customers"] = _local_customers_for_edit();
    return p;
}

// Creates the pop-up on first use and returns the same one afterwards. The parse callback and the
// save connection belong inside the creation branch: connecting on every opening would run
// _commit_edit_bet several times for one click.
BetEditDialog* BetTab::_ensure_edit_popup() {
    if (!_edit_popup) {
        auto* dlg = new BetEditDialog(window());
        _edit_popup = dlg;
        dlg->set_parse_callback(bet_edit_dialog::service_parse_callback(bets));
        connect(dlg, &BetEditDialog::save_requested, this, [this] { guarded("save edit", [&] { _commit_edit_bet(); }); });
        // Every opening gives the pop-up its customers.
    }
    return static_cast<BetEditDialog*>(_edit_popup.data());
}

void BetTab::_show_edit_bet_popup(long long bet_id, const Json& content, bool offline) {
    BetEditDialog* dlg = _ensure_edit_popup();
    const Json& customers = values::get(content, "customers");
    // The customers go in before load_bet, which names one of them by id. A value that is not an
    // array is replaced by an empty one, here and for the details below.
    dlg->set_customers(customers.is_array() ? customers : Json::array());
    const Json& details = values::get(content, "details");
    dlg->load_bet(bet_id, text_at(content, "raw_content"), values::to_int(values::get(content, "customer_id")).value_or(0),
                  text_at(content, "customer_name"), text_at(content, "customer_type"),
                  details.is_array() ? details : Json::array());
    dlg->set_network_available(!offline);
    dlg->show_centered(window());
}

void BetTab::_open_edit_bet(long long bet_id, const QString& fallback_raw) {
    // A negative id marks an order whose write is still in progress, so there is no stored order
    // to fetch or change yet.
    if (bet_id < 0) {
        app_message::info(this, QStringLiteral("提示"), QStringLiteral("该单正在写入中，完成后可再修改"));
        return;
    }
    // Each opening takes a new number and a reply is used only while its number is still the
    // latest. If order A takes 4 and order B takes 5, A's late reply finds 5 and cannot replace B
    // in the pop-up.
    const long long seq = ++_edit_open_seq;
    if (_app_network_offline()) {
        const Json p = _offline_edit_payload(bet_id, fallback_raw);
        // The offline pop-up opens when there is either text or at least one customer to show.
        // Only when both are missing is the clerk told about the network instead.
        if (text_at(p, "raw_content").isEmpty() && p["customers"].empty()) {
            app_message::warning(this, QStringLiteral("错误"), QStringLiteral("网络连接不可用，请检查网络"));
            return;
        }
        _mark_app_offline();
        _show_edit_bet_popup(bet_id, p, true);
        return;
    }
    // The services are copied into locals so that the worker's function captures them and never
    // reads through this tab, which may be destroyed while the fetch runs.
    auto service = bets;
    auto customers = _customers;
    QPointer<BetTab> self(this);
    api_worker::run_api_task(
        // The same three reads, in the same order, as every screen that edits a stored bet, and
        // what the pop-up shows of them prepared on the same worker.
        [service, customers, bet_id, fallback_raw] {
            return stored_bet_edit_flow::prepare_opening(stored_bet_edit_flow::fetch_opening(*service, *customers, bet_id),
                                                         bet_id, fallback_raw);
        },
        [self, seq](bet_edit_dialog::Opening opening) {
            guarded("edit fetch", [&] {
                // The tab may be gone, or a newer opening may have started; in both cases the
                // reply is left unused.
                if (!self || self->_edit_open_seq != seq) return;
                BetEditDialog* dlg = self->_ensure_edit_popup();
                dlg->load_opening(opening);
                dlg->set_network_available(true);
                dlg->show_centered(self->window());
            });
            // Outside the guarded block, so the opening is handed over for release after a stale
            // reply as well as after a shown one.
            bet_edit_dialog::let_go(opening);
        },
        [self, seq, bet_id, fallback_raw](std::exception_ptr error) {
            guarded("edit fetch failure", [&] {
                if (!self || self->_edit_open_seq != seq) return;
                // A network failure during the fetch takes the same local route as a start while
                // offline, with the same condition on text or customers. With neither, control
                // falls through to the plain error message.
                if (is_network_failure(error)) {
                    const Json p = self->_offline_edit_payload(bet_id, fallback_raw);
                    if (!text_at(p, "raw_content").isEmpty() || !p["customers"].empty()) {
                        self->_mark_app_offline();
                        self->_show_edit_bet_popup(bet_id, p, true);
                        return;
                    }
                }
                app_message::warning(self, QStringLiteral("错误"), error_text(error));
            });
        },
        this);
}

void BetTab::_commit_edit_bet() {
    if (!_edit_popup) return;
    auto* dlg = static_cast<BetEditDialog*>(_edit_popup.data());
    const bet_edit_dialog::FormData f = dlg->get_form_data();
    // Without an order id, text or customer id there is nothing that can be saved, and the click
    // ends here without a message.
    if (f.bet_id == 0 || f.content.isEmpty() || f.customer_id == 0) return;
    QPointer<BetTab> self(this);
    bet_resettlement::SubmitOptions o;
    o.edit_popup = dlg;
    o.on_status = on_status;
    // Runs after the save routine, by which time the tab may have been closed, so self is tested
    // first. The undo pop-up is reloaded only while it is visible.
    o.on_refresh = [self] {
        if (!self) return;
        self->refresh_recent_bets(true, false, false, {});
        self->_refresh_risk_monitor_if_visible();
        if (self->_undo_popup && self->_undo_popup->isVisible()) self->_reload_undo_popup();
    };
    bet_resettlement::submit_bet_update_async(this, bets, f.bet_id, f.content, f.customer_id, _results, f.detail_odds,
                                              o);
}

void BetTab::_view_recent_detail(long long bet_id) {
    if (bet_id < 0) {
        app_message::info(this, QStringLiteral("提示"), QStringLiteral("该单正在写入中，完成后可再查看明细"));
        return;
    }
    if (!_detail_popup) _detail_popup = new BetDetailDialog(window());
    auto* dlg = static_cast<BetDetailDialog*>(_detail_popup.data());
    // Asking for the order already on show closes the pop-up, so the same action opens and closes
    // it; another order's id goes on to replace the content.
    if (dlg->isVisible() && dlg->bet_id() == bet_id) {
        // Closing is the newest wish: a fetch still running shows nothing.
        ++_detail_open_seq;
        dlg->hide();
        return;
    }
    const long long seq = ++_detail_open_seq;
    QPointer<BetTab> self(this);
    // Shared by the offline start, the fetched reply and the network failure. The pop-up is looked
    // up again at call time, since it may have been destroyed while the fetch ran.
    auto show = [self, bet_id](const bet_detail_dialog::Lines& lines, bool offline) {
        if (!self || !self->_detail_popup) return;
        auto* d = static_cast<BetDetailDialog*>(self->_detail_popup.data());
        d->set_bet(bet_id, lines, offline);
        d->show_centered(self->window());
    };
    if (_app_network_offline()) {
        _mark_app_offline();
        // No local copy of the lines is consulted: the pop-up opens with an empty list and its
        // offline flag set.
        show({}, true);
        return;
    }
    auto service = bets;
    api_worker::run_api_task(
        // The lines are read and the reply freed on the worker.
        [service, bet_id] { return bet_detail_dialog::prepare(service->get_bet_details(bet_id)); },
        [self, seq, show](bet_detail_dialog::Lines lines) {
            guarded("detail fetch", [&] {
                if (!self || self->_detail_open_seq != seq) return;
                show(lines, false);
            });
        },
        [self, seq, show](std::exception_ptr error) {
            guarded("detail fetch failure", [&] {
                if (!self || self->_detail_open_seq != seq) return;
                // Unlike the edit, a lost network still opens the pop-up here, empty and marked
                // offline. Other errors leave it as it is and show a message.
                if (is_network_failure(error)) {
                    self->_mark_app_offline();
                    show({}, true);
                    return;
                }
                app_message::warning(self, QStringLiteral("错误"), error_text(error));
            });
        },
        this);
}
