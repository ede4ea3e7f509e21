/*
 * Keeps a stack of shown pop-ups, fed by the Show, Hide and Close events that one application
 * event filter sees, and closes the top one on Esc. install_popup_esc is the way in: it creates
 * the filter on first use and hands it the widget to watch. An Esc press goes through _on_escape
 * and top_popup to close_popup_from_esc. The same filter starts a dwell timer when the pointer is
 * over a "×", and its timeout places and shows the hint label.
 */
#include "ui/rules/popup_close.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace popup_close {

namespace {

// Turns null when the application object deletes the filter, so later calls find no filter instead
// of a dangling pointer.
QPointer<_PopupCloseHintFilter> g_hint_filter;

const QString kHintQss =
    QStringLiteral("QLabel { background: #111827; color: #ffffff; border-radius: 4px; padding: 4px 8px; }");

// The meta-object knows only slots, signals and invokables, so a plain member function of that
// name is not found (-1).
bool offers_exit_on_escape(const QWidget* w) {
    return w->metaObject()->indexOfMethod("exit_on_escape()") >= 0;
}

}  // namespace

// The chip's name is tested before the walk, since a chip may sit inside a dialog that would
// accept it. The walk also crosses window borders: a "×" in a plain widget whose parent chain
// reaches a dialog counts.
bool _is_popup_close_button(const QPushButton* btn) {
    if (!btn) return false;
    if (btn->text() != QStringLiteral("\u00d7")) return false;
    if (btn->objectName() == QLatin1String("keywordChipRemove")) return false;
    for (const QWidget* w = btn; w; w = w->parentWidget()) {
        if (w->objectName() == QLatin1String("contentFindBar")) return true;
        if (qobject_cast<const QDialog*>(w)) return true;
    }
    return false;
}

QPoint _hint_position(QSize hint, QPoint anchor, int btn_h, const std::optional<QRect>& area) {
    const int w = hint.width();
    const int h = hint.height();
    int x = anchor.x() - w;
    int y = anchor.y() + 6;
    if (area) {
        if (x < area->left()) x = area->left();
        if (x + w > area->right()) x = area->right() - w;
        // Flips the hint above the button when it does not fit below. With a hint 80x24, anchor
        // (1000, 1030), button height 20 and an area ending at y 1039, y starts at 1036; 1036 + 24
        // passes 1039, so y becomes 1030 - 20 - 24 - 6 = 980.
        if (y + h > area->bottom()) y = anchor.y() - btn_h - h - 6;
        y = std::max(area->top(), y);
    }
    return {x, y};
}

// ---- filter ----------------------------------------------------------------

_PopupCloseHintFilter::_PopupCloseHintFilter(QObject* parent) : QObject(parent) {
    _dwell = new QTimer(this);
    _dwell->setSingleShot(true);
    _dwell->setInterval(_HINT_DELAY_MS);
    connect(_dwell, &QTimer::timeout, this, &_PopupCloseHintFilter::_show_hint);
}

_PopupCloseHintFilter::~_PopupCloseHintFilter() {
    // The label is a window of its own; it can only be deleted while the
    // application object still exists.
    if (_hint && QCoreApplication::instance()) delete _hint.data();
}

void _PopupCloseHintFilter::watch(QWidget* widget) {
    if (!widget || _watched.contains(widget)) return;
    _watched.insert(widget, widget);
    // By the time destroyed is emitted the QPointers to the widget are already null, so its stack
    // entry is found by being null, and `gone` serves only as a hash key.
    connect(widget, &QObject::destroyed, this, [this](QObject* gone) {
        _watched.remove(gone);
        _stack.removeIf([](const QPointer<QWidget>& p) { return p.isNull(); });
    });
    // A widget already visible has had its Show event, so nothing else would put it on the stack.
    if (widget->isVisible()) _raise_stack(widget);
}

void _PopupCloseHintFilter::hide_hint() {
    _dwell->stop();
    _btn = nullptr;
    if (_hint) _hint->hide();
}

// Dropping first keeps a widget on the stack at most once: with A, B on it, showing A again gives
// B, A, and Esc closes A first.
void _PopupCloseHintFilter::_raise_stack(QWidget* widget) {
    _drop_stack(widget);
    _stack.append(widget);
}

void _PopupCloseHintFilter::_drop_stack(QWidget* widget) {
    _stack.removeIf([widget](const QPointer<QWidget>& p) { return p.data() == widget; });
}

// Each pass returns or shortens the stack, so the loop ends. A hidden widget dropped here comes
// back with its next Show, as _watched still holds it.
QWidget* _PopupCloseHintFilter::top_popup() {
    while (!_stack.isEmpty()) {
        QWidget* w = _stack.last().data();
        if (w && w->isVisible()) return w;
        _stack.removeLast();
    }
    return nullptr;
}

