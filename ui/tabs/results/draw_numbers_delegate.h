// The numbers column of the draw history, painted: six balls, "+", the
// special ball, each with its zodiac under it, or "—" without numbers. No
// widget per cell: a page of fifty draws would spend its time building,
// polishing and freeing eight hundred of them.
#pragma once

#include "ui/tabs/results/draw_history_widgets.h"

#include <QRect>
#include <QStyledItemDelegate>

#include <vector>

class DrawNumbersDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The cell's items (draw_history_widgets::WinningItems), on its table item.
    static constexpr int _ITEMS_ROLE = Qt::UserRole + 1;

    using QStyledItemDelegate::QStyledItemDelegate;

    // Where the parts of a cell of `count` items go in `area` (the cell's text
    // area): the balls (number, then zodiac under it) and the "+" before the
    // seventh, laid out as the row of widgets this replaces did.
    struct Layout {
        std::vector<QRect> balls;
        std::vector<QRect> zodiacs;
        QRect plus;  // empty with fewer than seven items
    };
    static Layout _layout(const QRect& area, int count);
    // The text area of a cell, where the balls are centred.
    QRect _area(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
