#include "ui/tabs/customers/add_customer_dialog.h"

#include "services/unicode_text.h"
#include "ui/app_message.h"
#include "ui/tabs/customers/customer_dialog_parts.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

AddCustomerDialog::AddCustomerDialog(QWidget* parent) : FloatingPanel(parent) {
    setMinimumWidth(320);
    _root_layout->setContentsMargins(10, 10, 10, 10);
    _root_layout->setSpacing(8);

    auto header = customer_dialog_parts::make_header(QStringLiteral("新建买家"));
    _lbl_title = header.title;
    header.row->addStretch();
    btn_close = customer_dialog_parts::add_close_button(header, this);
    _root_layout->addWidget(header.strip);

    auto* form = new QFormLayout;
    form->setSpacing(8);
    form->setContentsMargins(4, 4, 4, 0);
    form->setLabelAlignment(Qt::AlignRight);
    edit_name = new QLineEdit;
    edit_name->setPlaceholderText(QStringLiteral("请输入姓名"));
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
    btn_add = customer_dialog_parts::button(QStringLiteral("添加"), QStringLiteral("primary"), QStringLiteral("4px 14px"));
    btn_add->setDefault(true);
    connect(btn_add, &QPushButton::clicked, this, [this] { customer_dialog_parts::guarded("add customer", [&] { _on_submit(); }); });
    footer->addWidget(btn_add);
    _root_layout->addLayout(footer);

    customer_dialog_parts::submit_on_return(edit_name, [this] { _on_submit(); });
    customer_dialog_parts::submit_on_return(edit_phone, [this] { _on_submit(); });
}

QString AddCustomerDialog::_type_label() const {
    return _customer_type == QLatin1String("buyer") ? QStringLiteral("买家") : QStringLiteral("上家");
}

void AddCustomerDialog::open_for_type(const QString& customer_type) {
    _customer_type = customer_type == QLatin1String("supplier") ? customer_type : QStringLiteral("buyer");
    _lbl_title->setText(QStringLiteral("新建") + _type_label());
    edit_name->clear();
    edit_phone->clear();
    show_centered();
    edit_name->setFocus();
}

void AddCustomerDialog::_on_submit() {
    const QString name = unicode_text::trim(edit_name->text());
    if (name.isEmpty()) {
        app_message::warning(this, QStringLiteral("提示"), QStringLiteral("请输入姓名"));
        edit_name->setFocus();
        return;
    }
    const QString phone = unicode_text::trim(edit_phone->text());
    emit submitted(name, phone);
    hide();
}
