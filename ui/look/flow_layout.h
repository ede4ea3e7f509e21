#pragma once
// Wrapping layout for groups of buttons: items at their natural widths, left
// to right, a new row when the next one no longer fits. The owner picks a
// width from intrinsic_width() and asks heightForWidth() for the height.

#include "ui/look/item_list_layout.h"

#include <QRect>
#include <QSize>

class FlowLayout : public ItemListLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int margin = 0, int h_spacing = 4, int v_spacing = 4);

    // Does not reparent: a widget added after installation must already be
    // a child of the host.
    void addWidget(QWidget* widget);
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

    // Width of all items on one row, margins included.
    int intrinsic_width() const;

    int _do_layout(const QRect& rect, bool test_only) const override;
};