bool _PopupCloseHintFilter::_on_escape(QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape) return false;
    // A held Esc repeats; without this one long press would close pop-up after pop-up.
    if (key->isAutoRepeat()) return false;
    if (key->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier)) return false;
    // An open menu or combo box list handles its own Esc.
    if (QApplication::activePopupWidget()) return false;
    const auto tops = QApplication::topLevelWidgets();
    for (QWidget* w : tops) {
        if (!w->property(_TUTORIAL_VIDEO_FULLSCREEN).toBool() || !w->isVisible()) continue;
        if (!offers_exit_on_escape(w)) continue;
        // The call runs at once and may delete windows, so the loop returns right after it instead
        // of going on through `tops`.
        QMetaObject::invokeMethod(w, "exit_on_escape", Qt::DirectConnection);
        return true;
    }
    QWidget* top = top_popup();
    if (!top) return false;
    close_popup_from_esc(top);
    return true;
}

// Returns true only for an Esc that was acted on; other events still reach their receiver. Hide
// matters twice: a pop-up's takes it off the stack, a close button's takes the hint down.
bool _PopupCloseHintFilter::eventFilter(QObject* obj, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress && _on_escape(event)) return true;
    if (type == QEvent::Show || type == QEvent::Hide || type == QEvent::Close) {
        auto it = _watched.constFind(obj);
        if (it != _watched.constEnd() && it.value()) {
            if (type == QEvent::Show)
                _raise_stack(it.value());
            else
                _drop_stack(it.value());
        }
    }
    if (type != QEvent::Enter && type != QEvent::Leave && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonPress && type != QEvent::Hide)
        return false;
    auto* btn = qobject_cast<QPushButton*>(obj);
    if (!btn || !_is_popup_close_button(btn)) return false;
    if (type == QEvent::Enter || type == QEvent::MouseMove) {
        // Until the hint shows, each move restarts the timer, so the pointer has to rest for the
        // full delay. Once it shows, moves over the same button leave it alone.
        if (!(btn == _btn && _hint_visible())) {
            _btn = btn;
            _dwell->start();
        }
        return false;
    }
    if (btn == _btn) hide_hint();
    return false;
}

bool _PopupCloseHintFilter::_hint_visible() const { return _hint && _hint->isVisible(); }

// Built on first need and without a parent, which is why the destructor deletes it. The flags keep
// it from taking focus or activation from the pop-up, or mouse events from what lies under it.
QLabel* _PopupCloseHintFilter::_ensure_hint() {
    if (_hint) return _hint;
    auto* label = new QLabel(ESC_CLOSE_HINT);
    label->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus);
    label->setAttribute(Qt::WA_ShowWithoutActivating, true);
    label->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) label->setFont(QApplication::font());
    label->setStyleSheet(kHintQss);
    _hint = label;
    return label;
}

void _PopupCloseHintFilter::_place(QLabel* hint, QPushButton* btn) {
    hint->adjustSize();
    const QPoint anchor = btn->mapToGlobal(QPoint(btn->width(), btn->height()));
    // No screen contains the anchor when the button's corner lies off every screen; the primary
    // one stands in.
    QScreen* screen = QGuiApplication::screenAt(anchor);
    if (!screen) screen = QGuiApplication::primaryScreen();
    std::optional<QRect> area;
    if (screen) area = screen->availableGeometry();
    hint->move(_hint_position(hint->size(), anchor, btn->height(), area));
}

// The button may have been destroyed, hidden or given another text during the delay, so it is
// checked again.
void _PopupCloseHintFilter::_show_hint() {
    QPushButton* btn = _btn.data();
    if (!btn || !btn->isVisible()) return;
    if (!_is_popup_close_button(btn)) return;
    QLabel* hint = _ensure_hint();
    _place(hint, btn);
    hint->show();
    hint->raise();
}

// ---- module functions ------------------------------------------------------

_PopupCloseHintFilter* hint_filter() { return g_hint_filter.data(); }

void ensure_popup_close_support(QCoreApplication* app) {
    if (!app) app = QCoreApplication::instance();
    if (!app || g_hint_filter) return;
    g_hint_filter = new _PopupCloseHintFilter(app);
    app->installEventFilter(g_hint_filter);
}

void install_popup_esc(QWidget* widget) {
    if (!widget || widget->property(_POPUP_ESC_INSTALLED).toBool()) return;
    widget->setProperty(_POPUP_ESC_INSTALLED, true);
    ensure_popup_close_support();
    if (g_hint_filter) g_hint_filter->watch(widget);
}

// The hint goes first, since the button it belongs to may vanish with the pop-up. After click()
// the function returns without touching `widget`, which the click's handlers may have deleted.
void close_popup_from_esc(QWidget* widget) {
    if (g_hint_filter) g_hint_filter->hide_hint();
    if (!widget) return;
    const auto buttons = widget->findChildren<QPushButton*>();
    for (QPushButton* b : buttons) {
        if (_is_popup_close_button(b) && b->isEnabled() && b->isVisible()) {
            b->click();
            return;
        }
    }
    if (auto* dlg = qobject_cast<QDialog*>(widget); dlg && dlg->isModal()) {
        dlg->reject();
        return;
    }
    widget->hide();
}

}  // namespace popup_close
