/*
 * Sizes frameless tool panels, centres them over an anchor window, lets the user drag or resize
 * them, and hides the newest one on a press outside it unless it blocks that. Showing a panel
 * enters it in a shared list, installs a press filter on the application and starts a zero-delay
 * timer, whose timeout does the final centring. Hiding takes the panel out again, and the filter
 * goes when no visible panel is left. The resizing subclass stays passive until
 * _init_frameless_resize has run; it then tries the system's resize first and falls back to
 * grabbing the mouse. A shared shutdown flag silences filters and centring during clean-up.
 */
#include "ui/panels/floating_panel.h"

#include "ui/rules/popup_close.h"
#include "ui/look/styles.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHash>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

namespace floating_panel {

namespace {

// Qt's default maximum widget size; a maximum below it means that someone has set one.
constexpr int kNoMaximum = 16777215;
// Dynamic property that marks a widget whose window has been torn down, so that
// _destroy_tool_window does its work once per widget.
constexpr const char* kToolWindowDestroyed = "_tool_window_destroyed";

// Set when the application itself quits (aboutToQuit): the clean-up state
// then stays for good. A clean-up for a closing main window is undone one
// event-loop turn later, so the next main window's panels centre again.
bool g_app_quitting = false;

// The press the outside filter handled last: a press that propagates from a
// child to its parents reaches the application filter once per receiver.
const QEvent* g_last_press = nullptr;
// Kept beside the address because a later event may be created at the same address; only the pair
// identifies a press.
quint64 g_last_press_time = 0;

}  // namespace

// True while the filter handles a press. Hiding a panel can run other handlers, and a press
// delivered from inside them must not start a second dismissal.
bool _OutsideClickFilter::_busy = false;

QPoint _mouse_event_global_pos(const QSinglePointEvent* event) { return event->globalPosition().toPoint(); }

// Moves the frame into the available area of its screen, after shrinking it if clamp_size is set.
// With an area 1920 wide starting at 0, right() is 1919, so a frame 400 wide gets at most x = 1919
// - 400 + 1 = 1520. The left and top limits are applied last: a frame larger than the area keeps
// its top-left corner in view and runs over on the right or bottom.
void clamp_frame_to_screen(QWidget* widget, bool clamp_size) {
    if (!widget) return;
    QScreen* screen = widget->screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    QRect frame = widget->frameGeometry();
    int w = std::max(1, frame.width());
    int h = std::max(1, frame.height());
    if (clamp_size) {
        w = std::min(w, area.width());
        h = std::min(h, area.height());
        if (w != frame.width() || h != frame.height()) {
            // resize() takes the size without the window frame, so the frame's share is subtracted
            // first.
            const int dw = frame.width() - widget->width();
            const int dh = frame.height() - widget->height();
            widget->resize(w - dw, h - dh);
            frame = widget->frameGeometry();
        }
    }
    const int x = std::max(area.left(), std::min(frame.x(), area.right() - w + 1));
    const int y = std::max(area.top(), std::min(frame.y(), area.bottom() - h + 1));
    if (widget->pos() != QPoint(x, y)) widget->move(x, y);
}

// Keeps child above parent at the window-system level. Both need a native window, which a widget
// normally gets when it is first shown; before that the call does nothing.
void _bind_window_transient_parent(QWidget* child, QWidget* parent) {
    if (FloatingPanel::_shutting_down) return;
    if (!child || !parent || child == parent) return;
    QWindow* parent_window = parent->windowHandle();
    QWindow* child_window = child->windowHandle();
    if (!parent_window || !child_window) return;
    child_window->setTransientParent(parent_window);
}

void _clear_window_transient_parent(QWidget* child) {
    if (!_qt_obj_alive(child)) return;
    QWindow* handle = child->windowHandle();
    if (!handle) return;
    if (handle->transientParent()) handle->setTransientParent(nullptr);
}

// Hides the widget and frees its native window, but leaves no mark, so unlike _destroy_tool_window
// it can be repeated after the widget has been shown again.
void _release_native_tool_window(QWidget* widget) {
    if (!_qt_obj_alive(widget)) return;
    QPointer<QWidget> guard(widget);
    _clear_window_transient_parent(widget);
    if (widget->isVisible()) widget->hide();
    // Hiding runs event handlers that may delete the widget, so it must not be touched before this
    // check.
    if (!guard) return;
    QPointer<QWindow> handle(widget->windowHandle());
    if (handle) handle->destroy();
}

// Final teardown of one window during clean-up. The mark is set before anything else, so a nested
// call caused by hiding returns at once.
void _destroy_tool_window(QWidget* widget) {
    if (!_qt_obj_alive(widget)) return;
    if (widget->property(kToolWindowDestroyed).toBool()) return;
    widget->setProperty(kToolWindowDestroyed, true);
    QPointer<QWidget> guard(widget);
    // A centring pass still waiting would otherwise run on a window that is being taken down.
    if (auto* panel = qobject_cast<FloatingPanel*>(widget); panel && panel->_deferred_center_timer)
        panel->_deferred_center_timer->stop();
    QPointer<QWindow> handle(widget->windowHandle());
    if (handle) handle->setTransientParent(nullptr);
    if (widget->isVisible()) widget->hide();
    if (guard && handle) handle->destroy();
}

Qt::Edges _edges_to_qt(int edges) {
    Qt::Edges out;
    if (edges & _EDGE_LEFT) out |= Qt::LeftEdge;
    if (edges & _EDGE_RIGHT) out |= Qt::RightEdge;
    if (edges & _EDGE_TOP) out |= Qt::TopEdge;
    if (edges & _EDGE_BOTTOM) out |= Qt::BottomEdge;
    return out;
}

// Gives the button rule to buttons added after their panel was shown. Such a button is noticed
// when it is polished, moved to another parent or focused; window() is looked up at that moment,
// because it may have joined the panel only then. The event itself is never consumed.
bool _LateButtonFilter::eventFilter(QObject* obj, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::Polish && type != QEvent::FocusIn && type != QEvent::ParentChange) return false;
    if (FloatingPanel::_shutting_down || !obj || !obj->isWidgetType()) return false;
    auto* button = qobject_cast<QAbstractButton*>(obj);
    if (!button) return false;
    if (auto* panel = qobject_cast<FloatingPanel*>(button->window())) panel->_apply_button_rule(button);
    return false;
}

