#include "ui/tabs/operators/change_password_dialog.h"

#include "services/api_client.h"
#include "services/api_worker.h"
#include "services/session.h"
#include "ui/app_message.h"
#include "ui/tabs/operators/operator_text.h"
#include "ui/tabs/operators/panel_parts.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

ChangePasswordDialog::ChangePasswordDialog(QWidget* parent, std::function<void()> on_password_changed)
    : FloatingPanel(parent), _on_password_changed(std::move(on_password_changed)) {
    setMinimumWidth(360);
    _root_layout->setContentsMargins(10, 10, 10, 10);
    _root_layout->setSpacing(8);
    _root_layout->addWidget(panel_parts::header(
        QStringLiteral("修改登录密码"),
        QStringLiteral("font-weight: bold; font-size: 11pt; border: none; background: transparent;"),
        QMargins(8, 6, 6, 6), nullptr, &btn_close));

    auto* form = new QFormLayout;
    form->setSpacing(8);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edit_old = panel_parts::password_field();
    edit_new = panel_parts::password_field(QStringLiteral("至少 6 位"));
    edit_new2 = panel_parts::password_field();
    form->addRow(QStringLiteral("原密码"), edit_old);
    form->addRow(QStringLiteral("新密码"), edit_new);
    form->addRow(QStringLiteral("确认新密码"), edit_new2);
    _root_layout->addLayout(form);

    auto* footer = new QHBoxLayout;
    footer->addStretch();
    btn_cancel = panel_parts::button(QStringLiteral("取消"), QStringLiteral("secondary"), QStringLiteral("4px 14px"), false);
    _btn_ok = panel_parts::button(QStringLiteral("保存"), QStringLiteral("primary"), QStringLiteral("4px 14px"), true);
    _btn_ok->setAutoDefault(true);
    _btn_ok->setDefault(true);
    footer->addWidget(btn_cancel);
    footer->addWidget(_btn_ok);
    _root_layout->addLayout(footer);

    connect(btn_close, &QPushButton::clicked, this, &QWidget::hide);
    connect(btn_cancel, &QPushButton::clicked, this, &QWidget::hide);
    connect(_btn_ok, &QPushButton::clicked, this, [this] { _on_submit(); });
}

void ChangePasswordDialog::open_dialog() {
    edit_old->clear();
    edit_new->clear();
    edit_new2->clear();
    show_centered();
    edit_old->setFocus();
}

void ChangePasswordDialog::_on_submit() {
    if (!_btn_ok->isEnabled()) return;
    const QString old_password = edit_old->text();
    const QString new_password = edit_new->text();
    const QString confirm = edit_new2->text();
    auto refuse = [this](const QString& text, QLineEdit* focus) {
        app_message::warning(this, QStringLiteral("提示"), text);
        focus->setFocus();
    };
    if (old_password.isEmpty()) return refuse(QStringLiteral("请输入原密码"), edit_old);
    if (operator_text::code_points(new_password) < 6) return refuse(QStringLiteral("新密码至少 6 位"), edit_new);
    if (confirm != new_password) return refuse(QStringLiteral("两次输入的新密码不一致"), edit_new2);

    _btn_ok->setEnabled(false);
    // The service holds no state: the worker gets its own copy, which outlives a closed dialog.
    api_worker::run_api_task(
        [service = _service, old_password, new_password]() mutable {
            const QString text = service.change_password(old_password, new_password);
            std::shared_ptr<ApiClient> client;
            try {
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
        [this](QString text) {
            _btn_ok->setEnabled(true);
            hide();
            QWidget* parent = parentWidget() ? parentWidget() : this;
            app_message::alert(parent, QStringLiteral("密码已修改"),
                               text + QStringLiteral("\n\n点击确定后将返回登录界面，请使用新密码登录。"));
            session::clear_session();
            if (_on_password_changed) _on_password_changed();
        },
        [this](std::exception_ptr e) {
            _btn_ok->setEnabled(true);
            app_message::error(this, QStringLiteral("错误"), operator_text::error_text(e));
        },
        this);
}
