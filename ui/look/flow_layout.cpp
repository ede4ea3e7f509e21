/*
 * Arranges items in rows, with one routine, _do_layout, both measuring and placing, so the
 * reported height matches the real arrangement. heightForWidth runs it as a dry run, the inherited
 * setGeometry runs it for real, and sizeHint feeds it the one-row width, capped at the current
 * width once there is one.
 */
#include "ui/look/flow_layout.h"

#include <QWidgetItem>
#include <algorithm>

FlowLayout::FlowLayout(QWidget* parent, int margin, int h_spacing, int v_spacing)
    : ItemListLayout(parent, margin, h_spacing, v_spacing) {}

void FlowLayout::addWidget(QWidget* widget) { addItem(new QWidgetItem(widget)); }

int FlowLayout::heightForWidth(int width) const {
    return _do_layout(QRect(0, 0, std::max(width, 1), 0), true);
}

int FlowLayout::intrinsic_width() const {
    const QMargins m = contentsMargins();
    int w = m.left() + m.right();
    if (_items.isEmpty()) return w;
    for (const QLayoutItem* item : _items) w += item->sizeHint().width();
    return w + _h_spacing * (count() - 1);
}

QSize FlowLayout::sizeHint() const {
    int w = intrinsic_width();
    const QRect g = geometry();
    if (g.width() > 0) w = std::min(w, g.width());
    return {w, heightForWidth(w)};
}

QSize FlowLayout::minimumSize() const { return sizeHint(); }

int FlowLayout::_do_layout(const QRect& rect, bool test_only) const {
    const QMargins m = contentsMargins();
    const QRect eff = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = eff.x();
    int y = eff.y();
    int row_h = 0;
    const int max_w = std::max(eff.width(), 1);
    for (QLayoutItem* item : _items) {
        const QSize hint = item->sizeHint();
        const int w = hint.width();
        const int h = hint.height();
        // The first item of a row is placed even when it is wider than the row. With width 100, no
        // margins, spacing 4 and items 40 wide, the third would start at 88 and end at 128, so it
        // wraps.
        if (x > eff.x() && x + w > eff.x() + max_w) {
            x = eff.x();
            y = y + row_h + _v_spacing;
            row_h = 0;
        }
        if (!test_only) item->setGeometry(QRect(QPoint(x, y), QSize(w, h)));
        x = x + w + _h_spacing;
        row_h = std::max(row_h, h);
    }
    return y + row_h - rect.y() + m.bottom();
}
