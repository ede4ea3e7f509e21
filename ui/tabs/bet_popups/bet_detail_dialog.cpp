#include "ui/tabs/bet_popups/bet_detail_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ui/tabs/bet_popups/bet_popup_parts.h"
#include "ui/order_table/order_table.h"

namespace {

QString title_qss() {
    return QStringLiteral("font-weight: bold; color: %1; font-size: 11pt;").arg(order_table::ROW_TEXT_COLOR);
}

}  // namespace

BetDetailDialog::BetDetailDialog(QWidget* parent) : FloatingPanel(parent) {
    setMinimumSize(640, 280);
    resize(720, 360);
    _root_layout->setContentsMargins(10, 10, 10, 10);
    _root_layout->setSpacing(8);

    auto* header = new QHBoxLayout;
    _title = new QLabel(QStringLiteral("下单明细"));
    _title->setStyleSheet(title_qss());
    header->addWidget(_title);
    _offline_hint = bet_popup_parts::offline_hint(bet_popup_parts::HEADER_OFFLINE_HINT_QSS);
    header->addWidget(_offline_hint);
    header->addStretch();
    _btn_close = bet_popup_parts::close_button(this);
    header->addWidget(_btn_close);
    _root_layout->addLayout(header);

    _table = new QTableWidget(this);
    _hover = order_table::setup_bet_detail_table(_table, false);
    _root_layout->addWidget(_table, 1);
}

void BetDetailDialog::set_bet(long long bet_id, const Json& details, bool offline, const QString& empty_message) {
    _bet_id = bet_id;
    _title->setText(QStringLiteral("下单明细"));
    _title->setStyleSheet(title_qss());
    set_network_available(!offline);
    _table->clearSpans();
    if (details.is_array() && !details.empty()) {
        order_table::fill_bet_detail_rows(_table, details);
    } else {
        order_table::show_detail_message(_table, offline ? bet_detail_dialog::OFFLINE_TABLE_MESSAGE : empty_message);
    }
    if (_hover) _hover->set_hover_row(-1);
}

void BetDetailDialog::set_network_available(bool available) {
    bet_popup_parts::show_offline_hint(_offline_hint, !available, bet_detail_dialog::_OFFLINE_TIP);
}