// Dismisses the topmost panel on a press outside it. It returns false on all paths, so the press
// still reaches the widget under the mouse.
bool _OutsideClickFilter::eventFilter(QObject* obj, QEvent* event) {
    if (FloatingPanel::_shutting_down || !obj) return false;
    if (event->type() != QEvent::MouseButtonPress) return false;
    if (_busy) return false;
    auto* press = static_cast<QMouseEvent*>(event);
    if (press == g_last_press && press->timestamp() == g_last_press_time) return false;
    g_last_press = press;
    g_last_press_time = press->timestamp();
    _busy = true;
    // Clears _busy on each way out below, including the early returns.
    struct Reset {
        ~Reset() { _OutsideClickFilter::_busy = false; }
    } reset;
    FloatingPanel* top = FloatingPanel::topmost_visible();
    if (!top) return false;
    // A blocking panel on top also protects the panels under it: the search does not go on to the
    // next one.
    if (top->_block_outside_dismiss) return false;
    if (!top->_contains_global_point(_mouse_event_global_pos(press))) top->hide();
    return false;
}

// ---- forward filter --------------------------------------------------------

_FramelessResizeForwardFilter::_FramelessResizeForwardFilter(FramelessResizeMixin* panel)
    : QObject(panel), _panel(panel) {}

// Records a widget that carries this filter. The set holds bare addresses, so the entry is dropped
// on destruction; otherwise a new widget at the same address would pass for watched and never get
// the filter.
void _FramelessResizeForwardFilter::add_watched(QWidget* w) {
    if (!w || _watched.contains(w)) return;
    _watched.insert(w);
    connect(w, &QObject::destroyed, this, [this](QObject* gone) { _watched.remove(gone); });
}

void _FramelessResizeForwardFilter::remove_watched(QWidget* w) {
    if (!w || !_watched.remove(w)) return;
    disconnect(w, &QObject::destroyed, this, nullptr);
}

// Lets presses, moves and releases on child widgets drive the panel's resize and header drag.
// Returning true keeps the event from the child, which happens only when the panel has used it.
bool _FramelessResizeForwardFilter::eventFilter(QObject* obj, QEvent* event) {
    FramelessResizeMixin* panel = _panel.data();
    if (!panel || !panel->isVisible()) return false;
    QWidget* source = obj->isWidgetType() ? static_cast<QWidget*>(obj) : nullptr;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        return panel->_frameless_resize_handle_press(static_cast<QMouseEvent*>(event), source);
    case QEvent::MouseMove: {
        auto* move = static_cast<QMouseEvent*>(event);
        if (panel->_frameless_resize_handle_move(move)) return true;
        const QPoint gpos = _mouse_event_global_pos(move);
        // While a button is held, moves arrive from outside the panel too; the hover cursor is not
        // worked out for those.
        if (!panel->frameGeometry().contains(gpos)) return false;
        panel->_frameless_resize_update_hover_cursor(panel->mapFromGlobal(gpos));
        return false;
    }
    case QEvent::MouseButtonRelease:
        return panel->_frameless_resize_handle_release(static_cast<QMouseEvent*>(event));
    default:
        return false;
    }
}

}  // namespace floating_panel

using namespace floating_panel;

// ---- FloatingPanel ---------------------------------------------------------

QList<QPointer<FloatingPanel>> FloatingPanel::_instances;
// The application owns both filters; the guarded pointers become null when it deletes them.
QPointer<_OutsideClickFilter> FloatingPanel::_outside_filter;
QPointer<_LateButtonFilter> FloatingPanel::_late_button_filter;
// The aboutToQuit connection is made once, although the outside filter is installed and removed
// many times.
bool FloatingPanel::_quit_hooked = false;
// While true, the filters, the transient binding and the deferred centring return at once, and no
// new outside filter is installed.
bool FloatingPanel::_shutting_down = false;

// Builds the shell and the centring timer. The timer has to exist before the first show, because
// showEvent starts it.
FloatingPanel::FloatingPanel(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    styles::FloatingOptions shell;
    shell.variant = QStringLiteral("panel");
    _root_layout = styles::init_floating_dialog_shell(this, shell).second;
    _anchor = parent;
    _deferred_center_timer = new QTimer(this);
    _deferred_center_timer->setSingleShot(true);
    connect(_deferred_center_timer, &QTimer::timeout, this, [this] { _run_deferred_centered_geometry(); });
    popup_close::ensure_popup_close_support();
    popup_close::install_popup_esc(this);
    _ensure_late_button_filter();
}

