#include "ui/slot_guard.h"
#include "ui/tabs/reconcile/customer_action_cell.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <iostream>

#include "ui/styles.h"
#include "ui/order_table/order_table.h"

namespace {

// A slot must not let an error out: report it and keep the screen usable.
void guarded(const std::function<void()>& fn, const char* what) {
    if (fn) slot_guard::run("reconcile", what, fn);
}

}  // namespace

_CustomerActionCell::_CustomerActionCell(QTableWidget* table, int row, std::function<void()> on_detail,
                                         std::function<void()> on_settle, QWidget* parent)
    : QWidget(parent), _table(table), _row(row) {
    setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto* buttons = new QWidget(this);
    buttons->setAutoFillBackground(false);
    auto* row_layout = new QHBoxLayout(buttons);
    row_layout->setContentsMargins(4, 0, 4, 0);
    row_layout->setSpacing(order_table::TABLE_ACTION_BTN_SPACING);
    row_layout->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);

    // The colours come from the table's style sheet (_button_qss): one sheet
    // for every button of the table instead of one per button.
    auto styled = [](QPushButton* b, const char* name) {
        b->setObjectName(QString::fromLatin1(name));
        b->setCursor(Qt::PointingHandCursor);
        b->setProperty("_styled", true);
    };
    btn_detail = new QPushButton(QStringLiteral("详情"), buttons);
    styled(btn_detail, "reconcileDetailButton");
    btn_detail->setFixedHeight(_BTN_H);
    connect(btn_detail, &QPushButton::clicked, this, [fn = std::move(on_detail)] { guarded(fn, "detail"); });

    btn_settle = new QPushButton(QStringLiteral("结算单"), buttons);
    styled(btn_settle, "reconcileSettleButton");
    btn_settle->setFixedHeight(_BTN_H);
    connect(btn_settle, &QPushButton::clicked, this, [fn = std::move(on_settle)] { guarded(fn, "settlement"); });

    row_layout->addWidget(btn_detail);
    row_layout->addWidget(btn_settle);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buttons, 0, Qt::AlignCenter);
}

QString _CustomerActionCell::_button_qss() {
    styles::ButtonOptions opts;
    opts.padding = QStringLiteral("4px 10px");
    const QString button = QStringLiteral("QPushButton");
    return styles::_build_button_qss(QStringLiteral("secondary"), opts)
               .replace(button, button + QStringLiteral("#reconcileDetailButton")) +
           styles::_build_button_qss(QStringLiteral("primary"), opts)
               .replace(button, button + QStringLiteral("#reconcileSettleButton"));
}

int _CustomerActionCell::_row_height() const {
    if (_row < 0 || !_table) return _BTN_H;
    return std::max(_table->rowHeight(_row), _BTN_H);
}

QSize _CustomerActionCell::sizeHint() const {
    return {_WIDTH, _row_height()};
}

QSize _CustomerActionCell::minimumSizeHint() const {
    return sizeHint();
}

void _CustomerActionCell::sync_height() {
    updateGeometry();
}

void _CustomerActionCell::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QTimer::singleShot(0, this, [this] { sync_height(); });
}

namespace reconcile_tab {

void _finalize_customer_action_cells(QTableWidget* table, int action_col) {
    if (!table || table->rowCount() == 0 || table->columnSpan(0, 0) > 1) return;
    // The row sizing below reports every row it changes; this pass covers
    // them all, so the nested passes (one per row, each over every row) are
    // skipped.
    static const char* const kBusy = "_finalizing_action_cells";
    if (table->property(kBusy).toBool()) return;
    table->setProperty(kBusy, true);
    struct Done {
        QTableWidget* t;
        ~Done() { t->setProperty(kBusy, false); }
    } done{table};
    table->resizeRowsToContents();
    for (int r = 0; r < table->rowCount(); ++r)
        if (auto* cell = qobject_cast<_CustomerActionCell*>(table->cellWidget(r, action_col))) cell->sync_height();
    // Protected in the view: reached through its meta-object.
    QMetaObject::invokeMethod(table, "updateGeometries", Qt::DirectConnection);
}

}  // namespace reconcile_tab
