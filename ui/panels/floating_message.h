// The client's message panels: the self-hiding tip, the confirm and
// parse-retry questions, the blocking alert and the sign-up notice.
#pragma once

#include "ui/panels/floating_panel.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QFrame;
class QHideEvent;
class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace floating_message {

struct KindStyle {
    QString accent;
    QString background;
    QString title;  // default title
};
// "info", "success", "warning", "error".
const std::map<QString, KindStyle>& _KIND_STYLES();
// The row of `kind`; a kind not in the table is "info".
const KindStyle& _kind_style(const QString& kind);

inline constexpr int _TIP_AUTO_MS = 2000;

// What a panel shows of a message: a server message of any length shows its
// start and how long it is, as a long tool tip does (a word-wrapped megabyte
// would hold the window for seconds).
QString shown_message(const QString& message);

// Test seam for the blocking panels: called with each panel once its modal
// loop runs, so a test can read it and answer by clicking. Null: no hook.
using ModalHook = std::function<void(QDialog*)>;
void set_modal_hook_for_tests(ModalHook hook);
// Runs `dialog` modally (through the hook when one is set).
void _run_modal(QDialog* dialog);

}  // namespace floating_message

// Non-modal notice that does not take the focus and hides by itself.
class FloatingTip : public QDialog {
    Q_OBJECT
public:
    explicit FloatingTip(QWidget* parent = nullptr);

    // Empty title: the kind's default. No duration: 2000 ms; 0 or less:
    // stays until closed or replaced.
    void show_tip(QWidget* anchor, const QString& kind, const QString& title, const QString& message,
                  std::optional<int> duration_ms = std::nullopt);
    // The same as a standing notice: it stays (0 or less) until closed or
    // shown again with other words, sits at the top of the window, and
    // neither replaces the tip on screen nor is replaced by a tip.
    void show_standing(QWidget* anchor, const QString& kind, const QString& title, const QString& message,
                       int duration_ms = 0);
    // An outcome the clerk must read (an order's, a write's "结果未知"): it
    // stays (0 or less) until closed, a tip shows beside it without removing
    // it, and only the next outcome of the same `slot` takes its place.
    // Outcomes of other slots stay too, one below the other.
    void show_outcome(QWidget* anchor, const QString& slot, const QString& kind, const QString& title,
                      const QString& message, int duration_ms = 0);
    void _build(const QString& kind, const QString& title, const QString& message);
    void _center_on_window(QWidget* win);
    // Centred near the top of `win`, clear of a centred tip.
    void _place_at_top(QWidget* win);

    // The tip on screen, if any.
    static QPointer<FloatingTip> _active;
    // The standing notice on screen, if any.
    static QPointer<FloatingTip> _standing;
    // The outcomes on screen, oldest first.
    static std::vector<QPointer<FloatingTip>> _outcomes;
    // The outcome of `slot` on screen, or null.
    static FloatingTip* _outcome_of(const QString& slot);
    // The slot of an outcome; empty for a tip or a notice.
    QString _outcome_slot;
    // The window the outcomes were placed on.
    QPointer<QWidget> _anchor;

    QTimer* _timer = nullptr;
    QFrame* _floating_surface = nullptr;
    QVBoxLayout* _floating_root_layout = nullptr;
    // The built content (read by tests).
    QPointer<QLabel> _title_label;
    QPointer<QLabel> _message_label;
    QPointer<QPushButton> _close_button;

protected:
    // Clears the active slot; a tip that has hidden is deleted (nothing
    // refers to it any more).
    void hideEvent(QHideEvent* event) override;
};

class FloatingConfirm : public FloatingPanel {
    Q_OBJECT
public:
    explicit FloatingConfirm(QWidget* parent = nullptr);
    void _build(const QString& title, const QString& message);
    void _accept();
    void _reject();
    // True only when the user pressed "确定".
    static bool ask(QWidget* parent, const QString& title, const QString& message);

    bool _accepted = false;
};

class FloatingParseRetryDialog : public FloatingPanel {
    Q_OBJECT
public:
    explicit FloatingParseRetryDialog(QWidget* parent = nullptr);
    void _build(const QString& title, const QString& message);
    void _choose_now();
    void _choose_later();
    // "retry_now" or "retry_later".
    static QString ask(QWidget* parent, const QString& title, const QString& message);

    QString _choice = QStringLiteral("retry_later");
};

// Blocking one-button notice, with an optional button that opens a link.
class FloatingAlert : public FloatingPanel {
    Q_OBJECT
public:
    using FloatingPanel::FloatingPanel;
    static void show_blocking(QWidget* parent, const QString& title, const QString& message,
                              const std::optional<QString>& link_url = std::nullopt,
                              const QString& link_label = QStringLiteral("打开链接"));
    void _build(const QString& title, const QString& message);
    // Browser, then the desktop's opener, then the clipboard with the
    // caption "链接已复制" on the link button for 1500 ms.
    void _open_link();

    std::optional<QString> _link_url;
    QString _link_label = QStringLiteral("打开链接");
    QPointer<QPushButton> _btn_link;
};

// The login information of a sign-up: copied with one click, never shown
// again once closed.
class FloatingRegisterSuccessDialog : public FloatingPanel {
    Q_OBJECT
public:
    using ForgotPassword = std::function<void(FloatingRegisterSuccessDialog*)>;
    explicit FloatingRegisterSuccessDialog(QWidget* parent = nullptr);
    static void show_blocking(QWidget* parent, const QString& title, const QString& message,
                              ForgotPassword on_forgot_password = {});
    void _build(const QString& title, const QString& message);
    void _click_forgot(bool _checked = false);
    void _copy_all();

    QString _copy_text;
    QPointer<QPushButton> _btn_copy;
    ForgotPassword _on_forgot_password;
};