// The guarded pointers to this panel are not yet null while this body runs, so its own entry is
// matched by address as well.
FloatingPanel::~FloatingPanel() {
    _instances.removeIf([this](const QPointer<FloatingPanel>& p) { return p.data() == this || p.isNull(); });
}

QWidget* FloatingPanel::app_anchor() const { return _anchor ? _anchor.data() : parentWidget(); }

// The list is in order of showing, so the search from the end finds the panel shown last. Null
// when none is visible.
FloatingPanel* FloatingPanel::topmost_visible() {
    _prune_instances();
    for (auto it = _instances.crbegin(); it != _instances.crend(); ++it) {
        FloatingPanel* p = it->data();
        if (p && p->isVisible()) return p;
    }
    return nullptr;
}

void FloatingPanel::_prune_instances() {
    _instances.removeIf([](const QPointer<FloatingPanel>& p) { return p.isNull(); });
}

// Called on each show, since the filter is removed whenever the last visible panel goes. Does
// nothing without an application object or during shutdown.
void FloatingPanel::_ensure_outside_filter() {
    if (_shutting_down) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    if (!_quit_hooked) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] {
            g_app_quitting = true;
            FloatingPanel::_on_application_quit();
        });
        _quit_hooked = true;
    }
    if (!_outside_filter) {
        _outside_filter = new _OutsideClickFilter(app);
        app->installEventFilter(_outside_filter);
    }
}

// Installed by the first panel and, unlike the outside filter, kept for the life of the
// application.
void FloatingPanel::_ensure_late_button_filter() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || _late_button_filter) return;
    _late_button_filter = new _LateButtonFilter(app);
    app->installEventFilter(_late_button_filter);
}

void FloatingPanel::_remove_outside_filter() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !_outside_filter) {
        _outside_filter = nullptr;
        return;
    }
    app->removeEventFilter(_outside_filter);
    // It may be inside its own eventFilter right now: delete it later.
    _outside_filter->deleteLater();
    _outside_filter = nullptr;
}

// Takes all collected windows down in an order that puts owned windows before windows without an
// owner. The flag goes up first so that nothing reacts to the hiding that follows.
void FloatingPanel::_on_application_quit() {
    _shutting_down = true;
    _remove_outside_filter();

    // Works on a copy, because hiding a panel removes it from _instances.
    QList<QPointer<FloatingPanel>> panels;
    for (const auto& p : std::as_const(_instances))
        if (p) panels.append(p);
    for (const auto& p : std::as_const(panels))
        if (p && p->_deferred_center_timer) p->_deferred_center_timer->stop();

    // Guarded pointers, since tearing down one widget may delete others; `seen` keeps a widget
    // from being listed twice.
    QList<QPointer<QWidget>> widgets;
    QSet<const QWidget*> seen;
    auto add = [&](QWidget* w) {
        if (!w || seen.contains(w)) return;
        seen.insert(w);
        widgets.append(w);
    };
    for (const auto& p : std::as_const(panels)) {
        if (!p) continue;
        add(p.data());
        for (QWidget* owned : p->_owned_tool_windows()) add(owned);
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        const auto tops = QApplication::topLevelWidgets();
        for (QWidget* w : tops)
            if (w && (w->windowFlags() & Qt::Tool)) add(w);
    }

    // Leads from a native window back to its widget, so that a transient parent can be read as an
    // owning widget.
    QHash<const QWindow*, QWidget*> by_handle;
    for (const auto& w : std::as_const(widgets))
        if (w && w->windowHandle()) by_handle.insert(w->windowHandle(), w.data());

    // The owner is the widget behind the transient parent, or else the parent widget if that is in
    // the list. This must be read before the loop below clears the transient links.
    QHash<const QWidget*, QPointer<QWidget>> owners;
    for (const auto& w : std::as_const(widgets)) {
        if (!w || !w->windowHandle()) continue;
        const QWindow* tp = w->windowHandle()->transientParent();
        if (tp && by_handle.contains(tp)) owners.insert(w.data(), by_handle.value(tp));
    }
    for (const auto& w : std::as_const(widgets)) {
        if (!w || owners.contains(w.data())) continue;
        QWidget* parent = w->parentWidget();
        if (parent && seen.contains(parent)) owners.insert(w.data(), parent);
    }

    for (const auto& w : std::as_const(widgets)) _clear_window_transient_parent(w.data());

    QList<QPointer<QWidget>> pending = widgets;
    auto in_pending = [&pending](const QWidget* w) {
        return std::any_of(pending.cbegin(), pending.cend(), [w](const QPointer<QWidget>& p) { return p.data() == w; });
    };
    // Each round takes the widgets whose owner is still waiting; when there are none, it takes all
    // the rest. With panel P and a window T owned by P, round one destroys T, and round two finds
    // no waiting owner and destroys P. `ready` is never empty at the inner loop and its entries
    // leave `pending`, so the loop ends.
    while (!pending.isEmpty()) {
        QList<QPointer<QWidget>> ready;
        for (const auto& w : std::as_const(pending)) {
            const auto owner = owners.value(w.data());
            if (owner && in_pending(owner.data())) ready.append(w);
        }
        if (ready.isEmpty()) ready = pending;
        for (const auto& w : std::as_const(ready)) {
            _destroy_tool_window(w.data());
            // If the widget was deleted meanwhile, its pointer is null and this removes the null
            // entries instead, so none can keep the loop running.
            pending.removeIf([&w](const QPointer<QWidget>& p) { return p.data() == w.data(); });
        }
    }
    _instances.clear();

    if (!g_app_quitting && QCoreApplication::instance()) {
        QTimer::singleShot(0, QCoreApplication::instance(), [] {
            // Asked again here, because the application may have begun to quit during the turn in
            // between.
            if (!g_app_quitting && !QCoreApplication::closingDown()) _shutting_down = false;
        });
    }
}

