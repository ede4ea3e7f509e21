// Esc closes the most recently shown pop-up from anywhere in the application,
// and resting the pointer on a pop-up's "×" shows a small "关闭(Esc)" label
// under it. One application-wide event filter does both.
#pragma once

#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

class QApplication;
class QCoreApplication;
class QEvent;
class QKeyEvent;

namespace popup_close {

inline const QString ESC_CLOSE_HINT = QStringLiteral("关闭(Esc)");
inline constexpr int _HINT_DELAY_MS = 400;

// A widget that sets this dynamic property true and offers a slot or
// invokable `exit_on_escape()` gets the first Esc (the tutorial's
// full-screen video window).
inline constexpr const char* _TUTORIAL_VIDEO_FULLSCREEN = "_tutorial_video_fullscreen";
// Dynamic property set on a widget by its first install_popup_esc.
inline constexpr const char* _POPUP_ESC_INSTALLED = "_popup_esc_installed";

// A "×" push button of a dialog or of the find bar, not a keyword chip's.
bool _is_popup_close_button(const QPushButton* btn);

// Where the hint label of size `hint` goes for a button of height `btn_h`
// whose bottom-right corner is just before `anchor` (global), inside the
// available area `area` of the screen there (nullopt: no screen).
QPoint _hint_position(QSize hint, QPoint anchor, int btn_h, const std::optional<QRect>& area);

class _PopupCloseHintFilter : public QObject {
    Q_OBJECT
public:
    explicit _PopupCloseHintFilter(QObject* parent);
    ~_PopupCloseHintFilter() override;

    // Registers a pop-up; one already visible goes on top of the stack.
    void watch(QWidget* widget);
    void hide_hint();
    void _raise_stack(QWidget* widget);
    void _drop_stack(QWidget* widget);
    // The most recently shown registered pop-up that still exists and is
    // visible, or null. Hidden and destroyed entries at the top are dropped.
    QWidget* top_popup();
    bool _on_escape(QEvent* event);
    bool eventFilter(QObject* obj, QEvent* event) override;

    bool _hint_visible() const;
    QLabel* _ensure_hint();
    void _place(QLabel* hint, QPushButton* btn);
    void _show_hint();

    // Read by tests.
    QPushButton* hint_button() const { return _btn.data(); }
    QLabel* hint_label() const { return _hint.data(); }
    int watched_count() const { return int(_watched.size()); }
    int stack_size() const { return int(_stack.size()); }
    QTimer* dwell_timer() const { return _dwell; }

private:
    QPointer<QPushButton> _btn;
    QPointer<QLabel> _hint;
    // Entries leave when their widget is destroyed, so an address reused by
    // a later widget never matches and the lookup stays small.
    QHash<const QObject*, QPointer<QWidget>> _watched;
    QList<QPointer<QWidget>> _stack;
    QTimer* _dwell = nullptr;
};

// The one filter of the process, or null before the first install.
_PopupCloseHintFilter* hint_filter();

// Creates and installs the filter on `app` (default: the application
// object) once per process.
void ensure_popup_close_support(QCoreApplication* app = nullptr);
// Registers `widget` for Esc closing; later calls for it do nothing.
void install_popup_esc(QWidget* widget);
// Closes one pop-up as Esc does: its enabled, visible "×" is clicked; else a
// modal dialog is rejected; else the widget is hidden.
void close_popup_from_esc(QWidget* widget);

}  // namespace popup_close
