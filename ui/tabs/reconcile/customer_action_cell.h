// The "操作" cell of the reconciliation customer tables: "详情" and "结算单"
// painted centred in the cell, which a two-line name makes taller than the
// buttons, and clicked by position. No widget per row: a day of thousands of
// customers refills in time linear in its rows.
#pragma once

#include <QSize>

#include "ui/order_table/painted_button_pair.h"

class _CustomerActionDelegate : public PaintedButtonPair {
    Q_OBJECT
public:
    static constexpr int _BTN_H = 28;
    static constexpr int _WIDTH = 168;
    // The row's customer, on the item of its first column; a row without
    // them (the empty-table row) has no buttons. The action column has no item.
    static constexpr int _ID_ROLE = Qt::UserRole + 1;
    static constexpr int _NAME_ROLE = Qt::UserRole + 2;
    static constexpr int _DATE_ROLE = Qt::UserRole + 3;

    enum Button { Detail = 0, Settle = 1 };
    using Click = std::function<void(int row, Button button)>;

    // Paints column `action_col` of `table` and reports clicks on its buttons.
    _CustomerActionDelegate(QTableWidget* table, int action_col, Click on_click);

    // The buttons' looks ("secondary" and "primary" of style_button, padding
    // "4px 10px"), for the style sheet of the table that holds the cells.
    static QString _button_qss();

    // Where a row's button is painted, in viewport coordinates; empty for a
    // row without buttons.
    QRect _button_rect(int row, Button button) const { return _pair_rect(row, button); }

    // The rows of the last fill wait for the table to be shown to be sized.
    bool _rows_pending = false;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    bool _has_buttons(const QModelIndex& index) const override;
    std::array<QRect, 2> _buttons_in(const QRect& cell) const override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

namespace reconcile_tab {
// Sizes the rows of a filled customer table to their contents.
void _finalize_customer_action_cells(QTableWidget* table, int action_col = 7);
}  // namespace reconcile_tab
