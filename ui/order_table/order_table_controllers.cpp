// The event-filter controllers of the order tables: row hover, edit-row
// hints and the copy menu of the bet data.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTableWidget>
#include <QTimer>

#include "ui/panels/floating_panel.h"
#include "ui/order_table/order_table.h"
#include "ui/rules/plain_tool_tip.h"

using namespace order_table;

namespace {

const QString kHintStyle =
    QStringLiteral("QLabel { background: #111827; color: #ffffff; border-radius: 4px; padding: 4px 8px; }");
const QString kMenuStyle = QStringLiteral(
    "QMenu { background: #ffffff; color: #111827; border: 1px solid #d1d5db; padding: 4px; }"
    "QMenu::item { padding: 6px 22px; background: transparent; }"
    "QMenu::item:selected { background: #eff6ff; }");

// A table still in one piece. While a QWidget is being destroyed its
// children (these controllers among them) still get events, but the
// table's own parts are gone already: its dynamic type is then QWidget.
bool table_alive(const QPointer<QTableWidget>& table) {
    return table && qobject_cast<QTableWidget*>(table.data()) != nullptr;
}

// The hint window of a controller: a parentless tool label that never takes
// focus or mouse input. Its text is shown as plain text whatever it holds.
QLabel* make_hint_label(const QString& text) {
    auto* hint = new QLabel(text);
    hint->setTextFormat(Qt::PlainText);
    hint->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                         Qt::WindowDoesNotAcceptFocus);
    hint->setAttribute(Qt::WA_ShowWithoutActivating, true);
    hint->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    hint->setFont(QApplication::font());
    hint->setStyleSheet(kHintStyle);
    return hint;
}

// Moves the controller's watch to the table's current window, then shows
// the hint above that window.
void show_hint_over(QObject* controller, QLabel* hint, QWidget* panel, QPointer<QWidget>& hint_panel) {
    if (panel && panel != hint_panel.data()) {
        if (hint_panel) hint_panel->removeEventFilter(controller);
        hint_panel = panel;
        panel->installEventFilter(controller);
    }
    hint->show();
    hint->raise();
    if (panel) floating_panel::_bind_window_transient_parent(hint, panel);
}

std::pair<QPoint, QPoint> event_points(QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            auto* me = static_cast<QMouseEvent*>(event);
            return {me->position().toPoint(), me->globalPosition().toPoint()};
        }
        case QEvent::ContextMenu: {
            auto* ce = static_cast<QContextMenuEvent*>(event);
            return {ce->pos(), ce->globalPos()};
        }
        case QEvent::ToolTip: {
            auto* he = static_cast<QHelpEvent*>(event);
            return {he->pos(), he->globalPos()};
        }
        default: return {QPoint(), QCursor::pos()};
    }
}

_BetDataCopyController::MenuExecHook& menu_hook() {
    static _BetDataCopyController::MenuExecHook hook;
    return hook;
}

}  // namespace

// ---- TableRowHoverController ------------------------------------------------

TableRowHoverController::TableRowHoverController(QTableWidget* table, std::optional<int> action_col)
    : QObject(table), _table(table), _action_col(action_col), _viewport(table->viewport()) {
    table->setMouseTracking(true);
    table->viewport()->setMouseTracking(true);
    table->viewport()->installEventFilter(this);
    connect(table, &QObject::destroyed, this, [this] { _detach(); });
}

bool TableRowHoverController::_alive(const QObject* object) const {
    if (!object) return table_alive(_table);
    return object == _viewport.data() ? !_viewport.isNull() : table_alive(_table);
}

void TableRowHoverController::_detach() {
    if (_viewport) _viewport->removeEventFilter(this);
}

