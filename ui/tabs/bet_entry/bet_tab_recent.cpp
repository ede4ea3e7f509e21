// The bet-entry screen's recent bets, their undo, edit and detail, and the
// risk and today's-orders pop-ups.
#include "ui/tabs/bet_entry/bet_tab.h"

#include "ui/app_message.h"
#include "ui/tabs/risk_monitor_dialog.h"

#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

// Until the recent-bets work is built the table stays empty and the
// today's-orders pop-up does not open.

void BetTab::refresh_recent_bets(bool, bool, bool, DoneFn on_done) {
    if (on_done) QTimer::singleShot(0, this, [on_done] {
            try {
                on_done();
            } catch (...) {
            }
        });
}

void BetTab::_fill_recent_table() { _update_recent_table_scroll(table_recent->rowCount()); }

void BetTab::_on_recent_row_double_click(int, int) {}

void BetTab::_toggle_undo_dialog() {
    if (!selected_customer_id) {
        app_message::warning(this, QStringLiteral("提示"), QStringLiteral("请先选择客户"));
        return;
    }
    _show_today_orders_dialog();
}

void BetTab::_show_today_orders_dialog() {
    if (!selected_customer_id || *selected_customer_id == 0) {
        app_message::warning(this, QStringLiteral("提示"), QStringLiteral("请先选择客户"));
        return;
    }
    if (on_status) on_status(QStringLiteral("「撤销下单」尚未接入"));
}

void BetTab::_open_risk_monitor() {
    if (_risk_monitor_popup && _risk_monitor_popup->isVisible()) return;
    _on_risk_monitor_visibility(true);
    auto* popup = static_cast<RiskMonitorDialog*>(_ensure_risk_monitor_popup());
    popup->open_with_customer(selected_customer_id, selected_customer_name);
}

QWidget* BetTab::_ensure_risk_monitor_popup() {
    if (!_risk_monitor_popup) {
        QPointer<BetTab> self(this);
        _risk_monitor_popup = new RiskMonitorDialog(window(), bets.get(), on_status, [self](bool visible) {
            if (self) self->_on_risk_monitor_visibility(visible);
        });
    }
    return _risk_monitor_popup;
}

void BetTab::_on_risk_monitor_visibility(bool visible) { btn_risk_monitor->setEnabled(!visible); }

void BetTab::_refresh_risk_monitor_if_visible() {
    if (_risk_monitor_popup && _risk_monitor_popup->isVisible())
        static_cast<RiskMonitorDialog*>(_risk_monitor_popup.data())->refresh(true, true);
}
