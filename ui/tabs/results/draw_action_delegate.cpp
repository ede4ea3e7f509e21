#include "ui/tabs/results/draw_action_delegate.h"

#include "ui/look/styles.h"
#include "ui/order_table/order_table.h"

#include <QPushButton>
#include <QTableWidget>

DrawActionDelegate::DrawActionDelegate(QTableWidget* table, int action_col, Click on_click)
    : PaintedButtonPair(table, action_col, "results", {"edit", "delete"},
                        [on_click = std::move(on_click)](int row, int button) {
                            if (on_click) on_click(row, static_cast<Button>(button));
                        }) {
    const QString texts[2] = {QStringLiteral("改"), QStringLiteral("×")};
    const QString colors[2] = {QStringLiteral("#eab308"), QStringLiteral("#dc2626")};
    for (int i = 0; i < 2; ++i) {
        auto* b = new QPushButton(texts[i], table);
        styles::IconButtonOptions look;
        look.size = order_table::TABLE_ACTION_BTN_SIZE;
        styles::style_icon_button(b, colors[i], look);
        b->setVisible(false);
        b->setFocusPolicy(Qt::NoFocus);
        // Its font comes from the sheet (bold), read by every paint.
        b->ensurePolished();
        _samples[static_cast<std::size_t>(i)] = b;
    }
}

std::array<QRect, 2> DrawActionDelegate::_buttons_in(const QRect& cell) const {
    // The pair in the middle of the whole cell, "改" first.
    const QSize size = order_table::TABLE_ACTION_BTN_SIZE;
    const int gap = order_table::TABLE_ACTION_BTN_SPACING;
    const int left = cell.left() + (cell.width() - (2 * size.width() + gap)) / 2;
    const int top = cell.top() + (cell.height() - size.height()) / 2;
    return {QRect(QPoint(left, top), size), QRect(QPoint(left + size.width() + gap, top), size)};
}
