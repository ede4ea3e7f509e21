// The base of the client's pop-up dialogs: a frameless tool window with a
// white card, centred on the main window and kept on its screen, dragged by
// any free area, closed only by its "×" or Esc. FramelessResizeMixin adds
// edge resizing and dragging by a header strip for the panels that want it.
#pragma once

#include <QDialog>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QSize>
#include <functional>
#include <optional>
#include <utility>

class QAbstractButton;
class QKeyEvent;
class QMouseEvent;
class QPushButton;
class QSinglePointEvent;
class QTimer;
class QVBoxLayout;
class QWindow;
class FloatingPanel;

namespace floating_panel {

inline constexpr int _EDGE_GRIP = 12;
inline constexpr int _EDGE_LEFT = 1;
inline constexpr int _EDGE_RIGHT = 2;
inline constexpr int _EDGE_TOP = 4;
inline constexpr int _EDGE_BOTTOM = 8;

// Whether a Qt object still exists. Only a guarded pointer can tell a
// deleted object; a raw pointer is taken as alive when it is not null.
template <class T>
bool _qt_obj_alive(const QPointer<T>& p) {
    return !p.isNull();
}
inline bool _qt_obj_alive(const QObject* obj) { return obj != nullptr; }

// Global position of a mouse event in whole pixels.
QPoint _mouse_event_global_pos(const QSinglePointEvent* event);

// Keeps a window's frame inside its screen's available area; with
// `clamp_size` the window is first shrunk to fit.
void clamp_frame_to_screen(QWidget* widget, bool clamp_size = false);

// Native transient-parent binding of tool windows, and the tear-down of
// their native windows.
void _bind_window_transient_parent(QWidget* child, QWidget* parent);
void _clear_window_transient_parent(QWidget* child);
// Unbinds, hides and destroys the native window; the widget lives on.
void _release_native_tool_window(QWidget* widget);
// Once per widget: stops its centring timer, unbinds, hides, destroys the
// native window. Marks the widget with the property `_tool_window_destroyed`.
void _destroy_tool_window(QWidget* widget);

Qt::Edges _edges_to_qt(int edges);

// The panels' button rule for buttons that come after a panel showed (the
// row cells a reply builds): a button is polished just before it first
// shows, and this application-wide filter sees its focus-in before the
// button does, so no button of a panel ever becomes a hidden default.
// Installed once per process by the first panel. Never consumes an event.
class _LateButtonFilter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* obj, QEvent* event) override;
};

// Hides the topmost visible panel on a press outside it, when that panel
// allows it (none does by default). Never consumes an event.
class _OutsideClickFilter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* obj, QEvent* event) override;
    static bool _busy;
};

}  // namespace floating_panel

class FloatingPanel : public QDialog {
    Q_OBJECT
public:
    explicit FloatingPanel(QWidget* parent = nullptr);
    ~FloatingPanel() override;

    // The main-window anchor that child panels get as their parent.
    QWidget* app_anchor() const;

    // The most recently shown panel that is still visible.
    static FloatingPanel* topmost_visible();
    static void _prune_instances();
    static void _ensure_outside_filter();
    static void _remove_outside_filter();
    static void _ensure_late_button_filter();
    // Unbinds and destroys the native windows of every panel and top-level
    // window. Runs on aboutToQuit and whenever the main window closes.
    static void _on_application_quit();

    virtual bool _contains_global_point(const QPoint& global_pos) const;
    QWidget* _resolve_anchor(QWidget* anchor = nullptr) const;
    void _fit_content_size();
    void refresh_centered_geometry();
    void _apply_frame_size();
    void _center_on_anchor(QWidget* anchor = nullptr, bool fit = true);
    void _schedule_deferred_centered_geometry();
    virtual void _deferred_centered_geometry();
    virtual void _run_deferred_centered_geometry();
    virtual void show_centered(QWidget* anchor = nullptr);
    void show_centered_with_size(int width, int height, QWidget* anchor = nullptr);

    // Enter presses the focused button; elsewhere it presses this panel's
    // one default button (null: Enter presses nothing). Every button of a
    // panel has Qt's autoDefault off, so no button becomes a hidden default
    // by being focused or by coming first.
    void set_default_button(QPushButton* button);
    // That rule for one button of this panel (autoDefault off, Enter on it
    // presses it); check boxes and radio buttons are left alone.
    void _apply_button_rule(QAbstractButton* button);
    QPushButton* default_button() const;
    void setVisible(bool visible) override;

    // Edge-resize hooks; a panel without FramelessResizeMixin consumes nothing.
    virtual bool _frameless_resize_handle_press(QMouseEvent*, QWidget* = nullptr) { return false; }
    virtual bool _frameless_resize_handle_move(QMouseEvent*) { return false; }
    virtual bool _frameless_resize_handle_release(QMouseEvent*) { return false; }
    virtual bool frameless_resizing() const { return false; }

    // Top-level windows this panel keeps beside itself (edit pop-up, then
    // floaters), torn down with it at quit. Null entries are skipped.
    virtual QList<QWidget*> _owned_tool_windows() const { return {}; }

