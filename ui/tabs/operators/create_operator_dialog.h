// A new operator account of the office: user name and password twice.
#pragma once

#include "services/user_service.h"
#include "ui/panels/floating_panel.h"

#include <functional>

#include <nlohmann/json.hpp>

class QLineEdit;
class QPushButton;

class CreateOperatorDialog : public FloatingPanel {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    using ReplyFn = std::function<void(const Json&)>;

    explicit CreateOperatorDialog(QWidget* parent = nullptr, ReplyFn on_created = {});

    void open_dialog();
    void _on_submit();

    UserService _service;
    ReplyFn _on_created;
    QLineEdit* edit_username = nullptr;
    QLineEdit* edit_password = nullptr;
    QLineEdit* edit_password2 = nullptr;
    QPushButton* _btn_ok = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_close = nullptr;
};
