/*
 * Shows the details of one bet in a floating panel that is refilled for each bet. set_bet resets
 * the title, the offline hint and the table, then puts in either the detail rows or one message
 * row spanning the table. The close button hides the panel, so its widgets and last content stay
 * in place until the next set_bet.
 */
#include "ui/tabs/bet_detail_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ui/styles.h"
#include "ui/tabs/order_table.h"

namespace bet_detail_dialog {

void _show_table_message(QTableWidget* table, const QString& message) {
    // Spans outlive a change of row count, so old ones go first; the new one then stretches the
    // centred message over all detail columns.
    table->clearSpans();
    table->setRowCount(1);
    table->setSpan(0, 0, 1, static_cast<int>(order_table::BET_DETAIL_COLUMNS.size()));
    auto* item = new QTableWidgetItem(message);
    item->setTextAlignment(Qt::AlignCenter);
    // Clears just the editable bit and keeps the item's other default flags.
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    table->setItem(0, 0, item);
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
    _offline_hint = new QLabel;
    _offline_hint->setTextFormat(Qt::PlainText);
    _offline_hint->setStyleSheet(QStringLiteral("color: #dc2626; font-weight: 600; font-size: 11pt;"));
    _offline_hint->hide();
    header->addWidget(_offline_hint);
    header->addStretch();
    _btn_close = new QPushButton(QStringLiteral("×"));
    styles::IconButtonOptions close_opts;
    close_opts.size = QSize(28, 28);
    styles::style_icon_button(_btn_close, QStringLiteral("#6b7280"), close_opts);
    // In a dialog, Enter can press an auto-default button; with both properties off it does not
    // close the panel that way.
    _btn_close->setAutoDefault(false);
    _btn_close->setDefault(false);
    connect(_btn_close, &QPushButton::clicked, this, &QWidget::hide);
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
    // Without this, the span of an earlier message would cover the first row of the new details.
    // Details that are no array, or an empty one, lead to a message: the offline text when
    // offline, else the caller's empty_message.
    _table->clearSpans();
    if (details.is_array() && !details.empty()) {
        order_table::fill_bet_detail_rows(_table, details);
    } else {
        bet_detail_dialog::_show_table_message(_table,
                                               offline ? bet_detail_dialog::OFFLINE_TABLE_MESSAGE : empty_message);
    }
    // The rows were replaced, so a hover index from the previous bet no longer fits; -1 stands for
    // no row.
    if (_hover) _hover->set_hover_row(-1);
}

void BetDetailDialog::set_network_available(bool available) {
    if (available) {
        _offline_hint->hide();
        _offline_hint->clear();
    } else {
        _offline_hint->setText(bet_detail_dialog::_OFFLINE_TIP);
        _offline_hint->show();
    }
}