    // A press outside hides the panel only when this is false.
    bool _block_outside_dismiss = true;

    // Registry and class-wide state; always those of FloatingPanel itself.
    static QList<QPointer<FloatingPanel>> _instances;
    static QPointer<floating_panel::_OutsideClickFilter> _outside_filter;
    static QPointer<floating_panel::_LateButtonFilter> _late_button_filter;
    static bool _quit_hooked;
    static bool _shutting_down;

    QVBoxLayout* _root_layout = nullptr;
    QPointer<QWidget> _anchor;
    std::optional<QPoint> _drag_pos;
    std::optional<std::pair<int, int>> _fixed_frame_size;
    QPointer<QWidget> _pending_center_anchor;
    bool _suppress_deferred_center = false;
    QTimer* _deferred_center_timer = nullptr;
    // True while the deferred pass runs (it processes events while fitting).
    bool _deferred_pass_running = false;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // This panel's own buttons (not those of panels or windows inside it).
    QList<QPushButton*> _own_push_buttons() const;
    // autoDefault off, and Enter on a focused button presses that button.
    void _apply_button_rules();
    QObject* _button_enter_filter = nullptr;
};

class FramelessResizeMixin;

namespace floating_panel {

// Hands mouse events of chosen child widgets to the window, so that the
// edges work where a child covers them.
class _FramelessResizeForwardFilter : public QObject {
    Q_OBJECT
public:
    explicit _FramelessResizeForwardFilter(FramelessResizeMixin* panel);
    bool eventFilter(QObject* obj, QEvent* event) override;
    bool is_watched(const QWidget* w) const { return _watched.contains(w); }
    int watched_count() const { return int(_watched.size()); }
    void add_watched(QWidget* w);
    // Forgets a widget (the filter itself stays installed on it).
    void remove_watched(QWidget* w);

private:
    QPointer<FramelessResizeMixin> _panel;
    // Entries leave when their widget is destroyed.
    QSet<const QObject*> _watched;
};

}  // namespace floating_panel

// Edge-drag resizing and header dragging of a frameless panel. The
// platform's system resize is preferred; where it is refused the resize is
// done by hand with painting off until the button is released.
class FramelessResizeMixin : public FloatingPanel {
    Q_OBJECT
public:
    explicit FramelessResizeMixin(QWidget* parent = nullptr);

    void _init_frameless_resize(int grip = floating_panel::_EDGE_GRIP, QWidget* header = nullptr);
    virtual QList<QWidget*> _frameless_resize_extra_targets() const { return {}; }
    virtual bool _frameless_resize_should_attach(QWidget* widget) const;
    virtual void _frameless_resize_attach_children();
    void _schedule_resize_layout(int delay_ms = 32);
    virtual void _on_resize_layout_deferred();
    virtual int _frameless_resize_hit(const QPoint& local) const;
    static Qt::CursorShape _frameless_resize_cursor(int edges);
    void _frameless_resize_update_hover_cursor(const QPoint& local);
    void _frameless_resize_clear_override_cursor();
    virtual bool _try_native_system_resize(int edges);
    void _frameless_resize_begin(int edges, const QPoint& global_pos);
    void _frameless_resize_apply(const QPoint& global_pos);
    void _frameless_resize_end();
    virtual void _frameless_resize_after(bool was_resizing) { (void)was_resizing; }
    QPoint _event_local_on_panel(QSinglePointEvent* event, QWidget* source = nullptr) const;
    bool _header_button_at(const QPoint& panel_local) const;
    bool _frameless_resize_try_header_drag(QMouseEvent* event, QWidget* source = nullptr);
    bool _frameless_resize_handle_press(QMouseEvent* event, QWidget* source = nullptr) override;
    bool _frameless_resize_handle_move(QMouseEvent* event) override;
    bool _frameless_resize_handle_release(QMouseEvent* event) override;
    bool frameless_resizing() const override { return _frameless_resizing; }

    // Test seam: replaces the platform's system resize (the answer says
    // whether the platform took over the drag). Null restores the platform.
    using SystemResizeFn = std::function<bool(QWindow*, Qt::Edges)>;
    static void set_system_resize_for_tests(SystemResizeFn fn);

    int _frameless_resize_grip = floating_panel::_EDGE_GRIP;
    int _frameless_resize_edge = 0;
    std::optional<std::pair<QRect, QPoint>> _frameless_resize_start;
    QPointer<QWidget> _frameless_resize_header;
    int _frameless_resize_hover_edge = 0;
    bool _frameless_resizing = false;
    bool _frameless_resize_native = false;
    floating_panel::_FramelessResizeForwardFilter* _frameless_resize_filter = nullptr;
    QTimer* _resize_layout_timer = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool _in_header(const QPoint& local) const;
    // A hand-made resize whose release never came (grab lost, window
    // deactivated or hidden) ends here, so the window paints again.
    void _end_lost_hand_resize();
};
