#include "ui/tabs/operators/create_operator_dialog.h"

#include "ui/panels/app_message.h"
#include "ui/rules/free_on_worker.h"
#include "ui/tabs/operators/operator_text.h"
#include "ui/tabs/operators/panel_parts.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CreateOperatorDialog::CreateOperatorDialog(QWidget* parent, ReplyFn on_created)
    : FloatingPanel(parent), _on_created(std::move(on_created)) {
    panel_parts::form_panel_top(this, 360, QStringLiteral("新建操作员"), nullptr, &btn_close);

    auto* form = panel_parts::form();
    edit_username = new QLineEdit;
    edit_username->setPlaceholderText(QStringLiteral("登录用户名"));
    edit_username->setClearButtonEnabled(true);
    edit_password = panel_parts::password_field(QStringLiteral("至少 6 位"));
    edit_password2 = panel_parts::password_field(QStringLiteral("再次输入密码"));
    form->addRow(QStringLiteral("用户名"), edit_username);
    form->addRow(QStringLiteral("密码"), edit_password);
    form->addRow(QStringLiteral("确认密码"), edit_password2);
    _root_layout->addLayout(form);

    // Return is wired per field; as default button too it would submit twice.
    _btn_ok = panel_parts::footer_button(QStringLiteral("创建"), QStringLiteral("primary"), true);
    btn_cancel = panel_parts::form_panel_footer(this, {_btn_ok});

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
    if (username.isEmpty()) return panel_parts::refuse(this, QStringLiteral("请输入用户名"), edit_username);
    if (operator_text::code_points(password) < 6)
        return panel_parts::refuse(this, QStringLiteral("密码至少 6 位"), edit_password);
    if (confirm != password) return panel_parts::refuse(this, QStringLiteral("两次输入的密码不一致"), edit_password2);

    // The worker gets strings of its own, not the line edits' (which go with
    // the dialog): see free_on_worker::own_copy.
    panel_parts::submit(
        this, _btn_ok,
        [service = _service, username = free_on_worker::own_copy(username),
         password = free_on_worker::own_copy(password)]() mutable {
            return operator_text::bounded_list(service.create_operator(username, password));
        },
        [this](const Json& reply) {
            app_message::success(this, QStringLiteral("成功"),
                                 operator_text::reply_message_or(reply, QStringLiteral("操作员创建成功")));
            hide();
            if (_on_created) _on_created(reply);
        });
}