void TableRowHoverController::set_hover_row(int row) {
    if (row == _row) return;
    if (!_alive()) return;
    _row = row;
    _set_table_hover_row(_table.data(), row);
    if (!_action_col) return;
    const QString tint = QStringLiteral("background:") + ROW_HOVER_BG + QLatin1Char(';');
    const int rows = _table->rowCount();
    for (int r = 0; r < rows; ++r) {
        QWidget* cell = _table->cellWidget(r, *_action_col);
        if (!cell) continue;
        const QString wanted = r == row ? tint : QString();
        // Re-setting an equal sheet repolishes the cell for nothing.
        if (cell->styleSheet() != wanted) cell->setStyleSheet(wanted);
    }
    if (_viewport) _viewport->update();
}

bool TableRowHoverController::eventFilter(QObject* watched, QEvent* event) {
    if (!_alive() || !_viewport) return false;
    if (watched != _viewport.data()) return false;
    if (event->type() == QEvent::MouseMove) {
        const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
        const QModelIndex index = _table->indexAt(pos);
        set_hover_row(index.isValid() ? index.row() : -1);
        if (!_alive() || !_viewport) return false;
        const bool ibeam =
            _table->property("odds_editable").toBool() && index.isValid() && index.column() == ODDS_COLUMN;
        const Qt::CursorShape wanted = ibeam ? Qt::IBeamCursor : Qt::ArrowCursor;
        if (_viewport->cursor().shape() != wanted) _viewport->setCursor(wanted);
    } else if (event->type() == QEvent::Leave) {
        set_hover_row(-1);
        if (_viewport && _viewport->cursor().shape() != Qt::ArrowCursor) _viewport->setCursor(Qt::ArrowCursor);
    }
    return false;
}

// ---- EditRowHintController --------------------------------------------------

EditRowHintController::EditRowHintController(QTableWidget* table, int action_col)
    : QObject(table), _table(table), _action_col(action_col) {
    _dwell = new QTimer(this);
    _dwell->setSingleShot(true);
    _dwell->setInterval(_COPY_HINT_DELAY_MS);
    connect(_dwell, &QTimer::timeout, this, &EditRowHintController::_show_hint);
    table->viewport()->installEventFilter(this);
    table->installEventFilter(this);
    plain_tool_tip::shows_its_own(table->viewport());
}

EditRowHintController::~EditRowHintController() { delete _hint.data(); }

bool EditRowHintController::_needs_custom() const {
    if (!table_alive(_table)) return false;
    // Qt::Tool holds the Qt::Window bit, so every top-level window passes:
    // the hint replaces the system tooltip on every table that has one.
    return (_table->window()->windowFlags() & (Qt::Tool | Qt::FramelessWindowHint)) != 0;
}

std::optional<QString> EditRowHintController::_text_at(const QPoint& local) const {
    const QModelIndex index = _table->indexAt(local);
    if (!index.isValid() || index.column() == _action_col) return std::nullopt;
    const QTableWidgetItem* item = _table->item(index.row(), index.column());
    if (!item) return std::nullopt;
    const QString tip = plain_tool_tip::plain_of(item->toolTip()).trimmed();
    return tip.isEmpty() ? EDIT_ROW_HINT : tip;
}

bool EditRowHintController::_visible() const { return _hint && _hint->isVisible(); }

void EditRowHintController::_hide() {
    if (_visible()) _hint->hide();
}

void EditRowHintController::_cancel() {
    _row = -1;
    _dwell->stop();
    _hide();
}

QLabel* EditRowHintController::_ensure_hint() {
    if (_hint) return _hint.data();
    QLabel* hint = make_hint_label(EDIT_ROW_HINT);
    hint->setWordWrap(true);
    hint->setMaximumWidth(420);
    _hint = hint;
    return hint;
}

void EditRowHintController::_on_mouse_move(QMouseEvent* event) {
    const QPoint local = event->position().toPoint();
    const QPoint global = event->globalPosition().toPoint();
    if (!_text_at(local)) {
        _cancel();
        return;
    }
    const int row = _table->indexAt(local).row();
    if (row != _row) {
        _hide();
        _row = row;
    }
    // A shown hint stays where it came up while the pointer moves within its row.
    if (_visible()) return;
    _pending_pos = global;
    _dwell->start();
}

