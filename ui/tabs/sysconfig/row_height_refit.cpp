#include "ui/tabs/sysconfig/row_height_refit.h"

#include "ui/tabs/sysconfig/dual_keyword_cell.h"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>

namespace system_config_tab {

_RowHeightRefit::_RowHeightRefit(QTableWidget* table) : QObject(table), _table(table) {
    setObjectName(QStringLiteral("_RowHeightRefit"));
    // Rows scrolled to before the pass came to them get their height first.
    connect(table->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (_running) _measure_view();
    });
}

_RowHeightRefit* _RowHeightRefit::of(const QTableWidget* table) {
    return table ? table->findChild<_RowHeightRefit*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void _RowHeightRefit::start(QTableWidget* table, const std::set<int>& chip_columns) {
    if (!table) return;
    _RowHeightRefit* refit = of(table);
    if (!refit) refit = new _RowHeightRefit(table);
    refit->_columns.insert(chip_columns.begin(), chip_columns.end());
    refit->_next = 0;
    refit->_running = true;
    refit->_measure_view();
    refit->_schedule();
}

int _RowHeightRefit::pending(const QTableWidget* table) {
    const _RowHeightRefit* refit = of(table);
    if (!refit || !refit->_running) return 0;
    return std::max(0, table->rowCount() - refit->_next);
}

void _RowHeightRefit::_measure_row(int row) {
    for (int c : _columns)
        if (auto* cell = qobject_cast<_DualKeywordCell*>(_table->cellWidget(row, c))) cell->_sync_layout_geometry();
}

void _RowHeightRefit::_measure_view() {
    const int rows = _table->rowCount();
    const int height = _table->viewport()->height();
    if (rows == 0 || height <= 0) return;
    // From the first row in view down until the rows, at their new heights,
    // fill the viewport; a few more each side for a small scroll.
    const int top = std::max(0, _table->rowAt(0));
    for (int r = std::max(0, top - _ROWS_BEYOND_VIEW); r < top; ++r) _measure_row(r);
    int beyond = 0;
    for (int r = top; r < rows && beyond < _ROWS_BEYOND_VIEW; ++r) {
        _measure_row(r);
        if (_table->rowViewportPosition(r) >= height) ++beyond;
    }
}

void _RowHeightRefit::_schedule() {
    if (_scheduled) return;
    _scheduled = true;
    QTimer::singleShot(0, this, [this] {
        _scheduled = false;
        _step();
    });
}

void _RowHeightRefit::_step() {
    if (!_running) return;
    QElapsedTimer clock;
    clock.start();
    // At least one row a turn, however slow the machine.
    do {
        if (_next >= _table->rowCount()) break;
        _measure_row(_next++);
    } while (clock.nsecsElapsed() < _TURN_BUDGET_MS * 1000000LL);
    if (_next >= _table->rowCount()) {
        _running = false;
        _columns.clear();
        return;
    }
    _schedule();
}

}  // namespace system_config_tab
