#include "ui/tabs/reconcile/customer_action_cell.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>

#include "ui/rules/slot_guard.h"

#include "ui/order_table/order_table.h"
#include "ui/look/styles.h"

_CustomerActionDelegate::_CustomerActionDelegate(QTableWidget* table, int action_col, Click on_click)
    : PaintedButtonPair(table, action_col, "reconcile", {"detail", "settlement"},
                        [on_click = std::move(on_click)](int row, int button) {
                            if (on_click) on_click(row, static_cast<Button>(button));
                        }) {
    const char* const names[2] = {"reconcileDetailButton", "reconcileSettleButton"};
    const QString texts[2] = {QStringLiteral("详情"), QStringLiteral("结算单")};
    for (int i = 0; i < 2; ++i) {
        auto* b = new QPushButton(texts[i], table);
        b->setObjectName(QString::fromLatin1(names[i]));
        b->setProperty("_styled", true);
        b->setFixedHeight(_BTN_H);
        b->setVisible(false);
        b->setFocusPolicy(Qt::NoFocus);
        _samples[static_cast<std::size_t>(i)] = b;
    }
    // Watched for its showing, which sizes the rows of a fill made while hidden.
    table->installEventFilter(this);
}

QString _CustomerActionDelegate::_button_qss() {
    styles::ButtonOptions opts;
    opts.padding = QStringLiteral("4px 10px");
    const QString button = QStringLiteral("QPushButton");
    return styles::_build_button_qss(QStringLiteral("secondary"), opts)
               .replace(button, button + QStringLiteral("#reconcileDetailButton")) +
           styles::_build_button_qss(QStringLiteral("primary"), opts)
               .replace(button, button + QStringLiteral("#reconcileSettleButton"));
}

bool _CustomerActionDelegate::_has_buttons(const QModelIndex& index) const {
    return index.isValid() && index.siblingAtColumn(0).data(_ID_ROLE).isValid();
}

std::array<QRect, 2> _CustomerActionDelegate::_buttons_in(const QRect& cell) const {
    // The pair sits in the middle of the cell both ways, "详情" first.
    const int w0 = _samples[0]->sizeHint().width();
    const int w1 = _samples[1]->sizeHint().width();
    const int gap = order_table::TABLE_ACTION_BTN_SPACING;
    const int left = cell.left() + (cell.width() - (w0 + gap + w1)) / 2;
    const int top = cell.top() + (cell.height() - _BTN_H) / 2;
    return {QRect(left, top, w0, _BTN_H), QRect(left + w0 + gap, top, w1, _BTN_H)};
}

QSize _CustomerActionDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!_has_buttons(index)) return QStyledItemDelegate::sizeHint(option, index);
    return {_WIDTH, _BTN_H};
}

bool _CustomerActionDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (_table && watched == _table.data()) {
        if (event->type() == QEvent::Show && _rows_pending) {
            // After the show's own layout, which gives the columns their widths.
            QTimer::singleShot(0, _table, [t = _table, col = _col] {
                slot_guard::run("reconcile", "rows", [&] { reconcile_tab::_finalize_customer_action_cells(t, col); });
            });
        }
        // The table itself is watched for its showing only: the base filter
        // takes whatever it watches for an editor of this delegate, and would
        // "commit" and "close" the table on each focus-out or Return.
        return false;
    }
    return PaintedButtonPair::eventFilter(watched, event);
}

namespace {

// The number of lines of a name cell's text when it is sure not to wrap in
// `room` pixels; 0 when only the view's own measure can tell (a break other
// than "\n", an empty line, a line that may not fit).
int plain_line_count(const QTableWidgetItem* item, const QFontMetrics& fm, int room) {
    if (!item) return 0;
    const QString text = item->text();
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\n') || u == 0x85 || u == 0x2028 || u == 0x2029) return 0;
    }
    // No glyph is wider than two line heights: a short line fits unmeasured.
    const int widest = 2 * fm.height();
    int lines = 0;
    for (const QStringView line : QStringView(text).split(u'\n')) {
        if (line.isEmpty()) return 0;
        if (line.size() * widest > room && fm.horizontalAdvance(line.toString()) > room) return 0;
        ++lines;
    }
    return lines;
}

}  // namespace

namespace reconcile_tab {

void _finalize_customer_action_cells(QTableWidget* table, int action_col) {
    if (!table || table->rowCount() == 0 || table->columnSpan(0, 0) > 1) return;
    // A hidden table has no laid-out columns to measure against: its rows are
    // sized when it is shown.
    auto* delegate = qobject_cast<_CustomerActionDelegate*>(table->itemDelegateForColumn(action_col));
    if (delegate) delegate->_rows_pending = !table->isVisible();
    if (!table->isVisible()) return;
    // Every cell but the name is one line of digits and the buttons' cell is
    // of fixed height, so a row's height follows from its name's line count.
    // The view measures one row per line count (and every row whose name might
    // wrap); asking it for each row costs more than the fill itself.
    constexpr int name_col = 1;
    const QFontMetrics fm(table->font());
    // Well inside the cell's text area (padding, focus frame, grid line).
    const int room = table->columnWidth(name_col) - 24;
    std::array<int, 4> height_of_lines{};  // by line count 1 to 3
    QHeaderView* rows = table->verticalHeader();
    for (int r = 0; r < table->rowCount(); ++r) {
        const int lines = plain_line_count(table->item(r, name_col), fm, room);
        const bool known = lines > 0 && lines < static_cast<int>(height_of_lines.size());
        if (known && height_of_lines[static_cast<std::size_t>(lines)] > 0) {
            const int h = height_of_lines[static_cast<std::size_t>(lines)];
            if (rows->sectionSize(r) != h) rows->resizeSection(r, h);
            continue;
        }
        table->resizeRowToContents(r);
        if (known) height_of_lines[static_cast<std::size_t>(lines)] = table->rowHeight(r);
    }
}

}  // namespace reconcile_tab
