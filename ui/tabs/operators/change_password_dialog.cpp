/*
 * Collects the old password and a new one typed twice, checks them locally, then changes the
 * password and logs out through a worker callable passed to the shared submit helper. The success
 * callback runs the session-ending hook, hides the panel, shows the notice, clears the session and
 * finally runs the password-changed hook. Either hook may be empty.
 */
#include "ui/tabs/operators/change_password_dialog.h"

#include "services/api_client.h"
#include "services/session.h"
#include "ui/panels/app_message.h"
#include "ui/tabs/operators/operator_text.h"
#include "ui/tabs/operators/panel_parts.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

ChangePasswordDialog::ChangePasswordDialog(QWidget* parent, std::function<void()> on_password_changed,
                                           std::function<void()> on_session_ending)
    : FloatingPanel(parent),
      _on_password_changed(std::move(on_password_changed)),
      _on_session_ending(std::move(on_session_ending)) {
    panel_parts::form_panel_top(this, 360, QStringLiteral("修改登录密码"), nullptr, &btn_close);

    auto* form = panel_parts::form();
    edit_old = panel_parts::password_field();
    edit_new = panel_parts::password_field(QStringLiteral("至少 6 位"));
    edit_new2 = panel_parts::password_field();
    form->addRow(QStringLiteral("原密码"), edit_old);
    form->addRow(QStringLiteral("新密码"), edit_new);
    form->addRow(QStringLiteral("确认新密码"), edit_new2);
    _root_layout->addLayout(form);

    _btn_ok = panel_parts::footer_button(QStringLiteral("保存"), QStringLiteral("primary"), true, true);
    btn_cancel = panel_parts::form_panel_footer(this, {_btn_ok});

    connect(_btn_ok, &QPushButton::clicked, this, [this] { _on_submit(); });
}

void ChangePasswordDialog::open_dialog() {
    // The panel is hidden after a success, not destroyed, so its fields would still hold the
    // passwords typed last time.
    edit_old->clear();
    edit_new->clear();
    edit_new2->clear();
    show_centered();
    edit_old->setFocus();
}

void ChangePasswordDialog::_on_submit() {
    if (!_btn_ok->isEnabled()) return;
    // The texts are taken untrimmed, so spaces count as part of a password. The checks stop at the
    // first failure: an empty old password with "abc" as the new one reports only the old one.
    const QString old_password = edit_old->text();
    const QString new_password = edit_new->text();
    const QString confirm = edit_new2->text();
    if (old_password.isEmpty()) return panel_parts::refuse(this, QStringLiteral("请输入原密码"), edit_old);
    if (operator_text::code_points(new_password) < 6)
        return panel_parts::refuse(this, QStringLiteral("新密码至少 6 位"), edit_new);
    if (confirm != new_password) return panel_parts::refuse(this, QStringLiteral("两次输入的新密码不一致"), edit_new2);

    // The service holds no state: the worker gets its own copy, which outlives a closed dialog.
    panel_parts::submit(
        this, _btn_ok,
        [service = _service, old_password, new_password]() mutable {
            // If this throws, the exception leaves the worker callable before the logout, so a
            // refused change keeps the current login.
            const QString text = service.change_password(old_password, new_password);
            std::shared_ptr<ApiClient> client;
            try {
                // On an exception the client stays null, the logout is skipped and the change
                // still reports success.
                client = session::get_client();
            } catch (...) {
            }
            // The change is done; a logout that fails only leaves a token the server has dropped or will.
            if (client) {
                try {
                    client->logout();
                } catch (...) {
                }
            }
            return text;
        },
        [this](const QString& text) {
            // Runs while the session is still set; clear_session comes only after the notice.
            if (_on_session_ending) _on_session_ending();
            hide();
            // The panel is already hidden here, so the notice goes on its parent when there is
            // one.
            QWidget* parent = parentWidget() ? parentWidget() : this;
            app_message::alert(parent, QStringLiteral("密码已修改"),
                               text + QStringLiteral("\n\n点击确定后将返回登录界面，请使用新密码登录。"));
            session::clear_session();
            if (_on_password_changed) _on_password_changed();
        });
}
