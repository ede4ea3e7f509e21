#include "ui/tabs/sysconfig/dual_keyword_cell.h"

#include "ui/tabs/sysconfig/global_keywords_hint.h"
#include "ui/tabs/sysconfig/keyword_lists.h"
#include "ui/rules/free_on_worker.h"

#include <QPointer>
#include <QResizeEvent>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace system_config_tab {

_DualKeywordCell::_DualKeywordCell(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    _global_hint = new _GlobalKeywordsHint(this);
    layout->addWidget(_global_hint, 0);
    KeywordChipEditor::Options o;
    o.compact = true;
    _tenant_ed = new KeywordChipEditor(nullptr, o);
    _tenant_ed->setFixedHeight(keyword_chip_editor::COMPACT_BOX_HEIGHT + 2);
    layout->addWidget(_tenant_ed, 0);
}

void _DualKeywordCell::set_keywords(const nlohmann::ordered_json& global_items,
                                    const nlohmann::ordered_json& tenant_items, std::function<void()> on_ready) {
    set_prepared(_prepare_field(tenant_items, global_items, _tenant_ed->preserves_spaces()), std::move(on_ready));
}

void _DualKeywordCell::set_prepared(const PreparedField& lists, std::function<void()> on_ready) {
    // A table's prepared rows go to a worker once filled (free_on_worker):
    // the chips and the grey line keep texts of their own.
    // The grey words show at once: the row gets its height when it is added,
    // not again (moving every row below) when the chips stand.
    _global_hint->set_hint(HintText{free_on_worker::own_copy(lists.hint.html), free_on_worker::own_copy(lists.hint.tip)});
    QPointer<_DualKeywordCell> self(this);
    // The editor drops the callback of a build that a newer call cancelled,
    // so the reserved words always follow the latest call. The tenant's chips
    // stand before them, so a tenant word that is also a default one loads.
    _tenant_ed->set_flat_keywords(free_on_worker::own_copy(lists.tenant), [self, reserved = free_on_worker::own_copy(lists.reserved),
                                                                         on_ready = std::move(on_ready)] {
        if (!self) return;
        self->_tenant_ed->set_reserved_list(reserved);
        self->_sync_layout_geometry();
        if (on_ready) on_ready();
    });
}

QTableWidget* _find_parent_table(QWidget* widget) {
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* t = qobject_cast<QTableWidget*>(w)) return t;
    return nullptr;
}

std::pair<int, int> _table_cell_index(QTableWidget* table, QWidget* cell) {
    if (!table || !cell) return {-1, -1};
    for (int r = 0; r < table->rowCount(); ++r)
        for (int c = 0; c < table->columnCount(); ++c)
            if (table->cellWidget(r, c) == cell) return {r, c};
    return {-1, -1};
}

int _dual_keyword_cell_height(_DualKeywordCell* cell, int width) {
    auto* layout = cell->layout();
    if (!layout) return _TABLE_CHIP_ROW_HEIGHT;
    const QMargins m = layout->contentsMargins();
    // Shown in the cell, whether or not the cell is in view; measured at the
    // width the line gets, not the column's (a line more there once hid the
    // last one under the editor).
    const int hint_h = cell->_global_hint->isVisibleTo(cell) ? cell->_global_hint->_text_height(cell->_hint_width(width)) : 0;
    return m.top() + hint_h + layout->spacing() + cell->_tenant_ed->height() + m.bottom();
}

int _DualKeywordCell::_hint_width(int column_width) const {
    // A table gives a cell widget its column less the grid line.
    auto* self = const_cast<_DualKeywordCell*>(this);
    const QTableWidget* t = _find_parent_table(self);
    int w = column_width - (t && t->showGrid() ? 1 : 0);
    if (const QLayout* l = layout()) w -= l->contentsMargins().left() + l->contentsMargins().right();
    return std::max(1, w);
}

void _DualKeywordCell::_note_cell(int row, int col) {
    _row_hint = row;
    _col_hint = col;
}

std::pair<int, int> _DualKeywordCell::_cell_index(QTableWidget* table) const {
    // Where it was put or last found, unless rows came or went above it since:
    // a table of many rows asks for every row on each re-fit.
    auto* self = const_cast<_DualKeywordCell*>(this);
    if (_row_hint >= 0 && _row_hint < table->rowCount() && table->cellWidget(_row_hint, _col_hint) == self)
        return {_row_hint, _col_hint};
    const auto at = _table_cell_index(table, self);
    _row_hint = at.first;
    _col_hint = at.second;
    return at;
}

int _DualKeywordCell::_measure_width() const {
    auto* self = const_cast<_DualKeywordCell*>(this);
    if (QTableWidget* t = _find_parent_table(self)) {
        const auto [row, col] = _cell_index(t);
        if (col >= 0 && t->columnWidth(col) > 0) return t->columnWidth(col);
    }
    return width() > 0 ? width() : 240;
}

void _DualKeywordCell::_sync_table_row_height() {
    QTableWidget* t = _find_parent_table(this);
    if (!t) return;
    const auto [row, col] = _cell_index(t);
    if (row < 0) return;
    const int w = col >= 0 ? t->columnWidth(col) : _measure_width();
    const int h = std::max(_TABLE_CHIP_ROW_HEIGHT, _dual_keyword_cell_height(this, w));
    if (t->rowHeight(row) != h) t->setRowHeight(row, h);
}

void _DualKeywordCell::_sync_layout_geometry() {
    const int w = _hint_width(_measure_width());
    if (_global_hint->isVisibleTo(this)) _global_hint->setMinimumHeight(_global_hint->_text_height(w));
    _sync_table_row_height();
}

void _DualKeywordCell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only the hint follows here: the table re-fits its rows in one pass after
    // its columns moved, and a row height set by each cell in turn while the
    // table places them would have it place every row again each time.
    if (event->oldSize().width() != event->size().width() && _global_hint->isVisibleTo(this))
        _global_hint->setMinimumHeight(_global_hint->_text_height(_hint_width(_measure_width())));
}

}  // namespace system_config_tab