// A point outside the frame still counts as inside when the widget there descends from the panel,
// such as the open list of one of its combo boxes. Without that walk, picking an entry would
// dismiss the panel.
bool FloatingPanel::_contains_global_point(const QPoint& global_pos) const {
    if (frameGeometry().contains(global_pos)) return true;
    QPointer<QWidget> w = QApplication::widgetAt(global_pos);
    while (w) {
        if (w.data() == this) return true;
        w = w->parentWidget();
    }
    return false;
}

// Order of choice: the given anchor, the stored one, the Qt parent. The result is a top-level
// window, since centring works on its whole frame; null means that there is nothing to centre on.
QWidget* FloatingPanel::_resolve_anchor(QWidget* anchor) const {
    if (anchor) return anchor->window();
    if (_anchor) return _anchor->window();
    if (QWidget* parent = parentWidget()) return parent->window();
    return nullptr;
}

// Settles the width before the height, because word-wrapped text needs its final width to know how
// tall it is. Runs the event loop briefly, so callers must check that the panel still exists
// afterwards.
void FloatingPanel::_fit_content_size() {
    QPointer<FloatingPanel> self(this);
    if (layout()) layout()->activate();
    if (QFrame* surface = styles::floating_surface(this); surface && surface->layout()) surface->layout()->activate();
    if (_root_layout) _root_layout->activate();
    adjustSize();
    // adjustSize() limits a top-level window to two thirds of the screen, so the hints are taken
    // into account separately.
    const int w = std::max({width(), minimumSizeHint().width(), minimumWidth(), sizeHint().width()});
    if (w != width()) resize(w, height());
    adjustSize();
    // Lets pending layout and polish events take effect before the height is read. User input
    // stays queued, so no click can arrive half-way through.
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (!self) return;  // a queued event may have closed and deleted it
    int h = std::max({height(), minimumSizeHint().height(), sizeHint().height()});
    if (minimumHeight() > 0) h = std::max(h, minimumHeight());
    if (width() != w || height() != h) resize(w, h);
}

// Refits and recentres after a content change. Left alone while the user is resizing, or the panel
// would jump away from the mouse.
void FloatingPanel::refresh_centered_geometry() {
    if (!isVisible() || frameless_resizing()) return;
    QPointer<FloatingPanel> self(this);
    _fit_content_size();
    if (!self) return;
    _center_on_anchor(_pending_center_anchor, false);
}

// Applies the requested size within the widget's limits: 300 x 200 asked with a minimum width of
// 360 gives 360 x 200. If the limits contradict each other, the maximum wins, being applied last.
void FloatingPanel::_apply_frame_size() {
    if (!_fixed_frame_size) return;
    int w = std::max(_fixed_frame_size->first, minimumWidth());
    int h = std::max(_fixed_frame_size->second, minimumHeight());
    if (maximumWidth() < kNoMaximum) w = std::min(w, maximumWidth());
    if (maximumHeight() < kNoMaximum) h = std::min(h, maximumHeight());
    if (width() != w || height() != h) resize(w, h);
}

// Centres the frame over the anchor's window and then clamps it to the screen. A window at x =
// 100, 1000 wide, with a panel 400 wide gives 100 + 300 = 400. A panel wider than the window
// starts at the window's left edge, because the offset is never negative.
void FloatingPanel::_center_on_anchor(QWidget* anchor, bool fit) {
    QPointer<QWidget> win = _resolve_anchor(anchor);
    if (!win) return;
    QPointer<FloatingPanel> self(this);
    if (fit) {
        if (_fixed_frame_size)
            _apply_frame_size();
        else
            _fit_content_size();
    }
    // Fitting may have run queued events that deleted either window.
    if (!self || !win) return;
    const QRect a = win->frameGeometry();
    const QRect f = frameGeometry();
    const int x = a.x() + std::max(0, (a.width() - f.width()) / 2);
    const int y = a.y() + std::max(0, (a.height() - f.height()) / 2);
    if (pos() != QPoint(x, y)) move(x, y);
    clamp_frame_to_screen(this);
}

// Starting the single-shot timer again replaces the waiting timeout, so several requests in one
// event-loop turn end in one pass.
void FloatingPanel::_schedule_deferred_centered_geometry() {
    if (_suppress_deferred_center) return;
    _deferred_center_timer->start(0);
}

void FloatingPanel::_deferred_centered_geometry() { _schedule_deferred_centered_geometry(); }

// The pass after show(): by now the layout and the native window are there, which fitting and the
// transient binding depend on.
void FloatingPanel::_run_deferred_centered_geometry() {
    if (_shutting_down) return;
    QPointer<FloatingPanel> self(this);
    _deferred_pass_running = true;
    _apply_frame_size();
    _center_on_anchor(_pending_center_anchor, true);
    if (!self) return;
    _deferred_pass_running = false;
    if (QWidget* win = _resolve_anchor(_pending_center_anchor)) _bind_window_transient_parent(this, win);
    raise();
    if (!isActiveWindow()) activateWindow();
}

