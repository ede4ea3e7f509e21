// The administrator's wipe-login password: set on the server, or cleared so
// that a new one can be set. A login with it clears the office's data; the
// dialog itself only stores and clears the password.
#pragma once

#include "ui/panels/floating_panel.h"

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

class WipeLoginPasswordDialog : public FloatingPanel {
    Q_OBJECT
public:
    using Callback = std::function<void()>;

    explicit WipeLoginPasswordDialog(QWidget* parent = nullptr, Callback on_saved = {}, Callback on_cleared = {},
                                     Callback on_reset_abandoned = {});

    // Asks the server whether a password is set, then shows the matching mode.
    void open_dialog();

    void _apply_mode(bool already_set);
    void _save();
    void _clear();

    Callback _on_saved;
    Callback _on_cleared;
    Callback _on_reset_abandoned;
    bool _awaiting_reset = false;
    bool _saving = false;

    QWidget* _form_wrap = nullptr;
    QLineEdit* edit_password = nullptr;
    QLineEdit* edit_password2 = nullptr;
    QLabel* _set_hint = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_clear = nullptr;
    QPushButton* btn_save = nullptr;
    QPushButton* btn_close = nullptr;

protected:
    void hideEvent(QHideEvent* event) override;
};
