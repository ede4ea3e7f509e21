/*
 * Centres a spinner over a line of text in an opaque white widget that starts hidden; start() and
 * stop() switch the ring and the visibility together.
 */
#include "ui/tabs/settlement/settlement_loading_overlay.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/tabs/settlement/settlement_data.h"

using namespace customer_settlement_dialog;

_SettlementLoadingOverlay::_SettlementLoadingOverlay(QWidget* parent) : QWidget(parent) {
    // A QWidget subclass paints its style sheet background only with this attribute; without it
    // the widgets underneath would show through.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("background: #ffffff;"));
    _spinner = new _LoadingSpinner(nullptr, _LOADING_SPINNER_SIZE);
    _lbl = new QLabel(QStringLiteral("结算单加载中，请稍候…"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout();
    auto* column = new QVBoxLayout();
    outer->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
    row->addStretch(1);
    row->addLayout(column);
    row->addStretch(1);
    column->setSpacing(8);
    column->setAlignment(Qt::AlignCenter);
    // The ring was made without a parent; this column already hangs in the outer layout, so adding
    // it makes the overlay its owner.
    column->addWidget(_spinner, 0, Qt::AlignHCenter);
    _lbl->setAlignment(Qt::AlignCenter);
    _lbl->setStyleSheet(_LOADING_TEXT_STYLE);
    column->addWidget(_lbl, 0, Qt::AlignHCenter);
    hide();
}

void _SettlementLoadingOverlay::start() {
    _spinner->start();
    show();
    raise();
}

void _SettlementLoadingOverlay::stop() {
    _spinner->stop();
    hide();
}
