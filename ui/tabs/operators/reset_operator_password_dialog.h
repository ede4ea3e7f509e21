// A new login password for one account of the office; the administrator's
// own account also needs its current password.
#pragma once

#include "services/user_service.h"
#include "ui/panels/floating_panel.h"

#include <functional>

#include <nlohmann/json.hpp>

class QLabel;
class QLineEdit;
class QPushButton;

class ResetOperatorPasswordDialog : public FloatingPanel {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    using ReplyFn = std::function<void(const Json&)>;

    explicit ResetOperatorPasswordDialog(QWidget* parent = nullptr, ReplyFn on_reset = {});

    void open_for_user(long long user_id, const QString& username, bool is_admin = false);
    void _focus_next_after_old();
    void _on_submit();

    UserService _service;
    ReplyFn _on_reset;
    long long _user_id = 0;
    QString _username;
    bool _is_admin = false;
    QLabel* _lbl_title = nullptr;
    QLabel* _lbl_hint = nullptr;
    QLabel* _old_row_label = nullptr;
    QLineEdit* edit_old = nullptr;
    QLineEdit* edit_password = nullptr;
    QLineEdit* edit_password2 = nullptr;
    QPushButton* _btn_ok = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_close = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
