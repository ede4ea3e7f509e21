/*
 * Keeps the ordered items and answers Qt's layout queries from that list. Placement is left to the
 * subclass: setGeometry lets QLayout store the rectangle first, then runs _do_layout for real.
 */
#include "ui/look/item_list_layout.h"

ItemListLayout::ItemListLayout(QWidget* parent, int margin, int h_spacing, int v_spacing)
    : QLayout(parent), _h_spacing(h_spacing), _v_spacing(v_spacing) {
    setContentsMargins(margin, margin, margin, margin);
}

ItemListLayout::~ItemListLayout() {
    while (!_items.isEmpty()) delete _items.takeFirst();
}

void ItemListLayout::addItem(QLayoutItem* item) { _items.append(item); }

int ItemListLayout::count() const { return static_cast<int>(_items.size()); }

// Qt walks a layout by raising the index until it gets null, so an index past the end must give
// null.
QLayoutItem* ItemListLayout::itemAt(int index) const {
    return (index >= 0 && index < count()) ? _items.at(index) : nullptr;
}

QLayoutItem* ItemListLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    return _items.takeAt(index);
}

Qt::Orientations ItemListLayout::expandingDirections() const { return {}; }

bool ItemListLayout::hasHeightForWidth() const { return true; }

void ItemListLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    _do_layout(rect, false);
}
