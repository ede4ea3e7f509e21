/*
 * Decides which cell widgets of the table stand on screen. Every relayout and every scroll ends in
 * _place_cell_widgets, which gives the widgets near the view their geometry, shows them, and hides
 * those shown last time or added since that are now outside. viewportEvent collects the added
 * ones, so a new widget is dealt with at the next placement.
 */
#include "ui/tabs/sysconfig/keyword_table.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QChildEvent>
#include <QSet>
#include <QPointer>

#include <algorithm>
#include <vector>

namespace system_config_tab {

_KeywordTable::_KeywordTable(int rows, int columns, QWidget* parent) : QTableWidget(rows, columns, parent) {}

bool _KeywordTable::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ChildAdded)
        if (auto* w = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child())) _arrived.append(w);
    return QTableWidget::viewportEvent(event);
}

void _KeywordTable::updateEditorGeometries() {
    // As Qt's own does: a pending relayout first (it comes back here).
    if (!_executing_layout) {
        // The flag stops the recursion: the layout calls this method again, and that inner call
        // goes straight to the placement.
        _executing_layout = true;
        executeDelayedItemsLayout();
        _executing_layout = false;
    }
    _place_cell_widgets();
}

void _KeywordTable::scrollContentsBy(int dx, int dy) {
    QTableWidget::scrollContentsBy(dx, dy);
    _place_cell_widgets();
}

void _KeywordTable::_place_cell_widgets() {
    QSet<QWidget*> shown;
    const int rows = rowCount();
    const int columns = columnCount();
    if (rows > 0 && columns > 0) {
        // No height, nothing in view.
        const int height = viewport()->height();
        // This empty range makes the row loop do nothing when the viewport has no height.
        int first = 0, last = -1;
        if (height > 0) {
            first = std::max(0, rowAt(0));
            last = rowAt(height - 1);
            if (last < 0) last = rows - 1;  // the rows end above the bottom
            // With rows 10 to 20 of 100 in view and one row beyond each edge, rows 9 to 21 are
            // placed.
            first = std::max(0, first - _ROWS_BEYOND_VIEW);
            last = std::min(rows - 1, last + _ROWS_BEYOND_VIEW);
        }
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        auto place = [&](const QModelIndex& index, QWidget* w) {
            option.rect = visualRect(index);
            // An index without a valid rectangle never enters `shown`, so its widget is hidden
            // further down.
            if (!option.rect.isValid()) return;
            // Geometry before show: the cell lays its content out once, at its size.
            if (QAbstractItemDelegate* delegate = itemDelegateForIndex(index))
                delegate->updateEditorGeometry(w, option, index);
            else
                w->setGeometry(option.rect);
            if (w->isHidden()) w->show();
            shown.insert(w);
        };
        for (int r = first; r <= last; ++r)
            for (int c = 0; c < columns; ++c) {
                const QModelIndex index = model()->index(r, c);
                if (QWidget* w = indexWidget(index)) place(index, w);
            }
        // The widget being typed in stays where Qt would have it, in view or not.
        if (QWidget* focus = QApplication::focusWidget(); focus && viewport()->isAncestorOf(focus)) {
            QWidget* holder = focus;
            while (holder->parentWidget() != viewport()) holder = holder->parentWidget();
            // Climbing from the focus gave the viewport's direct child. All rows are searched only
            // if the loop above did not place it; the inner break leaves the columns, and `shown`
            // then ends the row loop.
            for (int r = 0; r < rows && !shown.contains(holder); ++r)
                for (int c = 0; c < columns; ++c) {
                    const QModelIndex index = model()->index(r, c);
                    if (indexWidget(index) == holder) {
                        place(index, holder);
                        break;
                    }
                }
        }
    }
    // Everything else that stood or came in is out of view.
    std::vector<QPointer<QWidget>> out;
    for (const QPointer<QWidget>& w : std::as_const(_placed))
        if (w && !shown.contains(w)) out.push_back(w);
    for (const QPointer<QWidget>& w : std::as_const(_arrived))
        if (w && !shown.contains(w)) out.push_back(w);
    _arrived.clear();
    _placed.clear();
    for (QWidget* w : std::as_const(shown)) _placed.append(w);
    // Both lists are already renewed when hiding starts. A widget deleted meanwhile reads as null,
    // and one that has left the viewport is not touched.
    for (const QPointer<QWidget>& w : out)
        if (w && w->parentWidget() == viewport() && !w->isHidden()) w->hide();
}

}  // namespace system_config_tab
