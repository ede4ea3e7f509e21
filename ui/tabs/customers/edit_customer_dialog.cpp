#include "ui/tabs/customers/edit_customer_dialog.h"

#include "services/unicode_text.h"
#include "ui/app_message.h"
#include "ui/tabs/customers/customer_dialog_parts.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

EditCustomerDialog::EditCustomerDialog(QWidget* parent) : FloatingPanel(parent) {
    setMinimumWidth(320);
    _root_layout->setContentsMargins(10, 10, 10, 10);
    _root_layout->setSpacing(8);

    auto header = customer_dialog_parts::make_header(QStringLiteral("编辑客户"));
    _lbl_title = header.title;
    header.row->addStretch();
    btn_close = customer_dialog_parts::add_close_button(header, this);
    _root_layout->addWidget(header.strip);

    auto* form = new QFormLayout;
    form->setSpacing(8);
    form->setContentsMargins(4, 4, 4, 0);
    form->setLabelAlignment(Qt::AlignRight);
    edit_name = new QLineEdit;
    edit_name->setClearButtonEnabled(true);
    edit_phone = new QLineEdit;
    edit_phone->setPlaceholderText(QStringLiteral("选填"));
    edit_phone->setClearButtonEnabled(true);
    form->addRow(QStringLiteral("姓名"), edit_name);
    form->addRow(QStringLiteral("电话"), edit_phone);
    _root_layout->addLayout(form);

    auto* footer = new QHBoxLayout;
    footer->addStretch();
    btn_cancel = customer_dialog_parts::button(QStringLiteral("取消"), QStringLiteral("secondary"), QStringLiteral("4px 14px"));
    connect(btn_cancel, &QPushButton::clicked, this, &QWidget::hide);
    footer->addWidget(btn_cancel);
    btn_save = customer_dialog_parts::button(QStringLiteral("保存"), QStringLiteral("primary"), QStringLiteral("4px 14px"));
    btn_save->setDefault(true);
    connect(btn_save, &QPushButton::clicked, this, [this] { customer_dialog_parts::guarded("edit customer", [&] { _on_submit(); }); });
    footer->addWidget(btn_save);
    _root_layout->addLayout(footer);

    customer_dialog_parts::submit_on_return(edit_name, [this] { _on_submit(); });
    customer_dialog_parts::submit_on_return(edit_phone, [this] { _on_submit(); });
}

void EditCustomerDialog::open_for_customer(long long customer_id, const QString& name, const QString& phone,
                                           const QString& customer_type) {
    _customer_id = customer_id;
    _customer_type = customer_type;
    _lbl_title->setText(QStringLiteral("编辑") + customer_dialog_parts::type_label(customer_type));
    edit_name->setText(name);
    edit_phone->setText(phone);
    show_centered();
    edit_name->setFocus();
    edit_name->selectAll();
}

void EditCustomerDialog::_on_submit() {
    const QString name = unicode_text::trim(edit_name->text());
    if (name.isEmpty()) {
        app_message::warning(this, QStringLiteral("提示"), QStringLiteral("请输入姓名"));
        edit_name->setFocus();
        return;
    }
    emit submitted(_customer_id, name, unicode_text::trim(edit_phone->text()));
    hide();
}