void EditRowHintController::_show_hint() {
    if (!table_alive(_table) || !_needs_custom()) return;
    const auto text = _text_at(_table->viewport()->mapFromGlobal(_pending_pos));
    if (!text) return;
    QLabel* hint = _ensure_hint();
    // A wrapping label of a megabyte takes seconds to lay out.
    hint->setText(plain_tool_tip::shown_text(*text));
    hint->adjustSize();
    _place_hint(hint, _pending_pos);
    show_hint_over(this, hint, _table->window(), _hint_panel);
}

bool EditRowHintController::eventFilter(QObject* watched, QEvent* event) {
    if (!table_alive(_table)) return false;
    const QEvent::Type type = event->type();
    if (_hint_panel && watched == _hint_panel.data() && (type == QEvent::Hide || type == QEvent::Close)) {
        _cancel();
        return false;
    }
    QWidget* viewport = _table->viewport();
    if (watched != _table.data() && watched != viewport) return false;
    if (!_needs_custom()) return false;
    if (watched != viewport) return false;
    switch (type) {
        case QEvent::MouseMove: _on_mouse_move(static_cast<QMouseEvent*>(event)); return false;
        case QEvent::Leave:
        case QEvent::Wheel: _cancel(); return false;
        case QEvent::ToolTip: {
            const auto [local, global] = event_points(event);
            if (!_text_at(local)) return false;
            _pending_pos = global;
            _dwell->stop();
            _show_hint();
            return true;
        }
        default: return false;
    }
}

// ---- _BetDataCopyController -------------------------------------------------

_BetDataCopyController::_BetDataCopyController(QTableWidget* table) : QObject(table), _table(table) {
    _dwell = new QTimer(this);
    _dwell->setSingleShot(true);
    _dwell->setInterval(_COPY_HINT_DELAY_MS);
    connect(_dwell, &QTimer::timeout, this, &_BetDataCopyController::_show_hint);
    table->viewport()->setContextMenuPolicy(Qt::PreventContextMenu);
    table->setContextMenuPolicy(Qt::PreventContextMenu);
    table->viewport()->installEventFilter(this);
    table->installEventFilter(this);
}

_BetDataCopyController::~_BetDataCopyController() { delete _hint.data(); }

void _BetDataCopyController::set_menu_exec_hook_for_tests(MenuExecHook hook) { menu_hook() = std::move(hook); }

std::pair<QPoint, QPoint> _BetDataCopyController::_positions(QObject* watched, QEvent* event) const {
    const auto [own, global] = event_points(event);
    if (watched == _table->viewport()) return {own, global};
    return {_table->viewport()->mapFromGlobal(global), global};
}

std::optional<QString> _BetDataCopyController::_bet_text_at(const QPoint& local) const {
    const QModelIndex index = _table->indexAt(local);
    int row = -1;
    if (index.isValid() && index.column() == BET_DATA_COLUMN) {
        row = index.row();
    } else {
        const QHeaderView* header = _table->horizontalHeader();
        const int x0 = header->sectionViewportPosition(BET_DATA_COLUMN);
        const int x1 = x0 + header->sectionSize(BET_DATA_COLUMN);
        if (local.x() < x0 || local.x() >= x1) return std::nullopt;
        row = _table->rowAt(local.y());
    }
    // A message row spans the columns: it has no bet text.
    if (row < 0 || _table->columnSpan(row, 0) > 1) return std::nullopt;
    const QTableWidgetItem* item = _table->item(row, BET_DATA_COLUMN);
    if (!item) return std::nullopt;
    // A cell that shows its text cut copies the whole.
    const QString text = whole_text(item);
    if (text.trimmed().isEmpty()) return std::nullopt;
    return text;
}

bool _BetDataCopyController::_hint_visible() const { return _hint && _hint->isVisible(); }

void _BetDataCopyController::_hide_hint() {
    if (_hint_visible()) _hint->hide();
}