// Drops any earlier fixed size before show(), because showEvent and the deferred pass read it to
// choose between fitting and a fixed frame.
void FloatingPanel::show_centered(QWidget* anchor) {
    _fixed_frame_size.reset();
    if (anchor) _anchor = anchor;
    _pending_center_anchor = anchor ? anchor : app_anchor();
    show();
    _schedule_deferred_centered_geometry();
}

// Sets the size before show(), so the panel does not first appear in another one. showEvent skips
// scheduling for a fixed size, hence the explicit call at the end.
void FloatingPanel::show_centered_with_size(int width, int height, QWidget* anchor) {
    _fixed_frame_size = std::make_pair(width, height);
    if (anchor) _anchor = anchor;
    _pending_center_anchor = anchor ? anchor : app_anchor();
    _apply_frame_size();
    show();
    _schedule_deferred_centered_geometry();
}

namespace {

// Enter on the number pad carries the keypad modifier, which is masked out; Ctrl, Shift or Alt
// with Enter does not count.
bool is_enter(const QKeyEvent* key) {
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
           (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Enter on a focused button presses that button, never the panel's default:
// "取消" or "×" with the focus cancels.
class ButtonEnterFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* obj, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !is_enter(static_cast<QKeyEvent*>(event))) return false;
        auto* button = qobject_cast<QAbstractButton*>(obj);
        if (!button) return false;
        if (button->isEnabled() && button->isVisible()) button->click();
        // Consumed even when the button is disabled or hidden; otherwise the key would travel up
        // to the panel and press the default button.
        return true;
    }
};

}  // namespace

// findChildren also returns buttons inside child dialogs; comparing window() leaves those out.
QList<QPushButton*> FloatingPanel::_own_push_buttons() const {
    QList<QPushButton*> out;
    const QList<QPushButton*> all = findChildren<QPushButton*>();
    for (QPushButton* b : all)
        if (b->window() == this) out.append(b);
    return out;
}

// Check boxes and radio buttons are exempt, so Enter on them goes on to the panel. Auto-default is
// turned off because QDialog would otherwise make a focused push button the default.
void FloatingPanel::_apply_button_rule(QAbstractButton* b) {
    if (!b || b->window() != this || qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b)) return;
    if (!_button_enter_filter) _button_enter_filter = new ButtonEnterFilter(this);
    if (auto* push = qobject_cast<QPushButton*>(b)) push->setAutoDefault(false);
    // Installing again is harmless: Qt keeps one entry per filter object.
    b->installEventFilter(_button_enter_filter);
}

void FloatingPanel::_apply_button_rules() {
    // The buttons there now; those that come later get it from _LateButtonFilter.
    for (QAbstractButton* b : findChildren<QAbstractButton*>()) _apply_button_rule(b);
}

// Makes `button` the single default of this panel; null leaves the panel without one, and Enter
// outside a button then does nothing.
void FloatingPanel::set_default_button(QPushButton* button) {
    _apply_button_rules();
    for (QPushButton* b : _own_push_buttons())
        if (b != button) b->setDefault(false);
    if (button) button->setDefault(true);
}

QPushButton* FloatingPanel::default_button() const {
    for (QPushButton* b : _own_push_buttons())
        if (b->isDefault()) return b;
    return nullptr;
}

void FloatingPanel::setVisible(bool visible) {
    // Before QDialog picks the first auto-default button as a hidden default.
    if (visible) _apply_button_rules();
    QDialog::setVisible(visible);
}

// Replaces QDialog's handling of plain Enter; other keys, Esc among them, still go to QDialog.
void FloatingPanel::keyPressEvent(QKeyEvent* event) {
    if (!is_enter(event)) {
        QDialog::keyPressEvent(event);
        return;
    }
    // Enter from anything but a button (which takes its own): the one default button, if any.
    event->accept();
    for (QPushButton* b : _own_push_buttons())
        if (b->isDefault() && b->isVisible()) {
            // A disabled default button swallows Enter; no other button is tried.
            if (b->isEnabled()) b->click();
            return;
        }
}

// Hiding removed the panel from the list, so showing it again appends it at the end and makes it
// the topmost.
void FloatingPanel::showEvent(QShowEvent* event) {
    const bool registered = std::any_of(_instances.cbegin(), _instances.cend(),
                                        [this](const QPointer<FloatingPanel>& p) { return p.data() == this; });
    if (!registered) _instances.append(this);
    _ensure_outside_filter();
    QDialog::showEvent(event);
    if (!frameless_resizing() && !_suppress_deferred_center && !_fixed_frame_size)
        _schedule_deferred_centered_geometry();
}

void FloatingPanel::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // A minimised window gets a hide event but still counts as visible, and so stays registered.
    if (!isVisible())
        _instances.removeIf([this](const QPointer<FloatingPanel>& p) { return p.data() == this; });
    _prune_instances();
    if (!topmost_visible()) _remove_outside_filter();
}

// The panel is still visible here, so it has to leave the list before topmost_visible() is asked,
// or it would find itself.
void FloatingPanel::closeEvent(QCloseEvent* event) {
    _instances.removeIf([this](const QPointer<FloatingPanel>& p) { return p.data() == this; });
    _prune_instances();
    if (!topmost_visible()) _remove_outside_filter();
    QDialog::closeEvent(event);
}

// Resizing has the first claim on a press. Otherwise the distance from the panel's corner is kept:
// pressed at (510, 320) with the panel at (500, 300) gives (10, 20), and a move to (600, 400) puts
// the panel at (590, 380).
void FloatingPanel::mousePressEvent(QMouseEvent* event) {
    if (_frameless_resize_handle_press(event)) return;
    if (event->button() == Qt::LeftButton) _drag_pos = _mouse_event_global_pos(event) - frameGeometry().topLeft();
    QDialog::mousePressEvent(event);
}

