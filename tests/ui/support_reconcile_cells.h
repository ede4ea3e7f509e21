// The painted "详情" / "结算单" buttons of a reconciliation customer table:
// where they are and a real mouse click on one.
#pragma once

#include <QTableWidget>
#include <QTest>

#include "ui/tabs/reconcile/customer_action_cell.h"

namespace testsupport {

inline _CustomerActionDelegate* action_delegate(QTableWidget* t) {
    return t ? qobject_cast<_CustomerActionDelegate*>(t->itemDelegateForColumn(7)) : nullptr;
}

// The button's rectangle in the viewport (scrolled into view); empty when the row has none.
inline QRect action_button(QTableWidget* t, int row, _CustomerActionDelegate::Button button) {
    _CustomerActionDelegate* d = action_delegate(t);
    if (!d || row < 0 || row >= t->rowCount()) return {};
    t->scrollTo(t->model()->index(row, 7));
    return d->_button_rect(row, button);
}

// Presses and releases the left button in the middle of the button; false when the row has none.
inline bool click_action(QTableWidget* t, int row, _CustomerActionDelegate::Button button) {
    const QRect r = action_button(t, row, button);
    if (r.isEmpty()) return false;
    QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    return true;
}

}  // namespace testsupport
