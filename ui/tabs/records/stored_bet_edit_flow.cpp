/*
 * Carries a stored bet from the edit click to the saved form. A worker fetches the bet, its lines
 * and the customers and turns them into one prepared opening; the GUI thread shows it in a pop-up
 * that is made once and reused. A save reads the form back from that pop-up and submits it with a
 * refresh step for the host. Handlers that run later hold the flow through a QPointer, since the
 * host may have gone by then.
 */
#include "ui/tabs/records/stored_bet_edit_flow.h"

#include <QWidget>

#include "app/values.h"
#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/customer_service.h"
#include "services/results_service.h"
#include "ui/panels/app_message.h"
#include "ui/resettlement/bet_resettlement.h"
#include "ui/rules/slot_guard.h"
#include "ui/tabs/bet_popups/bet_edit_dialog.h"

namespace stored_bet_edit_flow {

Opening fetch_opening(bet_service::BetService& bets, customer_service::CustomerService& customers, long long bet_id) {
    Opening o;
    o.info = bets.get_raw_content(bet_id);
    o.details = bets.get_bet_details(bet_id, true);
    o.customers = customers.list_customers(QString(), QStringLiteral("id_desc"));
    // A reply of another shape becomes an empty list, so prepare_opening is handed arrays for
    // both.
    if (!o.details.is_array()) o.details = Json::array();
    if (!o.customers.is_array()) o.customers = Json::array();
    return o;
}

bet_edit_dialog::Opening prepare_opening(Opening fetched, long long bet_id, const QString& fallback_text) {
    const Json& info = fetched.info;
    QString text = values::q(values::text_or_empty(values::get(info, "raw_content")));
    if (text.isEmpty()) text = fallback_text;
    // A missing id becomes 0, which _after_edit_saved takes as no customer.
    const long long customer_id = values::int_or(values::get(info, "customer_id"), 0);
    const QString name = values::q(values::text_or_empty(values::get(info, "customer_name")));
    QString type = values::q(values::text_or_empty(values::get(info, "customer_type")));
    if (type.isEmpty()) type = QStringLiteral("buyer");
    return bet_edit_dialog::prepare_opening(bet_id, text, customer_id, name, type, fetched.details, fetched.customers);
}

}  // namespace stored_bet_edit_flow

using stored_bet_edit_flow::Json;

// The base class is built first, so host.widget is read before the host is moved into _host.
StoredBetEditFlow::StoredBetEditFlow(stored_bet_edit_flow::Host host)
    : QObject(host.widget), _host(std::move(host)) {}

QWidget* StoredBetEditFlow::_window() const {
    if (_host.window) {
        if (QWidget* w = _host.window()) return w;
    }
    return _host.widget ? _host.widget->window() : nullptr;
}

void StoredBetEditFlow::_on_edit(long long bet_id, const QString& raw_content) {
    if (!_host.widget || !_host.bets || !_host.customers) return;
    // Clicks on bets 7 and 8 take numbers 1 and 2; the reply for 7 then finds _open_seq at 2 and
    // is neither shown nor, if it failed, warned about.
    const long long seq = ++_open_seq;
    QPointer<StoredBetEditFlow> self(this);
    api_worker::run_api_task(
        [bets = _host.bets, customers = _host.customers, bet_id, raw_content] {
            return stored_bet_edit_flow::prepare_opening(stored_bet_edit_flow::fetch_opening(*bets, *customers, bet_id),
                                                         bet_id, raw_content);
        },
        [self, seq](bet_edit_dialog::Opening opening) {
            if (self && seq == self->_open_seq) self->_show_opening(opening);
            // Runs for a dropped opening as well as for a shown one.
            bet_edit_dialog::let_go(opening);
        },
        [self, seq](std::exception_ptr error) {
            if (!self || seq != self->_open_seq) return;
            app_message::warning(self->_host.widget, QStringLiteral("错误"), stored_bet_edit_flow::error_text(error));
        },
        _host.widget);
}

void StoredBetEditFlow::_show_opening(bet_edit_dialog::Opening& opening) {
    QWidget* window = _window();
    // The save signal is connected here, once for each pop-up, so reopening it does not make one
    // save submit twice. If the pop-up was destroyed, the pointer is null and a new one is made.
    if (!_edit_popup) {
        auto* popup = new BetEditDialog(window);
        popup->set_parse_callback(bet_edit_dialog::service_parse_callback(_host.bets));
        connect(popup, &BetEditDialog::save_requested, this,
                [this] { slot_guard::run("stored_bet_edit_flow", "save", [this] { _after_edit_saved(); }); });
        _edit_popup = popup;
    }
    BetEditDialog* popup = _edit_popup.data();
    popup->load_opening(opening);
    popup->show_centered(window);
}

void StoredBetEditFlow::_after_edit_saved() {
    BetEditDialog* popup = _edit_popup.data();
    if (!popup || !_host.widget) return;
    const bet_edit_dialog::FormData form = popup->get_form_data();
    // A form without a bet, text or customer ends here silently, before anything is submitted.
    if (form.bet_id == 0 || form.content.isEmpty() || form.customer_id == 0) return;
    bet_resettlement::SubmitOptions options;
    options.edit_popup = popup;
    options.on_status = _host.on_status;
    // Copied now, because the pop-up may show another bet by the time the refresh runs.
    const long long bet_id = form.bet_id;
    QPointer<StoredBetEditFlow> self(this);
    options.on_refresh = [self, bet_id] {
        if (self && self->_host.refresh) self->_host.refresh(bet_id);
    };
    bet_resettlement::submit_bet_update_async(_host.widget, _host.bets, form.bet_id, form.content, form.customer_id,
                                              _host.results, form.detail_odds, options);
}