void FloatingPanel::mouseMoveEvent(QMouseEvent* event) {
    if (_frameless_resize_handle_move(event)) return;
    if (_drag_pos && (event->buttons() & Qt::LeftButton)) {
        move(_mouse_event_global_pos(event) - *_drag_pos);
        clamp_frame_to_screen(this);
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void FloatingPanel::mouseReleaseEvent(QMouseEvent* event) {
    if (_frameless_resize_handle_release(event)) return;
    _drag_pos.reset();
    QDialog::mouseReleaseEvent(event);
}

// ---- FramelessResizeMixin --------------------------------------------------

namespace {
// When set, called in place of QWindow::startSystemResize; its result decides between the system's
// resize and the hand-made one.
FramelessResizeMixin::SystemResizeFn g_system_resize;
}

void FramelessResizeMixin::set_system_resize_for_tests(SystemResizeFn fn) { g_system_resize = std::move(fn); }

FramelessResizeMixin::FramelessResizeMixin(QWidget* parent) : FloatingPanel(parent) {}

// Switches resizing on: the press, move and release handlers do nothing until the filter made here
// exists. A second call resets the state but keeps the filter and the timer.
void FramelessResizeMixin::_init_frameless_resize(int grip, QWidget* header) {
    _frameless_resize_grip = grip;
    _frameless_resize_edge = 0;
    _frameless_resize_start.reset();
    _frameless_resize_header = header;
    _frameless_resize_hover_edge = 0;
    _frameless_resizing = false;
    _frameless_resize_native = false;
    _drag_pos.reset();
    if (!_frameless_resize_filter) _frameless_resize_filter = new _FramelessResizeForwardFilter(this);
    if (!_resize_layout_timer) {
        _resize_layout_timer = new QTimer(this);
        _resize_layout_timer->setSingleShot(true);
        connect(_resize_layout_timer, &QTimer::timeout, this, [this] { _on_resize_layout_deferred(); });
    }
    setMouseTracking(true);
}

// Picks the widgets whose mouse events are forwarded: direct children, tables, scroll areas and
// scroll-area viewports. Parts directly inside a table are left out, so its viewport and headers
// keep their own mouse handling.
bool FramelessResizeMixin::_frameless_resize_should_attach(QWidget* widget) const {
    if (widget == this) return true;
    QWidget* parent = widget->parentWidget();
    if (qobject_cast<QTableWidget*>(parent)) return false;
    if (qobject_cast<QTableWidget*>(widget) || qobject_cast<QScrollArea*>(widget)) return true;
    if (auto* area = qobject_cast<QScrollArea*>(parent); area && area->viewport() == widget) return true;
    return parent == this;
}

// Can run repeatedly: widgets already watched are skipped. Mouse tracking is needed because the
// hover cursor depends on moves without a pressed button.
void FramelessResizeMixin::_frameless_resize_attach_children() {
    if (!_frameless_resize_filter) return;
    QList<QWidget*> targets{this};
    const auto descendants = findChildren<QWidget*>();
    for (QWidget* w : descendants)
        if (_frameless_resize_should_attach(w)) targets.append(w);
    targets += _frameless_resize_extra_targets();
    QSet<const QWidget*> met;
    for (QWidget* w : std::as_const(targets)) {
        if (!w || met.contains(w)) continue;
        met.insert(w);
        w->setMouseTracking(true);
        if (!_frameless_resize_filter->is_watched(w)) {
            w->installEventFilter(_frameless_resize_filter);
            _frameless_resize_filter->add_watched(w);
        }
    }
}

// Restarts the wait, so the timeout comes only after requests have stopped for the given time.
void FramelessResizeMixin::_schedule_resize_layout(int delay_ms) {
    if (_resize_layout_timer) _resize_layout_timer->start(std::max(1, delay_ms));
}

// Ends the resizing state once sizes have settled. During a system resize the release may never
// reach the panel, so this quiet period is what closes it.
void FramelessResizeMixin::_on_resize_layout_deferred() {
    _frameless_resizing = false;
    _frameless_resize_native = false;
    unsetCursor();
}

// Returns the edge bits at a point, or 0 inside and outside. With a grip of 6 and a width of 400,
// x from 0 to 6 is left and 394 to 400 is right; a point near two edges gets both bits, as at a
// corner. On a panel narrower than two grips, left and top win.
int FramelessResizeMixin::_frameless_resize_hit(const QPoint& local) const {
    const int g = _frameless_resize_grip;
    const int w = width();
    const int h = height();
    const int x = local.x();
    const int y = local.y();
    if (x < 0 || x > w || y < 0 || y > h) return 0;
    int edges = 0;
    if (x <= g)
        edges |= _EDGE_LEFT;
    else if (x >= w - g)
        edges |= _EDGE_RIGHT;
    if (y <= g)
        edges |= _EDGE_TOP;
    else if (y >= h - g)
        edges |= _EDGE_BOTTOM;
    return edges;
}

// Corners are tested before single edges, since a corner also contains the bits of its two sides.
Qt::CursorShape FramelessResizeMixin::_frameless_resize_cursor(int edges) {
    if (edges == (_EDGE_LEFT | _EDGE_TOP) || edges == (_EDGE_RIGHT | _EDGE_BOTTOM)) return Qt::SizeFDiagCursor;
    if (edges == (_EDGE_RIGHT | _EDGE_TOP) || edges == (_EDGE_LEFT | _EDGE_BOTTOM)) return Qt::SizeBDiagCursor;
    if (edges & (_EDGE_LEFT | _EDGE_RIGHT)) return Qt::SizeHorCursor;
    if (edges & (_EDGE_TOP | _EDGE_BOTTOM)) return Qt::SizeVerCursor;
    return Qt::ArrowCursor;
}

void FramelessResizeMixin::_frameless_resize_update_hover_cursor(const QPoint& local) {
    const int edges = _frameless_resize_hit(local);
    // Runs on each move, so the cursor is touched only when the edge changes.
    if (edges == _frameless_resize_hover_edge) return;
    _frameless_resize_hover_edge = edges;
    if (edges != 0)
        setCursor(_frameless_resize_cursor(edges));
    else
        unsetCursor();
}

void FramelessResizeMixin::_frameless_resize_clear_override_cursor() {
    _frameless_resize_hover_edge = 0;
    if (!_frameless_resizing) unsetCursor();
}

// False when there is no native window or the platform cannot start a resize; the caller then
// resizes by hand.
bool FramelessResizeMixin::_try_native_system_resize(int edges) {
    QWindow* handle = windowHandle();
    if (!handle) return false;
    if (g_system_resize) return g_system_resize(handle, _edges_to_qt(edges));
    return handle->startSystemResize(_edges_to_qt(edges));
}

// A system resize leaves _frameless_resize_edge at 0, which is how the other methods tell the two
// kinds apart. The hand-made kind stops painting and grabs the mouse, so it has to be finished by
// _frameless_resize_end, which undoes both.
void FramelessResizeMixin::_frameless_resize_begin(int edges, const QPoint& global_pos) {
    if (_try_native_system_resize(edges)) {
        _frameless_resize_native = true;
        _frameless_resizing = true;
        setCursor(_frameless_resize_cursor(edges));
        return;
    }
    _frameless_resize_native = false;
    _frameless_resize_edge = edges;
    _frameless_resize_start = std::make_pair(frameGeometry(), global_pos);
    _frameless_resizing = true;
    setCursor(_frameless_resize_cursor(edges));
    setUpdatesEnabled(false);
    grabMouse();
}

// Works from the frame and mouse position at the press, not from the last move, so rounding and
// skipped moves do not add up. For the left and top edges position and size change together: x =
// 100, width 400 and dx = 50 give x = 150 and width 350, and the right side stays at 500.
void FramelessResizeMixin::_frameless_resize_apply(const QPoint& global_pos) {
    if (!_frameless_resize_start) return;
    const auto& [orig, start] = *_frameless_resize_start;
    const int dx = global_pos.x() - start.x();
    const int dy = global_pos.y() - start.y();
    int x = orig.x(), y = orig.y(), w = orig.width(), h = orig.height();
    const int e = _frameless_resize_edge;
    const int min_w = minimumWidth();
    const int min_h = minimumHeight();
    if (e & _EDGE_LEFT) {
        const int nw = w - dx;
        if (nw >= min_w) {
            x += dx;
            w = nw;
        }
    }
    if (e & _EDGE_RIGHT) {
        const int nw = w + dx;
        if (nw >= min_w) w = nw;
    }
    if (e & _EDGE_TOP) {
        const int nh = h - dy;
        if (nh >= min_h) {
            y += dy;
            h = nh;
        }
    }
    if (e & _EDGE_BOTTOM) {
        const int nh = h + dy;
        if (nh >= min_h) h = nh;
    }
    setGeometry(x, y, w, h);
}

void FramelessResizeMixin::_frameless_resize_end() {
    // Read before the state is cleared; it tells the code below whether a resize really took
    // place.
    const bool was = _frameless_resizing || _frameless_resize_edge != 0;
    _frameless_resize_edge = 0;
    _frameless_resize_start.reset();
    _frameless_resizing = false;
    _frameless_resize_native = false;
    _frameless_resize_hover_edge = 0;
    _drag_pos.reset();
    unsetCursor();
    releaseMouse();
    setUpdatesEnabled(true);
    // Takes over the size the user chose, or the next deferred pass would set the old fixed size
    // again.
    if (was && _fixed_frame_size) _fixed_frame_size = std::make_pair(width(), height());
    _frameless_resize_after(was);
    _schedule_resize_layout(0);
}

// Covers ends that come without a release, such as hiding or losing activation. A system resize
// has edge 0 and is left to run.
void FramelessResizeMixin::_end_lost_hand_resize() {
    if (_frameless_resize_edge != 0) _frameless_resize_end();
}

// Converts the event position from the receiving child to panel coordinates. A source outside the
// panel's tree, such as a separate window, goes through global coordinates, because mapTo()
// requires an ancestor.
QPoint FramelessResizeMixin::_event_local_on_panel(QSinglePointEvent* event, QWidget* source) const {
    const QPoint p = event->position().toPoint();
    if (!source || source == this) return p;
    if (isAncestorOf(source)) return source->mapTo(this, p);
    return mapFromGlobal(source->mapToGlobal(p));
}

// Walks up from the deepest child, so a press on a label or icon inside a button counts as the
// button too.
bool FramelessResizeMixin::_header_button_at(const QPoint& panel_local) const {
    for (QWidget* w = childAt(panel_local); w && w != this; w = w->parentWidget())
        if (w->inherits("QPushButton")) return true;
    return false;
}

// A header with a parent has to lie inside the panel, as mapTo() requires; one without a parent is
// taken to start at the panel's corner.
bool FramelessResizeMixin::_in_header(const QPoint& local) const {
    QWidget* header = _frameless_resize_header.data();
    if (!header) return false;
    const QPoint origin = header->parentWidget() ? header->mapTo(const_cast<FramelessResizeMixin*>(this), QPoint(0, 0))
                                                 : QPoint(0, 0);
    return QRect(origin, header->size()).contains(local);
}

// Starts a drag only on free header space: buttons keep their clicks and the grip strip keeps
// resizing.
bool FramelessResizeMixin::_frameless_resize_try_header_drag(QMouseEvent* event, QWidget* source) {
    if (!_frameless_resize_header || event->button() != Qt::LeftButton) return false;
    const QPoint p = _event_local_on_panel(event, source);
    if (!_in_header(p)) return false;
    if (_header_button_at(p)) return false;
    if (_frameless_resize_hit(p) != 0) return false;
    _drag_pos = _mouse_event_global_pos(event) - frameGeometry().topLeft();
    event->accept();
    return true;
}

// Edges are tested before the header, so the top strip of a header resizes instead of dragging.
bool FramelessResizeMixin::_frameless_resize_handle_press(QMouseEvent* event, QWidget* source) {
    if (!_frameless_resize_filter) return false;
    if (event->button() != Qt::LeftButton) return false;
    const int edges = _frameless_resize_hit(_event_local_on_panel(event, source));
    if (edges != 0) {
        _frameless_resize_begin(edges, _mouse_event_global_pos(event));
        event->accept();
        return true;
    }
    return _frameless_resize_try_header_drag(event, source);
}

bool FramelessResizeMixin::_frameless_resize_handle_move(QMouseEvent* event) {
    if (!_frameless_resize_filter) return false;
    const QPoint gpos = _mouse_event_global_pos(event);
    const bool left_held = event->buttons() & Qt::LeftButton;
    // A nonzero edge means a hand-made resize; during a system resize the window system moves the
    // edges.
    if (_frameless_resize_edge != 0 && left_held) {
        _frameless_resize_apply(gpos);
        event->accept();
        return true;
    }
    // A move without the button during a hand-made resize: the release was
    // lost (grab taken away, focus moved). End it, or the window stays
    // unpainted and holds the mouse.
    if (_frameless_resize_edge != 0) _frameless_resize_end();
    if (_drag_pos && left_held) {
        move(gpos - *_drag_pos);
        event->accept();
        return true;
    }
    _frameless_resize_update_hover_cursor(mapFromGlobal(gpos));
    return false;
}

bool FramelessResizeMixin::_frameless_resize_handle_release(QMouseEvent* event) {
    if (!_frameless_resize_filter) return false;
    if (event->button() != Qt::LeftButton) return false;
    // Either sign is enough: a system resize has no edge, and a hand-made one held still for a
    // while may have had its flag cleared by the layout timer.
    if (_frameless_resize_edge != 0 || _frameless_resizing) {
        _frameless_resize_end();
        event->accept();
        return true;
    }
    if (_drag_pos) _drag_pos.reset();
    return false;
}

// Attaches on each show, so children built since the last one are watched as well.
void FramelessResizeMixin::showEvent(QShowEvent* event) {
    FloatingPanel::showEvent(event);
    _frameless_resize_attach_children();
}

void FramelessResizeMixin::hideEvent(QHideEvent* event) {
    // Comes first, so that a hidden panel does not keep the mouse grabbed and its updates switched
    // off.
    _end_lost_hand_resize();
    FloatingPanel::hideEvent(event);
}

void FramelessResizeMixin::mousePressEvent(QMouseEvent* event) {
    // With a header set, only the header drags the panel; a left press elsewhere is accepted here
    // and never reaches the base class, which would start a drag from any point.
    if (_frameless_resize_header && event->button() == Qt::LeftButton) {
        const QPoint p = event->position().toPoint();
        if (_frameless_resize_hit(p) != 0 && _frameless_resize_handle_press(event)) return;
        if (_in_header(p)) {
            QWidget* at = childAt(p);
            if (at && at->inherits("QPushButton")) {
                FloatingPanel::mousePressEvent(event);
                return;
            }
            _drag_pos = _mouse_event_global_pos(event) - frameGeometry().topLeft();
            event->accept();
            return;
        }
        event->accept();
        return;
    }
    if (_frameless_resize_handle_press(event)) return;
    FloatingPanel::mousePressEvent(event);
}

void FramelessResizeMixin::mouseMoveEvent(QMouseEvent* event) {
    if (_frameless_resize_handle_move(event)) return;
    FloatingPanel::mouseMoveEvent(event);
}

void FramelessResizeMixin::mouseReleaseEvent(QMouseEvent* event) {
    if (_frameless_resize_handle_release(event)) return;
    FloatingPanel::mouseReleaseEvent(event);
}

void FramelessResizeMixin::resizeEvent(QResizeEvent* event) {
    FloatingPanel::resizeEvent(event);
    // Each size change puts the end of the resizing state off by another 48 ms.
    if (_frameless_resizing || _frameless_resize_native) _schedule_resize_layout(48);
}

void FramelessResizeMixin::changeEvent(QEvent* event) {
    FloatingPanel::changeEvent(event);
    // Another window becoming active can take the release away, so a hand-made resize ends here.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) _end_lost_hand_resize();
}
