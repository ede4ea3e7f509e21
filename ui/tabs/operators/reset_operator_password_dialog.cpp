#include "ui/tabs/operators/reset_operator_password_dialog.h"

#include "ui/panels/app_message.h"
#include "ui/tabs/operators/operator_text.h"
#include "ui/tabs/operators/panel_parts.h"

#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

ResetOperatorPasswordDialog::ResetOperatorPasswordDialog(QWidget* parent, ReplyFn on_reset)
    : FloatingPanel(parent), _on_reset(std::move(on_reset)) {
    panel_parts::form_panel_top(this, 380, QStringLiteral("修改密码"), &_lbl_title, &btn_close);

    _lbl_hint = panel_parts::note({}, QStringLiteral("color: #64748b; font-size: 9pt;"));
    _root_layout->addWidget(_lbl_hint);

    auto* form = panel_parts::form();
    _old_row_label = new QLabel(QStringLiteral("原密码"));
    edit_old = panel_parts::password_field();
    edit_password = panel_parts::password_field(QStringLiteral("至少 6 位"));
    edit_password2 = panel_parts::password_field(QStringLiteral("再次输入新密码"));
    form->addRow(_old_row_label, edit_old);
    form->addRow(QStringLiteral("新密码"), edit_password);
    form->addRow(QStringLiteral("确认密码"), edit_password2);
    _root_layout->addLayout(form);

    _btn_ok = panel_parts::footer_button(QStringLiteral("保存"), QStringLiteral("primary"), true, true);
    btn_cancel = panel_parts::form_panel_footer(this, {_btn_ok});

    connect(_btn_ok, &QPushButton::clicked, this, [this] { _on_submit(); });
    // Return in the new fields reaches the default "保存" (one submission);
    // in the old field it must stop there, which a QLineEdit does not do.
    edit_old->installEventFilter(this);
}

bool ResetOperatorPasswordDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_old && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            _focus_next_after_old();
            return true;
        }
    }
    return FloatingPanel::eventFilter(watched, event);
}

void ResetOperatorPasswordDialog::open_for_user(long long user_id, const QString& username, bool is_admin) {
    _user_id = user_id;
    _username = operator_text::trim_user_name(username);
    _is_admin = is_admin;
    _lbl_title->setText(QStringLiteral("修改密码 · ") + _username);
    _lbl_hint->setText(is_admin ? QStringLiteral("修改管理员「") + _username + QStringLiteral("」的登录密码，请先输入原密码。")
                                : QStringLiteral("为操作员「") + _username +
                                      QStringLiteral("」设置新的登录密码，保存后该账号需使用新密码登录。"));
    _old_row_label->setVisible(is_admin);
    edit_old->setVisible(is_admin);
    edit_old->clear();
    edit_password->clear();
    edit_password2->clear();
    show_centered_with_size(400, is_admin ? 300 : 260, parentWidget());
    (is_admin ? edit_old : edit_password)->setFocus();
}

void ResetOperatorPasswordDialog::_focus_next_after_old() { edit_password->setFocus(); }

void ResetOperatorPasswordDialog::_on_submit() {
    if (!_btn_ok->isEnabled()) return;
    const QString old_password = _is_admin ? edit_old->text() : QString();
    const QString password = edit_password->text();
    const QString confirm = edit_password2->text();
    if (_is_admin && old_password.isEmpty()) return panel_parts::refuse(this, QStringLiteral("请输入原密码"), edit_old);
    if (operator_text::code_points(password) < 6)
        return panel_parts::refuse(this, QStringLiteral("密码至少 6 位"), edit_password);
    if (confirm != password) return panel_parts::refuse(this, QStringLiteral("两次输入的密码不一致"), edit_password2);
    if (_is_admin && password == old_password)
        return panel_parts::refuse(this, QStringLiteral("新密码不能与原密码相同"), edit_password);

    const long long user_id = _user_id;
    std::optional<QString> old;
    if (_is_admin) old = old_password;
    panel_parts::submit(
        this, _btn_ok,
        [service = _service, user_id, password, old]() mutable {
            return operator_text::bounded_list(service.reset_operator_password(Json(user_id), password, old));
        },
        [this](const Json& reply) {
            app_message::success(this, QStringLiteral("完成"),
                                 operator_text::reply_message_or(reply, QStringLiteral("密码已更新")));
            hide();
            if (_on_reset) _on_reset(reply);
        });
}
