// The painted "改" / "×" buttons of the draw history: where they are and a
// real mouse click on one.
#pragma once

#include <QTableWidget>
#include <QTest>

#include "ui/tabs/results/draw_action_delegate.h"

namespace testsupport {

inline DrawActionDelegate* draw_actions(QTableWidget* t) {
    return t ? qobject_cast<DrawActionDelegate*>(t->itemDelegateForColumn(3)) : nullptr;
}

// The button's rectangle in the viewport (scrolled into view); empty when the row does not exist.
inline QRect draw_action_button(QTableWidget* t, int row, DrawActionDelegate::Button button) {
    DrawActionDelegate* d = draw_actions(t);
    if (!d || row < 0 || row >= t->rowCount()) return {};
    t->scrollTo(t->model()->index(row, 3));
    return d->_button_rect(row, button);
}

// Presses and releases the left button in the middle of the button; false when the row has none.
inline bool click_draw_action(QTableWidget* t, int row, DrawActionDelegate::Button button) {
    const QRect r = draw_action_button(t, row, button);
    if (r.isEmpty()) return false;
    QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    return true;
}

}  // namespace testsupport
