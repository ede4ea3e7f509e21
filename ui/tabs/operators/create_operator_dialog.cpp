#include "ui/tabs/operators/create_operator_dialog.h"

#include "services/api_worker.h"
#include "ui/app_message.h"
#include "ui/tabs/operators/operator_text.h"
#include "ui/tabs/operators/panel_parts.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CreateOperatorDialog::CreateOperatorDialog(QWidget* parent, ReplyFn on_created)
    : FloatingPanel(parent), _on_created(std::move(on_created)) {
    setMinimumWidth(360);
    _root_layout->setContentsMargins(10, 10, 10, 10);
    _root_layout->setSpacing(8);
    _root_layout->addWidget(panel_parts::header(
        QStringLiteral("新建操作员"),
        QStringLiteral("font-weight: bold; font-size: 11pt; border: none; background: transparent;"),
        QMargins(8, 6, 6, 6), nullptr, &btn_close));

    auto* form = new QFormLayout;
    form->setSpacing(8);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edit_username = new QLineEdit;
    edit_username->setPlaceholderText(QStringLiteral("登录用户名"));
    edit_username->setClearButtonEnabled(true);
    edit_password = panel_parts::password_field(QStringLiteral("至少 6 位"));
    edit_password2 = panel_parts::password_field(QStringLiteral("再次输入密码"));
    form->addRow(QStringLiteral("用户名"), edit_username);
    form->addRow(QStringLiteral("密码"), edit_password);
    form->addRow(QStringLiteral("确认密码"), edit_password2);
    _root_layout->addLayout(form);

    auto* footer = new QHBoxLayout;
    footer->addStretch();
    btn_cancel = panel_parts::button(QStringLiteral("取消"), QStringLiteral("secondary"), QStringLiteral("4px 14px"), false);
    _btn_ok = panel_parts::button(QStringLiteral("创建"), QStringLiteral("primary"), QStringLiteral("4px 14px"), true);
    // Return is wired per field; as default button too it would submit twice.
    footer->addWidget(btn_cancel);
    footer->addWidget(_btn_ok);
    _root_layout->addLayout(footer);

    connect(btn_close, &QPushButton::clicked, this, &QWidget::hide);
    connect(btn_cancel, &QPushButton::clicked, this, &QWidget::hide);
    connect(_btn_ok, &QPushButton::clicked, this, [this] { _on_submit(); });
    for (QLineEdit* e : {edit_username, edit_password, edit_password2})
        connect(e, &QLineEdit::returnPressed, this, [this] { _on_submit(); });
}

void CreateOperatorDialog::open_dialog() {
    edit_username->clear();
    edit_password->clear();
    edit_password2->clear();
    show_centered(parentWidget());
    edit_username->setFocus();
}

void CreateOperatorDialog::_on_submit() {
    if (!_btn_ok->isEnabled()) return;
    const QString username = operator_text::trim_user_name(edit_username->text());
    const QString password = edit_password->text();
    const QString confirm = edit_password2->text();
    auto refuse = [this](const QString& text, QLineEdit* focus) {
        app_message::warning(this, QStringLiteral("提示"), text);
        focus->setFocus();
    };
    if (username.isEmpty()) return refuse(QStringLiteral("请输入用户名"), edit_username);
    if (operator_text::code_points(password) < 6) return refuse(QStringLiteral("密码至少 6 位"), edit_password);
    if (confirm != password) return refuse(QStringLiteral("两次输入的密码不一致"), edit_password2);

    _btn_ok->setEnabled(false);
    api_worker::run_api_task(
        [service = _service, username, password]() mutable { return service.create_operator(username, password); },
        [this](Json reply) {
            _btn_ok->setEnabled(true);
            app_message::success(this, QStringLiteral("成功"),
                                 operator_text::reply_message_or(reply, QStringLiteral("操作员创建成功")));
            hide();
            if (_on_created) _on_created(reply);
        },
        [this](std::exception_ptr e) {
            _btn_ok->setEnabled(true);
            app_message::error(this, QStringLiteral("错误"), operator_text::error_text(e));
        },
        this);
}
