#include "ui/order_table/painted_button_pair.h"

#include "ui/rules/slot_guard.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTableWidget>

PaintedButtonPair::PaintedButtonPair(QTableWidget* table, int action_col, const char* screen,
                                     std::array<const char*, 2> actions, Click on_click)
    : QStyledItemDelegate(table),
      _table(table),
      _col(action_col),
      _screen(screen),
      _actions(actions),
      _on_click(std::move(on_click)) {
    table->setItemDelegateForColumn(action_col, this);
    table->viewport()->setMouseTracking(true);
    table->viewport()->installEventFilter(this);
    // A refill replaces the rows under a held or hovered button.
    QAbstractItemModel* model = table->model();
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { _forget_rows(); });
    connect(model, &QAbstractItemModel::modelReset, this, [this] { _forget_rows(); });
}

QRect PaintedButtonPair::_pair_rect(int row, int button) const {
    if (!_table || row < 0 || row >= _table->rowCount() || button < 0 || button > 1) return {};
    const QModelIndex index = _table->model()->index(row, _col);
    if (!_has_buttons(index)) return {};
    return _buttons_in(_table->visualRect(index))[static_cast<std::size_t>(button)];
}

void PaintedButtonPair::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The row's own background (alternate or selected colour) first.
    QStyledItemDelegate::paint(painter, option, index);
    if (!_has_buttons(index)) return;
    const auto rects = _buttons_in(option.rect);
    for (std::size_t i = 0; i < 2; ++i) {
        QPushButton* sample = _samples[i];
        if (!sample) continue;
        QStyleOptionButton opt;
        opt.initFrom(sample);
        opt.rect = rects[i];
        opt.text = sample->text();
        opt.state = QStyle::State_Enabled;
        const Hit here{index.row(), static_cast<int>(i)};
        const bool down = _pressed == here && _hover == here;
        opt.state |= down ? QStyle::State_Sunken : QStyle::State_Raised;
        if (_hover == here) opt.state |= QStyle::State_MouseOver;
        painter->save();
        painter->setClipRect(option.rect);
        painter->setFont(sample->font());
        sample->style()->drawControl(QStyle::CE_PushButton, &opt, painter, sample);
        painter->restore();
    }
}

PaintedButtonPair::Hit PaintedButtonPair::_hit_at(const QPoint& pos) const {
    if (!_table) return {};
    const QModelIndex index = _table->indexAt(pos);
    if (index.column() != _col || !_has_buttons(index)) return {};
    const auto rects = _buttons_in(_table->visualRect(index));
    for (int i = 0; i < 2; ++i)
        if (rects[static_cast<std::size_t>(i)].contains(pos)) return {index.row(), i};
    return {};
}

void PaintedButtonPair::_repaint_row(int row) const {
    if (!_table || row < 0) return;
    _table->viewport()->update(_table->visualRect(_table->model()->index(row, _col)));
}

void PaintedButtonPair::_set_hover(const Hit& hit) {
    if (hit == _hover) return;
    const int before = _hover.row;
    _hover = hit;
    _repaint_row(before);
    _repaint_row(hit.row);
    if (!_table) return;
    if (hit.valid())
        _table->viewport()->setCursor(Qt::PointingHandCursor);
    else
        _table->viewport()->unsetCursor();
}

void PaintedButtonPair::_forget_rows() {
    // State only: this also runs while the table is being destroyed. The
    // next mouse move sets hover and cursor again; a refill repaints anyway.
    _pressed = {};
    _hover = {};
}

bool PaintedButtonPair::eventFilter(QObject* watched, QEvent* event) {
    if (!_table || watched != _table->viewport()) return QStyledItemDelegate::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseMove: {
            auto* me = static_cast<QMouseEvent*>(event);
            const Hit hit = _hit_at(me->position().toPoint());
            if (_pressed.valid() && !(hit == _pressed) && _hover == _pressed) _repaint_row(_pressed.row);
            _set_hover(hit);
            return false;
        }
        case QEvent::Leave: _set_hover({}); return false;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() != Qt::LeftButton) return false;
            const Hit hit = _hit_at(me->position().toPoint());
            if (!hit.valid()) return false;
            // The button takes the press: the row's selection stays as it was.
            _pressed = hit;
            _set_hover(hit);
            _repaint_row(hit.row);
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() != Qt::LeftButton || !_pressed.valid()) return false;
            const Hit was = _pressed;
            _pressed = {};
            _repaint_row(was.row);
            if (_hit_at(me->position().toPoint()) == was && _on_click) {
                // Called now, while the row is the one clicked; the slot reads that row at once.
                const Click click = _on_click;
                slot_guard::run(_screen, _actions[static_cast<std::size_t>(was.button)],
                                [&] { click(was.row, was.button); });
            }
            return true;
        }
        default: return false;
    }
}
