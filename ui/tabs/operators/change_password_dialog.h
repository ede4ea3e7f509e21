// The signed-in user's own password. A change ends the session: the server
// session is logged out, the local one cleared, and the owner re-logs in.
#pragma once

#include "services/user_service.h"
#include "ui/screen_api/main_tabs.h"
#include "ui/panels/floating_panel.h"

#include <functional>

class QLineEdit;
class QPushButton;

class ChangePasswordDialog : public FloatingPanel, public main_tabs::CornerDialogApi {
    Q_OBJECT
public:
    // `on_session_ending` runs once the change is done, before its notice.
    explicit ChangePasswordDialog(QWidget* parent = nullptr, std::function<void()> on_password_changed = {},
                                  std::function<void()> on_session_ending = {});

    QWidget* widget() override { return this; }
    void open_dialog() override;
    void _on_submit();

    UserService _service;
    std::function<void()> _on_password_changed;
    std::function<void()> _on_session_ending;
    QLineEdit* edit_old = nullptr;
    QLineEdit* edit_new = nullptr;
    QLineEdit* edit_new2 = nullptr;
    QPushButton* _btn_ok = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_close = nullptr;
};
