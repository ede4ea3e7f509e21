#include "ui/tabs/bet_popups/bet_detail_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "services/reply_bounds.h"
#include "ui/tabs/bet_popups/bet_popup_parts.h"
#include "ui/order_table/order_table.h"
#include "ui/widgets/rest_note.h"

namespace bet_detail_dialog {

Lines prepare(const nlohmann::ordered_json& details) {
    Lines out;
    if (!details.is_array()) return out;
    const std::size_t n = std::min(details.size(), reply_bounds::ROWS_SHOWN);
    out.shown.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.shown.push_back(order_table::detail_row_view(details[i]));
    out.rest = details.size() - n;
    return out;
}

}  // namespace bet_detail_dialog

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
    _rest_note = rest_note::make();
    _root_layout->addWidget(_rest_note);
}

void BetDetailDialog::set_bet(long long bet_id, const Json& details, bool offline, const QString& empty_message) {
    set_bet(bet_id, bet_detail_dialog::prepare(details), offline, empty_message);
}

void BetDetailDialog::set_bet(long long bet_id, const bet_detail_dialog::Lines& lines, bool offline,
                              const QString& empty_message) {
    _bet_id = bet_id;
    _title->setText(QStringLiteral("下单明细"));
    _title->setStyleSheet(title_qss());
    set_network_available(!offline);
    _table->clearSpans();
    if (!lines.shown.empty()) {
        order_table::fill_detail_rows(_table, lines.shown);
        rest_note::show_rest(_rest_note, lines.rest);
    } else {
        order_table::show_detail_message(_table, offline ? bet_detail_dialog::OFFLINE_TABLE_MESSAGE : empty_message);
        rest_note::show_rest(_rest_note, 0);
    }
    if (_hover) _hover->set_hover_row(-1);
}

void BetDetailDialog::set_network_available(bool available) {
    bet_popup_parts::show_offline_hint(_offline_hint, !available, bet_detail_dialog::_OFFLINE_TIP);
}