void _BetDataCopyController::_cancel_hint() {
    _hover_row = -1;
    _dwell->stop();
    _hide_hint();
}

QLabel* _BetDataCopyController::_ensure_hint() {
    if (!_hint) _hint = make_hint_label(_COPY_HINT_TEXT);
    return _hint.data();
}

void _BetDataCopyController::_on_mouse_move(QObject* watched, QEvent* event) {
    const auto [local, global] = _positions(watched, event);
    if (!_bet_text_at(local)) {
        _cancel_hint();
        return;
    }
    int row = _table->indexAt(local).row();
    if (row < 0) row = _table->rowAt(local.y());
    if (row != _hover_row) {
        _hide_hint();
        _hover_row = row;
    }
    if (_hint_visible()) return;
    _pending_pos = global;
    _dwell->start();
}

void _BetDataCopyController::_show_hint() {
    if (!table_alive(_table)) return;
    if (!_bet_text_at(_table->viewport()->mapFromGlobal(_pending_pos))) return;
    QLabel* hint = _ensure_hint();
    hint->adjustSize();
    _place_hint(hint, _pending_pos);
    show_hint_over(this, hint, _table->window(), _hint_panel);
}

void _BetDataCopyController::_schedule(QObject* watched, QEvent* event) {
    const auto [local, global] = _positions(watched, event);
    const auto text = _bet_text_at(local);
    if (!text) return;
    const int seq = ++_seq;
    // Opened after the event in hand is handled; a newer request of the same
    // click (release, then context menu) replaces this one.
    QTimer::singleShot(0, this, [this, seq, text = *text, global = global] {
        if (_seq != seq || !table_alive(_table)) return;
        _popup(text, global);
    });
}

void _BetDataCopyController::_popup(const QString& text, const QPoint& global_pos) {
    QMenu menu;
    menu.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    menu.setFont(QApplication::font());
    menu.setStyleSheet(kMenuStyle);
    QAction* copy = menu.addAction(QStringLiteral("复制"));

    // A click into the menu lies outside the panel: the panel must stay open.
    QPointer<FloatingPanel> panel = qobject_cast<FloatingPanel*>(_table->window());
    const bool before = panel ? panel->_block_outside_dismiss : false;
    if (panel) panel->_block_outside_dismiss = true;
    struct Restore {
        QPointer<FloatingPanel>& panel;
        bool before;
        ~Restore() {
            if (panel) panel->_block_outside_dismiss = before;
        }
    } restore{panel, before};

    // Nothing of this controller is touched after the menu: the table may be
    // gone when the nested loop returns.
    QAction* chosen = menu_hook() ? menu_hook()(&menu, global_pos) : menu.exec(global_pos);
    if (chosen && chosen == copy) QApplication::clipboard()->setText(text);
}

bool _BetDataCopyController::eventFilter(QObject* watched, QEvent* event) {
    if (!table_alive(_table)) return false;
    const QEvent::Type type = event->type();
    if (_hint_panel && watched == _hint_panel.data() && (type == QEvent::Hide || type == QEvent::Close)) {
        _cancel_hint();
        return false;
    }
    QWidget* viewport = _table->viewport();
    const bool on_viewport = watched == viewport;
    if (watched != _table.data() && !on_viewport) return false;
    switch (type) {
        case QEvent::MouseMove:
            if (on_viewport) _on_mouse_move(watched, event);
            return false;
        case QEvent::Leave:
        case QEvent::Wheel:
            if (on_viewport) _cancel_hint();
            return false;
        case QEvent::ToolTip: {
            if (!on_viewport) return false;
            const auto [local, global] = _positions(watched, event);
            if (!_bet_text_at(local)) return false;
            _pending_pos = global;
            _dwell->stop();
            _show_hint();
            return true;
        }
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() != Qt::RightButton) return false;
            _hide_hint();
            _schedule(watched, event);
            return false;
        case QEvent::ContextMenu:
            _hide_hint();
            _schedule(watched, event);
            return true;
        default: return false;
    }
}
